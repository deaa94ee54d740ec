"""What a screen reader reads from Mailferry over AT-SPI: the agreement of a
first start, answered through the bus as an assistive tool would, then the
main window, the mailbox chooser and About, opened from the menu through the
bus. Runs inside a D-Bus session on an X display (atspi_check.sh)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

SKIPPED = 77
TIMEOUT = 60
FIXTURE_STORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "real-emlx")


def nodes(node, depth=0):
    """Every accessible below node, node included."""
    yield node
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def wait_for(pid, role, name):
    """The accessible of that role and name in the program, once it shows."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        app = application(pid)
        if app is not None:
            for node in nodes(app):
                if node.getRoleName() == role and node.name == name:
                    return node
        time.sleep(0.2)
    seen = []
    app = application(pid)
    if app is not None:
        seen = sorted({f"{n.getRoleName()} '{n.name}'" for n in nodes(app) if n.name})
    raise AssertionError(f"no {role} named '{name}' on the bus; named there: {', '.join(seen)}")


def expect(window, expected):
    found = {(n.getRoleName(), n.name) for n in nodes(window)}
    missing = [f"{role} '{name}'" for role, name in expected if (role, name) not in found]
    if missing:
        raise AssertionError(f"in '{window.name}' missing: {', '.join(missing)}")
    for role, name in expected:
        print(f"ok: {window.getRoleName()} '{window.name}': {role} '{name}'")


def press(window, role, name):
    """Does the first action of that control in window, as a tool would."""
    node = next((n for n in nodes(window) if n.getRoleName() == role and n.name == name), None)
    if node is None:
        raise AssertionError(f"in '{window.name}' no {role} '{name}' to press")
    node.queryAction().doAction(0)


def check(pid):
    agreement = wait_for(pid, "dialog", "License Agreement")
    expect(agreement, [("push button", "Disagree"), ("push button", "I Agree"),
                       ("text", "License Agreement")])
    if any(n.getRoleName() == "check box" for n in nodes(agreement)):
        raise AssertionError("the agreement still shows a check box")
    agree = next(n for n in nodes(agreement) if n.name == "I Agree")
    agree.queryAction().doAction(0)

    window = wait_for(pid, "frame", "Mailferry")
    expect(window, [("text", "Mail Folder Path:"), ("push button", "Browse"),
                    ("push button", "Convert")])

    # The mail folder remembered from an earlier start makes the entry usable.
    wait_for(pid, "menu item", "Choose Mailboxes\u2026").queryAction().doAction(0)
    chooser = wait_for(pid, "dialog", "Choose Mailboxes")
    wait_for(pid, "table cell", "dir1")  # once the store is read
    expect(chooser, [("push button", "Select All"), ("push button", "Select None"),
                     ("check box", "Skip duplicate messages"), ("push button", "OK"),
                     ("push button", "Cancel")])
    press(chooser, "push button", "Cancel")

    wait_for(pid, "menu item", "About Mailferry").queryAction().doAction(0)
    about = wait_for(pid, "dialog", "Mailferry")
    expect(about, [("label", "Product Information"), ("label", "Reach Us")])


def main():
    program = sys.argv[1]
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as error:  # the accessibility bus did not start
        print(f"SKIPPED: no accessibility bus: {error}", file=sys.stderr)
        return SKIPPED
    with tempfile.TemporaryDirectory() as home:
        store = os.path.join(home, "Library", "Mail")
        shutil.copytree(FIXTURE_STORE, store)
        os.makedirs(os.path.join(home, ".config", "Orvane"))
        with open(os.path.join(home, ".config", "Orvane", "Mailferry.conf"), "w") as preferences:
            preferences.write(f"[General]\nMailFolder={store}\n")
        env = dict(os.environ, HOME=home, MAILFERRY_TMP_DIR=home, MAILFERRY_UPDATE_DIR=home + "/update",
                   MAILFERRY_UPDATE_URL="none", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        started = subprocess.Popen([program], env=env)
        try:
            check(started.pid)
        except AssertionError as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        finally:
            started.terminate()
            try:
                started.wait(10)
            except subprocess.TimeoutExpired:
                started.kill()
                started.wait()
    print("AT-SPI: every name checked reached the bus")
    return 0


if __name__ == "__main__":
    sys.exit(main())
