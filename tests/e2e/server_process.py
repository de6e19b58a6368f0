#!/usr/bin/env python3
"""The velt-server process from the outside, as an operator meets it: started without a shell in
a scratch directory with a generated server.cfg, checked through its exit status, its standard
output and error, its log file and the signals it answers. Every wait is bounded and every
process is ended by its own id.

usage: server_process.py <path to velt-server> <directory of assembled gamemodes> <ScrambleTable.h>
                         <directory of assembled filterscripts>
  The gamemodes: lobby.vmb (loads and runs), unbound.vmb (needs natives the server lacks),
  endless.vmb (OnGameModeInit never returns, nor does OnGameModeExit), exit_returns.vmb
  (OnGameModeExit goes round by returns), init_loop.vmb, command_loop.vmb and timer_loop.vmb (a
  public that never returns), short_args.vmb, main_args.vmb and timer_args.vmb (natives called
  with too few arguments), no_main.vmb, steady.vmb (logs its start and its end).
  The filterscript: exit_note.vmb (logs that its exit public ran).

Other tests of the process import this module for its Site and SiteTest, with the same command
line (take_arguments; the directory of filterscripts is optional there).
"""

import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
import velt_wire as vw  # noqa: E402

SERVER = None
GAMEMODES = None
FILTERSCRIPTS = None
TABLE = None
WAIT = 20.0  # seconds; sanitizer builds start slowly on busy machines
STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\] ")
PASSWORD_ERROR = "Error: Your password must be changed from the default password, please change it."
# Refusals of the configuration itself; nothing is logged, as no log may belong in that directory.
NO_CONFIG = "Unable to start server: there is no server.cfg in {dir} (the directory it runs in)."
UNREADABLE_CONFIG = "Unable to start server: cannot read server.cfg in {dir} (%s)."
NO_GAMEMODE = ["I couldn't load any gamemode scripts. Please verify your server.cfg",
               "It needs a gamemode0 line at the very least."]
FORCED_EXIT = "Forced exit: a second stop signal came before the server could shut down."
STARTED = "Number of vehicle models: 0"
SHUTDOWN = "--- Server Shutting Down."
# Logged once the server holds its port, before any script runs.
HOLDS_PORT = "Filterscripts"
IN_USE = "Unable to start server on port: {port}. Port in use?"


class Site:
    """One server's scratch directory and process. Its port (self.port) is chosen when it starts:
    the server refuses port 0, so a start gets one that was free a moment before, and another one
    when another program took it first (launch, run_until_it_ends)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velt_e2e_", dir=os.getcwd())
        for kind, source in (("gamemodes", GAMEMODES), ("filterscripts", FILTERSCRIPTS)):
            if source is None:
                continue
            shutil.copytree(source, os.path.join(self.dir, kind),
                            ignore=lambda _, names: [n for n in names if not n.endswith(".vmb")])
        self.port = None
        self.proc = None

    def share(self, other):
        """Runs from now on in the other site's directory on its port, as a second server started
        there."""
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir = other.dir
        self.port = other.port

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_config(self, *lines):
        with open(self.path("server.cfg"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def base_config(self, *extra, gamemode="lobby"):
        self.write_config("rcon_password 7hx-e2e", "port %d" % self.port, "gamemode0 %s 1" % gamemode,
                          "announce 0", *extra)

    def start(self, *args):
        self.proc = subprocess.Popen([SERVER, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def on_a_free_port(self, attempt):
        """attempt() with self.port a free port, again with another one for as long as it raises
        PortTaken (see ended); returns what attempt returned."""
        def on(port):
            self.port = port
            return attempt()
        return vw.ports.on_a_free_port(on)

    def launch(self, test, *extra, gamemode="lobby"):
        """Starts the server on base_config(*extra) and a free port, and waits until it holds the
        port."""
        def attempt():
            self.base_config(*extra, gamemode=gamemode)
            self.start()
            self.wait_for(test, HOLDS_PORT)
        self.on_a_free_port(attempt)

    def run_until_it_ends(self, configure):
        """Exit status, standard output and standard error of a start on a free port that ends by
        itself, after configure(self) wrote the configuration (with self.port)."""
        def attempt():
            configure(self)
            self.start()
            return self.ended()
        return self.on_a_free_port(attempt)

    def finish(self):
        """Exit status, standard output and standard error of a process that ends by itself."""
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def ended(self):
        """finish() of a start on a port that was free a moment before: raises PortTaken when
        another program had taken it by the time the server bound it."""
        status, out, err = self.finish()
        vw.ports.check_port_taken(err, self.path("server_log.txt"))
        return status, out, err

    def log(self):
        if not os.path.isfile(self.path("server_log.txt")):
            return []
        with open(self.path("server_log.txt"), encoding="utf-8", errors="replace") as f:
            return [STAMP.sub("", line.rstrip("\n")) for line in f]

    def wait_for(self, test, line, count=1):
        """Until the log holds `line` `count` times; `line` may be a compiled pattern instead."""
        matches = line.fullmatch if isinstance(line, re.Pattern) else line.__eq__
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if sum(1 for logged in self.log() if matches(logged)) >= count:
                return
            if self.proc.poll() is not None:
                status, _, err = self.ended()
                test.fail("server ended (%s) before logging %r: %r\n%s" % (status, line, self.log()[-20:], err))
            time.sleep(0.05)
        test.fail("no %r in the log within %s s: %r" % (line, WAIT, self.log()[-20:]))

    def stop(self):
        """SIGTERM; the exit status."""
        return self.stopped()[0]

    def stopped(self):
        """SIGTERM; exit status, standard output and standard error."""
        self.proc.send_signal(signal.SIGTERM)
        return self.finish()

    def close(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.communicate(timeout=WAIT)
        shutil.rmtree(self.dir, ignore_errors=True)


class SiteTest(unittest.TestCase):
    """A test with a site of its own (self.site); every site it makes is closed after it."""

    def setUp(self):
        self.sites = []
        self.site = self.new_site()

    def tearDown(self):
        for site in self.sites:
            site.close()

    @property
    def port(self):
        """The port of the test's site (self.site)."""
        return self.site.port

    def new_site(self):
        site = Site()
        self.sites.append(site)
        return site


def take_arguments():
    """The command line of the usage above, into this module's globals."""
    global SERVER, GAMEMODES, TABLE, FILTERSCRIPTS
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    if len(sys.argv) > 4:
        FILTERSCRIPTS = os.path.abspath(sys.argv.pop(4))
    TABLE = os.path.abspath(sys.argv.pop(3))
    GAMEMODES = os.path.abspath(sys.argv.pop(2))
    SERVER = os.path.abspath(sys.argv.pop(1))


class ServerProcessTest(SiteTest):
    def test_refused_starts_end_with_status_1_and_say_why_on_stderr(self):
        def no_config(site):
            pass

        def config_is_a_directory(site):
            os.mkdir(site.path("server.cfg"))

        def config_is_a_fifo(site):
            # Nobody writes into it: a blocking open would hold the start for good.
            os.mkfifo(site.path("server.cfg"))

        def config_of_gigabytes(site):
            # Sparse: reading it would take long and bring nothing.
            with open(site.path("server.cfg"), "wb") as f:
                f.truncate(3 << 30)

        def config_is_binary(site):
            with open(site.path("server.cfg"), "wb") as f:
                f.write(bytes(range(256)) * 4)

        def default_password(site):
            site.write_config("port %d" % site.port, "gamemode0 lobby 1", "announce 0")

        def port_of_another_server(site):
            # A server that runs on the port; the second one must not share it, nor write into
            # the first one's log when started by mistake in the same directory.
            first = self.new_site()
            first.launch(self)
            first.wait_for(self, STARTED)
            site.share(first)
            return first

        def port_held_by_a_socket(site):
            held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            held.bind(("0.0.0.0", 0))
            site.port = held.getsockname()[1]
            site.base_config()
            return held

        def config_setting(*lines):
            return lambda site: site.write_config("rcon_password 7hx-e2e", "announce 0", *lines)

        def broken_gamemode(site):
            with open(site.path("gamemodes/broken.vmb"), "wb") as f:
                f.write(b"\0")
            site.base_config(gamemode="broken")

        unbound = ("Script[gamemodes/unbound.vmb]: Natives not registered, so none of its code can run: "
                   "no_such_native, nor_this_one")
        # name, setup, the lines on standard error (and in the log, unless the port is taken: then
        # the log is most likely a running server's), whether the game had started (its
        # filterscripts ran, so it shuts down in order).
        cases = [
            ("no server.cfg", no_config, [NO_CONFIG], False),
            ("server.cfg is a directory", config_is_a_directory, [UNREADABLE_CONFIG % "not a regular file"], False),
            ("server.cfg is a FIFO", config_is_a_fifo, [UNREADABLE_CONFIG % "not a regular file"], False),
            ("server.cfg of gigabytes", config_of_gigabytes,
             [UNREADABLE_CONFIG % "3221225472 bytes, over the 1048576 a configuration may have"], False),
            ("server.cfg is binary", config_is_binary, [PASSWORD_ERROR], False),
            ("default password", default_password, [PASSWORD_ERROR], False),
            ("port of a running server", port_of_another_server, [IN_USE], False),
            ("port held by a socket", port_held_by_a_socket, [IN_USE], False),
            ("port 70000", config_setting("port 70000", "gamemode0 lobby 1"),
             ["Unable to start server: port 70000 is not a port number (1 to 65535)."], False),
            ("port -1", config_setting("port -1", "gamemode0 lobby 1"),
             ["Unable to start server: port -1 is not a port number (1 to 65535)."], False),
            ("missing gamemode", lambda site: site.base_config(gamemode="nothere"),
             ["Unable to start server: gamemode0 is \"nothere 1\", and there is no file "
              "'gamemodes/nothere.vmb'."], False),
            ("broken gamemode", broken_gamemode,
             ["Unable to start server: the gamemode 'gamemodes/broken.vmb' could not be loaded."], True),
            # None of its code could run: a dead world is no start either.
            ("gamemode with natives the server lacks", lambda site: site.base_config(gamemode="unbound"),
             [unbound, "Unable to start server: the gamemode 'gamemodes/unbound.vmb' could not be loaded."],
             True),
        ]
        for name, setup, lines, started in cases:
            with self.subTest(name):
                site = self.new_site()
                if IN_USE in lines:
                    # Taken on purpose: the setup chooses the port.
                    held = setup(site)
                    before = held.log() if isinstance(held, Site) else None
                    site.start()
                    status, out, err = site.finish()
                else:
                    held = before = None
                    status, out, err = site.run_until_it_ends(setup)
                self.assertEqual(status, 1, err)
                in_use = IN_USE.format(port=site.port)
                place = os.path.realpath(site.dir)
                for line in (line.format(port=site.port, dir=place) for line in lines):
                    self.assertIn(line, err.splitlines())
                    if "server.cfg in " + place in line:
                        self.assertFalse(os.path.exists(site.path("server_log.txt")), "a log without a server.cfg")
                    elif line == in_use:
                        self.assertNotIn(line, site.log())
                    else:
                        self.assertIn(line, site.log())
                # The start line only once the gamemode runs; an ordered end whatever was built.
                self.assertNotIn("Started server", out)
                self.assertNotIn("Sanitizer", err)
                self.assertEqual("--- Server Shutting Down." in site.log(), started)
                if before is not None:
                    self.assertEqual(held.log(), before, "the refused start wrote into the running server's log")
                if lines == [PASSWORD_ERROR]:
                    # Refused before anything of the game exists: no port was tried.
                    self.assertNotIn("Started server", out)
                    self.assertFalse(any("Port in use?" in line for line in site.log()))
                if isinstance(held, Site):
                    self.assertIsNone(held.proc.poll(), "the first server must run on")
                    self.assertEqual(held.stop(), 0)
                elif held is not None:
                    held.close()

    def test_runs_answers_signals_and_shuts_down_in_order(self):
        site = self.site
        with open(site.path("velt.ban"), "w") as f:
            f.write("10.0.0.1 [01/01/24 | 10:00:00] Eve - spam\r\n")
        site.launch(self, "maxplayers 5000", "hostname e2e")
        site.wait_for(self, STARTED)

        log = site.log()
        banner = ["VELT Dedicated Server", "----------------------", "v1.0.0"]
        start = log.index(banner[0])
        self.assertEqual(log[start:start + 3], banner)
        self.assertEqual(log[start + 3], "")
        self.assertIn("Loaded log file: \"server_log.txt\".", log[:start])
        self.assertEqual(log.count(" Loaded: velt.ban"), 1)
        # "varlist" writes the remote-console password into the log: the owner's alone.
        self.assertEqual(stat.S_IMODE(os.stat(site.path("server_log.txt")).st_mode), 0o600)

        # SIGUSR1 reopens the log; SIGUSR2 reloads the edited ban file.
        site.proc.send_signal(signal.SIGUSR1)
        site.wait_for(self, "Reloaded log file: \"server_log.txt\".")
        with open(site.path("velt.ban"), "w") as f:
            f.write("10.0.0.2\n")
        site.proc.send_signal(signal.SIGUSR2)
        site.wait_for(self, " Loaded: velt.ban", count=2)
        self.assertIsNone(site.proc.poll())

        site.proc.send_signal(signal.SIGTERM)
        status, out, err = site.finish()
        self.assertEqual(status, 0)
        self.assertEqual(err, "")
        started = "Started server on port: %d, with maxplayers: 1000 lanmode is OFF." % site.port
        self.assertIn("\n%s\n" % started, out)
        log = [line for line in site.log() if line]
        order = [line for line in log if line in
                 ("Filterscripts", "Number of vehicle models: 0", started, "--- Server Shutting Down.")]
        self.assertEqual(order, ["Filterscripts", "Number of vehicle models: 0", started, "--- Server Shutting Down."])
        self.assertEqual(log[-1], "--- Server Shutting Down.")

    def test_comments_start_after_blanks_and_a_password_with_hash_logs_in(self):
        site = self.site
        password = "Str0ng#Pass//word"
        site.launch(self, "rcon_password " + password, "hostname Clan #1 Server", "weburl https://example.org",
                    "maxplayers 7 // seven")
        site.wait_for(self, STARTED)
        self.assertIn("Line 6 of 'server.cfg': \"#1 Server\" is read as a comment.", site.log())
        self.assertIn("Line 8 of 'server.cfg': \"// seven\" is read as a comment.", site.log())

        scrambler = vw.Scrambler.from_header(TABLE, site.port)
        with vw.Connection("127.0.0.1", site.port, scrambler, bind_host="127.0.0.2") as conn:
            conn.connect(timeout=WAIT)
            vw.join(conn, "Admin", timeout=WAIT)

            def answer(line):
                vw.player.rcon(conn, line)
                return vw.decode_client_message(conn.expect_rpc(vw.Rpc.ClientMessage, WAIT)).text.decode("latin-1")

            self.assertEqual(answer("login " + password), "SERVER: You are logged in as admin.")
            self.assertEqual(answer("hostname"), "hostname = \"Clan\"  (string)")
            self.assertEqual(answer("weburl"), "weburl = \"https://example.org\"  (string)")
            self.assertEqual(answer("maxplayers"), "maxplayers = 7  (int, read-only)")
            conn.disconnect()
        self.assertEqual(site.stop(), 0)

    def test_log_reopen_signals_keep_the_server_running(self):
        site = self.site
        site.launch(self)
        site.wait_for(self, STARTED)
        # A log rotation moves the file away and signals; a closed terminal session sends HUP.
        for number, reopen in enumerate((signal.SIGUSR1, signal.SIGHUP), 1):
            with self.subTest(reopen.name):
                os.rename(site.path("server_log.txt"), site.path("server_log.txt.%d" % number))
                site.proc.send_signal(reopen)
                site.wait_for(self, "Reloaded log file: \"server_log.txt\".")
                self.assertIsNone(site.proc.poll())
        self.assertEqual(site.stop(), 0)
        self.assertEqual(site.log()[-1], SHUTDOWN)

    def test_each_stop_signal_shuts_down_in_order(self):
        # QUIT too: kill -QUIT from an operator or a service manager must not be shrugged off.
        for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(stop.name):
                site = self.new_site()
                site.launch(self, "filterscripts exit_note")
                site.wait_for(self, STARTED)
                site.proc.send_signal(stop)
                status, _, err = site.finish()
                self.assertEqual(status, 0, err)
                log = site.log()
                self.assertIn(SHUTDOWN, log)
                self.assertIn("filterscript exit runs", log[log.index(SHUTDOWN):])

    # The thread sanitizer runs a signal's handler only once the receiving thread makes a call,
    # and a script's endless loop makes none: under it a stop signal can never reach the loop.
    @unittest.skipIf("thread" in os.environ.get("VELT_SANITIZE", ""), "signals wait for a call under TSan")
    def test_a_stuck_script_is_named_and_one_stop_signal_ends_the_server(self):
        def command(site):
            conn = vw.Connection("127.0.0.1", site.port, vw.Scrambler.from_header(TABLE, site.port),
                                 bind_host="127.0.0.2")
            conn.connect(timeout=WAIT)
            vw.join(conn, "Looper", timeout=WAIT)
            vw.player.command(conn, "/loop")
            return conn

        # name, gamemode, what makes it loop (None: the start itself), the public that loops.
        cases = [
            ("a command handler in a fused counted loop", "command_loop", command, "OnPlayerCommandText"),
            ("a timer's public", "timer_loop", None, "Spin"),
            ("OnGameModeInit, before the main loop", "init_loop", None, "OnGameModeInit"),
        ]
        for name, gamemode, trigger, public in cases:
            with self.subTest(name):
                # A site of its own: a case that failed leaves its stuck server up until tearDown.
                site = self.new_site()
                site.launch(self, "filterscripts exit_note", gamemode=gamemode)
                conn = trigger(site) if trigger else None
                try:
                    site.wait_for(self, re.compile(
                        re.escape("Script[gamemodes/%s.vmb]: %s has been running for " % (gamemode, public)) +
                        r"\d+ seconds; the server waits for it \(a stop signal ends it\)"))
                    site.proc.send_signal(signal.SIGTERM)
                    status, out, err = site.finish()
                finally:
                    if conn is not None:
                        conn.close()
                self.assertEqual(status, 0, err)
                # A start that a stop signal cut short is no start.
                self.assertEqual("Started server" in out, public != "OnGameModeInit")
                log = site.log()
                stopped = "Script[gamemodes/%s.vmb]: Run time error 1: \"Forced exit\" in %s" % (gamemode, public)
                self.assertIn(stopped, log)
                # Then the ordinary shutdown: every exit public, the stopped script's included.
                after = log[log.index(stopped):]
                self.assertIn(SHUTDOWN, after)
                after = after[after.index(SHUTDOWN):]
                self.assertIn("gamemode exit runs", after)
                self.assertIn("filterscript exit runs", after)

    # One stop signal ends the script that holds the start, and the one that holds the shutdown (an
    # exit public that loops by jumps or by returns, which starts only after the signal) as well:
    # the watchdog stops it when it names it, the shutdown then runs every other exit public and
    # ends with status 0. What a service manager does (one TERM, then KILL a while later) loses none.
    def test_one_stop_signal_ends_an_exit_public_that_holds_the_shutdown(self):
        # gamemode, the line that says its start is held (None: it is not)
        cases = [("endless", "endless loop starts"), ("exit_returns", None)]
        for gamemode, held in cases:
            with self.subTest(gamemode):
                if held and "thread" in os.environ.get("VELT_SANITIZE", ""):
                    self.skipTest("signals wait for a call under TSan, and the held start makes none")
                site = self.new_site()
                site.launch(self, "filterscripts exit_note", gamemode=gamemode)
                site.wait_for(self, held or STARTED)
                site.proc.send_signal(signal.SIGTERM)
                status, out, err = site.finish()
                self.assertEqual(status, 0, err)
                self.assertNotIn(FORCED_EXIT, err)
                self.assertEqual("Started server" in out, held is None)
                log = site.log()
                named = re.compile(
                    re.escape("Script[gamemodes/%s.vmb]: OnGameModeExit has been running for " % gamemode) +
                    r"\d+ seconds after a stop signal came; it is stopped")
                stopped = "Script[gamemodes/%s.vmb]: Run time error 1: \"Forced exit\" in OnGameModeExit" % gamemode
                self.assertIn(stopped, log)
                # Why it was stopped, then its end, then the rest of the shutdown.
                self.assertTrue(any(named.fullmatch(line) for line in log[:log.index(stopped)]), log[-12:])
                self.assertIn("filterscript exit runs", log[log.index(stopped):])
                self.assertEqual(log[-1], "filterscript exit runs")

    # A native called short is refused alike, the machine's library natives as the server's own: a
    # line naming it, its failure value, and the run goes on.
    def test_script_faults_name_the_public_and_the_native(self):
        # gamemode, the lines its start logs.
        cases = [
            ("short_args", ["SCRIPT: Bad parameter count (2 < 4): strcmp",
                            "SCRIPT: Bad parameter count (1 < 2): floatcos",
                            "SCRIPT: Bad parameter count (1 < 2): floatlog"]),
            ("main_args", ["SCRIPT: Bad parameter count (2 < 4): strcmp"]),
            ("timer_args", ["SCRIPT: Bad parameter count (3 < 4): SetTimerEx"]),
            ("no_main", []),
        ]
        for gamemode, lines in cases:
            with self.subTest(gamemode):
                site = self.new_site()
                site.launch(self, gamemode=gamemode)
                site.wait_for(self, STARTED)
                self.assertEqual(site.stop(), 0)
                log = site.log()
                errors = [logged for logged in log if "Run time error" in logged or "SCRIPT:" in logged]
                self.assertEqual(errors, lines)


if __name__ == "__main__":
    take_arguments()
    unittest.main(verbosity=2)
