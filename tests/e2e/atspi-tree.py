#!/usr/bin/python3
"""Prints the accessibility tree of one running program, as an assistive
technology reads it over AT-SPI: one JSON object per line with the node's
role, name, depth and the names of the groups it sits in.

    atspi-tree.py PID [ROLE...]

With roles given, only nodes of those roles are printed (their groups are
still named). The web view's content lives in a web process of its own,
plugged into the window's tree; it is walked through like any other child.
"""

import json
import sys

import pyatspi

MAX_DEPTH = 80
MAX_NODES = 20000


def walk(node, depth, groups, wanted, out, seen):
    if node is None or depth > MAX_DEPTH or len(seen) >= MAX_NODES:
        return
    try:
        role = node.getRoleName()
        name = node.name or ''
        count = node.childCount
    except Exception:  # a node that went away while it was read
        return
    key = (role, name, depth, len(seen))
    seen.add(key)
    if not wanted or role in wanted:
        out.append({'role': role, 'name': name, 'depth': depth, 'groups': list(groups)})
    inner = groups + [name] if role in ('grouping', 'panel', 'section', 'form', 'landmark') and name else groups
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, inner, wanted, out, seen)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    wanted = set(sys.argv[2:])
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, 0, [], wanted, out, set())
    for node in out:
        print(json.dumps(node))
    return 0


if __name__ == '__main__':
    sys.exit(main())
