#!/usr/bin/env python3
"""Times mailferry-convert against a plain copy of the same message files.

Makes (or reuses) a synthetic store in bench/out/, warms the page cache, then
runs, alternating, N copies of every .emlx, .emlxpart and kept attachment file into one file
with cat and N conversions of the store into bench/out/archive.rge. Reports
the medians of wall time and peak memory (ru_maxrss of each child, from
wait4) against the targets:

    conversion time   <= 1.5 x the copy's time
    peak memory       <  3 x the largest message (.emlx plus its parts) + 50 MB

MB means 2^20 bytes throughout. Exit status: 0 when both targets are met and
the archive holds every message, 1 otherwise, 2 when the benchmark could not run.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import NamedTuple

import make_store

HERE = Path(__file__).resolve().parent
TOP = HERE.parent
OUT = HERE / "out"
DEFAULT_CONVERT = TOP / "build/ci/Mailferry.app/Contents/MacOS/mailferry-convert"
MiB = 1024 * 1024
SEPARATOR = b"From - &&&&&@@@####\n"
ARG_BYTES = 1024 * 1024   # per cat invocation, well below ARG_MAX (2 MB here)
TIME_TARGET = 1.5


class BenchError(Exception):
    pass


class Run(NamedTuple):
    seconds: float   # wall time
    cpu: float       # user + system time
    peak: int        # peak RSS in bytes
    code: int = 0    # exit status


def build_converter():
    """Configures once, then rebuilds incrementally so the timed program is current."""
    steps = [["cmake", "--build", "--preset", "ci", "--target", "mailferry-convert",
              f"-j{os.cpu_count()}"]]
    if not (TOP / "build/ci/CMakeCache.txt").exists():
        steps.insert(0, ["cmake", "--preset", "ci"])
    for step in steps:
        done = subprocess.run(step, cwd=TOP, capture_output=True, text=True)
        if done.returncode != 0:
            raise BenchError(f"{' '.join(step)} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return DEFAULT_CONVERT


def ensure_store(messages, size_mb, seed):
    """The store for these parameters, made once and reused by later runs."""
    folder = OUT / f"store-{messages}-{size_mb:g}mb-seed{seed}"
    stamp = folder / "complete"
    key = f"make_store {make_store.VERSION}: {messages} messages, {size_mb:g} MB, seed {seed}\n"
    if not (stamp.exists() and stamp.read_text() == key):
        print(f"making {folder.relative_to(TOP)} ...", flush=True)
        stamp.unlink(missing_ok=True)
        make_store.make_store(folder / "Mail", messages, size_mb, seed)
        stamp.write_text(key)
    return folder / "Mail"


def message_files(mail):
    """Every .emlx and .emlxpart below mail and every file kept in an
    Attachments folder, sorted so both runs see one order."""
    found = []
    for folder, _, names in os.walk(mail):
        kept = f"{os.sep}Attachments{os.sep}" in folder
        found += [os.path.join(folder, n) for n in names if kept or n.endswith((".emlx", ".emlxpart"))]
    return sorted(found)


def largest_message(files):
    """Size and path of the largest message, counting a partial message's part files."""
    sizes = {}
    for path in files:
        folder, name = os.path.split(path)
        key = (folder, name.split(".", 1)[0])   # 123.partial.emlx, 123.2.emlxpart -> 123
        up = path.split(os.sep)
        if len(up) > 4 and up[-4] == "Attachments":   # <mailbox>/Attachments/123/2/name
            key = (os.sep.join(up[:-4] + ["Messages"]), up[-3])
        sizes[key] = sizes.get(key, 0) + os.path.getsize(path)
    (folder, number), size = max(sizes.items(), key=lambda item: item[1])
    return size, os.path.join(folder, number)


def warm(files):
    """Reads every file once so that neither contender pays for the disk."""
    total = 0
    for path in files:
        with open(path, "rb") as f:
            while chunk := f.read(MiB):
                total += len(chunk)
    return total


# The kernel carries a process's memory high-water mark across exec, so a
# program started straight from this Python process would report at least our
# own peak as its ru_maxrss. So a small shell forks the program instead and
# exits; the program, waiting on "go", is handed to us as its subreaper, and
# wait4 then gives its own peak and nothing else.
LAUNCH = ('out=$1 err=$2; shift 2; exec 3<&0; '
          '{ read go <&3; exec "$@" 3<&- >>"$out" 2>"$err"; } & echo $!')
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise BenchError(f"prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")


def spawn_measured(argv, stdout, stderr="/dev/null", env=None):
    """Runs argv to its end, its output appended to stdout; the peak RSS is
    that of the program and of the children it waited for."""
    shell = subprocess.Popen(["sh", "-c", LAUNCH, "sh", stdout, stderr, *argv],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    pid = int(shell.stdout.readline())
    shell.stdout.close()
    shell.wait()
    start = time.perf_counter()
    shell.stdin.write(b"go\n")
    shell.stdin.close()
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    return Run(elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
               os.waitstatus_to_exitcode(status))


def chunks(files):
    """Groups of paths small enough for one command line."""
    group, size = [], 0
    for path in files:
        if group and size + len(path) + 1 > ARG_BYTES:
            yield group
            group, size = [], 0
        group.append(path)
        size += len(path) + 1
    if group:
        yield group


# cat allocates its 128 KB buffer afresh for every file, and glibc hands such a
# buffer back to the kernel each time (munmap, then page faults on the next).
# In a virtual machine that costs more than a millisecond a file and makes the
# copy several times slower than the I/O it stands for; keeping the buffer on
# the heap leaves cat with nothing but the copying.
CAT_ENV = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.mmap_threshold=4194304:"
                                          "glibc.malloc.trim_threshold=67108864")


def run_copy(files, target):
    """cat of all message files into one file: the baseline."""
    target.unlink(missing_ok=True)
    os.sync()   # no write-back left over from the previous run
    runs = [spawn_measured(["cat", *group], str(target), env=CAT_ENV) for group in chunks(files)]
    if any(run.code != 0 for run in runs):
        raise BenchError("cat failed")
    return Run(sum(r.seconds for r in runs), sum(r.cpu for r in runs), max(r.peak for r in runs))


def run_convert(convert, mail, archive, log):
    shutil.rmtree(archive, ignore_errors=True)
    os.sync()
    run = spawn_measured([str(convert), str(mail), str(archive)], "/dev/null", stderr=str(log))
    if run.code not in (0, 1):
        tail = log.read_text(errors="replace")[-2000:]
        raise BenchError(f"{convert.name} failed with status {run.code}:\n{tail}")
    return run


def count_records(archive):
    """Records and bytes in the archive's mbox files: a check that the
    conversion really wrote every message."""
    records = size = boxes = 0
    for folder, _, names in os.walk(archive):
        for name in (n for n in names if n.endswith(".mbox")):
            data = Path(folder, name).read_bytes()
            records += data.startswith(SEPARATOR) + data.count(b"\n" + SEPARATOR)
            size, boxes = size + len(data), boxes + 1
    return records, size, boxes


def verdict(ok):
    return "PASS" if ok else "FAIL"


def report(args, convert, mail, stats, largest, largest_path, copies, converts, check, load):
    med = lambda runs, field: statistics.median(getattr(r, field) for r in runs)
    mb = lambda n: f"{n / MiB:.1f}"
    limit = 3 * largest + 50 * MiB
    time_ratio = med(converts, "seconds") / med(copies, "seconds")
    mem_ratio = med(converts, "peak") / limit
    records, archive_bytes, boxes = check
    row = lambda *cells: "{:18}{:>10}{:>10}{:>9}  {:<9}{}".format(*cells).rstrip()
    lines = [
        f"Mailferry conversion benchmark, {time.strftime('%Y-%m-%d %H:%M')}",
        f"converter   {convert}",
        f"store       {os.path.relpath(mail, TOP)}",
        f"            {stats['messages']} messages ({stats['partial']} partial), "
        f"{stats['parts']} part and attachment files, {mb(stats['bytes'])} MB",
        f"largest     {mb(largest)} MB: {os.path.relpath(largest_path, mail)} (.emlx and parts)",
        f"runs        {args.runs} of each, alternating; medians below",
        "",
        row("", "convert", "copy", "ratio", "target", "result"),
        row("wall time (s)", f"{med(converts, 'seconds'):.2f}", f"{med(copies, 'seconds'):.2f}",
            f"{time_ratio:.2f}", "<= 1.5", verdict(time_ratio <= TIME_TARGET)),
        row("peak memory (MB)", mb(med(converts, "peak")), mb(med(copies, "peak")),
            f"{mem_ratio:.2f}", "< 1", verdict(mem_ratio < 1)),
        row("cpu time (s)", f"{med(converts, 'cpu'):.2f}", f"{med(copies, 'cpu'):.2f}",
            f"{med(converts, 'cpu') / max(med(copies, 'cpu'), 1e-3):.2f}", "", ""),
        f"  memory ratio = convert peak / (3 x {mb(largest)} MB + 50 MB = {mb(limit)} MB)",
        "",
        "each run (s): convert " + " ".join(f"{r.seconds:.2f}" for r in converts)
        + " | copy " + " ".join(f"{r.seconds:.2f}" for r in copies),
        f"archive: {records} records in {boxes} mbox files, {mb(archive_bytes)} MB",
        f"load average: {load[0]:.1f} before, {load[1]:.1f} after, on {os.cpu_count()} cores",
    ]
    if max(load) > os.cpu_count():
        lines.append("WARNING: other work competed for the processors; the times are not reliable")
    complete = records == stats["messages"]
    if not complete:
        lines.append(f"FAIL: {stats['messages']} messages in the store, {records} records written")
    incomplete = sum(r.code == 1 for r in converts)
    if incomplete:
        lines.append(f"WARNING: {incomplete} conversion(s) ended with status 1 "
                     "(messages skipped or incomplete)")
    text = "\n".join(lines) + "\n"
    print("\n" + text, end="")
    (OUT / "result.txt").write_text(text)
    return time_ratio <= TIME_TARGET and mem_ratio < 1 and complete


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--size-mb", type=float, default=1500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=3, help="repetitions of each (default 3)")
    parser.add_argument("--convert", type=Path, help="converter to time (default: build it)")
    parser.add_argument("--no-build", action="store_true", help="time the built converter as it is")
    parser.add_argument("--keep", action="store_true", help="keep the last archive and copy")
    args = parser.parse_args()
    try:
        convert = args.convert or (DEFAULT_CONVERT if args.no_build else build_converter())
        convert = convert.resolve()
        if not os.access(convert, os.X_OK):
            raise BenchError(f"no converter at {convert} (build it, or pass --convert PATH)")
        become_subreaper()
        OUT.mkdir(exist_ok=True)
        mail = ensure_store(args.messages, args.size_mb, args.seed)
        files = message_files(mail)
        if not files:
            raise BenchError(f"no message files in {mail}")
        largest, largest_path = largest_message(files)
        parts = sum(not f.endswith(".emlx") for f in files)
        stats = {"messages": len(files) - parts, "parts": parts, "bytes": warm(files),
                 "partial": sum(f.endswith(".partial.emlx") for f in files)}
        archive, copy, log = OUT / "archive.rge", OUT / "copy.out", OUT / "convert.log"
        load_before = os.getloadavg()[0]
        copies, converts = [], []
        contenders = [lambda: copies.append(run_copy(files, copy)),
                      lambda: converts.append(run_convert(convert, mail, archive, log))]
        for run in range(args.runs):
            # Alternate which goes first, so neither always follows the other.
            for contender in contenders if run % 2 == 0 else reversed(contenders):
                contender()
            print(f"run {run + 1}/{args.runs}: convert {converts[-1].seconds:.2f} s, "
                  f"copy {copies[-1].seconds:.2f} s", flush=True)
        load = (load_before, os.getloadavg()[0])
        check = count_records(archive)
        passed = report(args, convert, mail, stats, largest, largest_path,
                        copies, converts, check, load)
        if not args.keep:
            shutil.rmtree(archive, ignore_errors=True)
            copy.unlink(missing_ok=True)
        return 0 if passed else 1
    except BenchError as error:
        print(f"run_bench: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
