#!/usr/bin/env bash
# Virtual data sets as beamline users met them, through vesk -sa, each
# recipe's files written by scripts/make-fixtures-hdf5-vds-recipes.py into
# a folder of its own (its docstring says what each holds). What the check
# before a virtual data set's read must get right, recipe by recipe:
#   1  a source met again with the same count of frames in the same
#      bounding box, through another frame, is checked again: the frame a
#      missing fy.h5 holds, alone or in a sum of all, is refused naming it;
#      the others read as h5py reads them
#   2  past 4,096 parts in one read the check goes on: a row of a missing
#      gone.h5 after 4,095, 4,096 and 5,000 two-pixel mappings, and one of
#      4,160 module files (eight a frame) removed under a sum of 520
#      frames, are refused naming the file
#   3  a frame of 5,000 row files reads under a soft limit of 1,024 open
#      files (the reading process raises it to the hard one); under a hard
#      limit of 1,024 or 64 it is refused saying that the read needs more
#      files open than the reading process can hold, naming no sound file
#      as one HDF5 cannot open
#   4  a sum of two frames equals the two read alone, even where libhdf5
#      leaves an element of the two-frame read unwritten; a frame h5py reads
#      has h5py's values
#   5  sources taken whole (not sliced), two levels: the frames of a
#      removed file are refused naming it, the others read; a sum of every
#      second frame of a file whose odd frames are a missing file's reads
#   6  chains of sources taken whole two, three and four levels deep over
#      LZ4, bitshuffle-LZ4 and bitshuffle with no compression (three over
#      deflate): every frame and the sum read as h5py reads them
#   7  live mappings (unlimited), whole and every second frame, read; every
#      third frame of a source of 8 frames takes 3 of them, not a fourth
#      past its end: the frames mapped nowhere hold the fill value
#   8  70,000 one-frame mappings onto LZ4 frames of the same file (frame
#      69,000), and a frame of 4,100 data sets whose last four are LZ4, read
#   9  with an empty plugin folder, a refusal names the filter and the
#      source the frame needs (bzip2's, Blosc's), never the other
#   10 a strided mapping the read takes nothing of is not checked, though
#      the read lies within its bounds (a frame between two it takes)
#   11 a source that holds fewer columns than its two mappings take is
#      refused; taken whole, its first frames' elements fill the wider
#      first frame in order (reshuffled), exactly as h5py shows it, and the
#      frames past what it holds are refused
#   12 one mapping of two boxes on each side over a 4000 x 4000 x 2 space
#      is read (or refused with a reason) in seconds and under 1 GB; one of
#      16,000,000 runs of one element on each side is read, as fast
#   13 a source's file or data set named with a "%" (stored "%%"): a missing
#      gone%1.h5 and an absent data set da%ta are refused naming them, a
#      file here%1.h5 that is there is read
#   14 a nested virtual data set's holes (its mappings overlap, their
#      counts reach the elements read, and a row is mapped nowhere) hold its
#      own fill value at every level, also under a mapping of 555s read
#      first: the fixture's own numbers, which h5py does not give
#   15 a mapping that selects nothing (a data file with no frames yet) beside
#      four frames of another: every frame and the sum read
#   16 a frame of 1,000 one-row source files reads under a limit of 1,024
#      open files (soft and hard); under 512 it is refused, saying how many
#      the reading process could still open, N: the true number, as a frame
#      of the first N of those files reads under that limit (the fixture's
#      own values), one of the first N + 1 is refused saying N again, and a
#      limit 88 higher says N + 88
#   17 one mapping of a million runs each side (checkerboards of two 1000 x
#      1000 frames): each frame is read with h5py's values, in at most 1.5
#      times the processor time of h5py's whole process reading it
#      (measured right after; every process of each counted), under
#      1 GB
#   18 a source of no bytes is "empty", one that is no HDF5 file says so,
#      never "missing"; a circle through sources named "." names the file;
#      a source emptied since is counted in its own frames on both sides
#      ("holds 0 frames of data, not 4", not the 24 elements of the frame)
#   19 a frame mapped from another frame of its own data set (source file
#      "."), a chain of them and a frame of another data set of the file
#      that maps back to another frame of the first are read, every frame
#      and the sums, with the fixture's own numbers; a true circle (a frame
#      that maps itself, two frames that map each other) is refused saying
#      the data set maps itself
#   20 virtual data sets of uint16, int16, uint32 and float32, each frame
#      three modules from three files, over files of their own type and of
#      other types (values past the virtual type's range clipped by
#      libhdf5): every frame and the sum as h5py reads them
# A refusal is status 255, no output, the file named with the reason, never
# HDF5's own diagnostics. Every failure names its recipe and what was seen.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
fixtures="$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-vds-recipes.py"
# The long writers (8, 3, 2, 16, 17) first. VESK_VDS_RECIPES names a part of
# them (scripts/test's pass with the field's plugins runs those whose files
# hold filters a plugin could decode).
export VESK_VDS_RECIPES=${VESK_VDS_RECIPES:-8 3 2 16 17 1 4 5 6 7 9 10 11 12 13 14 15 18 19 20}
for recipe in $VESK_VDS_RECIPES; do
    /usr/bin/python3 "$fixtures" "$recipe" "$HDF5_WORK/fx/$recipe" >/dev/null &
done
hdf5_batch_fixture_jobs "a recipe"
hdf5_batch_python <<'PY'
import concurrent.futures
import glob
import json
import os
import re
import resource
import signal
import subprocess
import time

import h5py
import numpy as np

from batch_check import check, finish, skip
from hdf5_batch import FACTOR, VESK, WORK as work, clean, same_values
from save_check import read_smv

RECIPES = {
    1: "a source met again with the same count and bounding box but another part",
    2: "past 4,096 parts in one read",
    3: "more source files than the reading process may hold open",
    4: "a sum holds memory no read wrote",
    5: "sources taken whole",
    6: "chains of sources taken whole over filtered leaves",
    7: "a live (unlimited) virtual data set",
    8: "many mappings",
    9: "a refusal names the filter and source the read touches",
    10: "a mapping the read takes nothing of is not checked",
    11: "a source smaller than mapped",
    12: "irregular selections over a large space",
    13: "names with a literal percent sign",
    14: "a nested virtual data set's holes",
    15: "a mapping that selects nothing",
    16: "as many source files as the process can still open",
    17: "a mapping of a million runs",
    18: "the words of a source that is there but not read",
    19: "frames mapped from other frames of their own data set",
    20: "virtual data sets of every element type a detector writes",
}
fx = os.path.join(work, "fx")
out = os.path.join(work, "out")
no_plugins = os.path.join(work, "no_plugins")  # empty: HDF5 finds no plugin there
os.makedirs(out)
os.makedirs(no_plugins)

cases = []
skipped_recipes = set()
for listing in sorted(glob.glob(os.path.join(fx, "*", "cases.json"))):
    folder = os.path.dirname(listing)
    for case in json.load(open(listing)):
        case["root"] = folder
        cases.append(case)
    for line in open(os.path.join(folder, "skipped.txt")):
        skip(line.strip())
        skipped_recipes.add(int(os.path.basename(folder)))


def label(case):
    n = case["recipe"]
    frames = f"frame {case['first'] + 1}" if case["count"] == 1 else \
        f"frames {case['first'] + 1}-{case['first'] + case['count']} summed"
    return f"recipe {n} ({RECIPES[n]}): {case['name']}: {case['file']}, {frames}"


# A command under a process that reports the largest memory any process of
# it held and the processor time of them all. It takes in the processes
# orphaned on the way (prctl's PR_SET_CHILD_SUBREAPER, 36) and waits for
# them: vesk's reading process outlives the read, ended as vesk ends, and
# would otherwise be counted nowhere.
MEASURED = ("import ctypes, os, resource, subprocess, sys\n"
            "ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)\n"
            "rc = subprocess.call(sys.argv[2:])\n"
            "while True:\n"
            "    try:\n"
            "        os.wait()\n"
            "    except ChildProcessError:\n"
            "        break\n"
            "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
            "open(sys.argv[1], 'w').write('%d %.3f' % (u.ru_maxrss, u.ru_utime + u.ru_stime))\n"
            "sys.exit(rc)\n")


def measured(path):
    """What MEASURED wrote: (kilobytes, processor seconds), or (None, None)."""
    try:
        kilobytes, cpu = open(path).read().split()
        return int(kilobytes), float(cpu)
    except (OSError, ValueError):
        return None, None


def nofile_limits(case):
    """What preexec_fn sets: the case's soft and hard RLIMIT_NOFILE."""
    soft, hard = case["nofile"]
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1] if hard == "hard" else hard
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def run(case):
    """vesk -sa on the case's file as a user runs it: (status or None when it
    did not end in time, standard error, seconds, kilobytes of memory or
    None, the output's path)."""
    target = os.path.join(out, case["name"] + ".img")
    args = [VESK, "-sa", "-smv32bits", "-slab", str(case["first"] + 1), "-slabs", str(case["count"])]
    if case.get("dataset"):
        args += ["-hdf5dataset", case["dataset"]]
    args += [case["file"], target]
    env = dict(os.environ, HDF5_PLUGIN_PATH=no_plugins if case["plugins"] == "empty" else "")
    memory = None
    if case["expect"] in ("finishes", "values_within"):
        memory = os.path.join(out, case["name"] + ".maxrss")
        args = ["/usr/bin/python3", "-c", MEASURED, memory] + args
    preexec = nofile_limits(case) if case["nofile"] else None
    start = time.monotonic()
    # A session of its own: a read that does not end is ended whole, its
    # reading process (and the measuring process's vesk) too.
    p = subprocess.Popen(args, cwd=os.path.join(case["root"], case["dir"]), env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=preexec, start_new_session=True)
    try:
        _, err = p.communicate(timeout=case["limit"] * FACTOR)
        rc, err = p.returncode, err.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        rc, err = None, "no end in time"
    seconds = time.monotonic() - start
    kilobytes, case["cpu_seconds"] = measured(memory) if memory else (None, None)
    if case.get("h5py_times"):
        case["h5py_seconds"] = h5py_seconds(case, env)
    return rc, err, seconds, kilobytes, target


# h5py's whole process reading a case's frames (summed as vesk's -slabs):
# the yardstick of a bound in h5py's times. Both are measured in processor
# seconds (every process of each, user and system), which the other reads
# of the pool beside them, or a loaded machine, leave as they are.
H5PY_READ = ("import sys, h5py, numpy\n"
             "first, count = int(sys.argv[2]), int(sys.argv[3])\n"
             "with h5py.File(sys.argv[1], 'r') as f:\n"
             "    f[sys.argv[4]][first:first + count].astype(numpy.int64).sum(axis=0)\n")


def h5py_seconds(case, env):
    """The processor seconds of h5py's whole process reading the case's
    frames, or None when it did not read them."""
    record = os.path.join(out, case["name"] + ".h5py")
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", MEASURED, record, "/usr/bin/python3", "-c", H5PY_READ,
                            case["file"], str(case["first"]), str(case["count"]), case.get("dataset") or "data"],
                           cwd=os.path.join(case["root"], case["dir"]), env=env, capture_output=True,
                           timeout=case["limit"] * FACTOR)
    except subprocess.TimeoutExpired:
        return None
    return measured(record)[1] if p.returncode == 0 else None


def seen(err):
    """What vesk said, less its lines of progress."""
    lines = [line for line in err.splitlines() if not line.startswith(("Recognized ", "Found Dataset", "Reading slab"))]
    return "\n".join(lines)


def said(err, words):
    """The words (each a string, or a list of which any one will do) err lacks."""
    return [w for w in words if not any(one in err for one in (w if isinstance(w, list) else [w]))]


def refused(case, rc, err, target):
    what = label(case)
    if rc == 0:
        check(False, f"{what}: read (status 0, its values written) where it must be refused\n{seen(err)[-700:]}")
        return
    check(rc == 255 and not os.path.exists(target) and clean(err),
          f"{what}: status {rc} where it must be refused (255, no output)\n{seen(err)[-700:]}")
    missing = said(err, case["says"])
    wrong = [w for w in case["lacks"] + ["HDF5-DIAG", "could not read"] if w in err]
    check(not missing and not wrong, f"{what}: the refusal does not say {missing}, says {wrong}\n{seen(err)[-700:]}")


def finishes(case, rc, err, seconds, kilobytes, target, must_read=False):
    """Within the case's time (its seconds, scaled, or its times the
    processor time of h5py's whole process reading the same frames beside
    it) and memory, and read
    (its values h5py's) or, unless it must read, refused with a reason."""
    what = label(case)
    if case.get("h5py_times"):
        peer, mine = case.get("h5py_seconds"), case.get("cpu_seconds")
        check(peer is not None, f"{what}: h5py did not read it, nothing to measure the read against")
        bound = case["h5py_times"] * (peer or 0)
        print(f"{what}: {mine or 0:.1f} s of processor time ({seconds:.1f} s in all), h5py's {peer or 0:.1f} s")
        check(rc is not None and peer is not None and mine is not None and mine <= bound,
              f"{what}: took {mine or 0:.1f} s of processor time ({seconds:.1f} s in all), h5py {peer or 0:.1f} s "
              f"(bound {case['h5py_times']} times h5py's: {bound:.1f} s), status {rc}")
    else:
        check(rc is not None and seconds <= case["seconds"] * FACTOR,
              f"{what}: took {seconds:.1f} s (bound {case['seconds'] * FACTOR:.0f} s), status {rc}")
    check(kilobytes is not None and kilobytes < case["megabytes"] * 1024,
          f"{what}: its processes held up to {kilobytes} KB (bound {case['megabytes']} MB)")
    if rc == 0 or must_read:
        same_values(what, rc, seen(err), target, np.load(os.path.join(case["root"], case["want"])))
    elif rc is not None:
        check(rc == 255 and not os.path.exists(target) and clean(err) and case["file"] in err
              and "HDF5-DIAG" not in err and "could not read" not in err,
              f"{what}: status {rc} with no refusal naming its file and a reason\n{seen(err)[-700:]}")


def differences(what, target, want):
    """Where a read's values are not h5py's, how many and the first (the
    verdict is same_values'; this shows what was seen)."""
    got = read_smv(target).astype(np.int64)
    if got.shape != want.shape or np.array_equal(got, want):
        return
    at = np.argwhere(got != want)
    first = tuple(at[0].tolist())
    print(f"  {what}: {len(at)} of {want.size} values differ, the first at (row, column) {first}: "
          f"{got[first]}, h5py {want[first]}")


def judge(case, rc, err, seconds, kilobytes, target):
    what = label(case)
    expect = case["expect"]
    if expect == "values":
        # (Its standard error, less the lines of progress: what a failure shows.)
        want = np.load(os.path.join(case["root"], case["want"]))
        if same_values(what, rc, seen(err), target, want):
            differences(what, target, want)
    elif expect == "read":
        check(rc == 0 and os.path.exists(target) and clean(err), f"{what}: status {rc}\n{seen(err)[-700:]}")
    elif expect == "refused":
        refused(case, rc, err, target)
    elif expect in ("finishes", "values_within"):
        finishes(case, rc, err, seconds, kilobytes, target, must_read=expect == "values_within")


def sum_of(case, results):
    """The sum equals its parts' outputs, read by vesk alone, summed."""
    what = label(case)
    rc, err, _, _, target = results[case["name"]]
    if not (rc == 0 and os.path.exists(target) and clean(err)):
        check(False, f"{what}: status {rc}\n{seen(err)[-700:]}")
        return
    parts = [results[p][4] for p in case["parts"]]
    if not all(os.path.exists(p) for p in parts):
        check(False, f"{what}: a frame of it alone was not read, nothing to compare with")
        return
    got = read_smv(target).astype(np.int64)
    want = sum(read_smv(p).astype(np.int64) for p in parts)
    differ = np.argwhere(got != want)
    check(got.shape == want.shape and differ.size == 0,
          f"{what}: differs from its frames read alone and summed at (row, column) "
          f"{[tuple(x) for x in differ[:4].tolist()]}: {got[tuple(differ[0])] if differ.size else ''} "
          f"vs {want[tuple(differ[0])] if differ.size else ''}")


# The limits of open files are set between fork and exec (preexec_fn),
# which is safe only with no other thread running: those cases run alone,
# after the pool.
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
pooled = [c for c in cases if not c["nofile"]]
alone = []
for c in cases:
    if not c["nofile"]:
        continue
    if c["nofile"][1] == "hard" and hard != resource.RLIM_INFINITY and hard < 6000:
        skip(f"{label(c)}: a hard limit of {hard} open files here, fewer than the read needs")
        continue
    alone.append(c)
# The longest first, so that the pool's last minutes are not one read's.
pooled.sort(key=lambda c: -c["limit"])
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = dict(zip((c["name"] for c in pooled), pool.map(run, pooled)))
for c in alone:
    results[c["name"]] = run(c)
for c in cases:
    if c["name"] in results and c["expect"] != "sum_of":
        judge(c, *results[c["name"]])
for c in cases:
    if c["expect"] == "sum_of":
        sum_of(c, results)


def first_sources(case, n):
    """A file beside the case's of one frame of the first n of its rows'
    sources (count_said), each all of its own file; its name."""
    said = case["count_said"]
    shape = said["shape"]
    layout = h5py.VirtualLayout(shape=(1, n, shape[-1]), dtype="<i4")
    for i in range(n):
        layout[0, i:i + 1, :] = h5py.VirtualSource(said["sources"].format(i), "data", shape=tuple(shape))
    name = f"first{n}.h5"
    with h5py.File(os.path.join(case["root"], case["dir"], name), "w") as f:
        f.create_virtual_dataset("data", layout)
    return name


def count_said(case):
    """The number a refusal for too many source files says is the number of
    files the reading process could still open under that limit: a frame of
    that many of its sources reads (the fixture's own values), one of one
    more is refused saying the same, and a limit 88 higher says 88 more
    (the files the process holds besides are the same). Each read alone,
    under the case's limit, as the other cases of a limit are."""
    what = label(case)
    err = results[case["name"]][1]
    found = re.search(r"hold open at once \((\d+)\)", err)
    if not found:
        check(False, f"{what}: the refusal says no number of files\n{seen(err)[-700:]}")
        return
    n = int(found.group(1))
    soft, hard = case["nofile"]
    # Standard input, output and error are open, and two are kept spare.
    if n < 1 or n > soft - 5:
        check(False, f"{what}: says {n} files more, under a limit of {soft}")
        return
    want = np.load(os.path.join(case["root"], case["count_said"]["want"]))[:n]
    np.save(os.path.join(case["root"], f"{case['name']}_first{n}.npy"), want)
    reads = dict(case, name=f"{case['name']}_first{n}", file=first_sources(case, n), expect="values",
                 want=f"{case['name']}_first{n}.npy")
    more = dict(case, name=f"{case['name']}_first{n + 1}", file=first_sources(case, n + 1),
                says=[f"hold open at once ({n})"])
    higher = dict(case, name=f"{case['name']}_higher", nofile=[soft + 88, hard + 88],
                  says=[f"hold open at once ({n + 88})"])
    for c in (reads, more, higher):
        judge(c, *run(c))


for c in cases:
    if c.get("count_said") and c["name"] in results:
        count_said(c)

# Every recipe's reads were written (or said skipped): a recipe the fixture
# script no longer writes would pass unchecked.
asked = [int(n) for n in os.environ["VESK_VDS_RECIPES"].split()]
check(set(asked) <= set(RECIPES), f"VESK_VDS_RECIPES names recipes there are not: {asked}")
for n in asked:
    check(any(c["recipe"] == n for c in cases) or n in skipped_recipes,
          f"recipe {n} ({RECIPES[n]}): the fixture script wrote no reads of it")
slow = sorted(((results[c["name"]][2], c["name"]) for c in cases if c["name"] in results), reverse=True)[:3]
print("longest reads:", ", ".join(f"{name} {seconds:.1f} s" for seconds, name in slow))
finish()
PY
