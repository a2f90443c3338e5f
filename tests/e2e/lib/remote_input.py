#!/usr/bin/python3
"""Input through GNOME's compositor: one org.gnome.Mutter.RemoteDesktop
session, held for as long as this process lives (mutter ends a session when
the bus name that made it goes away). Reads one command a line on stdin and
answers "ok" or "error: ..." on stdout once the compositor has taken it:
  key KEYSYM 1|0        press or release a key by keysym
  move DX DY            relative pointer motion, in pixels (not accelerated)
  button 1|0            press or release the left button
"""
import sys

from gi.repository import Gio, GLib

NAME = 'org.gnome.Mutter.RemoteDesktop'
SESSION = NAME + '.Session'
LEFT = 0x110  # BTN_LEFT

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


session = call('/org/gnome/Mutter/RemoteDesktop', NAME, 'CreateSession', None, '(o)').unpack()[0]
call(session, SESSION, 'Start')


def key(keysym, pressed):
    call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, pressed)))


# mutter adds the session's keyboard to the seat on its first key, too late for
# that key to reach XWayland (which then binds a keyboard and hears keys held
# since as not held): a first chord would be lost. A Shift tap before any
# window exists puts the keyboard there, as a real seat has one from the start.
SHIFT_L = 0xffe1
key(SHIFT_L, True)
key(SHIFT_L, False)
print('ready', flush=True)

for line in sys.stdin:
    words = line.split()
    try:
        if words[0] == 'key':
            key(int(words[1], 0), words[2] == '1')
        elif words[0] == 'move':
            call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (float(words[1]), float(words[2]))))
        elif words[0] == 'button':
            call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (LEFT, words[1] == '1')))
        else:
            raise ValueError('unknown command ' + words[0])
        print('ok', flush=True)
    except Exception as error:  # the test reads the reason
        print('error: ' + str(error).replace('\n', ' '), flush=True)

call(session, SESSION, 'Stop')
