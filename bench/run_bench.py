#!/usr/bin/env python3
"""MSGSIEVE benchmarks: the whole run and its parts, each against its limit.

Every result is a ratio of two measurements taken back to back in the same
repetition; the table gives the median of the repetitions with the smallest
and the largest. Absolute times on a shared machine drift; ratios hold.

    run_bench.py --bin BUILD/bin [--data DIR] [--runs N] [--quick] [--names-only | --headers-only | --ordinary-only]

pkzip and pkunzip are taken from BUILD/libexec/msgsieve, where msgsieve
finds them too.

The packets are generated into DATA/packets (kept between runs, remade when
the generator or pkzip changes); the work directories lie in DATA/work.
"""

import argparse
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

LARGE = 100_000
SCALING = (1_000, 10_000, 100_000)
WORST = 9_000
QUICK_LARGE = 10_000
QUICK_SCALING = (1_000, 10_000)
SEED = 1995
PACK_MEMBERS = ["MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX"]
MIB = 1024  # ru_maxrss is in KiB

TARGET_PASS = 2.0
TARGET_FLOOR = 1.10
TARGET_INFOZIP = 0.11
TARGET_INFOZIP_SMALL = 0.35
SMALL_RUN = 1_000
TARGET_PKZIP_TIME = 0.90
TARGET_PKZIP_SIZE = 0.003
TARGET_PIGZ = 1.00
TARGET_MEMORY_KIB = 16 * MIB
# PKZIP_THREADS for the memory rows: pkzip takes at most its own limit.
MOST_THREADS = 64
NOISE_SIZE = 32 << 20  # bytes that do not compress, for pkzip's worst case
MEMORY_SAMPLES = 3
TARGET_MEMORY_SPREAD = 0.10
TARGET_FLAT = 0.20
TARGET_WORST = 5.0
# Many names in one directory: each count against a quarter of it. Work
# that grows with the names takes four times as long, work that grows with
# their square sixteen times.
CONFERENCES = (16_384, 65_536)
MEMBERS = (5_000, 20_000)
TARGET_CONFERENCES_SECONDS = 60.0
# Peak memory of msgsieve itself and of pkzip in the runs of many
# conferences: (conferences, KiB).
TARGET_CONFERENCE_MEMORY = ((16_384, 16 * MIB), (65_536, 32 * MIB))
TARGET_MEMBERS_SECONDS = 30.0
TARGET_LINEAR = 5.0
# The ordinary run: 1,000 messages in 50 conferences that follow one another
# in no order, every setting on (Backup and Ndxfiles among them).
ORDINARY = 1_000
TARGET_SYNCS = 4                 # with a backup: its data and name, the new packet's data, its name
TARGET_SYNCS_WITHOUT_BACKUP = 2  # the new packet's data and its name
TARGET_OPENS = 200
TARGET_CALLS_PER_MESSAGE = 3.0
TARGET_SYNC_COST_MS = 25  # at most two syncs on the run's critical path
SYNC_DELAY_MS = 10  # what a sync costs on an SD card or a laptop disk: 5 to 20 ms
TRACE_SAMPLES = 3
SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync_file_range", "sync")
OPEN_CALLS = ("open", "openat", "openat2", "creat")


class BenchError(Exception):
    pass


# ---------------------------------------------------------------- running


def run(argv, cwd, stdout=None, env=None):
    """Runs argv in cwd; returns (wall seconds, peak RSS KiB, output text).

    The output text is standard error, then standard output unless stdout
    names a file (in cwd) to take it. The peak is the one wait4 reports: the
    child's or that of any of its own children, whichever is larger.
    """
    out_path = os.path.join(cwd, stdout if stdout else ".bench-stdout")
    err_path = os.path.join(cwd, ".bench-stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    paths = [err_path] + ([] if stdout else [out_path])
    text = ""
    for path in paths:
        with open(path, "r", errors="replace") as f:
            text += f.read()
        os.remove(path)
    if proc.returncode != 0:
        raise BenchError(f"{' '.join(argv)} in {cwd}: exit code {proc.returncode}\n{text[-2000:]}")
    return wall, usage.ru_maxrss, text


def peak(tools, argv, cwd, env=None):
    """Peak RSS (KiB) as peak_rss reports it: the program's, or that of one
    of its children if larger. (A process passes its own peak on to a child
    it starts, so this script cannot measure it itself.)"""
    _, _, text = run([os.path.join(tools, "peak_rss")] + argv, cwd, env=env)
    lines = [line for line in text.splitlines() if line.startswith("peak_rss ")]
    if not lines:
        raise BenchError(f"{' '.join(argv)}: no peak reported")
    return int(lines[-1].split()[1])


def own_peak(argv, cwd, env):
    """Peak RSS (KiB) of the process itself, not of its children: VmHWM
    from /proc, sampled every millisecond while it runs."""
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    peak = 0
    status_path = f"/proc/{proc.pid}/status"
    while proc.poll() is None:
        try:
            with open(status_path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.001)
    if proc.returncode != 0:
        raise BenchError(f"{' '.join(argv)} in {cwd}: exit code {proc.returncode}")
    return peak


def settle():
    """Writes the dirty pages out before a measurement, so that the kernel's
    writing back the files of the previous one does not slow it down."""
    os.sync()


def warm(path):
    """Reads the file once, so that a measurement finds it in the page cache
    even after the gigabytes the other measurements wrote."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def alternating(repetitions, first, second):
    """Times of first and second, one right after the other, the one that
    goes first changing from one repetition to the next: neither gains by
    always finding the page cache as the other left it."""
    a, b = [], []
    for i in range(repetitions):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def remove(paths):
    for p in paths:
        if os.path.isfile(p):
            os.remove(p)


# ---------------------------------------------------------------- packets


def tool_path(opts, name):
    """A program of the build: the archivers lie in the helpers' directory."""
    directory = opts.helpers if name in ("pkzip", "pkunzip") else opts.bin
    return os.path.join(directory, name)


def stamp_of(opts, args):
    parts = [" ".join(args)]
    for tool in ("make_packet", "pkzip"):
        st = os.stat(tool_path(opts, tool))
        parts.append(f"{tool} {st.st_size} {st.st_mtime_ns}")
    return "\n".join(parts) + "\n"


def count_messages(path):
    """Messages in MESSAGES.DAT, walked header by header as the pass does."""
    count = 0
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        pos = 128
        while pos + 128 <= size:
            f.seek(pos)
            field = f.read(128)[116:122]
            digits = field.strip().split(b" ")[0]
            blocks = int(digits) if digits.isdigit() else 0
            if blocks <= 0:
                pos += 128
                continue
            count += 1
            pos += blocks * 128
    return count


def make_packet(opts, name, messages, worst=False, conferences=50, short=False, mixed=False):
    """The packet's files and PACKET.QWK (zipped by our pkzip, normal
    compression); returns (directory, input message count)."""
    directory = os.path.join(opts.data, "packets", name)
    args = [str(messages), str(SEED), str(conferences)] + (["equal-hash"] if worst else []) + (
        ["short"] if short else []) + (["mixed"] if mixed else [])
    stamp = stamp_of(opts, args)
    stamp_path = os.path.join(directory, "STAMP")
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        with open(os.path.join(directory, "COUNT")) as f:
            return directory, int(f.read())
    fresh_dir(directory)
    run([tool_path(opts, "make_packet"), directory] + args, directory)
    run([tool_path(opts, "pkzip"), "-en", "PACKET.QWK"] + PACK_MEMBERS, directory)
    count = count_messages(os.path.join(directory, "MESSAGES.DAT"))
    with open(os.path.join(directory, "COUNT"), "w") as f:
        f.write(str(count))
    with open(stamp_path, "w") as f:
        f.write(stamp)
    return directory, count


# ---------------------------------------------------------------- the parts


class Packet:
    def __init__(self, opts, name, messages, worst=False, conferences=50, short=False, mixed=False):
        self.opts = opts
        self.name = name
        self.dir, self.count = make_packet(opts, name, messages, worst, conferences, short, mixed)
        self.work = os.path.join(opts.data, "work", name)
        self.env = dict(os.environ)
        self._pass_dir = None
        self._run_checked = False

    def tool(self, name):
        return tool_path(self.opts, name)

    # The pass alone, in a directory holding the extracted work files.
    def pass_dir(self):
        if self._pass_dir is None:
            d = fresh_dir(os.path.join(self.work, "pass"))
            shutil.copy(os.path.join(self.dir, "MESSAGES.DAT"), os.path.join(d, "messages.dat"))
            shutil.copy(os.path.join(self.dir, "CONTROL.DAT"), os.path.join(d, "control.dat"))
            shutil.copy(os.path.join(self.dir, "MSGSIEVE.CFG"), d)
            self._pass_dir = d
            self.run_pass()
        return self._pass_dir

    def clean_pass(self, d):
        remove([os.path.join(d, n) for n in ("MESSAGES.NEW", "msgsieve.log", "copy")])
        remove(glob.glob(os.path.join(d, "*.ndx")) + glob.glob(os.path.join(d, "*.NDX")))

    def run_pass(self, after_sync=True):
        """(wall, seconds inside the driver, peak KiB). Short passes run
        without the sync first: the journal it leaves to commit would weigh
        on them more than stray write-back."""
        d = self._pass_dir
        self.clean_pass(d)
        warm(os.path.join(d, "messages.dat"))
        if after_sync:
            settle()
        wall, peak, err = run([self.tool("pass_bench")], d)
        fields = err.split()
        return wall, float(fields[fields.index("pass") + 1]), peak

    def run_cat(self):
        d = self.pass_dir()
        remove([os.path.join(d, "copy")])
        warm(os.path.join(d, "messages.dat"))
        settle()
        wall, _, _ = run(["cat", "messages.dat"], d, stdout="copy")
        return wall

    def new_files(self):
        """The pass's results: the new MESSAGES.DAT and the index files,
        in the order ZIPLIST.NDX gives them."""
        d = self.pass_dir()
        if not os.path.exists(os.path.join(d, "MESSAGES.NEW")):
            self.run_pass()
        # The list names the files in upper case; the directory may hold
        # them in another case (names are matched as DOS does).
        on_disk = {name.upper(): name for name in os.listdir(d)}
        with open(os.path.join(d, on_disk["ZIPLIST.NDX"]), "rb") as f:
            ndx = [line.strip().decode().upper() for line in f if line.strip()]
        return os.path.join(d, "MESSAGES.NEW"), [os.path.join(d, on_disk[n]) for n in ndx]

    # The whole run.
    def prepare_run(self):
        d = fresh_dir(os.path.join(self.work, "run"))
        shutil.copy(os.path.join(self.dir, "PACKET.QWK"), d)
        shutil.copy(os.path.join(self.dir, "MSGSIEVE.CFG"), d)
        return d

    def run_whole(self, env=None):
        d = self.prepare_run()
        settle()
        wall = run([self.tool("msgsieve"), "PACKET.QWK"], d, env=env or self.env)[0]
        if not self._run_checked:
            self.check_run(d)
            self._run_checked = True
        return wall

    def check_run(self, d):
        """The cleaned packet holds what the pass alone makes: both measure
        the same work."""
        new_dat, _ = self.new_files()
        with zipfile.ZipFile(os.path.join(d, "PACKET.QWK")) as packet:
            names = {n.upper(): n for n in packet.namelist()}
            if "MESSAGES.DAT" not in names or not os.path.exists(os.path.join(d, "PACKET.BAK")):
                raise BenchError(f"{d}: the run left no new MESSAGES.DAT or no backup")
            with packet.open(names["MESSAGES.DAT"]) as member, open(new_dat, "rb") as expected:
                while True:
                    a, b = member.read(1 << 20), expected.read(1 << 20)
                    if a != b:
                        raise BenchError(f"{d}: the run's MESSAGES.DAT differs from the pass's")
                    if not a:
                        break

    def trace_run(self, settings=""):
        """The system calls of the whole run, msgsieve's and its children's
        (strace -f -c): {name: (calls, errors)}, the total under "total".
        settings: configuration lines added to the packet's."""
        d = self.prepare_run()
        if settings:
            with open(os.path.join(d, "MSGSIEVE.CFG"), "ab") as f:
                f.write(settings.encode())
        summary = os.path.join(self.work, "strace-summary")
        run(["strace", "-f", "-c", "-o", summary, self.tool("msgsieve"), "PACKET.QWK"], d, env=self.env)
        counts = {}
        with open(summary) as f:
            for line in f:
                fields = line.split()
                # % time, seconds, usecs/call, calls, [errors,] name
                if len(fields) not in (5, 6) or not fields[3].isdigit():
                    continue
                errors = int(fields[4]) if len(fields) == 6 else 0
                counts[fields[-1]] = (int(fields[3]), errors)
        os.remove(summary)
        if "total" not in counts:
            raise BenchError(f"{d}: strace gave no summary")
        return counts

    def whole_peak(self):
        d = self.prepare_run()
        return peak(self.opts.bin, [self.tool("msgsieve"), "PACKET.QWK"], d, self.env)

    def pass_peak(self):
        d = self.pass_dir()
        self.clean_pass(d)
        return peak(self.opts.bin, [self.tool("pass_bench")], d)

    def msgsieve_own_peak(self):
        d = self.prepare_run()
        return own_peak([self.tool("msgsieve"), "PACKET.QWK"], d, self.env)

    def run_floor(self):
        new_dat, _ = self.new_files()
        settle()
        _, _, err = run([self.tool("zlib_floor"), os.path.join(self.dir, "PACKET.QWK"), new_dat, "6"], self.work)
        fields = err.split()
        return float(fields[fields.index("inflate") + 1]) + float(fields[fields.index("deflate") + 1])

    # The same archive work done by Info-ZIP.
    def run_infozip(self):
        new_dat, ndx = self.new_files()
        d = fresh_dir(os.path.join(self.work, "infozip"))
        new = fresh_dir(os.path.join(d, "new"))
        shutil.copy(new_dat, os.path.join(new, "MESSAGES.DAT"))
        names = ["new/MESSAGES.DAT"]
        for path in ndx:
            shutil.copy(path, os.path.join(new, os.path.basename(path).upper()))
            names.append("new/" + os.path.basename(path).upper())
        shutil.copy(os.path.join(self.dir, "PACKET.QWK"), d)
        settle()
        total = 0.0
        for argv in (
            ["unzip", "-o", "-q", "PACKET.QWK", "MESSAGES.DAT", "CONTROL.DAT"],
            ["cp", "MESSAGES.DAT", "REWRITE.DAT"],
            ["zip", "-q", "-d", "PACKET.QWK", "MESSAGES.DAT", "*.NDX"],
            ["zip", "-q", "-6", "-j", "PACKET.QWK"] + names,
        ):
            total += run(argv, d)[0]
        return total

    # The new files under their names in the packet, for the archivers.
    def zip_dir(self):
        new_dat, ndx = self.new_files()
        d = os.path.join(self.work, "zip")
        if not os.path.isdir(d):
            fresh_dir(d)
            shutil.copy(new_dat, os.path.join(d, "MESSAGES.DAT"))
            for path in ndx:
                shutil.copy(path, os.path.join(d, os.path.basename(path).upper()))
        return d, ["MESSAGES.DAT"] + [os.path.basename(p).upper() for p in ndx]

    # Our pkzip and Info-ZIP zip on the same files.
    def run_zippers(self):
        d, files = self.zip_dir()
        remove([os.path.join(d, "A.ZIP"), os.path.join(d, "B.ZIP")])
        settle()
        ours = run([self.tool("pkzip"), "-en", "A.ZIP"] + files, d)[0]
        settle()
        theirs = run(["zip", "-q", "-6", "B.ZIP"] + files, d)[0]
        sizes = os.path.getsize(os.path.join(d, "A.ZIP")), os.path.getsize(os.path.join(d, "B.ZIP"))
        return ours, theirs, sizes

    # Our pkzip and pigz on the new MESSAGES.DAT, on the same number of
    # threads.
    def run_pigz(self, threads):
        d, _ = self.zip_dir()
        remove([os.path.join(d, "P.ZIP"), os.path.join(d, "P.gz")])
        warm(os.path.join(d, "MESSAGES.DAT"))
        env = dict(os.environ, PKZIP_THREADS=str(threads))
        settle()
        ours = run([self.tool("pkzip"), "-en", "P.ZIP", "MESSAGES.DAT"], d, env=env)[0]
        settle()
        theirs = run(["pigz", "-6", "-p", str(threads), "-k", "-c", "MESSAGES.DAT"], d, stdout="P.gz")[0]
        return ours, theirs, (os.path.getsize(os.path.join(d, "P.ZIP")), os.path.getsize(os.path.join(d, "P.gz")))

    # Each archiver run with msgsieve's own arguments.
    def archiver_peaks(self):
        new_dat, ndx = self.new_files()
        d = fresh_dir(os.path.join(self.work, "archivers"))
        shutil.copy(os.path.join(self.dir, "PACKET.QWK"), d)
        peaks = {}
        peaks["pkunzip -o (extract)"] = peak(
            self.opts.bin, [self.tool("pkunzip"), "-o", "PACKET.QWK", "messages.dat", "control.dat"], d)
        remove(glob.glob(os.path.join(d, "*.DAT")))
        shutil.copy(new_dat, os.path.join(d, "messages.dat"))
        for path in ndx:
            shutil.copy(path, d)
        shutil.copy(os.path.join(self.pass_dir(), "ZIPLIST.NDX"), d)
        peaks["pkzip -d (strip)"] = peak(
            self.opts.bin, [self.tool("pkzip"), "-d", "-k", "PACKET.QWK", "*.ndx", "messages.dat"], d)
        pack = [self.tool("pkzip"), "-k", "PACKET.QWK", "messages.dat", "@ziplist.ndx"]
        shutil.copy(os.path.join(d, "PACKET.QWK"), os.path.join(d, "STRIPPED.QWK"))
        peaks["pkzip (pack)"] = peak(self.opts.bin, pack, d)
        shutil.copy(os.path.join(d, "STRIPPED.QWK"), os.path.join(d, "PACKET.QWK"))
        peaks[f"pkzip (pack), PKZIP_THREADS={MOST_THREADS}"] = peak(
            self.opts.bin, pack, d, dict(os.environ, PKZIP_THREADS=str(MOST_THREADS)))
        return peaks


# ---------------------------------------------------------------- many names


def member_archive(opts, count):
    """M.ZIP of count small stored members F00000.TXT ... (Python's
    zipfile); returns its path."""
    directory = os.path.join(opts.data, "packets", f"members{count}")
    path = os.path.join(directory, "M.ZIP")
    stamp_path = os.path.join(directory, "STAMP")
    if os.path.exists(stamp_path) and open(stamp_path).read() == str(count):
        return path
    fresh_dir(directory)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr(f"F{i:05d}.TXT", f"member {i}\n")
    with open(stamp_path, "w") as f:
        f.write(str(count))
    return path


def run_conferences(packet):
    """The whole run on a packet of one message per conference; every index
    file it made is in the packet and none is left beside it."""
    wall = packet.run_whole()
    d = os.path.join(packet.work, "run")
    left = sorted(n.upper() for n in os.listdir(d))
    if left != ["MSGSIEVE.CFG", "MSGSIEVE.LOG", "PACKET.BAK", "PACKET.QWK"]:
        raise BenchError(f"{d}: the run left {left[:8]}")
    with zipfile.ZipFile(os.path.join(d, "PACKET.QWK")) as z:
        indexes = sum(1 for n in z.namelist() if n.upper().endswith(".NDX"))
    if indexes < packet.count // 2:
        raise BenchError(f"{d}: {indexes} index files in the packet for {packet.count} conferences")
    return wall


def conference_peaks(opts, packet):
    """Peak memory (KiB) of msgsieve itself and of the largest run of each
    archiver in the whole run on the packet. msgsieve looks for the
    archivers in the directory MSGSIEVE_LIBEXEC names first: stand-ins there
    run each under peak_rss, whatever its arguments."""
    d = packet.prepare_run()
    standins = os.path.join(packet.work, "standins")
    os.makedirs(standins, exist_ok=True)
    reports = {}
    for tool in ("pkzip", "pkunzip"):
        reports[tool] = os.path.join(packet.work, f"{tool}.peaks")
        remove([reports[tool]])
        script = os.path.join(standins, tool)
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nexec "{tool_path(opts, "peak_rss")}" "{tool_path(opts, tool)}" "$@" '
                    f'2>>"{reports[tool]}"\n')
        os.chmod(script, 0o755)
    env = dict(packet.env or os.environ, MSGSIEVE_LIBEXEC=standins)
    peaks = {"msgsieve itself": own_peak([packet.tool("msgsieve"), "PACKET.QWK"], d, env)}
    for tool, path in reports.items():
        with open(path) as f:
            found = [int(line.split()[1]) for line in f if line.startswith("peak_rss ")]
        if not found:
            raise BenchError(f"{d}: the run started no {tool}")
        peaks[tool] = max(found)
    return peaks


def measure_conference_memory(opts, rows, details):
    """7. Peak memory of msgsieve and pkzip on the packets of one message in
    each of 16,384 and 65,536 conferences (as many index files)."""
    medians = {}
    for n, _ in TARGET_CONFERENCE_MEMORY:
        packet = Packet(opts, f"c{n}", n, conferences=n, short=True)
        samples = [conference_peaks(opts, packet) for _ in range(MEMORY_SAMPLES)]
        medians[n] = {program: statistics.median(s[program] for s in samples) for program in samples[0]}
    for program in ("msgsieve itself", "pkzip"):
        ok = all(medians[n][program] <= limit for n, limit in TARGET_CONFERENCE_MEMORY)
        rows.append(("7", f"peak memory, {program}, " + " / ".join(f"{n:,}" for n, _ in TARGET_CONFERENCE_MEMORY)
                     + " conferences of one message",
                     " / ".join(f"{medians[n][program] / MIB:.2f}" for n, _ in TARGET_CONFERENCE_MEMORY) + " MiB",
                     " / ".join(f"<= {limit // MIB}" for _, limit in TARGET_CONFERENCE_MEMORY) + " MiB",
                     verdict(ok)))
    details.append("peak memory of pkunzip in those runs: " + " / ".join(
        f"{medians[n]['pkunzip'] / MIB:.2f}" for n, _ in TARGET_CONFERENCE_MEMORY) + f" MiB (median of {MEMORY_SAMPLES})")


def run_members(opts, count):
    """pkunzip -o of count members over files of the same names in lower
    case: each replaces its file, which is then gone."""
    archive = member_archive(opts, count)
    d = fresh_dir(os.path.join(opts.data, "work", f"members{count}"))
    for i in range(count):
        with open(os.path.join(d, f"f{i:05d}.txt"), "w") as f:
            f.write("old\n")
    shutil.copy(archive, d)
    settle()
    wall = run([tool_path(opts, "pkunzip"), "-o", "M.ZIP"], d)[0]
    names = sorted(os.listdir(d))
    expected = sorted(["M.ZIP"] + [f"F{i:05d}.TXT" for i in range(count)])
    if names != expected:
        raise BenchError(f"{d}: pkunzip left {len(names)} entries, not the {count} members and M.ZIP")
    with open(os.path.join(d, f"F{count - 1:05d}.TXT")) as f:
        if f.read() != f"member {count - 1}\n":
            raise BenchError(f"{d}: the last member was not extracted")
    return wall


def measure_names(opts, rows, details, log):
    """7. Many names in one directory: the case-insensitive lookups of the
    run and of pkunzip."""
    log("7. many conferences, many members ...")
    small_n, large_n = CONFERENCES
    small, large = (Packet(opts, f"c{n}", n, conferences=n, short=True) for n in CONFERENCES)
    t_small, t_large, ratios = [], [], []
    for _ in range(opts.runs):
        a = run_conferences(small)
        b = run_conferences(large)
        t_small.append(a)
        t_large.append(b)
        ratios.append(b / a)
    ok = statistics.median(t_large) <= TARGET_CONFERENCES_SECONDS and statistics.median(ratios) <= TARGET_LINEAR
    rows.append(("7", f"whole run, {large_n:,} conferences of one message; / {small_n:,}",
                 f"{fmt_spread(t_large, 1, ' s')}; {fmt_spread(ratios)}",
                 f"<= {TARGET_CONFERENCES_SECONDS:.0f} s; <= {TARGET_LINEAR:.1f}", verdict(ok)))
    details.append(f"{small_n:,} conferences {fmt_spread(t_small, 2, ' s')}; packets of "
                   f"{os.path.getsize(os.path.join(large.dir, 'PACKET.QWK')):,} and "
                   f"{os.path.getsize(os.path.join(small.dir, 'PACKET.QWK')):,} bytes")
    small_n, large_n = MEMBERS
    t_small, t_large, ratios = [], [], []
    for _ in range(opts.runs):
        a = run_members(opts, small_n)
        b = run_members(opts, large_n)
        t_small.append(a)
        t_large.append(b)
        ratios.append(b / a)
    ok = statistics.median(t_large) <= TARGET_MEMBERS_SECONDS and statistics.median(ratios) <= TARGET_LINEAR
    rows.append(("7", f"`pkunzip -o`, {large_n:,} members over files in lower case; / {small_n:,}",
                 f"{fmt_spread(t_large, 1, ' s')}; {fmt_spread(ratios)}",
                 f"<= {TARGET_MEMBERS_SECONDS:.0f} s; <= {TARGET_LINEAR:.1f}", verdict(ok)))
    details.append(f"pkunzip, {small_n:,} members {fmt_spread(t_small, 2, ' s')}")
    measure_conference_memory(opts, rows, details)


def noise_peak(opts):
    """pkzip's peak on data that does not compress (the most each thread's
    output takes), on as many threads as it will take."""
    d = fresh_dir(os.path.join(opts.data, "work", "noise"))
    with open(os.path.join(d, "NOISE.DAT"), "wb") as f:
        f.write(random.Random(SEED).randbytes(NOISE_SIZE))
    env = dict(os.environ, PKZIP_THREADS=str(MOST_THREADS))
    return peak(opts.bin, [tool_path(opts, "pkzip"), "-en", "NOISE.ZIP", "NOISE.DAT"], d, env)


def pigz_threads():
    """Thread counts for the pigz rows: powers of two from 1, then all cores."""
    cores = os.cpu_count() or 1
    counts = [n for n in (1, 2, 4, 8, 16, 32) if n < cores]
    return counts + [cores]


# ---------------------------------------------------------------- results


def spread(values):
    return statistics.median(values), min(values), max(values)


def fmt_spread(values, digits=2, suffix=""):
    m, lo, hi = spread(values)
    return f"{m:.{digits}f}{suffix} ({lo:.{digits}f}-{hi:.{digits}f})"


def verdict(ok):
    return "yes" if ok else "NO"


def measure(opts):
    rows = []  # (number, what, measured, target, met)
    details = []
    runs = opts.runs
    large_n = QUICK_LARGE if opts.quick else LARGE
    scaling_n = QUICK_SCALING if opts.quick else SCALING
    memory_n = scaling_n[-2:]

    def log(text):
        print(text, file=sys.stderr, flush=True)

    log("generating packets ...")
    packets = {n: Packet(opts, f"m{n}", n) for n in sorted(set(scaling_n + memory_n + (large_n,)))}
    setup = Packet(opts, "m50", 50)  # one message per conference: the pass's fixed cost
    ordinary = Packet(opts, f"o{WORST}", WORST)
    worst = Packet(opts, f"w{WORST}", WORST, worst=True)
    large = packets[large_n]
    for p in list(packets.values()) + [setup, ordinary, worst]:
        p.pass_dir()

    # 1. The pass against cat.
    log("1. pass against cat ...")
    pass_walls, cat_walls, ratios = [], [], []
    for _ in range(runs):
        wall, _, _ = large.run_pass()
        cat = large.run_cat()
        pass_walls.append(wall)
        cat_walls.append(cat)
        ratios.append(wall / cat)
    rows.append(("1", f"message pass / `cat` ({large_n:,} messages)", fmt_spread(ratios),
                 f"<= {TARGET_PASS:.2f}", verdict(statistics.median(ratios) <= TARGET_PASS)))
    details.append(f"pass {fmt_spread(pass_walls, 3, ' s')}, cat {fmt_spread(cat_walls, 3, ' s')}")

    # 2 and 3. The whole run against its floor and against Info-ZIP.
    log("2./3. whole run, floor, Info-ZIP ...")
    whole, floors, infozip, r_floor, r_iz = [], [], [], [], []
    for i in range(runs):
        # The run and Info-ZIP's work in turn, each first every other time.
        if i % 2 == 0:
            wall, iz = large.run_whole(), large.run_infozip()
        else:
            iz, wall = large.run_infozip(), large.run_whole()
        floor = large.run_floor()
        whole.append(wall)
        floors.append(floor)
        infozip.append(iz)
        r_floor.append(wall / floor)
        r_iz.append(wall / iz)
    rows.append(("2", f"whole run / zlib floor ({large_n:,} messages)", fmt_spread(r_floor),
                 f"<= {TARGET_FLOOR:.2f}", verdict(statistics.median(r_floor) <= TARGET_FLOOR)))
    rows.append(("3", f"whole run / Info-ZIP archive work ({large_n:,} messages)", fmt_spread(r_iz),
                 f"<= {TARGET_INFOZIP:.2f}", verdict(statistics.median(r_iz) <= TARGET_INFOZIP)))
    details.append(f"whole run {fmt_spread(whole, 3, ' s')}, floor (inflate + deflate) "
                   f"{fmt_spread(floors, 3, ' s')}, Info-ZIP work {fmt_spread(infozip, 3, ' s')}")

    # 3. An ordinary packet: the whole run against Info-ZIP's same work.
    log(f"3. whole run and Info-ZIP, {SMALL_RUN:,} messages ...")
    small = packets[SMALL_RUN]
    # Short runs drift most: more repetitions.
    whole, infozip = alternating(max(runs, 15), small.run_whole, small.run_infozip)
    r_iz = [a / b for a, b in zip(whole, infozip)]
    rows.append(("3", f"whole run / Info-ZIP archive work ({SMALL_RUN:,} messages)", fmt_spread(r_iz),
                 f"<= {TARGET_INFOZIP_SMALL:.2f}", verdict(statistics.median(r_iz) <= TARGET_INFOZIP_SMALL)))
    details.append(f"at {SMALL_RUN:,} messages: whole run {fmt_spread(whole, 3, ' s')}, "
                   f"Info-ZIP work {fmt_spread(infozip, 3, ' s')}")

    # 4. pkzip against zip -6.
    log("4. pkzip against zip -6 ...")
    r_time, ours_t, theirs_t = [], [], []
    sizes = None
    for _ in range(runs):
        ours, theirs, sizes = large.run_zippers()
        ours_t.append(ours)
        theirs_t.append(theirs)
        r_time.append(ours / theirs)
    size_diff = sizes[0] / sizes[1] - 1
    rows.append(("4", "`pkzip -en` / `zip -6`, time", fmt_spread(r_time),
                 f"<= {TARGET_PKZIP_TIME:.2f}", verdict(statistics.median(r_time) <= TARGET_PKZIP_TIME)))
    rows.append(("4", "`pkzip -en` / `zip -6`, archive size", f"{size_diff * 100:+.2f} %",
                 f"<= +{TARGET_PKZIP_SIZE * 100:.2f} %", verdict(size_diff <= TARGET_PKZIP_SIZE)))
    details.append(f"pkzip -en {fmt_spread(ours_t, 3, ' s')}, zip -6 {fmt_spread(theirs_t, 3, ' s')}; "
                   f"archives {sizes[0]:,} and {sizes[1]:,} bytes")

    # 4. pkzip against pigz, the same number of threads.
    for threads in pigz_threads():
        on = f"{threads} thread{'s' if threads > 1 else ''}"
        log(f"4. pkzip against pigz -6, {on} ...")
        r_time, ours_t, theirs_t = [], [], []
        for _ in range(runs):
            ours, theirs, sizes = large.run_pigz(threads)
            ours_t.append(ours)
            theirs_t.append(theirs)
            r_time.append(ours / theirs)
        rows.append(("4", f"`pkzip -en` / `pigz -6`, {on}, time",
                     fmt_spread(r_time, 3), f"<= {TARGET_PIGZ:.2f}",
                     verdict(statistics.median(r_time) <= TARGET_PIGZ)))
        details.append(f"{on}: pkzip -en {fmt_spread(ours_t, 3, ' s')}, pigz -6 "
                       f"{fmt_spread(theirs_t, 3, ' s')}; archive {sizes[0]:,} bytes, pigz's "
                       f"{sizes[1]:,} ({(sizes[0] / sizes[1] - 1) * 100:+.2f} %)")

    # 5. Peak memory.
    log("5. memory ...")
    peaks = {}
    for n in memory_n:
        p = packets[n]
        # The peak the kernel reports for a program of many threads drifts
        # from run to run (by up to a MiB here): the median of three.
        samples = []
        for _ in range(MEMORY_SAMPLES):
            entry = {"msgsieve itself": p.msgsieve_own_peak(), "msgsieve with its children": p.whole_peak(),
                     "message pass alone": p.pass_peak()}
            entry.update(p.archiver_peaks())
            samples.append(entry)
        peaks[n] = {program: statistics.median(e[program] for e in samples) for program in samples[0]}
    small_n, big_n = memory_n
    for program in peaks[big_n]:
        a, b = peaks[small_n][program], peaks[big_n][program]
        grow = b / a - 1
        ok = max(a, b) <= TARGET_MEMORY_KIB and abs(grow) <= TARGET_MEMORY_SPREAD
        rows.append(("5", f"peak memory, {program}",
                     f"{a / MIB:.2f} / {b / MIB:.2f} MiB ({grow * 100:+.1f} %)",
                     f"<= {TARGET_MEMORY_KIB // MIB} MiB, within {TARGET_MEMORY_SPREAD * 100:.0f} %",
                     verdict(ok)))
    noise = statistics.median(noise_peak(opts) for _ in range(MEMORY_SAMPLES))
    rows.append(("5", f"peak memory, pkzip -en of {NOISE_SIZE >> 20} MiB that do not compress, "
                 f"PKZIP_THREADS={MOST_THREADS}", f"{noise / MIB:.2f} MiB",
                 f"<= {TARGET_MEMORY_KIB // MIB} MiB", verdict(noise <= TARGET_MEMORY_KIB)))
    details.append(f"memory rows: {small_n:,} / {big_n:,} messages; without PKZIP_THREADS pkzip deflates "
                   f"on one thread for each of the {os.cpu_count()} cores (up to its own limit)")

    # 6. Scaling of the pass.
    log("6. scaling ...")
    per_message = {}
    fixed = statistics.median(setup.run_pass(after_sync=False)[1] for _ in range(max(runs, 15)))
    for n in scaling_n:
        p = packets[n]
        # Short passes drift most: the small packets get more repetitions.
        repetitions = runs if n >= LARGE else max(runs, 15)
        per_message[n] = [p.run_pass(after_sync=n >= LARGE)[1] / p.count * 1e6 for _ in range(repetitions)]
    medians = {n: statistics.median(v) for n, v in per_message.items()}
    flat = max(medians.values()) / min(medians.values()) - 1
    rows.append(("6", "pass time per message, " + ", ".join(f"{n:,}" for n in scaling_n),
                 " / ".join(f"{medians[n]:.2f}" for n in scaling_n) + f" us (spread {flat * 100:.0f} %)",
                 f"flat within {TARGET_FLAT * 100:.0f} %", verdict(flat <= TARGET_FLAT)))
    r_worst, t_worst, t_ord = [], [], []
    for _ in range(runs):
        w = worst.run_pass(after_sync=False)[1]
        o = ordinary.run_pass(after_sync=False)[1]
        t_worst.append(w)
        t_ord.append(o)
        r_worst.append(w / o)
    rows.append(("6", f"pass, {WORST:,} equal hashes / {WORST:,} ordinary", fmt_spread(r_worst),
                 f"<= {TARGET_WORST:.1f}", verdict(statistics.median(r_worst) <= TARGET_WORST)))
    details.append(f"equal hashes {fmt_spread(t_worst, 3, ' s')}, ordinary {fmt_spread(t_ord, 3, ' s')}; "
                   f"messages in: {', '.join(f'{p.count:,}' for p in packets.values())}")
    details.append(f"the pass's set-up (50 messages, one per conference): {fixed * 1e3:.2f} ms; "
                   "per message without it: " + ", ".join(
                       f"{(medians[n] - fixed * 1e6 / packets[n].count):.2f} us at {n:,}" for n in scaling_n))
    for n in scaling_n:
        details.append(f"per message at {n:,}: {fmt_spread(per_message[n], 2, ' us')}")
    return rows, details



def headers_dat_for(messages_dat):
    """A HEADERS.DAT with a section for every message, as a board writes it."""
    sections = []
    with open(messages_dat, "rb") as f:
        data = f.read()
    for at in message_places(messages_dat):
        header = data[at:at + 128]
        sections.append(f"[{at:x}]\r\nTo: {header[21:46].decode('latin-1').strip()}\r\n"
                        f"From: {header[46:71].decode('latin-1').strip()}\r\n"
                        f"Subject: {header[71:96].decode('latin-1').strip()} and the rest of it\r\n"
                        f"Message-ID: <{at:x}@bench.example>\r\n\r\n")
    return "".join(sections).encode("latin-1")


def voting_dat_for(messages_dat):
    """A VOTING.DAT as a board writes it: for every tenth message its place,
    then the poll, vote or close it is."""
    sections = []
    kinds = ("poll", "vote", "close")
    for n, at in enumerate(message_places(messages_dat)):
        if n % 10 == 0:
            sections.append(f"[{at:x}]\r\n[{kinds[n // 10 % 3]}:{n}@bench.example]\r\n"
                            f"Subject: question {n}\r\nIn-Reply-To: <{n}@bench.example>\r\n\r\n")
    return "".join(sections).encode("latin-1")


def message_places(messages_dat):
    """The places of the message headers in MESSAGES.DAT."""
    with open(messages_dat, "rb") as f:
        data = f.read()
    places = []
    at = 128
    while at + 128 <= len(data):
        try:
            blocks = int(data[at + 116:at + 122].decode("latin-1").strip() or "0")
        except ValueError:
            blocks = 0
        if blocks > 0:
            places.append(at)
        at += max(blocks, 1) * 128
    return places


# Remade when the generator of the side files changes.
SIDE_FILES_FORM = "HEADERS.DAT of every message, VOTING.DAT of every tenth"


def measure_headers(opts, large, rows, details, log):
    """8. The whole run on a packet with HEADERS.DAT of every message and
    VOTING.DAT of every tenth against the same packet without them: time and
    peak memory."""
    log("8. HEADERS.DAT and VOTING.DAT ...")
    with_dir = os.path.join(opts.data, "packets", f"{large.name}-headers")
    packet = os.path.join(with_dir, "PACKET.QWK")
    form = os.path.join(with_dir, "form")
    if (not os.path.exists(packet) or os.path.getmtime(packet) < os.path.getmtime(os.path.join(large.dir, "PACKET.QWK"))
            or not os.path.exists(form) or open(form).read() != SIDE_FILES_FORM):
        os.makedirs(with_dir, exist_ok=True)
        shutil.copy(os.path.join(large.dir, "PACKET.QWK"), packet)
        with open(os.path.join(with_dir, "HEADERS.DAT"), "wb") as f:
            f.write(headers_dat_for(os.path.join(large.dir, "MESSAGES.DAT")))
        with open(os.path.join(with_dir, "VOTING.DAT"), "wb") as f:
            f.write(voting_dat_for(os.path.join(large.dir, "MESSAGES.DAT")))
        run([tool_path(opts, "pkzip"), "--", "PACKET.QWK", "HEADERS.DAT", "VOTING.DAT"], with_dir)
        with open(form, "w") as f:
            f.write(SIDE_FILES_FORM)
    times = {False: [], True: []}
    peaks = {False: [], True: []}
    for _ in range(opts.runs):
        for headers in (False, True):
            d = fresh_dir(os.path.join(opts.data, "work", "headers"))
            shutil.copy(packet if headers else os.path.join(large.dir, "PACKET.QWK"), d)
            shutil.copy(os.path.join(large.dir, "MSGSIEVE.CFG"), d)
            settle()
            times[headers].append(run([tool_path(opts, "msgsieve"), "PACKET.QWK"], d, env=large.env)[0])
    # A many-threaded pkzip's reported peak drifts by up to 1 MiB from run
    # to run: the median of three.
    for headers in (False, True):
        for _ in range(3):
            d = fresh_dir(os.path.join(opts.data, "work", "headers"))
            shutil.copy(packet if headers else os.path.join(large.dir, "PACKET.QWK"), d)
            shutil.copy(os.path.join(large.dir, "MSGSIEVE.CFG"), d)
            peaks[headers].append(peak(opts.bin, [tool_path(opts, "msgsieve"), "PACKET.QWK"], d, large.env))
        if headers:
            with zipfile.ZipFile(os.path.join(d, "PACKET.QWK")) as z:
                for name in ("HEADERS.DAT", "VOTING.DAT"):
                    if name not in z.namelist():
                        raise BenchError(f"{d}: the run left no {name} in the packet")
    ratios = [a / b for a, b in zip(times[True], times[False])]
    m, _, _ = spread(ratios)
    rows.append(("8", f"whole run with HEADERS.DAT of every message and VOTING.DAT of every tenth / without "
                 f"({large.count:,} messages), time",
                 fmt_spread(ratios), "<= 1.10", verdict(m <= 1.10)))
    with_peak, without_peak = statistics.median(peaks[True]), statistics.median(peaks[False])
    grow = with_peak / without_peak
    rows.append(("8", "the same, peak memory with its children", f"{with_peak / 1024:.1f} MiB against "
                 f"{without_peak / 1024:.1f} MiB ({(grow - 1) * 100:+.1f} %)", "within 10 %", verdict(grow <= 1.10)))
    details.append(f"whole run with HEADERS.DAT and VOTING.DAT {fmt_spread(times[True], 2, ' s')}, "
                   f"without {fmt_spread(times[False], 2, ' s')}")

def measure_ordinary(opts, rows, details, log):
    """9. The ordinary run: its syncs, opens and system calls; its time
    against Info-ZIP's same work; and what its syncs cost on a slow disk."""
    log(f"9. the ordinary run ({ORDINARY:,} messages, 50 conferences in no order) ...")
    packet = Packet(opts, f"ordinary{ORDINARY}", ORDINARY, mixed=True)
    packet.pass_dir()
    traces = [packet.trace_run() for _ in range(TRACE_SAMPLES)]

    def median_of(count):
        return statistics.median(count(t) for t in traces)

    syncs = median_of(lambda t: sum(t.get(n, (0, 0))[0] for n in SYNC_CALLS))
    opened = median_of(lambda t: sum(t.get(n, (0, 0))[0] - t.get(n, (0, 0))[1] for n in OPEN_CALLS))
    tried = median_of(lambda t: sum(t.get(n, (0, 0))[0] for n in OPEN_CALLS))
    calls = median_of(lambda t: t["total"][0])
    stats = median_of(lambda t: sum(c for n, (c, _) in t.items() if "stat" in n))
    per_message = calls / packet.count
    what = f"the ordinary run ({packet.count:,} messages), msgsieve and its children"
    rows.append(("9", f"syncs of {what}", f"{syncs:.0f}", f"<= {TARGET_SYNCS}", verdict(syncs <= TARGET_SYNCS)))
    unbacked = statistics.median(sum(t.get(n, (0, 0))[0] for n in SYNC_CALLS)
                                 for t in (packet.trace_run("Backup=N\r\n") for _ in range(TRACE_SAMPLES)))
    rows.append(("9", "the same with Backup=N, syncs", f"{unbacked:.0f}", f"<= {TARGET_SYNCS_WITHOUT_BACKUP}",
                 verdict(unbacked <= TARGET_SYNCS_WITHOUT_BACKUP)))
    rows.append(("9", f"files opened by {what}", f"{opened:.0f}", f"<= {TARGET_OPENS}", verdict(opened <= TARGET_OPENS)))
    rows.append(("9", f"system calls per message of {what}", f"{per_message:.2f}",
                 f"<= {TARGET_CALLS_PER_MESSAGE:.2f}", verdict(per_message <= TARGET_CALLS_PER_MESSAGE)))
    details.append(f"the ordinary run under strace -f -c, median of {TRACE_SAMPLES}: {calls:,.0f} system calls, "
                   f"{stats:,.0f} of them stat calls; {tried:,.0f} opens tried, {opened:,.0f} files opened; "
                   f"{syncs:.0f} syncs")

    # Short runs drift most: more repetitions.
    whole, infozip = alternating(max(opts.runs, 15), packet.run_whole, packet.run_infozip)
    ratios = [a / b for a, b in zip(whole, infozip)]
    rows.append(("9", "whole run / Info-ZIP archive work, the ordinary run", fmt_spread(ratios),
                 f"<= {TARGET_INFOZIP_SMALL:.2f}", verdict(statistics.median(ratios) <= TARGET_INFOZIP_SMALL)))
    details.append(f"the ordinary run: whole run {fmt_spread(whole, 3, ' s')}, "
                   f"Info-ZIP work {fmt_spread(infozip, 3, ' s')}")

    shim = os.path.join(opts.bin, "libsync_shim.so")
    slow = dict(packet.env, LD_PRELOAD=shim, SYNC_SHIM=f"delay:{SYNC_DELAY_MS}")
    free = dict(packet.env, LD_PRELOAD=shim, SYNC_SHIM="free")
    t_slow, t_free, longer = [], [], []
    for _ in range(max(opts.runs, 15)):
        a = packet.run_whole(env=slow)
        b = packet.run_whole(env=free)
        t_slow.append(a)
        t_free.append(b)
        longer.append((a - b) * 1000)
    rows.append(("9", f"the ordinary run with every sync taking {SYNC_DELAY_MS} ms, longer than with syncs free",
                 fmt_spread(longer, 1, " ms"), f"<= {TARGET_SYNC_COST_MS} ms",
                 verdict(statistics.median(longer) <= TARGET_SYNC_COST_MS)))
    details.append(f"syncs of {SYNC_DELAY_MS} ms {fmt_spread(t_slow, 3, ' s')}, free {fmt_spread(t_free, 3, ' s')}")


def load_average():
    return " / ".join(f"{x:.2f}" for x in os.getloadavg())


def print_table(rows, details, opts, load_before):
    cores = os.cpu_count()
    print(f"MSGSIEVE benchmarks: {opts.runs} runs each, median (min-max); {cores} cores"
          + (" (quick run)" if opts.quick else ""))
    print(f"load average (1 / 5 / 15 minutes): {load_before} before, {load_average()} after")
    print()
    print("| # | What | Measured | Target | Met |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    for line in details:
        print(f"- {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help=f"{QUICK_LARGE:,} messages instead of {LARGE:,}")
    parser.add_argument("--names-only", action="store_true", help="only the rows of many names (7)")
    parser.add_argument("--headers-only", action="store_true", help="only the rows of HEADERS.DAT and VOTING.DAT (8)")
    parser.add_argument("--ordinary-only", action="store_true", help="only the rows of the ordinary run (9)")
    opts = parser.parse_args()
    opts.bin = os.path.abspath(opts.bin)
    opts.helpers = os.path.normpath(os.path.join(opts.bin, "..", "libexec", "msgsieve"))
    opts.data = os.path.abspath(opts.data)
    if opts.runs < 1:
        parser.error("--runs must be at least 1")
    for tool in ("msgsieve", "pkzip", "pkunzip", "make_packet", "zlib_floor", "pass_bench", "peak_rss"):
        if not os.access(tool_path(opts, tool), os.X_OK):
            parser.error(f"{tool} not found in {os.path.dirname(tool_path(opts, tool))}")
    if not os.path.exists(os.path.join(opts.bin, "libsync_shim.so")):
        parser.error(f"libsync_shim.so not found in {opts.bin} (not built with the sanitizers)")
    for tool in ("zip", "unzip", "cat", "cp", "pigz", "strace"):
        if shutil.which(tool) is None:
            parser.error(f"{tool} not found on PATH (Debian packages zip, unzip, pigz and strace)")
    load_before = load_average()
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    partial = opts.names_only or opts.headers_only or opts.ordinary_only
    try:
        rows, details = ([], []) if partial else measure(opts)
        if not (opts.names_only or opts.ordinary_only):
            large_n = QUICK_LARGE if opts.quick else LARGE
            measure_headers(opts, Packet(opts, f"m{large_n}", large_n), rows, details, log)
        if not (opts.headers_only or opts.ordinary_only):
            measure_names(opts, rows, details, log)
        if not (opts.names_only or opts.headers_only):
            measure_ordinary(opts, rows, details, log)
    except BenchError as e:
        print(f"run_bench: {e}", file=sys.stderr)
        return 1
    # The work files are large; the packets are kept for the next run.
    shutil.rmtree(os.path.join(opts.data, "work"), ignore_errors=True)
    print_table(rows, details, opts, load_before)
    return 0


if __name__ == "__main__":
    sys.exit(main())
