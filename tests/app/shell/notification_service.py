#!/usr/bin/python3
# A notification service (org.freedesktop.Notifications) for the shell's tests, on the session
# bus the test made. It prints "ready" once it owns the name, and a line for every call it
# gets: "notify ID SUMMARY|BODY|ACTIONS" and "close ID". Commands on standard input, one a
# line: "click ID" invokes the default action of that notification. Every command's answer
# ends with a line "end".
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = "org.freedesktop.Notifications"


class Service(dbus.service.Object):
    last = 0

    @dbus.service.method(IFACE, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "vorlan", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        Service.last += 1
        print("notify %d %s|%s|%s" % (Service.last, summary, body, ",".join(actions)), flush=True)
        return Service.last

    @dbus.service.method(IFACE, in_signature="u")
    def CloseNotification(self, ident):
        print("close %d" % ident, flush=True)
        self.NotificationClosed(ident, 3)

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, ident, action):
        pass


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words and words[0] == "click":
        service.ActionInvoked(dbus.UInt32(int(words[1])), "default")
    print("end", flush=True)
    return True


name = dbus.service.BusName(IFACE, bus)
service = Service(bus, "/org/freedesktop/Notifications")
print("ready", flush=True)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
