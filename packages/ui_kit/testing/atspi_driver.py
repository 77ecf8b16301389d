#!/usr/bin/python3
"""Drives and reads a running program through the accessibility bus, for its ui tests.

Usage:
  atspi_driver.py APPLICATION press TIMEOUT_SECONDS LABEL...
  atspi_driver.py APPLICATION press-id TIMEOUT_SECONDS ID...
  atspi_driver.py APPLICATION tree TIMEOUT_SECONDS ROOT_NAME
  atspi_driver.py APPLICATION window TIMEOUT_SECONDS TITLE
  atspi_driver.py APPLICATION watch TIMEOUT_SECONDS OUT_FILE STOP_FILE

APPLICATION is the name the program registers on the bus (its program name).

press: waits until the program shows up on the bus, then, for each label in order, finds the
push button of that accessible name and invokes its "click" action through the Action
interface. Prints one line per label with what the action call returned; the toolkit may accept
the call and still ignore the press (an insensitive button does), so only the program can say
whether a press took effect. A label that shows only after an earlier press is waited for too.

press-id: the same for the node of each accessible id in order (the widget's key): the node
itself when it offers a "click" action, else the first push or toggle button below it.

window: finds the frame of that title and prints its width and height on the screen and the
role of its one child, separated by tabs.

tree: finds the node named ROOT_NAME and prints it and every node below it, one line each, in
tree order: depth, role, name, description and the sorted states, separated by tabs (states by
commas).

watch: writes "watching" to OUT_FILE once it listens, then one line for each announcement a
live region of the program makes (a node whose "live" attribute is set becomes showing, or takes
a new accessible name): the event type, the node's accessible id, name, description and "live"
value, separated by tabs; until STOP_FILE exists or the timeout passes.

Exit status: 0 on success, 2 when the program never appeared, 3 when a label or the root names
no node, 4 when a button offers no click action.
"""

import os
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


def press(app, labels, deadline):
    for label in labels:
        button = find_node(
            app, lambda n: n.getRoleName() == "push button" and n.name == label, deadline)
        if button is None:
            print(f"no push button named {label!r}", file=sys.stderr)
            return 3
        action = button.queryAction()
        index = click_index(action)
        if index is None:
            print(f"{label!r} has no click action", file=sys.stderr)
            return 4
        print(f"{label}: click returned {bool(action.doAction(index))}", flush=True)
    return 0


def accessible_id(node):
    try:
        return node.get_accessible_id()
    except Exception:  # an older bus without ids, or a node gone meanwhile
        return None


def clickable(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None
    return action if click_index(action) is not None else None


def press_ids(app, ids, deadline):
    for key in ids:
        node = find_node(app, lambda n: accessible_id(n) == key, deadline)
        if node is None:
            print(f"no node with the id {key!r}", file=sys.stderr)
            return 3
        action = clickable(node)
        if action is None:
            button = pyatspi.findDescendant(
                node, lambda n: n.getRoleName() in ("push button", "toggle button"))
            action = clickable(button) if button is not None else None
        if action is None:
            print(f"{key!r} has no click action", file=sys.stderr)
            return 4
        print(f"{key}: click returned {bool(action.doAction(click_index(action)))}", flush=True)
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


def live_value(node):
    for attribute in node.getAttributes():
        name, _, value = attribute.partition(":")
        if name == "live":
            return value
    return None


def watch(app_name, out_path, stop_path, deadline):
    from gi.repository import GLib

    out = open(out_path, "w", encoding="utf-8")

    def on_event(event):
        try:
            if event.host_application.name != app_name:
                return
            if event.type.startswith("object:state-changed:showing") and not event.detail1:
                return
            node = event.source
            live = live_value(node)
            if live is None:
                return
            fields = [event.type, accessible_id(node) or "", node.name or "",
                      node.description or "", live]
        except Exception:  # a node gone meanwhile announces nothing
            return
        out.write("\t".join(" ".join(f.split()) for f in fields) + "\n")
        out.flush()

    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:showing", "object:property-change:accessible-name")
    out.write("watching\n")
    out.flush()

    def check():
        if os.path.exists(stop_path) or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(50, check)
    pyatspi.Registry.start()
    out.close()
    return 0


def main(argv):
    if len(argv) == 6 and argv[2] == "watch":
        name = argv[1]
        deadline = time.monotonic() + float(argv[3])
        if find_application(name, deadline) is None:
            print(f"{name} did not appear on the accessibility bus", file=sys.stderr)
            return 2
        return watch(name, argv[4], argv[5], deadline)
    if len(argv) < 5 or argv[2] not in ("press", "press-id", "tree", "window"):
        print(__doc__, file=sys.stderr)
        return 64
    name, command = argv[1], argv[2]
    deadline = time.monotonic() + float(argv[3])
    app = find_application(name, deadline)
    if app is None:
        print(f"{name} did not appear on the accessibility bus", file=sys.stderr)
        return 2
    if command == "press":
        return press(app, argv[4:], deadline)
    if command == "press-id":
        return press_ids(app, argv[4:], deadline)
    if command == "window":
        return window(app, argv[4], deadline)
    return tree(app, argv[4], deadline)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
