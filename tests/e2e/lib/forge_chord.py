#!/usr/bin/python3
"""A foreign client on the session bus pressing the chord: sends the
companion extension's Held signal, on its path and interface, to every bus
connection of process PID (unicast) and to everybody (broadcast), then pings
each of those connections, so that once this prints "sent N" every one that
answered (N of them; a connection of libdbus that nobody dispatches does
not) has read the forgeries. Usage: forge_chord.py PID
"""
import sys

from gi.repository import Gio, GLib

PATH = '/dev/orvane/tavik/Chord'
INTERFACE = 'dev.orvane.tavik.Chord'

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def dbus(method, args, reply):
    return bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method,
                         args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None).unpack()


pid = int(sys.argv[1])
targets = []
for name in dbus('ListNames', None, '(as)')[0]:
    if not name.startswith(':') or name == bus.get_unique_name():
        continue
    try:
        if dbus('GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)), '(u)')[0] == pid:
            targets.append(name)
    except GLib.Error:
        pass  # gone meanwhile
if not targets:
    sys.exit(f'no bus connection of process {pid}')
for name in targets + [None]:
    bus.emit_signal(name, PATH, INTERFACE, 'Held', None)
bus.flush_sync(None)
answered = 0
for name in targets:
    try:
        bus.call_sync(name, '/', 'org.freedesktop.DBus.Peer', 'Ping', None, None, Gio.DBusCallFlags.NONE, 2000, None)
        answered += 1
    except GLib.Error:
        pass
print(f'sent {answered}', flush=True)
