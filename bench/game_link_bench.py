#!/usr/bin/env python3
"""velt-server programs side by side under the game's own client on a lossy link.

Every server given runs at once, each in a scratch directory of its own with the lobby gamemode;
the measurements take turns between them, in an order that rotates from case to case, so that a
burst of load elsewhere on the machine falls on all of them alike. The client is tests/wire's
"game" kind: one network pass every C ms, a ping answered in the next pass's datagram, resends
after 3 of its own measured pings. It reaches each server through a relay that delays every
datagram D ms each way and drops a share of each direction at random (seeded, the same for every
server). For each pass time C and loss:

- a single chat line's round trip, from queueing it to handling its echo (p50, p99; lines one at
  a time, --line-gap apart), while the player moves (a movement report every 33 ms) or, with
  --still, sends nothing else;
- bursts of 30 lines queued at once: the time until all were answered (p50, max) and the
  per-line p99;
- joins through the lossy link, a few at a time: p50, p99 and how many failed (no game
  within 40 s, or the link lost);

and, on a clean link, the bytes a second the server sends one player (UDP payload): standing
alone (a report every 250 ms) and moving among three others who move too.

    game_link_bench.py --server [LABEL=]PATH [--server ...] --gamemode lobby.vmb --table ScrambleTable.h

With any --forge-* option it measures forgers instead, and nothing else: for each pass time C, loss,
aim, kind and rate, a player joins, spawns, moves (a report every 33 ms) and chats (a line every
300 ms) while datagrams forged in his name go to the server at the
given rate from the address it knows him by (the relay's socket for him, past the lossy link), each
validly scrambled and carrying one message: a chat line ("forged N") or an on-foot report (x =
2222.0). Their message numbers are aimed at random (any of the 65536), within 64 either side of his
next number (window), or at his next number with his stream's next index (next: the forger reads his
client's numbers as they go). The servers run reports.vmb (beside --gamemode, or --forge-gamemode)
with chat logging on; a forged line ran when the log has it, a forged report when the gamemode
logged its position. Each case sends --forge-count datagrams, or stops at --forge-seconds.

    game_link_bench.py ... --forge-aim random,window,next --forge-kind lines,reports --forge-rate 3,100

The default run takes a few minutes for three servers; --lines, --bursts, --joins, --rounds and
--bytes-seconds make it longer (or shorter). A run that fails keeps its scratch directory (the
servers' logs) and says so. Standard library only.
"""

import argparse
import itertools
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import stop_by_signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wire"))
import velt_wire as vw  # noqa: E402
from velt_wire.datagram import WireMessage, build_datagram  # noqa: E402
from velt_wire.lines import LineClock, percentile  # noqa: E402

WAIT = 40.0            # seconds: bounds a join, a connection, a server's start
BURST = 30
LINE_LENGTH = 60
MOVING_MS = 33
STANDING_MS = 250
OTHERS = 3
READY = "Number of vehicle models: 0"

# The forger cases.
FORGE_AIMS = ("random", "window", "next")
FORGE_KINDS = ("lines", "reports")
FORGE_WINDOW = 64        # the window aim: this many numbers either side of his next
FORGED_X = 2222.0        # where a forged report puts him; his own keep to 10..12
REPORT_CHANNEL = 1       # the stream his reports go on (velt_wire's send_onfoot)
LINE_EVERY = 0.3         # seconds between his lines while the forger writes
# After the forger he goes on this long, so that what the server held for proof is settled by his
# own datagrams, and then waits this long at most for his last echoes.
FORGE_TAIL = 2.0
LINE_GRACE = 10.0


# Players who left may stay on a server for a while (until it takes their leaving as theirs or times
# them out): every name is new.
_names = itertools.count(1)


class Failed(Exception):
    pass


class ServerProgram:
    """One velt-server in a directory of its own, on a port that was free a moment ago."""

    def __init__(self, label, binary, gamemode, table, scratch, chatlogging=False):
        self.label = label
        self.binary = binary
        self.dir = os.path.join(scratch, label)
        os.makedirs(os.path.join(self.dir, "gamemodes"))
        self.gamemode = os.path.splitext(os.path.basename(gamemode))[0]
        shutil.copy(gamemode, os.path.join(self.dir, "gamemodes", self.gamemode + ".vmb"))
        self.chatlogging = chatlogging
        self.log = os.path.join(self.dir, "server_log.txt")
        self.proc = None
        self.output = None
        self.table = table

    def launch(self):
        vw.ports.on_a_free_port(self.start)

    def start(self, port):
        self.port = port
        config = ["port %d" % port, "gamemode0 %s 1" % self.gamemode, "announce 0", "maxplayers 200", "maxnpc 0",
                  "rcon_password bench-%d" % random.randrange(1 << 30), "chatlogging %d" % self.chatlogging,
                  "stream_rate 500", "stream_distance 50"]
        with open(os.path.join(self.dir, "server.cfg"), "w") as f:
            f.write("\n".join(config) + "\n")
        self.output = open(os.path.join(self.dir, "output.txt"), "wb")
        self.proc = subprocess.Popen([self.binary], cwd=self.dir, stdout=self.output, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.scrambler = vw.Scrambler.from_header(self.table, port)
        log = os.path.join(self.dir, "server_log.txt")
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, encoding="latin-1") as f:
                    if READY in f.read():
                        return
            if self.proc.poll() is not None:
                self.output.close()
                with open(os.path.join(self.dir, "output.txt"), "rb") as f:
                    vw.ports.check_port_taken(f.read(), log)
                raise Failed("%s ended at its start (status %s); see %s" % (self.label, self.proc.returncode, self.dir))
            time.sleep(0.05)
        raise Failed("%s did not come up within %.0f s" % (self.label, WAIT))

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        if not self.output.closed:
            self.output.close()


class Link:
    """A relay in front of one server, and the game clients that reach it through it."""

    def __init__(self, server, delay_ms, loss, seed, pass_ms, lifetime=3600):
        self.server = server
        self.pass_ms = pass_ms
        self.relay = vw.Relay(("127.0.0.1", server.port), host="127.0.0.4", upstream_host="127.0.0.5",
                              delay_ms=delay_ms, loss=loss, seed=seed, lifetime=lifetime)
        self.conns = []
        self._stop = threading.Event()
        self._movers = []

    def connect(self, name, timeout=WAIT):
        name = "%s%d" % (name, next(_names))
        conn = vw.Connection(*self.relay.address, self.server.scrambler, bind_host="127.0.0.2", kind="game",
                             pass_ms=self.pass_ms)
        self.conns.append(conn)
        deadline = time.monotonic() + timeout
        conn.connect(timeout=timeout)
        vw.join(conn, name, timeout=max(0.1, deadline - time.monotonic()))
        return conn

    def spawn(self, conn, x, every_ms):
        """Into the world, sending a movement report every every_ms (from the game's loop: each
        leaves with the next network pass)."""
        vw.player.request_class(conn, 0, timeout=WAIT)
        vw.player.request_spawn(conn, timeout=WAIT)
        vw.player.spawned(conn)

        def move():
            step = 0
            while not self._stop.is_set() and conn.connected:
                step += 1
                record = vw.OnFootSync(position=(x + (step % 20) * 0.1, 1.0, 3.0), ud_keys=0xFF80)
                try:
                    vw.player.send_onfoot(conn, record)
                except (RuntimeError, OSError):
                    return
                self._stop.wait(every_ms / 1000.0)

        t = threading.Thread(target=move, daemon=True)
        t.start()
        self._movers.append(t)

    def close(self):
        self._stop.set()
        for t in self._movers:
            t.join(timeout=2)
        for conn in self.conns:
            conn.close()
        self.relay.close()


def measure_lines(server, opts, pass_ms, loss, seed):
    link = Link(server, opts.delay_ms, 0.0, seed, pass_ms)
    try:
        conn = link.connect("Talker")
        if not opts.still:
            link.spawn(conn, 10.0, MOVING_MS)
        deadline = time.monotonic() + 12
        while conn.basis_ms is None and time.monotonic() < deadline:
            time.sleep(0.05)
        link.relay.set_loss(loss, loss)
        clock = LineClock(conn, "t", LINE_LENGTH)
        singles = clock.singles(opts.lines, opts.line_gap, 10.0)
        bursts = []
        for _ in range(opts.bursts):
            whole, latencies = clock.burst(BURST, 15.0)
            bursts.append((whole, latencies))
            clock.pace(0.3)
        return {"singles": singles, "bursts": bursts, "lost": not conn.connected}
    finally:
        link.close()


def measure_joins(server, opts, pass_ms, loss, seed):
    link = Link(server, opts.delay_ms, loss, seed, pass_ms)
    times, failures = [], []
    lock = threading.Lock()

    def one(i):
        began = time.monotonic()
        try:
            link.connect("Joiner")
            with lock:
                times.append(time.monotonic() - began)
        except (vw.ConnectionRefused, vw.JoinRejected, TimeoutError, RuntimeError) as e:
            with lock:
                failures.append(str(e))

    try:
        group = max(1, opts.join_group)
        for start in range(0, opts.joins, group):
            threads = [threading.Thread(target=one, args=(i,), daemon=True)
                       for i in range(start, min(opts.joins, start + group))]
            for t in threads:
                t.start()
            for t in threads:
                t.join(WAIT + 10)
            for conn in link.conns:
                if conn.connected:
                    conn.disconnect(timeout=0.2, linger=0.05)
                conn.close()
                link.relay.forget(conn.local)
            link.conns.clear()
        return {"joins": times, "failures": failures}
    finally:
        link.close()


def measure_bytes(server, opts, pass_ms, moving, seed):
    link = Link(server, opts.delay_ms, 0.0, seed, pass_ms)
    try:
        me = link.connect("Counted")
        link.spawn(me, 10.0, MOVING_MS if moving else STANDING_MS)
        if moving:
            for i in range(OTHERS):
                other = link.connect("Other%d" % i)
                link.spawn(other, 11.0 + i, MOVING_MS)
        time.sleep(1.5)   # streamed in, pings settled
        counted = link.relay.client(me.local)
        began, before = time.monotonic(), counted.down_bytes
        time.sleep(opts.bytes_seconds)
        return (counted.down_bytes - before) / (time.monotonic() - began)
    finally:
        link.close()


class Forger:
    """Datagrams forged in a player's name, written from the relay's socket for him (the address the
    server knows him by) past the lossy link and never reading a reply. A thread of the bench rather
    than a process: the next and window aims read his client's numbers as they go."""

    def __init__(self, link, conn, aim, kind, rate, count, seconds, seed):
        self.link, self.conn = link, conn
        self.aim, self.kind = aim, kind
        self.rate, self.count, self.seconds = rate, count, seconds
        self.rng = random.Random(seed)
        self.sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def alive(self):
        return self._thread.is_alive()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def _aimed(self):
        """(message number, stream index) for the next forged message."""
        with self.conn._lock:
            channel = self.conn.channel
            number = channel._number
            if self.kind == "lines":
                index = channel._ordered_write[0]
            else:
                index = channel._sequenced_write[REPORT_CHANNEL]
        if self.aim == "next":
            return number, index
        if self.aim == "window":
            number += self.rng.randint(-FORGE_WINDOW, FORGE_WINDOW)
        else:
            number = self.rng.randrange(65536)
        return number & 0xFFFF, self.rng.randrange(65536)

    def _datagram(self, serial):
        number, index = self._aimed()
        if self.kind == "lines":
            payload = vw.encode_rpc(vw.Rpc.ChatText, vw.chat_text("forged %d" % serial))
            message = WireMessage(number, vw.RELIABLE_ORDERED, payload, len(payload) * 8, 0, index)
        else:
            record = vw.OnFootSync(position=(FORGED_X, 1.0, 3.0), ud_keys=0xFF80)
            payload = vw.onfoot_packet(record)
            message = WireMessage(number, vw.UNRELIABLE_SEQUENCED, payload, len(payload) * 8, REPORT_CHANNEL, index)
        return self.link.server.scrambler.encode(build_datagram([], [message]))

    def _run(self):
        began = time.monotonic()
        end = began + self.seconds
        written = 0
        while written < self.count and not self._stop.is_set() and self.conn.connected:
            now = time.monotonic()
            if now >= end:
                return
            due = began + written / self.rate
            if due > now:
                self._stop.wait(min(due, end) - now)
                continue
            if self.link.relay.send_as(self.conn.local, self._datagram(written)):
                self.sent += 1
            written += 1


def forged_in_log(server, offset, kind):
    """(forged ones that ran, his own) in what the server logged from offset on: chat lines, or the
    reports the gamemode logged, told apart by their text or position."""
    with open(server.log, "rb") as f:
        f.seek(offset)
        text = f.read().decode("latin-1")
    forged = own = 0
    if kind == "lines":
        for m in re.finditer(r"\[chat\] \[[^\]\n]*\]: (\S+)", text):
            forged += m.group(1) == "forged"
            own += m.group(1) == "t"
    else:
        for m in re.finditer(r"reports: \d+ at (-?[\d.]+)", text):
            if float(m.group(1)) == FORGED_X:
                forged += 1
            else:
                own += 1
    return forged, own


def measure_forger(server, opts, pass_ms, loss, seed, aim, kind, rate):
    link = Link(server, opts.delay_ms, 0.0, seed, pass_ms, lifetime=opts.forge_seconds + 2 * WAIT + 60)
    forger = None
    try:
        conn = link.connect("Forged")
        link.spawn(conn, 10.0, MOVING_MS)
        deadline = time.monotonic() + 12
        while conn.basis_ms is None and time.monotonic() < deadline:
            time.sleep(0.05)
        link.relay.set_loss(loss, loss)
        offset = os.path.getsize(server.log)
        clock = LineClock(conn, "t", LINE_LENGTH)
        forger = Forger(link, conn, aim, kind, rate, opts.forge_count, opts.forge_seconds,
                        "%d %s %s %g" % (seed, aim, kind, rate))
        forger.start()
        tail = time.monotonic() + FORGE_TAIL
        while conn.connected:
            if forger.alive():
                tail = time.monotonic() + FORGE_TAIL
            elif time.monotonic() >= tail:
                break
            clock.say()
            clock.pace(LINE_EVERY)
        clock.collect(LINE_GRACE)
        forger.stop()
        ran, own = forged_in_log(server, offset, kind)
        if not own and conn.connected:
            raise Failed("%s logged none of his own %s: is %s the bench's reports gamemode with chat logging?"
                         % (server.label, kind, server.gamemode))
        lines = [clock.latency(n) for n in range(clock._next)]
        return {"sent": forger.sent, "ran": ran, "lines": lines, "closed": not conn.connected}
    finally:
        if forger is not None:
            forger.stop()
        link.close()


def run_forgers(opts, servers):
    cases = [(c, l, a, k, r) for c in opts.passes for l in opts.losses for a in opts.forge_aim
             for k in opts.forge_kind for r in opts.forge_rate]
    results = {}
    turn = 0
    for rnd in range(opts.rounds):
        for c, l, a, k, r in cases:
            seed = opts.seed + 1000 * rnd + 10 * c + l
            turn += 1
            for server in rotate(servers, turn):
                if not server.alive():
                    raise Failed("%s is no longer running; see %s" % (server.label, server.dir))
                m = measure_forger(server, opts, c, l / 100.0, seed, a, k, r)
                t = results.setdefault((c, l, a, k, r, server.label), {"sent": 0, "ran": 0, "lines": [], "closed": 0})
                t["sent"] += m["sent"]
                t["ran"] += m["ran"]
                t["lines"] += m["lines"]
                t["closed"] += m["closed"]
                print("  done: %2d ms, %2d%%, %s %s %g/s, %s: %d forged, %d ran"
                      % (c, l, a, k, r, server.label, m["sent"], m["ran"]), file=sys.stderr, flush=True)
    return cases, results


def report_forgers(opts, servers, cases, results):
    print("The game's client against velt-server programs side by side, through a relay of %g ms each way"
          % opts.delay_ms)
    for s in servers:
        print("  %-10s %s" % (s.label, s.binary))
    print("forgers in a player's name, per case and server, %d round(s) of up to %d datagrams (at most %g s), one"
          " message each, from the address the server knows him by, while he moves (a report every %d ms) and"
          " chats (a line every %g s)" % (opts.rounds, opts.forge_count, opts.forge_seconds, MOVING_MS, LINE_EVERY))
    print("aims: random, any number; window, within %d of his next number; next, his next number and stream index"
          % FORGE_WINDOW)
    print("'ran': forged lines in the chat log, forged reports the gamemode saw; 'lost': his lines never answered"
          " (within %g s); line times in seconds; 'link': his connection at the end" % LINE_GRACE)
    head = "%4s %5s  %-6s %-7s %7s  %-10s %8s %6s %9s %9s %9s %6s" % (
        "pass", "loss", "aim", "kind", "rate/s", "server", "forged", "ran", "lost", "line p50", "line p99", "link")
    print(head)
    print("-" * len(head))
    notable = False
    for c, l, a, k, r in cases:
        for s in servers:
            t = results.get((c, l, a, k, r, s.label))
            if t is None:
                continue
            answered = [x for x in t["lines"] if x is not None]
            lost = len(t["lines"]) - len(answered)
            notable = notable or t["ran"] or lost or t["closed"]
            print("%2d ms %4d%%  %-6s %-7s %7g  %-10s %8d %6d %9s %9s %9s %6s" % (
                c, l, a, k, r, s.label, t["sent"], t["ran"], "%d/%d" % (lost, len(t["lines"])),
                fmt(percentile(answered, 50)), fmt(percentile(answered, 99)), "closed" if t["closed"] else "kept"))
    return notable


def fmt(value, unit=""):
    return "-" if value is None else "%.3f%s" % (value, unit)


def rotate(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def run(opts, servers):
    cases = [(c, l) for c in opts.passes for l in opts.losses]
    results = {}
    turn = 0
    for rnd in range(opts.rounds):
        for c, l in cases:
            seed = opts.seed + 1000 * rnd + 10 * c + l
            turn += 1
            for server in rotate(servers, turn):
                if not server.alive():
                    raise Failed("%s is no longer running; see %s" % (server.label, server.dir))
                r = results.setdefault((c, l, server.label), {"singles": [], "bursts": [], "joins": [],
                                                               "failures": [], "lost": 0})
                if opts.lines or opts.bursts:
                    m = measure_lines(server, opts, c, l / 100.0, seed)
                    r["singles"] += m["singles"]
                    r["bursts"] += m["bursts"]
                    r["lost"] += m["lost"]
                if opts.joins:
                    j = measure_joins(server, opts, c, l / 100.0, seed + 1)
                    r["joins"] += j["joins"]
                    r["failures"] += j["failures"]
                print("  done: %2d ms, %2d%%, %s" % (c, l, server.label), file=sys.stderr, flush=True)
    rates = {}
    if opts.bytes_seconds > 0:
        for c in opts.passes:
            for moving in (False, True):
                turn += 1
                for server in rotate(servers, turn):
                    rates[(c, moving, server.label)] = measure_bytes(server, opts, c, moving, opts.seed)
    return cases, results, rates


def report(opts, servers, cases, results, rates):
    print("The game's client against velt-server programs side by side, through a relay of %g ms each way"
          % opts.delay_ms)
    for s in servers:
        print("  %-10s %s" % (s.label, s.binary))
    mover = "without moving" if opts.still else "while moving (a report every %d ms)" % MOVING_MS
    print("per case and server, %d round(s) of: %d single lines (one at a time, %g s apart), %d bursts of %d,"
          " %d joins (%d at a time); lines of %d characters %s"
          % (opts.rounds, opts.lines, opts.line_gap, opts.bursts, BURST, opts.joins, opts.join_group, LINE_LENGTH,
             mover))
    print("seconds; 'lost': lines never answered (singles within 10 s, bursts within 15 s)")
    head = "%4s %5s  %-10s %9s %9s %6s  %9s %9s %9s %6s  %9s %9s %7s" % (
        "pass", "loss", "server", "line p50", "line p99", "lost", "burst p50", "burst max", "line p99", "lost",
        "join p50", "join p99", "failed")
    print(head)
    print("-" * len(head))
    failed_any = False
    for c, l in cases:
        for s in servers:
            r = results.get((c, l, s.label))
            if r is None:
                continue
            singles = [x for x in r["singles"] if x is not None]
            wholes = [w for w, _ in r["bursts"] if w is not None]
            burst_lines = [x for _, lat in r["bursts"] for x in lat]
            answered = [x for x in burst_lines if x is not None]
            lost_singles = r["singles"].count(None)
            lost_bursts = burst_lines.count(None)
            unanswered = len(r["bursts"]) - len(wholes)
            joins = r["joins"]
            failures = len(r["failures"])
            failed_any = failed_any or lost_singles or lost_bursts or failures or r["lost"]
            print("%2d ms %4d%%  %-10s %9s %9s %6s  %9s %9s %9s %6s  %9s %9s %7s" % (
                c, l, s.label, fmt(percentile(singles, 50)), fmt(percentile(singles, 99)),
                "%d" % lost_singles if r["singles"] else "-",
                fmt(percentile(wholes, 50)), fmt(max(wholes) if wholes and not unanswered else None),
                fmt(percentile(answered, 99)), "%d" % lost_bursts if burst_lines else "-",
                fmt(percentile(joins, 50)), fmt(percentile(joins, 99)),
                "%d/%d" % (failures, failures + len(joins)) if joins or failures else "-"))
    if rates:
        print()
        print("bytes a second from the server to one player (UDP payload), clean link: standing alone (a"
              " report every %d ms), moving among %d others (all every %d ms)" % (STANDING_MS, OTHERS, MOVING_MS))
        head = "%4s  %-10s %10s %10s" % ("pass", "server", "standing", "moving")
        print(head)
        print("-" * len(head))
        for c in opts.passes:
            for s in servers:
                print("%2d ms  %-10s %10.0f %10.0f" % (c, s.label, rates[(c, False, s.label)],
                                                    rates[(c, True, s.label)]))
    return failed_any


def number_list(text, low, high, what):
    try:
        values = [int(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError("%s: a list of whole numbers separated by commas" % what)
    if not values or any(v < low or v > high for v in values):
        raise argparse.ArgumentTypeError("%s: each from %d to %d" % (what, low, high))
    return values


def word_list(text, words, what):
    values = [v.strip() for v in text.split(",") if v.strip()]
    if not values or any(v not in words for v in values):
        raise argparse.ArgumentTypeError("%s: one or more of %s, separated by commas" % (what, ", ".join(words)))
    return list(dict.fromkeys(values))


def rate_list(text):
    try:
        values = [float(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError("--forge-rate: a list of numbers separated by commas")
    if not values or any(not 0.01 <= v <= 10000 for v in values):
        raise argparse.ArgumentTypeError("--forge-rate: each from 0.01 to 10000 a second")
    return values


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--server", action="append", required=True, metavar="[LABEL=]PATH",
                    help="a velt-server program; give two or more to compare them")
    ap.add_argument("--gamemode", required=True, help="the lobby gamemode (lobby.vmb)")
    ap.add_argument("--table", required=True, help="net/wire/ScrambleTable.h")
    ap.add_argument("--passes", default="5,15,30", type=lambda t: number_list(t, 1, 100, "--passes"),
                    help="the client's pass times in ms (default 5,15,30)")
    ap.add_argument("--losses", default="0,5,20", type=lambda t: number_list(t, 0, 50, "--losses"),
                    help="percent lost each way (default 0,5,20)")
    ap.add_argument("--delay-ms", type=float, default=20.0, help="delay each way (default 20)")
    ap.add_argument("--lines", type=int, default=15, help="single lines per case and server (default 15)")
    ap.add_argument("--line-gap", type=float, default=0.1,
                    help="seconds from a single line's echo to the next line (default 0.1)")
    ap.add_argument("--still", action="store_true",
                    help="the lines' player joins and sends nothing else (default: he moves)")
    ap.add_argument("--bursts", type=int, default=3, help="bursts of 30 per case and server (default 3)")
    ap.add_argument("--joins", type=int, default=6, help="joins per case and server (default 6)")
    ap.add_argument("--join-group", type=int, default=8, help="joins at a time (default 8)")
    ap.add_argument("--bytes-seconds", type=float, default=3.0,
                    help="seconds each bytes figure is counted over (default 3; 0: none)")
    ap.add_argument("--rounds", type=int, default=1, help="rounds of every case (default 1)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the relays' losses (default 1)")
    forge = ap.add_argument_group("forgers (any of these measures forgers instead of the above)")
    forge.add_argument("--forge-aim", metavar="AIM[,AIM]", type=lambda t: word_list(t, FORGE_AIMS, "--forge-aim"),
                       help="where the forged numbers go: random, window, next (default all three)")
    forge.add_argument("--forge-kind", metavar="KIND[,KIND]",
                       type=lambda t: word_list(t, FORGE_KINDS, "--forge-kind"),
                       help="what the forged datagrams carry: lines, reports (default both)")
    forge.add_argument("--forge-rate", metavar="R[,R]", type=rate_list, help="forged datagrams a second (default 100)")
    forge.add_argument("--forge-count", metavar="N", type=int,
                       help="forged datagrams per case and server (default 4000)")
    forge.add_argument("--forge-seconds", metavar="S", type=float,
                       help="at most this long of forging per case and server (default 1800)")
    forge.add_argument("--forge-gamemode", metavar="PATH",
                       help="the gamemode that logs his reports (default: reports.vmb beside --gamemode)")
    opts = ap.parse_args()
    forging = any(getattr(opts, name) is not None for name in
                  ("forge_aim", "forge_kind", "forge_rate", "forge_count", "forge_seconds", "forge_gamemode"))
    if forging:
        opts.forge_aim = opts.forge_aim or list(FORGE_AIMS)
        opts.forge_kind = opts.forge_kind or list(FORGE_KINDS)
        opts.forge_rate = opts.forge_rate or [100.0]
        opts.forge_count = 4000 if opts.forge_count is None else opts.forge_count
        opts.forge_seconds = 1800.0 if opts.forge_seconds is None else opts.forge_seconds
        opts.forge_gamemode = opts.forge_gamemode or os.path.join(os.path.dirname(opts.gamemode), "reports.vmb")
        if opts.forge_count < 1 or not 0 < opts.forge_seconds <= 86400:
            ap.error("--forge-count must be at least 1, --forge-seconds more than 0 and at most 86400")
    for name in ("lines", "bursts", "joins", "rounds"):
        if getattr(opts, name) < (1 if name == "rounds" else 0):
            ap.error("--%s must be at least %d" % (name, 1 if name == "rounds" else 0))
    if not 0 <= opts.line_gap <= 60:
        ap.error("--line-gap must be 0 to 60")
    if opts.join_group < 1 or opts.bytes_seconds < 0 or not 0 <= opts.delay_ms <= 1000:
        ap.error("--join-group must be at least 1, --bytes-seconds not negative, --delay-ms 0 to 1000")
    programs = []
    for i, spec in enumerate(opts.server):
        label, _, path = spec.rpartition("=")
        label = label or "server%d" % (i + 1)
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            ap.error("--server %s: not a program" % spec)
        if label in [p[0] for p in programs] or not label.replace("-", "").replace("_", "").isalnum():
            ap.error("--server %s: labels are distinct letters, digits, - and _" % spec)
        programs.append((label, os.path.abspath(path)))
    for path in (opts.gamemode, opts.table) + ((opts.forge_gamemode,) if forging else ()):
        if not os.path.isfile(path):
            ap.error("%s: no such file" % path)

    scratch = tempfile.mkdtemp(prefix="velt_bench_game_link_")
    servers = []
    keep = False
    try:
        for label, path in programs:
            servers.append(ServerProgram(label, path, opts.forge_gamemode if forging else opts.gamemode, opts.table,
                                         scratch, chatlogging=forging))
            servers[-1].launch()
        if forging:
            cases, results = run_forgers(opts, servers)
            if report_forgers(opts, servers, cases, results):
                keep = True
                print("(forged datagrams ran, lines were lost or his link closed: the servers' logs are kept in %s)"
                      % scratch)
            return 0
        cases, results, rates = run(opts, servers)
        if report(opts, servers, cases, results, rates):
            keep = True
            print("(lines were lost or joins failed: the servers' logs are kept in %s)" % scratch)
        return 0
    except Failed as e:
        keep = True
        print("FAILED: %s (kept %s)" % (e, scratch))
        return 1
    finally:
        for s in servers:
            s.stop()
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    stop_by_signal.run(main)
