#!/usr/bin/env python3
"""Gamemodes and filterscripts that cannot be loaded, as an operator meets them on velt-server: a
gamemode change ("gmx", "changemode") to one that cannot run says which file and why, in the
remote console's reply and the log, and the running gamemode goes on; a first gamemode that is no
file, and filterscripts that are missing, no file or cannot run, are named with their path and
the reason, on standard error too, and the count of filterscripts is of those that run.

usage: script_loading_e2e.py <path to velt-server> <directory of assembled gamemodes> <ScrambleTable.h>
                             <directory of assembled filterscripts>
  (the arguments of server_process.py, whose Site this test uses)
"""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_process as sp  # noqa: E402
from server_process import vw  # noqa: E402

RCON_PASSWORD = "7hx-e2e"  # base_config's
UNBOUND = ("Script[{kind}/unbound.vmb]: Natives not registered, so none of its code can run: "
           "no_such_native, nor_this_one")
NOT_CHANGED = "Gamemode 'gamemodes/{name}.vmb' cannot be loaded ({why}); the gamemode is not changed."


def add_odd_files(site, kind):
    """In the site's folder of `kind`: broken.vmb (one byte), folder.vmb (a directory) and fifo.vmb
    (a FIFO nobody writes to)."""
    folder = site.path(kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "broken.vmb"), "wb") as f:
        f.write(b"\0")
    os.mkdir(os.path.join(folder, "folder.vmb"))
    os.mkfifo(os.path.join(folder, "fifo.vmb"))


class ScriptLoadingTest(sp.SiteTest):
    def test_a_change_to_a_gamemode_that_cannot_load_leaves_the_running_one(self):
        site = self.site
        add_odd_files(site, "gamemodes")
        site.launch(self, "gamemode1 unbound 1", gamemode="steady")
        site.wait_for(self, sp.STARTED)

        unbound = [UNBOUND.format(kind="gamemodes"), NOT_CHANGED.format(name="unbound", why="natives not registered")]
        # the console line, what it answers (every line it logs)
        cases = [
            ("gmx", unbound),
            ("changemode unbound", unbound),
            ("changemode nosuch", [NOT_CHANGED.format(name="nosuch", why="No such file or directory")]),
            ("changemode broken",
             [NOT_CHANGED.format(name="broken", why="Invalid/unsupported P-code file format")]),
            ("changemode folder", [NOT_CHANGED.format(name="folder", why="not a regular file")]),
            ("changemode fifo", [NOT_CHANGED.format(name="fifo", why="not a regular file")]),
        ]
        with vw.QueryClient("127.0.0.1", site.port) as q:
            for line, answer in cases:
                with self.subTest(line):
                    # Sent once: a "gmx" that got through twice would move the rotation on twice.
                    lines = q.rcon(RCON_PASSWORD, line, timeout=sp.WAIT, quiet=0.5)
                    self.assertEqual([l.decode("utf-8", "replace") for l in lines], answer)
                    self.assertIn(answer[-1], site.log())
        # Passes later the gamemode still runs: it ends only with the server.
        time.sleep(0.5)
        self.assertIsNone(site.proc.poll())
        self.assertNotIn("steady: exit", site.log())
        self.assertEqual(site.stop(), 0)
        self.assertEqual([l for l in site.log() if l.startswith("steady: ")], ["steady: init", "steady: exit"])

    def test_a_first_gamemode_that_is_no_file_is_refused_with_the_reason(self):
        for name in ("folder", "fifo"):
            with self.subTest(name):
                site = self.new_site()
                add_odd_files(site, "gamemodes")
                status, out, err = site.run_until_it_ends(lambda s: s.base_config(gamemode=name))
                refusal = ("Unable to start server: gamemode0 is \"%s 1\", and 'gamemodes/%s.vmb' cannot be "
                           "read (not a regular file)." % (name, name))
                self.assertEqual(status, 1, err)
                self.assertIn(refusal, err.splitlines())
                self.assertIn(refusal, site.log())
                self.assertNotIn("Started server", out)

    def test_filterscripts_that_cannot_load_or_run_are_named_and_not_counted(self):
        site = self.site
        add_odd_files(site, "filterscripts")
        shutil.copy(site.path("gamemodes/unbound.vmb"), site.path("filterscripts"))
        site.launch(self, "filterscripts nosuch fifo folder broken unbound exit_note")
        site.wait_for(self, sp.STARTED)
        refused = ["  Unable to load filterscript 'filterscripts/%s.vmb' (%s)." % case for case in (
            ("nosuch", "No such file or directory"),
            ("fifo", "not a regular file"),
            ("folder", "not a regular file"),
            ("broken", "Invalid/unsupported P-code file format"),
        )]
        log = site.log()
        for line in refused + [UNBOUND.format(kind="filterscripts")]:
            self.assertIn(line, log)
        # exit_note runs; unbound is loaded but none of its code can run.
        self.assertIn("  Loaded 1 filterscripts; also loaded, but none of their code can run: unbound.", log)
        status, _, err = site.stopped()
        self.assertEqual(status, 0)
        for line in refused:
            self.assertIn(line, err.splitlines())


if __name__ == "__main__":
    sp.take_arguments()
    unittest.main(verbosity=2)
