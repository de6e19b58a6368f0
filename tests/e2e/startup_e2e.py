#!/usr/bin/env python3
"""velt-server's start-up and log as an operator meets them: each refused start names the setting
or file at fault with the value written; settings the server does not take as written leave a log
line naming their line, and those that would disable it are held to their range; TABs separate a
configuration line's words; the notes about its lines take the time prefix the whole configuration
settles on; arguments get the usage; a log that cannot be opened is said on standard error with
the reason; the log holds the start line and every refused join with its reason; and a log on a
full file system keeps whole lines and counts the lost ones.

usage: startup_e2e.py <path to velt-server> <directory of assembled gamemodes> <ScrambleTable.h>
  (the arguments of server_process.py, whose Site this test uses)
"""

import errno
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_process as sp  # noqa: E402
from server_process import vw  # noqa: E402

RCON_PASSWORD = "7hx-e2e"
STARTED = "Started server on port: %d, with maxplayers: %d lanmode is OFF."
UNBOUND_FS = ("Script[filterscripts/unbound.vmb]: Natives not registered, so none of its code can run: "
              "no_such_native, nor_this_one")


def nonlocal_bind_allowed():
    try:
        with open("/proc/sys/net/ipv4/ip_nonlocal_bind") as f:
            return f.read().strip() != "0"
    except OSError:
        return False


class StartupTest(sp.SiteTest):
    def test_each_start_refusal_names_the_setting_or_file_and_the_value_written(self):
        # name, the lines after the base configuration (which ends on line 4), the refusal.
        cases = [
            # With a bind address, the transport's refused start used to read "Port in use?".
            ("no players", ["bind 127.0.0.1", "maxplayers 0"],
             "Unable to start server: maxplayers 0 is not a player count (1 to 1000)."),
            ("negative players", ["maxplayers -3"],
             "Unable to start server: maxplayers -3 is not a player count (1 to 1000)."),
            ("port that is no number", ["port abc"],
             "Unable to start server: port abc is not a port number (1 to 65535)."),
            ("missing gamemode file", ["gamemode0 nosuch 1"],
             "Unable to start server: gamemode0 is \"nosuch 1\", and there is no file 'gamemodes/nosuch.vmb'."),
            ("bind that is no address", ["bind localhost"],
             "Unable to start server: bind localhost is not an IPv4 address."),
            ("bind of another machine", ["bind 192.0.2.1"],
             "Unable to start server: bind 192.0.2.1 is not an address of this machine."),
        ]
        for name, lines, refusal in cases:
            if name == "bind of another machine" and nonlocal_bind_allowed():
                continue
            with self.subTest(name):
                self.site = self.new_site()
                status, out, err = self.site.run_until_it_ends(lambda site: site.base_config(*lines))
                self.assertEqual(status, 1, err)
                self.assertIn(refusal, err.splitlines())
                self.assertIn(refusal, self.site.log())
                self.assertNotIn("Port in use?", err)
                self.assertNotIn("Started server", out)

    def test_settings_not_taken_as_written_are_logged_and_the_server_starts(self):
        # The line each case is on, counted from 1: the base configuration takes lines 1 to 4.
        cases = [
            ("maxplayer 20", "no setting is named 'maxplayer'; the line is ignored."),
            ("onfoot_rate 30abc", "onfoot_rate 30abc is not a whole number; it is set to 30."),
            ("stream_distance far", "stream_distance far is not a number; it is set to 50.000000."),
            ("maxplayers 99999", "maxplayers 99999 is out of range; it is set to 1000."),
            # Each of these alone would leave a server that refuses every client, drops them, is
            # deaf or cannot send.
            ("sleep -5", "sleep -5 is out of range; it is set to 0."),
            ("messageslimit 0", "messageslimit 0 is out of range; it is set to 100."),
            ("playertimeout -1", "playertimeout -1 is out of range; it is set to 1000."),
            ("mtu 10", "mtu 10 is out of range; it is set to 512."),
            ("maxnpc -3", "maxnpc -3 is out of range; it is set to 0."),
            ("lanmode 5", "lanmode 5 is out of range; it is set to 1."),
        ]
        os.mkdir(self.site.path("filterscripts"))
        shutil.copy(self.site.path("gamemodes/unbound.vmb"), self.site.path("filterscripts"))
        self.site.launch(self, *[line for line, _ in cases], "filterscripts unbound")
        self.site.wait_for(self, "Started server on port: %d, with maxplayers: 1000 lanmode is ON." % self.port)
        log = self.site.log()
        for number, (line, said) in enumerate(cases, start=5):
            with self.subTest(line):
                self.assertIn("Line %d of 'server.cfg': %s" % (number, said), log)
        # A filterscript none of whose code can run is named, and the server goes on.
        self.assertIn(UNBOUND_FS, log)

        # Clients get in and stay, and the remote console holds "sleep" to its range as well: a
        # sleep of 100 s would leave the server deaf to everything after it.
        scrambler = vw.Scrambler.from_header(sp.TABLE, self.port)
        with vw.Connection("127.0.0.1", self.port, scrambler, bind_host="127.0.0.2") as conn:
            conn.connect(timeout=sp.WAIT)
            vw.join(conn, "Player", timeout=sp.WAIT)
            with vw.QueryClient("127.0.0.1", self.port) as query:
                self.assertEqual(query.rcon(RCON_PASSWORD, "sleep 100000"),
                                 [b"sleep 100000 is out of range; it is set to 100."])
                self.assertEqual(query.rcon(RCON_PASSWORD, "sleep"), [b"sleep = 100  (int)"])
                info = query.info(timeout=sp.WAIT)
                self.assertIsNotNone(info)
                self.assertEqual(info.players, 1)
            conn.disconnect()
        status, _, err = self.site.stopped()
        self.assertEqual(status, 0)
        self.assertIn(UNBOUND_FS, err.splitlines())

    def test_configuration_lines_are_read_with_tabs_and_noted_by_the_final_settings(self):
        # TABs separate like blanks; the note about line 5 is logged before line 8 turns the time
        # prefix off, and is written without one like every line after.
        self.site.launch(self, "maxplayers\t12", "hostname\tTab\tServer\t", "maxplayer 20", "timestamp 0")
        self.site.wait_for(self, STARTED % (self.port, 12))
        with open(self.site.path("server_log.txt"), encoding="utf-8") as f:
            raw = f.read().splitlines()
        self.assertIn("Line 7 of 'server.cfg': no setting is named 'maxplayer'; the line is ignored.", raw)
        self.assertIn(STARTED % (self.port, 12), raw)
        with vw.QueryClient("127.0.0.1", self.port) as query:
            info = query.info(timeout=sp.WAIT)
        self.assertEqual((info.max_players, info.hostname), (12, b"Tab\tServer"))
        self.assertEqual(self.site.stop(), 0)

    def test_a_log_that_cannot_be_opened_is_said_on_standard_error_and_the_server_runs(self):
        os.mkdir(self.site.path("server_log.txt"))  # a directory opens for no appending

        def start():
            self.site.base_config()
            self.site.start()
            with vw.QueryClient("127.0.0.1", self.port) as query:
                deadline = time.monotonic() + sp.WAIT
                while query.info(timeout=0.2) is None and time.monotonic() < deadline:
                    if self.site.proc.poll() is not None:
                        # No log to remove before the next start: it is a directory.
                        status, _, err = self.site.finish()
                        vw.ports.check_port_taken(err)
                        self.fail("the server ended (%s): %s" % (status, err))
        self.site.on_a_free_port(start)
        status, out, err = self.site.stopped()
        self.assertEqual(status, 0)
        # With what the operator has to mend.
        self.assertIn("Failed to load log file: \"server_log.txt\" (Is a directory).", err.splitlines())
        self.assertIn(STARTED % (self.port, 50), out)

    def test_arguments_get_the_usage_and_never_start_the_server(self):
        # arguments, exit status, what standard output holds, what standard error holds
        usage = "usage: velt-server"
        cases = [
            (["--help"], 2, [usage, "server.cfg", "HUP, USR1", "USR2", "INT, TERM, QUIT"], []),
            (["-h"], 2, [usage], []),
            (["--version"], 0, ["velt-server 1.0.0"], []),
            (["--port", "8192"], 2, [], ["velt-server: unknown argument '--port'", usage]),
        ]
        # The game port is held here: a start that went as far as the port would say it was taken.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as held:
            held.bind(("0.0.0.0", 0))
            self.site.port = held.getsockname()[1]
            self.site.base_config()
            for args, status, out_has, err_has in cases:
                with self.subTest(" ".join(args)):
                    self.site.start(*args)
                    got, out, err = self.site.finish()
                    self.assertEqual(got, status)
                    for text in out_has:
                        self.assertIn(text, out)
                    for text in err_has:
                        self.assertIn(text, err)
                    self.assertEqual(err == "", err_has == [])
                    self.assertNotIn(vw.ports.PORT_TAKEN, err)
                    self.assertFalse(os.path.exists(self.site.path("server_log.txt")))

    def test_log_holds_the_start_line_and_each_refused_join_with_its_reason(self):
        self.site.launch(self, "maxplayers 2", "password s3cret")
        started = STARTED % (self.port, 2)
        self.site.wait_for(self, started)
        scrambler = vw.Scrambler.from_header(sp.TABLE, self.port)
        kept = []

        # Each attempt comes from an address of its own: a refused join's slot may still be
        # closing when the next attempt comes, and a second request from that address for the
        # last free slot would be taken for a 'server full' attack and refused.
        def connection(password="s3cret\0"):
            host = "127.0.0.%d" % (2 + len(kept) % 250)
            conn = vw.Connection("127.0.0.1", self.port, scrambler, bind_host=host, password=password)
            kept.append(conn)
            return conn, "%s:%d" % (host, conn.local[1])

        # The password travels with its terminating zero, as the game client sends it. Until the
        # slots of earlier refused joins are free the server may be full: try again until then.
        def join(name, **fields):
            deadline = time.monotonic() + sp.WAIT
            while True:
                conn, address = connection()
                try:
                    conn.connect(timeout=sp.WAIT)
                    break
                except vw.ConnectionRefused as refused:
                    if str(refused) != "no free slot" or time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
            try:
                vw.join(conn, name, timeout=sp.WAIT, **fields)
            except vw.JoinRejected as rejected:
                self.assertTrue(conn.wait_closed(sp.WAIT))
                return address, "rejected %d" % rejected.reason
            return address, "joined"

        def refused_connect(password):
            conn, address = connection(password)
            with self.assertRaises(vw.ConnectionRefused) as refused:
                conn.connect(timeout=sp.WAIT)
            return address, str(refused.exception)

        # what, the attempt, its outcome, the log line (a pattern; {a} is the client's address).
        cases = [
            ("wrong password", lambda: refused_connect("guess"), "bad password",
             r"\[connection\] {a} refused: wrong server password\."),
            ("old version", lambda: join("Oldie", version=4060), "rejected 1",
             r"\[join:refused\] Oldie \({a}\): protocol version 4060, this server's is 4061\."),
            ("short name", lambda: join("ab"), "rejected 2",
             r"\[join:refused\] ab \({a}\): name shorter than 3 characters\."),
            ("first player", lambda: join("Alice"), "joined", r"\[join\] Alice has joined the server \(0:.*\)"),
            ("name in use", lambda: join("ALICE"), "rejected 2",
             r"\[join:refused\] ALICE \({a}\): name in use\."),
            ("second player", lambda: join("Bob"), "joined", r"\[join\] Bob has joined the server \(1:.*\)"),
            ("server full", lambda: refused_connect("s3cret\0"), "no free slot",
             r"\[connection\] server full: 1 connection requests refused, \d+ half-open connections expired "
             r"since the last report"),
        ]
        try:
            for what, attempt, outcome, pattern in cases:
                with self.subTest(what):
                    before = len(self.site.log())
                    address, got = attempt()
                    self.assertEqual(got, outcome)
                    wanted = re.compile(pattern.replace("{a}", re.escape(address)))

                    def logged():
                        return any(wanted.fullmatch(l) for l in self.site.log()[before:])

                    deadline = time.monotonic() + sp.WAIT
                    while time.monotonic() < deadline and not logged():
                        time.sleep(0.05)
                    self.assertTrue(logged(), "%s: %r" % (pattern, self.site.log()[-10:]))
        finally:
            for conn in kept:
                conn.close()
        self.assertEqual(self.site.stop(), 0)
        log = self.site.log()
        self.assertEqual(log.count(started), 1)
        self.assertLess(log.index(started), log.index("--- Server Shutting Down."))

    # A real file system runs full under the log; mounting one needs root, skipped without.
    def test_a_full_file_system_leaves_whole_lines_and_a_count_of_the_lost_ones(self):
        disk = self.site.path("disk")
        os.mkdir(disk)
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                     capture_output=True).returncode == 0
        except OSError:
            mounted = False
        if not mounted:
            self.skipTest("cannot mount a small tmpfs here")
        home = self.site.dir
        try:
            self.site.dir = disk
            os.mkdir(self.site.path("gamemodes"))
            shutil.copy(os.path.join(home, "gamemodes", "lobby.vmb"), self.site.path("gamemodes"))
            self.site.launch(self)
            self.site.wait_for(self, STARTED % (self.port, 50))
            self.check_full_disk()
        finally:
            # The server's working directory keeps the file system busy: it goes first.
            if self.site.proc is not None:
                if self.site.proc.poll() is None:
                    self.site.proc.kill()
                self.site.proc.communicate(timeout=sp.WAIT)
                self.site.proc = None
            self.site.dir = home
            subprocess.run(["umount", disk], capture_output=True)
            if os.path.ismount(disk):
                subprocess.run(["umount", "-l", disk], capture_output=True)

    def check_full_disk(self):
        with vw.QueryClient("127.0.0.1", self.port) as query:
            # Each console line from the query port is logged with its sender, then its output.
            sender = "%s:%d" % query.local

            def logged(text):
                return ["RCON (Query): [%s] sent command: echo %s" % (sender, text), text]

            def echo(text):
                for _ in range(20):
                    if text.encode() in query.rcon(RCON_PASSWORD, "echo " + text, timeout=2.0, quiet=0.05):
                        return
                    time.sleep(0.05)
                self.fail("no answer to echo %s" % text)

            filler = self.site.path("filler")
            with open(filler, "wb", buffering=0) as f:
                for chunk in (65536, 4096, 256, 1):
                    try:
                        while True:
                            f.write(b"\0" * chunk)
                    except OSError as full:
                        self.assertEqual(full.errno, errno.ENOSPC)
            # More than the page the log may still have room in.
            sent = ["before-space-freed-%02d %s" % (i, "x" * 180) for i in range(40)]
            for text in sent:
                echo(text)
            os.remove(filler)
            after = ["after-space-freed-%d" % i for i in range(3)]
            for text in after:
                echo(text)
        status, _, err = self.site.stopped()
        self.assertEqual(status, 0)

        with open(self.site.path("server_log.txt"), "rb") as f:
            raw = f.read().decode("utf-8", "replace")
        self.assertTrue(raw.endswith("\n"))
        lines = raw.split("\n")[:-1]
        # A part of a line glued to the next one would show a time stamp inside a line.
        for line in lines:
            stamps = [m.start() for m in re.finditer(r"\[\d\d:\d\d:\d\d\]", line)]
            self.assertIn(stamps, ([], [0]), line)
        log = self.site.log()
        expected = [line for text in sent for line in logged(text)]
        lost = len([line for line in expected if line not in log])
        self.assertGreater(lost, 0)
        # Whatever of them the log holds, it holds whole: no part of a lost line stayed.
        for line in log:
            if "before-space-freed" in line:
                self.assertIn(line, expected)
        reason = os.strerror(errno.ENOSPC)
        report = "%d log lines lost: \"server_log.txt\" could not be written (%s)." % (lost, reason)
        self.assertEqual(log[log.index(logged(after[0])[0]) - 1], report)
        for text in after:
            for line in logged(text):
                self.assertIn(line, log)
        said = err.splitlines()
        self.assertIn("\"server_log.txt\" cannot be written (%s): log lines are lost and counted until it can."
                      % reason, said)
        self.assertIn(report, said)


if __name__ == "__main__":
    sp.take_arguments()
    unittest.main(verbosity=2)
