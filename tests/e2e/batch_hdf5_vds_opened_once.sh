#!/usr/bin/env bash
# A virtual data set whose values the reading process reads is opened in
# that process alone: libhdf5 decodes every mapping as it opens one (some
# 20 s at a million runs), and the viewer, which never reads its values
# itself, lists it and reads it as the structure probe described it.
# Counted from outside under strace -f -y, each process apart:
# - checker.h5, one mapping whose two sides are checkerboards of two
#   200 x 1000 frames (400,000 runs of one element, megabytes of
#   selections in the file): a frame, each of the two, and the sum of both
#   read with h5py's values, while the viewer's own process reads at most
#   64 KiB of checker.h5 (never its mappings, which a reading process reads)
#   and opens no source, and src.h5 is opened at most three times in all;
# - modules.h5, three frames of 16 module files each (48 sources, each a
#   band of rows of one frame): a frame and the sum of the three read with
#   h5py's values, the viewer opens no module file, and no module file is
#   opened more than three times in all (the probe's look at its place,
#   the walk's claim of it and libhdf5's open of it);
# - modules.h5 gzip'd (read through a decompression command, its sources
#   beside it): a frame read with h5py's values, no module file opened by
#   the viewer.
# Each check fails where the viewer opens the data set itself (it reads
# the mappings and looks at every source's place).
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_needs_strace "what each process opens and reads"
hdf5_batch_init
export HDF5_PLUGIN_PATH=
hdf5_batch_python <<'PY'
import gzip
import os
import re
import shutil
import subprocess
import sys

import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

from batch_check import check, finish
from save_check import read_smv

vesk, work = sys.argv[1:3]
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
MOST_VIEWER_BYTES = 64 * 1024
MOST_SOURCE_OPENS = 3


def values(index, shape):
    """Distinct int32 values: index * 1,000,000 plus the element's place."""
    return (index * 1000000 + np.arange(int(np.prod(shape)))).astype("<i4").reshape(shape)


# checker.h5: even rows from even columns, odd rows from odd ones, of the
# frame; the source's the other way round.
checker_shape = (2, 200, 1000)
with h5py.File(os.path.join(work, "src.h5"), "w") as f:
    f.create_dataset("data", data=values(1, checker_shape), chunks=(1, 50, 1000))
vspace, sspace = h5s.create_simple(checker_shape), h5s.create_simple(checker_shape)
for space, first in ((vspace, 0), (sspace, 1)):
    rows, cols = checker_shape[1] // 2, checker_shape[2] // 2
    space.select_hyperslab((0, 0, first), (2, rows, cols), (1, 2, 2), (1, 1, 1))
    space.select_hyperslab((0, 1, 1 - first), (2, rows, cols), (1, 2, 2), (1, 1, 1), op=h5s.SELECT_OR)
dcpl = h5p.create(h5p.DATASET_CREATE)
dcpl.set_fill_value(np.array(-3, dtype="<i4"))
dcpl.set_virtual(vspace, b"src.h5", b"data", sspace)
checker = os.path.join(work, "checker.h5")
with h5py.File(checker, "w") as f:
    h5d.create(f.id, b"data", h5t.STD_I32LE, h5s.create_simple(checker_shape), dcpl=dcpl)
check(os.path.getsize(checker) > 16 * MOST_VIEWER_BYTES,
      "checker.h5 holds %d bytes: its mappings are no larger than what the viewer may read of it"
      % os.path.getsize(checker))

# modules.h5: frame k's band of 4 rows m from modules/m_k_m.h5.
module_rows, modules, frames, cols = 4, 16, 3, 24
layout = h5py.VirtualLayout(shape=(frames, modules * module_rows, cols), dtype="<i4")
os.makedirs(os.path.join(work, "modules"))
module_files = []
for k in range(frames):
    for m in range(modules):
        name = "m_%d_%02d.h5" % (k, m)
        with h5py.File(os.path.join(work, "modules", name), "w") as f:
            f.create_dataset("data", data=values(k * modules + m, (module_rows, cols)))
        module_files.append(name)
        layout[k, m * module_rows:(m + 1) * module_rows, :] = h5py.VirtualSource(name, "data",
                                                                                 shape=(module_rows, cols))
master = os.path.join(work, "modules", "modules.h5")
with h5py.File(master, "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-1)
with open(master, "rb") as raw, gzip.open(master + ".gz", "wb") as packed:
    shutil.copyfileobj(raw, packed)

runs = 0


def trace_lines(trace):
    """The lines of an strace -f log, each call whole: a call another
    thread's interrupted ("<unfinished ...>", then "<... read resumed>"),
    as a loaded machine makes them, joined again."""
    pending = {}
    for line in open(trace, errors="replace") if os.path.exists(trace) else ():
        line = line.rstrip("\n")
        pid, _, rest = line.partition(" ")
        rest = rest.lstrip()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[:-len("<unfinished ...>")].rstrip()
            continue
        m = re.match(r"<\.\.\. [a-z0-9_]+ resumed>\s?(.*)$", rest)
        if m:
            rest = pending.pop(pid, "") + m.group(1)
        yield pid, rest


def processes(lines):
    """Each thread's process: a thread made by clone with CLONE_THREAD
    belongs to its maker's, any other is one of its own."""
    owner = {}
    for pid, call in lines:
        owner.setdefault(pid, pid)
        m = re.match(r"(?:clone3?|fork|vfork)\((.*)\) = ([0-9]+)", call)
        if m:
            child = m.group(2)
            owner[child] = owner[pid] if "CLONE_THREAD" in m.group(1) else child
    # A thread's own threads: follow each to its process.
    for pid in owner:
        while owner[owner[pid]] != owner[pid]:
            owner[pid] = owner[owner[pid]]
    return owner


def traced(path, first, count):
    """vesk -sa -smv32bits -slab first -slabs count path under strace -f -y:
    (status, standard error, values or None, the viewer's pid, per process
    the .h5 files opened by base name, per process the bytes read of each)."""
    global runs
    runs += 1
    target = os.path.join(work, "f%d.img" % runs)
    trace = os.path.join(work, "trace%d.txt" % runs)
    try:
        p = subprocess.run(["strace", "-f", "-y", "-qq", "-e", "trace=openat,open,read,pread64,clone,clone3,fork,vfork",
                            "-o", trace, vesk, "-sa", "-smv32bits", "-slab", str(first), "-slabs", str(count), path,
                            target],
                           cwd=os.path.dirname(path), capture_output=True, timeout=300 * factor)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "no end in time", None, None, {}, {}
    lines = list(trace_lines(trace))
    owner = processes(lines)
    viewer = lines[0][0] if lines else None
    opened, read = {}, {}
    for pid, call in lines:
        process = owner.get(pid, pid)
        m = re.match(r'open(?:at)?\(.*?"([^"]*\.h5)".*\) = [0-9]+', call)
        if m:
            name = os.path.basename(m.group(1))
            opened.setdefault(process, {})
            opened[process][name] = opened[process].get(name, 0) + 1
        m = re.match(r'(?:pread64|read)\([0-9]+<([^>]*\.h5)>.*\) = ([0-9]+)$', call)
        if m:
            name = os.path.basename(m.group(1))
            read.setdefault(process, {})
            read[process][name] = read[process].get(name, 0) + int(m.group(2))
    got = read_smv(target).astype(np.int64) if os.path.exists(target) else None
    return rc, err, got, viewer, opened, read


def h5py_values(path, first, count):
    with h5py.File(path, "r") as f:
        return f["data"][first:first + count].astype(np.int64).sum(axis=0)


def case(what, path, first, count, want, sources, viewer_reads=None, most_opens=MOST_SOURCE_OPENS):
    """The read of frames first..first+count-1 (0-based) of path: h5py's
    values; the viewer's own process opens none of sources and, with
    viewer_reads, reads at most MOST_VIEWER_BYTES of that file; with
    most_opens, no source opened more often in all."""
    rc, err, got, viewer, opened, read = traced(path, first + 1, count)
    ok = rc == 0 and got is not None
    check(ok, "%s: status %s\n%s" % (what, rc, err[-600:]))
    if ok:
        check(got.shape == want.shape and np.array_equal(got, want), "%s: values differ from h5py's" % what)
    check(viewer is not None and any(opened.values()), "%s: nothing was seen opened" % what)
    mine = opened.get(viewer, {})
    by_viewer = sorted(s for s in sources if mine.get(s, 0) > 0)
    check(not by_viewer, "%s: the viewer's own process opened %s" % (what, ", ".join(by_viewer[:4])))
    if viewer_reads:
        seen = read.get(viewer, {}).get(viewer_reads, 0)
        check(0 < seen <= MOST_VIEWER_BYTES,
              "%s: the viewer's own process read %d bytes of %s (its mappings; at most %d)"
              % (what, seen, viewer_reads, MOST_VIEWER_BYTES))
        there = max([r.get(viewer_reads, 0) for pid, r in read.items() if pid != viewer] + [0])
        check(there >= os.path.getsize(path) // 2,
              "%s: no reading process read the mappings of %s (%d bytes)" % (what, viewer_reads, there))
    totals = {s: sum(o.get(s, 0) for o in opened.values()) for s in sources}
    check(any(totals.values()), "%s: no source was seen opened" % what)
    worst = max(totals, key=totals.get)
    check(most_opens is None or totals[worst] <= most_opens,
          "%s: %s was opened %d times in all, more than %s" % (what, worst, totals[worst], most_opens))


for first, count in ((0, 1), (1, 1), (0, 2)):
    case("checker.h5, frames %d-%d" % (first + 1, first + count), checker, first, count,
         h5py_values(checker, first, count), ["src.h5"], viewer_reads="checker.h5")
for first, count in ((1, 1), (0, 3)):
    case("modules.h5, frames %d-%d" % (first + 1, first + count), master, first, count,
         h5py_values(master, first, count), module_files)
# (A file held in memory has its sources' places looked for again by the
# read: their opens are not counted.)
case("modules.h5.gz, frame 2", master + ".gz", 1, 1, h5py_values(master, 1, 1), module_files, most_opens=None)
finish()
PY
