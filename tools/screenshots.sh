#!/usr/bin/env bash
# Renders the main window, the progress sheet, the end-of-run boxes, the
# mail account dialog, the mailbox chooser, the agreement, the About box and the splash into
# docs/*.png on a virtual X display (Xvfb).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake --preset default -S "$top" >/dev/null
cmake --build "$top/build/default" -j"$(nproc)" --target mailferry-screenshots
tool="$top/build/default/tools/screenshots/mailferry-screenshots"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$tool" "$top/docs"
