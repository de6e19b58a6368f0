#!/usr/bin/env python3
"""A server browser among a flood of queries, against velt-server from the outside: while
addresses of 127.0.3.x ask for information, rules and pings some twenty thousand times a second
together, a browser on an address of its own asks for each once a second, twenty times, and must
be answered at least eighteen times of each (an answer counts however late it comes: how soon is
not this server's alone to say on a busy machine).

The flood's addresses ask far more often than a browser does; that is all that tells them apart
from it, as with a flood from made-up addresses, which loopback cannot send.

usage: query_flood_e2e.py <velt-server> <dir with lobby.vmb> <ScrambleTable.h>

The server runs in a scratch directory and is started without a shell; the flood runs for a
bounded time, every wait is bounded and the server is ended by its own id. At the end it must exit
with status 0 and without a sanitizer report.
"""

import os
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import Server, ServerCase, run_tests, vw  # noqa: E402

SERVER = GAMEMODES = TABLE = None
FLOOD_PER_SECOND = 20000
FLOOD_ADDRESSES = 64
OPCODES = "irp"
TRIES = 20
ANSWERED_AT_LEAST = 18
WARM_UP = 2.0
# How long answers to the last tries are still taken: a bound on the wait, never reached by a
# server that answers.
LATE_ANSWERS = 5.0
# The flood stops by itself after this long, whatever happens to the test.
FLOOD_LONGEST = 60.0


def request(port, opcode, tag):
    """A request whose header carries `tag` where the server's address goes: the server copies the
    header into its reply, so each reply names the try it answers."""
    head = vw.query.MAGIC + struct.pack("<IH", tag, port) + opcode.encode("ascii")
    return head, head + (b"\x01\x02\x03\x04" if opcode == "p" else b"")


class Flood:
    """FLOOD_PER_SECOND requests, the opcodes in turn, from FLOOD_ADDRESSES addresses in turn."""

    def __init__(self, port):
        self.target = ("127.0.0.1", port)
        self.sockets = []
        for i in range(FLOOD_ADDRESSES):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.3.%d" % (i + 1), 0))
            s.setblocking(False)
            self.sockets.append(s)
        self.datagrams = [request(port, op, 0)[1] for op in OPCODES]
        self.stop = threading.Event()
        self.sent = 0
        self.seconds = 0.0
        self.thread = threading.Thread(target=self.run)

    def run(self):
        began = time.monotonic()
        n = 0
        while not self.stop.is_set():
            elapsed = time.monotonic() - began
            if elapsed > FLOOD_LONGEST:
                break
            for _ in range(int(elapsed * FLOOD_PER_SECOND) - n):
                try:
                    self.sockets[n % FLOOD_ADDRESSES].sendto(self.datagrams[n % len(self.datagrams)], self.target)
                except OSError:
                    pass  # a full send buffer: the datagram is lost, as on a real network
                n += 1
                # What the server sends back is of no interest; keep the receive buffers empty.
                if n % 4096 == 0:
                    self.drain()
            time.sleep(0.001)
        self.sent, self.seconds = n, time.monotonic() - began

    def drain(self):
        for s in self.sockets:
            try:
                while True:
                    s.recv(2048)
            except OSError:
                pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(timeout=FLOOD_LONGEST + 10)
        for s in self.sockets:
            s.close()


class QueryFloodTest(ServerCase):
    @classmethod
    def new_server(cls):
        return Server(SERVER, TABLE, "sleep 5", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def test_a_browser_is_answered_during_a_flood(self):
        port = self.server.port
        answered = {op: set() for op in OPCODES}
        browser = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        browser.bind(("127.0.0.200", 0))
        try:
            heads = {}

            def take_answers(until):
                """The browser's answers until `until`, each counted for the try its header names,
                however late it comes."""
                while (wait := until - time.monotonic()) > 0 and select.select([browser], [], [], wait)[0]:
                    reply = browser.recv(2048)
                    op, attempt = heads.get(reply[:vw.query.HEADER_SIZE], (None, None))
                    if op is not None:
                        answered[op].add(attempt)

            with Flood(port) as flood:
                time.sleep(WARM_UP)
                for attempt in range(1, TRIES + 1):
                    began = time.monotonic()
                    for op in OPCODES:
                        head, datagram = request(port, op, attempt)
                        heads[head] = (op, attempt)
                        browser.sendto(datagram, ("127.0.0.1", port))
                    take_answers(began + 1.0)
                # A busy machine's server may answer the last tries late, the flood still going.
                take_answers(time.monotonic() + LATE_ANSWERS)
            print("flood: %d requests in %.1f s; answered of %d: %s"
                  % (flood.sent, flood.seconds, TRIES, {op: len(a) for op, a in answered.items()}))
        finally:
            browser.close()
        for op in OPCODES:
            self.assertGreaterEqual(len(answered[op]), ANSWERED_AT_LEAST, op)
        self.assertTrue(self.server.alive())


def take_arguments(server, gamemodes, table):
    global SERVER, GAMEMODES, TABLE
    SERVER, GAMEMODES, TABLE = server, gamemodes, table


if __name__ == "__main__":
    sys.exit(run_tests(__doc__, take_arguments, 3))
