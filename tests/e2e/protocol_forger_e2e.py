#!/usr/bin/env python3
"""A blind forger in a joined player's name, against the server program: a process of its own
writes the player's address and port on validly scrambled datagrams and never reads a reply.
What it writes, while the player plays on:

- movement reports (on foot with keys pressed at his far-off checkpoint, shots at him, stats
  with a fortune), one or eight a datagram, while he stands (a report every 250 ms) or moves
  (every 33 ms): none runs; his own do;
- closing notices while his link is silent for a moment: he stays;
- acknowledgements of every number while a tenth of what the server sends him is lost on the
  way: nothing he is owed is lost;
- messages under the first numbers while he comes back from the same address: he joins at once;
- chat lines at random numbers from his first datagram on, on a link of 250 ms each way: he joins
  as surely and nearly as soon as without them, and is sent no more than twice his quiet bytes.

usage: protocol_forger_e2e.py <velt-server> <net/wire/ScrambleTable.h> <dir with lobby.vmb and reports.vmb>
"""

import multiprocessing
import os
import random
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import WAIT, Server, assert_clean_exit, kernel_drops, vw  # noqa: E402

from velt_wire.datagram import (RELIABLE, RELIABLE_ORDERED, UNRELIABLE, UNRELIABLE_SEQUENCED,  # noqa: E402
                                WireMessage, build_datagram)

BINARY = TABLE = GAMEMODES = None
RATE = 20000         # forged datagrams a second
REPORTS_RATE = 5000  # forged movement reports a second, while he moves and stands
SPRAY_SECONDS = 4.0
FORGED_KEYS = 0x0404
FORTUNE = 999999

ID_STATS_UPDATE = 205
ID_BULLET_SYNC = 206
ID_CONN_CLOSED = 32


def forged_reports():
    """What a forger would have him do: stand in his checkpoint with keys pressed, shoot at him,
    and own a fortune."""
    onfoot = vw.onfoot_packet(vw.OnFootSync(keys=FORGED_KEYS, position=(2222.0, 2222.0, 3.0)))
    bullet = bytes([ID_BULLET_SYNC]) + struct.pack("<BH9fB", 1, 0, *([2222.0] * 9), 31)
    stats = bytes([ID_STATS_UPDATE]) + struct.pack("<ii", FORTUNE, 0)
    return [onfoot, bullet, stats]


def spray(sock, server, datagrams, rate, seconds):
    """The forger: a process of its own with the player's socket (so his address and port) that
    only ever writes to it, paced at rate."""
    began = time.monotonic()
    sent = 0
    while time.monotonic() - began < seconds:
        ahead = began + sent / rate - time.monotonic()
        if ahead > 0.002:
            time.sleep(ahead)
        try:
            sock.sendto(datagrams[sent % len(datagrams)], server)
        except OSError:
            pass
        sent += 1


def start_forger(conn, datagrams, rate=RATE, seconds=SPRAY_SECONDS, sock=None, server=None):
    forger = multiprocessing.get_context("fork").Process(
        target=spray, args=(sock or conn.sock, server or conn.server, datagrams, rate, seconds))
    forger.start()
    return forger


def message_datagrams(scrambler, payloads, per_datagram, seed, count=8192):
    """Datagrams of per_datagram messages at consecutive numbers from random starts, sequenced
    ones under random indices, half of them sent unreliable instead."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        start = rng.randrange(65536)
        kind = rng.choice((UNRELIABLE_SEQUENCED, UNRELIABLE))
        messages = []
        for i in range(per_datagram):
            payload = payloads[rng.randrange(len(payloads))]
            messages.append(WireMessage((start + i) & 0xFFFF, kind, payload, len(payload) * 8, rng.randrange(2),
                                        rng.randrange(65536)))
        out.append(scrambler.encode(build_datagram([], messages)))
    return out


class ReportsTest(unittest.TestCase):
    """Movement reports in his name, while he stands and while he moves."""

    def setUp(self):
        self.server = Server(BINARY, TABLE, gamemode=os.path.join(GAMEMODES, "reports.vmb"))

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def spawned(self):
        player, _ = self.server.join("Target")
        vw.player.request_class(player, 0)
        vw.player.request_spawn(player)
        vw.player.spawned(player)
        return player

    def check(self, every_ms, per_datagram):
        player = self.spawned()
        own = vw.OnFootSync(position=(10.0, 0.0, 3.0))
        # The same forged messages a second however many a datagram carries, and no more than a
        # sanitizer build on a busy machine reads: at 20,000 datagrams a second of eight, the kernel
        # dropped a quarter of what came on 8 cores, his reports among them; of one, on 2 cores
        # beside a second `make test`, 103 of his 119 reports were taken. Sprays of tens of
        # thousands of datagrams a second are bench_game_link's and bench_proof_link's.
        forger = start_forger(player, message_datagrams(self.server.scrambler, forged_reports(), per_datagram,
                                                        every_ms * 10 + per_datagram),
                              rate=REPORTS_RATE // per_datagram)
        reports = 0
        began = time.monotonic()
        while forger.is_alive() and time.monotonic() - began < 3 * SPRAY_SECONDS:
            vw.player.send_onfoot(player, own)
            reports += 1
            time.sleep(every_ms / 1000.0)
        forger.join()
        # His last reports, and the time for them to be taken.
        for _ in range(5):
            vw.player.send_onfoot(player, own)
            reports += 1
            time.sleep(every_ms / 1000.0)
        # A busy machine may still be working through them: the count is read until it is enough,
        # or for a few seconds.
        deadline = time.monotonic() + 5.0
        while True:
            time.sleep(0.5)
            log = self.server.log()
            taken = sum(1 for line in log if line.startswith("reports: 0 at 10.0 money 0"))
            if taken >= reports * 9 // 10 or time.monotonic() >= deadline:
                break
        forged = [line for line in log if line.startswith("reports: ") and
                  ("keys" in line or "shot" in line or "checkpoint" in line or "2222" in line or
                   str(FORTUNE) in line)]
        self.assertEqual(forged, [], "a forged report ran in his name")
        # A few of his may be dropped where a forged one took the same number first.
        self.assertGreaterEqual(taken, reports * 9 // 10, "his own reports were not taken")
        self.assertTrue(player.connected, player.closed_reason)
        player.disconnect()

    def test_one_report_a_datagram_while_he_stands(self):
        self.check(250, 1)

    def test_eight_reports_a_datagram_while_he_moves(self):
        self.check(33, 8)

    def test_one_report_a_datagram_while_he_moves(self):
        self.check(33, 1)


class LossyConnection(vw.Connection):
    """A client that loses a share of what the server sends it on the way."""

    def __init__(self, *args, lose=0.0, seed=1, **kw):
        super().__init__(*args, **kw)
        self.lose = lose
        self.lost = 0
        self._rng = random.Random(seed)

    def _on_datagram(self, data, sender, now):
        if self.state == "connected" and self._rng.random() < self.lose:
            self.lost += 1
            return
        super()._on_datagram(data, sender, now)


class ConnectionTest(unittest.TestCase):
    """What the forger does to his connection itself."""

    def setUp(self):
        self.server = Server(BINARY, TABLE, "chatlogging 1", gamemode=os.path.join(GAMEMODES, "lobby.vmb"))

    def tearDown(self):
        try:
            assert_clean_exit(self.server)
        finally:
            self.server.remove()

    def says(self, player, text, timeout=WAIT):
        vw.player.say(player, text)

        def echo(m):
            return m.is_rpc(vw.Rpc.ChatText) and vw.decode_chat_text(m.rpc()).text == text.encode()

        player.expect(echo, timeout, what="the echo of %r" % text)

    def test_closing_notices_while_his_link_is_silent(self):
        # He pumps his connection himself: while he does not, nothing of his goes out.
        player = self.server.connect("127.0.0.2", background=False)
        vw.join(player, "Quiet", timeout=WAIT)
        rng = random.Random(5)
        notices = [self.server.scrambler.encode(build_datagram(
            [], [WireMessage(rng.randrange(65536), kind, bytes([ID_CONN_CLOSED]), 8)]))
            for kind in (UNRELIABLE, RELIABLE) for _ in range(500)]
        for pause in (0.8, 2.0):
            self.says(player, "before %.1f" % pause)
            began = time.monotonic()
            sent = 0
            # A tenth of a second of notices as the pause begins, and then the silence of both.
            while time.monotonic() - began < 0.1:
                player.sock.sendto(notices[sent % len(notices)], player.server)
                sent += 1
                time.sleep(0.0002)
            time.sleep(max(0.0, pause - (time.monotonic() - began)))
            self.says(player, "after %.1f" % pause)
            self.assertTrue(player.connected, player.closed_reason)
        self.assertFalse([line for line in self.server.log() if "[part]" in line], "he was taken to have left")
        player.disconnect()

    def test_acknowledgements_while_part_of_his_traffic_is_lost(self):
        player = LossyConnection("127.0.0.1", self.server.port, self.server.scrambler, bind_host="127.0.0.2",
                                 lose=0.1, seed=7)
        self.server.clients.append(player)
        player.connect(timeout=WAIT)
        vw.join(player, "Owed", timeout=WAIT)
        # Every number acknowledged many times a second, in ranges of 32.
        datagrams = [self.server.scrambler.encode(build_datagram([(start, start + 31)], []))
                     for start in range(0, 65536, 32)]
        random.Random(3).shuffle(datagrams)
        forger = start_forger(player, datagrams, rate=40000, seconds=6.0)
        lines = 0
        while forger.is_alive():
            # Each echo comes, however its first copy was lost and whatever acknowledged it.
            self.says(player, "owed %d" % lines)
            lines += 1
        forger.join()
        self.assertGreater(lines, 20)
        self.assertGreater(player.lost, 0)
        player.disconnect()

    def test_the_first_numbers_while_he_comes_back(self):
        rng = random.Random(9)
        # Every one of the first 256 numbers, with messages a forger might think a joining client
        # sends first, over and over.
        payloads = [bytes([11]), bytes([30, 127, 0, 0, 1, 0, 0]), vw.encode_rpc(vw.Rpc.ChatText, vw.chat_text("x"))]
        datagrams = []
        for start in range(256):
            payload = payloads[rng.randrange(len(payloads))]
            datagrams.append(self.server.scrambler.encode(build_datagram(
                [], [WireMessage(start, rng.choice((RELIABLE, UNRELIABLE)), payload, len(payload) * 8)])))
        rng.shuffle(datagrams)
        times = {False: [], True: []}
        for attempt in range(16):
            sprayed = attempt % 2 == 1
            # Sent as the game's own client does: its answers to the server's pings ride with the
            # next pass's datagram, beside what it sends.
            conn = vw.Connection("127.0.0.1", self.server.port, self.server.scrambler, bind_host="127.0.0.2",
                                 kind="game", pass_ms=5)
            self.server.clients.append(conn)
            # The forger writes the address he comes back from (he knows it, not what he sends).
            forger = start_forger(conn, datagrams, seconds=2.0) if sprayed else None
            time.sleep(0.2)
            began = time.monotonic()
            conn.connect(timeout=WAIT)
            vw.join(conn, "Back%d" % attempt, timeout=WAIT)
            times[sprayed].append(time.monotonic() - began)
            if forger is not None:
                forger.join()
            conn.disconnect()
        for sprayed, label in ((False, "alone"), (True, "through the spray")):
            print("joins %s: %s s" % (label, ", ".join("%.3f" % t for t in times[sprayed])), file=sys.stderr)
        # Every join goes through. How soon is a benchmark's figure (release build: 0.033-0.040 s
        # through the spray against 0.029-0.046 s alone); a sanitizer build on a busy machine,
        # whose server works through 20,000 forged datagrams a second, took up to 3.4 s.
        self.assertEqual(len(times[True]), 8)
        self.assertLess(max(times[True]), max(times[False]) + 8.0)

    def test_joins_on_a_long_link_through_a_spray(self):
        """Tokens must live while their answers are on a long way back: at 250 ms each way a join
        takes some 2 s, and its messages prove themselves with answers half a second old."""
        delay_ms, seconds = 250, 5
        rng = random.Random(4)
        line = vw.encode_rpc(vw.Rpc.ChatText, vw.chat_text("forged"))
        datagrams = [self.server.scrambler.encode(build_datagram([], [WireMessage(
            rng.randrange(65536), RELIABLE_ORDERED, line, len(line) * 8, 0, rng.randrange(65536))]))
            for _ in range(4096)]
        joins = {False: [], True: []}
        sent = {False: [], True: []}   # bytes the server sent him in each second from his first datagram

        def one_join(attempt, sprayed):
            """Returns how long the join took, the bytes sent him each second and how many datagrams
            the kernel dropped for the server's socket meanwhile."""
            dropped_before = kernel_drops(self.server.port)
            relay = vw.Relay(("127.0.0.1", self.server.port), host="127.0.0.4", upstream_host="127.0.0.5",
                             delay_ms=delay_ms, seed=attempt)
            try:
                conn = vw.Connection(*relay.address, self.server.scrambler, bind_host="127.0.0.2", kind="game",
                                     pass_ms=15)
                self.server.clients.append(conn)
                outcome = {}

                def join(conn=conn, outcome=outcome, attempt=attempt):
                    began = time.monotonic()
                    try:
                        conn.connect(timeout=WAIT)
                        vw.join(conn, "Far%d" % attempt, timeout=WAIT)
                        outcome["took"] = time.monotonic() - began
                    except Exception as e:  # noqa: BLE001 - reported below
                        outcome["error"] = repr(e)

                joiner = threading.Thread(target=join)
                joiner.start()
                deadline = time.monotonic() + WAIT
                while relay.upstream_of(conn.local) is None and time.monotonic() < deadline:
                    time.sleep(0.0005)
                his = relay.client(conn.local)
                self.assertIsNotNone(his, "his first datagram never reached the relay")
                # From his first datagram on, under the address the server sees him at.
                forger = start_forger(conn, datagrams, rate=5000, seconds=seconds - 1, sock=his.sock,
                                      server=relay.server) if sprayed else None
                per_second, last = [], 0
                for _ in range(seconds):
                    time.sleep(1.0)
                    per_second.append(his.down_bytes - last)
                    last = his.down_bytes
                joiner.join(WAIT)
                if forger is not None:
                    forger.join()
                self.assertIn("took", outcome, "join %d (sprayed: %s): %s" % (attempt, sprayed, outcome.get("error")))
                conn.disconnect()
                return outcome["took"], per_second, kernel_drops(self.server.port) - dropped_before
            finally:
                relay.close()

        thinned = []
        for attempt in range(5):
            sprayed = attempt % 2 == 1
            took, per_second, dropped = one_join(attempt, sprayed)
            joins[sprayed].append(took)
            sent[sprayed].append(per_second)
            if sprayed:
                thinned.append(dropped)
        bound = max(joins[False]) + 1.0 + 2 * delay_ms / 1000
        # A sanitizer server on a busy machine may not read the spray as fast as it comes: the
        # kernel then drops datagrams of his among it, and his join waits for their resends. Such
        # a join is tried again, up to twice; one the kernel left whole must keep the bound.
        for attempt in range(5, 7):
            slow = [i for i, took in enumerate(joins[True]) if took >= bound and thinned[i] > 0]
            if not slow:
                break
            print("a sprayed join took %.2f s while the kernel dropped %d datagrams: tried again" % (
                joins[True][slow[0]], thinned[slow[0]]), file=sys.stderr)
            joins[True][slow[0]], sent[True][slow[0]], thinned[slow[0]] = one_join(attempt, True)
        print("joins at %d ms each way: alone %s s, through the spray %s s; bytes a second: alone %s, sprayed %s" % (
            delay_ms, ", ".join("%.2f" % t for t in joins[False]), ", ".join("%.2f" % t for t in joins[True]),
            sent[False], sent[True]), file=sys.stderr)
        self.assertLess(max(joins[True]), bound)
        quiet = [max(run[i] for run in sent[False]) for i in range(seconds)]
        for run in sent[True]:
            for second, (got, alone) in enumerate(zip(run, quiet)):
                # Before his first proof a spray may draw a ping every quarter second (a few bytes
                # each); after it, nothing a stranger sends makes the pings go more often.
                self.assertLessEqual(got, 2 * alone + 64, "second %d: %s against %s alone" % (second, run, quiet))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    GAMEMODES = os.path.abspath(sys.argv.pop(3))
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
