"""The benchmark programs that are not Google Benchmarks, run as someone runs them from a shell.

Each prints its usage on --help and refuses an option, a value or a word it does not know (usage on
standard error, status 2) without starting the benchmark; takes `--name value` as it takes
`--name=value`; and when INT, TERM or HUP stops it half-way, ends by that signal with its scratch
directories and the processes it started gone. bench_net_compare started on some CPUs keeps itself
and its servers on them.

The programs are found in the directory given: every bench_* program that does not link Google
Benchmark. A new one fails this check until it has a short run below. Every run is bounded and
gets its own TMPDIR, so benchmarks other people run on the machine meanwhile do not count.

usage: bench_programs_check.py <directory of the bench programs>
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
LIMIT = 300  # seconds; only bounds a program that would never end
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# A short run of each program, its options written both ways: the arguments, the status it ends
# with, what its output must show (the run it was asked for) and must not (the default run's rows).
SHORT_RUNS = {
    "bench_sync_relay": (["--n", "50", "--seconds=0.2", "--k", "5"], 0,
                         r"(?m)^on foot\s+50\s[\s\S]*^driving\s+50\s", r"(?m)^(on foot|driving)\s+[1-9]\d\d+\s"),
    "bench_crowd": (["--n", "100", "--k=10", "--seconds", "0.2"], 0,
                    r"(?m)^\s*10\s+100\s", r"(?m)^\s*(10|40)\s+(500|1000)\s|^\s*40\s+100\s"),
    "bench_crowd_join": (["--n", "3", "--threads=1"], 0, r"(?m)^\s*3\s+\d+\s", r"(?m)^\s*(100|500|1000)\s"),
    "bench_crowd_server": (["--n", "2", "--seconds=0.2", "--chat", "0", "--threads", "1"], 0,
                           r"2 clients on loopback on 1 threads", None),
    "bench_idle_bots": (["--n", "0", "--seconds=0.3", "--rounds", "1"], 0, r"(?m)^\s+0\s+0\s",
                        r"(?m)^\s+(10|40|100)\s+\d"),
    "bench_net_compare": (["--clients", "2", "--load-seconds=1", "--drain-seconds", "2", "--skip-loss",
                           "--skip-idle", "--skip-stall", "--skip-junk", "--only=ours"], 0,
                          r"\(a\) 2 clients, 1 s", r"\(a\) 500|\([b-e]\) "),
    # The workloads cannot be shortened; a value the driver reads and refuses shows it was taken.
    "bench_vm_compare": (["--rounds", "0"], 2, r"--rounds must be at least 1", None),
    "bench_proof_link": (["--group", "heavy", "--seconds=1", "--pass", "15"], 0, r"(?m)^spawn, 100ms\s+15\s",
                         r"(?m)^spawn, 100ms\s+(5|30)\s|== movement"),
    "bench_game_link": (["--passes", "15", "--losses=5", "--lines", "2", "--bursts=1", "--joins", "1",
                         "--bytes-seconds=0.3"], 0, r"(?m)^15 ms\s+5%\s", r"(?m)^\s*(5|30) ms\s|^15 ms\s+(0|20)%"),
}

# Runs that would go on for an hour, stopped by a signal once they have made their scratch
# directory (when they make one) and started `children` processes.
INTERRUPTED = [
    ("bench_sync_relay", ["--seconds", "3600"], signal.SIGINT, True, 0),
    ("bench_crowd", ["--seconds", "3600"], signal.SIGTERM, True, 1),
    ("bench_crowd_join", ["--n", "1000"], signal.SIGHUP, True, 1),
    ("bench_crowd_server", ["--n", "2", "--seconds", "3600"], signal.SIGTERM, True, 1),
    ("bench_idle_bots", ["--n", "10", "--seconds", "3600", "--rounds", "1"], signal.SIGINT, True, 3),
    ("bench_net_compare", ["--clients", "2", "--load-seconds", "3600", "--only", "ours"], signal.SIGHUP, False, 1),
    ("bench_vm_compare", [], signal.SIGTERM, False, 1),
    ("bench_game_link", ["--rounds", "100"], signal.SIGTERM, True, 1),
    ("bench_proof_link", ["--seconds", "100000"], signal.SIGINT, False, 0),
]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def plain_programs():
    found = []
    for name in sorted(os.listdir(BIN)):
        path = os.path.join(BIN, name)
        if not name.startswith("bench_") or not os.path.isfile(path) or not os.access(path, os.X_OK):
            continue
        with open(path, "rb") as f:
            image = f.read()
        if b"libbenchmark" in image or b"benchmark_filter" in image:
            continue
        found.append(name)
    return found


def default_signals():
    # A shell without job control starts background programs with INT ignored, and a program
    # leaves an ignored signal ignored; this check wants to see what they do with it.
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_DFL)


def start(name, args, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    return subprocess.Popen([os.path.join(BIN, name)] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env, preexec_fn=default_signals)


def run(name, args, tmp):
    proc = start(name, args, tmp)
    try:
        out, err = proc.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        check(False, f"{name} {' '.join(args)}: still running after {LIMIT} s")
    return proc.returncode, out, err


def leftovers(tmp):
    return [e for e in os.listdir(tmp) if e.startswith("velt_bench_")]


def clear(tmp):
    subprocess.run(["rm", "-rf", "--", *[os.path.join(tmp, e) for e in os.listdir(tmp)]], check=False)


def proc_stat(pid):
    """(parent, state, start time) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), fields[0], fields[19]


def descendants(root):
    """{pid: start time} of every living process below root."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat is not None:
                parents[int(entry)] = stat
    found, frontier = {}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, state, started) in parents.items():
            if ppid == parent and state != "Z" and pid not in found:
                found[pid] = started
                frontier.append(pid)
    return found


def still_running(pid, started):
    stat = proc_stat(pid)
    return stat is not None and stat[2] == started and stat[1] != "Z"


def usage_and_refusals(name, tmp):
    code, out, err = run(name, ["--help"], tmp)
    check(code == 0 and "usage:" in out, f"{name} --help: status {code}, no usage on standard output")
    check(not leftovers(tmp), f"{name} --help: started the benchmark")
    for args in (["--no-such-option"], ["--no-such-option=1"], ["--no-such-option", "1"], ["no-such-word"]):
        code, out, err = run(name, args, tmp)
        what = f"{name} {' '.join(args)}"
        check(code == 2, f"{what}: status {code}, expected 2")
        check("usage:" in err, f"{what}: no usage on standard error")
        check(out == "", f"{what}: started the benchmark: {out[:200]!r}")
        check(not leftovers(tmp), f"{what}: made a scratch directory")
        clear(tmp)


def short_run(name, tmp):
    if not check(name in SHORT_RUNS, f"{name}: no short run in this check; add one"):
        return
    args, status, shows, hides = SHORT_RUNS[name]
    code, out, err = run(name, args, tmp)
    what = f"{name} {' '.join(args)}"
    check(code == status, f"{what}: status {code}, expected {status}; {err[-600:]}")
    text = out + err
    check(re.search(shows, text) is not None, f"{what}: the run asked for is not in the output:\n{text[-1500:]}")
    if hides:
        check(re.search(hides, text) is None, f"{what}: ran more than was asked for:\n{text[-1500:]}")
    # A failed run keeps its directory for its logs and says so.
    if "kept" not in out:
        check(not leftovers(tmp), f"{what}: left {leftovers(tmp)}")
    clear(tmp)


def interrupted(name, args, sig, makes_dir, children, tmp):
    proc = start(name, args, tmp)
    what = f"{name} {' '.join(args)} stopped by {signal.Signals(sig).name}"
    seen = {}
    deadline = time.monotonic() + LIMIT
    ready = False
    while time.monotonic() < deadline and proc.poll() is None:
        seen.update(descendants(proc.pid))
        if (not makes_dir or leftovers(tmp)) and len(seen) >= children:
            ready = True
            break
        time.sleep(0.02)
    if not check(ready, f"{what}: never had its directory and {children} processes"):
        proc.kill()
        proc.communicate()
        clear(tmp)
        return
    time.sleep(0.3)  # under way, not just started
    seen.update(descendants(proc.pid))
    proc.send_signal(sig)
    try:
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    check(proc.returncode == -sig, f"{what}: status {proc.returncode}, expected death by the signal; {err[-600:]}")
    check(not leftovers(tmp), f"{what}: left {leftovers(tmp)}")
    alive = [pid for pid, started in seen.items() if still_running(pid, started)]
    check(not alive, f"{what}: processes {alive} still run")
    for pid in alive:
        os.kill(pid, signal.SIGKILL)
    clear(tmp)


def net_compare_cpus(tmp):
    """bench_net_compare started on the last four CPUs the check may use stays on them, servers included."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 5:
        print("bench_net_compare CPU set: fewer than 5 CPUs here, skipped")
        return
    given = set(allowed[-4:])
    args = ["--clients", "2", "--load-seconds", "1", "--drain-seconds", "2", "--skip-loss", "--skip-idle",
            "--skip-stall", "--skip-junk", "--only", "ours"]
    env = dict(os.environ, TMPDIR=tmp)
    proc = subprocess.Popen([os.path.join(BIN, "bench_net_compare")] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, env=env,
                            preexec_fn=lambda: os.sched_setaffinity(0, given))
    used, servers = set(), 0
    deadline = time.monotonic() + LIMIT
    while proc.poll() is None and time.monotonic() < deadline:
        for pid in [proc.pid] + list(descendants(proc.pid)):
            try:
                for tid in os.listdir(f"/proc/{pid}/task"):
                    used |= os.sched_getaffinity(int(tid))
            except OSError:
                continue
            servers += pid != proc.pid
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
    err = proc.communicate()[1]
    check(proc.returncode == 0, f"bench_net_compare on CPUs {sorted(given)}: status {proc.returncode}; {err[-600:]}")
    check(servers > 0, "bench_net_compare: its server process was never seen")
    check(used <= given, f"bench_net_compare started on CPUs {sorted(given)} used {sorted(used - given)} too")


def main():
    programs = plain_programs()
    check(programs, f"no plain bench_* program in {BIN}")
    with tempfile.TemporaryDirectory(prefix="bench_programs_") as tmp:
        for name in programs:
            usage_and_refusals(name, tmp)
            short_run(name, tmp)
        for name, args, sig, makes_dir, children in INTERRUPTED:
            if name in programs:
                interrupted(name, args, sig, makes_dir, children, tmp)
        if "bench_net_compare" in programs:
            net_compare_cpus(tmp)
    if failures:
        sys.exit(1)
    print("ok: " + ", ".join(programs))


if __name__ == "__main__":
    main()
