#!/usr/bin/env bash
# The upload against mbsync, and on a slow link; see README.md ("The upload
# against mbsync", "A slow link").
#   bench/link.sh mbsync    [--messages N] [--size-mb MB] [--runs N]
#   bench/link.sh slow-link [--messages N] [--size-mb MB] [--tiny] [--runs N] [--rate BYTES_PER_SECOND]
# Makes (or reuses) the benchmark store and runs mailferry-link-bench on it.
# The mbsync mode needs Debian's isync: installed here when missing and run as
# root, else it says so and stops.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: bench/link.sh mbsync|slow-link [--messages N] [--size-mb MB] [--tiny] [--runs N] [--rate BYTES_PER_SECOND]"
mode=${1:-}
[ "$mode" = mbsync ] || [ "$mode" = slow-link ] || { echo "$usage" >&2; exit 2; }
shift
if [ "$mode" = mbsync ]; then messages=2000; size_mb=60; else messages=150; size_mb=6; fi
runs=3
tiny=()
rate=$((100 * 1024))
while [ $# -gt 0 ]; do
    case "$1" in
    --messages) messages=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --tiny) tiny=(--tiny); shift ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
if [ "$mode" = mbsync ] && ! command -v mbsync >/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        apt-get install -y isync >/dev/null
    else
        echo "bench/link.sh: mbsync is missing; install Debian's isync (apt-get install isync)" >&2
        exit 1
    fi
fi
out="$top/bench/out"
mkdir -p "$out"
cd "$top"
[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci --target mailferry-convert mailferry-link-bench -j"$(nproc)" >/dev/null
store="$out/imap-store-$messages-${size_mb}mb${tiny:+-tiny}"
if [ ! -f "$store/complete" ]; then
    rm -rf "$store"
    python3 bench/make_store.py "${tiny[@]}" --messages "$messages" --size-mb "$size_mb" "$store/Mail" >/dev/null
    touch "$store/complete"
fi
converter=build/ci/Mailferry.app/Contents/MacOS/mailferry-convert
bench=build/ci/bench/imap/mailferry-link-bench
if [ "$mode" = mbsync ]; then
    "$bench" mbsync "$converter" "$store/Mail" "$runs" "$out/link-mbsync-result.txt"
else
    "$bench" slow-link "$rate" "$converter" "$store/Mail" "$runs" "$out/link-slow-result.txt"
fi
