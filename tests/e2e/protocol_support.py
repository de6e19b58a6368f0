"""The test-build server (velt-server-test) as the game-protocol end-to-end tests use it: started
without a shell in a scratch directory with a generated server.cfg, reached through the
independent wire client of tests/wire, and checked at the end for a clean exit without any
sanitizer report. Every wait is bounded; the process is ended by its own id. Also the test case
that holds one such server for its tests, and the run of a module's tests from its command line.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
import velt_wire as vw  # noqa: E402

WAIT = 20.0  # seconds; sanitizer builds start slowly on busy machines
STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\] ")
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer")
RCON_PASSWORD = "e2e-Pw7"


class Server:
    """`gamemode`: a script image to run as the gamemode (the stand-in hosts of velt-server-test
    need none); `ready`: the log line that says the server is up."""

    def __init__(self, binary, table, *config, gamemode=None, ready="Number of vehicle models: 0"):
        self.dir = tempfile.mkdtemp(prefix="velt_protocol_", dir=os.getcwd())
        os.mkdir(os.path.join(self.dir, "gamemodes"))
        if gamemode is not None:
            shutil.copy(gamemode, os.path.join(self.dir, "gamemodes", "lobby.vmb"))
        else:
            with open(os.path.join(self.dir, "gamemodes", "lobby.vmb"), "wb") as f:
                f.write(b"\0")
        self.output_path = os.path.join(self.dir, "output.txt")
        self.clients = []
        vw.ports.on_a_free_port(lambda port: self.start(binary, table, port, config, ready))

    def start(self, binary, table, port, config, ready):
        self.port = port
        lines = ["rcon_password " + RCON_PASSWORD, "port %d" % self.port, "gamemode0 lobby 1",
                 "announce 0", "stream_rate 500", "stream_distance 50", "maxnpc 0"] + list(config)
        with open(os.path.join(self.dir, "server.cfg"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.output = open(self.output_path, "wb")
        self.proc = subprocess.Popen([binary], cwd=self.dir, stdout=self.output,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.scrambler = vw.Scrambler.from_header(table, self.port)
        try:
            self.wait_for(ready)
        except vw.ports.PortTaken:
            self.output.close()
            raise

    # ---- the process ------------------------------------------------------------------------
    def alive(self):
        return self.proc.poll() is None

    def log(self):
        path = os.path.join(self.dir, "server_log.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return [STAMP.sub("", line.rstrip("\n")) for line in f]

    def wait_for(self, line, count=1, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log().count(line) >= count:
                return
            if not self.alive():
                vw.ports.check_port_taken(self.report(), os.path.join(self.dir, "server_log.txt"))
                raise AssertionError("server ended (%s) before logging %r:\n%s"
                                     % (self.proc.returncode, line, self.report()))
            time.sleep(0.05)
        raise AssertionError("no %r in the log within %s s: %r" % (line, timeout, self.log()[-20:]))

    def report(self):
        self.output.flush()
        with open(self.output_path, encoding="latin-1") as f:
            return f.read()

    def stop(self):
        """SIGTERM; returns (exit status, everything the process printed)."""
        for conn in self.clients:
            conn.close()
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
        self.output.close()
        with open(self.output_path, encoding="latin-1") as f:
            text = f.read()
        return self.proc.returncode, text

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- clients ----------------------------------------------------------------------------
    def connect(self, bind_host="127.0.0.2", **options):
        conn = vw.Connection("127.0.0.1", self.port, self.scrambler, bind_host=bind_host, **options)
        self.clients.append(conn)
        conn.connect(timeout=WAIT)
        return conn

    def join(self, name, bind_host="127.0.0.2", **fields):
        """A connected, joined player: (connection, GameInit)."""
        conn = self.connect(bind_host)
        return conn, vw.join(conn, name, timeout=WAIT, **fields)


def kernel_drops(port):
    """Datagrams the kernel has dropped so far for the UDP sockets bound to the port, because their
    owner did not read them in time (the last column of /proc/net/udp)."""
    dropped = 0
    try:
        with open("/proc/net/udp") as table:
            for line in list(table)[1:]:
                fields = line.split()
                if len(fields) > 12 and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    dropped += int(fields[-1])
    except OSError:
        pass
    return dropped


def assert_clean_exit(server):
    """Stops the server; it must end with status 0 and without a sanitizer report."""
    status, output = server.stop()
    for mark in SANITIZER_MARKS:
        if mark in output:
            raise AssertionError("%s in the server's output:\n%s" % (mark, output[-4000:]))
    if status != 0:
        raise AssertionError("server ended with status %s:\n%s" % (status, output[-4000:]))


class ServerCase(unittest.TestCase):
    """One server for the tests of a class, made by its new_server(); it must end cleanly after
    them."""

    @classmethod
    def new_server(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.server = cls.new_server()

    @classmethod
    def tearDownClass(cls):
        try:
            assert_clean_exit(cls.server)
        finally:
            cls.server.remove()


def run_tests(usage, take_arguments, count):
    """Runs the tests of the program's module, verbosely, once take_arguments(*arguments) has the
    count arguments of its command line. Returns the exit status: 0 when every test passed, 1
    when not, 2 (the usage printed) for another number of arguments."""
    if len(sys.argv) != count + 1:
        print(usage)
        return 2
    take_arguments(*sys.argv[1:])
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


def drain(conn):
    while conn.receive(0) is not None:
        pass


def next_client_message(conn, timeout=WAIT):
    """The text of the next client message."""
    return vw.decode_client_message(conn.expect_rpc(vw.Rpc.ClientMessage, timeout)).text.decode("latin-1")
