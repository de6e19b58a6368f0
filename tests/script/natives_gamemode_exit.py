#!/usr/bin/env python3
"""GameModeExit in a real velt-server process: a gamemode that ends itself from a timer hands over
to the next gamemode of the rotation after the intermission; when the next one cannot be loaded,
the log says which file and why, and the gamemode runs on. Every wait is bounded; the server is
ended by its own id.

usage: natives_gamemode_exit.py <velt-server> <gmx_a.vmb> <gmx_b.vmb>
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from server_log import ServerLogMixin

SERVER = GMX_A = GMX_B = None
WAIT = 40.0  # the intermission alone takes 12 s; sanitizer builds start slowly
RUNS_ON = ("GameModeExit did not end the gamemode: 'gamemodes/gmx_a.vmb' runs on with its players and "
           "timers; the next change of gamemode tries the rotation entry after the one that failed.")


class GameModeExitTest(ServerLogMixin, unittest.TestCase):
    wait_seconds = WAIT

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velt_gmx_", dir=os.getcwd())
        os.mkdir(os.path.join(self.dir, "gamemodes"))
        os.mkdir(os.path.join(self.dir, "scriptfiles"))
        shutil.copy(GMX_A, os.path.join(self.dir, "gamemodes", "gmx_a.vmb"))
        shutil.copy(GMX_B, os.path.join(self.dir, "gamemodes", "gmx_b.vmb"))
        self.proc = None

    def tearDown(self):
        self.remove_server()

    def start(self, *rotation):
        lines = ["rcon_password gmx-e2e-7", "bind 127.0.0.1",
                 "announce 0", "timestamp 0", "output 0"]
        lines += ["gamemode%d %s" % (i, entry) for i, entry in enumerate(rotation)]
        self.launch(SERVER, lines)

    def test_rotates_to_the_next_gamemode(self):
        self.start("gmx_a 1", "gmx_b 1")
        self.wait_for("gmx_b init")
        ours = [l for l in self.log() if l.startswith("gmx_")]
        # The exit public runs when the main loop ends the gamemode, after the timer's public
        # that asked for it has returned; the next one starts after the intermission.
        self.assertEqual(ours, ["gmx_a init", "gmx_a bye", "gmx_a exit", "gmx_b init"])
        self.assertNotIn(RUNS_ON, self.log())
        self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=WAIT)
        self.assertEqual(self.proc.returncode, 0)

    def test_a_successor_that_cannot_be_loaded_leaves_the_gamemode_running(self):
        # the rotation's second entry, what its file holds (None: no file), why it cannot be loaded
        cases = [
            ("missing 1", None, "No such file or directory"),
            ("broken 1", b"\0", "Invalid/unsupported P-code file format"),
        ]
        for number, (entry, content, why) in enumerate(cases):
            with self.subTest(entry):
                if number > 0:
                    # A fresh directory and server, also after a case that failed.
                    self.remove_server()
                    self.setUp()
                if content is not None:
                    with open(os.path.join(self.dir, "gamemodes", "broken.vmb"), "wb") as f:
                        f.write(content)
                self.start("gmx_a 1", entry)
                self.wait_for(RUNS_ON)
                name = entry.split()[0]
                # One account: the file that failed and why, then what became of the request; no
                # line claims that the gamemode finished.
                log = self.log()
                failed = log.index("Gamemode 'gamemodes/%s.vmb' cannot be loaded (%s); the gamemode is not "
                                   "changed." % (name, why))
                self.assertEqual(log[failed + 1], RUNS_ON)
                self.assertFalse([l for l in log if "finished" in l])
                # Some passes later nothing has ended: the exit public runs at the shutdown only.
                time.sleep(0.5)
                self.assertIsNone(self.proc.poll())
                ours = [l for l in self.log() if l.startswith("gmx_")]
                self.assertEqual(ours, ["gmx_a init", "gmx_a bye"])
                self.proc.send_signal(signal.SIGTERM)
                self.proc.communicate(timeout=WAIT)
                self.assertEqual(self.proc.returncode, 0)
                self.assertEqual([l for l in self.log() if l.startswith("gmx_")][-1], "gmx_a exit")

if __name__ == "__main__":
    SERVER, GMX_A, GMX_B = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
