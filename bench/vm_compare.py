#!/usr/bin/env python3
"""The script VM side by side with Lua 5.4, LuaJIT's interpreter (-joff) and C -O2.

Every workload is timed on the same phases on every runtime (the sieve's array set-up is outside
the clock everywhere). The runtimes take turns within each round, in an order that rotates from
round to round, so a burst of load elsewhere on the machine falls on all of them alike; a ratio
is formed within each round and the table prints the median of the rounds with their range.
Every result is checked against the answer computed here independently. Then our host runs under
callgrind at smaller sizes and the instructions spent inside vm_Exec are printed.

    vm_compare.py --bin <bench build dir> --script <vm_compare.lua> [--rounds N]

Our VM runs each workload's program with the loader's instruction fusion on and off: "plain",
bench/vm/<program>.vasm, the instruction sequences the compiler emits, and for the first four
also "hand-fused", bench/vm/<program>_fused.vasm, the same algorithm hand-written in the sequences
the loader fused when they were written (not what scripts get; kept beside the earlier figures).

<bench build dir> holds vm_compare_host, vm_compare_gamemode (the callback workload, through the
gamemode host), vm/<program>.vmb, vm_compare_c and, when the Lua development files were found,
vm_compare_lua54 / vm_compare_luajit (the hosts that register the C functions of the native-call
and callback workloads). The other Lua workloads run on the stock `lua5.4` and `luajit -joff`.
A runtime that is missing shows n/a; a wrong answer fails the run (exit 1). Standard library only.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import stop_by_signal

TIMEOUT_S = 900

# name, label, program (the .vasm, Lua and C workload it runs), timed arguments, callgrind
# arguments (None: the same program as a row above), unit of the per-unit instruction count.
# Sizes keep every interpreter above 0.3 s per run (C -O2 stays below: the sizes that would lift
# it there would run the interpreters for minutes). The sum stops short of 2^53 so that LuaJIT's
# doubles stay exact. The first four were the benchmark's shapes; the others were written
# afterwards, as scripts are, to keep the VM honest: nested loops over global and local
# two-dimensional arrays, strings built through the string natives, a command parser's compares
# and switch, and short publics called from the gamemode host as the server calls callbacks. The
# last three reach array elements the other ways a compiler writes it: a global two-dimensional
# array whose rows are held in a register, a local one and a global ring indexed by a global
# (with `++` and `+=` on elements), and arrays passed to functions, with and without a size.
WORKLOADS = [
    ("fib", "fib(36)", "fib", [36], [24], "call"),
    ("sum", "sum 1.3e8", "sum", [130_000_000], [1_000_000], "iteration"),
    ("sieve", "sieve 1e7 x3", "sieve", [10_000_000, 3], [1_000_000, 1], "number"),
    ("sieve1m", "sieve 1e6 x10", "sieve", [1_000_000, 10], None, "number"),
    ("natives", "natives 5e7", "natives", [50_000_000], [100_000], "call"),
    ("matmul", "matmul 100 x16", "matmul", [100, 16], [40, 1], "multiply-add"),
    ("strings", "strings 2e6", "strings", [2_000_000], [20_000], "number"),
    ("commands", "commands 1e6", "commands", [1_000_000], [20_000], "line"),
    ("callbacks", "callbacks 4e6", "callbacks", [4_000_000], [100_000], "callback"),
    ("floyd", "floyd 64 x50", "floyd", [64, 50], [32, 1], "relaxation"),
    ("histogram", "histogram 2.5e6 x2", "histogram", [2_500_000, 2], [20_000, 1], "number"),
    ("argarrays", "arrays 2e5", "argarrays", [200_000], [1_000], "multiply-add"),
]

# Our programs: row label, file suffix. Only the first four workloads have a hand-fused one.
PROGRAMS = [("plain", ""), ("hand-fused", "_fused")]
# Our runtimes: (program row, fusion on).
OURS = [(prog, fused) for prog, _ in PROGRAMS for fused in (True, False)]
OTHERS = ["lua5.4", "luajit -joff", "C -O2"]
RUNTIMES = [("ours",) + o for o in OURS] + [(o,) for o in OTHERS]
# Workloads whose Lua side calls a C function, so only a host that registers it runs them; the
# callbacks' C side would be a loop of function pointers and is left out.
NEED_LUA_HOST = ("natives", "callbacks")
NO_C = ("callbacks",)

# Our targets against lua5.4: plain programs with the loader's fusion on and off.
TARGET_ON, TARGET_OFF = 0.8, 1.0


def rt_name(rt):
    if rt[0] != "ours":
        return rt[0]
    return "ours %s, fusion %s" % (rt[1], "on" if rt[2] else "off")


def to_cell(value):
    """A result as a 32-bit two's-complement cell: Lua's wider numbers are compared modulo 2^32."""
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


COMMANDS = ["/help", "/kill", "/heal", "/armour", "/goto", "/tp", "/me", "/pm", "/give", "/car",
            "/weather", "/time"]
LINES = ["/heal 25", "/me waves", "/goto 12", "/time 7", "/weather 3", "/kill", "/help", "/give 31",
         "/car 411", "/Armour 100", "/pm 4 hi", "/tp 1", "/unknown 1", "/HEAL 60", "/weather 19",
         "/time 23"]


def expected_commands(n):
    parsed = []
    for line in LINES:
        word, _, rest = line.partition(" ")
        word = word.lower()
        digits = ""
        for ch in rest.lstrip(" "):
            if not ch.isdigit():
                break
            digits += ch
        parsed.append((COMMANDS.index(word) if word in COMMANDS else -1, int(digits or "0")))
    g = {"health": 100, "armour": 0, "place": 0, "hour": 0, "weather": 0, "car": 0, "money": 0}
    total = 0
    for it in range(n):
        cmd, arg = parsed[it % 16]
        if cmd == 0:
            total += 1
        elif cmd == 1:
            g["health"] = 0
        elif cmd == 2:
            g["health"] = min(100, g["health"] + arg)
        elif cmd in (3, 4, 9, 10):
            g[{3: "armour", 4: "place", 9: "car", 10: "weather"}[cmd]] = arg
        elif cmd == 5:
            g["place"] += arg
        elif cmd == 6:
            total += 2
        elif cmd == 7:
            total += arg
        elif cmd == 8:
            g["money"] += arg * 10
        elif cmd == 11:
            g["hour"] = arg % 24
        else:
            total -= 1
        total += g["health"] + g["place"]
    return total + g["armour"] + g["money"] + g["car"] + g["weather"] + g["hour"]


def expected_callbacks(n):
    # Round k: OnPlayerUpdate(k % 1000); every 4th OnPlayerKeyStateChange(p, (k >> 3) & 255,
    # (k >> 5) & 255); every 16th OnPlayerStateChange(p, (k >> 4) % 3 + 1, (k >> 6) % 3 + 1).
    keys, jumps, state, drives = [0] * 1000, [0] * 1000, [0] * 1000, [0] * 1000
    for k in range(0, n, 4):
        p, new, old = k % 1000, (k >> 3) & 0xFF, (k >> 5) & 0xFF
        if new & 32 and not old & 32:
            jumps[p] += 1
        keys[p] = new
    for k in range(0, n, 16):
        p, new, old = k % 1000, (k >> 4) % 3 + 1, (k >> 6) % 3 + 1
        if new == 2 and old != 2:
            drives[p] += 1
        state[p] = new
    # Every round counts once in the total and once in its player's updates.
    return 2 * n + sum(keys[i] * 3 + jumps[i] * 5 + state[i] * 7 + drives[i] * 11 for i in range(1000))


def expected_floyd(n, reps):
    total = 0
    for r in range(reps):
        d = [[(i * 7 + j * 13 + r) % 31 + 1 for j in range(n)] for i in range(n)]
        for k in range(n):
            # Row k and column k keep their values through round k: every weight is positive.
            dk = d[k]
            for i in range(n):
                dik = d[i][k]
                d[i] = [min(x, dik + y) for x, y in zip(d[i], dk)]
        total += sum(map(sum, d))
    return total


def expected_histogram(n, reps):
    recent, head, total = [0] * 64, 0, 0
    for r in range(reps):
        counts = [[0] * 16 for _ in range(16)]
        seed = r + 1
        for i in range(n):
            seed = (seed * 75 + 74) % 65537
            row, col = seed & 15, (seed + i) & 15
            counts[row][col] += 1
            counts[col][row] += seed & 3
            recent[head] = seed
            head = (head + 1) & 63
        total += sum(counts[a][b] * (a + b + 1) for a in range(16) for b in range(16))
    return total + sum(recent)


def expected(program, args):
    """The answer of a workload, computed here without any of the programs under test."""
    n = args[0]
    if program == "fib":
        a, b = 0, 1
        for _ in range(n):
            a, b = b, a + b
        return to_cell(a)
    if program == "sum":
        return to_cell(n * (n + 1) // 2)
    if program == "sieve":
        flags = bytearray([1]) * (n + 1)
        flags[:2] = bytes(min(2, n + 1))
        i = 2
        while i * i <= n:
            if flags[i]:
                flags[i * i :: i] = bytes(len(range(i * i, n + 1, i)))
            i += 1
        return to_cell(sum(flags) * args[1])
    if program == "natives":
        # WeightedSum(i, 1, 2, 3) = i + 2 + 6 + 12
        return to_cell(n * (n + 1) // 2 + 20 * n)
    if program == "matmul":
        a = [[i - j for j in range(n)] for i in range(n)]
        bt = [[2 * j + i - 3 for i in range(n)] for j in range(n)]  # B transposed: bt[j][k] = B[k][j]
        total = 0
        for i in range(n):
            for j in range(n):
                total += sum(x * y for x, y in zip(a[i], bt[j])) * (i + j + 1)
        return to_cell(total * args[1])
    if program == "strings":
        line, total = "", 0
        for i in range(n):
            num = str(i)
            if len(line) + len(num) + 3 >= 128:
                total += len(line) + line.find("99")
                line = ""
            line = line + ", " + num if line else num
        return to_cell(total + len(line))
    if program == "commands":
        return to_cell(expected_commands(n))
    if program == "callbacks":
        return to_cell(expected_callbacks(n))
    if program == "floyd":
        return to_cell(expected_floyd(n, args[1]))
    if program == "histogram":
        return to_cell(expected_histogram(n, args[1]))
    if program == "argarrays":
        va = [i % 7 - 3 for i in range(64)]
        vb = [i * 5 % 11 - 5 for i in range(64)]
        # y += k x with k = 1, -1, 1, ...: va and va + vb take turns.
        dots = (sum(x * y for x, y in zip(va, vb)), sum((x + y) * y for x, y in zip(va, vb)))
        return to_cell((n + 1) // 2 * dots[0] + n // 2 * dots[1])
    raise ValueError(program)


def units(program, args):
    n = args[0]
    if program == "fib":  # calls made by the naive recursion: 2 * fib(n + 1) - 1
        a, b = 0, 1
        for _ in range(n + 1):
            a, b = b, a + b
        return 2 * a - 1
    if program == "sieve":
        return n * args[1]
    if program in ("matmul", "floyd"):
        return n ** 3 * args[1]
    if program == "histogram":
        return n * args[1]
    if program == "argarrays":
        return n * 128
    if program == "callbacks":
        return n + (n + 3) // 4 + (n + 15) // 16
    return n


def command(runtime, program, args, opts):
    """The command line of one workload on one runtime, or None when that runtime is missing."""
    argv = [str(a) for a in args]
    b = opts.bin
    if runtime[0] == "ours":
        image = os.path.join(b, "vm", program + dict(PROGRAMS)[runtime[1]] + ".vmb")
        if not os.path.exists(image):
            return None
        flags = [] if runtime[2] else ["--no-fusion"]
        host = "vm_compare_gamemode" if program == "callbacks" else "vm_compare_host"
        return [os.path.join(b, host)] + flags + [image] + argv
    runtime = runtime[0]
    if runtime == "C -O2":
        return None if program in NO_C else [os.path.join(b, "vm_compare_c"), program] + argv
    if runtime == "lua5.4":
        host, stock = os.path.join(b, "vm_compare_lua54"), shutil.which("lua5.4")
        stock_cmd = [stock] if stock else None
    else:
        host, stock = os.path.join(b, "vm_compare_luajit"), shutil.which("luajit")
        stock_cmd = [stock, "-joff"] if stock else None
    if program in NEED_LUA_HOST:
        # A C function can only be called from Lua through a host that registers it.
        return [host, opts.script, program] + argv if os.access(host, os.X_OK) else None
    return stock_cmd + [opts.script, program] + argv if stock_cmd else None


def run(cmd):
    """(result, seconds) of one run; raises RuntimeError with the program's complaint."""
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=TIMEOUT_S)
    if p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), p.returncode, p.stderr.strip()))
    fields = p.stdout.split()
    if len(fields) != 2:
        raise RuntimeError("%s: unexpected output %r" % (" ".join(cmd), p.stdout))
    return to_cell(int(fields[0])), float(fields[1])


def callgrind_ir(cmd, tmp):
    """Instructions executed inside vm_Exec (natives included) during one run of our host."""
    out = os.path.join(tmp, "callgrind.out")
    vg = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
          "--toggle-collect=*vm_Exec*"] + cmd
    p = subprocess.run(vg, capture_output=True, text=True, timeout=TIMEOUT_S)
    if p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(vg), p.returncode, p.stderr.strip()[-400:]))
    with open(out) as f:
        for line in f:
            m = re.match(r"(?:summary|totals):\s+(\d+)", line)
            if m:
                return int(m.group(1))
    raise RuntimeError("no instruction total in " + out)


def median(values):
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2


def fmt_s(values):
    return "%.3f" % median(values) if values else "n/a"


def fmt_ratio(ratios):
    """median [min-max] of the per-round ratios."""
    if not ratios:
        return "n/a"
    return "%.2f [%.2f-%.2f]" % (median(ratios), min(ratios), max(ratios))


def time_rounds(opts, failures):
    """{(workload, runtime): [seconds of each round]}; a runtime that fails once has no entry."""
    seconds = {}
    broken = set()
    for name, label, program, args, _, _ in WORKLOADS:
        want = expected(program, args)
        cmds = [(rt, command(rt, program, args, opts)) for rt in RUNTIMES]
        cmds = [(rt, c) for rt, c in cmds if c is not None]
        if not cmds:
            failures.append("%s: no runtime found under %s" % (label, opts.bin))
            continue
        for r in range(opts.rounds):
            shift = r % len(cmds)
            for rt, cmd in cmds[shift:] + cmds[:shift]:
                if (name, rt) in broken:
                    continue
                try:
                    got, secs = run(cmd)
                except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                    failures.append("%s on %s: %s" % (label, rt_name(rt), e))
                    broken.add((name, rt))
                    continue
                if got != want:
                    failures.append("%s on %s: result %d, expected %d" % (label, rt_name(rt), got, want))
                    broken.add((name, rt))
                    continue
                seconds.setdefault((name, rt), []).append(secs)
    for key in broken:
        seconds.pop(key, None)  # a failed run leaves no figure
    return seconds


def round_ratios(seconds, name, a, b):
    """Per-round ratios a/b of one workload (rounds where both ran)."""
    sa, sb = seconds.get((name, a)), seconds.get((name, b))
    if not sa or not sb or len(sa) != len(sb):
        return []
    return [x / y for x, y in zip(sa, sb) if y > 0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="bench build directory")
    ap.add_argument("--script", required=True, help="path of vm_compare.lua")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of every runtime (default 3)")
    opts = ap.parse_args()
    if opts.rounds < 1:
        ap.error("--rounds must be at least 1")

    failures = []
    seconds = time_rounds(opts, failures)

    def has_program(program, prog):
        suffix = dict(PROGRAMS)[prog]
        return os.path.exists(os.path.join(opts.bin, "vm", program + suffix + ".vmb"))

    print("VM side by side: seconds of CPU per workload, median of %d round(s), results checked"
          % opts.rounds)
    print("(ours: 'plain' is the compiler's instruction sequences, 'hand-fused' the same algorithm in")
    print(" the loader's fused patterns; 'on'/'off' is the loader's instruction fusion)")
    head = "%-15s %-11s %8s %8s %8s %13s %8s" % (
        "workload", "program", "on", "off", "lua5.4", "luajit -joff", "C -O2")
    print(head)
    print("-" * len(head))
    for name, label, program, _, _, _ in WORKLOADS:
        progs = [prog for prog, _ in PROGRAMS if has_program(program, prog)] or ["plain"]
        for i, prog in enumerate(progs):
            others = [fmt_s(seconds.get((name, (o,)))) for o in OTHERS] if i == 0 else ["", "", ""]
            print("%-15s %-11s %8s %8s %8s %13s %8s" % (
                label if i == 0 else "", prog,
                fmt_s(seconds.get((name, ("ours", prog, True)))),
                fmt_s(seconds.get((name, ("ours", prog, False)))), *others))
    print()
    print("ratios ours/other: median [range] of the per-round ratios")
    head = "%-15s %-11s %-9s %18s %18s %18s" % ("workload", "program", "fusion", "/lua5.4",
                                               "/luajit -joff", "/C -O2")
    print(head)
    print("-" * len(head))
    missed = {("plain", True): [], ("plain", False): [], ("hand-fused", True): []}
    lua = ("lua5.4",)
    for name, label, program, _, _, _ in WORKLOADS:
        first = True
        for prog, _ in PROGRAMS:
            if not has_program(program, prog) and prog != "plain":
                continue
            for fused in (True, False):
                ours = ("ours", prog, fused)
                cells = [fmt_ratio(round_ratios(seconds, name, ours, (o,))) for o in OTHERS]
                print("%-15s %-11s %-9s %18s %18s %18s" % (
                    label if first else "", prog, "on" if fused else "off", *cells))
                first = False
                to_lua = round_ratios(seconds, name, ours, lua)
                if to_lua and (prog, fused) in missed and median(to_lua) > (TARGET_ON if fused else TARGET_OFF):
                    missed[(prog, fused)].append(label)
    print()
    # A native call's own cost, estimated as one iteration of the native loop less one of the
    # sum loop: both loops share the counter, the test and the accumulation.
    n_calls = [w for w in WORKLOADS if w[0] == "natives"][0][3][0]
    n_sum = [w for w in WORKLOADS if w[0] == "sum"][0][3][0]
    cost_rts = [("ours", "plain", True), ("ours", "plain", False)] + [(o,) for o in OTHERS]
    per_call, call_cost = {}, {}
    for rt in cost_rts:
        nat, loop = seconds.get(("natives", rt)), seconds.get(("sum", rt))
        per_call[rt] = median(nat) * 1e9 / n_calls if nat else None
        if nat and loop:
            call_cost[rt] = per_call[rt] - median(loop) * 1e9 / n_sum

    def ns(v):
        return "%.1f" % v if v is not None else "n/a"

    def short(rt):
        return rt[0] if rt[0] != "ours" else "ours plain " + ("on" if rt[2] else "off")

    print("ns per native-loop iteration:          " +
          ", ".join("%s %s" % (short(rt), ns(per_call.get(rt))) for rt in cost_rts))
    print("ns per native call (less a sum step):  " +
          ", ".join("%s %s" % (short(rt), ns(call_cost.get(rt))) for rt in cost_rts))
    if all(seconds.get((w[0], lua)) for w in WORKLOADS):
        def verdict(labels):
            return "met" if not labels else "missed on " + ", ".join(labels)
        print("target plain, fusion on  <= %.1f x lua5.4 on every workload: %s" %
              (TARGET_ON, verdict(missed[("plain", True)])))
        print("target plain, fusion off <= %.1f x lua5.4 on every workload: %s" %
              (TARGET_OFF, verdict(missed[("plain", False)])))
        print("       hand-fused, on    <= %.1f x lua5.4 where there is one:  %s" %
              (TARGET_ON, verdict(missed[("hand-fused", True)])))
    else:
        print("targets against lua5.4: not judged, lua5.4 results are missing")
    ours_call = call_cost.get(("ours", "plain", True))
    if ours_call is not None and "lua5.4" in [r[0] for r in call_cost]:
        print("target native call at or below lua5.4's C call: %s" %
              ("met" if ours_call <= call_cost[lua] else "missed"))

    print()
    if shutil.which("valgrind") is None:
        print("callgrind: valgrind not found, instruction counts skipped")
    else:
        print("callgrind, ours (plain programs): instructions executed inside vm_Exec (natives included)")
        print("%-14s %-20s %-7s %14s %16s" % ("workload", "size", "fusion", "Ir", "Ir per unit"))
        with tempfile.TemporaryDirectory(prefix="velt_bench_vm_compare_") as tmp:
            for name, label, program, _, cg_args, unit in WORKLOADS:
                if cg_args is None:
                    continue
                for fused in (True, False):
                    cmd = command(("ours", "plain", fused), program, cg_args, opts)
                    if cmd is None:
                        failures.append("callgrind %s: no program under %s" % (label, opts.bin))
                        continue
                    try:
                        ir = callgrind_ir(cmd, tmp)
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        failures.append("callgrind %s: %s" % (label, e))
                        continue
                    size = " ".join(str(a) for a in cg_args)
                    print("%-14s %-20s %-7s %14d %11.1f/%s" % (
                        name, size, "on" if fused else "off", ir, ir / units(program, cg_args), unit))
        print("(sieve: every pass also clears the script's fixed 1e7-cell array, about 1e7 Ir of it;")
        print(" callbacks: the gamemode host's own work around each run is outside vm_Exec)")

    if failures:
        print()
        for f in failures:
            print("FAILED: " + f)
        return 1
    return 0


if __name__ == "__main__":
    stop_by_signal.run(main)
