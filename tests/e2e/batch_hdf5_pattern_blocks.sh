#!/usr/bin/env bash
# A virtual data set whose frames are block files named by a "%b" pattern,
# one frame each, through vesk -sa -tiff32 (scripts/make-fixtures-hdf5.py
# --pattern-blocks, deflate, which h5py reads itself):
# - over 1,000 blocks, frames first, last and between are h5py's, and the
#   frame count said is h5py's;
# - a block that is a symbolic link is read, and a folder in a block's
#   place ends the data set before it, as h5py says;
# - a block file removed ends the data set there, as h5py says: the frame
#   before it is exact, frames past it are refused naming the block file,
#   with no output;
# - over more than 4,096 blocks, the extent and the last frames are h5py's;
# - a table of mappings (each block's source selected whole or as a
#   hyperslab after a decoy frame; blocks stored as bitshuffle-LZ4 or
#   deflate chunks, contiguous or compact; one or four frames a block): the
#   fixture's numbers (numpy) are h5py's read of the master (its extent
#   alone for bitshuffle, which h5py cannot decode here), and vesk's first
#   and last frames and a sum across a block's edge are those numbers.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
work=$HDF5_WORK
fixtures="$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py"
/usr/bin/python3 "$fixtures" --pattern-blocks 1000 "$work/b1000" gzip >/dev/null &
/usr/bin/python3 "$fixtures" --pattern-blocks 4100 "$work/b4100" gzip 16x8 >/dev/null &
# The table's mappings, written side by side: case storage-source-frames.
for storage in bslz4 gzip contiguous compact; do
    for source in all slab; do
        for per in 1 4; do
            /usr/bin/python3 "$fixtures" --pattern-blocks 5 "$work/case/$storage-$source-$per" $storage 20x12 \
                $source $per >/dev/null &
        done
    done
done
hdf5_batch_fixture_jobs "the blocks or a case of the table"
export HDF5_PLUGIN_PATH=
hdf5_batch_python <<'PY'
import os
import re
import subprocess
import sys

import h5py
import numpy as np
from PIL import Image

from batch_check import check, finish

vesk, work = sys.argv[1:3]
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
out = os.path.join(work, "out")
os.makedirs(out)
runs = 0


def convert(master, slab):
    """vesk -sa -tiff32 -slab slab: (status, standard error, values or None)."""
    global runs
    runs += 1
    target = os.path.join(out, "f%d.tif" % runs)
    try:
        p = subprocess.run([vesk, "-sa", "-tiff32", "-slab", str(slab), master, target], cwd=out,
                           capture_output=True, timeout=120 * factor)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "no end in time", None
    values = np.array(Image.open(target)).astype(np.int64) if os.path.exists(target) else None
    return rc, err, values


def h5py_view(master):
    with h5py.File(master, "r") as f:
        d = f["data"]
        return d.shape[0], d


def exact(master, slabs, what):
    with h5py.File(master, "r") as f:
        d = f["data"]
        frames = d.shape[0]
        for slab in slabs:
            want = d[slab - 1].astype(np.int64)
            rc, err, got = convert(master, slab)
            ok = rc == 0 and got is not None
            check(ok, "%s, frame %d: status %s\n%s" % (what, slab, rc, err[-600:]))
            if ok:
                check(np.array_equal(got, want), "%s, frame %d: values differ from h5py's" % (what, slab))
                check("Reading slab %d of %d" % (slab, frames) in err,
                      "%s, frame %d: the frame count said is not h5py's %d\n%s" % (what, slab, frames, err[-300:]))


def refused(master, slab, block_file, what):
    rc, err, got = convert(master, slab)
    check(rc == 255 and got is None, "%s: status %s, output %s\n%s" % (what, rc, got is not None, err[-600:]))
    lines = [line for line in err.splitlines() if block_file in line and re.search(r"frames? [0-9]", line)]
    check(len(lines) == 1, "%s: %d lines name %s, expected one\n%s" % (what, len(lines), block_file, err[-600:]))


b1000 = os.path.join(work, "b1000", "pattern.h5")
frames, _ = h5py_view(b1000)
check(frames == 1000, "h5py gives %d frames over 1,000 blocks" % frames)
exact(b1000, (1, 2, 437, 999, 1000), "1,000 blocks")

# Blocks told by their folder's listing: a block that is a symbolic link
# to its file elsewhere is there; a folder in a block's place ends the data
# set before it, as h5py says.
elsewhere = os.path.join(work, "elsewhere")
os.makedirs(elsewhere)
os.rename(os.path.join(work, "b1000", "pat_20.h5"), os.path.join(elsewhere, "pat_20.h5"))
os.symlink(os.path.join(elsewhere, "pat_20.h5"), os.path.join(work, "b1000", "pat_20.h5"))
exact(b1000, (21, 1000), "block 20 a symbolic link")
os.rename(os.path.join(work, "b1000", "pat_800.h5"), os.path.join(elsewhere, "pat_800.h5"))
os.mkdir(os.path.join(work, "b1000", "pat_800.h5"))
frames, _ = h5py_view(b1000)
check(frames == 800, "h5py gives %d frames with a folder in block 800's place" % frames)
exact(b1000, (800,), "a folder in block 800's place")
refused(b1000, 801, "pat_800.h5", "frame 801, a folder in its block's place")
os.rmdir(os.path.join(work, "b1000", "pat_800.h5"))
os.rename(os.path.join(elsewhere, "pat_800.h5"), os.path.join(work, "b1000", "pat_800.h5"))

# Block 600 (frame 601) removed: the data set ends before it.
os.remove(os.path.join(work, "b1000", "pat_600.h5"))
frames, _ = h5py_view(b1000)
check(frames == 600, "h5py gives %d frames with block 600 removed" % frames)
exact(b1000, (1, 600), "block 600 removed")
refused(b1000, 601, "pat_600.h5", "frame 601, its block removed")
refused(b1000, 900, "pat_600.h5", "frame 900, past the removed block")

# Past 4,096 blocks: libhdf5 keeps counting.
b4100 = os.path.join(work, "b4100", "pattern.h5")
frames, _ = h5py_view(b4100)
check(frames == 4100, "h5py gives %d frames over 4,100 blocks" % frames)
exact(b4100, (4096, 4097, 4100), "4,100 blocks")


def summed(master, first, count, want, what):
    """vesk -slab first -slabs count: the frames' sum, want."""
    global runs
    runs += 1
    target = os.path.join(out, "s%d.tif" % runs)
    try:
        p = subprocess.run([vesk, "-sa", "-tiff32", "-slab", str(first), "-slabs", str(count), master, target],
                           cwd=out, capture_output=True, timeout=120 * factor)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        rc, err = None, "no end in time"
    ok = rc == 0 and os.path.exists(target)
    check(ok, "%s: status %s\n%s" % (what, rc, err[-600:]))
    if ok:
        got = np.array(Image.open(target)).astype(np.int64)
        check(np.array_equal(got, want), "%s: the sum differs from the fixture's" % what)


# The table: every case read as h5py reads it (vesk decodes bitshuffle
# itself, without plugins; h5py has no decoder of it here).
for case in sorted(os.listdir(os.path.join(work, "case"))):
    folder = os.path.join(work, "case", case)
    per = int(case.rsplit("-", 1)[1])
    master = os.path.join(folder, "pattern.h5")
    frames = np.load(os.path.join(folder, "frames.npy")).astype(np.int64)
    with h5py.File(master, "r") as f:
        d = f["data"]
        check(d.shape == frames.shape, "%s: h5py's extent %s is not the fixture's" % (case, d.shape))
        if not case.startswith("bslz4"):
            check(np.array_equal(d[...].astype(np.int64), frames),
                  "%s: h5py's read of the master is not the fixture's numbers" % case)
    n = frames.shape[0]
    for slab in (1, n):
        rc, err, got = convert(master, slab)
        ok = rc == 0 and got is not None
        check(ok, "%s, frame %d: status %s\n%s" % (case, slab, rc, err[-600:]))
        if ok:
            check(np.array_equal(got, frames[slab - 1]), "%s, frame %d: values differ from h5py's" % (case, slab))
            check("Reading slab %d of %d" % (slab, n) in err,
                  "%s, frame %d: the frame count said is not h5py's %d\n%s" % (case, slab, n, err[-300:]))
    # Three frames across the edge of the first block and the next.
    first = per - 1 if per > 1 else 2
    summed(master, first, 3, frames[first - 1:first + 2].sum(axis=0), "%s, frames %d-%d" % (case, first, first + 2))
check(len(os.listdir(os.path.join(work, "case"))) == 16, "the table does not hold its 16 cases")
finish()
PY
