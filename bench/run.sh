#!/usr/bin/env bash
# Runs the conversion benchmark; see README.md. Options go to run_bench.py.
exec python3 "$(dirname "$0")/run_bench.py" "$@"
