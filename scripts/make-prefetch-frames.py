#!/usr/bin/python3
"""Frames for the tests of reading ahead while stepping.

    make-prefetch-frames.py DIR

writes into DIR:
    pil_0001.cbf .. pil_0004.cbf   PILATUS 6M mini-CBF frames (2463 x 2527), each
                                   picture beside it as pil_000N.npy (int32)
    pil_0005.cbf                   a frame whose binary data are cut short
    alt.cbf, alt.npy               another picture, copied over a frame of the
                                   series by the test that rewrites a file
    alt_same.cbf, alt_same.npy     frame 3 with some values changed, in a file
                                   of the same size
    stack.h5                       /entry/data/data, 5 frames of 1030 x 514
                                   uint32 in bitshuffle-LZ4 chunks of one frame,
                                   all of them in stack.npy (5, 514, 1030)
    stack_gzip.h5                  the frames of stack.h5, in shuffle-deflate chunks
    stack_alt.h5, stack_alt.npy    5 other frames, chunked without a filter
"""
import sibling_script
import os
import sys

import numpy as np


def picture(w, h, seed):
    """Stripes of a width of their own over a Poisson background: every frame
    differs from every other one nearly everywhere."""
    rng = np.random.default_rng(seed)
    x = np.arange(w, dtype=np.int64)[None, :]
    stripes = 3 + 2 * seed
    v = 100 * seed + 700 * ((stripes * x // w) % 2) + 0 * np.arange(h)[:, None]
    return (v + rng.poisson(30, size=(h, w))).astype(np.int32)


def write_series(out, fmt2):
    w, h = 2463, 2527
    for i in range(1, 5):
        p = picture(w, h, i)
        fmt2.minicbf(os.path.join(out, "pil_%04d.cbf" % i), p)
        np.save(os.path.join(out, "pil_%04d.npy" % i), p)
    # Half of the binary data gone: the header promises more than is there.
    broken = picture(w, h, 5)
    blob = fmt2.byte_offset(broken)
    fmt2.minicbf(os.path.join(out, "pil_0005.cbf"), broken, blob=blob, cut=len(blob) // 2 + 4096)
    alt = picture(w, h, 9)
    fmt2.minicbf(os.path.join(out, "alt.cbf"), alt)
    np.save(os.path.join(out, "alt.npy"), alt)
    # Frame 3 with a thousand pixels one higher where that changes no
    # difference's width: a file of the same size with other values.
    third = picture(w, h, 3)
    same = third.copy()
    flat = same.reshape(-1)
    d = np.abs(np.diff(third.reshape(-1)))
    quiet = np.nonzero((d[:-1] < 100) & (d[1:] < 100))[0] + 1
    flat[quiet[:: max(1, len(quiet) // 1000)][:1000]] += 1
    assert len(fmt2.byte_offset(same)) == len(fmt2.byte_offset(third))
    fmt2.minicbf(os.path.join(out, "alt_same.cbf"), same)
    np.save(os.path.join(out, "alt_same.npy"), same)


def write_stack(out, hdf):
    import h5py
    w, h, n = 1030, 514, 5
    frames = np.stack([picture(w, h, 11 + k).astype(np.uint32) for k in range(n)])
    hdf.bitshuffle_stack(os.path.join(out, "stack.h5"), n, h, w, lambda k: hdf.bitshuffle_lz4_chunk(frames[k][None, :, :]))
    np.save(os.path.join(out, "stack.npy"), frames.astype(np.int64))
    with h5py.File(os.path.join(out, "stack_gzip.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=frames, chunks=(1, h, w), compression="gzip", shuffle=True)
    other = np.stack([picture(w, h, 31 + k).astype(np.uint32) for k in range(n)])
    with h5py.File(os.path.join(out, "stack_alt.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=other, chunks=(1, h, w))
    np.save(os.path.join(out, "stack_alt.npy"), other.astype(np.int64))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_series(out, sibling_script.load("make-fixtures-fmt2.py"))
    write_stack(out, sibling_script.load("make-fixtures-hdf5.py"))


if __name__ == "__main__":
    main()
