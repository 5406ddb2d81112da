#!/usr/bin/env python3
"""Fails when a back-end subsystem includes one above it, or when the files
of the back end include each other in a circle.

A subsystem may include itself and those listed under it below; tests,
fuzz targets and test helpers may also include the test helpers of those.
For circles, foo.cpp depends on bar.cpp when it includes bar.hpp, directly
or through other headers; a circle of such files is reported.
"""
import os
import re
import sys

BELOW = {
    "core": set(),
    "testing": {"core"},
    "store": {"core"},
    "prepare": {"core"},
    "execute": {"core", "prepare"},
    "interchange": {"core", "prepare", "store"},
    "shell": {"core", "store", "prepare", "execute", "interchange"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

backend = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "backend")
backend = os.path.normpath(backend)


def is_test(path):
    name = os.path.basename(path)
    parts = path.split(os.sep)
    return (
        "_test." in name
        or name.endswith(("_check.cpp", "_testing.hpp"))
        or "fuzz" in parts
        or "testing" in parts
    )


problems = []
edges = {}
for folder, _, files in os.walk(backend):
    for name in files:
        if not name.endswith((".cpp", ".hpp")):
            continue
        path = os.path.relpath(os.path.join(folder, name), backend)
        subsystem = path.split(os.sep)[0]
        if subsystem not in BELOW:
            problems.append(f"{path}: in no known subsystem; add it to scripts/check_layers.py")
            continue
        with open(os.path.join(backend, path), encoding="utf-8") as source:
            included = INCLUDE.findall(source.read())
        for target in included:
            if not os.path.exists(os.path.join(backend, target)):
                continue  # generated files and includes relative to the file
            other = target.split("/")[0]
            allowed = other == subsystem or other in BELOW[subsystem]
            if not allowed and is_test(path) and other == "testing":
                allowed = True
            if not allowed:
                problems.append(f"{path}: includes {target}, from {other}, above {subsystem}")
            if not is_test(path):
                edges.setdefault(path, set()).add(target)


# Which sources each source depends on: those whose headers it reaches
# through headers.
def implementations(source):
    seen, stack, found = set(), list(edges.get(source, ())), set()
    while stack:
        header = stack.pop()
        if header in seen:
            continue
        seen.add(header)
        implementation = os.path.splitext(header)[0] + ".cpp"
        if implementation != source and os.path.exists(os.path.join(backend, implementation)):
            found.add(implementation)
        stack.extend(edges.get(header, ()))
    return found


sources = sorted(path for path in edges if path.endswith(".cpp"))
depends = {source: implementations(source) for source in sources}
state = {}


def walk(source, trail):
    state[source] = "open"
    for nxt in sorted(depends.get(source, ())):
        if state.get(nxt) == "open":
            circle = trail[trail.index(nxt):] + [nxt]
            problems.append("include circle: " + " -> ".join(circle))
        elif nxt not in state:
            walk(nxt, trail + [nxt])
    state[source] = "done"


for source in sources:
    if source not in state:
        walk(source, [source])

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
