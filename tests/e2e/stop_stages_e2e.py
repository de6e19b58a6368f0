#!/usr/bin/env python3
"""One stop signal at any moment of velt-server's start ends it in order: the main thread, which
takes the operator's signals alone (no other thread of the server lets one through), is held at
each stage of the start in turn by a debugger (stop_points_gdb.py), sent SIGTERM there and let go;
the server must end with status 0, every exit public run, and say no start line for a start that
the signal came before. Under the thread sanitizer one stage is where its runtime sets up the main
thread's signal bookkeeping, which lost a signal that arrived meanwhile while the main loop's
first sleep was where that happened.

usage: stop_stages_e2e.py <path to velt-server> <directory of assembled gamemodes> <ScrambleTable.h>
                          <directory of assembled filterscripts>
  (the arguments of server_process.py, whose Site this test uses)
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_process as sp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The signals an operator asks the server things with.
REQUESTS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2)
# stage (see stop_points_gdb.py), whether the start line comes before it
STAGES = [
    ("handlers installed", False),
    ("configuration", False),
    ("log file", False),
    ("plugins", False),
    ("game server", False),
    ("filterscripts", False),
    ("start line", True),
    ("first pass", True),
    ("first sleep", True),
    ("signal set-up", True),
]


def blocked_signals(pid, tid):
    with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
        for line in f:
            if line.startswith("SigBlk:"):
                mask = int(line.split()[1], 16)
                return {s for s in REQUESTS if mask >> (s - 1) & 1}
    return set()


def read_report(path):
    """pid, stage held at, exit status, as stop_points_gdb.py wrote them ("-" for what is not known)."""
    if not os.path.exists(path):
        return "-", "-", "-"
    with open(path) as f:
        fields = f.read().split()
    return tuple(fields + ["-"] * (3 - len(fields)))


def debugger_works():
    """Whether gdb is there and may trace a program here (a container can forbid it)."""
    if shutil.which("gdb") is None:
        return False
    try:
        run = subprocess.run(["gdb", "-q", "-nx", "-batch", "-ex", "run", "--args", "/bin/true"],
                             capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return False
    return "exited normally" in run.stdout


class StopStagesTest(sp.SiteTest):
    def test_only_the_main_thread_takes_the_operators_signals(self):
        site = self.site
        site.launch(self, "filterscripts exit_note")
        site.wait_for(self, sp.STARTED)
        pid = site.proc.pid
        threads = [int(tid) for tid in os.listdir("/proc/%d/task" % pid)]
        self.assertGreater(len(threads), 2)  # the network thread and the watchdog at least
        self.assertEqual(blocked_signals(pid, pid), set())
        for tid in threads:
            if tid != pid:
                self.assertEqual(blocked_signals(pid, tid), set(REQUESTS), "thread %d lets a request through" % tid)
        self.assertEqual(site.stop(), 0)

    @unittest.skipUnless(debugger_works(), "needs gdb and the right to trace a program")
    def test_one_stop_signal_at_each_stage_of_the_start_ends_the_server(self):
        env = dict(os.environ)
        # The leak check at the end traces the process itself, which a debugger already does.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for stage, started in STAGES:
            with self.subTest(stage):
                site = self.new_site()

                def attempt():
                    site.base_config("filterscripts exit_note")
                    report = site.path("stop_report.txt")
                    env.update(VELT_STOP_STAGE=stage, VELT_STOP_REPORT=report)
                    gdb = subprocess.Popen(
                        ["gdb", "-q", "-nx", "-batch", "-x", os.path.join(HERE, "stop_points_gdb.py"), "--args",
                         sp.SERVER], cwd=site.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT)
                    try:
                        out, _ = gdb.communicate(timeout=3 * sp.WAIT)
                    except subprocess.TimeoutExpired:
                        # The server never ended: end it and its debugger, each by its id.
                        pid = read_report(report)[0]
                        if pid != "-":
                            os.kill(int(pid), signal.SIGKILL)
                        gdb.kill()
                        out, _ = gdb.communicate(timeout=sp.WAIT)
                        return None, None, out.decode("utf-8", "replace")
                    text = out.decode("utf-8", "replace")
                    sp.vw.ports.check_port_taken(text, site.path("server_log.txt"))
                    _, at, status = read_report(report)
                    return at.replace("_", " "), status, text

                at, status, out = site.on_a_free_port(attempt)
                self.assertIsNotNone(at, "one SIGTERM did not end the server:\n%s\n%s" % (out[-3000:], site.log()[-15:]))
                if stage != "signal set-up":  # held there only where that runtime sets it up late
                    self.assertEqual(at, stage, out[-3000:])
                self.assertEqual(status, "0", out[-3000:])
                log = site.log()
                self.assertIn(sp.SHUTDOWN, log)
                self.assertIn("filterscript exit runs", log[log.index(sp.SHUTDOWN):])
                self.assertEqual(any(line.startswith("Started server") for line in log), started, log[-15:])


if __name__ == "__main__":
    sp.take_arguments()
    unittest.main(verbosity=2)
