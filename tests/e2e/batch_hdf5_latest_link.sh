#!/usr/bin/env bash
# Sums through a "latest" folder link that an acquisition re-points between
# two runs while vesk -sa reads: runA/ and runB/ each hold a master whose
# frames are blocks named by a "%b" pattern and a virtual data set (VDS)
# master over three data files, the same names in both, different frames;
# "latest" leads to one of them and a small writer process re-points it
# (a new link renamed over it, as acquisition software does) many times a
# second. Every sum of 12 frames through latest/ must be exactly one run's
# sum (numpy's, of the frames this script wrote), or refused without
# output, never a mix of both runs with status 0; a refusal must not call a
# data file that changed under the link missing, damaged or unopenable.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import concurrent.futures
import os
import subprocess
import sys

import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

from batch_check import check, finish
from hdf5_batch import WORK as work, clean, run_sa
from save_check import read_smv

FRAMES, H, W = 12, 48, 64
# Enough sums that the old mixing shows every time (most sums of either
# master mixed with the link re-pointed this often), few enough for a
# loaded two-core machine.
SUMS = 40
MASTERS = ("pat.h5", "vds.h5", "halves.h5")


def pattern_master(path, frames):
    """A master of one-frame blocks in files named "pat_%b.h5" (libhdf5's
    own calls: h5py has no word for a pattern)."""
    shape = (H, W)
    unlimited = (h5s.UNLIMITED,) + shape
    vspace = h5s.create_simple((frames,) + shape, unlimited)
    vspace.select_hyperslab((0, 0, 0), (h5s.UNLIMITED, 1, 1), (1, 1, 1), (1,) + shape)
    sspace = h5s.create_simple((1,) + shape)
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, b"pat_%b.h5", b"data", sspace)
    with h5py.File(path, "w") as f:
        h5d.create(f.id, b"data", h5t.py_create(np.dtype(np.uint32)), h5s.create_simple((frames,) + shape, unlimited),
                   dcpl=dcpl)


def write_run(folder, seed):
    os.makedirs(folder)
    rng = np.random.default_rng(seed)
    frames = rng.integers(0, 50000, size=(FRAMES, H, W), dtype=np.uint32)
    for k in range(FRAMES):
        with h5py.File(os.path.join(folder, "pat_%d.h5" % k), "w") as f:
            f.create_dataset("data", data=frames[k:k + 1], chunks=(1, H, W))
    pattern_master(os.path.join(folder, "pat.h5"), FRAMES)
    # The VDS master: three data files of four frames each.
    layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype=np.uint32)
    for n in range(3):
        name = "data_%06d.h5" % (n + 1)
        with h5py.File(os.path.join(folder, name), "w") as f:
            f.create_dataset("data", data=frames[4 * n:4 * n + 4], chunks=(1, H, W))
        layout[4 * n:4 * n + 4] = h5py.VirtualSource(name, "data", shape=(4, H, W))
    with h5py.File(os.path.join(folder, "vds.h5"), "w", libver="latest") as f:
        f.create_virtual_dataset("data", layout)
    # A VDS master whose frames' halves come from two data files: libhdf5
    # reads it, in the reading process.
    layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype=np.uint32)
    for n, rows in enumerate((slice(0, H // 2), slice(H // 2, H))):
        name = "half_%d.h5" % n
        with h5py.File(os.path.join(folder, name), "w") as f:
            f.create_dataset("data", data=frames[:, rows], chunks=(1, H // 2, W))
        layout[:, rows] = h5py.VirtualSource(name, "data", shape=(FRAMES, H // 2, W))
    with h5py.File(os.path.join(folder, "halves.h5"), "w", libver="latest") as f:
        f.create_virtual_dataset("data", layout)
    return frames.astype(np.int64).sum(axis=0)


sums = {"runA": write_run(os.path.join(work, "runA"), 1), "runB": write_run(os.path.join(work, "runB"), 2)}
check(not np.array_equal(sums["runA"], sums["runB"]), "the two runs' sums are the same")
latest = os.path.join(work, "latest")
os.symlink("runA", latest)
out = os.path.join(work, "out")
os.makedirs(out)

# The writer: re-points latest between the runs every millisecond or so,
# until it is ended.
writer = subprocess.Popen([sys.executable, "-c", r"""
import os, sys, time
latest = sys.argv[1]
new = latest + ".new"
k = 0
while True:
    k += 1
    try:
        os.remove(new)
    except FileNotFoundError:
        pass
    os.symlink("runB" if k % 2 else "runA", new)
    os.rename(new, latest)
    time.sleep(0.001)
""", latest])


def one_sum(master, n):
    target = os.path.join(out, "%s_%d.img" % (master, n))
    rc, err, _ = run_sa(["-smv32bits", "-slab", "1", "-slabs", str(FRAMES), os.path.join("latest", master), target],
                        cwd=work, plugins="")
    return master, n, rc, err, target


try:
    jobs = [(m, n) for n in range(SUMS) for m in MASTERS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda j: one_sum(*j), jobs))
finally:
    writer.kill()
    writer.wait()

seen = set()
for master in MASTERS:
    mixed, unclean, damaged, whole, refused = [], [], [], 0, 0
    for m, n, rc, err, target in results:
        if m != master:
            continue
        if rc == 0 and os.path.exists(target) and clean(err):
            got = read_smv(target).astype(np.int64)
            runs = [r for r, s in sums.items() if got.shape == s.shape and np.array_equal(got, s)]
            if runs:
                whole += 1
                seen.update(runs)
            else:
                mixed.append("sum %d: status 0, neither run's sum\n%s" % (n, err[-400:]))
            continue
        refused += 1
        if not (rc == 255 and not os.path.exists(target) and clean(err)):
            unclean.append("sum %d: status %s, output %s\n%s" % (n, rc, os.path.exists(target), err[-600:]))
        # Every file is there in both runs: a refusal may say that one
        # changed during the read, never that one is missing, damaged or
        # unopenable.
        if any(words in err for words in ("missing", "damaged", "cannot open it")):
            damaged.append("sum %d:\n%s" % (n, err[-600:]))
    check(not mixed, "%s: %d of %d sums mix the two runs; the first:\n%s" %
          (master, len(mixed), SUMS, mixed[0] if mixed else ""))
    check(not unclean, "%s: %d sums neither read nor refused cleanly; the first:\n%s" %
          (master, len(unclean), unclean[0] if unclean else ""))
    check(not damaged, "%s: %d refusals call a file that changed under the link missing, damaged or unopenable; the first:\n%s" %
          (master, len(damaged), damaged[0] if damaged else ""))
    # A refusal is allowed, but a read through the link must mostly read.
    check(whole >= SUMS // 2, "%s: only %d of %d sums read one whole run (%d refused)" % (master, whole, SUMS, refused))
    print("%s: %d whole, %d mixed, %d refused" % (master, whole, len(mixed), refused))
# The link was re-pointed while the sums were read: both runs were read.
check(seen == set(sums), "only %s read: the link was not re-pointed during the sums" % sorted(seen))
finish()
PY
