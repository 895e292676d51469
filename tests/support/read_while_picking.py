#!/usr/bin/python3
"""Presses the window's 手动指定插件目录… by its accessible action, waits for the folder dialog's own
program on the accessibility bus, reads the window's tree while the dialog is open, then ends the
dialog (as a cancel) and reads the window again. Exits 0 when every step held, 1 with the reason."""
import os
import signal
import sys
import time

import pyatspi

TITLE = "Korva 安装程序"


def apps():
    desktop = pyatspi.Registry.getDesktop(0)
    return [a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)) if a]


def window_buttons():
    for app in apps():
        if app.name == TITLE:
            frame = app.getChildAtIndex(0)
            return [c.name for c in (frame.getChildAtIndex(i) for i in range(frame.childCount))
                    if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    return []


def wait(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = condition()
            if found:
                return found
        except Exception:
            pass
        time.sleep(0.1)
    print(f"FAILED: {what} within {seconds} s")
    sys.exit(1)


wait(lambda: "手动指定插件目录…" in window_buttons(), 30, "the window's button 手动指定插件目录…")
for app in apps():
    if app.name == TITLE:
        frame = app.getChildAtIndex(0)
        for i in range(frame.childCount):
            child = frame.getChildAtIndex(i)
            if child.name == "手动指定插件目录…":
                child.queryAction().doAction(0)
dialog = wait(lambda: next((a for a in apps() if a.name == "korva-folder-dialog"), None), 30,
              "the folder dialog's program")
started = time.monotonic()
buttons = window_buttons()
took = time.monotonic() - started
print(f"while the dialog is open: {buttons} in {took:.2f} s")
if "开始安装" not in buttons or took > 5:
    print("FAILED: the window did not answer while the dialog was open")
    sys.exit(1)
pid = dialog.get_process_id()
os.kill(pid, signal.SIGTERM)


def gone():
    try:
        os.kill(pid, 0)  # still there, or a zombie the window has not reaped yet
        return False
    except ProcessLookupError:
        return True


wait(gone, 30, "the dialog's program ended and reaped")
wait(lambda: "开始安装" in window_buttons(), 10, "the window read again after the dialog")
print("after the dialog: ok")
