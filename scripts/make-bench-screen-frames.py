#!/usr/bin/python3
"""Frames for the benchmarks that time the viewer from outside.

    make-bench-screen-frames.py DIR cbf     mini_p.cbf, full_p.cbf (the same pixels
                                            through CBFlib's path), mini_q.cbf
    make-bench-screen-frames.py DIR smv     smv2k_p.img, smv2k_q.img, smv4k_p.img, smv4k_q.img
    make-bench-screen-frames.py DIR eiger   eiger_a.h5 (frames p, q), eiger_b.h5 (frames q, p):
                                            4150 x 4371 uint32, bitshuffle-LZ4, a chunk per frame
    make-bench-screen-frames.py DIR steps   step_0001.cbf .. step_0020.cbf (mini-CBF, p and q in
                                            turn) and eiger_steps.h5 (10 frames, p and q in turn;
                                            eiger_steps_gzip.h5 the same in deflate chunks),
                                            for stepping through a series and a stack

Pictures p and q differ everywhere a window region can look (stripes of
other widths over a Poisson background), so a changed screen shows that
the new frame arrived. numpy.save of each picture sits beside the files
(NAME.npy) for the decode-only peers.
"""
import sibling_script
import os
import sys

import numpy as np


def picture(w, h, kind, seed):
    rng = np.random.default_rng(seed)
    x = np.arange(w, dtype=np.int64)[None, :]
    stripes = 7 if kind == "p" else 11
    v = 200 + 800 * ((stripes * 2 * x // w) % 2) + 0 * np.arange(h)[:, None]
    return (v + rng.poisson(20, size=(h, w))).astype(np.int64)


def write_cbf(out):
    fmt2 = sibling_script.load("make-fixtures-fmt2.py")
    w, h = 2463, 2527
    p = picture(w, h, "p", 1).astype(np.int32)
    q = picture(w, h, "q", 2).astype(np.int32)
    fmt2.minicbf(os.path.join(out, "mini_p.cbf"), p)
    fmt2.full_cbf(os.path.join(out, "full_p.cbf"), p)
    fmt2.minicbf(os.path.join(out, "mini_q.cbf"), q)


def write_smv(out):
    for side, tag in ((2048, "2k"), (4096, "4k")):
        for kind, seed in (("p", 3), ("q", 4)):
            img = np.clip(picture(side, side, kind, seed), 0, 65535)
            header = ("{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
                      "SIZE1=%d;\nSIZE2=%d;\nPIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n}\n" % (side, side))
            with open(os.path.join(out, "smv%s_%s.img" % (tag, kind)), "wb") as f:
                f.write(header.ljust(512).encode())
                f.write(img.astype("<u2").tobytes())


def write_eiger(out):
    hdf = sibling_script.load("make-fixtures-hdf5.py")
    w, h = 4150, 4371
    frames = {k: picture(w, h, k, 5 if k == "p" else 6).astype(np.uint32) for k in ("p", "q")}
    chunks = {k: hdf.bitshuffle_lz4_chunk(frames[k][None, :, :]) for k in frames}
    for name, order in (("eiger_a.h5", "pq"), ("eiger_b.h5", "qp")):
        hdf.bitshuffle_stack(os.path.join(out, name), 2, h, w, lambda i, order=order: chunks[order[i]])


def write_steps(out):
    import shutil
    fmt2 = sibling_script.load("make-fixtures-fmt2.py")
    hdf = sibling_script.load("make-fixtures-hdf5.py")
    w, h = 2463, 2527
    for k, seed in (("p", 1), ("q", 2)):
        fmt2.minicbf(os.path.join(out, "step_%s.tmp" % k), picture(w, h, k, seed).astype(np.int32))
    for i in range(1, 21):
        shutil.copyfile(os.path.join(out, "step_%s.tmp" % ("p" if i % 2 else "q")), os.path.join(out, "step_%04d.cbf" % i))
    for k in ("p", "q"):
        os.remove(os.path.join(out, "step_%s.tmp" % k))
    w, h, n = 4150, 4371, 10
    chunks = {k: hdf.bitshuffle_lz4_chunk(picture(w, h, k, 5 if k == "p" else 6).astype(np.uint32)[None, :, :])
              for k in ("p", "q")}
    hdf.bitshuffle_stack(os.path.join(out, "eiger_steps.h5"), n, h, w, lambda i: chunks["p" if i % 2 == 0 else "q"])
    # The same stack in deflate chunks (zlib level 1, as fast writers use it).
    import zlib
    import h5py
    gz = {k: zlib.compress(picture(w, h, k, 5 if k == "p" else 6).astype("<u4").tobytes(), 1) for k in ("p", "q")}
    with h5py.File(os.path.join(out, "eiger_steps_gzip.h5"), "w") as f:
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk((1, h, w))
        dcpl.set_deflate(1)
        g = f.require_group("entry/data")
        ds = h5py.h5d.create(g.id, b"data", h5py.h5t.py_create(np.dtype("<u4")), h5py.h5s.create_simple((n, h, w)),
                             dcpl=dcpl)
        for i in range(n):
            ds.write_direct_chunk((i, 0, 0), gz["p" if i % 2 == 0 else "q"], filter_mask=0)

WRITERS = {"cbf": write_cbf, "smv": write_smv, "eiger": write_eiger, "steps": write_steps}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in WRITERS:
        sys.exit(__doc__)
    WRITERS[sys.argv[2]](sys.argv[1])
