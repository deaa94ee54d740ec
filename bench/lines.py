#!/usr/bin/env python3
"""Peak memory of one large message against its size, for the lines that cost most.

Each case is a store of one message (.emlx with its byte count) of about
--size-mb MB whose lines are of one shape; the baseline is a message of the
same size in ordinary 76-character lines, converted in the same run. For each
output format the script prints the peak RSS of the conversion (ru_maxrss, from
wait4, as bench/run.sh measures it), the peak less the baseline's peak, that
difference as a ratio of the message's size, and the time.

    blank CR LF      "\\r\\n" lines: every line end changes
    From lines       "From x\\n": every line is quoted in the mbox output
    short CR LF      "ab\\r\\n": short lines whose line ends change

Target: the peak of every case stays below the baseline's peak plus
2 x the message size. Exit status: 0 when it does, 1 otherwise, 2 when the
benchmark could not run.
"""

import argparse
import os
import shutil
import sys
from pathlib import Path

import run_bench

MiB = 1024 * 1024
CASES = {
    "ordinary lines": b"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\n",
    "blank CR LF": b"\r\n",
    "From lines": b"From x\n",
    "short CR LF": b"ab\r\n",
}
BASELINE = "ordinary lines"
TARGET = 2.0  # extra peak over the baseline's, in message sizes


def make_store(root, line, size):
    """A store of one message of about size bytes: a header, then line repeated."""
    header = b"From: Ann <ann@example.org>\nSubject: lines\nDate: Mon, 7 Dec 2015 10:00:00 +0100\n\n"
    body = line * max(1, (size - len(header)) // len(line))
    message = header + body
    folder = root / "Mail/A.mbox/Messages"
    folder.mkdir(parents=True)
    with open(folder / "1.emlx", "wb") as out:
        out.write(b"%d\n" % len(message))
        out.write(message)
        out.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict/></plist>\n')
    return len(message)


def measure(convert, work, case, fmt, size):
    root = work / f"{case.replace(' ', '-')}-{fmt}"
    shutil.rmtree(root, ignore_errors=True)
    message = make_store(root, CASES[case], size)
    run = run_bench.spawn_measured(
        [str(convert), "--format", fmt, str(root / "Mail"), str(root / "out")], str(root / "log"))
    shutil.rmtree(root, ignore_errors=True)
    if run.code != 0:
        raise run_bench.BenchError(f"{case}, {fmt}: the converter ended with status {run.code}")
    return message, run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=float, default=50)
    parser.add_argument("--formats", default="mbox,rge,maildir")
    parser.add_argument("--convert", type=Path, default=run_bench.DEFAULT_CONVERT)
    args = parser.parse_args()
    try:
        if not os.access(args.convert, os.X_OK):
            raise run_bench.BenchError(f"no converter at {args.convert} (build it, or pass --convert PATH)")
        run_bench.become_subreaper()
        work = run_bench.OUT / "lines"
        work.mkdir(parents=True, exist_ok=True)
        size = int(args.size_mb * MiB)
        met = True
        print(f"{'format':8} {'case':15} {'MB':>6} {'peak MB':>8} {'extra MB':>9} {'extra/size':>10} {'s':>6}")
        for fmt in args.formats.split(","):
            _, base = measure(args.convert, work, BASELINE, fmt, size)
            for case in CASES:
                message, run = (size, base) if case == BASELINE else measure(args.convert, work, case, fmt, size)
                extra = run.peak - base.peak
                ratio = extra / message
                met = met and ratio < TARGET
                print(f"{fmt:8} {case:15} {message / MiB:6.1f} {run.peak / MiB:8.0f} {extra / MiB:9.0f} "
                      f"{ratio:10.2f} {run.seconds:6.2f}")
        print("target met" if met else f"target missed: extra peak >= {TARGET} x the message")
        return 0 if met else 1
    except run_bench.BenchError as error:
        print(f"lines: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
