"""Odd files in the operator's folders, on a real velt-server: a FIFO as the custom-model list or
as a model file it names, a FIFO among the plugins, and plugin libraries cut short (after a
copy that failed half-way, say). Nobody ever writes into the FIFOs, so a blocking open would hold
the start-up for good. Each row starts a server that must come up, say in its log what it refused,
load the whole plugin listed after the odd one, and stop cleanly.

usage: odd_files_check.py <velt-server> <lobby.vmb> <a plugin .so>
"""

import os
import shutil
import signal
import subprocess
import sys

from npc_site import WAIT, Site, check, finish, wait_until

SERVER, LOBBY_VMB, PLUGIN = sys.argv[1:4]
READY = "Number of vehicle models: 0"


def artwork(site, config_lines, files):
    os.makedirs(site.path("models"))
    for name, data in files.items():
        if data is None:
            os.mkfifo(site.path("models", name))
        else:
            with open(site.path("models", name), "wb") as f:
                f.write(data)
    if config_lines is None:
        os.mkfifo(site.path("models", "artconfig.txt"))
    else:
        with open(site.path("models", "artconfig.txt"), "w") as f:
            f.write("\n".join(config_lines) + "\n")
    return ["useartwork 1"]


def plugin(site, name, data):
    """`name` in plugins/ (a FIFO when data is None) listed before a whole plugin."""
    os.makedirs(site.path("plugins"))
    shutil.copy(PLUGIN, site.path("plugins", "whole.so"))
    if data is None:
        os.mkfifo(site.path("plugins", name))
    else:
        with open(site.path("plugins", name), "wb") as f:
            f.write(data)
    return ["plugins %s whole.so" % name]


def main():
    with open(PLUGIN, "rb") as f:
        library = f.read()
    cut = "  Failed (plugins/cut.so: %s)"
    # name, setup (writes the odd files, returns the server.cfg lines that name them), the lines
    # the log must hold.
    cases = [
        ("the model list is a FIFO", lambda site: artwork(site, None, {}),
         ["[artwork:error] Bad file: models/artconfig.txt (not a regular file)"]),
        ("a listed model file is a FIFO",
         lambda site: artwork(site, ["AddCharModel(7, 20001, pipe.dff, skin.txd)"], {"pipe.dff": None,
                                                                                      "skin.txd": b"txd"}),
         ["[artwork:error] Bad file: pipe.dff"]),
        ("a plugin is a FIFO", lambda site: plugin(site, "fifo.so", None),
         ["  Failed (plugins/fifo.so: cannot open shared object file: not a regular file)"]),
        ("a plugin cut inside its segments", lambda site: plugin(site, "cut.so", library[:len(library) // 2]),
         [cut % "truncated: a segment lies beyond the end of the file"]),
        ("a plugin cut after its header", lambda site: plugin(site, "cut.so", library[:64]),
         [cut % "truncated: its program headers lie beyond the end of the file"]),
        ("an empty plugin", lambda site: plugin(site, "cut.so", b""), [cut % "too short for a library header"]),
    ]
    for name, setup, lines in cases:
        site = Site(SERVER, LOBBY_VMB, "lobby", {}, maxnpc=0)
        try:
            extra = setup(site)
            site.add_config(*extra)
            site.start_server()
            up = wait_until(lambda: READY in site.log() or site.server.poll() is not None)
            if not check(up and site.server.poll() is None, "%s: the server did not come up: %r"
                         % (name, site.log()[-1500:])):
                continue
            log = site.log().splitlines()
            for line in lines:
                check(any(entry.endswith(line) for entry in log), "%s: no %r in the log" % (name, line))
            if "plugins" in extra[0]:
                check(any(entry.endswith(" Loaded 1 plugins.") for entry in log),
                      "%s: the whole plugin after the odd one did not load" % name)
            site.server.send_signal(signal.SIGTERM)
            try:
                status = site.server.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                status = "still running"
            check(status == 0, "%s: the server stopped with %s" % (name, status))
        finally:
            site.close()


if __name__ == "__main__":
    main()
    finish()
