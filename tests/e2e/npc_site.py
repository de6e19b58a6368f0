"""What the bot checks share: a scratch directory holding one velt-server's files and the bots'
npcmodes, the processes started there, and the check/wait helpers; and a copy of the repository
layout for the checks that start the server as `make run` does.

A check script imports this from its own directory (python puts it first on the path).
"""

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

WAIT = 25.0  # seconds; sanitizer builds start slowly on busy machines
STARTED = "] Filterscripts"  # logged once the server holds its port, before any script runs
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def finish():
    """Ends the check: status 1 after any failed check."""
    if failures:
        sys.exit(1)
    print("ok")


def wait_until(predicate, timeout=WAIT):
    """The predicate's first true value within the timeout, else its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Site:
    """A scratch directory below the working directory with gamemodes/<gamemode>.vmb, each npcmode
    as npcmodes/<name>.vmb, npcmodes/recordings/ and scriptfiles/; with npc_program, the bot
    program as ./velt-npc for ConnectNPC. The server.cfg is written when the server starts, with
    the lines add_config gave. close() stops every process started here and removes the
    directory."""

    def __init__(self, server, gamemode_vmb, gamemode, npcmodes, maxnpc, npc_program=None):
        self.server_program = server
        self.dir = tempfile.mkdtemp(prefix="velt-npc-", dir=os.getcwd())
        for sub in ("gamemodes", "npcmodes/recordings", "scriptfiles"):
            os.makedirs(self.path(sub))
        shutil.copy(gamemode_vmb, self.path("gamemodes", gamemode + ".vmb"))
        for name, vmb in npcmodes.items():
            shutil.copy(vmb, self.path("npcmodes", name + ".vmb"))
        if npc_program is not None:
            shutil.copy(npc_program, self.path("velt-npc"))
        self.config = ["rcon_password npc-check-7q", "gamemode0 %s 1" % gamemode, "announce 0", "maxnpc %d" % maxnpc]
        self.port = None
        self.server = None
        self.processes = []

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def add_config(self, *lines):
        """Lines for the server.cfg of the next start."""
        self.config.extend(lines)

    def start_server(self, wire=None):
        """Starts velt-server here on a free port (self.port) and waits until it holds it; with
        the wire client module, also until it answers a ping. Says whether it did."""
        if not ports.on_a_free_port(self.start_server_on):
            return False
        if wire is None:
            return True
        with wire.QueryClient("127.0.0.1", self.port, bind_host="127.0.0.3") as q:
            return check(wait_until(lambda: self.server.poll() is None and q.ping(b"npc!")),
                         "the server answers no ping")

    def start_server_on(self, port):
        self.port = port
        with open(self.path("server.cfg"), "w") as f:
            f.write("\n".join(self.config + ["port %d" % port]) + "\n")
        # Standard error into a file: it alone says that the port was taken.
        with open(self.path("server_errors.txt"), "wb") as errors:
            self.server = subprocess.Popen([self.server_program], cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=errors)
        self.processes.append(self.server)
        wait_until(lambda: STARTED in self.log() or self.server.poll() is not None)
        if STARTED not in self.log() and self.server.poll() is not None:
            ports.check_port_taken(self.read("server_errors.txt"), self.path("server_log.txt"))
        return check(STARTED in self.log(), "the server did not start: %r %r"
                     % (self.log()[-2000:], self.read("server_errors.txt")[-2000:]))

    def start_bot(self, npc_program, name, mode, output=subprocess.DEVNULL):
        """Starts a bot by hand, its file root (VMFILE) here."""
        bot = subprocess.Popen([npc_program, "-h", "127.0.0.1", "-p", str(self.port), "-n", name, "-m", mode],
                               cwd=self.dir, env=dict(os.environ, VMFILE=self.dir), stdin=subprocess.DEVNULL,
                               stdout=output, stderr=output)
        self.processes.append(bot)
        return bot

    def log(self):
        return self.read("server_log.txt")

    def read(self, name):
        """A file's text here, empty while it does not exist."""
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        for process in self.processes:
            stop(process)
        shutil.rmtree(self.dir, ignore_errors=True)


class ReleaseLayout:
    """A copy of the repository layout below the working directory, as `make run` finds it:
    scripts/, server/default-config/ and build/release holding the built programs (links to
    them). The server runs in run/ on the shipped server.cfg. close() stops every process started
    here and removes the copy."""

    def __init__(self, prefix, scripts, config, server, npc, vmasm):
        self.root = tempfile.mkdtemp(prefix=prefix, dir=os.getcwd())
        self.processes = []
        try:
            shutil.copytree(scripts, os.path.join(self.root, "scripts"))
            shutil.copytree(config, os.path.join(self.root, "server", "default-config"))
            build = os.path.join(self.root, "build", "release")
            for program, where in ((server, "server/velt-server"), (npc, "npc/velt-npc"),
                                   (vmasm, "tools/vmasm/vmasm")):
                os.makedirs(os.path.dirname(os.path.join(build, where)), exist_ok=True)
                os.symlink(os.path.abspath(program), os.path.join(build, where))
            self.run = os.path.join(self.root, "run")
            os.makedirs(self.run)
            with open(os.path.join(config, "server.cfg"), encoding="utf-8") as f:
                self.config = f.read()
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self.output = os.path.join(self.root, "server_output.txt")

    def read(self, path):
        """A file's text, empty while it does not exist."""
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log(self):
        return self.read(os.path.join(self.run, "server_log.txt"))

    def start_server(self, rcon_password):
        """scripts/run-server.sh on a free port; (the server, its port) once it holds the port."""
        return ports.on_a_free_port(lambda port: self.start_server_on(port, rcon_password))

    def start_server_on(self, port, rcon_password):
        """The shipped configuration as the first run writes it, on the port and with the
        password; the server once it holds the port."""
        with open(os.path.join(self.run, "server.cfg"), "w", encoding="utf-8") as f:
            f.write(re.sub(r"^port 8192$", "port %d" % port, self.config, flags=re.M)
                    + "rcon_password %s\n" % rcon_password)
        with open(self.output, "wb") as out:
            server = subprocess.Popen(["bash", "scripts/run-server.sh"], cwd=self.root, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.STDOUT)
        self.processes.append(server)
        wait_until(lambda: STARTED in self.log() or server.poll() is not None)
        if server.poll() is not None:
            ports.check_port_taken(self.read(self.output), os.path.join(self.run, "server_log.txt"))
        return server, port

    def stop_server(self, server):
        """Ends the server as a service manager would; it must exit with status 0."""
        server.send_signal(signal.SIGTERM)
        check(server.wait(timeout=WAIT) == 0, "the server ended with %s" % server.returncode)

    def close(self):
        for process in self.processes:
            stop(process)
        shutil.rmtree(self.root, ignore_errors=True)
