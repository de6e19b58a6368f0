#!/usr/bin/env python3
"""Fails when a program carries code of the network library's extensions.

The extensions (net/ext/) are a library of their own for programs that make one of them; the
server and the bot make none, so none of the functions that library defines may be defined in
either program or in a project library it loads. Static and shared builds alike: a program's own
symbols are read, and those of every project library the dynamic linker would load with it.

Usage: program_links.py <extension library> <program>...
"""
import os
import subprocess
import sys


def code_symbols(path):
    """The functions `path` defines (strong text symbols, mangled)."""
    out = subprocess.run(["nm", "--defined-only", "--format=posix", path], capture_output=True, text=True,
                         check=True).stdout
    symbols = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[1] == "T":
            symbols.add(fields[0])
    return symbols


def loaded_project_libraries(program, project_root):
    """The shared libraries of the build tree that the dynamic linker loads with `program`."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    libraries = []
    for line in out.splitlines():
        if "=>" not in line:
            continue
        target = line.split("=>", 1)[1].split("(")[0].strip()
        if target and os.path.realpath(target).startswith(project_root):
            libraries.append(target)
    return libraries


def demangle(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    extension_library, programs = sys.argv[1], sys.argv[2:]
    extension = code_symbols(extension_library)
    if not extension:
        print(f"{extension_library} defines no functions: nothing to compare against")
        return 1
    # Project libraries live beside the extension library's own build folder tree.
    project_root = os.path.realpath(os.path.join(os.path.dirname(extension_library), "..", ".."))
    faults = 0
    for program in programs:
        carried = set()
        for path in [program] + loaded_project_libraries(program, project_root):
            if os.path.realpath(path) == os.path.realpath(extension_library):
                print(f"{program}: loads {path}")
                faults += 1
                continue
            carried |= code_symbols(path) & extension
        if carried:
            names = sorted(demangle(sorted(carried)))
            print(f"{program}: carries {len(carried)} function(s) of the extensions, e.g. {names[:5]}")
            faults += 1
        else:
            print(f"{program}: no extension code")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
