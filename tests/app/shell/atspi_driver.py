#!/usr/bin/python3
# Drives the window as a person would, finding its controls by their accessible names in the
# accessibility tree (AT-SPI, on the display and buses the test made) and using them with
# xdotool at the place the tree reports. It prints "ready" once the accessibility bus answers,
# then takes commands on standard input, one a line; every answer ends with a line "end".
#   click NAME        the control named NAME clicked in its middle, scrolled into the window
#                     first, and into its view's sight when its middle lies under something
#                     else ("ok", or "missing"); a text field is then waited for until it has
#                     the focus
#   wait TEXT         until a node's name or text holds TEXT: "ok ROLE|NAME|TEXT"
#   gone TEXT         until no node's name or text holds TEXT: "ok"
#   value NAME        the text of the node named NAME: "ok TEXT"
#   shows NAME = TEXT until the node named NAME, or one below it, holds TEXT: "ok TEXTS"
#   texts NAME        the texts of the node named NAME and of those below it as they are now,
#                     without waiting for any: "ok TEXTS" (joined by " | ")
#   where NAME        the middle of the control named NAME, scrolled into the window: "ok X Y"
#   box NAME          the screen box of the node named NAME, scrolled into the window: "ok X Y W H"
#   showing NAME      the screen box of the node named NAME as it is, not scrolled: "ok X Y W H",
#                     or "hidden" when it lies outside the window
#   focused           the name of the control that has the focus (the deepest focused node)
#   point NAME        the pointer moved onto the node named NAME (keys then go to its window)
#   disabled NAME     until the control named NAME is there and disabled: "ok"
#   checked NAME      whether the check box named NAME is ticked now: "ok true" or "ok false"
#   required NAME     whether the field named NAME is marked as needed now: "ok true" or "ok false"
#   attribute NAME = KEY   the object attribute KEY of the node named NAME (what a screen
#                     reader reads of it, "live" for a region it announces): "ok VALUE"
#   listen            from now on what the page tells of new text is heard (for "announced"):
#                     "ok" (only on asking: a listener makes the page tell of every change)
#   announced TEXT    until the page has told the accessibility bus of new text holding TEXT
#                     (a text inserted, or a node added), as a screen reader hears it: "ok LIVE",
#                     LIVE the politeness of the live region it came in ("assertive", "polite",
#                     or "off" outside any: a screen reader does not read it out); what was
#                     heard up to it is then forgotten
#   type TEXT / key NAME   keys typed by xdotool into the focused control: "ok"
#   whole NAME        the screen box of the node named NAME as it is and that of its text's last
#                     character, drawn whole when it lies inside the first: "ok X Y W H | X Y W H"
#   description NAME  the accessible description of the node named NAME (its tool tip): "ok TEXT"
#   characters NAME = FROM COUNT   the screen box of the node named NAME as it is and those of
#                     COUNT characters of its text from FROM on: "ok X Y W H | X Y W H; X Y W H..."
#                     (the characters an ellipsis hides are all reported at its place, a pixel
#                     or two wide)
#   direction NAME = OFFSET   the direction ("ltr" or "rtl") the text of the node named NAME is
#                     laid out in at OFFSET (a name's box takes it from the name): "ok DIRECTION"
#   dump              the tree of visible nodes, one a line, for a failed step
#   read NAME = LIST  the text of the node named NAME and then the names of the nodes below the
#                     node named LIST: "ok TEXT|NAME|NAME..."; both nodes are found once and kept,
#                     so that the list is read as close as can be to the field it answers
# A name may be followed by " @ SCOPE": the control is then looked for only below a node whose
# name or text holds SCOPE (a call's row, a contact's entry). Only nodes the page shows count
# (hidden views are not in the tree). Waits last at most LIMIT seconds ($DRIVER_LIMIT, 20).
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

LIMIT = float(os.environ.get("DRIVER_LIMIT", "20"))
EDITABLE = {Atspi.Role.ENTRY, Atspi.Role.PASSWORD_TEXT, Atspi.Role.SPIN_BUTTON, Atspi.Role.TEXT}


# What the page told of new text since the last "announced": [politeness, text], oldest first.
heard = []


def politeness(node):
    """The live region's politeness a screen reader takes for a change in node: the node's own
    or its nearest ancestor's, "off" when none is live."""
    while node is not None:
        try:
            attributes = node.get_attributes() or {}
            live = attributes.get("container-live") or attributes.get("live")
            if live and live != "off":
                return live
            node = node.get_parent()
        except GLib.Error:
            return "off"
    return "off"


def on_change(event):
    try:
        if event.type.startswith("object:text-changed"):
            text = event.any_data if isinstance(event.any_data, str) else ""
        else:
            child = event.any_data
            text = text_below(child) + " " + (child.get_name() or "") if child is not None else ""
        if text.strip():
            heard.append([politeness(event.source), text.replace("\ufffc", "")])
    except GLib.Error:
        pass


LISTENER = Atspi.EventListener.new(on_change)
listening = False


def listen(_):
    global listening
    if not listening:
        for kind in ("object:text-changed:insert", "object:children-changed:add"):
            LISTENER.register(kind)
        listening = True
    hear()
    heard.clear()
    return "ok"


def hear():
    """The events the bus delivered meanwhile, handled."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def bus_answers():
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                      Gio.DBusCallFlags.NONE, 1000, None)
        return True
    except GLib.Error:
        return False


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def text_of(node):
    try:
        if "Text" in node.get_interfaces():
            # Embedded children stand in the text as U+FFFC.
            return (Atspi.Text.get_text(node, 0, -1) or "").replace("\ufffc", "")
    except GLib.Error:
        pass
    return ""


def visible(node):
    """On the page and not hidden, though perhaps scrolled out of the window."""
    try:
        return has_state(node, Atspi.StateType.VISIBLE) and "Component" in node.get_interfaces()
    except GLib.Error:
        return False


def nodes(root=None, depth=0):
    """Every visible node below root (the desktop when none) with its depth, in tree order. The
    toolkit's own containers around the page say they are not visible: they are walked through."""
    root = root or Atspi.get_desktop(0)
    try:
        count = root.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = root.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is None:
            continue
        if visible(child):
            yield child, depth
        yield from nodes(child, depth + 1)


def says(node, piece):
    try:
        name = node.get_name() or ""
    except GLib.Error:
        name = ""
    return piece in name or piece in text_of(node)


def find(spec):
    """The first node named exactly as spec says, below its scope when it gives one."""
    name, _, scope = spec.partition(" @ ")
    roots = [None]
    if scope:
        roots = [node for node, _ in nodes() if says(node, scope)]
    for root in roots:
        for node, _ in nodes(root):
            try:
                if node.get_name() == name and node.get_role() not in (Atspi.Role.APPLICATION, Atspi.Role.FRAME):
                    return node
            except GLib.Error:
                continue
    return None


def extents(node):
    e = node.get_extents(Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


def until(probe, limit=LIMIT):
    """probe's first true answer, asked again every 0.1 s; a node that went while it was read
    (the page redrew) makes it ask again."""
    deadline = time.monotonic() + limit
    while True:
        try:
            found = probe()
        except GLib.Error:
            found = None
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def xdotool(*words):
    try:
        return subprocess.run(["xdotool", *words], check=False, timeout=20).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def covered(node, x, y):
    """Whether the page draws something else at x, y over node, as over a field half under a
    form's bar: the deepest node its hit test finds there is neither node nor inside it. A hit
    test that finds nothing says nothing."""
    document = node
    while document is not None and document.get_role() != Atspi.Role.DOCUMENT_WEB:
        document = document.get_parent()
    if document is None:
        return False
    at = document
    for _ in range(64):
        below = Atspi.Component.get_accessible_at_point(at, x, y, Atspi.CoordType.SCREEN)
        if below is None or below == at:
            break
        at = below
    if at == document:
        return False
    while at is not None and at != document:
        if at == node:
            return False
        at = at.get_parent()
    return True


def in_view(spec):
    """The node, scrolled into the window first when it lies outside or its middle is under
    something else, and its middle."""
    node = find(spec)
    if node is None:
        return None
    if not has_state(node, Atspi.StateType.SHOWING):
        node.scroll_to(Atspi.ScrollType.ANYWHERE)
        return None
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        return None
    if covered(node, x + w // 2, y + h // 2):
        node.scroll_to(Atspi.ScrollType.ANYWHERE)
        return None
    return node, x + w // 2, y + h // 2, node.get_role() in EDITABLE


def click(spec):
    found = until(lambda: in_view(spec))
    if found is None:
        return "missing " + spec
    node, x, y, editable = found
    if not xdotool("mousemove", "--sync", str(x), str(y), "click", "1"):
        return "xdotool failed"
    # Keys typed before the web process moved the focus would go elsewhere. (A button may go
    # with its click: nothing more is asked of it.)
    if editable and not until(lambda: has_state(node, Atspi.StateType.FOCUSED)):
        return "not focused " + spec
    return "ok"


def where(spec):
    found = until(lambda: in_view(spec))
    return "missing " + spec if found is None else "ok %d %d" % (found[1], found[2])


def box(spec):
    found = until(lambda: in_view(spec))
    return "missing " + spec if found is None else "ok %d %d %d %d" % extents(found[0])


def showing(spec):
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    return "ok %d %d %d %d" % extents(node) if has_state(node, Atspi.StateType.SHOWING) else "hidden"


def focused(_):
    def deepest():
        found = None
        for node, _ in nodes():
            if has_state(node, Atspi.StateType.FOCUSED) and node.get_role() not in (Atspi.Role.DOCUMENT_WEB,
                                                                                    Atspi.Role.FRAME):
                found = node
        return found
    node = until(deepest)
    return "missing focus" if node is None else "ok " + (node.get_name() or "")


def in_view_of_window(spec):
    """A window (a dialog) named as spec says, and its middle."""
    for node, _ in nodes():
        if node.get_role() in (Atspi.Role.DIALOG, Atspi.Role.FILE_CHOOSER, Atspi.Role.FRAME) and node.get_name() == spec:
            x, y, w, h = extents(node)
            return node, x + w // 2, y + h // 2, False
    return None


def point(spec):
    found = until(lambda: in_view(spec) or in_view_of_window(spec))
    if found is None:
        return "missing " + spec
    return "ok" if xdotool("mousemove", "--sync", str(found[1]), str(found[2])) else "xdotool failed"


def wait(piece):
    # "name @ scope" is the node so named below the scope, as everywhere; read as a plain text
    # it is in no node, so a gone of it held at once.
    if " @ " in piece:
        found = until(lambda: find(piece))
    else:
        found = until(lambda: next((n for n, _ in nodes() if says(n, piece)), None))
    if found is None:
        return "missing " + piece
    return "ok %s|%s|%s" % (found.get_role_name(), found.get_name() or "", text_of(found).replace("\n", " "))


def gone(piece):
    if " @ " in piece:
        return "ok" if until(lambda: find(piece) is None) else "still " + piece
    return "ok" if until(lambda: not any(says(n, piece) for n, _ in nodes())) else "still " + piece


def value(spec):
    node = until(lambda: find(spec))
    return "missing " + spec if node is None else "ok " + text_of(node)


def text_below(node):
    """The texts of node and of everything below it (a list's or a log's items), a line each."""
    return "\n".join(t for t in [text_of(node)] + [text_of(n) for n, _ in nodes(node)] if t)


def shows(words):
    spec, _, piece = words.partition(" = ")
    node = until(lambda: (lambda n: n if n is not None and piece in text_below(n) else None)(find(spec)))
    if node is None:
        last = find(spec)
        return "missing %s = %s (it says: %s)" % (spec, piece,
                                                  "nothing" if last is None else text_below(last).replace("\n", " | "))
    return "ok " + text_below(node).replace("\n", " | ")


def texts(spec):
    node = until(lambda: find(spec))
    return "missing " + spec if node is None else "ok " + text_below(node).replace("\n", " | ")


def disabled(spec):
    """Waits until the node is there and cannot be used (a disabled button)."""
    def probe():
        node = find(spec)
        return node if node is not None and not has_state(node, Atspi.StateType.ENABLED) else None
    return "ok" if until(probe) is not None else "not disabled " + spec


def checked(spec):
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    return "ok true" if has_state(node, Atspi.StateType.CHECKED) else "ok false"


def required(spec):
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    return "ok true" if has_state(node, Atspi.StateType.REQUIRED) else "ok false"


def attribute(words):
    spec, _, key = words.partition(" = ")
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    found = (node.get_attributes() or {}).get(key)
    return "no " + key if found is None else "ok " + found


def announced(piece):
    if not listening:
        return "not listening"

    def matching():
        hear()
        return [i for i, (_, text) in enumerate(heard) if piece in text]
    if not until(matching):
        return "missing " + piece + " (heard: " + "; ".join("%s: %s" % (p, t) for p, t in heard)[-2000:] + ")"
    # One change tells of itself more than once (the node added, and the region it came in):
    # the most urgent telling counts.
    time.sleep(0.3)
    found = matching()
    rank = {"assertive": 2, "polite": 1}
    live = max((heard[i][0] for i in found), key=lambda p: rank.get(p, 0))
    del heard[:found[-1] + 1]
    return "ok " + live


def whole(spec):
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    text = text_of(node).rstrip()
    if not text:
        return "no text " + spec
    e = Atspi.Text.get_character_extents(node, len(text) - 1, Atspi.CoordType.SCREEN)
    return "ok %d %d %d %d | %d %d %d %d" % (extents(node) + (e.x, e.y, e.width, e.height))


def characters(words):
    spec, _, span = words.partition(" = ")
    first, count = (int(n) for n in span.split())
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    text = Atspi.Text.get_text(node, 0, -1) or ""
    if first + count > len(text):
        return "short %d: %s" % (len(text), text.replace("\n", " "))
    boxes = []
    for i in range(first, first + count):
        e = Atspi.Text.get_character_extents(node, i, Atspi.CoordType.SCREEN)
        boxes.append("%d %d %d %d" % (e.x, e.y, e.width, e.height))
    return "ok %d %d %d %d | " % extents(node) + "; ".join(boxes)


def direction(words):
    spec, _, offset = words.partition(" = ")
    node = until(lambda: find(spec))
    if node is None:
        return "missing " + spec
    attributes, _, _ = Atspi.Text.get_attribute_run(node, int(offset), True)
    return "ok " + (attributes or {}).get("direction", "")


def description(spec):
    node = until(lambda: find(spec))
    return "missing " + spec if node is None else "ok " + (node.get_description() or "")


def dump():
    lines = []
    for node, depth in nodes():
        try:
            x, y, w, h = extents(node)
            lines.append("%s%s '%s' [%s] %d,%d %dx%d" % ("  " * depth, node.get_role_name(), node.get_name() or "",
                                                        text_of(node).replace("\n", " ")[:80], x, y, w, h))
        except GLib.Error as error:
            lines.append("%s? %s" % ("  " * depth, error.message))
    return "\n".join(lines)


KEPT = {}


def kept(spec):
    """The node named spec, found once and kept while it is still in the tree."""
    node = KEPT.get(spec)
    try:
        if node is not None and node.get_name() == spec and visible(node):
            return node
    except GLib.Error:
        pass
    node = until(lambda: find(spec))
    KEPT[spec] = node
    return node


def read(words):
    spec, _, scope = words.partition(" = ")
    field, below = kept(spec), kept(scope)
    if field is None or below is None:
        return "missing " + (spec if field is None else scope)
    text = text_of(field)
    named = []
    for node, _ in nodes(below):
        try:
            named.append(node.get_name() or "")
        except GLib.Error:
            continue
    return "ok " + "|".join([text] + [n for n in named if n])


COMMANDS = {
    "click": click,
    "wait": wait,
    "gone": gone,
    "value": value,
    "shows": shows,
    "texts": texts,
    "where": where,
    "box": box,
    "point": point,
    "type": lambda text: "ok" if xdotool("type", "--delay", "30", text) else "xdotool failed",
    "key": lambda name: "ok" if xdotool("key", "--delay", "30", name) else "xdotool failed",
    "showing": showing,
    "focused": focused,
    "disabled": disabled,
    "checked": checked,
    "required": required,
    "attribute": attribute,
    "listen": listen,
    "announced": announced,
    "whole": whole,
    "description": description,
    "characters": characters,
    "direction": direction,
    "dump": lambda _: dump(),
    "read": read,
}


def main():
    if not until(bus_answers, 30):
        print("no accessibility bus", flush=True)
        return 1
    print("ready", flush=True)
    for line in sys.stdin:
        word, _, rest = line.rstrip("\n").partition(" ")
        command = COMMANDS.get(word)
        try:
            print(command(rest) if command else "unknown " + word, flush=True)
        except GLib.Error as error:
            print("error " + error.message, flush=True)
        print("end", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
