"""What a screen reader reads from Mailferry over AT-SPI: the agreement of a
first start, answered through the bus as an assistive tool would, then the
main window, the mailbox chooser, About and the mail account dialog, opened
from the menu through the bus, and a whole conversion: the save dialog
answered through the bus, the end box, and no progress sheet left behind.
Runs inside a D-Bus session on an X display (atspi_check.sh)."""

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


def has_state(node, state):
    return node.getState().contains(state)


def gone(pid, role, name):
    """True once nothing of that role and name is left in the program."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        app = application(pid)
        if app is not None and not any(n.getRoleName() == role and n.name == name for n in nodes(app)):
            return True
        time.sleep(0.2)
    return False


def check_account_dialog(pid):
    """The mail account dialog: every field named by its label, the combo box
    by "Security" (not by the entry it shows); Cancel leaves it."""
    wait_for(pid, "menu item", "IMAP account\u2026").queryAction().doAction(0)
    dialog = wait_for(pid, "dialog", "IMAP Account")
    expect(dialog, [("text", "Server"), ("combo box", "Security"), ("text", "User name"),
                    ("check box", "Remember password in the keyring"),
                    ("push button", "Use This Account"), ("push button", "Cancel")])
    if any(n.getRoleName() == "combo box" and n.name == "TLS" for n in nodes(dialog)):
        raise AssertionError("the security combo box is named by its value")
    press(dialog, "push button", "Cancel")
    if not gone(pid, "dialog", "IMAP Account"):
        raise AssertionError("the mail account dialog stayed after Cancel")


def check_conversion(pid, output):
    """Convert into an mbox folder: the save dialog answered through the bus,
    then the end box says where the mail went and offers to show it; once it
    is closed no "Converting" window is left."""
    wait_for(pid, "menu item", "mbox folder").queryAction().doAction(0)
    window = wait_for(pid, "frame", "Mailferry")
    expect(window, [("label", "Save As: mbox folder")])
    press(window, "push button", "Convert")
    dialog = wait_for(pid, "dialog", "Save Converted Email")
    name = next((n for n in nodes(dialog) if n.getRoleName() == "text" and n.name == "File name:"), None)
    if name is None:
        raise AssertionError("the save dialog has no field named 'File name:'")
    name.queryEditableText().setTextContents(output)
    press(dialog, "push button", "Save")
    box = wait_for(pid, "push button", "Show in Files").parent
    while box is not None and box.getRoleName() not in ("dialog", "alert"):
        box = box.parent
    if box is None:
        raise AssertionError("'Show in Files' is in no box")
    expect(box, [("push button", "OK"), ("push button", "Save Report\u2026")])
    if not os.path.isdir(output):
        raise AssertionError(f"nothing was written at {output}")
    press(box, "push button", "OK")
    if not gone(pid, "dialog", "Converting"):
        raise AssertionError("a 'Converting' window is left after the run")
    print("ok: the run ended in its box, and no 'Converting' window is left")


def check(pid, home):
    agreement = wait_for(pid, "dialog", "License Agreement")
    expect(agreement, [("push button", "Disagree"), ("push button", "I Agree"),
                       ("text", "License Agreement")])
    if any(n.getRoleName() == "check box" for n in nodes(agreement)):
        raise AssertionError("the agreement still shows a check box")
    agree = next(n for n in nodes(agreement) if n.name == "I Agree")
    agree.queryAction().doAction(0)

    window = wait_for(pid, "frame", "Mailferry")
    expect(window, [("text", "Mail Folder Path:"), ("push button", "Browse"),
                    ("push button", "Convert"), ("label", "Save As: RGE archive for Outlook 2011")])
    # The folder field is read, selected and copied, never typed into.
    field = next(n for n in nodes(window) if n.getRoleName() == "text" and n.name == "Mail Folder Path:")
    if has_state(field, pyatspi.STATE_EDITABLE):
        raise AssertionError("the read-only folder field is reported as editable")
    print("ok: the folder field is not editable")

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
    press(about, "push button", "OK")

    check_account_dialog(pid)
    check_conversion(pid, os.path.join(home, "Converted"))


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
            check(started.pid, home)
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
