#!/usr/bin/env python3
"""The README's recipe for administering a server from another machine (tools/admin/velt_admin.py),
run as written against a real velt-server on loopback: the commands of its "Administering a
running server" block go through bash from the top of the source tree, only the server's name and
port replaced by the test server's. A wire client joined first (from 127.0.0.2) is the player the
recipe lists, tells something and kicks; the changed host name is read back through the query
protocol. Then the tool's refusals: a wrong password, a read-only setting, a name that is no
setting, an id nobody has. Then the settings that console commands of the same name shadow
(weather, gravity), set and shown as any other, and console lines of every kind sent as they are:
a command, a setting's name, a line for the gamemode's OnRconCommand (whose answer is what
docs/scripting.md says CreatePlayerTextDraw returns for a player who is not connected). Then a
table of console lines and the status each must end the tool with: 1 for every line that did
nothing (each says why), 0 for every line that did something, whatever its answer reads like (an
echo or a script's print worded as a refusal). Last, a change of gamemode: the server answers
nothing until the next one runs, and the tool says that this may be why.

usage: admin_recipe_check.py <velt-server> <gamemode.vmb> <ScrambleTable.h> <source root>
"""

import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from npc_site import WAIT, ports, wait_until

SERVER = GAMEMODE = TABLE = ROOT = None
RECIPE_HOST = "game.example.org"
RECIPE_PORT = "8192"
SECTION = "## Administering a running server"
TOOL = "tools/admin/velt_admin.py"
# Configuration files for exec in the server's directory: one of commands alone, one that sets a
# setting too.
EXEC_FILES = {"commands_only.cfg": "echo hi\nkick 0\n", "mixed.cfg": "weburl example.org\necho hi\n"}


def recipe():
    """The indented command block of the README's administering section: its lines, and the
    password its export line gives."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split(SECTION, 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"(?:^    \S.*\n)+", section, re.M)
    block = next(b for b in blocks if TOOL in b)
    lines = [line[4:] for line in block.splitlines()]
    exports = [line for line in lines if line.startswith("export VELT_RCON_PASSWORD=")]
    password = shlex.split(exports[0].split("=", 1)[1])[0] if exports else None
    return lines, password


class AdminRecipeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines, cls.password = recipe()
        cls.dir = tempfile.mkdtemp(prefix="velt_admin_", dir=os.getcwd())
        os.mkdir(os.path.join(cls.dir, "gamemodes"))
        shutil.copy(GAMEMODE, os.path.join(cls.dir, "gamemodes", "lobby.vmb"))
        for name, text in EXEC_FILES.items():
            with open(os.path.join(cls.dir, name), "w") as f:
                f.write(text)
        cls.server = None
        try:
            ports.on_a_free_port(cls.start_server)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_server(cls, port):
        """velt-server on the port, once it answers a ping."""
        cls.port = port
        with open(os.path.join(cls.dir, "server.cfg"), "w") as f:
            f.write("rcon_password %s\nport %d\ngamemode0 lobby 1\nannounce 0\n" % (cls.password, cls.port))
        cls.server = subprocess.Popen([SERVER], cwd=cls.dir, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with vw.QueryClient("127.0.0.1", cls.port, bind_host="127.0.0.3") as q:
            answered = wait_until(lambda: cls.server.poll() is not None or q.ping(b"up?!"))
        if cls.server.poll() is not None:
            _, err = cls.server.communicate(timeout=WAIT)
            ports.check_port_taken(err, os.path.join(cls.dir, "server_log.txt"))
            raise AssertionError("velt-server ended with status %s: %s" % (cls.server.returncode, err[-2000:]))
        if not answered:
            raise AssertionError("velt-server answers no ping")

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None and cls.server.poll() is None:
            cls.server.terminate()
            try:
                cls.server.communicate(timeout=WAIT)
            except subprocess.TimeoutExpired:
                cls.server.kill()
                cls.server.communicate()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def admin(self, *args, password=None):
        """The tool as an operator runs it (with --password), from the top of the source tree."""
        command = [sys.executable, TOOL, "--host", "127.0.0.1", "--port", str(self.port),
                   "--password", password or self.password, *args]
        return subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=WAIT)

    def test_1_readme_recipe_lists_sets_and_kicks(self):
        commands = [line for line in self.lines if TOOL in line]
        verbs = []
        for command in commands:
            words = shlex.split(command, comments=True)
            verbs.append(words[words.index(RECIPE_PORT) + 1] if RECIPE_PORT in words else None)
        self.assertEqual(verbs, ["players", "set", "console", "kick"],
                         "the recipe lists the players, changes a setting, sends a console line and kicks: %r"
                         % self.lines)
        said = shlex.split(commands[2], comments=True)[-2:]
        self.assertEqual(said[0], "say", "the recipe's console line tells the players something: %r" % commands[2])
        self.assertIsNotNone(self.password, "the recipe exports VELT_RCON_PASSWORD")
        for command in commands:
            self.assertIn("--host %s --port %s" % (RECIPE_HOST, RECIPE_PORT), command)
        script = "\n".join(self.lines).replace(
            "--host %s --port %s" % (RECIPE_HOST, RECIPE_PORT), "--host 127.0.0.1 --port %d" % self.port)

        scrambler = vw.Scrambler.from_header(TABLE, self.port)
        with vw.Connection("127.0.0.1", self.port, scrambler, bind_host="127.0.0.2") as conn:
            conn.connect(timeout=10)
            me = vw.join(conn, "Visitor", timeout=10).player_id
            self.assertEqual(me, 0, "the recipe kicks player 0")
            env = {k: v for k, v in os.environ.items() if k != "VELT_RCON_PASSWORD"}
            run = subprocess.run(["bash", "-e", "-c", script], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=4 * WAIT)
            self.assertEqual(run.returncode, 0, run.stderr)
            out = run.stdout.splitlines()
            self.assertEqual(out[0], "ID\tName\tPing\tIP")
            self.assertRegex(out[1], r"^0\tVisitor\t\d+\t127\.0\.0\.2$")
            self.assertIn('hostname = "Friday night races"  (string)', out)
            self.assertIn("Visitor <#0 - 127.0.0.2> has been kicked.", out)
            self.assertTrue(conn.wait_closed(WAIT), "the kicked client is still connected")
            told = conn.expect(lambda m: m.is_rpc(vw.Rpc.ClientMessage), WAIT, raise_on_timeout=False)
            self.assertIsNotNone(told, "the client was told nothing before the kick")
            self.assertEqual(vw.decode_client_message(told.rpc()).text.decode("latin-1"), "* Admin: " + said[1])
        with vw.QueryClient("127.0.0.1", self.port, bind_host="127.0.0.3") as q:
            info = wait_until(q.info)
            self.assertEqual(info.hostname, b"Friday night races")

    def test_2_refusals_say_why_and_change_nothing(self):
        cases = [
            (("players",), "wrong", "refused the password"),
            (("set", "maxplayers", "10"), None, "maxplayers is read-only"),
            (("set", "no_such_setting", "1"), None, "no setting 'no_such_setting'"),
            (("kick", "7"), None, "no player has id 7"),
            (("console", "varlist"), "wrong", "refused the password"),
        ]
        for args, password, reason in cases:
            with self.subTest(args=args):
                run = self.admin(*args, password=password)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(reason, run.stderr)
                self.assertEqual(run.stdout, "")
        # Nothing reached the scripts as a command, and maxplayers kept its value.
        run = self.admin("players")
        self.assertEqual((run.returncode, run.stdout), (0, "No players are connected.\n"), run.stderr)
        with vw.QueryClient("127.0.0.1", self.port, bind_host="127.0.0.3") as q:
            self.assertEqual(wait_until(q.info).max_players, 50)

    def test_3_weather_and_gravity_are_set_and_shown_as_any_setting(self):
        for name, value, shown in (("weather", "7", 'weather = "7"  (string)'),
                                   ("gravity", "0.01", 'gravity = "0.010000"  (string)')):
            with self.subTest(name=name):
                run = self.admin("set", name, value)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.splitlines(), [shown])
                run = self.admin("console", name)
                self.assertEqual((run.returncode, run.stdout.splitlines()), (0, [shown]), run.stderr)
        with vw.QueryClient("127.0.0.1", self.port, bind_host="127.0.0.3") as q:
            self.assertEqual(dict(wait_until(q.rules)).get(b"weather"), b"7")

    def test_4_console_sends_any_line_and_prints_its_output(self):
        run = self.admin("console", "varlist")
        self.assertEqual(run.returncode, 0, run.stderr)
        out = run.stdout.splitlines()
        self.assertEqual(out[0], "Console Variables:")
        self.assertIn('  mapname\t= "Corvessa"  (string) (rule)', out)
        # A line no command or setting takes goes to the gamemode, which answers this one.
        run = self.admin("console", "textdraw")
        self.assertEqual((run.returncode, run.stdout), (0, "probe: CreatePlayerTextDraw for player 5 returned 0\n"),
                         run.stderr)
        # Nothing took it: the answer is shown, and the status says the line did nothing.
        run = self.admin("console", "no_such", "line")
        self.assertEqual((run.returncode, run.stdout), (1, "Unknown command or variable:\n  no_such\n"), run.stderr)
        # A line that prints nothing is no failure.
        run = self.admin("console", "say", "-", "nothing", "to", "see", "here")
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))
        # The request type outside 1-3 of the gamemode's start reached its callback as "send failed".
        with open(os.path.join(self.dir, "server_log.txt"), encoding="utf-8", errors="replace") as f:
            self.assertIn("probe: HTTP 7 answered 4", f.read())

    def test_4b_the_status_says_whether_the_line_did_anything(self):
        # (line, status, the answer's start); in order: the bans build on each other.
        cases = [
            # Lines that did nothing, each saying why.
            (("kick", "999"), 1, "No player has id 999; nobody is kicked."),
            (("kick",), 1, "Usage:\n  kick <player id>\n"),
            (("say",), 1, "Usage:\n  say <text>\n"),
            (("loadfs",), 1, "Usage:\n  loadfs <filterscript name>\n"),
            (("unloadfs",), 1, "Usage:\n  unloadfs <filterscript name>\n"),
            (("reloadfs",), 1, "Usage:\n  reloadfs <filterscript name>\n"),
            (("loadfs", "no_such_fs"), 1, "  Filterscript 'no_such_fs.vmb' load failed"),
            (("unloadfs", "no_such_fs"), 1, "  Filterscript 'no_such_fs.vmb' unload failed"),
            (("maxplayers", "10"), 1, "maxplayers = 50  (int, read-only)"),
            (("no_such", "line"), 1, "Unknown command or variable:\n  no_such\n"),
            (("exec",), 1, "Usage:\n  exec <filename>\n"),
            (("exec", "no_such_file"), 1, "Unable to exec file 'no_such_file.cfg'."),
            (("exec", "commands_only"), 1,
             "Line 1 of 'commands_only.cfg': no setting is named 'echo'; the line is ignored.\n"
             "Line 2 of 'commands_only.cfg': no setting is named 'kick'; the line is ignored.\n"
             "No line of 'commands_only.cfg' names a setting; nothing is set.\n"),
            (("unbanip", "9.9.9.9"), 1, "No ban entry bans 9.9.9.9; nothing is unbanned."),
            # Lines that did something, whatever their answer reads like.
            (("echo", "Usage:"), 0, "Usage:\n"),
            (("echo", "Invalid", "RCON", "password."), 0, "Invalid RCON password.\n"),
            (("mimic",), 0, "Unknown command or variable:\n"),
            (("exec", "mixed"), 0, "Line 2 of 'mixed.cfg': no setting is named 'echo'; the line is ignored.\n"),
            (("weburl",), 0, 'weburl = "example.org"  (string)\n'),
            # An address banned by its own entry and by a pattern: the unban removes the entry and
            # names the pattern; the next finds no entry of its own.
            (("banip", "10.9.8.7"), 0, "IP 10.9.8.7 has been banned."),
            (("banip", "10.9.*.*"), 0, "IP 10.9.*.* has been banned."),
            (("unbanip", "10.9.8.7"), 0,
             "The ban entry 10.9.8.7 is removed, but 10.9.*.* still bans that address; unbanip 10.9.*.* to "
             "lift it.\n"),
            (("unbanip", "10.9.8.7"), 1,
             "No ban entry reads 10.9.8.7, but 10.9.*.* bans that address; unbanip 10.9.*.* to lift it. "
             "Nothing is unbanned.\n"),
            (("unbanip", "10.9.*.*"), 0, ""),
            (("unbanip", "10.9.*.*"), 1, "No ban entry bans 10.9.*.*; nothing is unbanned."),
        ]
        for line, status, answer in cases:
            with self.subTest(line=line):
                run = self.admin("console", *line)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertTrue(run.stdout.startswith(answer), run.stdout)
                if status:
                    self.assertIn("the server did not do it: " + run.stdout.splitlines()[0], run.stderr)
                else:
                    self.assertEqual(run.stderr, "")

    def test_5_the_tool_listens_on_every_address(self):
        spec = importlib.util.spec_from_file_location("velt_admin", os.path.join(ROOT, TOOL))
        tool = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(tool)
        console = tool.RemoteConsole("127.0.0.1", self.port, self.password)
        try:
            self.assertEqual(console.sock.getsockname()[0], "0.0.0.0")
        finally:
            console.close()

    def test_6_between_gamemodes_the_tool_says_why_nothing_answers(self):
        # Last: the server is between gamemodes for the rest of the run.
        run = self.admin("console", "gmx")
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.admin("console", "hostname")
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("no answer from 127.0.0.1:%d" % self.port, run.stderr)
        self.assertIn("after each change of gamemode", run.stderr)


if __name__ == "__main__":
    SERVER, GAMEMODE, TABLE, ROOT = sys.argv[1:5]
    sys.path.insert(0, os.path.join(ROOT, "tests", "wire"))
    import velt_wire as vw  # noqa: E402
    unittest.main(argv=sys.argv[:1], verbosity=2)
