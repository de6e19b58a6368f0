"""A crowd of bots stopped together: 100 velt-npc joined to one velt-server are given TERM at the
same moment. Each says goodbye and the server sees each of them leave with the quit reason, not
at the connection timeout; 100 new bots started half a second later all join, none refused for
want of a free bot slot.

usage: npc_crowd_check.py <velt-server> <velt-npc> <gamemode.vmb> <idle.vmb>
"""

import re
import signal
import subprocess
import sys
import threading
import time

from npc_site import Site, WAIT, check, finish, wait_until

SERVER, NPC, GAMEMODE_VMB, IDLE_VMB = sys.argv[1:5]
CROWD = 100
PARTED = re.compile(r"\[npc:part\] (Crowd\d+) has left the server \(\d+:(\d)\)")


def joined(site, prefix):
    return len(re.findall(r"\[npc:join\] %s\d+ has joined the server" % prefix, site.log()))


def main():
    site = Site(SERVER, GAMEMODE_VMB, "npc_classes", {"idle": IDLE_VMB}, CROWD)
    site.add_config("playertimeout 10000", "maxplayers 250")
    try:
        if not site.start_server():
            return
        first = [site.start_bot(NPC, "Crowd%d" % i, "idle") for i in range(CROWD)]
        if not check(wait_until(lambda: joined(site, "Crowd") == CROWD, 4 * WAIT),
                     "only %d of %d bots joined" % (joined(site, "Crowd"), CROWD)):
            return
        for bot in first:
            bot.send_signal(signal.SIGTERM)
        stopped = time.monotonic()
        # Timed apart from the later crowd, whose hundred starts take seconds of their own on a
        # sanitizer build.
        parted_at = []
        watcher = threading.Thread(target=lambda: parted_at.append(
            wait_until(lambda: len(PARTED.findall(site.log())) == CROWD, WAIT) and time.monotonic()))
        watcher.start()
        time.sleep(0.5)
        second = [site.start_bot(NPC, "Later%d" % i, "idle", subprocess.PIPE) for i in range(CROWD)]
        watcher.join()
        all_parted = bool(parted_at[0])
        took = (parted_at[0] or time.monotonic()) - stopped
        parted = PARTED.findall(site.log())
        check(all_parted, "only %d of %d bots parted" % (len(parted), CROWD))
        # By their goodbye, not at the connection timeout: the reason says which. How soon is not
        # for a test to bound, beside whatever else a busy machine runs.
        timed_out = [name for name, reason in parted if reason != "1"]
        check(not timed_out, "parted by a timeout, not their goodbye: %s" % timed_out)
        print("the crowd parted within %.2f s" % took)
        check(wait_until(lambda: joined(site, "Later") == CROWD, 4 * WAIT),
              "only %d of %d later bots joined" % (joined(site, "Later"), CROWD))
        for bot in second:
            if bot.poll() is not None:
                out, err = bot.communicate()
                check(False, "a later bot ended with status %s: %r" % (bot.returncode, err))
        for bot in first:
            try:
                check(bot.wait(timeout=WAIT) == 0, "a stopped bot ended with status %s" % bot.returncode)
            except subprocess.TimeoutExpired:
                check(False, "a stopped bot did not end")
    finally:
        site.close()


main()
finish()
