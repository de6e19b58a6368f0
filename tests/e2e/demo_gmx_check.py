"""The shipped demo gamemode through a gamemode change, on the server `make run` starts: in a copy of
the repository layout whose build/release holds the built programs, scripts/run-server.sh starts
velt-server in run/ on the shipped configuration, the demo's bot joins, and a "gmx" from the
remote console restarts the demo. Players and bots stay connected through the change, so the
restarted demo finds its bot there and starts no second one (which the join would refuse for its
name). The one change made to the configuration is the port (a free one) and the password.

usage: demo_gmx_check.py <scripts/> <server/default-config/> <velt-server> <velt-npc> <vmasm>
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from npc_site import STARTED, WAIT, check, finish, ports, stop, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
from velt_wire.query import QueryClient  # noqa: E402

SCRIPTS, CONFIG, SERVER, NPC, VMASM = sys.argv[1:6]
PASSWORD = "demo-gmx-e2e-5"
JOINED = "[npc:join] DemoWalker has joined the server"
INIT = "demo: OnGameModeInit"
RESUMED = "demo: main resumed"


def main():
    root = tempfile.mkdtemp(prefix="velt_demo_gmx_", dir=os.getcwd())
    processes = []
    try:
        shutil.copytree(SCRIPTS, os.path.join(root, "scripts"))
        shutil.copytree(CONFIG, os.path.join(root, "server", "default-config"))
        build = os.path.join(root, "build", "release")
        for program, where in ((SERVER, "server/velt-server"), (NPC, "npc/velt-npc"),
                               (VMASM, "tools/vmasm/vmasm")):
            os.makedirs(os.path.dirname(os.path.join(build, where)), exist_ok=True)
            os.symlink(os.path.abspath(program), os.path.join(build, where))
        run = os.path.join(root, "run")
        os.makedirs(run)
        with open(os.path.join(CONFIG, "server.cfg"), encoding="utf-8") as f:
            config = f.read()
        output = os.path.join(root, "server_output.txt")

        def read(path):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        def log():
            return read(os.path.join(run, "server_log.txt"))

        def start(port):
            with open(os.path.join(run, "server.cfg"), "w", encoding="utf-8") as f:
                f.write(re.sub(r"^port 8192$", "port %d" % port, config, flags=re.M) + "rcon_password %s\n" % PASSWORD)
            with open(output, "wb") as out:
                server = subprocess.Popen(["bash", "scripts/run-server.sh"], cwd=root, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=subprocess.STDOUT)
            processes.append(server)
            wait_until(lambda: STARTED in log() or server.poll() is not None)
            if server.poll() is not None:
                ports.check_port_taken(read(output), os.path.join(run, "server_log.txt"))
            return server, port

        server, port = ports.on_a_free_port(start)
        if not check(wait_until(lambda: JOINED in log() and RESUMED in log()),
                     "the demo bot never joined: %r" % log()[-2000:]):
            return
        with QueryClient("127.0.0.1", port) as q:
            answer = q.rcon(PASSWORD, "gmx", timeout=WAIT, quiet=0.5)
        check(answer == [], "gmx answered %r" % answer)
        # The change waits out its 12 s intermission; the restarted demo's main resumes 2 s after
        # its OnGameModeInit, time enough for a bot it started to be refused.
        if not check(wait_until(lambda: log().count(INIT) == 2 and log().count(RESUMED) == 2,
                                timeout=WAIT + 12), "the demo did not restart: %r" % log()[-2000:]):
            return
        wait_until(lambda: "[npc:join:refused] DemoWalker" in log(), timeout=3)
        text = log()
        check("[npc:join:refused] DemoWalker" not in text, "the restarted demo started its bot again: %r"
              % text[-2000:])
        check(text.count(JOINED) == 1 and "[part] DemoWalker" not in text,
              "the demo's bot did not stay through the change: %r" % text[-2000:])
        server.send_signal(signal.SIGTERM)
        check(server.wait(timeout=WAIT) == 0, "the server ended with %s" % server.returncode)
    finally:
        for process in processes:
            stop(process)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
    finish()
