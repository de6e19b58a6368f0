"""Administers a running velt-server from any machine that reaches its UDP port, through the
remote-console requests of the query protocol (no game client needed; the server's "query" and
"rcon" settings must be 1).

    python3 -m velt_wire.admin --host HOST [--port PORT] players
    python3 -m velt_wire.admin --host HOST [--port PORT] set NAME VALUE...
    python3 -m velt_wire.admin --host HOST [--port PORT] kick ID
    python3 -m velt_wire.admin --host HOST [--port PORT] console LINE...

`console` sends any console line (a command such as varlist, say, gmx, ban or exit, a setting's
name with or without a value, or a line for the scripts' OnRconCommand) and prints what the
server answers, which for some lines (say, gmx, exit) is nothing.

The password is the server's rcon_password: --password, else the environment variable
VELT_RCON_PASSWORD, else it is asked for on the terminal. Status 0 when the command did what it
says, 1 (with the reason on standard error) when it did not: also when the server's answer says
that the line did nothing (kick or ban of an id nobody has, unbanip of an address no entry bans,
an unknown command, a usage line, a read-only setting given a value); the answer is printed all
the same.

For about 12 seconds after every change of gamemode (gmx, changemode, or a gamemode that ends
itself) the server answers no query at all: the tool then finds no answer, and a line sent in that
time does not run. Send it again once the new gamemode runs.
"""

import argparse
import getpass
import os
import re
import sys

from .query import QueryClient

DEFAULT_PORT = 8192
INVALID_PASSWORD = b"Invalid RCON password."
LINE_MAX = 255  # the console cuts longer lines
# Between two gamemodes the server answers no query: the likeliest silence of a server that was
# answering a moment ago.
BETWEEN_GAMEMODES = ("; for about 12 seconds after each change of gamemode (gmx, changemode, a gamemode that ends "
                     "itself) the server answers nothing and a line sent then does not run: try again then")


# The console's answers that say a line did nothing of what it asked, in the server's own words.
REFUSALS = [re.compile(pattern) for pattern in (
    r"Usage:$",
    r"Unknown command or variable:",
    r"No player has id \d+; nobody is \w+\.$",
    r"'.*' is no player id \(0 to \d+\); nobody is \w+\.$",
    r"'.*' is no IPv4 address or pattern .*; nothing is \w+\.$",
    r"No ban entry bans \S+; nothing is unbanned\.$",
    r"\S+ is still banned by a pattern; unbanip that pattern to lift it\.$",
    r"Unable to (execute command|access variable|exec file) ",
    r"  Filterscript '.*' (load|unload) failed",
    r"No gamemode to change to: .*; the gamemode is not changed\.$",
    r"Gamemode '.*' cannot be loaded .*; the gamemode is not changed\.$",
)]


class AdminError(Exception):
    pass


def refusal(line, output):
    """The line of the console's answer that says the console line did nothing, or None."""
    for text in output:
        if any(pattern.match(text) for pattern in REFUSALS):
            return text.splitlines()[0]
    # A setting that may not change while the server runs answers a new value with its old one.
    words = line.split()
    if len(words) > 1:
        for text in output:
            if text.startswith(words[0].lower() + " = ") and text.endswith(", read-only)"):
                return text
    return None


class RemoteConsole:
    """One server's remote console. The socket is bound to every local address (not to a loopback
    one), so replies from another machine come back."""

    def __init__(self, host, port, password):
        self.query = QueryClient(host, port, bind_host="0.0.0.0")
        self.password = password
        self.where = "%s:%d" % (host, port)

    def close(self):
        self.query.close()

    def check_reachable(self):
        if not self.query.ping(b"adm!"):
            raise AdminError("no answer from %s (is the server running, and is UDP port %s open to this "
                             "machine?)%s" % (self.where, self.where.rsplit(":", 1)[1], BETWEEN_GAMEMODES))

    def run(self, line):
        """The output lines of one console line, as text; none for a line that prints nothing."""
        if len(line.encode("latin-1", "replace")) > LINE_MAX:
            raise AdminError("the console line is longer than %d characters" % LINE_MAX)
        replies = self.query.rcon(self.password, line)
        if replies == [INVALID_PASSWORD]:
            raise AdminError("the server refused the password (it is the rcon_password of its server.cfg)")
        return [r.decode("latin-1") for r in replies]

    def players(self):
        """The lines of "players": a header and one line per player; [] when nobody is connected."""
        lines = self.run("players")
        if lines:
            return lines
        # "players" prints nothing with nobody connected, and a server with rcon 0 is silent too.
        info = self.query.info()
        if info is None:
            raise AdminError("no reply from %s to the query protocol: are query and rcon 1 in its "
                             "server.cfg?%s" % (self.where, BETWEEN_GAMEMODES))
        if info.players > 0:
            raise AdminError("no reply to the remote-console command: is rcon 1 in the server.cfg of %s?"
                             % self.where)
        return []

    def settings(self):
        """{name: read-only} of every setting "varlist" shows."""
        found = {}
        for line in self.run("varlist"):
            if line.startswith("  ") and "\t" in line:
                name, rest = line.strip(" ").split("\t", 1)
                found[name] = "(read-only)" in rest
        if not found:
            raise AdminError("no reply to the remote-console command: is rcon 1 in the server.cfg of %s?%s"
                             % (self.where, BETWEEN_GAMEMODES))
        return found

    def set(self, name, value):
        """Sets a setting and returns the console's line showing its new value. Only names that
        "varlist" lists are sent: any other line would go to the scripts as a command."""
        name = name.lower()
        known = self.settings()
        if name not in known:
            raise AdminError("the server has no setting %r (varlist lists them)" % name)
        if known[name]:
            raise AdminError("%s is read-only while the server runs: change it in server.cfg and restart"
                             % name)
        if any(c in value for c in "\r\n"):
            raise AdminError("a value holds no line breaks")
        output = self.run("%s %s" % (name, value))
        shown = [line for line in self.run(name) if line.startswith(name + " = ")]
        if not shown:
            raise AdminError("the server did not show %s after setting it" % name)
        return output + shown

    def console(self, line):
        """The output lines of any console line. Many lines print nothing, and neither does a
        server whose remote console is off: the console is asked for a setting first, so that
        silence afterwards means the line ran (a line such as exit may leave nobody to ask after
        it)."""
        if any(c in line for c in "\r\n"):
            raise AdminError("a console line holds no line breaks")
        if not self.run("rcon"):
            raise AdminError("no reply to the remote-console command: is rcon 1 in the server.cfg of %s?%s"
                             % (self.where, BETWEEN_GAMEMODES))
        return self.run(line)

    def kick(self, player_id):
        """Kicks the player and returns the console's line about it."""
        listed = [line for line in self.players()[1:] if line.split("\t", 1)[0] == str(player_id)]
        if not listed:
            raise AdminError("no player has id %d (players lists them)" % player_id)
        output = self.run("kick %d" % player_id)
        if not output:
            raise AdminError("the server said nothing about kicking %d" % player_id)
        return output


def parse(argv):
    parser = argparse.ArgumentParser(prog="python3 -m velt_wire.admin",
                                     description="Administer a running velt-server over its remote console.")
    parser.add_argument("--host", required=True, help="the server's name or address")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="its UDP port (default %d)" % DEFAULT_PORT)
    parser.add_argument("--password", help="its rcon_password (default: $VELT_RCON_PASSWORD, else asked)")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("players", help="list the connected players: id, name, ping, address")
    setting = commands.add_parser("set", help="change a setting and show its new value")
    setting.add_argument("name")
    setting.add_argument("value", nargs="+", help="the new value (words are joined with blanks)")
    kick = commands.add_parser("kick", help="kick a player by id")
    kick.add_argument("id", type=int)
    line = commands.add_parser("console", help="send any console line and print its output")
    # Everything after the verb is the line, words that look like options included ("say -5").
    line.add_argument("line", nargs=argparse.REMAINDER, help="the console line (words are joined with blanks)")
    args = parser.parse_args(argv)
    if not 1 <= args.port <= 65535:
        parser.error("--port must lie in 1 to 65535")
    if args.command == "kick" and not 0 <= args.id <= 999:
        parser.error("a player id lies in 0 to 999")
    if args.command == "console" and not " ".join(args.line).strip(" "):
        parser.error("console needs the line to send")
    return args


def password_of(args):
    if args.password is not None:
        return args.password
    if "VELT_RCON_PASSWORD" in os.environ:
        return os.environ["VELT_RCON_PASSWORD"]
    if sys.stdin.isatty():
        return getpass.getpass("rcon_password of %s: " % args.host)
    raise AdminError("no password: give --password or set VELT_RCON_PASSWORD")


def main(argv=None):
    args = parse(argv)
    try:
        console = RemoteConsole(args.host, args.port, password_of(args))
    except OSError as e:
        print("velt_wire.admin: %s: %s" % (args.host, e), file=sys.stderr)
        return 1
    except AdminError as e:
        print("velt_wire.admin: %s" % e, file=sys.stderr)
        return 1
    try:
        console.check_reachable()
        if args.command == "players":
            lines = console.players() or ["No players are connected."]
        elif args.command == "set":
            lines = console.set(args.name, " ".join(args.value))
        elif args.command == "console":
            lines = console.console(" ".join(args.line))
        else:
            lines = console.kick(args.id)
    except AdminError as e:
        print("velt_wire.admin: %s" % e, file=sys.stderr)
        return 1
    finally:
        console.close()
    for line in lines:
        print(line)
    refused = None
    if args.command == "console":
        refused = refusal(" ".join(args.line), lines)
    elif args.command == "kick":
        refused = refusal("kick %d" % args.id, lines)
    if refused is not None:
        print("velt_wire.admin: the server did not do it: %s" % refused, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
