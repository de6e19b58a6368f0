#!/usr/bin/env python3
"""Pickup reports end to end: velt-server-test places a pickup at the origin ("/t entities"); an
independent wire client walks to a place, waits until the server has it there (the pickup
streams in or out for it), and reports the pickup as picked up. From beside it the report reaches
the gamemode; from far away it changes nothing but the server's count and log of dropped reports.

usage: pickup_reach_check.py <path to velt-server-test> <path to net/wire/ScrambleTable.h>
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import WAIT, Server, assert_clean_exit, vw  # noqa: E402

BINARY = TABLE = None
PICKUP = 0


class PickupReachTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(BINARY, TABLE, "stream_distance 50", "stream_rate 100")

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def walk_to(self, conn, position, rpc_id):
        """Reports the position until the pickup's stream message `rpc_id` arrives."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            vw.player.send_onfoot(conn, vw.OnFootSync(position=position))
            if conn.expect(lambda m: m.is_rpc(rpc_id), 0.1, raise_on_timeout=False) is not None:
                return
        self.fail("no RPC %d within %s s at %r" % (rpc_id, WAIT, position))

    def test_only_a_report_from_within_reach_counts(self):
        conn, _ = self.server.join("Picker")
        me = conn.player_index
        vw.player.command(conn, "/t entities")
        self.server.wait_for("[test] OnPlayerCommandText(%d, /t entities)" % me)
        picked = "[test] OnPlayerPickUpPickup(%d, %d)" % (me, PICKUP)
        dropped = "[pickup] dropped a report of pickup %d from Picker (id %d), %s m from it (%d dropped)"
        R = vw.Rpc
        # what, where the player stands, the pickup's stream message there, the log line the
        # report leads to.
        cases = [
            ("beside it", (1.0, 1.0, 0.0), R.PickupCreate, picked),
            ("100 m away", (0.0, 100.0, 0.0), R.PickupDestroy, dropped % (PICKUP, me, "100", 1)),
            ("back beside it", (0.0, -2.0, 0.0), R.PickupCreate, picked),
            ("4 km away", (4000.0, 0.0, 0.0), R.PickupDestroy, dropped % (PICKUP, me, "4000", 2)),
        ]
        for what, position, stream, line in cases:
            with self.subTest(what):
                before = self.server.log().count(line)
                self.walk_to(conn, position, stream)
                conn.send_rpc(R.PickupPickedUp, vw.BitWriter().write_i32(PICKUP))
                self.server.wait_for(line, count=before + 1)
        # The far reports reached no script.
        self.assertEqual(self.server.log().count(picked), 2)
        conn.disconnect()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
