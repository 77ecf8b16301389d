#!/usr/bin/python3
"""Drives and reads a running program through the accessibility bus, for its ui tests.

Usage:
  atspi_driver.py APPLICATION press TIMEOUT_SECONDS LABEL...
  atspi_driver.py APPLICATION press-id TIMEOUT_SECONDS ACCESSIBLE_ID...
  atspi_driver.py APPLICATION tree TIMEOUT_SECONDS ROOT_NAME
  atspi_driver.py APPLICATION window TIMEOUT_SECONDS TITLE

APPLICATION is the name the program registers on the bus (its program name).

press: waits until the program shows up on the bus, then, for each label in order, finds the
push button of that accessible name and invokes its "click" action through the Action
interface. Prints one line per label with what the action call returned; the toolkit may accept
the call and still ignore the press (an insensitive button does), so only the program can say
whether a press took effect. A label that shows only after an earlier press is waited for too.

press-id: the same, the push buttons named by their accessible id (a widget's stable key).

window: finds the frame of that title and prints its width and height on the screen and the
role of its one child, separated by tabs.

tree: finds the node named ROOT_NAME and prints it and every node below it, one line each, in
tree order: depth, role, name, description and the sorted states, separated by tabs (states by
commas).

Exit status: 0 on success, 2 when the program never appeared, 3 when a label or the root names
no node, 4 when a button offers no click action.
"""

import sys
import time

import pyatspi

def find_application(name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            # A window appears some time after the application itself registers.
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def find_node(app, matches, deadline):
    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(app, matches)
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def click_index(action):
    for index in range(action.nActions):
        if action.getName(index) == "click":
            return index
    return None


def press(app, labels, deadline, by_id=False):
    def named(node, label):
        return (node.get_accessible_id() if by_id else node.name) == label

    for label in labels:
        button = find_node(
            app, lambda n: n.getRoleName() == "push button" and named(n, label), deadline)
        if button is None:
            print(f"no push button {'with id' if by_id else 'named'} {label!r}", file=sys.stderr)
            return 3
        action = button.queryAction()
        index = click_index(action)
        if index is None:
            print(f"{label!r} has no click action", file=sys.stderr)
            return 4
        print(f"{label}: click returned {bool(action.doAction(index))}", flush=True)
    return 0


def print_tree(node, depth):
    states = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    fields = [str(depth), node.getRoleName(), node.name or "", node.description or "",
              ",".join(states)]
    # Tabs and line breaks inside a text would break the line format.
    print("\t".join(" ".join(f.split()) for f in fields))
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            print_tree(child, depth + 1)


def tree(app, root_name, deadline):
    root = find_node(app, lambda n: n.name == root_name, deadline)
    if root is None:
        print(f"no node named {root_name!r}", file=sys.stderr)
        return 3
    print_tree(root, 0)
    return 0


def window(app, title, deadline):
    frame = find_node(app, lambda n: n.getRoleName() == "frame" and n.name == title, deadline)
    if frame is None:
        print(f"no frame titled {title!r}", file=sys.stderr)
        return 3
    extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    child = frame.getChildAtIndex(0) if frame.childCount == 1 else None
    print(f"{extents.width}\t{extents.height}\t{child.getRoleName() if child else ''}")
    return 0


def main(argv):
    if len(argv) < 5 or argv[2] not in ("press", "press-id", "tree", "window"):
        print(__doc__, file=sys.stderr)
        return 64
    name, command = argv[1], argv[2]
    deadline = time.monotonic() + float(argv[3])
    app = find_application(name, deadline)
    if app is None:
        print(f"{name} did not appear on the accessibility bus", file=sys.stderr)
        return 2
    if command in ("press", "press-id"):
        return press(app, argv[4:], deadline, by_id=command == "press-id")
    if command == "window":
        return window(app, argv[4], deadline)
    return tree(app, argv[4], deadline)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
