#!/usr/bin/env bash
# A virtual data set's source written anew while vesk reads it, as a
# detector writer that re-creates its files does: master.h5 takes rows 0-31
# of each frame from a.h5 and rows 32-63 from b.h5 (2 frames of 64 x 64
# int32, fill -9), and a writer process replaces b.h5 by one complete
# version after another, each of values of its own:
#   replaced  b.h5 removed and a new copy renamed in;
#   in place  b.h5 truncated in place and the new version's bytes
#             written into it.
# runs.h5 takes whole frames, a.h5's two then b.h5's two, which the viewer
# reads by each source's own route. Reads of single frames and of sums of
# both masters run in a loop beside the writer. A read that ends with status
# 0 must hold a.h5's values and those of one complete version of b.h5 (for a
# sum: of one version in every frame), never the fill value, zeros or parts
# of two versions; a read refused names b.h5 with a reason. Each mode prints its count of reads,
# whole and refused. Before the writer starts, every read must read: a
# program that refused every read would pass the race unseen.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import os
import subprocess
import sys
import time

import h5py
import numpy as np

from batch_check import check, finish
from save_check import read_smv

vesk, work = sys.argv[1:3]
READS = 80  # per mode, half of each master
SHAPE = (2, 32, 64)


def version(k):
    """b.h5's values in version k: distinct from every other version's."""
    return (k * 4096 + np.arange(np.prod(SHAPE)).reshape(SHAPE)).astype("<i4")


a = (7 + np.arange(np.prod(SHAPE)).reshape(SHAPE)).astype("<i4")
with h5py.File(os.path.join(work, "a.h5"), "w") as f:
    f["data"] = a
with h5py.File(os.path.join(work, "b.h5"), "w") as f:
    f.create_dataset("data", data=version(1), chunks=(1, 8, 64))
layout = h5py.VirtualLayout(shape=(2, 64, 64), dtype="<i4")
layout[:, 0:32] = h5py.VirtualSource("a.h5", "data", shape=SHAPE)
layout[:, 32:64] = h5py.VirtualSource("b.h5", "data", shape=SHAPE)
with h5py.File(os.path.join(work, "master.h5"), "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-9)
# runs.h5: whole frames, a.h5's then b.h5's (runs the viewer reads by each
# source's own route rather than libhdf5's virtual read).
layout = h5py.VirtualLayout(shape=(4, 32, 64), dtype="<i4")
layout[0:2] = h5py.VirtualSource("a.h5", "data", shape=SHAPE)
layout[2:4] = h5py.VirtualSource("b.h5", "data", shape=SHAPE)
with h5py.File(os.path.join(work, "runs.h5"), "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-9)


def frames_of(master, k):
    """The master's frames with b.h5 in version k (int64)."""
    if master == "master.h5":
        return np.concatenate([a, version(k)], axis=1).astype(np.int64)
    return np.concatenate([a, version(k)], axis=0).astype(np.int64)


# Each master's reads: (first frame, frames summed); b.h5 in every one.
ASKS = {"master.h5": [(0, 1), (1, 1), (0, 2)], "runs.h5": [(2, 1), (3, 1), (2, 2), (0, 4)]}

# The writer, a process of its own (no HDF5 lock: the reader holds none
# either), until its stop file appears.
WRITER = r"""
import os, random, sys, time, h5py, numpy as np
work, mode = sys.argv[1:3]
random.seed(mode)
shape = (2, 32, 64)
os.chdir(work)
k = 2
while not os.path.exists("stop"):
    values = (k * 4096 + np.arange(np.prod(shape)).reshape(shape)).astype("<i4")
    with h5py.File("b.tmp", "w") as f:
        f.create_dataset("data", data=values, chunks=(1, 8, 64))
    if mode == "replaced":
        os.remove("b.h5")
        time.sleep(random.uniform(0, 0.005))  # (a writer's file system: not at once)
        os.rename("b.tmp", "b.h5")
    else:
        # The new version's bytes over the old ones, in the same file.
        data = open("b.tmp", "rb").read()
        with open("b.h5", "wb") as f:
            f.write(data)
    k += 1
    # Whole most of the time, as a writer between acquisitions: a read
    # finds b.h5 complete and may meet the next rewrite on its way.
    time.sleep(random.uniform(0, 0.03))
"""


def read(master, first, count, n):
    out = os.path.join(work, f"out_{n}.img")
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([vesk, "-sa", "-smv32bits", "-slab", str(first + 1), "-slabs", str(count), master, out],
                       cwd=work, capture_output=True, text=True,
                       env=dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE"))
    return p.returncode, p.stderr, out


def whole_version(got, master, first, count):
    """Whether got is the master's frames summed with one complete version
    of b.h5 (the sum is S0 + k * (S1 - S0) for version k)."""
    s0, s1 = (frames_of(master, k)[first:first + count].sum(axis=0) for k in (0, 1))
    if got.shape != s0.shape:
        return False
    step = s1 - s0
    if not np.array_equal(got[step == 0], s0[step == 0]):
        return False
    k = (got[step != 0] - s0[step != 0]) / step[step != 0]
    return bool(np.all(k == k.flat[0]) and k.flat[0] >= 1 and k.flat[0] == int(k.flat[0]))


def judge(what, master, first, count, rc, err, out):
    what += f" of {master} (frame {first + 1}" + (f", {count} summed)" if count > 1 else ")")
    if rc == 0:
        got = read_smv(out).astype(np.int64) if os.path.exists(out) else np.zeros(0)
        ok = whole_version(got, master, first, count)
        check(ok, f"{what}: status 0 with values of no one complete version of b.h5 "
                  f"(values: {np.unique(got)[:6] if got.size else 'no output'})")
        return "whole" if ok else "wrong"
    reason = [line for line in err.splitlines() if "cannot be read" in line or "changed while" in line]
    check(rc == 255 and not os.path.exists(out) and reason and "b.h5" in reason[0],
          f"{what}: status {rc}, refused without naming b.h5 and a reason\n{err[-500:]}")
    return "refused"


# Before the writer: every read reads, with version 1.
for master, asks in ASKS.items():
    for n, (first, count) in enumerate(asks):
        rc, err, out = read(master, first, count, n)
        check(rc == 0 and os.path.exists(out) and whole_version(read_smv(out).astype(np.int64), master, first, count),
              f"no writer: {master} frame {first + 1} ({count} summed) not read whole: status {rc}\n{err[-500:]}")

for mode in ("replaced", "in place"):
    stop = os.path.join(work, "stop")
    if os.path.exists(stop):
        os.remove(stop)
    writer = subprocess.Popen(["/usr/bin/python3", "-c", WRITER, work, mode.replace(" ", "_")],
                              env=dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE"))
    seen = {"whole": 0, "refused": 0, "wrong": 0}
    try:
        for n in range(READS):
            master = "master.h5" if n % 2 == 0 else "runs.h5"
            first, count = ASKS[master][(n // 2) % len(ASKS[master])]
            seen[judge(f"{mode}: read {n}", master, first, count, *read(master, first, count, n))] += 1
    finally:
        open(stop, "w").close()
        writer.wait()
    check(writer.returncode == 0, f"{mode}: the writer failed ({writer.returncode})")
    print(f"{mode}: {READS} reads beside the writer: {seen['whole']} of one complete version, "
          f"{seen['refused']} refused naming b.h5, {seen['wrong']} wrong")
finish()
PY
