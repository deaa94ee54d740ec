#!/usr/bin/env python3
"""Times mailferry-convert against a plain copy of the same message files.

Makes (or reuses) a synthetic store in bench/out/, then runs pairs: a copy of
every .emlx, .emlxpart and kept attachment file into one file with cat, and a conversion of
the store into bench/out/archive.rge (or, with --format mbox or maildir, into
the folder bench/out/archive-mbox or archive-maildir), alternating which goes first. Each pair
gives one ratio (convert / copy); the median of the pairs' ratios is judged:

    warm (page cache filled before the pairs)   convert <= 1.0 x copy
    cold (page cache dropped before each run)   convert <= 0.8 x copy
    peak memory (ru_maxrss, from wait4)         < 3 x the largest message
                                                  (.emlx plus its parts) + 50 MB

--tiny makes stores of short messages at two sizes and reports the peak at
both, so that memory growing with the number of messages shows.

MB means 2^20 bytes throughout. Exit status: 0 when the targets are met and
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
WARM_TARGET = 1.0
COLD_TARGET = 0.8
DROP_CACHES = Path("/proc/sys/vm/drop_caches")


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


def ensure_store(messages, size_mb, seed, tiny=False):
    """The store for these parameters, made once and reused by later runs."""
    if tiny:
        folder = OUT / f"tiny-{messages}-seed{seed}"
        key = f"make_tiny_store {make_store.TINY_VERSION}: {messages} messages, seed {seed}\n"
    else:
        folder = OUT / f"store-{messages}-{size_mb:g}mb-seed{seed}"
        key = f"make_store {make_store.VERSION}: {messages} messages, {size_mb:g} MB, seed {seed}\n"
    stamp = folder / "complete"
    if not (stamp.exists() and stamp.read_text() == key):
        print(f"making {folder.relative_to(TOP)} ...", flush=True)
        stamp.unlink(missing_ok=True)
        if tiny:
            make_store.make_tiny_store(folder / "Mail", messages, seed)
        else:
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


class Cache:
    """Empties the page cache before each cold run: the whole cache when this
    runs as root, else (said in the result) only the store's own files, with
    posix_fadvise(DONTNEED); folders and inodes then stay cached."""

    def __init__(self, files):
        self.files = files
        self.whole = self._drop_all()
        self.note = ("cold: page cache, folders and inodes dropped before each run "
                     "(sync; echo 3 > /proc/sys/vm/drop_caches)" if self.whole else
                     "cold: NOT root, so the page cache could not be dropped; the store's files were "
                     "evicted with posix_fadvise(DONTNEED) instead, folders and inodes stay cached")

    @staticmethod
    def _drop_all():
        if os.geteuid() != 0:
            return False
        os.sync()
        try:
            DROP_CACHES.write_text("3\n")
            return True
        except OSError:
            return False

    def drop(self):
        if self.whole and self._drop_all():
            return
        self.whole = False
        os.sync()
        for path in self.files:
            fd = os.open(path, os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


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


def prepare_cache(files, cache):
    """Cold: the cache emptied. Warm: every file read again just before the
    run, since the kernel of a virtual machine may page out cached files that
    were not used for a second or so (proactive reclaim), which would make
    some warm runs partly cold, for either contender."""
    if cache:
        cache.drop()
    else:
        warm(files)


def run_copy(files, target, cache=None):
    """cat of all message files into one file: the baseline."""
    target.unlink(missing_ok=True)
    os.sync()   # no write-back left over from the previous run
    prepare_cache(files, cache)
    runs = [spawn_measured(["cat", *group], str(target), env=CAT_ENV) for group in chunks(files)]
    if any(run.code != 0 for run in runs):
        raise BenchError("cat failed")
    return Run(sum(r.seconds for r in runs), sum(r.cpu for r in runs), max(r.peak for r in runs))


# Where each format's output goes in bench/out.
OUTPUTS = {"rge": "archive.rge", "mbox": "archive-mbox", "maildir": "archive-maildir"}


def run_convert(convert, mail, files, archive, log, cache=None, output_format="rge"):
    shutil.rmtree(archive, ignore_errors=True)
    os.sync()
    prepare_cache(files, cache)
    run = spawn_measured([str(convert), "--format", output_format, str(mail), str(archive)], "/dev/null",
                         stderr=str(log))
    if run.code not in (0, 1):
        tail = log.read_text(errors="replace")[-2000:]
        raise BenchError(f"{convert.name} failed with status {run.code}:\n{tail}")
    return run


def run_pairs(convert, mail, files, pairs, cache, output_format):
    """pairs x (copy, convert), alternating which goes first."""
    archive, copy, log = OUT / OUTPUTS[output_format], OUT / "copy.out", OUT / "convert.log"
    result = []
    for pair in range(pairs):
        runs = {}
        order = ["copy", "convert"] if pair % 2 == 0 else ["convert", "copy"]
        for name in order:
            runs[name] = (run_copy(files, copy, cache) if name == "copy"
                          else run_convert(convert, mail, files, archive, log, cache, output_format))
        result.append((runs["convert"], runs["copy"]))
        print(f"pair {pair + 1}/{pairs} ({order[0]} first): convert {runs['convert'].seconds:.2f} s, "
              f"copy {runs['copy'].seconds:.2f} s, ratio {runs['convert'].seconds / runs['copy'].seconds:.2f}",
              flush=True)
    return result


def count_records(archive, output_format="rge"):
    """Records and bytes in the output's mbox files (messages in its maildirs):
    a check that the conversion really wrote every message."""
    records = size = boxes = 0
    for folder, _, names in os.walk(archive):
        if output_format == "maildir":
            if os.path.basename(folder) == "cur":
                records += len(names)
                size += sum(os.path.getsize(os.path.join(folder, n)) for n in names)
                boxes += 1
            continue
        for name in (n for n in names if n.endswith(".mbox")):
            data = Path(folder, name).read_bytes()
            # In an mboxrd file every line that begins "From " starts a record.
            separator = SEPARATOR if output_format == "rge" else b"From "
            records += data.startswith(separator) + data.count(b"\n" + separator)
            size, boxes = size + len(data), boxes + 1
    return records, size, boxes


def verdict(ok):
    return "PASS" if ok else "FAIL"


class Measured(NamedTuple):
    mail: Path
    stats: dict
    largest: int
    largest_path: str
    pairs: list    # (convert Run, copy Run) per pair
    check: tuple   # records, bytes and mbox files in the last archive

    def median(self, who, field):
        return statistics.median(getattr(pair[who], field) for pair in self.pairs)

    def ratio(self):
        """The median of the pairs' ratios: each pair ran under the same load."""
        return statistics.median(c.seconds / p.seconds for c, p in self.pairs)

    def limit(self):
        return 3 * self.largest + 50 * MiB

    def complete(self):
        return self.check[0] == self.stats["messages"]


def measure(args, convert, messages, size_mb, tiny):
    mail = ensure_store(messages, size_mb, args.seed, tiny)
    files = message_files(mail)
    if not files:
        raise BenchError(f"no message files in {mail}")
    largest, largest_path = largest_message(files)
    parts = sum(not f.endswith(".emlx") for f in files)
    stats = {"messages": len(files) - parts, "parts": parts, "bytes": warm(files),
             "partial": sum(f.endswith(".partial.emlx") for f in files)}
    cache = Cache(files) if args.cold else None
    if cache:
        print(cache.note, flush=True)
    pairs = run_pairs(convert, mail, files, args.runs, cache, args.format)
    output = OUT / OUTPUTS[args.format]
    measured = Measured(mail, stats, largest, largest_path, pairs, count_records(output, args.format))
    if not args.keep:
        shutil.rmtree(output, ignore_errors=True)
        (OUT / "copy.out").unlink(missing_ok=True)
    return measured, cache


def mb(n):
    return f"{n / MiB:.1f}"


def store_lines(m):
    s = m.stats
    return [f"store       {os.path.relpath(m.mail, TOP)}",
            f"            {s['messages']} messages ({s['partial']} partial), "
            f"{s['parts']} part and attachment files, {mb(s['bytes'])} MB",
            f"largest     {m.largest / 1024:.1f} KB: {os.path.relpath(m.largest_path, m.mail)} (.emlx and parts)"]


def pair_lines(m):
    return ["each pair (s): " + ", ".join(f"{c.seconds:.2f}/{p.seconds:.2f}={c.seconds / p.seconds:.2f}"
                                          for c, p in m.pairs) + "  (convert/copy=ratio)"]


def check_lines(m):
    records, size, boxes = m.check
    lines = [f"output: {records} messages in {boxes} mailboxes, {mb(size)} MB"]
    if not m.complete():
        lines.append(f"FAIL: {m.stats['messages']} messages in the store, {records} records written")
    incomplete = sum(c.code == 1 for c, _ in m.pairs)
    if incomplete:
        lines.append(f"WARNING: {incomplete} conversion(s) ended with status 1 (messages skipped or incomplete)")
    return lines


def full_report(m, target):
    """The table for one store; returns its lines and whether it passed."""
    row = lambda *cells: "{:18}{:>10}{:>10}{:>9}  {:<9}{}".format(*cells).rstrip()
    ratio, mem_ratio = m.ratio(), m.median(0, "peak") / m.limit()
    lines = store_lines(m) + [
        "",
        row("", "convert", "copy", "ratio", "target", "result"),
        row("wall time (s)", f"{m.median(0, 'seconds'):.2f}", f"{m.median(1, 'seconds'):.2f}",
            f"{ratio:.2f}", f"<= {target}", verdict(ratio <= target)),
        row("peak memory (MB)", mb(m.median(0, "peak")), mb(m.median(1, "peak")),
            f"{mem_ratio:.2f}", "< 1", verdict(mem_ratio < 1)),
        row("cpu time (s)", f"{m.median(0, 'cpu'):.2f}", f"{m.median(1, 'cpu'):.2f}",
            f"{m.median(0, 'cpu') / max(m.median(1, 'cpu'), 1e-3):.2f}", "", ""),
        f"  time ratio = median of the pairs' ratios; memory ratio = convert peak / "
        f"(3 x {mb(m.largest)} MB + 50 MB = {mb(m.limit())} MB)",
        "",
    ] + pair_lines(m) + check_lines(m)
    return lines, ratio <= target and mem_ratio < 1 and m.complete()


def tiny_report(ms, target):
    """One row per store size, and how the peak grows between them."""
    row = lambda *cells: "{:>10}{:>9}{:>10}{:>9}{:>8}  {:<8}{:>9}{:>9}  {}".format(*cells).rstrip()
    lines = [row("messages", "MB", "convert", "copy", "ratio", "target", "peak MB", "limit", "result")]
    passed = True
    for m in ms:
        ok = m.ratio() <= target and m.median(0, "peak") < m.limit() and m.complete()
        passed &= ok
        lines.append(row(m.stats["messages"], mb(m.stats["bytes"]), f"{m.median(0, 'seconds'):.2f}",
                         f"{m.median(1, 'seconds'):.2f}", f"{m.ratio():.2f}", f"<= {target}",
                         mb(m.median(0, "peak")), mb(m.limit()), verdict(ok)))
    if len(ms) >= 2:
        grown = m.median(0, "peak") - ms[0].median(0, "peak")
        more = ms[-1].stats["messages"] - ms[0].stats["messages"]
        lines.append(f"  peak grows by {grown / 1024:.0f} KB from {ms[0].stats['messages']} to "
                     f"{ms[-1].stats['messages']} messages ({grown / max(more, 1):.1f} bytes a message)")
    lines.append("  time in seconds, medians; ratio = median of the pairs' ratios")
    for m in ms:
        lines += [""] + store_lines(m) + pair_lines(m) + check_lines(m)
    return lines, passed


def report(args, convert, measured, cache, load):
    target = COLD_TARGET if args.cold else WARM_TARGET
    lines = [
        f"Mailferry conversion benchmark, {time.strftime('%Y-%m-%d %H:%M')}",
        f"converter   {convert} --format {args.format}",
        f"runs        {args.runs} pairs of copy and conversion, alternating which goes first",
        "cache       " + (cache.note if cache else "warm: every file read once before the pairs"),
    ]
    body, passed = tiny_report(measured, target) if args.tiny else full_report(measured[0], target)
    lines += [""] + body
    lines.append(f"load average: {load[0]:.1f} before, {load[1]:.1f} after, on {os.cpu_count()} cores")
    if max(load) > os.cpu_count():
        lines.append("WARNING: other work competed for the processors; the times are not reliable")
    text = "\n".join(lines) + "\n"
    print("\n" + text, end="")
    (OUT / "result.txt").write_text(text)
    return passed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--size-mb", type=float, default=1500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--many", action="store_true", help="100,000 messages (of --size-mb in all)")
    parser.add_argument("--tiny", action="store_true",
                        help="short messages only, at the sizes of --tiny-sizes, for peak memory")
    parser.add_argument("--tiny-sizes", default="30000,300000", help="message counts for --tiny")
    parser.add_argument("--cold", action="store_true", help="drop the page cache before each run")
    parser.add_argument("--runs", type=int, default=3, help="pairs of runs (default 3, at least 3)")
    parser.add_argument("--convert", type=Path, help="converter to time (default: build it)")
    parser.add_argument("--no-build", action="store_true", help="time the built converter as it is")
    parser.add_argument("--keep", action="store_true", help="keep the last archive and copy")
    parser.add_argument("--format", choices=sorted(OUTPUTS), default="rge",
                        help="what the converter writes: rge (default), mbox or maildir")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("--runs: a median needs at least 3 pairs")
    if args.many:
        args.messages = 100000
    try:
        convert = args.convert or (DEFAULT_CONVERT if args.no_build else build_converter())
        convert = convert.resolve()
        if not os.access(convert, os.X_OK):
            raise BenchError(f"no converter at {convert} (build it, or pass --convert PATH)")
        become_subreaper()
        OUT.mkdir(exist_ok=True)
        load_before = os.getloadavg()[0]
        sizes = [int(n) for n in args.tiny_sizes.split(",")] if args.tiny else [args.messages]
        measured, cache = [], None
        for messages in sizes:
            m, cache = measure(args, convert, messages, args.size_mb, args.tiny)
            measured.append(m)
        load = (load_before, os.getloadavg()[0])
        return 0 if report(args, convert, measured, cache, load) else 1
    except BenchError as error:
        print(f"run_bench: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
