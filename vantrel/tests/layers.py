#!/usr/bin/python3
"""Fails when a file of the game program includes a header of a folder above its own.

The order is read from docs/architecture.md (its "### `folder/`" headings, bottom first), so
the document and the check cannot drift apart. Every source and header under vantrel/src and
vantrel/include/vantrel belongs to the folder its path starts with; an include of
"vantrel/<folder>/..." names the folder of the header. Headers of the libraries are not game
folders and are not checked here.

Usage: layers.py <checkout>
"""

import pathlib
import re
import sys

HEADING = re.compile(r"^### `([a-z_]+)/`\s*$", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s+"vantrel/([a-z_0-9]+)/', re.MULTILINE)


def main() -> int:
    top = pathlib.Path(sys.argv[1])
    order = HEADING.findall((top / "docs/architecture.md").read_text(encoding="utf-8"))
    if not order:
        print("docs/architecture.md names no folders")
        return 1
    rank = {folder: i for i, folder in enumerate(order)}
    game = top / "vantrel"
    roots = [game / "src", game / "include/vantrel"]
    present = {p.name for root in roots for p in root.iterdir() if p.is_dir() and any(p.rglob("*.?pp"))}
    failures = [f"{name}/ is not in docs/architecture.md" for name in sorted(present - set(order))]
    failures += [f"{name}/ of docs/architecture.md does not exist" for name in order if name not in present]
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix not in (".cpp", ".hpp") or not path.is_file():
                continue
            own = path.relative_to(root).parts[0]
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                used = match.group(1)
                if used in rank and own in rank and rank[used] > rank[own]:
                    line = text.count("\n", 0, match.start()) + 1
                    failures.append(f"{path.relative_to(top)}:{line}: {own}/ includes {used}/, a layer above it")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
