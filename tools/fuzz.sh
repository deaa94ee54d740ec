#!/usr/bin/env bash
# Builds the fuzz target for the message reader and the part assembly (clang,
# libFuzzer, AddressSanitizer and UBSan) and runs it.
#   tools/fuzz.sh [SECONDS]     default 600; scripts/test.sh runs it for 60
# New inputs that reach new code are kept in build/fuzz/corpus; a crash is
# written to build/fuzz/ as crash-* with the input that caused it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build="$top/build/fuzz"

CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -rf "$build/seeds"
"$top/fuzz/make_seeds.sh" "$build/seeds"
mkdir -p "$build/corpus"
cd "$build"
export ASAN_OPTIONS=detect_leaks=1
./fuzz_message_assembly -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus" "$build/seeds"
