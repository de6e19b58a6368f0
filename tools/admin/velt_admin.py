#!/usr/bin/env python3
"""Administers a running velt-server from any machine that reaches its UDP port, through the
remote-console requests of its query protocol (no game client needed; the server's "query" and
"rcon" settings must be 1). One file, Python 3 and its standard library: copy it anywhere.

    velt_admin.py --host HOST [--port PORT] players
    velt_admin.py --host HOST [--port PORT] set NAME VALUE...
    velt_admin.py --host HOST [--port PORT] kick ID
    velt_admin.py --host HOST [--port PORT] console LINE...

`console` sends any console line (a command such as varlist, say, gmx, ban or exit, a setting's
name with or without a value, or a line for the scripts' OnRconCommand; docs/commands.md lists
the commands) and prints what the server answers, which for some lines (say, gmx, exit) is
nothing.

The password is the server's rcon_password: --password, else the environment variable
VELT_RCON_PASSWORD, else it is asked for on the terminal. Status 0 when the line did something,
1 (with the reason on standard error) when it did not: a wrong password, no answer, or a line the
server did nothing with (kick of an id nobody has, an unknown command, a line without the
argument it needs); the server's answer is printed all the same. Whether the line did anything is
what the server says apart from its answer, never read from the answer's wording, which an echo
or a script's print may imitate.

For about 12 seconds after every change of gamemode (gmx, changemode, or a gamemode that ends
itself) the server answers no query at all: the tool then finds no answer, and a line sent in that
time does not run. Send it again once the new gamemode runs.
"""

import argparse
import getpass
import os
import select
import socket
import struct
import sys
import time

DEFAULT_PORT = 8192
MAGIC = b"VELT"
HEADER_SIZE = 11
LINE_MAX = 255  # the console cuts longer lines
INVALID_PASSWORD = b"Invalid RCON password."
# One byte after the command asks the server for the line's outcome: after the output lines, a
# datagram of the header, the length 0xFFFF (which no output line has) and 0 (the line did
# something) or 1 (it did nothing).
ASK_OUTCOME = b"\x01"
OUTCOME_LENGTH = 0xFFFF
OUTCOME_DONE = 0
# Seconds to wait for an answer: a bound on a server that does not answer at all, never reached
# by one that is merely busy. A ping that gets no reply is sent again, as a rate gate may drop it.
ANSWER_WAIT = 10.0
PING_WAIT = 3.0
PING_TRIES = 3
# After "Invalid RCON password." as the first line, how long an outcome may still come: one that
# follows an output line is sent in the same pass, right after it. None means a wrong password.
AFTER_REFUSAL_WAIT = 1.0
# Between gamemodes the server answers no query: the likeliest silence of a server that was
# answering a moment ago.
BETWEEN_GAMEMODES = ("; for about 12 seconds after each change of gamemode (gmx, changemode, a gamemode that ends "
                     "itself) the server answers nothing and a line sent then does not run: try again then")


class AdminError(Exception):
    pass


class Answer:
    """What the server answered to one console line: its output lines as text, and whether the line
    did anything."""

    def __init__(self, lines, done):
        self.lines = lines
        self.done = done


class RemoteConsole:
    """One server's remote console. The socket is bound to every local address (not to a loopback
    one), so replies from another machine come back."""

    def __init__(self, host, port, password):
        self.server = (socket.gethostbyname(host), port)
        self.password = password.encode("latin-1", "replace")
        self.where = "%s:%d" % (host, port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind(("0.0.0.0", 0))
        except OSError:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()

    def header(self, opcode):
        return MAGIC + socket.inet_aton(self.server[0]) + struct.pack("<H", self.server[1]) + opcode

    def receive(self, head, deadline):
        """The server's next datagram that carries `head`, or None once time.monotonic() reaches
        `deadline`."""
        while True:
            wait = deadline - time.monotonic()
            if wait <= 0 or not select.select([self.sock], [], [], wait)[0]:
                return None
            try:
                data, sender = self.sock.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                continue
            if sender == self.server and data.startswith(head):
                return data

    def ping(self):
        head = self.header(b"p")
        token = b"adm!"
        for _ in range(PING_TRIES):
            self.sock.sendto(head + token, self.server)
            deadline = time.monotonic() + PING_WAIT
            while (data := self.receive(head, deadline)) is not None:
                if data == head + token:
                    return True
        return False

    def check_reachable(self):
        if not self.ping():
            raise AdminError("no answer from %s (is the server running, and is UDP port %s open to this "
                             "machine?)%s" % (self.where, self.server[1], BETWEEN_GAMEMODES))

    def run(self, line):
        """The Answer to one console line."""
        command = line.encode("latin-1", "replace")
        if len(command) > LINE_MAX:
            raise AdminError("the console line is longer than %d characters" % LINE_MAX)
        head = self.header(b"x")
        self.sock.sendto(head + struct.pack("<H", len(self.password)) + self.password +
                         struct.pack("<H", len(command)) + command + ASK_OUTCOME, self.server)
        lines = []
        deadline = time.monotonic() + ANSWER_WAIT
        while (data := self.receive(head, deadline)) is not None:
            if len(data) < HEADER_SIZE + 2:
                continue
            (length,) = struct.unpack_from("<H", data, HEADER_SIZE)
            if length == OUTCOME_LENGTH and len(data) == HEADER_SIZE + 3:
                return Answer([text.decode("latin-1") for text in lines], data[-1] == OUTCOME_DONE)
            if len(data) != HEADER_SIZE + 2 + length:
                continue
            lines.append(data[HEADER_SIZE + 2:])
            if lines == [INVALID_PASSWORD]:
                deadline = min(deadline, time.monotonic() + AFTER_REFUSAL_WAIT)
        if lines == [INVALID_PASSWORD]:
            raise AdminError("the server refused the password (it is the rcon_password of its server.cfg)")
        if lines:
            raise AdminError("the answer from %s came without its end, so whether the line ran is not known "
                             "(a lost datagram, or a server of a version that does not tell)" % self.where)
        raise AdminError("no answer to the remote-console line: are query and rcon 1 in the server.cfg of %s?"
                         % self.where)

    def settings(self):
        """{name: read-only} of every setting "varlist" shows."""
        found = {}
        for line in self.run("varlist").lines:
            if line.startswith("  ") and "\t" in line:
                name, rest = line.strip(" ").split("\t", 1)
                found[name] = "(read-only)" in rest
        return found

    def set(self, name, value):
        """Sets a setting; the Answer holds the console's lines about it and the one that shows
        its new value. Only names that "varlist" lists are sent: any other line would go to the
        scripts as a command."""
        name = name.lower()
        known = self.settings()
        if name not in known:
            raise AdminError("the server has no setting %r (varlist lists them)" % name)
        if known[name]:
            raise AdminError("%s is read-only while the server runs: change it in server.cfg and restart"
                             % name)
        if any(c in value for c in "\r\n"):
            raise AdminError("a value holds no line breaks")
        answer = self.run("%s %s" % (name, value))
        shown = [line for line in self.run(name).lines if line.startswith(name + " = ")]
        if answer.done and not shown:
            raise AdminError("the server did not show %s after setting it" % name)
        return Answer(answer.lines + shown, answer.done)

    def console(self, line):
        if any(c in line for c in "\r\n"):
            raise AdminError("a console line holds no line breaks")
        return self.run(line)

    def players(self):
        """The Answer of "players", with a line that says so when nobody is connected."""
        answer = self.run("players")
        if answer.done and not answer.lines:
            answer.lines = ["No players are connected."]
        return answer

    def kick(self, player_id):
        listed = [line for line in self.run("players").lines[1:] if line.split("\t", 1)[0] == str(player_id)]
        if not listed:
            raise AdminError("no player has id %d (players lists them)" % player_id)
        return self.run("kick %d" % player_id)


def parse(argv):
    parser = argparse.ArgumentParser(prog="velt_admin.py",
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


def answer_of(console, args):
    console.check_reachable()
    if args.command == "players":
        return console.players()
    if args.command == "set":
        return console.set(args.name, " ".join(args.value))
    if args.command == "console":
        return console.console(" ".join(args.line))
    return console.kick(args.id)


def main(argv=None):
    args = parse(argv)
    try:
        console = RemoteConsole(args.host, args.port, password_of(args))
    except OSError as e:
        print("velt_admin: %s: %s" % (args.host, e), file=sys.stderr)
        return 1
    except AdminError as e:
        print("velt_admin: %s" % e, file=sys.stderr)
        return 1
    try:
        answer = answer_of(console, args)
    except AdminError as e:
        print("velt_admin: %s" % e, file=sys.stderr)
        return 1
    finally:
        console.close()
    for line in answer.lines:
        print(line)
    if not answer.done:
        why = answer.lines[0].splitlines()[0] if answer.lines else "it gave no reason"
        print("velt_admin: the server did not do it: %s" % why, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
