#!/usr/bin/env python3
"""What a hostile sender gets from velt-server's query port and log, from the outside: an
administrator's remote-console line right after a player list is answered while another address
polls the lists; and a flood of lines a player and many query senders can make the server log
leaves a bounded number of lines in the log, then the count of the rest. (Password guessers are
rcon_limits_e2e.py's.)

usage: query_abuse_e2e.py <velt-server> <dir with lobby.vmb> <ScrambleTable.h>

The server runs in a scratch directory and is started without a shell; every wait is bounded and
it is ended by its own id. At the end it must exit with status 0 and without a sanitizer report.
"""

import os
import re
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import RCON_PASSWORD as PASSWORD, Server, ServerCase, run_tests, vw  # noqa: E402

SERVER = GAMEMODES = TABLE = None
# Lines that peers make the server log: at most this many per interval, then one count, under
# each ceiling: strangers' lines share one, lines about players have their own.
CEILING_LINES = 50
CEILING_SECONDS = 10
CEILINGS = 2
WAIT = 30.0
ID_BULLET_SYNC = 206


class QueryAbuseTest(ServerCase):
    @classmethod
    def new_server(cls):
        return Server(SERVER, TABLE, "sleep 5", "logqueries 1", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def query(self, bind_host):
        return vw.QueryClient("127.0.0.1", self.server.port, bind_host=bind_host)

    def test_1_a_remote_console_line_right_after_a_player_list_is_answered(self):
        stop = threading.Event()

        def poll_lists():
            # Another server browser asks for the lists 200 times a second.
            with self.query("127.0.0.31") as browser:
                while not stop.is_set():
                    browser.send_raw(browser.header("c"))
                    browser.drain()
                    time.sleep(0.005)

        poller = threading.Thread(target=poll_lists)
        poller.start()
        try:
            with self.query("127.0.0.32") as admin:
                said = []
                for i in range(10):
                    said.append(b"line %d" % i)
                    # The pair goes again while no answer comes for seconds: a server short of CPU
                    # drops what finds its inbox full. A gate the line shared with the list would
                    # drop it every time.
                    got = []
                    deadline = time.monotonic() + WAIT
                    while said[-1] not in got and time.monotonic() < deadline:
                        admin.send_raw(admin.header("c"))
                        admin.send_raw(vw.query.rcon_request(admin.header("x"), PASSWORD, b"echo " + said[-1]))
                        got += [vw.query.decode_rcon_line(r) for r in
                                admin.collect(admin.header("x"), vw.query.REPLY_WAIT, first_only=False, quiet=0.3)]
                    self.assertIn(said[-1], got)
                    # Late answers to an earlier try are fine, anything else is not.
                    self.assertLessEqual(set(got), set(said))
                    time.sleep(0.03)
        finally:
            stop.set()
            poller.join(timeout=WAIT)

    def test_3_a_flood_of_logged_junk_leaves_a_bounded_log(self):
        player, _ = self.server.join("Shooter")
        # Shots at himself: a line for each, as fast as the client may send.
        shot = (bytes([ID_BULLET_SYNC, 1]) + struct.pack("<H", player.player_index)
                + struct.pack("<9f", *([1.0] * 9)) + bytes([24]))
        began = time.monotonic()
        before = len(self.server.log())
        senders = [self.query("127.0.0.%d" % host) for host in range(40, 240)]
        try:
            # 1200 shots and 1200 queries, for some 6 s.
            for _ in range(120):
                for _ in range(10):
                    player.send(shot, vw.UNRELIABLE)
                # Each a stranger the log has not seen: one logged query each.
                for q in senders[:10]:
                    q.send_raw(q.header("i"))
                senders = senders[10:] + senders[:10]
                player.pump(0.05)
        finally:
            for q in senders:
                q.close()
        added = len(self.server.log()) - before
        # The flood spans the interval open when it began and one more for each interval it
        # lasted, however slowly it went: their lines and their counts, for the queries and for
        # the player's shots.
        intervals = int((time.monotonic() - began) // CEILING_SECONDS) + 2
        self.assertLessEqual(added, CEILINGS * intervals * (CEILING_LINES + 1))
        # What was held back is counted once its interval is over, however quiet it is by then.
        summary = re.compile(r"^\[warning\] (\d+) (?:network warnings|warnings about players) not logged: "
                             r"more than %d in %d seconds$" % (CEILING_LINES, CEILING_SECONDS))
        # The shots and queries made many times the lines the log kept.
        deadline = time.monotonic() + CEILING_SECONDS + WAIT
        held = 0
        while held <= 4 * CEILING_LINES and time.monotonic() < deadline:
            player.pump(0.1)
            held = sum(int(m.group(1)) for m in map(summary.match, self.server.log()[before:]) if m)
        self.assertGreater(held, 4 * CEILING_LINES, self.server.log()[-20:])
        player.disconnect()


def take_arguments(server, gamemodes, table):
    global SERVER, GAMEMODES, TABLE
    SERVER, GAMEMODES, TABLE = server, gamemodes, table


if __name__ == "__main__":
    sys.exit(run_tests(__doc__, take_arguments, 3))
