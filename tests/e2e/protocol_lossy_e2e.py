#!/usr/bin/env python3
"""Players on a lossy link against the server program, with clients that send as the game's own
do: through a relay that delays every datagram 20 ms each way and drops a share of each direction
at random (seeded), to a gamemode that lets chat through (the server echoes each line).

- The game's client (one network pass every 5 or 15 ms, a ping answered in the next pass's
  datagram, resends after 3 of its own pings), moving (a report every 33 ms), at 5% and 20% loss
  each way: single chat lines and bursts of 30, each timed from queueing to its echo. None is
  lost, his link stays up, and the times keep within bounds.
- Joins of that client through the lossy link at 20% all succeed, and one whose first datagram
  after being accepted is lost whole (with it the client's own ping, unreliable and never sent
  again) joins at the client's first resend.
- A client that sends every message, resend and answer in a datagram of its own, at 5% loss:
  no line lost, each back within about a second.

The bounds leave room for a sanitizer build on a loaded machine: they are about twice what a
release build does here at the most. Side-by-side figures are bench/game_link_bench.py's.

usage: protocol_lossy_e2e.py <velt-server> <net/wire/ScrambleTable.h> <gamemode image> [test names]
"""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_support import WAIT, Server, ServerCase, assert_clean_exit, vw  # noqa: E402

from velt_wire.lines import LineClock, percentile  # noqa: E402

BINARY = TABLE = GAMEMODE = None
DELAY_MS = 20
SINGLES = 40
BURSTS = 6
BURST = 30
LINE_LENGTH = 60
MOVING_MS = 33

# Per loss each way: bounds of a single line's p50 and p99, and of the time until a whole burst
# came back (seconds). Forty lines at 20% loss each way put the median line among those resent
# (a line or its echo is lost one time in three): a release build here takes p50 0.05-0.21, p99
# 0.2-0.8 and bursts 0.07-1.4 at 20%, and the bounds leave room over that for a sanitizer build
# on a loaded machine. The server before every datagram proved itself with a ping's answer pinged
# only while something waited: there a line took p50 0.21-0.47, p99 1.4-4.7 and bursts up to
# 6.6 s at 20%, and at 5% up to 3.7 s with a pass of 5 ms. The figures beside the server before
# the proof are bench/game_link_bench.py's.
# At 5% a line whose echo is lost and whose resend waits behind a loaded sanitizer build took
# 1.01 s once on a CI machine; the p99 bound leaves that room. A burst at 5% took 1.61 s beside a
# second `make test` (a line of it lost twice, each resend behind the loaded machine): its bound
# leaves room for that and stays under the 3.7 s of the server before the proof.
BOUNDS = {
    0.05: (0.15, 1.5, 2.5),
    0.20: (0.35, 1.5, 3.0),
}


def lobby():
    return Server(BINARY, TABLE, "maxplayers 100", gamemode=GAMEMODE)


class LobbyCase(ServerCase):
    @classmethod
    def new_server(cls):
        return lobby()


class Player:
    """A game client joined through its own relay; moving once spawned."""

    def __init__(self, server, name, loss, seed, kind="game", pass_ms=15):
        self.relay = vw.Relay(("127.0.0.1", server.port), host="127.0.0.4", upstream_host="127.0.0.5",
                              delay_ms=DELAY_MS, loss=loss, seed=seed, lifetime=300)
        self.conn = vw.Connection(*self.relay.address, server.scrambler, bind_host="127.0.0.2", kind=kind,
                                  pass_ms=pass_ms)
        server.clients.append(self.conn)
        self.name = name
        self._stop = threading.Event()
        self._mover = None

    def join(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        self.conn.connect(timeout=timeout)
        vw.join(self.conn, self.name, timeout=max(0.1, deadline - time.monotonic()))

    def spawn_and_move(self):
        vw.player.request_class(self.conn, 0, WAIT)
        vw.player.request_spawn(self.conn, WAIT)
        vw.player.spawned(self.conn)

        def move():
            step = 0
            while not self._stop.is_set():
                step += 1
                record = vw.OnFootSync(position=(10.0 + (step % 20) * 0.1, 1.0, 3.0), ud_keys=0xFF80)
                try:
                    vw.player.send_onfoot(self.conn, record)
                except RuntimeError:
                    return   # his connection ended; the test says so
                self._stop.wait(MOVING_MS / 1000.0)

        self._mover = threading.Thread(target=move, daemon=True)
        self._mover.start()

    def wait_for_ping_basis(self, timeout=WAIT):
        """Its own ping measured: until then a game client resends after 3 s, whatever the
        server does (it pings every 5 s, so a lost first one is measured again soon)."""
        deadline = time.monotonic() + timeout
        while self.conn.basis_ms is None and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.conn.basis_ms is not None

    def close(self):
        self._stop.set()
        if self._mover is not None:
            self._mover.join(timeout=2.0)
        self.conn.close()
        self.relay.close()


def seconds(values):
    return " ".join("%.2f" % v if v is not None else "-" for v in values)


class GameClientTest(unittest.TestCase):
    """Each loss on a server of its own: another player's chat would make the server send this one
    more, and with it more pings whose answers prove what he sends."""

    def talk(self, server, pass_ms, loss, out):
        """Joins on a clean link, then talks with loss each way; fills out[loss]."""
        p = Player(server, "Talker%d_%d" % (pass_ms, int(loss * 100)), 0.0, seed=pass_ms * 100 + int(loss * 100),
                   pass_ms=pass_ms)
        try:
            p.join()
            p.spawn_and_move()
            measured = p.wait_for_ping_basis()
            p.relay.set_loss(loss, loss)
            clock = LineClock(p.conn, "t", LINE_LENGTH)
            singles = clock.singles(SINGLES, 0.1, 8.0)
            bursts = []
            for _ in range(BURSTS):
                bursts.append(clock.burst(BURST, 10.0))
                clock.pace(0.3)
            out[loss] = {"measured": measured, "singles": singles, "bursts": bursts, "up": p.conn.connected,
                         "why": p.conn.closed_reason}
        except Exception as e:  # noqa: BLE001 - reported by the test thread
            out[loss] = {"error": "%s: %s" % (type(e).__name__, e)}
        finally:
            p.close()

    def check(self, pass_ms):
        out = {}
        servers = []
        try:
            for _ in BOUNDS:
                servers.append(lobby())
            threads = [threading.Thread(target=self.talk, args=(server, pass_ms, loss, out))
                       for server, loss in zip(servers, BOUNDS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(300)
        finally:
            try:
                for server in servers:
                    assert_clean_exit(server)
            finally:
                for server in servers:
                    server.remove()
        for loss, (p50_bound, p99_bound, burst_bound) in BOUNDS.items():
            with self.subTest(loss=loss):
                r = out.get(loss, {"error": "did not finish"})
                self.assertNotIn("error", r, r.get("error"))
                self.assertTrue(r["measured"], "his own ping never came back")
                singles = r["singles"]
                answered = [x for x in singles if x is not None]
                wholes = [whole for whole, _ in r["bursts"]]
                lines = [x for _, latencies in r["bursts"] for x in latencies]
                print("%d ms, %d%% loss: singles p50 %s p99 %s; bursts %s" % (
                    pass_ms, loss * 100, seconds([percentile(answered, 50)]), seconds([percentile(answered, 99)]),
                    seconds(wholes)), file=sys.stderr)
                self.assertTrue(r["up"], "his link was lost: %s" % r["why"])
                self.assertNotIn(None, singles, "single lines never answered: %s" % seconds(singles))
                self.assertNotIn(None, lines, "lines of a burst never answered: %s" % seconds(lines))
                self.assertLessEqual(percentile(singles, 50), p50_bound, seconds(sorted(singles)))
                self.assertLessEqual(percentile(singles, 99), p99_bound, seconds(sorted(singles)))
                self.assertLessEqual(max(wholes), burst_bound, "bursts answered after %s" % seconds(wholes))

    def test_passing_every_5_ms(self):
        self.check(5)

    def test_passing_every_15_ms(self):
        self.check(15)


class JoinTest(LobbyCase):
    JOINS = 24
    LOSS = 0.20

    def test_joins_through_a_lossy_link(self):
        players = [Player(self.server, "Joiner%d" % i, self.LOSS, seed=500 + i) for i in range(self.JOINS)]
        took, failed = {}, {}

        def join(p):
            began = time.monotonic()
            try:
                p.join(timeout=2 * WAIT)
                took[p.name] = time.monotonic() - began
            except (vw.ConnectionRefused, vw.JoinRejected, TimeoutError, RuntimeError) as e:
                failed[p.name] = "%s after %.1f s (%s)" % (e, time.monotonic() - began, p.conn.closed_reason)

        threads = [threading.Thread(target=join, args=(p,)) for p in players]
        try:
            for t in threads:
                t.start()
            for t in threads:
                t.join(3 * WAIT)
        finally:
            for p in players:
                p.close()
        print("joins at %d%% loss: %s" % (self.LOSS * 100, seconds(sorted(took.values()))), file=sys.stderr)
        self.assertEqual(failed, {})
        self.assertEqual(len(took), self.JOINS)

    def test_a_join_whose_first_datagram_after_acceptance_is_lost(self):
        # That datagram carries the completion, the client's own ping (unreliable, never sent
        # again) and the join; with it lost, the resends come next to a number that never will.
        for i in range(2):
            p = Player(self.server, "Unlucky%d" % i, 0.0, seed=900 + i)
            try:
                p.conn.connect(timeout=WAIT)
                began = time.monotonic()
                p.relay.pause("up", 1.0)
                vw.join(p.conn, p.name, timeout=WAIT)
                took = time.monotonic() - began
                # The game client resends after 3 s before it has measured a ping.
                self.assertLess(took, 4.5, "joined after %.2f s" % took)
                self.assertTrue(p.conn.connected, p.conn.closed_reason)
            finally:
                p.close()


class EagerClientTest(LobbyCase):
    """A client that keeps to the wire format but sends everything alone and at once."""

    LINES = 60

    def test_lines_at_5_percent_loss(self):
        p = Player(self.server, "Eager", 0.0, seed=77, kind="eager")
        try:
            p.join()
            self.assertTrue(p.wait_for_ping_basis())
            p.relay.set_loss(0.05, 0.05)
            latencies = LineClock(p.conn, "e", LINE_LENGTH).paced(self.LINES, 0.1, 3.0)
            print("eager at 5%% loss: %s" % seconds(sorted(x for x in latencies if x is not None)), file=sys.stderr)
            self.assertEqual([i for i, x in enumerate(latencies) if x is None], [], "lines never answered")
            self.assertLessEqual(max(latencies), 1.5, seconds(sorted(latencies)))
            self.assertTrue(p.conn.connected, p.conn.closed_reason)
        finally:
            p.close()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    GAMEMODE = os.path.abspath(sys.argv.pop(3))
    TABLE = os.path.abspath(sys.argv.pop(2))
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
