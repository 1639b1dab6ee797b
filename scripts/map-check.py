#!/usr/bin/env python3
"""Checks that docs/ARCHITECTURE.md stays a true map of the tree: every file and folder it
names in backticks exists, and every product source file (the programs' own code, tests and
benchmarks aside) is named in it, by its path, its file name or its name without extension."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
text = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
names = set(re.findall(r"`([^`\n]+)`", text))

# Folders of the programs' own code, as the map's layers name them.
product = ["app", "cli", "window", "engine", "sweep", "verify", "midi", "platform"]
# Include roots: a path in the map may be written from the layer's own root (mm/, forms/, base/).
roots = ["", "platform/"]

problems = []


def exists(name):
    # A module may be named without its extension: its header or its source.
    return any((root / (r + name + ext)).exists() for r in roots for ext in ("", ".h", ".cpp"))


# A named path names its last part too: `platform/mm/AlsaDriver` names AlsaDriver.
names |= {n.rstrip("/").split("/")[-1] for n in list(names) if "/" in n}
# A name with its extension names the module: `Io.h` names Io.
names |= {re.sub(r"\.(h|cpp)$", "", n) for n in list(names)}


for name in sorted(names):
    # A path: a folder or file of the tree, written with a slash.
    if "/" not in name or " " in name or name.startswith(("#", "-", "$")):
        continue
    candidate = name.split(":")[0].rstrip("/")
    if not re.fullmatch(r"[A-Za-z0-9_.\-/]+", candidate):
        continue
    if re.match(r"^(velorin|client|relay|[a-z]+:)", name) and ":" in name:
        continue  # a JACK port's name
    if not exists(candidate):
        problems.append(f"the map names {name}, which is not in the tree")

for folder in product:
    for path in sorted((root / folder).rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        short = rel[len("platform/"):] if rel.startswith("platform/") else rel
        stem = path.stem
        known = {rel, short, path.name, stem}
        if not any(n in names for n in known):
            problems.append(f"{rel} is not named in the map")

for p in problems:
    print(p)
if problems:
    print(f"docs/ARCHITECTURE.md: {len(problems)} problem(s)", file=sys.stderr)
    sys.exit(1)
print("docs/ARCHITECTURE.md names every product file, and every path it names exists")
