"""What a screen reader reads from Mailferry over AT-SPI: the agreement of a
first start, answered through the bus as an assistive tool would, then the
main window. Runs inside a D-Bus session on an X display (atspi_check.sh)."""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

SKIPPED = 77
TIMEOUT = 60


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


def main():
    program = sys.argv[1]
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as error:  # the accessibility bus did not start
        print(f"SKIPPED: no accessibility bus: {error}", file=sys.stderr)
        return SKIPPED
    with tempfile.TemporaryDirectory() as home:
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
