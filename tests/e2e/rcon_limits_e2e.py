#!/usr/bin/env python3
"""What password guessers get from velt-server's remote console, from the outside, and what
forged datagrams cannot do to anyone else: five wrong logins from a player in the game lock his
login for the rest of the minute (he is told, stays in the game, and is banned by nobody); five
wrong passwords by datagram lock that address on the query port only, ban nobody (not the server's
own machine either) and leave the ban file unwritten across a restart; wrong passwords with a
playing admin's address written on them leave his login in the game alone; a flood of wrong
passwords from made-up addresses leaves an administrator on a new address answered; every
console line from the query port is logged with its sender; and a connection refused for its
password is logged as refused, and only so.

usage: rcon_limits_e2e.py <velt-server> <dir with lobby.vmb> <ScrambleTable.h>

The server runs in a scratch directory and is started without a shell; every wait and every flood
is bounded, and the server is ended by its own id. Made-up sender addresses are loopback ones
(127.0.0.0/8). At the end it must exit with status 0 and without a sanitizer report.
"""

import os
import random
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import (  # noqa: E402
    RCON_PASSWORD as PASSWORD, Server, ServerCase, next_client_message, run_tests, vw)

SERVER = GAMEMODES = TABLE = None
WAIT = 20.0
MAX_FAILURES = 5
BAD_PASSWORD = "SERVER: Bad admin password. Repeated attempts will get you banned."
JOIN_PASSWORD = "s3cret"
STARTED = "Started server on port: %d, with maxplayers: 50 lanmode is OFF."
# What the transport logs for the query port's lock, whatever is left of the minute.
QUERY_LOCK = ("RCON: %s failed 5 logins within a minute: its remote console on the query port is locked for "
              r"\d+ seconds\.")


def send_from(host, server_port, data):
    """One datagram from a socket of its own (a port of its own) bound to host."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        s.sendto(data, ("127.0.0.1", server_port))


class Flood:
    """Wrong remote-console passwords from made-up addresses (127.1-199.x.y, none twice), at a
    steady rate, on a thread of their own until stopped."""

    def __init__(self, port, per_second):
        self.port = port
        self.per_second = per_second
        self.sent = 0
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.request = vw.query.rcon_request(vw.query.header("127.0.0.1", port, "x"), "wrong", b"echo flood")
        self.addresses = random.Random(per_second).sample(range(1 << 16, 200 << 16), 60 * per_second)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join(timeout=WAIT)

    def run(self):
        began = time.monotonic()
        while not self.stop_flag.is_set() and self.sent < len(self.addresses):
            due = min(len(self.addresses), int((time.monotonic() - began) * self.per_second))
            while self.sent < due:
                a = self.addresses[self.sent]
                send_from("127.%d.%d.%d" % (a >> 16, (a >> 8) & 0xFF, a & 0xFF or 1), self.port, self.request)
                self.sent += 1
            time.sleep(0.005)


class RconLimitsTest(ServerCase):
    @classmethod
    def new_server(cls):
        return Server(SERVER, TABLE, "sleep 5", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def query(self, bind_host):
        return vw.QueryClient("127.0.0.1", self.server.port, bind_host=bind_host)

    def rcon_from(self, host, password, command="echo in", timeout=2.0):
        """The replies to one remote-console datagram from a new port of host."""
        with self.query(host) as q:
            return q.rcon(password, command, timeout=timeout)

    def ban_file(self):
        path = os.path.join(self.server.dir, "velt.ban")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def assert_nobody_banned(self):
        self.assertEqual(self.ban_file(), "")
        self.assertEqual([line for line in self.server.log() if "banned" in line], [])

    def wait_for_match(self, pattern):
        wanted = re.compile(pattern)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if any(wanted.fullmatch(line) for line in self.server.log()):
                return
            time.sleep(0.05)
        self.fail("no line like %r in the log: %r" % (pattern, self.server.log()[-20:]))

    def test_1_a_guesser_in_the_game_is_locked_for_the_minute_and_stays(self):
        guesser, _ = self.server.join("Guesser", "127.0.0.40")
        for i in range(MAX_FAILURES):
            vw.player.rcon(guesser, "login wrong%d" % i)
            self.assertEqual(next_client_message(guesser), BAD_PASSWORD, i)
        self.assertRegex(next_client_message(guesser),
                         r"^SERVER: Too many bad admin passwords: your login is locked for \d+ seconds\.$")
        self.wait_for_match(r"RCON \(In-Game\): Player #%d \(Guesser\) failed 5 logins within a minute: login "
                            r"locked for \d+ seconds\." % guesser.player_index)
        # Locked: the right password does not get him in either, and he is still there to be told.
        vw.player.rcon(guesser, "login " + PASSWORD)
        self.assertRegex(next_client_message(guesser), r"^SERVER: Your admin login is locked for another \d+ seconds\.$")
        guesser.pump(0.5)
        self.assertTrue(guesser.connected, guesser.closed_reason)
        self.assert_nobody_banned()
        guesser.disconnect()

    def test_2_a_guesser_by_datagram_is_locked_on_the_query_port_and_banned_by_nobody(self):
        # From a new port each time: the count is the address's. The server's own machine too.
        for host in ("127.0.0.41", "127.0.0.1"):
            with self.subTest(host=host):
                for i in range(MAX_FAILURES):
                    self.assertEqual(self.rcon_from(host, "guess %d" % i), [b"Invalid RCON password."], i)
                self.wait_for_match(QUERY_LOCK % re.escape(host))
                # Locked: neither a wrong password nor the right one gets an answer.
                self.assertEqual(self.rcon_from(host, "guess"), [])
                self.assertEqual(self.rcon_from(host, PASSWORD), [])
        self.assert_nobody_banned()
        # The address still joins the game, and another address still has the console.
        player, _ = self.server.join("Returning", "127.0.0.41")
        player.disconnect()
        self.assertEqual(self.rcon_from("127.0.0.45", PASSWORD, "echo still here"), [b"still here"])

    def test_3_wrong_passwords_in_a_playing_admins_name_leave_his_login_alone(self):
        admin, _ = self.server.join("Admin", "127.0.0.42")
        # Anyone can write his address on datagrams, from any port.
        for i in range(2 * MAX_FAILURES):
            send_from("127.0.0.42", self.server.port,
                      vw.query.rcon_request(vw.query.header("127.0.0.1", self.server.port, "x"), "forged", b"echo"))
        self.wait_for_match(QUERY_LOCK % re.escape("127.0.0.42"))
        vw.player.rcon(admin, "login " + PASSWORD)
        self.assertEqual(next_client_message(admin), "SERVER: You are logged in as admin.")
        vw.player.rcon(admin, "echo still in")
        self.assertEqual(next_client_message(admin), "still in")
        self.assertTrue(admin.connected, admin.closed_reason)
        self.assert_nobody_banned()
        admin.disconnect()

    def test_4_a_command_from_the_query_port_is_logged_with_its_sender(self):
        with self.query("127.0.0.43") as q:
            self.assertEqual(q.rcon(PASSWORD, "echo who did this", timeout=WAIT), [b"who did this"])
            self.server.wait_for("RCON (Query): [127.0.0.43:%d] sent command: echo who did this" % q.local[1])
        self.assertEqual([line for line in self.server.log() if PASSWORD in line], [])

    def test_5_an_administrator_on_a_new_address_is_answered_through_a_flood(self):
        for n, per_second in enumerate((200, 2000)):
            with self.subTest(per_second=per_second), Flood(self.server.port, per_second) as flood:
                time.sleep(1.0)
                answered = 0
                # Each line from an address that never logged in.
                for line in range(10):
                    host = "127.250.%d.%d" % (n, line + 1)
                    said = b"line %d at %d a second" % (line, per_second)
                    answered += self.rcon_from(host, PASSWORD, b"echo " + said, timeout=5.0) == [said]
                    time.sleep(0.2)
                self.assertGreater(flood.sent, 2 * per_second)
                self.assertGreaterEqual(answered, 9)

    def test_6_after_a_restart_nobody_is_banned_and_a_refused_connection_is_logged_once(self):
        status, _ = self.server.stop()
        self.assertEqual(status, 0)
        vw.ports.on_a_free_port(lambda port: self.server.start(
            SERVER, TABLE, port, ["sleep 5", "password " + JOIN_PASSWORD], STARTED % port))
        self.assert_nobody_banned()
        # The guessers' address joins (with the server's new join password).
        conn = self.server.connect("127.0.0.41", password=JOIN_PASSWORD + "\0")
        vw.join(conn, "Returning", timeout=WAIT)
        self.server.wait_for("[connection] incoming connection: 127.0.0.41:%d id: %d"
                             % (conn.local[1], conn.player_index))
        # A connection refused for its password held a slot for a moment, but is no connection.
        refused = vw.Connection("127.0.0.1", self.server.port, self.server.scrambler, bind_host="127.0.0.44",
                                password="guess")
        self.server.clients.append(refused)
        with self.assertRaises(vw.ConnectionRefused):
            refused.connect(timeout=WAIT)
        address = "127.0.0.44:%d" % refused.local[1]
        self.server.wait_for("[connection] %s refused: wrong server password." % address)
        conn.pump(1.0)
        self.assertEqual([line for line in self.server.log() if address in line],
                         ["[connection] %s refused: wrong server password." % address])
        conn.disconnect()


def take_arguments(server, gamemodes, table):
    global SERVER, GAMEMODES, TABLE
    SERVER, GAMEMODES, TABLE = server, gamemodes, table


if __name__ == "__main__":
    sys.exit(run_tests(__doc__, take_arguments, 3))
