#!/usr/bin/env python3
"""Prints, as JSON, the accessible tree that a running process exposes on the accessibility bus.

Usage: atspi_tree.py PID [--press NAME]
With --press, first performs the first action (its "press") of the first button named NAME
in the process's tree, as a screen reader user would, and prints the tree after it.
Output: {"apps": [names seen], "tree": [node...] or null}, each node
{"role", "name", "states", "attributes", "depth"} in document order, from the process's
application object down. Reads only; exits 0 whether or not the process is found yet (the
caller polls), non-zero when the bus cannot be read at all.
"""
import json
import sys

import pyatspi

MAX_DEPTH = 40
MAX_NODES = 5000


def node(acc, depth):
    try:
        states = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
    except Exception:  # a node that went away while we read it
        states = []
    try:
        attributes = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        attributes = {}
    return {
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "states": states,
        "attributes": attributes,
        "depth": depth,
    }


def walk(acc, depth, out):
    if acc is None or depth > MAX_DEPTH or len(out) >= MAX_NODES:
        return
    out.append(node(acc, depth))
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out)


def press(acc, name, depth=0):
    """Performs the first action of the first button named `name`; True when one was found."""
    if acc is None or depth > MAX_DEPTH:
        return False
    if acc.name == name and acc.getRoleName() in ("push button", "toggle button"):
        action = acc.queryAction()
        action.doAction(0)
        return True
    for i in range(acc.childCount):
        if press(acc.getChildAtIndex(i), name, depth + 1):
            return True
    return False


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--press"):
        print("usage: atspi_tree.py PID [--press NAME]", file=sys.stderr)
        return 2
    pid = int(args[0])
    target = args[2] if len(args) == 3 else None
    desktop = pyatspi.Registry.getDesktop(0)
    apps, tree = [], None
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        apps.append(app.name)
        try:
            owner = app.get_process_id()
        except Exception:
            continue
        if owner == pid:
            if target is not None and not press(app, target):
                print(f"no node named {target!r}", file=sys.stderr)
                return 3
            tree = []
            walk(app, 0, tree)
            break
    json.dump({"apps": apps, "tree": tree}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
