#!/usr/bin/env bash
# Makes the fuzz target's seed corpus from the real Apple Mail files of the
# test fixtures: every message file, and every partial message followed by its
# part files. Usage: fuzz/make_seeds.sh OUTDIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: make_seeds.sh OUTDIR}
mkdir -p "$out"
n=0
while IFS= read -r -d '' message; do
    n=$((n + 1))
    seed="$out/seed-$n"
    cat "$message" > "$seed"
    case "$message" in
    *.partial.emlx)
        stem=${message%.partial.emlx}
        for part in "$stem".*.emlxpart; do
            [[ -f "$part" ]] || continue
            printf '\n@@emlxpart@@\n' >> "$seed"
            cat "$part" >> "$seed"
        done
        ;;
    esac
done < <(find "$top/tests/fixtures/real-emlx" -name '*.emlx' -type f -print0 | sort -z)
echo "fuzz: $n seeds in $out"
