"""The README's bot example, run as written against the server `make run` starts: in a copy of
the repository layout whose build/release holds the built programs, scripts/run-server.sh starts
velt-server in run/ on the shipped configuration (the demo bot walks), and the command of the
README's "Bots" section, taken from README.md, starts a second bot from run/ that joins and stays.
The one change made to either is the port: the test's server listens on a free one, not on 8192.

usage: readme_bot_check.py <README.md> <scripts/> <server/default-config/> <velt-server> <velt-npc>
                           <vmasm>
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

from npc_site import STARTED, WAIT, check, finish, ports, stop, wait_until

README, SCRIPTS, CONFIG, SERVER, NPC, VMASM = sys.argv[1:7]
EXAMPLE = re.compile(r"^ {4}cd run && (\S*velt-npc .*)$", re.M)


def main():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    bots = text[text.index("## Bots"):]
    found = EXAMPLE.search(bots)
    if not check(found, "no velt-npc example in the README's Bots section"):
        return
    command = shlex.split(found.group(1))
    if not check(command[command.index("-p") + 1] == "8192", "the example does not use the shipped port 8192"):
        return

    root = tempfile.mkdtemp(prefix="velt_readme_", dir=os.getcwd())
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
            """The shipped configuration as the first run writes it, on the port; the server once
            it holds the port."""
            with open(os.path.join(run, "server.cfg"), "w", encoding="utf-8") as f:
                f.write(re.sub(r"^port 8192$", "port %d" % port, config, flags=re.M) + "rcon_password readme-e2e-3\n")
            with open(output, "wb") as out:
                server = subprocess.Popen(["bash", "scripts/run-server.sh"], cwd=root, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=subprocess.STDOUT)
            processes.append(server)
            wait_until(lambda: STARTED in log() or server.poll() is not None)
            if server.poll() is not None:
                ports.check_port_taken(read(output), os.path.join(run, "server_log.txt"))
            return server, port

        server, port = ports.on_a_free_port(start)
        if not check(wait_until(lambda: "[npc:join] DemoWalker has joined the server" in log()),
                     "the demo bot never joined: %r %r" % (log()[-2000:], read(output)[-2000:])):
            return

        command[command.index("-p") + 1] = str(port)
        bot = subprocess.Popen(command, cwd=run, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        processes.append(bot)
        joined = wait_until(lambda: "[npc:join] Bot has joined the server" in log() or bot.poll() is not None)
        if not check(joined and bot.poll() is None, "the README's bot did not join and stay: status %s, %r"
                     % (bot.poll(), bot.stderr.read() if bot.poll() is not None else b"")):
            return
        bot.send_signal(signal.SIGTERM)
        out, err = bot.communicate(timeout=WAIT)
        check((bot.returncode, out, err) == (0, b"", b""), "the bot ended with %s %r %r" % (bot.returncode, out, err))
        server.send_signal(signal.SIGTERM)
        check(server.wait(timeout=WAIT) == 0, "the server ended with %s" % server.returncode)
    finally:
        for process in processes:
            stop(process)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
    finish()
