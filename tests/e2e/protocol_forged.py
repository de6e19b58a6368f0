#!/usr/bin/env python3
"""Datagrams written with a joined player's address, as anyone on the path could send them: the
reported one (a message numbered far ahead of his), the same from 500 more ports of his address,
and random junk five times a second. Each is scrambled the way a client scrambles, since the
server drops anything else unread. The player stays connected, his chat keeps coming back to him,
and his address is not banned: a second player joins from it afterwards.

usage: protocol_forged.py <path to velt-server-test> <path to net/wire/ScrambleTable.h>
"""

import os
import random
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import WAIT, Server, assert_clean_exit, vw  # noqa: E402

BINARY = TABLE = None
REPORTED = bytes([0xE2, 0x00, 0x00, 0x88, 0x13])


class ForgedTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(BINARY, TABLE)

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def forge(self, player, payload, sock=None):
        (sock or player.sock).sendto(self.server.scrambler.encode(payload), player.server)

    def assert_talks(self, player, text):
        """The player's chat line comes back to him (other players' lines stay in his inbox)."""
        vw.player.say(player, text)

        def echo(m):
            return m.is_rpc(vw.Rpc.ChatText) and vw.decode_chat_text(m.rpc()).text == text.encode()

        player.expect(echo, WAIT, what="the echo of %r" % text)
        self.assertTrue(player.connected, "closed: %s" % player.closed_reason)

    def test_forged_datagrams_cost_the_player_nothing(self):
        player, _ = self.server.join("Forged")
        self.assert_talks(player, "before")

        self.forge(player, REPORTED)
        self.assert_talks(player, "after the reported datagram")

        sockets = []
        try:
            for _ in range(500):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind(("127.0.0.2", 0))
                self.forge(player, REPORTED, s)
        finally:
            for s in sockets:
                s.close()
        self.assert_talks(player, "after the spray")

        rng = random.Random(47)
        for i in range(60):
            self.forge(player, bytes(rng.getrandbits(8) for _ in range(rng.randint(2, 512))))
            if i % 5 == 4:
                self.assert_talks(player, "junk %d" % i)
            time.sleep(0.2)

        # The forged datagrams did break the limits, and cost nothing but themselves.
        self.assertTrue(any("client exceeded 'messageholelimit'" in line for line in self.server.log()))
        other, _ = self.server.join("Forged_2")
        self.assert_talks(other, "from the same address")
        self.assert_talks(player, "still here")
        other.disconnect()
        player.disconnect()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
