#!/usr/bin/env python3
"""What a gamemode may do to velt-server and what the log tells of its faults, from the outside:
the scripts' clock is their own (a gamemode sets the date and time and reads them back, while the
machine's clock runs on untouched), and each distinct run-time error of a public is logged when it
first happens, however many came before it there, with its repeats counted into one line.

usage: script_limits_e2e.py <path to velt-server> <directory of assembled gamemodes> <ScrambleTable.h>
  (the arguments of server_process.py, whose Site this test uses)
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_process as sp  # noqa: E402
from server_process import vw  # noqa: E402


class ScriptLimitsTest(sp.SiteTest):
    def test_a_gamemode_sets_its_own_clock_and_not_the_machines(self):
        wall, steady = time.time(), time.monotonic()
        self.site.launch(self, gamemode="clock")
        # The seconds run on from 6 while the gamemode reads them back.
        self.site.wait_for(self, re.compile(r"script clock 2001 2 3 4 5 [678]"))
        self.assertEqual(self.site.stop(), 0)
        # The machine's clock kept pace with the monotonic one: nothing set it.
        self.assertLess(abs((time.time() - wall) - (time.monotonic() - steady)), 2.0)

    def test_each_distinct_error_of_a_public_is_logged_and_its_repeats_counted(self):
        site = self.site
        site.launch(self, gamemode="command_faults")
        conn = vw.Connection("127.0.0.1", site.port, vw.Scrambler.from_header(sp.TABLE, site.port),
                             bind_host="127.0.0.2")
        try:
            conn.connect(timeout=sp.WAIT)
            vw.join(conn, "Faulty", timeout=sp.WAIT)
            for command in ("/a", "/b", "/a", "/b", "/a"):
                vw.player.command(conn, command)
            # The gamemode prints each command before it fails.
            site.wait_for(self, "/a", count=3)
            site.wait_for(self, "/b", count=2)
            status = site.stop()
        finally:
            conn.close()
        self.assertEqual(status, 0)
        public = "Script[gamemodes/command_faults.vmb]: Run time error %s in OnPlayerCommandText"
        divide = public % '11: "Divide by zero"'
        bounds = public % '4: "Array index out of bounds"'
        errors = [line for line in site.log() if "Run time error" in line]
        # Each error when it first happened; the repeats, all within the interval, counted when the
        # gamemode ended with the server.
        self.assertEqual(errors[:2], [divide, bounds])
        self.assertEqual(sorted(errors[2:]), sorted([divide + " 2 more times", bounds + " 1 more times"]))


if __name__ == "__main__":
    sp.take_arguments()
    unittest.main(verbosity=2)
