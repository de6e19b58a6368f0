#!/usr/bin/env python3
"""A forger on the network who writes a joined player's address on datagrams but never sees the
server's replies: he knows the address and port, not the player's message numbers. He guesses
them over the whole number space (every 2979th number: each number within the hole limit of the
player's lies close to one guess), in the player's name and from every other port of his address.
None of it costs the player anything: no kick, no ban, no closed connection, no console line run
in his place, no lost message. A forger who does know the player's next number and runs ahead of
him gets nothing of his run taken, and the player's own lines still come through.

usage: protocol_forgery.py <velt-server-test> <net/wire/ScrambleTable.h>
       protocol_forgery.py <velt-server> <net/wire/ScrambleTable.h> <gamemode image>
(the server program itself needs a gamemode to run; the test build's stand-in hosts need none)
"""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import RCON_PASSWORD, WAIT, Server, assert_clean_exit, drain, next_client_message, vw  # noqa: E402

from velt_wire.datagram import RELIABLE, RELIABLE_ORDERED, UNRELIABLE, WireMessage  # noqa: E402

BINARY = TABLE = GAMEMODE = None
STRIDE = 2979                     # below the default hole limit of 3000
GUESSES = range(0, 65536, STRIDE)  # 22 numbers
OTHER_PORTS = 200                 # further ports of the player's address, each with every guess


def datagram(messages):
    """A reliability-layer datagram without acknowledgements: (number, reliability, payload,
    ordering index) for each message."""
    w = vw.BitWriter()
    w.write_bit(0)
    for number, reliability, payload, index in messages:
        WireMessage(number & 0xFFFF, reliability, bytes(payload), len(payload) * 8, 0, index).write(w)
    return w.getvalue()


class ForgeryTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(BINARY, TABLE, gamemode=GAMEMODE)
        self.player, _ = self.server.join("Target")
        self.others = []

    def tearDown(self):
        try:
            for s in self.others:
                s.close()
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def forge(self, payloads, every_port=True):
        """Each plain datagram from the player's own address and port, then from other ports of
        his address."""
        wire = [self.server.scrambler.encode(p) for p in payloads]
        for d in wire:
            self.player.sock.sendto(d, self.player.server)
        if not every_port:
            return
        if not self.others:
            for _ in range(OTHER_PORTS):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((self.player.local[0], 0))
                self.others.append(s)
        for s in self.others:
            for d in wire:
                s.sendto(d, self.player.server)
            time.sleep(0.001)

    def assert_talks(self, text):
        vw.player.say(self.player, text)

        def echo(m):
            return m.is_rpc(vw.Rpc.ChatText) and vw.decode_chat_text(m.rpc()).text == text.encode()

        self.player.expect(echo, WAIT, what="the echo of %r" % text)
        self.assertTrue(self.player.connected, "closed: %s" % self.player.closed_reason)

    def console_answer(self, line):
        """Sends an in-game console line and returns the client message it brings back."""
        drain(self.player)
        vw.player.rcon(self.player, line)
        return next_client_message(self.player)

    def assert_not_banned(self):
        ban_file = os.path.join(self.server.dir, "velt.ban")
        self.assertFalse(os.path.exists(ban_file) and open(ban_file).read().strip(), "a ban was written")
        other, _ = self.server.join("Neighbour", bind_host=self.player.local[0])
        other.disconnect()

    def test_forged_logins_reach_no_console(self):
        self.assert_talks("before")
        self.forge([datagram([(n + i, RELIABLE_ORDERED, vw.rcon_command_packet("login wrong%d" % i), i)
                              for i in range(5)]) for n in GUESSES])
        self.assert_talks("after the logins")
        self.assertFalse(any("failed login" in line for line in self.server.log()),
                         "a forged login reached the console")
        self.assertEqual(self.console_answer("login " + RCON_PASSWORD), "SERVER: You are logged in as admin.")
        self.assert_not_banned()

    def test_forged_closing_notice_closes_nothing(self):
        self.assert_talks("before")
        forged = []
        for n in GUESSES:
            forged += [datagram([(n, RELIABLE, [0xFE], 0)]), datagram([(n + 1, UNRELIABLE, [32], 0)])]
        self.forge(forged)
        for i in range(6):
            self.assert_talks("after the notices %d" % i)

    def test_forged_console_lines_run_nowhere(self):
        self.assertEqual(self.console_answer("login " + RCON_PASSWORD), "SERVER: You are logged in as admin.")
        lines = [vw.rcon_command_packet("echo forged%d" % i) for i in range(12)]
        self.forge([datagram([(n + i, RELIABLE_ORDERED, lines[i], i) for i in range(12)]) for n in GUESSES],
                   every_port=False)
        for i in range(5):
            self.assertEqual(self.console_answer("echo mine%d" % i), "mine%d" % i)
        self.assertFalse(any("forged" in line for line in self.server.log()), "a forged console line ran")

    def test_a_run_ahead_of_the_player_costs_him_nothing(self):
        """This forger knows the player's next number (he saw one datagram, say) and sends from it
        on for four seconds, faster than the player: the player's own lines come under numbers the
        run took first."""
        self.assert_talks("before")
        first = self.player.channel._number
        sent = 0
        deadline = time.monotonic() + 4.0
        while time.monotonic() < deadline:
            self.player.sock.sendto(self.server.scrambler.encode(
                datagram([(first + sent + i, UNRELIABLE, [0xFE], 0) for i in range(5)])), self.player.server)
            sent += 5
            time.sleep(0.02)
        for i in range(8):
            self.assert_talks("line %d" % i)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    if len(sys.argv) == 4:
        GAMEMODE = os.path.abspath(sys.argv.pop(3))
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
