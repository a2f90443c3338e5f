#!/usr/bin/python3
"""A STAND-IN for the desktop portal's global shortcuts, for tests only: it
owns org.freedesktop.portal.Desktop on the session bus it is given and speaks
the documented org.freedesktop.portal.GlobalShortcuts interface (CreateSession,
BindShortcuts, Activated, Deactivated) with its Request and Session objects.
It grants every shortcut under the trigger named by its first argument.
Prints "ready", then "bound ID PREFERRED_TRIGGER" for each bound shortcut.
Reads commands on stdin, answering "ok" once the signal is sent:
  activate | deactivate     press or release every bound shortcut
"""
import sys
import threading

from gi.repository import Gio, GLib

GRANT = sys.argv[1] if len(sys.argv) > 1 else 'Alt+Super'
PATH = '/org/freedesktop/portal/desktop'
XML = '''
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>'''
node = Gio.DBusNodeInfo.new_for_xml(XML)
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bound = []  # (session, id)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if interface == 'org.freedesktop.portal.Session':
        invocation.return_value(None)
        return
    part = sender[1:].replace('.', '_')
    options = parameters.unpack()[-1]
    request = '%s/request/%s/%s' % (PATH, part, options.get('handle_token', 't'))
    results = {}
    if method == 'CreateSession':
        session = '%s/session/%s/%s' % (PATH, part, options.get('session_handle_token', 's'))
        connection.register_object(session, node.interfaces[1], on_call, None, None)
        results['session_handle'] = GLib.Variant('s', session)
    else:
        session, shortcuts = parameters.unpack()[0], parameters.unpack()[1]
        granted = []
        for shortcut_id, properties in shortcuts:
            bound.append((session, shortcut_id))
            print('bound', shortcut_id, properties.get('preferred_trigger', ''), flush=True)
            granted.append((shortcut_id, {'trigger_description': GLib.Variant('s', GRANT)}))
        results['shortcuts'] = GLib.Variant('a(sa{sv})', granted)
    invocation.return_value(GLib.Variant('(o)', (request,)))
    connection.emit_signal(sender, request, 'org.freedesktop.portal.Request', 'Response',
                           GLib.Variant('(ua{sv})', (0, results)))


bus.register_object(PATH, node.interfaces[0], on_call, lambda *args: GLib.Variant('u', 1), None)
owned = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                      GLib.Variant('(su)', ('org.freedesktop.portal.Desktop', 4)), GLib.VariantType('(u)'),
                      Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
if owned != 1:
    sys.exit('portal_standin: org.freedesktop.portal.Desktop is taken on this bus')


def press(member):
    for session, shortcut_id in bound:
        bus.emit_signal(None, PATH, 'org.freedesktop.portal.GlobalShortcuts', member,
                        GLib.Variant('(osta{sv})', (session, shortcut_id, 0, {})))
    bus.flush_sync(None)
    print('ok', flush=True)


def read_commands():
    for line in sys.stdin:
        command = line.strip()
        member = {'activate': 'Activated', 'deactivate': 'Deactivated'}.get(command)
        if member:
            GLib.idle_add(lambda m=member: press(m) and False)
        else:
            print('error: unknown command ' + command, flush=True)
    GLib.idle_add(loop.quit)


loop = GLib.MainLoop()
threading.Thread(target=read_commands, daemon=True).start()
print('ready', flush=True)
loop.run()
