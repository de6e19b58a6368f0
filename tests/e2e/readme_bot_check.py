"""The README's bot example, run as written against the server `make run` starts: in a copy of
the repository layout whose build/release holds the built programs, scripts/run-server.sh starts
velt-server in run/ on the shipped configuration (the demo bot walks), and the command of the
README's "Bots" section, taken from README.md, starts a second bot from run/ that joins and stays.
The one change made to either is the port: the test's server listens on a free one, not on 8192.

usage: readme_bot_check.py <README.md> <scripts/> <server/default-config/> <velt-server> <velt-npc>
                           <vmasm>
"""

import re
import shlex
import signal
import subprocess
import sys

from npc_site import WAIT, ReleaseLayout, check, finish, wait_until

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

    site = ReleaseLayout("velt_readme_", SCRIPTS, CONFIG, SERVER, NPC, VMASM)
    try:
        server, port = site.start_server("readme-e2e-3")
        if not check(wait_until(lambda: "[npc:join] DemoWalker has joined the server" in site.log()),
                     "the demo bot never joined: %r %r" % (site.log()[-2000:], site.read(site.output)[-2000:])):
            return

        command[command.index("-p") + 1] = str(port)
        bot = subprocess.Popen(command, cwd=site.run, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        site.processes.append(bot)
        joined = wait_until(lambda: "[npc:join] Bot has joined the server" in site.log() or bot.poll() is not None)
        if not check(joined and bot.poll() is None, "the README's bot did not join and stay: status %s, %r"
                     % (bot.poll(), bot.stderr.read() if bot.poll() is not None else b"")):
            return
        bot.send_signal(signal.SIGTERM)
        out, err = bot.communicate(timeout=WAIT)
        check((bot.returncode, out, err) == (0, b"", b""), "the bot ended with %s %r %r" % (bot.returncode, out, err))
        site.stop_server(server)
    finally:
        site.close()


if __name__ == "__main__":
    main()
    finish()
