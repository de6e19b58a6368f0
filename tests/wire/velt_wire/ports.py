"""The port a server under test listens on. The server binds the port of its configuration and
refuses port 0, so a test hands it one that was free a moment ago; another program (a second run
of the tests, any client socket) can bind that port before the server does. The server then ends
with a "Port in use?" line on its standard error (its log is most likely a running server's, so
the line stays out of it), and the test starts it again on another free port.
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


def check_port_taken(output, log_path=None):
    """Raises PortTaken when what a server that ended printed (its standard error, or all of its
    output; text or bytes) says its port was taken. Its log (log_path) is removed first: a start
    that found the port free at its first look and taken when it bound it has begun one, and the
    next start writes a fresh one."""
    if isinstance(output, bytes):
        output = output.decode("latin-1")
    if not any(line.rstrip("\r").endswith(PORT_TAKEN) for line in output.splitlines()):
        return
    if log_path is not None and os.path.exists(log_path):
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
