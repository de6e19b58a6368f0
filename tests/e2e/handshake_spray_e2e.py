#!/usr/bin/env python3
"""A blind forger's spray at the handshake stage, against velt-server from the outside. The
forger writes the address of someone who is not playing (an administrator's, a player's about to
join) on his datagrams: every value of the 16-bit connection cookie from one port of it, so that
one of them is the right one and a half-open slot is made in that address's name, and after every
4,096 guesses a datagram that the slot must refuse, as a flooder's would be. What follows each
sweep is one of:

- a datagram past the hole limit (a message numbered further ahead than 'messageholelimit'),
- a first message that is no connection request.

Neither may cost the address anything: straight after the spray, it joins the game and its
remote console answers, and nobody is banned. The log shows that the sweep made its slot (the
channel's warning about the hole limit) and says nothing of a ban.

usage: handshake_spray_e2e.py <velt-server> <dir with lobby.vmb> <ScrambleTable.h>

The forger never reads what the server sends him. He sends at up to 60,000 datagrams a second
and measures the rate he reached (a sanitizer build on a small machine may be slower; nothing
here depends on the rate; a sweep that the kernel thinned on a busy machine is repeated at half
the pace, up to three times). The server runs in a scratch
directory, is started without a shell, every wait is bounded and it is ended by its own id. At
the end it must exit with status 0 and without a sanitizer report.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import RCON_PASSWORD as PASSWORD, Server, ServerCase, run_tests, vw  # noqa: E402
from velt_wire.datagram import WireMessage, build_datagram  # noqa: E402

SERVER = GAMEMODES = TABLE = None
ID_CONN_INCOMING = 24
ID_RPC_CALL = 20
RATE = 60000
GUESSES_PER_BREACH = 4096
WAIT = 20.0
SWEEPS = 3


def sweep(port, scrambler, host, breach, rate=RATE):
    """Every cookie value from one port of host, with `breach` (a plain channel datagram) after
    every GUESSES_PER_BREACH of them and once more at the end. Returns (datagrams, seconds)."""
    wire_breach = scrambler.encode(breach)
    guesses = [scrambler.encode(struct.pack("<BH", ID_CONN_INCOMING, c)) for c in range(1 << 16)]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        s.connect(("127.0.0.1", port))
        # What the server answers is of no interest to a blind forger: a small buffer that
        # overflows keeps it from piling up.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sent = 0
        began = time.monotonic()

        def send(data):
            nonlocal sent
            # Paced: never ahead of the rate. A full send buffer waits rather than losing the guess.
            while sent > (time.monotonic() - began) * rate:
                time.sleep(0.001)
            while True:
                try:
                    s.send(data)
                    break
                except BlockingIOError:
                    time.sleep(0.0005)
            sent += 1

        for n, guess in enumerate(guesses, 1):
            send(guess)
            if n % GUESSES_PER_BREACH == 0:
                send(wire_breach)
        send(wire_breach)
        return sent, time.monotonic() - began


class HandshakeSprayTest(ServerCase):
    @classmethod
    def new_server(cls):
        return Server(SERVER, TABLE, "sleep 5", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def test_a_sweep_with_a_refused_datagram_costs_the_address_nothing(self):
        # A message numbered 5,000 (the hole limit is 3,000), and a reliable call under the first
        # number where the connection request belongs.
        cases = (
            ("hole limit", "127.0.0.60",
             build_datagram([], [WireMessage(5000, vw.RELIABLE, bytes([ID_RPC_CALL, 7, 0xF0, 0xF0]), 32)]),
             "client exceeded 'messageholelimit' (2) 127.0.0.60:"),
            ("no connection request first", "127.0.0.61",
             build_datagram([], [WireMessage(0, vw.RELIABLE, bytes([ID_RPC_CALL, 7, 0xF0, 0xF0]), 32)]), None),
        )
        for name, host, breach, logged in cases:
            with self.subTest(name):
                # On a busy machine the kernel may drop the one right guess, or the refused
                # datagram after it: the forger sweeps again, as a real one would.
                for attempt in range(1, SWEEPS + 1):
                    sent, seconds = sweep(self.server.port, self.server.scrambler, host, breach,
                                          RATE >> (attempt - 1))
                    print("%s: %d datagrams in %.2f s (%d a second)" % (name, sent, seconds, sent / seconds),
                          file=sys.stderr)
                    self.assertEqual(sent, (1 << 16) + (1 << 16) // GUESSES_PER_BREACH + 1)
                    if logged is None:
                        break
                    # The sweep found the cookie: the slot it made met the refused datagram.
                    deadline = time.monotonic() + WAIT / SWEEPS
                    while not any(logged in line for line in self.server.log()) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    if any(logged in line for line in self.server.log()):
                        break
                    self.assertLess(attempt, SWEEPS, self.server.log()[-20:])
                # The address joins at once, and its remote console answers.
                player, _ = self.server.join("Victim" + host.rsplit(".", 1)[1], host)
                self.assertTrue(player.connected, player.closed_reason)
                with vw.QueryClient("127.0.0.1", self.server.port, bind_host=host) as q:
                    said = b"still mine after %s" % name.encode()
                    self.assertEqual(q.rcon(PASSWORD, b"echo " + said, timeout=5.0), [said])
                player.disconnect()
        self.assertEqual([line for line in self.server.log() if "banned" in line.lower()], [])


def take_arguments(server, gamemodes, table):
    global SERVER, GAMEMODES, TABLE
    SERVER, GAMEMODES, TABLE = server, gamemodes, table


if __name__ == "__main__":
    sys.exit(run_tests(__doc__, take_arguments, 3))
