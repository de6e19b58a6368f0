#!/usr/bin/env python3
"""Fails when a file includes a project header from outside what its folder may use, or when a
server library links a library its folder may not use.

The bot (npc/) and what the server shares with it (server/runtime/, server/shared/) must not reach
into the game server; the virtual machine and the transport stand on their own. The game server's
folders are layered: the console, the HTTP client, the script runtime, the shared game data and the
virtual machine below the game core; the game core and the world pools (one library, as they call
each other) in the middle; the protocol handlers, the natives and the script hosts above it, and
the program's main on top. A folder may use its own layer and those below it, never one above.
Inside the transport each layer includes only those below it (containers and utilities at the
bottom, then crypto and compression, the wire and reliability layer, the peer), and the library's
extensions (net/ext/) are included by nothing but themselves and the tests, so no program builds on
them. Only quoted includes count: system headers are everyone's.

Usage: include_rules.py <source root>
"""
import os
import re
import sys

COMMON = ["common/"]
NET_UTIL = ["net/util/"] + COMMON
NET_CORE = ["net/peer/", "net/wire/", "net/crypto/", "net/compression/"] + NET_UTIL
BELOW_GAME = ["server/console/", "server/http/", "server/runtime/", "server/shared/", "server/vm/"] + NET_CORE
GAME = ["server/game/", "server/world/"] + BELOW_GAME
# Folder (relative to the root, with its sub-folders) -> the folders its files may include from.
RULES = {
    "npc/": ["npc/", "server/vm/", "server/runtime/", "server/shared/"] + NET_CORE,
    "server/": ["server/"] + NET_CORE,
    "server/hosts/": ["server/hosts/", "server/natives/"] + GAME,
    "server/natives/": ["server/natives/"] + GAME,
    "server/protocol/": ["server/protocol/"] + GAME,
    "server/game/": GAME,
    "server/world/": GAME,
    "server/console/": ["server/console/", "server/runtime/", "server/vm/"] + COMMON,
    "server/http/": ["server/http/"] + COMMON,
    "server/runtime/": ["server/runtime/", "server/vm/"] + COMMON,
    "server/shared/": ["server/shared/"] + NET_CORE,
    "server/vm/": ["server/vm/"] + COMMON,
    "net/": NET_CORE,
    "net/peer/": NET_CORE,
    "net/wire/": ["net/wire/", "net/crypto/"] + NET_UTIL,
    "net/crypto/": ["net/crypto/"] + NET_UTIL,
    "net/compression/": ["net/compression/"] + NET_UTIL,
    "net/util/": NET_UTIL,
    "net/ext/": ["net/"] + COMMON,
    "common/": COMMON,
}
# Folder -> the only folders whose files may include from it, checked over the whole tree.
INCLUDED_ONLY_FROM = {
    "net/ext/": ["net/ext/", "tests/"],
}
TOP_LEVEL = ("common/", "net/", "npc/", "server/", "tests/", "tools/", "bench/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".c", ".cpp", ".h")
# A server folder's own library and what it links, or the library its sources are built into.
SERVER_LIBRARY = re.compile(r"velt_add_server_library\(\s*(\w+)([^)]*)\)")
SERVER_SOURCES = re.compile(r"velt_add_server_sources\(\s*(\w+)\s*\)")
OTHER_LIBRARIES = {"velt_net": "net/peer/", "velt_net_ext": "net/ext/", "velt_common": "common/"}


def rule_for(path):
    """The allowed folders of the most specific rule covering `path`, or None."""
    best = None
    for folder in RULES:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(including, target):
    """`target` as a path from the root: includes are written from the root, or next to the file."""
    if target.startswith(TOP_LEVEL):
        return os.path.normpath(target)
    return os.path.normpath(os.path.join(os.path.dirname(including), target))


def sources(root):
    """Every C and C++ file under the top-level folders, as a path from the root."""
    for top in TOP_LEVEL:
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(directory, name), root)


def includes(root, path):
    """(line number, included path from the root) of each quoted include of `path`."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, resolve(path, match.group(1))


def check_includes(root):
    faults = []
    for path in sources(root):
        rule = rule_for(path)
        for number, target in includes(root, path):
            if rule is not None and not target.startswith(tuple(RULES[rule])):
                faults.append(f"{path}:{number}: includes {target}, outside what {rule} may use "
                              f"({', '.join(RULES[rule])})")
                continue
            for folder, users in INCLUDED_ONLY_FROM.items():
                if target.startswith(folder) and not path.startswith(tuple(users)):
                    faults.append(f"{path}:{number}: includes {target}, which only {', '.join(users)} may use")
    return faults


def check_links(root):
    """Every velt_ library a server folder's library links must come from a folder it may use."""
    server = os.path.join(root, "server")
    folders_of = {}  # library -> the server folders built into it
    links = {}  # (folder, library) -> what the folder's CMakeLists.txt links it with
    for name in sorted(os.listdir(server)):
        listing = os.path.join(server, name, "CMakeLists.txt")
        if not os.path.isfile(listing):
            continue
        folder = f"server/{name}/"
        with open(listing, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for match in SERVER_LIBRARY.finditer(text):
            folders_of.setdefault(match.group(1), []).append(folder)
            links[(folder, match.group(1))] = [w for w in match.group(2).split() if w.startswith("velt_")]
        for match in SERVER_SOURCES.finditer(text):
            folders_of.setdefault(match.group(1), []).append(folder)
    faults = []
    for (folder, library), linked in sorted(links.items()):
        for other in linked:
            targets = folders_of.get(other) or [OTHER_LIBRARIES.get(other, f"server/{other[len('velt_'):]}/")]
            for member in folders_of[library]:
                for target in targets:
                    if not target.startswith(tuple(RULES[member])):
                        faults.append(f"{folder}CMakeLists.txt: {library} links {other} ({target}), outside "
                                      f"what {member} may use ({', '.join(RULES[member])})")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = check_includes(sys.argv[1]) + check_links(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or link(s) break the folder rules")
        return 1
    print(f"include and link rules hold for {', '.join(RULES)}; {', '.join(INCLUDED_ONLY_FROM)} kept to its users")
    return 0


if __name__ == "__main__":
    sys.exit(main())
