#!/usr/bin/env bash
# Installs what is missing, builds Mailferry and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake --preset default -S "$top" >/dev/null
# The application, the converter and the agreement PDF: no test is built.
cmake --build "$top/build/default" -j"$(nproc)" --target mailferry_installed
app="$top/build/default/Mailferry.app/Contents/MacOS/Mailferry"
if [[ -x "$app" ]]; then
    exec "$app" "$@"
fi
exec "$top/build/default/Mailferry.app/Contents/MacOS/mailferry-convert" --help
