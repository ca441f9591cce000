#!/usr/bin/env python3
"""Golden runs: everything the programs write, recorded once, compared after a change.

A refactor that must not move a byte proves itself here: record the golden
runs of the program before the change (from a built tree, or from a git
revision that the script builds itself), then run the changed program over
the same inputs and compare byte for byte.

    golden.py record  --rev REV   --out DIR     # builds REV (git archive) and records
    golden.py record  --build DIR --out DIR     # records with a tree already built
    golden.py compare --golden DIR [--build build/dev]
    golden.py compare --rev REV   [--build build/dev]   # REV against the working tree, in one go

Options: --jobs N (parallel runs, default 4), --quick (fewer and smaller
packets), --keep (keep the work directories of the cases that differ).

What a case records: the console (standard output) and standard error, the
exit code, every file left in the work directory (packet, backup, run log
and, after an abort, the work files), and, around every archiver run, the
arguments, exit code and the work directory before and after it: so
MESSAGES.DAT, every NDX file, ZIPLIST.NDX and ZIP.LOG as the run hands them
to pkzip, and the packet as pkzip leaves it.

The comparison leaves out ZIP.LOG and the journal, whose texts may change
with the archiver runs, and the program's hidden work files that a
snapshot may catch under way (the backup's copy), and takes a strip run followed by a pack run (as
the program once repacked) as one step with the one pkzip run that strips
and packs: the directory handed to the first, the directory and packet the
last leaves, its exit code. pkzip's own arguments are not compared (those
of pkunzip are); what it is handed and what it leaves are.

The inputs: packets of bench/make_packet.cpp (several seeds and sizes, one
of equal hashes, one past the duplicate table's capacity) under every
setting on and off; the message pass's fuzzing seeds under the settings
their first two bytes choose and under all on and all off; the archive
fuzzing seeds as packets, and through pkunzip and pkzip directly.

Only what cannot repeat is normalised: the date and time of the run in the
run log's header, the path of the build in console texts, and in the
journal the work directory's path with its length and the device, inode
and modification time of the packet and its backup. The archiver
wrappers give every file the same time stamp before pkzip adds it, so that
the packets compare byte for byte. The run log is left out of the
snapshots taken while the run is under way (how much of it is flushed by
then is no output of the program).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = ("msgsieve", "pkzip", "pkunzip", "make_packet")
ARCHIVERS = ("pkzip", "pkunzip")
PACKET = "PACKET.QWK"
ZIP_TIME = (1995, 3, 7, 8, 5, 4)          # member stamps of the packets made here
FILE_STAMP = 794563504                    # 1995-03-07 08:05:04 UTC: packets and added files
BLOB_LIMIT = 1 << 20                      # files up to this size are kept whole for a diff
LOG_NAME = "msgsieve.log"
EARLIER_LOG = b"An earlier run's log.\r\n"
LOG_HEADER = re.compile(rb"MSGSIEVE run on \d+/\d+/\d+ at \d+:\d+:\d+")
LOG_HEADER_FIXED = b"MSGSIEVE run on DD/MM/YY at HH:MM:SS"

# ------------------------------------------------------------------ settings

# The generator's MSGSIEVE.CFG, every feature on, as (keyword, value) lines.
ALL_ON = [("Backup", "Y"), ("Ndxfiles", "Y"), ("Readdress", "Y"), ("All2Conf", "Y"), ("Log", "A"),
          ("Duplicates", "K"), ("Stripmine", "N"), ("Highlight", "175"), ("Keep", "From:"),
          ("Keep", "Subject:"), ("Keep", "Date:"), ("Alias", "The Night Owl"), ("Twit", "Loud Mouth")]
ALL_OFF = [("Backup", "N"), ("Ndxfiles", "N"), ("Readdress", "N"), ("All2Conf", "N"), ("Log", "N"),
           ("Duplicates", "I"), ("Stripmine", "N"), ("Highlight", "0")]
# The fuzzing harness's 32 Keep entries.
FULL_KEEP = ["From:", "Subject:", "Date:", "To:", "Path:", "Message-ID:", "X-", "R", ":", "Organization:",
             "Lines:", "Sender:", "Reply-To:", "Newsgroups:", "Received:", "References:", "Mime-Version:",
             "Content-Type:", "a", "0123456789ABCDEF", "Continued", "Xref:", "@", "!", " ", "From",
             "SUBJECT:", "Cc:", "Keywords:", "Summary:", "Approved:", "Z"]


def with_setting(lines, keyword, value):
    """The lines with the single setting replaced (or added)."""
    kept = [(k, v) for k, v in lines if k != keyword]
    return kept + [(keyword, value)]


def without(lines, keyword):
    return [(k, v) for k, v in lines if k != keyword]


def variants():
    """Every setting on and off: all on, all off, each one changed from all on, no file."""
    v = {"all-on": ALL_ON, "all-off": ALL_OFF, "no-config": None}
    for keyword in ("Backup", "Ndxfiles", "Readdress", "All2Conf"):
        v[keyword.lower() + "-n"] = with_setting(ALL_ON, keyword, "N")
    v["log-o"] = with_setting(ALL_ON, "Log", "O")
    v["log-n"] = with_setting(ALL_ON, "Log", "N")
    v["duplicates-i"] = with_setting(ALL_ON, "Duplicates", "I")
    for value in ("F", "T", "B"):
        v["stripmine-" + value.lower()] = with_setting(ALL_ON, "Stripmine", value)
    for value in ("0", "1", "254"):
        v["highlight-" + value] = with_setting(ALL_ON, "Highlight", value)
    for value in ("x", "n", "f", "s", "0"):
        v["packtype-" + value] = with_setting(ALL_ON, "Packtype", value)
    v["keep-none"] = without(ALL_ON, "Keep")
    v["keep-full"] = without(ALL_ON, "Keep") + [("Keep", k) for k in FULL_KEEP]
    v["alias-none"] = without(ALL_ON, "Alias")
    v["alias-user-twit"] = ALL_ON + [("Alias", "alice baker"), ("Twit", "BOB CARTER")]
    v["twit-none"] = without(ALL_ON, "Twit")
    v["logfile"] = ALL_ON + [("Logfile", "other.log")]
    return v


# The settings a message-pass fuzzing seed's first two bytes choose, as the
# harness reads them (fuzz/message_pass_case.h); what the harness alone can
# do (a tracked stream, failing memory requests) has no configuration line.
FUZZ_HIGHLIGHTS = (175, 1, 0xE3, 254)
FUZZ_SHORT_KEEP = ["From:", "Subject:", "Date:"]
FUZZ_CONTROL_DAT = (
    b"EXAMPLE BBS\r\nSpringfield\r\n555-0100\r\nSam Sysop, Sysop\r\n12345,EXAMPLE\r\n03-07-1995,08:05:04\r\n"
    b"JOHN READER\r\n\r\n0\r\n0\r\n5\r\n0\r\nMain Board\r\n1\r\nGeneral Chat\r\n2\r\nEcho 2\r\n1\r\n"
    b"Shadowed Name\r\n300\r\nThree Hundred\r\n65535\r\nLast One Of All Of Them Here\r\n")


def fuzz_settings(first, second):
    highlight = FUZZ_HIGHLIGHTS[(second >> 2) & 3] if first & 1 else 0
    if highlight == 0xE3:
        highlight = 0  # outside what a configuration accepts
    lines = [("Backup", "N"), ("Ndxfiles", "Y" if first & 16 else "N"), ("Readdress", "Y" if first & 2 else "N"),
             ("All2Conf", "Y" if first & 4 else "N"), ("Log", "N" if first & 64 else "O"),
             ("Duplicates", "K" if first & 8 else "I"), ("Stripmine", "NFTB"[second & 3]),
             ("Highlight", str(highlight))]
    lines += [("Keep", k) for k in (FULL_KEEP if first & 32 else FUZZ_SHORT_KEEP)]
    lines += [("Alias", "The Night Owl"), ("Alias", "sysop"), ("Twit", "Loud Mouth"), ("Twit", "TWIT")]
    return lines


def config_text(lines):
    return "".join(f"{k} = {v}\r\n" for k, v in lines).encode()


# ------------------------------------------------------------------ cases


def generated_packets(quick):
    """(name, make_packet arguments after DIR, variant names)."""
    every = list(variants())
    some = ["all-on", "all-off", "no-config", "duplicates-i", "highlight-0", "stripmine-b", "readdress-n",
            "ndxfiles-n", "keep-full", "packtype-0"]
    packets = []
    seeds = (1995, 7) if quick else (1995, 7, 4242)
    for seed in seeds:
        packets.append((f"p12-{seed}", ["12", str(seed), "3"], every))
        packets.append((f"p300-{seed}", ["300", str(seed)], every))
    packets.append(("p3000-1995", ["3000", "1995"], some if quick else every))
    if not quick:
        packets.append(("p3000-7", ["3000", "7"], some))
        packets.append(("p8500-1995", ["8500", "1995"], ["all-on", "duplicates-i"]))
    packets.append(("equal-hash-400", ["400", "1995", "50", "equal-hash"], ["all-on", "duplicates-i", "all-off"]))
    return packets


def build_cases(quick):
    cases = []
    for name, arguments, names in generated_packets(quick):
        all_variants = variants()
        for variant in names:
            cases.append({"id": f"gen/{name}/{variant}", "kind": "run", "generate": arguments,
                          "config": all_variants[variant]})
    # The driver's own ways in: the packet named, and nothing that matches.
    cases.append({"id": "gen/p12-1995/argument", "kind": "run", "generate": ["12", "1995", "3"],
                  "config": ALL_ON, "args": ["packet.qwk"]})
    cases.append({"id": "gen/p12-1995/no-match", "kind": "run", "generate": ["12", "1995", "3"],
                  "config": ALL_ON, "args": ["*.zzz"]})

    pass_seeds = []
    for folder in ("fuzz/corpus/message_pass", "fuzz/regressions/message_pass"):
        directory = os.path.join(ROOT, folder)
        if os.path.isdir(directory):
            pass_seeds += [os.path.join(folder, n) for n in sorted(os.listdir(directory))]
    for seed in pass_seeds:
        with open(os.path.join(ROOT, seed), "rb") as f:
            data = f.read()
        if len(data) < 2:
            continue
        settings = {"own": fuzz_settings(data[0], data[1]), "all-on": ALL_ON, "all-off": ALL_OFF}
        for label, lines in settings.items():
            cases.append({"id": f"fuzz-pass/{os.path.basename(seed)}/{label}", "kind": "run", "seed": seed,
                          "config": lines})

    archive_dir = os.path.join(ROOT, "fuzz/corpus/archive")
    if os.path.isdir(archive_dir):
        for name in sorted(os.listdir(archive_dir)):
            seed = os.path.join("fuzz/corpus/archive", name)
            cases.append({"id": f"fuzz-archive/{name}/run", "kind": "run", "archive": seed, "config": ALL_ON})
            cases.append({"id": f"fuzz-archive/{name}/archivers", "kind": "archivers", "archive": seed})
    return cases


# ------------------------------------------------------------------ programs


def find_programs(build):
    """The programs in a build tree: bin/ first, then anywhere below it."""
    found = {}
    for program in PROGRAMS:
        direct = os.path.join(build, "bin", program)
        if os.access(direct, os.X_OK):
            found[program] = os.path.abspath(direct)
            continue
        for directory, _, files in os.walk(build):
            if program in files and os.access(os.path.join(directory, program), os.X_OK):
                found[program] = os.path.abspath(os.path.join(directory, program))
                break
        if program not in found:
            sys.exit(f"golden: no {program} in {build}")
    return found


def build_revision(rev, into, jobs):
    """Builds the revision from git archive into `into`; returns its build directory."""
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", rev], check=True, capture_output=True,
                            text=True).stdout.strip()
    source = os.path.join(into, "src-" + commit[:12])
    build = os.path.join(source, "build")
    if not os.path.isfile(os.path.join(build, "bin", "msgsieve")):
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.run(["git", "-C", ROOT, "archive", "--format=tar", commit], check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
        print(f"golden: building {rev} ({commit[:12]}) in {build}", flush=True)
        subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DMSGSIEVE_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", str(jobs)], check=True, stdout=subprocess.DEVNULL)
    return build, commit


# The journal with what cannot repeat put in words: the work directory
# and the length of the packet's path, the device, inode and modification
# time of the packet and of its backup. Shared with the archiver wrapper.
NORMALISE_JOURNAL = r'''
def normalise_journal(data, work):
    data = data.replace(work.encode(), b"<WORK>")
    data = re.sub(rb"^packet \d+ ", b"packet <LENGTH> ", data, flags=re.M)
    return re.sub(rb"^(identity|backup) \d+ \d+ (\d+) \d+ \d+ ", rb"\1 <DEVICE> <INODE> \2 <TIME> ", data,
                  flags=re.M)
'''
exec(NORMALISE_JOURNAL)


# Stands in for an archiver on PATH: records its arguments and the work
# directory before and after the real program runs, and gives the files a
# fixed time stamp before pkzip adds them.
WRAPPER = r'''#!/usr/bin/env python3
import hashlib, json, os, re, subprocess, sys
name = os.path.basename(sys.argv[0])
snaps = os.environ["GOLDEN_SNAPS"]
%(normalise_journal)s
def snapshot():
    files = {}
    for entry in sorted(os.listdir(".")):
        if (entry.lower().endswith(".log") and entry.lower() != "zip.log") or not os.path.isfile(entry):
            continue
        with open(entry, "rb") as f:
            data = f.read()
        if entry.upper() == "MSGSIEVE.JNL":  # names the packet by its absolute path, and its files' inodes
            data = normalise_journal(data, os.getcwd())
        digest = hashlib.sha256(data).hexdigest()
        files[entry] = {"size": len(data), "sha256": digest}
        if len(data) <= %(limit)d:
            with open(os.path.join(snaps, "blob-" + digest), "wb") as f:
                f.write(data)
    return files
record = {"program": name, "args": sys.argv[1:], "before": snapshot()}
if name == "pkzip" and "-d" not in sys.argv[1:]:
    for entry in os.listdir("."):
        if os.path.isfile(entry):
            os.utime(entry, (%(stamp)d, %(stamp)d))
sys.stdout.flush()
# The run hands pkzip the packet's open handle: it stays open for it.
code = subprocess.call([os.path.join(os.environ["GOLDEN_REAL"], name)] + sys.argv[1:], close_fds=False)
record["exit"] = code
record["after"] = snapshot()
count = len([n for n in os.listdir(snaps) if n.startswith("run-")])
with open(os.path.join(snaps, "run-%%02d.json" %% count), "w") as f:
    json.dump(record, f)
sys.exit(code)
''' % {"limit": BLOB_LIMIT, "stamp": FILE_STAMP, "normalise_journal": NORMALISE_JOURNAL}


def make_wrappers(directory, programs):
    """The wrappers, in the helpers' directory of a copy of msgsieve (where a
    build with the installed layout looks first) and for PATH (where an older
    build looks); returns that copy's path and the wrappers' directory."""
    helpers = os.path.join(directory, "libexec", "msgsieve")
    os.makedirs(helpers, exist_ok=True)
    os.makedirs(os.path.join(directory, "bin"), exist_ok=True)
    for archiver in ARCHIVERS:
        path = os.path.join(helpers, archiver)
        with open(path, "w") as f:
            f.write(WRAPPER)
        os.chmod(path, 0o755)
    msgsieve = os.path.join(directory, "bin", "msgsieve")
    shutil.copy2(programs["msgsieve"], msgsieve)
    return msgsieve, helpers


# ------------------------------------------------------------------ one run


def zip_packet(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)


def generated_members(programs, arguments, cache):
    """The generated packet's files (cached per argument list)."""
    key = " ".join(arguments)
    if key not in cache:
        directory = tempfile.mkdtemp(prefix="golden-gen-")
        try:
            subprocess.run([programs["make_packet"], directory] + arguments, check=True)
            members = []
            for name in ("MESSAGES.DAT", "CONTROL.DAT", "PERSONAL.NDX", "001.NDX"):
                with open(os.path.join(directory, name), "rb") as f:
                    members.append((name, f.read()))
            cache[key] = members
        finally:
            shutil.rmtree(directory)
    return cache[key]


def digest_of(data):
    return hashlib.sha256(data).hexdigest()


class Blobs:
    """Files kept whole (up to BLOB_LIMIT) under their digest, for diffs."""

    def __init__(self, directory):
        self.directory = directory
        if directory:
            os.makedirs(directory, exist_ok=True)

    def describe(self, data):
        digest = digest_of(data)
        if self.directory and len(data) <= BLOB_LIMIT:
            path = os.path.join(self.directory, digest)
            if not os.path.exists(path):
                part = f"{path}.part-{threading.get_ident()}"
                with open(part, "wb") as f:
                    f.write(data)
                os.replace(part, path)
        return {"size": len(data), "sha256": digest}

    def adopt(self, path, digest):
        if self.directory:
            target = os.path.join(self.directory, digest)
            if not os.path.exists(target):
                part = f"{target}.part-{threading.get_ident()}"
                shutil.copyfile(path, part)
                os.replace(part, target)


def normalise_text(data, programs):
    directory = os.path.dirname(programs["msgsieve"]).encode()
    for form in (directory, directory.upper()):
        data = data.replace(form, b"<BIN>")
    # The copy of msgsieve beside the wrappers lies in a scratch directory.
    return re.sub(rb"[^ (\"]*golden-wrap-[^/]*/bin", b"<BIN>", data, flags=re.IGNORECASE)


def text_of(data):
    """Console bytes as JSON can hold them, readable where they are ASCII."""
    return data.decode("latin-1")


def directory_files(directory, blobs):
    files = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.startswith(".golden"):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if name.lower().endswith(".log") and name.lower() != "zip.log":
            data = LOG_HEADER.sub(LOG_HEADER_FIXED, data)
        if name.upper() == "MSGSIEVE.JNL":  # names the packet by its absolute path, and its files' inodes
            data = normalise_journal(data, os.path.realpath(directory))
        files[name] = blobs.describe(data)
    return files


def prepare_inputs(case, work, programs, cache):
    """Writes the case's packet and configuration into the work directory; returns input digests."""
    inputs = {}
    if "generate" in case:
        members = generated_members(programs, case["generate"], cache)
        zip_packet(os.path.join(work, PACKET), members)
    elif "seed" in case:
        with open(os.path.join(ROOT, case["seed"]), "rb") as f:
            data = f.read()[2:]
        zip_packet(os.path.join(work, PACKET), [("MESSAGES.DAT", data), ("CONTROL.DAT", FUZZ_CONTROL_DAT)])
    else:
        shutil.copyfile(os.path.join(ROOT, case["archive"]), os.path.join(work, PACKET))
    with open(os.path.join(work, PACKET), "rb") as f:
        inputs[PACKET] = digest_of(f.read())
    os.utime(os.path.join(work, PACKET), (FILE_STAMP, FILE_STAMP))
    if case.get("config") is not None:
        with open(os.path.join(work, "MSGSIEVE.CFG"), "wb") as f:
            f.write(config_text(case["config"]))
    with open(os.path.join(work, LOG_NAME), "wb") as f:
        f.write(EARLIER_LOG)
    return inputs


def run_program(argv, work, env, programs):
    completed = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=600)
    return {"exit": completed.returncode,
            "stdout": text_of(normalise_text(completed.stdout, programs)),
            "stderr": text_of(normalise_text(completed.stderr, programs))}


def archiver_steps(work, programs, blobs):
    """pkunzip and pkzip on the packet directly: extract, add, strip (-k), strip again."""
    with open(os.path.join(work, "NOTE.TXT"), "wb") as f:
        f.write(b"A note added to the packet.\r\n" * 40)
    os.utime(os.path.join(work, "NOTE.TXT"), (FILE_STAMP, FILE_STAMP))
    steps = [[programs["pkunzip"], "-o", PACKET, "messages.dat", "control.dat"],
             [programs["pkunzip"], "-o", PACKET],
             [programs["pkzip"], "-d", "-k", PACKET, "*.ndx", "messages.dat"],
             [programs["pkzip"], "-k", "-ex", PACKET, "NOTE.TXT"],
             [programs["pkzip"], "-d", "-k", PACKET, "*"]]
    results = []
    for argv in steps:
        result = run_program(argv, work, dict(os.environ), programs)
        result["args"] = [os.path.basename(argv[0])] + argv[1:]
        result["files"] = directory_files(work, blobs)
        results.append(result)
    return results


def run_case(case, programs, wrappers, blobs, cache, keep_root=None):
    work = tempfile.mkdtemp(prefix="golden-case-")
    snaps = tempfile.mkdtemp(prefix="golden-snaps-")
    try:
        record = {"id": case["id"]}
        record["inputs"] = prepare_inputs(case, work, programs, cache)
        if case["kind"] == "archivers":
            record["steps"] = archiver_steps(work, programs, blobs)
            return record
        msgsieve, helpers = wrappers
        env = dict(os.environ)
        env["PATH"] = helpers + os.pathsep + env.get("PATH", "")
        env["GOLDEN_REAL"] = os.path.dirname(programs["pkzip"])
        env["GOLDEN_SNAPS"] = snaps
        record.update(run_program([msgsieve] + case.get("args", []), work, env, programs))
        record["files"] = directory_files(work, blobs)
        archivers = []
        for name in sorted(n for n in os.listdir(snaps) if n.startswith("run-")):
            with open(os.path.join(snaps, name)) as f:
                archivers.append(json.load(f))
        for name in os.listdir(snaps):
            if name.startswith("blob-"):
                blobs.adopt(os.path.join(snaps, name), name[len("blob-"):])
        record["archivers"] = archivers
        return record
    finally:
        if keep_root:
            target = os.path.join(keep_root, case["id"].replace("/", "_"))
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(work, target)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(snaps, ignore_errors=True)


def run_all(cases, programs, blobs_dir, jobs, keep_root=None):
    scratch = tempfile.mkdtemp(prefix="golden-wrap-")
    wrappers = make_wrappers(scratch, programs)
    blobs = Blobs(blobs_dir)
    cache = {}
    # The packets first, one at a time, so the parallel runs share them.
    for case in cases:
        if "generate" in case:
            generated_members(programs, case["generate"], cache)
    records = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(run_case, c, programs, wrappers, blobs, cache, keep_root): c for c in cases}
            done = 0
            for future in concurrent.futures.as_completed(futures):
                record = future.result()
                records[record["id"]] = record
                done += 1
                if done % 50 == 0 or done == len(cases):
                    print(f"golden: {done}/{len(cases)} cases", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return records


# ------------------------------------------------------------------ compare


def case_file(golden, case_id):
    return os.path.join(golden, "cases", case_id.replace("/", "__") + ".json")


def load_case(golden, case_id):
    path = case_file(golden, case_id)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def save(records, golden, meta):
    shutil.rmtree(os.path.join(golden, "cases"), ignore_errors=True)
    os.makedirs(os.path.join(golden, "cases"))
    for case_id, record in records.items():
        with open(case_file(golden, case_id), "w") as f:
            json.dump(record, f, indent=1, sort_keys=True)
    with open(os.path.join(golden, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1, sort_keys=True)


def differences(expected, actual, path=""):
    """Readable differences between two records."""
    if type(expected) is not type(actual):
        return [f"{path}: {expected!r:.200} != {actual!r:.200}"]
    if isinstance(expected, dict):
        found = []
        for key in sorted(set(expected) | set(actual)):
            if key not in actual:
                found.append(f"{path}/{key}: missing now")
            elif key not in expected:
                found.append(f"{path}/{key}: new")
            else:
                found += differences(expected[key], actual[key], f"{path}/{key}")
        return found
    if isinstance(expected, list):
        found = []
        if len(expected) != len(actual):
            found.append(f"{path}: {len(expected)} entries before, {len(actual)} now")
        for i, (e, a) in enumerate(zip(expected, actual)):
            found += differences(e, a, f"{path}[{i}]")
        return found
    if expected != actual:
        if isinstance(expected, str) and len(expected) > 60:
            at = next((i for i, (x, y) in enumerate(zip(expected, actual)) if x != y), min(len(expected), len(actual)))
            return [f"{path}: differs at character {at}: {expected[at:at + 60]!r} != {actual[at:at + 60]!r}"]
        return [f"{path}: {expected!r} != {actual!r}"]
    return []


def first_byte_difference(golden_blobs, actual_blobs, expected, actual):
    """Where two kept files first differ, when both are kept."""
    a = os.path.join(golden_blobs, expected)
    b = os.path.join(actual_blobs, actual)
    if not (os.path.exists(a) and os.path.exists(b)):
        return None
    with open(a, "rb") as f:
        x = f.read()
    with open(b, "rb") as f:
        y = f.read()
    at = next((i for i, (p, q) in enumerate(zip(x, y)) if p != q), min(len(x), len(y)))
    return f"first difference at byte {at} (sizes {len(x)} and {len(y)})"


# What may differ between a run that strips and packs in two pkzip runs and
# one that does both in one: ZIP.LOG's text and the journal. The files left
# are compared without them, and the two runs of the one kind are compared
# with the one run of the other as one step: the work directory as it is
# handed to the strip run (or the one run), the packet and every file as
# the pack run (or the one run) leaves them, and its exit code.
FREE_TO_DIFFER = ("ZIP.LOG", "MSGSIEVE.JNL")


def without_free(files):
    """Without ZIP.LOG and the journal, and without the program's hidden work
    files (the backup copied on a thread is one while pkunzip runs, or not,
    as the two happen to go)."""
    return {name: value for name, value in files.items()
            if name.upper() not in FREE_TO_DIFFER and not (name.startswith(".") and ".msgsieve-" in name)}


def is_strip_run(run):
    return run["program"] == "pkzip" and "-d" in run["args"]


def is_replace_run(run):
    return run["program"] == "pkzip" and not is_strip_run(run)


def comparable(record):
    """The record with what may differ left out and the strip and pack runs as one step."""
    record = dict(record)
    if "files" in record:
        record["files"] = without_free(record["files"])
    runs = record.get("archivers")
    if runs is None:
        return record
    steps = []
    i = 0
    while i < len(runs):
        run = runs[i]
        if is_strip_run(run) and run["exit"] == 0 and i + 1 < len(runs) and is_replace_run(runs[i + 1]):
            steps.append({"program": "pkzip", "before": run["before"], "after": runs[i + 1]["after"],
                          "exit": runs[i + 1]["exit"]})
            i += 2
            continue
        step = {"program": run["program"], "before": run["before"], "after": run["after"], "exit": run["exit"]}
        if run["program"] != "pkzip":
            step["args"] = run["args"]
        steps.append(step)
        i += 1
    for step in steps:
        step["before"] = without_free(step["before"])
        step["after"] = without_free(step["after"])
    record["archivers"] = steps
    return record


def compare(records, golden, actual_blobs):
    with open(os.path.join(golden, "meta.json")) as f:
        meta = json.load(f)
    expected_ids = set(meta["cases"])
    failures = 0
    for case_id in sorted(expected_ids | set(records)):
        if case_id not in records:
            print(f"MISSING {case_id}: recorded, not run now")
            failures += 1
            continue
        if case_id not in expected_ids:
            print(f"NEW     {case_id}: not recorded")
            failures += 1
            continue
        expected = comparable(load_case(golden, case_id))
        found = differences(expected, comparable(records[case_id]))
        if not found:
            continue
        failures += 1
        print(f"DIFFERS {case_id}")
        for line in found[:20]:
            print("    " + line)
            match = re.search(r"/sha256: '([0-9a-f]{64})' != '([0-9a-f]{64})'", line)
            if match:
                where = first_byte_difference(os.path.join(golden, "blobs"), actual_blobs, *match.groups())
                if where:
                    print("      " + where)
    return failures


# ------------------------------------------------------------------ main


def summary(cases):
    kinds = {}
    for case in cases:
        group = case["id"].split("/")[0]
        kinds[group] = kinds.get(group, 0) + 1
    packets = len({tuple(c["generate"]) for c in cases if "generate" in c})
    return kinds, packets


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=("record", "compare"))
    parser.add_argument("--rev", help="git revision to build and record (record), or to compare against")
    parser.add_argument("--build", help="build tree to run (default build/dev for compare)")
    parser.add_argument("--out", help="where record keeps the golden data")
    parser.add_argument("--golden", help="golden data to compare against")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--keep", help="directory for the work directories of differing cases")
    options = parser.parse_args()

    cases = build_cases(options.quick)
    kinds, packets = summary(cases)
    print(f"golden: {len(cases)} cases ({', '.join(f'{k} {n}' for k, n in sorted(kinds.items()))}); "
          f"{packets} generated packets", flush=True)
    start = time.monotonic()

    if options.action == "record":
        if not options.out:
            parser.error("record needs --out")
        os.makedirs(options.out, exist_ok=True)
        if options.rev:
            build, commit = build_revision(options.rev, options.out, options.jobs)
        elif options.build:
            build, commit = options.build, "build " + os.path.abspath(options.build)
        else:
            parser.error("record needs --rev or --build")
        programs = find_programs(build)
        shutil.rmtree(os.path.join(options.out, "blobs"), ignore_errors=True)
        records = run_all(cases, programs, os.path.join(options.out, "blobs"), options.jobs)
        save(records, options.out, {"revision": commit, "quick": options.quick, "cases": sorted(records),
                                    "recorded": time.strftime("%Y-%m-%d %H:%M:%S")})
        print(f"golden: recorded {len(records)} cases of {commit} in {options.out} "
              f"({time.monotonic() - start:.0f} s)")
        return 0

    golden = options.golden
    scratch = tempfile.mkdtemp(prefix="golden-compare-")
    try:
        if options.rev:
            golden = os.path.join(scratch, "golden")
            build, commit = build_revision(options.rev, scratch, options.jobs)
            records = run_all(cases, find_programs(build), os.path.join(golden, "blobs"), options.jobs)
            save(records, golden, {"revision": commit, "quick": options.quick, "cases": sorted(records)})
        elif not golden:
            parser.error("compare needs --golden or --rev")
        with open(os.path.join(golden, "meta.json")) as f:
            meta = json.load(f)
        if meta.get("quick", False) != options.quick:
            parser.error("the golden data was recorded " + ("with" if meta.get("quick") else "without") + " --quick")
        build = options.build or os.path.join(ROOT, "build", "dev")
        actual_blobs = os.path.join(scratch, "blobs")
        records = run_all(cases, find_programs(build), actual_blobs, options.jobs, options.keep)
        failures = compare(records, golden, actual_blobs)
        if options.keep:
            for case_id in records:
                if not differences(comparable(load_case(golden, case_id)), comparable(records[case_id])):
                    shutil.rmtree(os.path.join(options.keep, case_id.replace("/", "_")), ignore_errors=True)
        print(f"golden: {len(records)} cases against {meta['revision']}: "
              f"{'all the same' if failures == 0 else f'{failures} differ'} ({time.monotonic() - start:.0f} s)")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
