#!/usr/bin/python3
"""Presses buttons of the running design-kit gallery through the accessibility bus.

Usage: atspi_activate.py TIMEOUT_SECONDS LABEL...

Waits until the gallery shows up on the bus, then, for each label in order, finds the push
button of that accessible name and invokes its "click" action through the Action interface.
Prints one line per label with what the action call returned; the toolkit may accept the call
and still ignore the press (an insensitive button does), so only the gallery can say whether a
press took effect.

Exit status: 0 when every label was found, 2 when the gallery never appeared, 3 when a label
names no button, 4 when a button offers no click action.
"""

import sys
import time

import pyatspi

APPLICATION = "vantorell_ui_kit_gallery"


def find_application(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            # A window appears some time after the application itself registers.
            if app is not None and app.name == APPLICATION and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def find_button(app, label, deadline):
    def matches(node):
        return node.getRoleName() == "push button" and node.name == label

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
        index = click_index(action)
        if index is None:
            print(f"{label!r} has no click action", file=sys.stderr)
            return 4
        print(f"{label}: click returned {bool(action.doAction(index))}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
