#!/usr/bin/python3
"""Presses push buttons of a running program by their accessible id, through the accessibility
bus, for the devices sheet's accessibility check.

Usage: devices_a11y_press.py APPLICATION TIMEOUT_SECONDS ID...

Waits until the program shows up on the bus, then for each id in order waits for the push button
with that accessible id and invokes its "click" action. Exit status: 0 on success, 2 when the
program never appeared, 3 when an id names no push button, 4 when it offers no click action.
"""

import sys
import time

import pyatspi


def find_application(name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def find_button(app, key, deadline):
    def matches(node):
        return node.getRoleName() == "push button" and node.get_accessible_id() == key

    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(app, matches)
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 1
    deadline = time.monotonic() + float(argv[2])
    app = find_application(argv[1], deadline)
    if app is None:
        print(f"{argv[1]} did not appear on the bus", file=sys.stderr)
        return 2
    for key in argv[3:]:
        button = find_button(app, key, deadline)
        if button is None:
            print(f"no push button with id {key!r}", file=sys.stderr)
            return 3
        action = button.queryAction()
        index = next((i for i in range(action.nActions) if action.getName(i) == "click"), None)
        if index is None:
            print(f"{key!r} has no click action", file=sys.stderr)
            return 4
        print(f"{key}: click returned {bool(action.doAction(index))}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
