"""Odd files in the operator's folders, on a real velt-server: a FIFO as the ban list, as the
custom-model list or as a model file it names, lists and model files of gigabytes (sparse, so
nothing is worth reading), a FIFO among the plugins, plugin libraries cut short (after a copy that
failed half-way, say), with a loadable segment laid over another or whose dynamic section points
outside the file, a plugin that is not there and a library that is no plugin. Nobody ever writes
into the FIFOs, so a blocking open would hold the start-up for good. Each row starts a server that
must come up, say in its log what it refused (and on standard error what the operator must mend),
load the whole plugin listed after the odd one, and stop cleanly.

usage: odd_files_check.py <velt-server> <lobby.vmb> <a plugin .so> <a library without the plugin exports>
"""

import os
import shutil
import signal
import struct
import subprocess
import sys

from npc_site import WAIT, Site, check, finish, wait_until

SERVER, LOBBY_VMB, PLUGIN, NOT_A_PLUGIN = sys.argv[1:5]
READY = "Number of vehicle models: 0"
PT_LOAD, PT_DYNAMIC = 1, 2
DT_NEEDED, DT_STRTAB = 1, 5
GIGABYTES = 3 << 30
FAR = 0x7FFF0000  # an address no segment of a small library reaches


def segments(library):
    """(type, file offset, address, size in the file, offset of the program header) of each
    program header of a 64-bit little-endian library."""
    table, = struct.unpack_from("<Q", library, 32)
    size, count = struct.unpack_from("<HH", library, 54)
    for i in range(count):
        at = table + i * size
        kind, _, offset, address, _, filesz = struct.unpack_from("<IIQQQQ", library, at)
        yield kind, offset, address, filesz, at


def cut_inside_last_segment(library):
    """The library cut half-way through the loadable segment that ends last in the file: where
    that is follows from its program headers, not from the file's length, which debug information
    after the segments makes larger in some builds than in others."""
    ends = [(offset + filesz, offset) for kind, offset, _, filesz, _ in segments(library)
            if kind == PT_LOAD and filesz > 0]
    end, start = max(ends)
    return library[:start + (end - start) // 2]


def with_second_load_over_first(library):
    """The library with its second loadable segment mapped where its first one starts, at the same
    distance from its file offset's page (so the loader takes the alignment and goes on to map it)."""
    out = bytearray(library)
    loads = [(offset, address, at) for kind, offset, address, _, at in segments(library) if kind == PT_LOAD]
    (_, first, _), (offset, _, at) = loads[0], loads[1]
    moved = first - (first % 4096) + offset % 4096
    struct.pack_into("<QQ", out, at + 16, moved, moved)
    return bytes(out)


def with_dynamic_address(library, address):
    """The library with its dynamic segment mapped at `address`."""
    out = bytearray(library)
    for kind, _, _, _, at in segments(library):
        if kind == PT_DYNAMIC:
            struct.pack_into("<Q", out, at + 16, address)
    return bytes(out)


def with_dynamic_value(library, tag, value):
    """The library with the first entry `tag` of its dynamic table set to `value`."""
    out = bytearray(library)
    table = next(offset for kind, offset, _, _, _ in segments(library) if kind == PT_DYNAMIC)
    at = table
    while True:
        found, = struct.unpack_from("<Q", library, at)
        if found == tag:
            struct.pack_into("<Q", out, at + 8, value)
            return bytes(out)
        if found == 0:
            raise SystemExit("no dynamic entry %d in %s" % (tag, PLUGIN))
        at += 16


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def artwork(site, config_lines, files):
    """The model list (a FIFO when config_lines is None, a sparse file of that many bytes when it
    is a number) and the files: a FIFO for None, a sparse file for a number, else the bytes."""
    os.makedirs(site.path("models"))
    for name, data in files.items():
        if data is None:
            os.mkfifo(site.path("models", name))
        elif isinstance(data, int):
            sparse(site.path("models", name), data)
        else:
            with open(site.path("models", name), "wb") as f:
                f.write(data)
    if config_lines is None:
        os.mkfifo(site.path("models", "artconfig.txt"))
    elif isinstance(config_lines, int):
        sparse(site.path("models", "artconfig.txt"), config_lines)
    else:
        with open(site.path("models", "artconfig.txt"), "w") as f:
            f.write("\n".join(config_lines) + "\n")
    return ["useartwork 1"]


def plugin(site, name, data):
    """`name` in plugins/ (a FIFO when data is None, nothing when it is False) listed before a
    whole plugin."""
    os.makedirs(site.path("plugins"))
    shutil.copy(PLUGIN, site.path("plugins", "whole.so"))
    if data is None:
        os.mkfifo(site.path("plugins", name))
    elif data is False:
        pass
    else:
        with open(site.path("plugins", name), "wb") as f:
            f.write(data)
    return ["plugins %s whole.so" % name]


def main():
    with open(PLUGIN, "rb") as f:
        library = f.read()
    with open(NOT_A_PLUGIN, "rb") as f:
        not_a_plugin = f.read()
    cut = "  Failed (plugins/cut.so: %s)"
    lies = "  Failed (plugins/lies.so: %s)"
    missing = "plugins/nosuch.so: cannot open shared object file: No such file or directory"
    ban_fifo = "Ban list velt.ban not loaded: not a regular file; no address is banned."
    # name, setup (writes the odd files, returns the server.cfg lines that name them), the lines
    # the log must hold, the lines standard error must hold.
    cases = [
        ("the model list is a FIFO", lambda site: artwork(site, None, {}),
         ["[artwork:error] Bad file: models/artconfig.txt (not a regular file)"], []),
        ("a model list of gigabytes", lambda site: artwork(site, GIGABYTES, {}),
         ["[artwork:error] Bad file: models/artconfig.txt (%d bytes, more than a list of 65536 models can take)"
          % GIGABYTES], []),
        ("a listed model file is a FIFO",
         lambda site: artwork(site, ["AddCharModel(7, 20001, pipe.dff, skin.txd)"], {"pipe.dff": None,
                                                                                      "skin.txd": b"txd"}),
         ["[artwork:error] Bad file: pipe.dff"], []),
        ("a listed model file of gigabytes",
         lambda site: artwork(site, ["AddCharModel(7, 20001, huge.dff, skin.txd)"], {"huge.dff": GIGABYTES,
                                                                                      "skin.txd": b"txd"}),
         ["[artwork:error] Bad file: huge.dff"], []),
        ("the ban list is a FIFO", lambda site: os.mkfifo(site.path("velt.ban")) or [],
         [ban_fifo], [ban_fifo]),
        ("a plugin is a FIFO", lambda site: plugin(site, "fifo.so", None),
         ["  Failed (plugins/fifo.so: cannot open shared object file: not a regular file)"], []),
        ("a plugin cut inside its segments", lambda site: plugin(site, "cut.so", cut_inside_last_segment(library)),
         [cut % "truncated: a segment lies beyond the end of the file"], []),
        ("a plugin cut after its header", lambda site: plugin(site, "cut.so", library[:64]),
         [cut % "truncated: its program headers lie beyond the end of the file"], []),
        ("an empty plugin", lambda site: plugin(site, "cut.so", b""), [cut % "too short for a library header"], []),
        ("a plugin whose second loadable segment lies over its first",
         lambda site: plugin(site, "lies.so", with_second_load_over_first(library)),
         [lies % "its loadable segments overlap or are out of order"], []),
        ("a plugin whose dynamic table lies outside its segments",
         lambda site: plugin(site, "lies.so", with_dynamic_address(library, FAR)),
         [lies % "its dynamic table lies outside its segments"], []),
        ("a plugin whose string table lies outside its segments",
         lambda site: plugin(site, "lies.so", with_dynamic_value(library, DT_STRTAB, FAR)),
         [lies % "its string table lies outside its segments"], []),
        ("a plugin whose needed library's name lies outside its string table",
         lambda site: plugin(site, "lies.so", with_dynamic_value(library, DT_NEEDED, FAR)),
         [lies % "a library name lies outside its string table"], []),
        ("a plugin that is not there", lambda site: plugin(site, "nosuch.so", False),
         ["  Failed (%s)" % missing], ["Unable to load plugin 'nosuch.so': %s." % missing]),
        ("a library without the plugin exports", lambda site: plugin(site, "noload.so", not_a_plugin),
         ["  Plugin does not conform to architecture: it does not export Load."],
         ["Unable to load plugin 'noload.so': it does not export Load, so it is no plugin."]),
    ]
    for name, setup, lines, said in cases:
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
            errors = site.read("server_errors.txt").splitlines()
            for line in said:
                check(line in errors, "%s: no %r on standard error: %r" % (name, line, errors))
            if extra and "plugins" in extra[0]:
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
