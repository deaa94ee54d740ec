#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and
# runs them one after the other, each for half the time: the message reader
# and the part assembly, then the IMAP client's response parser.
#   tools/fuzz.sh [SECONDS]     default 600; scripts/test.sh runs it for 60
# New inputs that reach new code are kept in build/fuzz/corpus (and
# build/fuzz/corpus-imap); a crash is written to build/fuzz/ as crash-* with
# the input that caused it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build="$top/build/fuzz"

CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/seeds" "$build/seeds-imap"
"$top/fuzz/make_seeds.sh" "$build/seeds"
"$top/fuzz/make_imap_seeds.sh" "$build/seeds-imap"
mkdir -p "$build/corpus" "$build/corpus-imap"
cd "$build"
export ASAN_OPTIONS=detect_leaks=1
half=$(((seconds + 1) / 2))
./fuzz_message_assembly -max_total_time="$half" -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus" "$build/seeds"
./fuzz_imap_response -max_total_time="$half" -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus-imap" "$build/seeds-imap"
