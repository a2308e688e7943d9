#!/usr/bin/python3
# A StatusNotifier watcher and host for the tray tests, on the session bus the test made. It
# prints "registered" once an item registers, then answers commands on standard input, one a
# line: "layout" prints the item's exported menu (one line an entry: depth, label, enabled,
# type, whether it has children, whether it has an icon, its tick as "checkmark:1" or
# "checkmark:0" for a check entry, else "-"), "click LABEL" sends the "clicked" event of that entry,
# "tooltip" prints the item's title. Every answer ends with a line "end".
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
item = {}


class Watcher(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        item["name"], item["path"] = sender, path
        print("registered", flush=True)

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(
                    [item["name"] + item["path"]] if item else [], signature="s")}


def item_property(name):
    proxy = bus.get_object(item["name"], item["path"])
    return proxy.Get("org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)


def menu():
    return bus.get_object(item["name"], item_property("Menu"))


def entries():
    _, layout = menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    out = []

    def walk(node, depth):
        ident, props, children = node
        if depth > 0:
            out.append((int(ident), depth, props))
        for child in children:
            walk(child, depth + 1)

    walk(layout, 0)
    return out


def command(line):
    words = line.split(" ", 1)
    if words[0] == "layout":
        for ident, depth, props in entries():
            print(depth, str(props.get("label", "")), bool(props.get("enabled", True)),
                  str(props.get("type", "standard")), str(props.get("children-display", "")),
                  "icon" if "icon-data" in props else "-",
                  "%s:%d" % (props["toggle-type"], int(props.get("toggle-state", 0)))
                  if props.get("toggle-type") else "-", flush=True)
    elif words[0] == "click":
        for ident, depth, props in entries():
            if str(props.get("label", "")) == words[1]:
                menu().Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                             dbus_interface="com.canonical.dbusmenu")
    elif words[0] == "tooltip":
        print(str(item_property("Title")), flush=True)
    print("end", flush=True)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command(line.rstrip("\n"))
    return True


name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
watcher = Watcher(bus, "/StatusNotifierWatcher")
print("ready", flush=True)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
