"""A UDP relay that puts a lossy link between clients and a server, for tests on loopback.

Every datagram waits a fixed delay on its way, and a share of each direction is dropped at
random (seeded, so that a run can be repeated). Each client gets a socket of its own towards the
server (its "upstream" address, the one the server knows it by), so several clients can share
one relay. A test can also stop one direction for a while, and send datagrams from a client's
upstream address as if the client had sent them: that is how someone who writes the player's
address on a datagram looks to the server.

Everything is bounded: the clients it takes, the datagrams it holds, and its lifetime, after
which it stops by itself. It binds 127.0.0.x addresses only, on ports the system picks.
"""

import heapq
import random
import selectors
import socket
import threading
import time

UP = "up"        # client to server
DOWN = "down"    # server to client
MAX_DATAGRAM = 2048


def _loopback(host):
    if not host.startswith("127."):
        raise ValueError("the relay works on 127.0.0.x only, not %r" % host)
    return host


class Direction:
    """One direction's settings and counts."""

    def __init__(self, name, delay_ms, loss, seed):
        self.name = name
        self.delay_s = delay_ms / 1000.0
        self.loss = loss
        self.rng = random.Random("%s-%s" % (seed, name))
        self.paused_until = 0.0
        self.passed = 0
        self.dropped = 0
        self.bytes = 0           # UDP payload bytes that reached the relay

    def drops(self, now):
        if now < self.paused_until:
            return True
        return self.loss > 0 and self.rng.random() < self.loss


class Client:
    """A client the relay has seen: its address, its upstream socket and what went each way."""

    def __init__(self, address, sock):
        self.address = address
        self.sock = sock
        self.upstream = sock.getsockname()
        self.up_bytes = self.down_bytes = 0         # payload bytes that reached the relay
        self.up_datagrams = self.down_datagrams = 0


class Relay:
    """`server`: (host, port) of the server; clients send to `relay.address`. `delay_ms` and
    `loss` apply to both directions unless `up_*` / `down_*` say otherwise."""

    def __init__(self, server, host="127.0.0.1", upstream_host=None, delay_ms=20.0, loss=0.0, up_delay_ms=None,
                 down_delay_ms=None, up_loss=None, down_loss=None, seed=1, lifetime=600.0, max_clients=256,
                 max_held=65536):
        self.server = (_loopback(server[0]), server[1])
        self.upstream_host = _loopback(upstream_host or host)
        for value in (delay_ms, loss, up_delay_ms, down_delay_ms, up_loss, down_loss):
            if value is not None and value < 0:
                raise ValueError("delays and losses are not negative")
        self.directions = {
            UP: Direction(UP, delay_ms if up_delay_ms is None else up_delay_ms,
                          loss if up_loss is None else up_loss, seed),
            DOWN: Direction(DOWN, delay_ms if down_delay_ms is None else down_delay_ms,
                            loss if down_loss is None else down_loss, seed),
        }
        self.lifetime = lifetime
        self.max_clients = max_clients
        self.max_held = max_held
        self.overflow = 0              # datagrams dropped because too many were held
        self.refused = 0               # datagrams of clients beyond max_clients
        self.clients = {}              # client address -> Client
        self._by_sock = {}             # upstream socket -> Client
        self._held = []                # (due, n, socket, data, destination)
        self._n = 0
        self._lock = threading.Lock()
        self._stop = False
        self._closed = False
        self._selector = selectors.DefaultSelector()
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind((_loopback(host), 0))
        self.front.setblocking(False)
        self.address = self.front.getsockname()
        self._selector.register(self.front, selectors.EVENT_READ)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- what a test changes ----------------------------------------------------------------
    def set_loss(self, up=None, down=None):
        with self._lock:
            if up is not None:
                self.directions[UP].loss = up
            if down is not None:
                self.directions[DOWN].loss = down

    def pause(self, direction, seconds):
        """Drops everything going `direction` (UP, DOWN or "both") for `seconds` from now."""
        until = time.monotonic() + seconds
        with self._lock:
            for name in ((UP, DOWN) if direction == "both" else (direction,)):
                self.directions[name].paused_until = until

    def upstream_of(self, client_address):
        """The address the server knows the client by (None before its first datagram)."""
        with self._lock:
            c = self.clients.get(tuple(client_address))
            return c.upstream if c else None

    def send_as(self, client_address, data):
        """Sends `data` to the server at once from the client's upstream address, past the lossy
        link. False when the relay has not seen that client."""
        with self._lock:
            c = self.clients.get(tuple(client_address))
        if c is None:
            return False
        try:
            c.sock.sendto(data, self.server)
        except OSError:
            return False
        return True

    def forget(self, client_address):
        """Closes the client's upstream socket: a new client that comes from the same address
        and port later gets another one, as a new connection through a router would."""
        with self._lock:
            c = self.clients.pop(tuple(client_address), None)
            if c is None or self._closed:
                return
            del self._by_sock[c.sock]
            self._held = [h for h in self._held if h[2] is not c.sock]
            heapq.heapify(self._held)
            self._selector.unregister(c.sock)
            c.sock.close()

    def client(self, client_address):
        with self._lock:
            return self.clients.get(tuple(client_address))

    def close(self):
        with self._lock:
            self._stop = True
        if self._thread is not threading.current_thread():
            self._thread.join(timeout=5.0)
        if not self._thread.is_alive():
            self._close_sockets()

    @property
    def running(self):
        return self._thread.is_alive()

    # ---- the relay's thread -------------------------------------------------------------------
    def _close_sockets(self):
        with self._lock:
            if self._closed:
                return
            self._closed = True
            socks = [self.front] + [c.sock for c in self.clients.values()]
        self._selector.close()
        for s in socks:
            s.close()

    def _run(self):
        end = time.monotonic() + self.lifetime
        try:
            while True:
                now = time.monotonic()
                with self._lock:
                    if self._stop or now >= end:
                        break
                    due = []
                    while self._held and self._held[0][0] <= now:
                        due.append(heapq.heappop(self._held))
                    wait = min(0.05, end - now)
                    if self._held:
                        wait = min(wait, max(0.0, self._held[0][0] - now))
                for _, _, sock, data, destination in due:
                    try:
                        sock.sendto(data, destination)
                    except OSError:
                        pass
                for key, _ in self._selector.select(wait):
                    self._read(key.fileobj)
        finally:
            with self._lock:
                self._stop = True
                self._held.clear()
            self._close_sockets()

    def _read(self, sock):
        for _ in range(256):
            try:
                data, sender = sock.recvfrom(MAX_DATAGRAM)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            now = time.monotonic()
            with self._lock:
                if sock is self.front:
                    c = self.clients.get(sender)
                    if c is None:
                        c = self._new_client(sender)
                        if c is None:
                            self.refused += 1
                            continue
                    c.up_bytes += len(data)
                    c.up_datagrams += 1
                    self._hold(self.directions[UP], now, c.sock, data, self.server)
                else:
                    c = self._by_sock.get(sock)
                    if c is None or sender != self.server:
                        continue
                    c.down_bytes += len(data)
                    c.down_datagrams += 1
                    self._hold(self.directions[DOWN], now, self.front, data, c.address)

    def _new_client(self, address):
        if len(self.clients) >= self.max_clients:
            return None
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((self.upstream_host, 0))
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        c = Client(address, s)
        self.clients[address] = c
        self._by_sock[s] = c
        self._selector.register(s, selectors.EVENT_READ)
        return c

    def _hold(self, direction, now, sock, data, destination):
        direction.bytes += len(data)
        if direction.drops(now):
            direction.dropped += 1
            return
        if len(self._held) >= self.max_held:
            self.overflow += 1
            return
        direction.passed += 1
        self._n += 1
        heapq.heappush(self._held, (now + direction.delay_s, self._n, sock, data, destination))
