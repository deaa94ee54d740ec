#!/usr/bin/env bash
# Installs what is missing, checks the formatting of every tracked C++ file,
# builds everything with warnings as errors, runs every test and clang-tidy;
# then builds and tests with AddressSanitizer and UBSan; then builds the
# engine's and the converter's tests with ThreadSanitizer and runs them; then fuzzes
# the message reader and the part assembly for a minute; then builds the Debian
# package and checks what it installs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen

echo "== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
for preset in ci asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    echo "== $preset tests"
    ctest --preset "$preset" -j"$jobs"
    if [ "$preset" = ci ]; then
        # The base, engine, update and imap libraries; scripts/lint.sh without
        # folders checks the whole tree.
        echo "== lint"
        "$top/scripts/lint.sh" engine update base imap
    fi
done

# The engine and the converter with ThreadSanitizer: their tests only, so
# that the third build stays small.
echo "== tsan build (engine and converter tests)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
echo "== tsan tests"
ctest --preset tsan -j"$jobs"

echo "== fuzz (60 s)"
nice "$top/tools/fuzz.sh" 60

"$top/scripts/check-install.sh"
