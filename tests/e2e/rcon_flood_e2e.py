#!/usr/bin/env python3
"""Administrators on velt-server's remote console through a flood of wrong passwords from made-up
addresses, from the outside: 60,000 datagrams a second from 10,000 sender addresses, some of them
with the administrator's own address written on them. An administrator whose address logged in
before is answered at least 9 of 10 lines, and so is one on an address that never did; neither
the flood nor the lines in his name ban or lock anybody who holds the password.

usage: rcon_flood_e2e.py <velt-server> <dir with lobby.vmb> <ScrambleTable.h>

Loopback lets one socket send from any address of 127.0.0.0/8 (the source of each datagram is
chosen with IP_PKTINFO), so the flood comes from 10,000 addresses as a spoofed one does. Its rate
is measured and printed: a sanitizer build on a small machine may not take 60,000 a second, and
the test then runs at the rate it reached (it must reach a quarter of it, or the flood would prove
little). The server runs in a scratch directory and is started without a shell; the flood stops
by itself, every wait is bounded and the server is ended by its own id. At the end it must exit
with status 0 and without a sanitizer report.
"""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import RCON_PASSWORD as PASSWORD, WAIT, Server, ServerCase, run_tests, vw  # noqa: E402

SERVER = GAMEMODES = TABLE = None
RATE = 60000
SOURCES = 10000
LINES = 10
ANSWERED_AT_LEAST = 9
ADMIN = "127.0.0.70"
# One datagram in this many carries the administrator's own address.
IN_HIS_NAME_EVERY = 1000
# The flood stops by itself after this long, whatever happens to the test.
FLOOD_LONGEST = 60.0
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def source(address):
    """Ancillary data that makes a datagram leave from `address`."""
    return [(socket.IPPROTO_IP, IP_PKTINFO,
             struct.pack("=I4s4s", 0, socket.inet_aton(address), socket.inet_aton("0.0.0.0")))]


class Flood:
    """RATE wrong-password requests a second from SOURCES addresses in turn (127.1.x.y and up),
    every IN_HIS_NAME_EVERY-th from ADMIN, on a thread of their own until stopped."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("0.0.0.0", 0))
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        # Nobody reads the replies that go to the made-up addresses; those to the socket's own
        # address are not wanted either.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.request = [vw.query.rcon_request(vw.query.header("127.0.0.1", port, "x"), "wrong", b"echo flood")]
        self.sources = [source("127.%d.%d.%d" % (1 + (i >> 16), (i >> 8) & 0xFF, (i & 0xFF) or 1))
                        for i in range(1, SOURCES + 1)]
        self.admin = source(ADMIN)
        self.stop = threading.Event()
        self.sent = 0
        self.seconds = 0.0
        self.thread = threading.Thread(target=self.run)

    def run(self):
        send = self.sock.sendmsg
        began = time.monotonic()
        n = 0
        while not self.stop.is_set():
            elapsed = time.monotonic() - began
            if elapsed > FLOOD_LONGEST:
                break
            for _ in range(min(int(elapsed * RATE) - n, RATE // 100)):
                try:
                    send(self.request, self.admin if n % IN_HIS_NAME_EVERY == 0 else self.sources[n % SOURCES])
                except OSError:
                    pass  # a full send buffer: the datagram is lost, as on a real network
                n += 1
            time.sleep(0.0005)
        self.sent, self.seconds = n, time.monotonic() - began

    def rate(self):
        return self.sent / self.seconds if self.seconds > 0 else 0.0

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(timeout=FLOOD_LONGEST + 10)
        self.sock.close()


class RconFloodTest(ServerCase):
    @classmethod
    def new_server(cls):
        return Server(SERVER, TABLE, "sleep 5", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def lines_answered(self, host_of_line, tag):
        answered = 0
        for line in range(LINES):
            with vw.QueryClient("127.0.0.1", self.server.port, bind_host=host_of_line(line)) as q:
                said = b"%s line %d" % (tag, line)
                answered += q.rcon(PASSWORD, b"echo " + said, timeout=3.0) == [said]
            time.sleep(0.2)
        return answered

    def test_administrators_are_answered_through_a_spoofed_flood(self):
        # The administrator's address logged in before the flood began.
        with vw.QueryClient("127.0.0.1", self.server.port, bind_host=ADMIN) as q:
            self.assertEqual(q.rcon(PASSWORD, b"echo logged in", timeout=5.0), [b"logged in"])
        with Flood(self.server.port) as flood:
            time.sleep(1.0)
            known = self.lines_answered(lambda line: ADMIN, b"known")
            fresh = self.lines_answered(lambda line: "127.250.0.%d" % (line + 1), b"fresh")
        print("flood: %d datagrams in %.1f s (%d a second); answered: %d of %d from a known address, %d of %d "
              "from new ones" % (flood.sent, flood.seconds, flood.rate(), known, LINES, fresh, LINES),
              file=sys.stderr)
        self.assertGreaterEqual(flood.rate(), RATE / 4)
        self.assertGreaterEqual(known, ANSWERED_AT_LEAST)
        self.assertGreaterEqual(fresh, ANSWERED_AT_LEAST)
        # Nothing the flood did outlasts it: the administrator goes on, and nobody is banned. A busy
        # machine's server may still be reading the flood's backlog, whose full socket buffer drops
        # what comes meanwhile, as a network would: the line goes again until that is read.
        with vw.QueryClient("127.0.0.1", self.server.port, bind_host=ADMIN) as q:
            deadline = time.monotonic() + WAIT
            while not (answer := q.rcon(PASSWORD, b"echo after", timeout=3.0)):
                self.assertLess(time.monotonic(), deadline, "no answer once the flood had stopped")
            # A line sent before may be answered late, alongside.
            self.assertEqual(set(answer), {b"after"})
        self.assertEqual([line for line in self.server.log() if "banned" in line.lower()], [])


def take_arguments(server, gamemodes, table):
    global SERVER, GAMEMODES, TABLE
    SERVER, GAMEMODES, TABLE = server, gamemodes, table


if __name__ == "__main__":
    sys.exit(run_tests(__doc__, take_arguments, 3))
