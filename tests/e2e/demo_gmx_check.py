"""The shipped demo gamemode through a gamemode change, on the server `make run` starts: in a copy of
the repository layout whose build/release holds the built programs, scripts/run-server.sh starts
velt-server in run/ on the shipped configuration, the demo's bot joins, and a "gmx" from the
remote console restarts the demo. Players and bots stay connected through the change, so the
restarted demo finds its bot there and starts no second one (which the join would refuse for its
name). The one change made to the configuration is the port (a free one) and the password.

usage: demo_gmx_check.py <scripts/> <server/default-config/> <velt-server> <velt-npc> <vmasm>
"""

import os
import sys

from npc_site import WAIT, ReleaseLayout, check, finish, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
from velt_wire.query import QueryClient  # noqa: E402

SCRIPTS, CONFIG, SERVER, NPC, VMASM = sys.argv[1:6]
PASSWORD = "demo-gmx-e2e-5"
JOINED = "[npc:join] DemoWalker has joined the server"
INIT = "demo: OnGameModeInit"
RESUMED = "demo: main resumed"


def main():
    site = ReleaseLayout("velt_demo_gmx_", SCRIPTS, CONFIG, SERVER, NPC, VMASM)
    try:
        server, port = site.start_server(PASSWORD)
        if not check(wait_until(lambda: JOINED in site.log() and RESUMED in site.log()),
                     "the demo bot never joined: %r" % site.log()[-2000:]):
            return
        with QueryClient("127.0.0.1", port) as q:
            answer = q.rcon(PASSWORD, "gmx", timeout=WAIT, quiet=0.5)
        check(answer == [], "gmx answered %r" % answer)
        # The change waits out its 12 s intermission; the restarted demo's main resumes 2 s after
        # its OnGameModeInit, time enough for a bot it started to be refused.
        if not check(wait_until(lambda: site.log().count(INIT) == 2 and site.log().count(RESUMED) == 2,
                                timeout=WAIT + 12), "the demo did not restart: %r" % site.log()[-2000:]):
            return
        wait_until(lambda: "[npc:join:refused] DemoWalker" in site.log(), timeout=3)
        text = site.log()
        check("[npc:join:refused] DemoWalker" not in text, "the restarted demo started its bot again: %r"
              % text[-2000:])
        check(text.count(JOINED) == 1 and "[part] DemoWalker" not in text,
              "the demo's bot did not stay through the change: %r" % text[-2000:])
        site.stop_server(server)
    finally:
        site.close()


if __name__ == "__main__":
    main()
    finish()
