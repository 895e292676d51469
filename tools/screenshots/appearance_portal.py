#!/usr/bin/python3
"""A desktop settings portal of its own on the session bus in DBUS_SESSION_BUS_ADDRESS, for
pictures and tests of the window in a chosen appearance: answers org.freedesktop.appearance's
color-scheme (and contrast) as asked on the command line, and on SIGUSR1 switches light and dark
and says so with SettingChanged, as a desktop does when its user switches.

Usage: appearance_portal.py light|dark [more-contrast]. Prints "ready" once it owns the name."""
import signal
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
NAMESPACE = "org.freedesktop.appearance"
PATH = "/org/freedesktop/portal/desktop"

settings = {"color-scheme": 2 if sys.argv[1:2] == ["light"] else 1,
            "contrast": 1 if "more-contrast" in sys.argv[2:] else 0}
connection = None


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "ReadAll":
        values = {k: GLib.Variant("u", v) for k, v in settings.items()}
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({NAMESPACE: values},)))
        return
    namespace, key = params.unpack()
    if namespace != NAMESPACE or key not in settings:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        return
    value = GLib.Variant("u", settings[key])
    if method == "Read":
        value = GLib.Variant("v", value)
    invocation.return_value(GLib.Variant("(v)", (value,)))


def on_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 2)


def switch():
    settings["color-scheme"] = 1 if settings["color-scheme"] == 2 else 2
    connection.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                           GLib.Variant("(ssv)", (NAMESPACE, "color-scheme",
                                                  GLib.Variant("u", settings["color-scheme"]))))
    return GLib.SOURCE_CONTINUE


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, on_property, None)


def on_name(conn, name):
    print("ready", flush=True)


def main():
    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, switch)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
