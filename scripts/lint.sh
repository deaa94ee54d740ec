#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the C++ sources of the ci build, or over
# the folders given (for example: scripts/lint.sh engine update base). Needs the
# ci build configured and built first, for compile_commands.json and the
# headers moc and uic generate.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build="$top/build/ci"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: configure and build the ci preset first (cmake --preset ci)" >&2
    exit 2
fi
folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then
    folders=(base engine imap platform support mainwindow update app tools tests)
fi
regex="^$top/($(IFS='|'; echo "${folders[*]}"))/.*\.cpp\$"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -j"$(nproc)" -p "$build" "$regex" >"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Running clang-tidy|^clang-tidy-[0-9]+ ' "$log" || true
exit "$status"
