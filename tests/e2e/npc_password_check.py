"""The server's join password and the bots, on a real velt-server that has one: a bot the
gamemode starts with ConnectNPC joins, yet its argument vector (/proc/<pid>/cmdline, readable by
every user of the machine) does not hold the password, and neither does its environment once it
has read it; a bot started by hand joins with the password in its environment or with -z.

usage: npc_password_check.py <velt-server> <velt-npc> <npc_launch.vmb> <watch.vmb> <idle.vmb>
"""

import os
import subprocess
import sys

from npc_site import Site, check, finish, wait_until

SERVER, NPC, LAUNCH_VMB, WATCH_VMB, IDLE_VMB = sys.argv[1:6]
PASSWORD = "J0inPw7secret"


def proc_bytes(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def bot_started_in(site, name):
    """The id of the velt-npc process named `name` working in the site's directory, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        argv = (proc_bytes(int(entry), "cmdline") or b"").split(b"\0")
        try:
            here = os.readlink("/proc/%s/cwd" % entry) == site.dir
        except OSError:
            continue
        if here and argv[0].endswith(b"velt-npc") and name.encode() in argv:
            return int(entry)
    return None


def main():
    site = Site(SERVER, LAUNCH_VMB, "npc_launch", {"watch": WATCH_VMB, "idle": IDLE_VMB}, maxnpc=3,
                npc_program=NPC)
    try:
        site.add_config("password " + PASSWORD)
        site.start_server()

        def by_hand(name, args, env_password):
            env = {k: v for k, v in os.environ.items() if k != "VELT_NPC_PASSWORD"}
            if env_password:
                env["VELT_NPC_PASSWORD"] = env_password
            bot = subprocess.Popen([NPC, "-h", "127.0.0.1", "-p", str(site.port), "-n", name, "-m", "idle"] + args,
                                   cwd=site.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            site.processes.append(bot)
            return bot.pid

        # name, how it starts (its process id), whether its arguments may hold the password (the
        # operator who gives -z by hand chose so).
        cases = [
            ("Bot", lambda: wait_until(lambda: bot_started_in(site, "Bot")), False),
            ("EnvBot", lambda: by_hand("EnvBot", [], PASSWORD), False),
            ("ArgBot", lambda: by_hand("ArgBot", ["-z", PASSWORD], None), True),
        ]
        for name, start, in_arguments in cases:
            pid = start()
            if not check(pid, "%s: no bot process" % name):
                continue
            check(wait_until(lambda: "[npc:join] %s has joined the server" % name in site.log()),
                  "%s never joined: %r" % (name, site.log()[-2000:]))
            secret = PASSWORD.encode()
            cmdline = proc_bytes(pid, "cmdline")
            check(cmdline is not None and (secret in cmdline) == in_arguments,
                  "%s: the password %s its arguments %r" % (name, "is not in" if in_arguments else "is in", cmdline))
            environ = proc_bytes(pid, "environ")
            check(environ is not None and secret not in environ, "%s: the password is in its environment" % name)
    finally:
        site.close()


if __name__ == "__main__":
    main()
    finish()
