#!/usr/bin/env python3
"""Fails when the references in docs/ are not what velt-reference prints from the server's tables
now (a setting, callback or native added, removed or changed without regenerating them), or when
velt-reference finds a row of those tables without its documentation. Says how to regenerate.

usage: reference_check.py <velt-reference> <docs directory>
"""

import difflib
import os
import subprocess
import sys
import tempfile

FILES = ("settings.md", "scripting.md")
REGENERATE = ("regenerate them with: cmake --build <build dir> --target reference_docs "
              "(or: <build dir>/tools/reference/velt-reference docs)")


def main(tool, docs):
    failed = False
    with tempfile.TemporaryDirectory(prefix="reference_", dir=os.getcwd()) as fresh:
        run = subprocess.run([tool, fresh], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            print(run.stderr, end="")
            print("FAIL: velt-reference found rows without documentation: document them in their tables")
            return 1
        for name in FILES:
            with open(os.path.join(fresh, name), encoding="utf-8") as f:
                want = f.read().splitlines(keepends=True)
            try:
                with open(os.path.join(docs, name), encoding="utf-8") as f:
                    have = f.read().splitlines(keepends=True)
            except FileNotFoundError:
                have = []
            if have != want:
                failed = True
                diff = list(difflib.unified_diff(have, want, "docs/" + name, "printed now", n=1))
                print("FAIL: docs/%s is behind the server's tables:" % name)
                print("".join(diff[:80]), end="")
                if len(diff) > 80:
                    print("... (%d more lines of difference)" % (len(diff) - 80))
    if failed:
        print(REGENERATE)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
