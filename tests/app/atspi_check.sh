#!/usr/bin/env bash
# Starts Mailferry on a virtual X display with its own D-Bus session and
# checks, as a screen reader would, what reaches the accessibility bus.
#   atspi_check.sh PROGRAM
# Exits 77 (skipped) only when no session bus or accessibility bus can be
# started here; anything else that goes wrong is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "SKIPPED: $*: the screen reader's view was not checked" >&2
    exit 77
}

if [ "${1:-}" = --in-session ]; then
    # The session bus starts the accessibility bus when asked for its address.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 || skip "the accessibility bus (org.a11y.Bus) could not be started"
    # Debian's own Python, which python3-pyatspi is installed for (another
    # python3 may come first on PATH).
    exec xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 "$here/atspi_check.py" "$2"
fi

command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
dbus-run-session -- true 2>/dev/null || skip "no D-Bus session bus could be started"
exec dbus-run-session -- "$here/atspi_check.sh" --in-session "$1"
