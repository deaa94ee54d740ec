#!/usr/bin/env python3
"""The store overview (mailferry-convert --list) against a conversion of the
same store, and the peak memory of both, and of a conversion with
--skip-duplicates, on tiny stores of two sizes.

The overview reads folder listings and file sizes only, so its time is
judged as a ratio of a conversion's (into mbox) measured in the same run, in
alternating pairs, and its memory must not grow with the number of messages.
Duplicates keep a digest per message in a table of bounded size: the peak of
a conversion with --skip-duplicates is shown beside that of one without.

    bench/overview.py [--sizes 30000,300000] [--runs 3] [--no-build | --convert PATH]

Exit status 0 when the overview takes at most half a conversion's time and
its peak grows by less than 8 MB between the sizes (the names of the largest
folder while they are sorted: about 50 bytes a file); 1 otherwise.
"""

import argparse
import os
import shutil
import statistics
import sys
from pathlib import Path

import run_bench
from run_bench import OUT, BenchError


def listing(convert, mail):
    return run_bench.spawn_measured([str(convert), "--list", "--json", "--format", "mbox", str(mail)], "/dev/null")


def conversion(convert, mail, *options):
    output = OUT / "overview-mbox"
    shutil.rmtree(output, ignore_errors=True)
    os.sync()
    run = run_bench.spawn_measured([str(convert), "--format", "mbox", *options, str(mail), str(output)],
                                   "/dev/null")
    if run.code not in (0, 1):
        raise BenchError(f"the conversion failed with status {run.code}")
    return run


def measure(convert, messages, runs):
    mail = run_bench.ensure_store(messages, 0, 1, tiny=True)
    files = run_bench.message_files(mail)
    ratios, lists, converts, dedupes = [], [], [], []
    for pair in range(runs):
        run_bench.warm(files)
        order = ["list", "convert"] if pair % 2 == 0 else ["convert", "list"]
        got = {}
        for what in order:
            got[what] = listing(convert, mail) if what == "list" else conversion(convert, mail)
        if got["list"].code != 0:
            raise BenchError(f"--list failed with status {got['list'].code}")
        ratios.append(got["list"].seconds / got["convert"].seconds)
        lists.append(got["list"])
        converts.append(got["convert"])
    run_bench.warm(files)
    dedupes.append(conversion(convert, mail, "--skip-duplicates"))
    return {
        "messages": messages,
        "ratio": statistics.median(ratios),
        "list_s": statistics.median(r.seconds for r in lists),
        "convert_s": statistics.median(r.seconds for r in converts),
        "list_peak": statistics.median(r.peak for r in lists),
        "convert_peak": statistics.median(r.peak for r in converts),
        "dedupe_s": dedupes[0].seconds,
        "dedupe_peak": dedupes[0].peak,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="30000,300000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--convert", type=Path, help="time this converter instead of building one")
    args = parser.parse_args()
    OUT.mkdir(exist_ok=True)
    try:
        convert = args.convert or (run_bench.DEFAULT_CONVERT if args.no_build else run_bench.build_converter())
        run_bench.become_subreaper()
        load = os.getloadavg()[0]
        results = [measure(convert, int(n), max(1, args.runs)) for n in args.sizes.split(",")]
    except BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        return 2
    mib = 1024 * 1024
    lines = [f"load average before: {load:.1f}, after: {os.getloadavg()[0]:.1f}",
             "messages   overview  conversion  ratio   overview peak  conversion peak  "
             "--skip-duplicates: time, peak"]
    for r in results:
        lines.append(f"{r['messages']:>8}  {r['list_s']:7.2f} s  {r['convert_s']:8.2f} s  {r['ratio']:5.3f}  "
                     f"{r['list_peak'] / mib:10.1f} MB  {r['convert_peak'] / mib:12.1f} MB  "
                     f"{r['dedupe_s']:8.2f} s, {r['dedupe_peak'] / mib:.1f} MB")
    growth = (results[-1]["list_peak"] - results[0]["list_peak"]) / mib if len(results) > 1 else 0.0
    lines.append(f"overview peak growth between the sizes: {growth:.1f} MB")
    passed = all(r["ratio"] <= 0.5 for r in results) and growth < 8.0
    lines.append("PASS" if passed else "FAIL: the overview takes more than half a conversion's time, or grows")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    (OUT / "overview-result.txt").write_text(text)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
