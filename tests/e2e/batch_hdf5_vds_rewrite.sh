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
# The same reads with b.h5 changed at a known point: stored through a
# filter whose plugin (lib/rewriting_plugin.c, offered to libhdf5 alone)
# writes b.h5 anew, replaced or in place, as it decodes a chunk of it in
# the middle of the read. Changed at the first decode only, the read is
# made again, once: status 0 with the next version's values in every
# frame; changed at every decode, it is refused naming b.h5 after exactly
# four reads (counted by the plugin's decodes), never fewer or more.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import os
import shutil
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

# ---- b.h5 changed at a known point of the read ----
READS_WHILE_CHANGED = 4  # the reads of a file that changes at every one
known = os.path.join(work, "known")
os.makedirs(os.path.join(known, "plugin"))
plugin = os.environ.get("VESK_REWRITING_PLUGIN", "")
check(os.path.isfile(plugin), f"the rewriting plugin was not built ({plugin!r})")
if os.path.isfile(plugin):
    shutil.copy(plugin, os.path.join(known, "plugin"))


def b_through_plugin(path, k):
    """b.h5 in version k, each frame a chunk through the rewriting filter
    (its bytes the values as they are)."""
    with h5py.File(path, "w") as f:
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk((1,) + SHAPE[1:])
        dcpl.set_filter(32750, h5py.h5z.FLAG_OPTIONAL, ())
        ds = h5py.h5d.create(f.id, b"data", h5py.h5t.STD_I32LE, h5py.h5s.create_simple(SHAPE), dcpl=dcpl)
        for i, frame in enumerate(version(k)):
            ds.write_direct_chunk((i, 0, 0), frame.tobytes(), filter_mask=0)


for name in ("a.h5", "master.h5", "runs.h5"):
    shutil.copy(os.path.join(work, name), known)
os.makedirs(os.path.join(known, "all_versions"))
b_through_plugin(os.path.join(known, "all_versions", "v1.h5"), 1)
for k in range(2, 3 * READS_WHILE_CHANGED + 2):
    b_through_plugin(os.path.join(known, "all_versions", f"v{k}.h5"), k)

# Each read, and the decodes of b.h5's chunks it makes changed once and at
# every decode: master.h5 reads its frames of b.h5 in one read, a chunk a
# frame; runs.h5 each frame of b.h5 in a read of its own, the next after
# the one before is whole (a sum of two: frame 3 twice, then frame 4; at
# every decode frame 3 is refused).
KNOWN = [("master.h5", 0, 1, 2, READS_WHILE_CHANGED), ("master.h5", 1, 1, 2, READS_WHILE_CHANGED),
         ("master.h5", 0, 2, 4, 2 * READS_WHILE_CHANGED), ("runs.h5", 2, 1, 2, READS_WHILE_CHANGED),
         ("runs.h5", 2, 2, 3, READS_WHILE_CHANGED)]


def read_changed(master, first, count, how):
    """vesk's read with b.h5 in version 1 and the plugin told how to change
    it: (status, standard error, output, decodes)."""
    versions = os.path.join(known, "versions")
    shutil.rmtree(versions, ignore_errors=True)
    shutil.copytree(os.path.join(known, "all_versions"), versions)
    shutil.copy(os.path.join(versions, "v1.h5"), os.path.join(known, "b.h5"))
    out = os.path.join(known, "out.img")
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE", HDF5_PLUGIN_PATH=os.path.join(known, "plugin"),
               REWRITING_PLUGIN_DIR=versions, REWRITING_PLUGIN_TARGET=os.path.join(known, "b.h5"),
               REWRITING_PLUGIN_HOW=how)
    p = subprocess.run([vesk, "-sa", "-smv32bits", "-slab", str(first + 1), "-slabs", str(count), master, out],
                       cwd=known, capture_output=True, text=True, env=env)
    decodes = os.path.join(versions, "decodes")
    return p.returncode, p.stderr, out, len(open(decodes).read().split()) if os.path.exists(decodes) else 0


for master, first, count, once, every in KNOWN if os.path.isfile(plugin) else []:
    for way in ("replaced", "in_place"):
        what = f"{master} frame {first + 1}" + (f" ({count} summed)" if count > 1 else "") + f", b.h5 {way}"
        rc, err, out, decodes = read_changed(master, first, count, "once_" + way)
        got = read_smv(out).astype(np.int64) if rc == 0 and os.path.exists(out) else None
        want = frames_of(master, 2)[first:first + count].sum(axis=0)
        check(got is not None and np.array_equal(got, want) and decodes == once,
              f"{what} once in the read: status {rc}, {decodes} decodes of b.h5 (must be {once}), "
              f"{'version 2 in every frame' if got is not None and np.array_equal(got, want) else 'not version 2'}"
              f"\n{err[-500:]}")
        rc, err, out, decodes = read_changed(master, first, count, "every_" + way)
        check(rc == 255 and not os.path.exists(out) and "b.h5 changed while it was read" in err
              and decodes == every, f"{what} at every read: status {rc}, {decodes} decodes of b.h5 (must be {every}, "
              f"then refused naming b.h5 as changed)\n{err[-500:]}")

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
