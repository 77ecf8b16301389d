#!/usr/bin/python3
"""Walks a running program's screens through the accessibility bus, as a screen reader would.

Usage:
  desktop_a11y_walk.py APPLICATION TIMEOUT_SECONDS audit [KEY=ROLE...]
  desktop_a11y_walk.py APPLICATION TIMEOUT_SECONDS act KEY
  desktop_a11y_walk.py APPLICATION TIMEOUT_SECONDS wait KEY

audit: reads every node of the application, shown or not, and prints one line per fault:
  - a node that offers an action without a name, or whose role says it does nothing;
  - a node whose role promises an action it does not offer;
  - a node announced as an animation, a label that ends with a colon and gives no value;
  - a page tab that cannot take the focus, or a tab list with no selected tab;
  - for each KEY=ROLE: no shown node of that accessible id, or one of another role, or an enabled
    one of an actionable role without an action. A KEY ending in "*" matches every id it begins.
  Exits 1 when it printed a fault.
act: does the first action of the shown node of that accessible id; prints what the call returned.
wait: waits until a shown node has that accessible id.

The program is looked up by the name it registers (its program name); the walk waits for it and
for a key to show, up to the time-out. Exit status 2: the program never appeared; 3: no such node.
"""

import os
import re
import sys
import time

import pyatspi

# The kit's driver finds the program on the bus.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../../packages/ui_kit/testing"))
from atspi_driver import find_application  # noqa: E402

# What a node that offers an action may be announced as.
ACTION_ROLES = {
    "push button", "toggle button", "check box", "radio button", "page tab", "menu item",
    "check menu item", "radio menu item", "link", "combo box", "text", "entry", "password text",
    "spin button", "slider", "switch", "list item", "table cell", "menu",
}
# Roles that promise an action.
MUST_ACT = {"push button", "toggle button", "check box", "radio button", "page tab", "link",
            "switch"}
# A spinner is an animation to the toolkit; to a listener it is a busy or a loading indicator.
BANNED_ROLES = {"animation"}
EMPTY_VALUE = re.compile(r":\s*$")


def actions_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None
    return action if action.nActions > 0 else None


def accessible_id(node):
    try:
        return node.get_accessible_id() or ""
    except Exception:  # an old bridge without ids
        return ""


def walk(node, path):
    yield node, path
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, path + [f"{child.getRoleName()}:{child.name or ''}"])


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def describe(node, path):
    key = accessible_id(node)
    where = " > ".join(p for p in path[-4:])
    states = ",".join(sorted(pyatspi.stateToString(s) for s in node.getState().getStates()))
    return (f"{node.getRoleName()!r} {node.name!r}" + (f" [{key}]" if key else "") +
            f" ({states}) at {where}")


def audit(app, expectations):
    faults = []
    nodes = list(walk(app, [app.name]))
    for node, path in nodes:
        role = node.getRoleName()
        # Marked for assistive technology to pass over.
        if role == "redundant object":
            continue
        name = (node.name or "").strip()
        action = actions_of(node)
        if action is not None:
            if not name:
                faults.append("unnamed control: " + describe(node, path))
            if role not in ACTION_ROLES:
                faults.append("offers an action under a role that does not: " +
                              describe(node, path))
        elif role in MUST_ACT and node.getState().contains(pyatspi.STATE_SENSITIVE):
            faults.append("no action: " + describe(node, path))
        if role in BANNED_ROLES:
            faults.append(f"announced as {role}: " + describe(node, path))
        if role == "label" and EMPTY_VALUE.search(node.name or ""):
            faults.append("label without its value: " + describe(node, path))
        if role == "page tab" and not node.getState().contains(pyatspi.STATE_FOCUSABLE):
            faults.append("tab cannot take the focus: " + describe(node, path))
        if role == "page tab list":
            tabs = [n for n, _ in walk(node, []) if n.getRoleName() == "page tab"]
            if not any(t.getState().contains(pyatspi.STATE_SELECTED) for t in tabs):
                faults.append("no selected tab: " + describe(node, path))

    for expectation in expectations:
        key, _, role = expectation.partition("=")
        if key.endswith("*"):
            matching = [(n, p) for n, p in nodes if accessible_id(n).startswith(key[:-1])]
        else:
            matching = [(n, p) for n, p in nodes if accessible_id(n) == key]
        shown = [(n, p) for n, p in matching if showing(n)]
        if not shown:
            faults.append(f"no shown node keyed {key}" +
                          (f" (hidden: {len(matching)})" if matching else ""))
        for n, p in shown:
            if n.getRoleName() != role:
                faults.append(f"{key} should be {role!r}: " + describe(n, p))
            elif (role in ACTION_ROLES and actions_of(n) is None and
                  n.getState().contains(pyatspi.STATE_SENSITIVE)):
                faults.append(f"{key} offers no action: " + describe(n, p))
    for fault in faults:
        print(fault)
    print(f"audited {len(nodes)} nodes, {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


def shown_keyed(app, key, deadline):
    while time.monotonic() < deadline:
        node = pyatspi.findDescendant(app, lambda n: accessible_id(n) == key and showing(n))
        if node is not None:
            return node
        time.sleep(0.2)
    return None


def main(argv):
    if len(argv) < 4 or argv[3] not in ("audit", "act", "wait", "type", "reads"):
        print(__doc__, file=sys.stderr)
        return 64
    name, command = argv[1], argv[3]
    deadline = time.monotonic() + float(argv[2])
    app = find_application(name, deadline)
    if app is None:
        print(f"{name} did not appear on the accessibility bus", file=sys.stderr)
        return 2
    if command == "audit":
        return audit(app, argv[4:])
    node = shown_keyed(app, argv[4], deadline)
    if node is None:
        print(f"no shown node keyed {argv[4]}", file=sys.stderr)
        return 3
    if command == "wait":
        return 0
    if command == "type":
        # Into a keyed text field, as an on-screen keyboard types.
        text = node.queryEditableText()
        text.setTextContents(argv[5])
        print(f"{argv[4]}: typed {argv[5]!r}", flush=True)
        return 0
    if command == "reads":
        # The keyed node or a node below it is named, or shows, the text.
        while time.monotonic() < deadline:
            names = [(n.name or "") + " " + (n.description or "") for n, _ in walk(node, [])]
            if any(argv[5] in name for name in names):
                return 0
            time.sleep(0.2)
        print(f"{argv[4]} does not read {argv[5]!r}: {names}", file=sys.stderr)
        return 5
    action = actions_of(node)
    if action is None:
        print(f"{argv[4]} offers no action: {describe(node, [])}", file=sys.stderr)
        return 4
    print(f"{argv[4]}: {action.getName(0)} returned {bool(action.doAction(0))}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
