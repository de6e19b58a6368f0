#!/usr/bin/env python3
"""What a gamemode may do to velt-server, from the outside: the scripts' clock is their own (a
gamemode sets the date and time and reads them back, while the machine's clock runs on
untouched).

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


class ScriptLimitsTest(sp.SiteTest):
    def test_a_gamemode_sets_its_own_clock_and_not_the_machines(self):
        wall, steady = time.time(), time.monotonic()
        self.site.launch(self, gamemode="clock")
        # The seconds run on from 6 while the gamemode reads them back.
        self.site.wait_for(self, re.compile(r"script clock 2001 2 3 4 5 [678]"))
        self.assertEqual(self.site.stop(), 0)
        # The machine's clock kept pace with the monotonic one: nothing set it.
        self.assertLess(abs((time.time() - wall) - (time.monotonic() - steady)), 2.0)


if __name__ == "__main__":
    sp.take_arguments()
    unittest.main(verbosity=2)
