#!/usr/bin/python3
"""Checks that a running program shows nodes with the given accessible ids on the bus.

Usage: notice_ids.py APPLICATION TIMEOUT_SECONDS ID...

Prints one line per id: the id and the role of its node. Exit status 0 when every id names a
node, 2 when the program never appeared, 3 when an id names none.
"""

import sys
import time

import pyatspi


def find(matches, root, deadline):
    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(root, matches)
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def accessible_id(node):
    try:
        return node.get_accessible_id()
    except Exception:  # a node gone meanwhile
        return None


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 64
    name, deadline = argv[1], time.monotonic() + float(argv[2])
    desktop = pyatspi.Registry.getDesktop(0)
    app = None
    while app is None and time.monotonic() < deadline:
        for index in range(desktop.childCount):
            child = desktop.getChildAtIndex(index)
            if child is not None and child.name == name and child.childCount > 0:
                app = child
        if app is None:
            time.sleep(0.2)
    if app is None:
        print(f"{name} did not appear on the accessibility bus", file=sys.stderr)
        return 2
    for key in argv[3:]:
        node = find(lambda n, key=key: accessible_id(n) == key, app, deadline)
        if node is None:
            print(f"no node with the id {key!r}", file=sys.stderr)
            return 3
        print(f"{key}\t{node.getRoleName()}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
