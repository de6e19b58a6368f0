"""The port a server under test listens on. The server binds the port of its configuration and
refuses port 0, so a test hands it one that was free a moment ago; another program (a second run
of the tests, any client socket) can bind that port before the server does. The server then ends
with a "Port in use?" line, and the test starts it again on another free port.
"""

import os
import socket

PORT_TAKEN = "Port in use?"
ATTEMPTS = 20


class PortTaken(Exception):
    """The server found its port taken when it started."""


def free_udp_port():
    """A UDP port that no socket holds on any local address right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def check_port_taken(log_path):
    """Raises PortTaken when the log of a server that ended says its port was taken; the log is
    removed first, so that the next start writes a fresh one."""
    try:
        with open(log_path, encoding="latin-1") as f:
            taken = any(line.rstrip("\n").endswith(PORT_TAKEN) for line in f)
    except FileNotFoundError:
        return
    if taken:
        os.remove(log_path)
        raise PortTaken()


def on_a_free_port(start):
    """start(port) on a free port, and again on another one for as long as it raises PortTaken
    (bounded); returns what start returned."""
    for _ in range(ATTEMPTS):
        try:
            return start(free_udp_port())
        except PortTaken:
            pass
    raise AssertionError("the server found %d free ports in a row taken" % ATTEMPTS)
