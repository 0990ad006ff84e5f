#!/usr/bin/python3
"""Writes the stacks for the tests of slab steps and sums, with the expected
values beside them (numpy on the frames as h5py reads them back).

    make-slab-frames.py OUTDIR          the files below
    make-slab-frames.py --grow FILE N   appends frames to FILE's /entry/data/data
                                        in place until it holds N (frame k as below)
    make-slab-frames.py --stack FILE N BASE
                                        a stack of N frames (N >= 1) as grow.h5's,
                                        frame k holding BASE + grow_value(x, y, k)
    make-slab-frames.py --cbf FILE      a mini-CBF of 256 x 192 int32 holding
                                        cbf_value(x, y)

    grow.h5        /entry/data/data, 2 frames of 256 x 192 int32, one chunk a
                   frame, extendible: frame k (0-based) holds grow_value(x, y, k)
    deep.h5        /entry/data/data, 65 frames of 2048 x 2048 uint16 (deflate,
                   one chunk a frame): 272,629,760 pixels in all, more than 2^28;
                   frame k is the (k % 7)-th of seven patterns
    deep_sum.npy   int64, the sum of deep.h5's 65 frames
    deep_mean.npy  int64, that sum / 65 brought to the nearest integer, halves to even
    wide.h5        /entry/data/data, 12 frames of 2048 x 2048 uint32 (deflate,
                   one chunk a frame); frame k is the (k % 5)-th of five patterns
    wide_sum.npy   int64, the sum of wide.h5's 12 frames

grow_value(x, y, k) = 1000 * (k + 1) + (x + 3 * y) % 500
cbf_value(x, y) = 7 + (x + 3 * y) % 500 (below every frame's values)
"""
import os
import sys
import zlib

# The viewer under test may hold a file open while it is grown.
os.environ["HDF5_USE_FILE_LOCKING"] = "FALSE"

import fixture_setup  # noqa: E402,F401  (before h5py: no HDF5 filter plugins)
import h5py  # noqa: E402
import numpy as np  # noqa: E402
import sibling_script  # noqa: E402

GROW_W, GROW_H = 256, 192


def grow_value(k):
    y, x = np.mgrid[0:GROW_H, 0:GROW_W]
    return (1000 * (k + 1) + (x + 3 * y) % 500).astype(np.int32)


def write_grow(path, frames=2, base=0):
    with h5py.File(path, "w") as f:
        ds = f.create_dataset("entry/data/data", shape=(frames, GROW_H, GROW_W), maxshape=(None, GROW_H, GROW_W),
                              chunks=(1, GROW_H, GROW_W), dtype=np.int32)
        for k in range(frames):
            ds[k] = base + grow_value(k)


def write_cbf(path):
    y, x = np.mgrid[0:GROW_H, 0:GROW_W]
    values = (7 + (x + 3 * y) % 500).astype(np.int32)
    sibling_script.load("make-fixtures-fmt2.py").minicbf(
        path, values, comments=["# Detector: PILATUS 6M, S/N 60-0001", "# Pixel_size 172e-6 m x 172e-6 m"])


def grow(path, frames):
    with h5py.File(path, "a") as f:
        ds = f["entry/data/data"]
        had = ds.shape[0]
        ds.resize((frames, GROW_H, GROW_W))
        for k in range(had, frames):
            ds[k] = grow_value(k)


def write_stack(path, frames, w, h, dtype, distinct):
    """The stack, and the sum of its frames read back one by one by h5py.
    Frame k is the (k % distinct)-th of a few patterns (a background that
    moves with it, and a few strong pixels), each compressed once so that the
    file is written quickly."""
    y, x = np.mgrid[0:h, 0:w]
    background = ((x * 7 + y * 3) % 97).astype(np.int64)
    spots = (y * 31 + x * 17) % 4093
    chunks = []
    for j in range(distinct):
        a = (background + j * 11) % 97
        a[spots == (-j) % 4093] += 5000 + 13 * j
        chunks.append(zlib.compress(a.astype(dtype).tobytes(), 1))
    with h5py.File(path, "w") as f:
        ds = f.create_dataset("entry/data/data", shape=(frames, h, w), dtype=dtype, chunks=(1, h, w),
                              compression="gzip", compression_opts=1)
        for k in range(frames):
            ds.id.write_direct_chunk((k, 0, 0), chunks[k % distinct], filter_mask=0)
    total = np.zeros((h, w), np.int64)
    with h5py.File(path, "r") as f:
        ds = f["entry/data/data"]
        for k in range(ds.shape[0]):
            total += ds[k].astype(np.int64)
    return total


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--grow":
        grow(sys.argv[2], int(sys.argv[3]))
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--stack" and int(sys.argv[3]) >= 1:
        write_grow(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--cbf":
        write_cbf(sys.argv[2])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_grow(os.path.join(out, "grow.h5"))
    total = write_stack(os.path.join(out, "deep.h5"), 65, 2048, 2048, np.uint16, 7)
    np.save(os.path.join(out, "deep_sum.npy"), total)
    np.save(os.path.join(out, "deep_mean.npy"), np.rint(total / 65.0).astype(np.int64))
    total = write_stack(os.path.join(out, "wide.h5"), 12, 2048, 2048, np.uint32, 5)
    np.save(os.path.join(out, "wide_sum.npy"), total)


if __name__ == "__main__":
    main()
