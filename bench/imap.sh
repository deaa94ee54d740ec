#!/usr/bin/env bash
# The IMAP upload benchmark; see README.md ("IMAP upload").
#   bench/imap.sh [--messages N] [--size-mb MB] [--runs N] [--plain] [--convert]
# Makes (or reuses) the benchmark store, converts it into a folder of
# maildirs once, then times the upload of that folder into a private Dovecot
# against `doveadm import` of the same folder into the same server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
messages=2000
size_mb=60
runs=3
plain=()
convert=false
while [ $# -gt 0 ]; do
    case "$1" in
    --messages) messages=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --plain) plain=(--plain); shift ;;
    --convert) convert=true; shift ;;
    *) echo "usage: bench/imap.sh [--messages N] [--size-mb MB] [--runs N] [--plain] [--convert]" >&2; exit 2 ;;
    esac
done
out="$top/bench/out"
mkdir -p "$out"
cd "$top"
[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci --target mailferry-convert mailferry-imap-bench -j"$(nproc)" >/dev/null
store="$out/imap-store-$messages-${size_mb}mb"
if [ ! -f "$store/complete" ]; then
    rm -rf "$store"
    python3 bench/make_store.py --messages "$messages" --size-mb "$size_mb" "$store/Mail" >/dev/null
    touch "$store/complete"
fi
rm -rf "$out/imap-maildir"
build/ci/Mailferry.app/Contents/MacOS/mailferry-convert --format maildir "$store/Mail" "$out/imap-maildir" >/dev/null
converter=build/ci/Mailferry.app/Contents/MacOS/mailferry-convert
whole=()
$convert && whole=(--convert "$converter" "$store/Mail")
build/ci/bench/imap/mailferry-imap-bench "${plain[@]}" "${whole[@]}" "$out/imap-maildir" "$runs" "$out/imap-result.txt"
