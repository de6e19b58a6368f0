#!/usr/bin/env python3
"""Fails when the references in docs/ are not what velt-reference prints from the server's tables
now (a setting, callback or native added, removed or changed without regenerating them), when
velt-reference finds a row of those tables without its documentation, or when a row (or a part
of the text around the tables) lacks what a newcomer's first gamemode and first server need from
it, as listed in REQUIRED; when a public the server's code names ("On..." in server/) is no
callback of scripting.md; and when a hand-written guide lacks what HAND_WRITTEN lists. Says how to
regenerate.

usage: reference_check.py <velt-reference> <docs directory>
"""

import difflib
import os
import re
import subprocess
import sys
import tempfile

FILES = ("settings.md", "commands.md", "scripting.md")

# What each place must say, and what it must no longer say (a claim the server stopped making
# true). A place is a table row by its name, "intro" (the text before the first heading of the
# second level) or a "## " heading with its text.
FLOOD_LIMIT = (["a connected client", "stays connected", "not yet set up", "refused for 60 s"], ["banned"])
REQUIRED = {
    "scripting.md": [
        # How a script passes what the rows do not show.
        ("intro", ["`...` arguments go by address", "never the value itself", "without an error",
                   "every argument is pushed by hand, those with a default too",
                   "`strcmp` takes 4 arguments, `floatcos` 2",
                   "then their size in bytes (`push.c 0` for none), then `call`", "\"Stack underflow\"",
                   "0xRRGGBBAA: red in the highest byte", "alpha in the lowest", "0xAARRGGBB"], []),
        ("## Format texts", ["`%d`, `%i`", "`%x`", "`%f`", "`%s`", "`%c`", "`%%`", "Width:", "Precision:",
                             "| any other character | nothing | the character itself",
                             "A conversion with no value left writes nothing", "4095"], []),
        ("format", ["[Format texts](#format-texts)", "goes by address"], []),
        ("printf", ["[Format texts](#format-texts)", "goes by address"], []),
        ("SetTimerEx", ["`a` an array", "`s` a text", "goes by address"], []),
        ("CallLocalFunction", ["goes by address"], []),
        ("CallRemoteFunction", ["goes by address"], []),
        ("HTTP", ["response_code is the HTTP status", "1 the host name did not resolve", "2 no socket",
                  "3 the connection failed", "4 the request could not be sent (also a type outside 1 to 3",
                  "5 the response exceeds", "6 no response"], []),
        ("CreatePlayerTextDraw", ["0 when the player is not connected, the same as a connected player's first id"],
         []),
        # What a script is told that it could otherwise take for success.
        ("format", ["0, and nothing written, when len is below 1"], ["0 when output cannot hold it"]),
        ("fwrite", ["a full disk may show in a later call, or only in fclose's 0",
                    "every later write to the file fails too"], []),
        ("fclose", ["0 for an invalid handle, or when a write to the file failed"], []),
        ("GameModeExit", ["the current gamemode runs on"], []),
        ("AddMenuItem", ["0 when the menu does not exist, the same as a first row"], []),
        ("SetTimer", ["a timer for a public the script lacks never runs"], []),
        ("ShowPlayerDialog", ["style: 0 a message box, 1 a line to type into", "2 a list", "3 a line to type into "
                              "that hides what is typed"], []),
        ("fread", ["size counts cells", "not bytes", "at most size - 1 characters"], []),
        # The publics a host runs in one script alone are callbacks too.
        ("OnFilterScriptInit", ["A filterscript has loaded", "runs in that filterscript alone"], []),
        ("OnFilterScriptExit", ["A filterscript is unloaded", "runs in that filterscript alone"], []),
    ],
    "commands.md": [
        # What an operator's line does where it is easy to get wrong.
        ("intro", ["settings.md", "OnRconCommand", "take settings only", "says why",
                   "whether the line did anything"], []),
        ("echo", ["Logs the text"], []),
        ("exec", ["`.cfg`, which exec adds", "each line that names a setting sets it", "a command among them",
                  "is ignored", "when no line of it names a setting"], []),
        ("banip", ["pattern of four parts", "0 to 255 or \\*", "10.0.\\*.\\* bans 10.0.0.0 to 10.0.255.255"], []),
        ("unbanip", ["of exactly that text", "stays banned until the pattern itself is removed",
                     "names the entry that still bans it"], []),
        ("reloadbans", ["velt.ban", "USR2"], []),
        ("reloadlog", ["server_log.txt", "USR1"], []),
        ("loadfs", ["filterscripts/&lt;name&gt;.vmb", "Refused"], []),
        ("unloadfs", ["OnFilterScriptExit", "Refused"], []),
        ("reloadfs", ["loads it again", "Refused"], []),
    ],
    "settings.md": [
        ("lanmode", ["| server.cfg only |", "read once"], ["| any time |"]),
        ("maxplayers", ["| 1 to 1000 |", "below 1 the start is refused"], []),
        ("worldtime", ["as SetWorldTime last set it", "writing it changes this text and nothing else",
                       "as in server.cfg"], []),
        ("sleep", ["| 0 to 100 |", "a whole processor core"], []),
        ("output", ["at most 2,047 bytes", "`print`", "is cut there", "The count is of the text alone",
                    "the time stamp comes before the text", "2,058 bytes"], []),
        ("plugins", ["the file's name as it is, `.so` included", "does not add `.so`"], []),
        ("weather", ["players get weather 1", "query rules publish this value (10 by default)"], []),
        ("playertimeout", ["a change applies to the connections made after it"], []),
        ("ackslimit",) + FLOOD_LIMIT,
        ("messageholelimit",) + FLOOD_LIMIT,
        ("messageslimit",) + FLOOD_LIMIT,
    ],
}

# Guides written by hand, relative to the top of the source tree: a "## " heading of each and what
# its text must say (blanks and line breaks count alike, as the text is wrapped by hand).
HAND_WRITTEN = {
    "tools/vmasm/README.md": [
        ("## Your own gamemode", ["build/release/tools/vmasm/vmasm", "server/default-config/gamemodes/demo.vasm",
                                  "-o run/gamemodes/mymode.vmb"]),
        ("## Calling conventions", ["those shown with a default in `docs/scripting.md` (`x = v`) too",
                                    "the assembler fills in nothing", "`format`, `printf`, `SetTimerEx`,",
                                    "`CallLocalFunction`, `CallRemoteFunction`) go by address",
                                    "never the value", "then their size in bytes (`push.c 0` when it takes none), "
                                    "then `call`", "The size is not optional"]),
    ],
    "README.md": [
        ("## Administering a running server", ["That queue holds 64 lines", "dropped unanswered",
                                               "64 run for each pass the burst spans",
                                               "queries dropped unanswered: they came faster than the server "
                                               "answers", "not even a ping ('p')",
                                               "`unbanip` of an address no ban entry bans",
                                               "[docs/commands.md](docs/commands.md)", "tools/admin/velt_admin.py",
                                               "no wording decides it"]),
        ("## Logs", ["its control bytes are written visibly", "a line break as the two characters `\\n`",
                     "(`\\x1b`)", "bytes from 0x80 up stay as they are", "Every line goes through that one rule",
                     "[cut at a zero byte: 3 of 8 bytes taken]"]),
        ("## Two commands on a fresh machine", ["`make run` installs only what the server needs to build and run",
                                                "`make test` adds", "fails on a new one"]),
    ],
    "tests/wire/README.md": [
        ("## Connecting", ['pass `password="s3cret\\0"`', "terminating zero byte",
                           'Without the `"\\0"` the server refuses the connection as "bad password"']),
    ],
}


def place(text, key):
    """The text of one place of a reference, or None when there is no such place."""
    if key == "intro":
        return text.split("\n## ", 1)[0]
    if key.startswith("## "):
        at = text.find("\n" + key + "\n")
        return None if at < 0 else text[at + 1:].split("\n## ", 1)[0]
    for line in text.splitlines():
        if line.startswith("| `%s(" % key) or line.startswith("| `%s` |" % key):
            return line
    return None


def lacking(name, text):
    """A line per place of REQUIRED[name] that is missing, lacks a phrase or holds a refused one."""
    found = []
    for key, musts, must_nots in REQUIRED.get(name, []):
        part = place(text, key)
        if part is None:
            found.append("%s: no %s" % (name, key))
            continue
        found += ["%s, %s: does not say %r" % (name, key, m) for m in musts if m not in part]
        found += ["%s, %s: still says %r" % (name, key, m) for m in must_nots if m in part]
    return found
def guides_lacking(top):
    """A line per place of HAND_WRITTEN that is missing or lacks a phrase."""
    found = []
    for name, places in HAND_WRITTEN.items():
        with open(os.path.join(top, name), encoding="utf-8") as f:
            text = f.read()
        for key, musts in places:
            part = place(text, key)
            if part is None:
                found.append("%s: no %s" % (name, key))
                continue
            flat = " ".join(part.split())
            found += ["%s, %s: does not say %r" % (name, key, m) for m in musts if m not in flat]
    return found


def unlisted_publics(top, scripting):
    """A line per public whose name the server's code spells out ("OnSomething") and that the
    callbacks of scripting.md do not list: a host that raises a public by its name must have it in
    one of the tables the reference is printed from."""
    found = []
    for folder, _, names in os.walk(os.path.join(top, "server")):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for public in sorted(set(re.findall(r'"(On[A-Z][A-Za-z]*)"', f.read()))):
                    if "| `%s(" % public not in scripting:
                        found.append("%s names the public %s, which scripting.md does not list"
                                     % (os.path.relpath(path, top), public))
    return found


REGENERATE = ("regenerate them with: cmake --build <build dir> --target reference_docs "
              "(or: <build dir>/tools/reference/velt-reference docs)")


def main(tool, docs):
    failed = behind = False
    with tempfile.TemporaryDirectory(prefix="reference_", dir=os.getcwd()) as fresh:
        run = subprocess.run([tool, fresh], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            print(run.stderr, end="")
            print("FAIL: velt-reference found rows without documentation: document them in their tables")
            return 1
        for name in FILES:
            with open(os.path.join(fresh, name), encoding="utf-8") as f:
                printed = f.read()
            want = printed.splitlines(keepends=True)
            if name == "scripting.md":
                for line in unlisted_publics(os.path.dirname(os.path.abspath(docs)), printed):
                    failed = True
                    print("FAIL: %s (add it to a table of server/runtime/ScriptCallbacks.h)" % line)
            for line in lacking(name, printed):
                failed = True
                print("FAIL: %s (say it in the row's table, or in tools/reference for the text around them)"
                      % line)
            try:
                with open(os.path.join(docs, name), encoding="utf-8") as f:
                    have = f.read().splitlines(keepends=True)
            except FileNotFoundError:
                have = []
            if have != want:
                failed = behind = True
                diff = list(difflib.unified_diff(have, want, "docs/" + name, "printed now", n=1))
                print("FAIL: docs/%s is behind the server's tables:" % name)
                print("".join(diff[:80]), end="")
                if len(diff) > 80:
                    print("... (%d more lines of difference)" % (len(diff) - 80))
    for line in guides_lacking(os.path.dirname(os.path.abspath(docs))):
        failed = True
        print("FAIL: %s" % line)
    if behind:
        print(REGENERATE)
    if failed:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
