#!/usr/bin/python3
"""Reads the installer's window as a screen reader does, over AT-SPI, and operates it by
accessible actions only: a version's box is focused and unticked, 开始安装 pressed, the progress
watched, the done view read and 完成 pressed. Prints what it read; exits 0 when every step held,
1 with the reason otherwise, 77 when pyatspi is missing."""
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as error:
    print(f"pyatspi is missing: {error}")
    sys.exit(77)

TITLE = "Korva 安装程序"
events = []


def pump(seconds):
    """Lets pyatspi deliver events for a while."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and child.name == TITLE:
            return child
    return None


def nodes():
    """Every node under the window's frame, in order. The tree may change while it is walked (a
    view gives way to the next): a node gone meanwhile makes the walk start again, as a screen
    reader would."""
    for _ in range(50):
        found = []

        def walk(node):
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    found.append(child)
                    walk(child)

        try:
            application = app()
            if application is not None:
                walk(application)
            return found
        except GLib.GError:
            time.sleep(0.05)
    return []


def has(node, state):
    return node.getState().contains(state)


def line(node):
    text = f"{node.getRoleName()}"
    if node.name:
        text += f" {node.name}"
    if node.description:
        text += " (" + node.description.replace("\n", " / ") + ")"
    if node.getRole() == pyatspi.ROLE_PROGRESS_BAR:
        text += f" {int(node.queryValue().currentValue)}"
    for state, word in ((pyatspi.STATE_CHECKED, "checked"), (pyatspi.STATE_BUSY, "busy"),
                        (pyatspi.STATE_FOCUSED, "focused")):
        if has(node, state):
            text += " " + word
    if not has(node, pyatspi.STATE_ENABLED):
        text += " disabled"
    return text


def show(view):
    print(f"== {view}")
    for node in nodes():
        print("  " + line(node))


def fail(reason):
    print(f"FAILED: {reason}")
    show("as read at the failure")
    sys.exit(1)


def find(role, name=None):
    try:
        for node in nodes():
            if node.getRole() == role and (name is None or node.name == name):
                return node
    except GLib.GError:
        pass  # gone while it was read: the caller looks again
    return None


def wait(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return
        except Exception:  # a node that went meanwhile: look again
            pass
        pump(0.05)
    fail(f"{what} within {seconds} s")


def seen(kind, name, detail):
    return any(e == (kind, name, detail) for e in events)


def on_event(event):
    events.append((event.type, event.source.name if event.source else "", event.detail1))


def main():
    wait(lambda: app() is not None, 30, "the application on the accessibility bus")
    wait(lambda: has(find(pyatspi.ROLE_PUSH_BUTTON, "开始安装"), pyatspi.STATE_ENABLED), 30,
         "开始安装 enabled once the release is known")
    show("working view")
    for year in ("2024", "2023"):
        box = find(pyatspi.ROLE_CHECK_BOX, f"SketchUp {year}")
        if box is None or not has(box, pyatspi.STATE_CHECKED):
            fail(f"no ticked check box SketchUp {year}")
        if len(box.description.split("\n")) != 2 or "Plugins" not in box.description:
            fail(f"SketchUp {year}'s box is not described by its status and folder")
    for name in ("手动指定插件目录…",):
        if find(pyatspi.ROLE_PUSH_BUTTON, name) is None:
            fail(f"no push button {name}")
    if find(pyatspi.ROLE_HEADING, TITLE) is None:
        fail("no heading with the title")

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:checked",
                                           "object:state-changed:focused")
    box = find(pyatspi.ROLE_CHECK_BOX, "SketchUp 2023")
    box.queryComponent().grabFocus()
    wait(lambda: seen("object:state-changed:focused", "SketchUp 2023", 1), 10,
         "the focused event of SketchUp 2023's box")
    box.queryAction().doAction(0)
    wait(lambda: seen("object:state-changed:checked", "SketchUp 2023", 0), 10,
         "the unchecked event of SketchUp 2023's box")
    if has(find(pyatspi.ROLE_CHECK_BOX, "SketchUp 2023"), pyatspi.STATE_CHECKED):
        fail("SketchUp 2023's box still reads as checked")
    show("2023 unticked")

    find(pyatspi.ROLE_PUSH_BUTTON, "开始安装").queryAction().doAction(0)
    values = []
    busy = False
    end = time.monotonic() + 60
    while time.monotonic() < end and find(pyatspi.ROLE_LIST) is None:
        try:
            bar = find(pyatspi.ROLE_PROGRESS_BAR)
            if bar is not None:
                value = int(bar.queryValue().currentValue)
                if not values or values[-1] != value:
                    values.append(value)
                busy = busy or has(app().getChildAtIndex(0), pyatspi.STATE_BUSY)
        except Exception:
            pass
        pump(0.02)
    print(f"== progress values read: {values}")
    if len(values) < 2 or values != sorted(values):
        fail("the progress value did not rise")
    if not busy:
        fail("the frame never read as busy while installing")
    wait(lambda: find(pyatspi.ROLE_LIST_ITEM) is not None, 5, "the done view's result list")
    show("done view")
    items = [n for n in nodes() if n.getRole() == pyatspi.ROLE_LIST_ITEM]
    if len(items) != 1 or "SketchUp 2024" not in items[0].name:
        fail("the result list does not hold the one line of SketchUp 2024")
    for name in ("完成", "再装一次", "打开插件目录", "查看帮助文档"):
        if find(pyatspi.ROLE_PUSH_BUTTON, name) is None:
            fail(f"no push button {name} in the done view")
    find(pyatspi.ROLE_PUSH_BUTTON, "完成").queryAction().doAction(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
