"""Runs a benchmark driver's main() so that INT, TERM or HUP stops it cleanly.

The signal is raised where the driver is, as a BaseException (nothing catches one by accident), so
that what it started is stopped and its scratch directory removed on the way out; then the driver
ends by that very signal, as the other benchmarks do.
"""

import os
import signal
import sys


class Stopped(BaseException):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, _frame):
    raise Stopped(signum)


def run(main):
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(s) != signal.SIG_IGN:  # nohup's HUP stays ignored
            signal.signal(s, _stop)
    try:
        sys.exit(main())
    except Stopped as e:
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
