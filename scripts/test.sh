#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test; then does the same with AddressSanitizer and UBSan; then fuzzes
# the message reader and the part assembly for a minute; then builds the Debian
# package and checks what it installs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen

jobs=$(nproc)
for preset in ci asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    echo "== $preset tests"
    ctest --preset "$preset" -j"$jobs"
done

echo "== fuzz (60 s)"
nice "$top/tools/fuzz.sh" 60

"$top/scripts/check-install.sh"
