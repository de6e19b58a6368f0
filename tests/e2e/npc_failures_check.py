"""Every way velt-npc fails says why: it ends with status 1, prints nothing on standard output and
exactly its own lines on standard error, one that names the cause and, after a command line it
cannot use, the usage. The rows that need a server share one velt-server with a join password and
"maxnpc" 1, whose one bot slot a first bot holds. The password (it holds a '-', which a value on
the command line cannot) reaches the bots in their environment, as the server hands it over.

usage: npc_failures_check.py <velt-server> <velt-npc> <gamemode.vmb> <idle.vmb> <tests/wire directory>
"""

import os
import socket
import subprocess
import sys

from npc_site import WAIT, Site, check, finish, wait_until

SERVER, NPC, GAMEMODE_VMB, IDLE_VMB, WIRE_DIR = sys.argv[1:6]
sys.path.insert(0, WIRE_DIR)
import velt_wire as vw  # noqa: E402

USAGE = "usage: velt-npc -h host -p port -n name -m npcmode [-z password]"
PASSWORD = "Join-pw-7"


def run_bot(site, args, password):
    """velt-npc with `args` in the site's directory, the join password (if any) in its environment
    as the server hands it over: (status, stdout, stderr lines)."""
    env = {k: v for k, v in os.environ.items() if k != "VELT_NPC_PASSWORD"}
    if password is not None:
        env["VELT_NPC_PASSWORD"] = password
    bot = subprocess.Popen([NPC] + args, cwd=site.dir, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = bot.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        bot.kill()
        out, err = bot.communicate()
        return "still running", out, []
    return bot.returncode, out, err.decode("utf-8", "replace").splitlines()


def main():
    site = Site(SERVER, GAMEMODE_VMB, "npc_classes", {"idle": IDLE_VMB}, maxnpc=1)
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        site.add_config("password " + PASSWORD)
        os.mkfifo(site.path("npcmodes", "fifo.vmb"))
        if not site.start_server(vw):
            return
        # The first bot holds the one bot slot, given the password the way the server gives it.
        holder = subprocess.Popen([NPC, "-h", "127.0.0.1", "-p", str(site.port), "-n", "Holder", "-m", "idle"],
                                  cwd=site.dir, env=dict(os.environ, VELT_NPC_PASSWORD=PASSWORD),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        site.processes.append(holder)
        if not check(wait_until(lambda: "[npc:join] Holder has joined the server" in site.log()),
                     "the first bot never joined: %r" % site.log()[-1500:]):
            return
        # Nobody answers on this port.
        silent.bind(("127.0.0.1", 0))
        silent_port = silent.getsockname()[1]

        def line(port=None, name="Bot", mode="idle", extra=()):
            args = ["-h", "127.0.0.1", "-p", str(site.port if port is None else port), "-n", name, "-m", mode]
            return args + list(extra)

        server = "the server at 127.0.0.1:%d" % site.port
        # name, arguments, the password in the environment, the lines on standard error.
        cases = [
            ("an unknown option", line(extra=["-x", "5"]), PASSWORD, ["velt-npc: unknown option -x", USAGE]),
            ("a long option", line(extra=["--help"]), PASSWORD, ["velt-npc: unknown option --help", USAGE]),
            ("no arguments", [], PASSWORD, ["velt-npc: missing -h host", USAGE]),
            ("no npcmode", line()[:6], PASSWORD, ["velt-npc: missing -m npcmode", USAGE]),
            ("a port that is a word", line(port="http"), PASSWORD,
             ["velt-npc: -p http is no port number (1 to 65535)", USAGE]),
            ("a missing npcmode", line(mode="nosuch"), PASSWORD,
             ["velt-npc: cannot load the npcmode npcmodes/nosuch.vmb: No such file or directory"]),
            ("an npcmode that is a FIFO", line(mode="fifo"), PASSWORD,
             ["velt-npc: cannot load the npcmode npcmodes/fifo.vmb: not a regular file"]),
            ("the wrong port", line(port=silent_port), PASSWORD,
             ["velt-npc: no answer from 127.0.0.1:%d (is a server running on that port?)" % silent_port]),
            # -z wins over the environment.
            ("the wrong join password", line(extra=["-z", "guess"]), PASSWORD,
             ["velt-npc: %s refused the join password" % server]),
            ("no join password", line(), None, ["velt-npc: %s refused the join password" % server]),
            ("the bot slot taken", line(name="Second"), PASSWORD,
             ["velt-npc: %s refused to let Second join: no free bot slot (the server's maxnpc)" % server]),
        ]
        for name, args, password, lines in cases:
            status, out, err = run_bot(site, args, password)
            check((status, out, err) == (1, b"", lines),
                  "%s: status %s, output %r, errors %r; expected 1 and %r" % (name, status, out, err, lines))
        check(holder.poll() is None, "the first bot did not stay")
    finally:
        silent.close()
        site.close()


if __name__ == "__main__":
    main()
    finish()
