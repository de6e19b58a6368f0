"""Chat lines timed from the moment the player queues them to the moment his client handles their
echo: what a player feels of his link, on a server whose gamemode lets chat through (the server
echoes a line to everyone, its sender included).

Each line carries a tag of its sender and a number, so the echoes of several players on one
server are told apart; everything else that arrives meanwhile is read and dropped.
"""

import time

from .datagram import RELIABLE_ORDERED
from .game import Rpc, chat_text, decode_chat_text


def percentile(values, p):
    """The p-th percentile (nearest rank) of the values; None for none."""
    if not values:
        return None
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[min(len(ordered), rank) - 1]


class LineClock:
    """Sends numbered lines over a connection and keeps, for each, its queueing time and the
    time its echo was handled."""

    def __init__(self, conn, tag, length=0):
        """`length`: lines are padded to that many characters (at most 128, the server's limit)."""
        if length > 128:
            raise ValueError("a chat line has at most 128 characters")
        self.conn = conn
        self.tag = tag
        self.length = length
        self.sent = {}        # number -> monotonic seconds when queued
        self.echoed = {}      # number -> monotonic seconds when the echo was handled
        self._next = 0
        self._prefix = ("%s " % tag).encode("latin-1")

    def say(self):
        n = self._next
        self._next += 1
        text = "%s %d" % (self.tag, n)
        if len(text) < self.length:
            text += " " + "x" * (self.length - len(text) - 1)
        payload = chat_text(text)
        self.sent[n] = time.monotonic()
        # Reliable ordered on channel 0, as the game's client sends its chat.
        self.conn.send_rpc(Rpc.ChatText, payload, reliability=RELIABLE_ORDERED, channel=0)
        return n

    @property
    def waiting(self):
        return len(self.sent) - len(self.echoed)

    def collect(self, seconds):
        """Handles what arrives for up to `seconds`, returning early once no line waits."""
        self._collect_while(lambda: self.waiting, seconds)

    def _take(self, m):
        if not m.is_rpc(Rpc.ChatText):
            return
        text = decode_chat_text(m.rpc()).text
        if not text.startswith(self._prefix):
            return
        try:
            n = int(text[len(self._prefix):].split(b" ")[0])
        except ValueError:
            return
        if n in self.sent and n not in self.echoed:
            self.echoed[n] = m.at

    def latency(self, n):
        """Seconds from queueing line n to handling its echo; None while it has none."""
        if n not in self.echoed:
            return None
        return self.echoed[n] - self.sent[n]

    def singles(self, count, gap, grace):
        """`count` lines one at a time: each waits up to `grace` seconds for its echo, and the
        next follows `gap` seconds after. Returns the latencies, None for a line not answered
        within its grace."""
        out = []
        for i in range(count):
            n = self.say()
            self.collect_line(n, grace)
            out.append(self.latency(n))
            if i + 1 < count:
                self.pace(gap)
        return out

    def collect_line(self, n, seconds):
        self._collect_while(lambda: n not in self.echoed, seconds)

    def _collect_while(self, pending, seconds):
        deadline = time.monotonic() + seconds
        while pending():
            left = deadline - time.monotonic()
            if left <= 0 or not self.conn.connected:
                return
            m = self.conn.receive(min(left, 0.05))
            if m is not None:
                self._take(m)

    def pace(self, seconds):
        """Handles echoes for exactly `seconds`."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            m = self.conn.receive(min(left, 0.05))
            if m is not None:
                self._take(m)

    def paced(self, count, gap, grace):
        """`count` lines `gap` seconds apart whatever came back, then up to `grace` seconds for
        the last echoes. Returns the latencies, None for a line not answered by then."""
        first = self._next
        for i in range(count):
            self.say()
            if i + 1 < count:
                self.pace(gap)
        self.collect(grace)
        return [self.latency(n) for n in range(first, self._next)]

    def burst(self, count, grace):
        """`count` lines queued at once, then up to `grace` seconds for their echoes. Returns
        (seconds until the last was answered or None, the latencies with None for the lost)."""
        first = self._next
        # Under the connection's lock, so that a game client's pass cannot take part of them.
        with self.conn._lock:
            for _ in range(count):
                self.say()
        self.collect(grace)
        latencies = [self.latency(n) for n in range(first, self._next)]
        whole = None if None in latencies else max(latencies)
        return whole, latencies
