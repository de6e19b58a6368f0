#!/usr/bin/env python3
"""A joined client stays past the transport's 30 s deadline for connections that never join,
without being kicked; then it leaves, the server logs the exact "[part]" line and the other
client sees both the join and the leave.

The deadline is the server's own: a connection made after the stayer's, which never joins, is
kicked once its deadline has passed, and so the stayer's has passed before it.

usage: protocol_stay.py <path to velt-server-test> <path to net/wire/ScrambleTable.h>
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import WAIT, Server, assert_clean_exit, vw  # noqa: E402

BINARY = TABLE = None
LOGON_SECONDS = 30.0  # the transport's deadline for a connection to join


class StayTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(BINARY, TABLE)

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def test_joined_client_stays_past_the_logon_deadline_and_leaves_with_the_part_line(self):
        watcher, _ = self.server.join("Watcher")
        stayer, init = self.server.join("Stayer")
        joined = vw.decode_player_joined(watcher.expect_rpc(vw.Rpc.PlayerJoined))
        self.assertEqual((joined.player_id, joined.name), (stayer.player_index, b"Stayer"))
        self.assertEqual(init.player_id, stayer.player_index)
        self.server.wait_for("[join] Stayer has joined the server (%d:127.0.0.2)" % stayer.player_index)

        # Connected after the stayer and never joined: kicked once its own deadline has passed.
        late = self.server.connect(bind_host="127.0.0.3")
        kicked = "Kicking 127.0.0.3 because they didn't logon to the game."
        deadline = time.monotonic() + LOGON_SECONDS + WAIT
        while kicked not in self.server.log():
            self.assertTrue(stayer.connected, "closed: %s" % stayer.closed_reason)
            self.assertIsNone(watcher.expect(lambda m: m.is_rpc(vw.Rpc.PlayerLeft), 1.0, raise_on_timeout=False))
            self.assertLess(time.monotonic(), deadline, "the connection that never joined was not kicked")
        self.assertTrue(late.wait_closed(WAIT), "the kicked connection got no notice")

        # The stayer's connection is served again past its deadline (its chat line is handled)
        # and stays.
        vw.player.say(stayer, "still here")
        self.assertEqual(vw.decode_chat_text(watcher.expect_rpc(vw.Rpc.ChatText, WAIT)).text, b"still here")
        self.assertIsNone(watcher.expect(lambda m: m.is_rpc(vw.Rpc.PlayerLeft), 1.0, raise_on_timeout=False))
        self.assertTrue(stayer.connected, "closed: %s" % stayer.closed_reason)
        self.assertEqual([line for line in self.server.log() if "didn't logon" in line], [kicked])

        stayer.disconnect()
        left = vw.decode_player_left(watcher.expect_rpc(vw.Rpc.PlayerLeft, WAIT))
        self.assertEqual((left.player_id, left.reason), (stayer.player_index, 1))
        self.server.wait_for("[part] Stayer has left the server (%d:1)" % stayer.player_index)
        watcher.disconnect()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
