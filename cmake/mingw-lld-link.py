#!/usr/bin/python3
"""Links a mingw-w64 program with lld instead of GNU ld.

The cross compiler names its linker by absolute path and ignores -fuse-ld=lld, and GNU ld takes
twenty seconds and more for each of the big-object test programs where lld takes a fraction of
one. CMake runs this as the link launcher:

    mingw-lld-link.py LLD COMPILER ARGS...

It asks the compiler driver for the linker command it would run (-###), which holds the start
files, the libraries and the options the toolchain's specs add, and runs that command with lld
in GNU ld's place (lld takes GNU ld's options for this target). The linker plugin's options are
for GNU ld's link-time optimisation, which no build of ours uses, and are left out."""

import os
import shlex
import subprocess
import sys


def main() -> int:
    if len(sys.argv) < 3:
        print("usage: mingw-lld-link.py LLD COMPILER ARGS...", file=sys.stderr)
        return 2
    lld, link = sys.argv[1], sys.argv[2:]
    shown = subprocess.run(link + ["-###"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if shown.returncode != 0:
        # The driver's own complaint about the command, as the real link would have given it.
        sys.stderr.write(shown.stderr)
        return shown.returncode
    linker = None
    for line in shown.stderr.splitlines():
        words = shlex.split(line) if line.startswith(" ") else []
        if words and os.path.basename(words[0]) == "collect2":
            linker = words[1:]
    if linker is None:
        print("mingw-lld-link.py: the compiler driver showed no link command for: " + shlex.join(link),
              file=sys.stderr)
        return 1
    command = [lld]
    skip = False
    for word in linker:
        if skip:
            skip = False
        elif word == "-plugin":
            skip = True
        elif not word.startswith("-plugin-opt"):
            command.append(word)
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
