"""What the end-to-end checks of this folder share: starting the server program on a free port
in a scratch directory on a generated server.cfg (no shell), and waiting for a line of its log.
Every wait is bounded."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
from velt_wire import ports  # noqa: E402

STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\] ")
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")
# Logged once the server holds its port, before any script runs.
STARTED = "Filterscripts"


class ServerLogMixin:
    """For a unittest.TestCase with self.dir (the scratch directory), self.proc (the server, or
    None) and a class attribute wait_seconds."""

    def make_scratch(self, prefix, gamemodes):
        """A scratch directory with gamemodes, filterscripts and scriptfiles folders and the given
        gamemodes ({file name: assembled script}) copied in; no server yet."""
        self.dir = tempfile.mkdtemp(prefix=prefix, dir=os.getcwd())
        for sub in ("gamemodes", "filterscripts", "scriptfiles"):
            os.mkdir(os.path.join(self.dir, sub))
        for name, path in gamemodes.items():
            shutil.copy(path, os.path.join(self.dir, "gamemodes", name))
        self.proc = None

    def launch(self, server, config_lines):
        """Starts the server with the configuration lines and a "port" line of a free port
        (self.port), and waits until it holds that port."""
        ports.on_a_free_port(lambda port: self.launch_on(server, config_lines, port))

    def launch_on(self, server, config_lines, port):
        self.port = port
        with open(os.path.join(self.dir, "server.cfg"), "w") as f:
            f.write("\n".join(config_lines + ["port %d" % port]) + "\n")
        self.proc = subprocess.Popen([server], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            self.wait_for(STARTED)
        except ports.PortTaken:
            self.stop_server()
            raise

    def stop_server(self):
        """Ends the server (SIGTERM, then SIGKILL when it does not end in time), if it runs."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=self.wait_seconds)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=self.wait_seconds)
        self.proc.stdout.close()
        self.proc = None

    def assertEndsCleanlyOnSigterm(self):
        """The server ends by itself on SIGTERM with status 0, and no sanitizer spoke up on the
        way: the shutdown path frees what the run built up."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=self.wait_seconds)
        except subprocess.TimeoutExpired:
            self.fail("the server did not end on SIGTERM")
        output = self.proc.stdout.read().decode("latin-1")
        self.assertEqual(status, 0, output[-2000:])
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, output)

    def ended_output(self):
        """What the ended server printed. Read without waiting for the end of the pipe: a bot the
        server started holds it open for as long as it runs."""
        os.set_blocking(self.proc.stdout.fileno(), False)
        return self.proc.stdout.read() or b""

    def remove_server(self):
        """Ends the server when it still runs and removes the scratch directory."""
        self.stop_server()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        path = os.path.join(self.dir, "server_log.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return [STAMP.sub("", line.rstrip("\n")) for line in f]

    def wait_for(self, line):
        deadline = time.monotonic() + self.wait_seconds
        while time.monotonic() < deadline:
            if line in self.log():
                return
            if self.proc.poll() is not None:
                output = self.ended_output()
                ports.check_port_taken(output, os.path.join(self.dir, "server_log.txt"))
                self.fail("server ended (%s) before logging %r: %r\n%s"
                          % (self.proc.returncode, line, self.log()[-20:], output[-2000:].decode("latin-1")))
            time.sleep(0.05)
        self.fail("no %r in the log within %s s: %r" % (line, self.wait_seconds, self.log()[-20:]))
