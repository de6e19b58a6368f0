#!/usr/bin/env python3
"""How connections between two peer processes end, seen from the test server.

Usage: peer_lifecycle_check.py <peer_test_server> <peer_test_client>

- A connected client shows its pings in the server's getters.
- A client stopped with SIGSTOP is reported lost once "playertimeout" (3 s here) has passed
  without answers, and not long before (the client may have had no CPU for a moment before it
  was stopped).
- A client that closes gracefully is reported closed, and sees its own close.
- A client that never joins is kicked 30 s after its slot was given (the server's clock is moved
  forward instead of waiting), with the log line, and sees the disconnection notice.
- A wrong password is refused.
"""
import os
import queue
import signal
import subprocess
import sys
import threading
import time

TIMEOUT_MS = 3000
LOGON_MS = 30000  # the server's deadline for a connection to join
WAIT = 30.0  # seconds; only bounds a hang
NO_PING = 65535


class Lines:
    def __init__(self, proc):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, args=(proc,), daemon=True).start()

    def _pump(self, proc):
        for line in proc.stdout:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def wait_for(self, predicate, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if predicate(line):
                return line
        raise AssertionError("timed out waiting for %s; seen %r" % (what, self.seen[-10:]))


def start_server(program):
    proc = subprocess.Popen([program, "--timeout", str(TIMEOUT_MS), "--password", "pw", "--lifetime", "90"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    first = proc.stdout.readline().split()
    if len(first) != 2 or first[0] != "PORT":
        sys.exit("server did not start: %r" % first)
    return proc, int(first[1]), Lines(proc)


def start_client(program, port, *extra):
    proc = subprocess.Popen([program, "--port", str(port), "--lifetime", "60"] + list(extra),
                            stdout=subprocess.PIPE, text=True, bufsize=1)
    return proc, Lines(proc)


def command(server, lines, text, answer=None):
    """Runs a command; the line that starts with `answer`, if given."""
    server.stdin.write(text + "\n")
    server.stdin.flush()
    line = lines.wait_for(lambda l: l.startswith(answer), WAIT, answer) if answer else None
    lines.wait_for(lambda l: l == "OK", WAIT, "OK after " + text)
    return line


def poll(server, lines, text, answer, done, what):
    """Runs the command again until done(its answer's words) holds (bounded); those words."""
    deadline = time.monotonic() + WAIT
    while True:
        words = command(server, lines, text, answer).split()
        if done(words):
            return words
        if time.monotonic() > deadline:
            raise AssertionError("%s: still %r" % (what, words))
        time.sleep(0.05)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    server_program, client_program = sys.argv[1], sys.argv[2]
    server, port, out = start_server(server_program)
    clients = []
    try:
        # Pings, then a stopped client is lost after the timeout.
        begun = time.monotonic()
        c, c_out = start_client(client_program, port, "--password", "pw", "--idle", "50")
        clients.append(c)
        connected = out.wait_for(lambda l: l.startswith("EVENT connected"), WAIT, "connected")
        slot = connected.split()[2]
        ping = poll(server, out, "pings", "PING " + slot + " ", lambda w: int(w[4]) != NO_PING, "no ping measured")
        average, last, lowest = int(ping[2]), int(ping[3]), int(ping[4])
        # A round trip measured in milliseconds fits in the time the connection has existed.
        since_ms = (time.monotonic() - begun) * 1000
        assert 0 <= lowest <= last <= since_ms and 0 <= average <= since_ms, (ping, since_ms)

        os.kill(c.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        out.wait_for(lambda l: l.startswith("EVENT lost " + slot), WAIT, "lost")
        took = time.monotonic() - stopped
        os.kill(c.pid, signal.SIGCONT)
        assert took >= TIMEOUT_MS / 1000.0 - 1.0, "lost after %.1f s, before the timeout" % took
        print("stopped client lost after %.1f s (timeout %.1f s)" % (took, TIMEOUT_MS / 1000.0))

        # A graceful close.
        g, g_out = start_client(client_program, port, "--password", "pw", "--count", "10", "--close")
        clients.append(g)
        out.wait_for(lambda l: l.startswith("EVENT closed"), WAIT, "closed")
        g_out.wait_for(lambda l: l == "CLOSED", WAIT, "the client's own close")
        assert g.wait(timeout=WAIT) == 0

        # Never joins: kicked once 30 s have passed on the server's clock. A message of the server
        # that awaits its acknowledgement as the clock jumps would make the link look dead, and
        # the server may send one (a keep-alive) at any moment: this connection gets a timeout
        # that outlasts the jumps. The clock jumps first to a point that the real time since the
        # client started cannot carry past the deadline.
        command(server, out, "timeout %d" % (10 * LOGON_MS))
        begun = time.monotonic()
        k, k_out = start_client(client_program, port, "--password", "pw", "--no-join", "--idle", "50")
        clients.append(k)
        slot = out.wait_for(lambda l: l.startswith("EVENT connected"), WAIT, "connected").split()[2]
        def settled():
            poll(server, out, "unacked " + slot, "UNACKED " + slot + " ", lambda w: w[2] == "0", "unacknowledged")

        short_ms = max(0, LOGON_MS - 2000 - int((time.monotonic() - begun) * 1000))
        command(server, out, "advance %d" % short_ms)
        time.sleep(0.3)
        settled()  # and every line the server printed so far is read
        assert not any("Kicking" in l for l in out.seen), "kicked too early"
        command(server, out, "advance %d" % (LOGON_MS + 500 - short_ms))
        out.wait_for(lambda l: l == "LOG Kicking 127.0.0.1 because they didn't logon to the game.", WAIT, "kick line")
        k_out.wait_for(lambda l: l == "EVENT 32", WAIT, "the disconnection notice at the client")

        # Wrong password.
        w, w_out = start_client(client_program, port, "--password", "nope", "--idle", "5")
        clients.append(w)
        w_out.wait_for(lambda l: l == "REFUSED 37", WAIT, "bad password")
        print("PASS")
    finally:
        for c in clients:
            try:
                os.kill(c.pid, signal.SIGCONT)
            except OSError:
                pass
            c.kill()
            c.wait()
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    main()
