#!/usr/bin/python3
"""Watches the program through AT-SPI, as a screen reader does, and writes what it sees to
stdout, a line each, newlines in texts written as \\n:

- "event TYPE ROLE: TEXT" for each change of a text (object:text-changed:insert, TEXT the
  text inserted) or of a name (object:property-change:accessible-name, TEXT the new name);
- "tree" and then a line per object, "DEPTH ROLE | NAME | STATES", of the program's objects,
  each time they differ from those last written (a window opened or closed, a text changed).

It reads the accessibility bus of the session bus it is given, prints "watching" once its
listeners are registered, and runs until it is ended."""
import pyatspi
from gi.repository import GLib

APPLICATION = "Pellamor_convert"


def line(text):
    print(text.replace("\r", "\\r").replace("\n", "\\n"), flush=True)


def on_event(event):
    try:
        role = event.source.getRoleName() if event.source else "?"
        text = event.any_data if event.type.startswith("object:text-changed") else event.source.name
        line(f"event {event.type} {role}: {text}")
    except Exception as e:  # the object went while it was read
        line(f"event {event.type} unreadable: {e}")


def tree(accessible, depth, out):
    states = ",".join(pyatspi.stateToString(s) for s in accessible.getState().getStates())
    out.append(f"{depth} {accessible.getRoleName()} | {accessible.name} | {states}")
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            tree(child, depth + 1, out)


last = []


def poll():
    global last
    out = []
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            if application is not None and application.name == APPLICATION:
                tree(application, 0, out)
    except Exception:
        return True  # the program went while it was read; the next poll sees
    if out and out != last:
        line("tree")
        for row in out:
            line(row)
    last = out
    return True


pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert",
                                       "object:property-change:accessible-name")
GLib.timeout_add(50, poll)
line("watching")
pyatspi.Registry.start()
