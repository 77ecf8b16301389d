#!/usr/bin/python3
"""Presses the home's controls through the accessibility bus.

Usage:
  home_page_atspi.py TIMEOUT_SECONDS LABEL...

Waits until the home program shows up on the bus, then, for each label in order, waits for the
push button of that accessible name and invokes its "click" action through the Action interface.
A label that shows only after the previous press (the connected status) is waited for as well.
Prints one line per label with what the action call returned.

Exit status: 0 on success, 2 when the program never appeared, 3 when a label names no push
button in time, 4 when the button offers no click action.
"""

import sys
import time

import pyatspi

APPLICATION = "vantorell_home_a11y"


def find_application(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == APPLICATION and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def find_button(app, label, deadline):
    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(
            app, lambda n: n.getRoleName() == "push button" and n.name == label)
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 64
    deadline = time.monotonic() + float(argv[1])
    app = find_application(deadline)
    if app is None:
        print(f"{APPLICATION} did not appear on the accessibility bus", file=sys.stderr)
        return 2
    for label in argv[2:]:
        button = find_button(app, label, deadline)
        if button is None:
            print(f"no push button named {label!r}", file=sys.stderr)
            return 3
        action = button.queryAction()
        index = next((i for i in range(action.nActions) if action.getName(i) == "click"), None)
        if index is None:
            print(f"{label!r} has no click action", file=sys.stderr)
            return 4
        print(f"{label}: click returned {bool(action.doAction(index))}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
