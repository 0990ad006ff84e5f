#!/usr/bin/python3
"""Frames for the test of a full CBF's display statistics made while the
reading process checks the file.

    make-cbf-ahead-frames.py DIR

p.cbf, q.cbf     2463 x 2527 CBF files with CIF categories, values -1..60000
                 (module gaps of -1, counts, a few strong spots), different
                 pixels; p.bin, q.bin their pixels, int32 little-endian
p.txt, q.txt     numpy's minimum, maximum and mean of them
p.hist, q.hist   numpy's count of each value v in -1..65535 at index v + 1,
                 65537 int32 counts
q_badmd5.cbf     q.cbf with a wrong Content-MD5
s.cbf            a frame like them with a 24 x 24 block of 58000 and an
                 overload of 50000 in its header (p and q: 65000)
m.cbf            a PILATUS mini-CBF of that size (Count_cutoff 1048576)
"""
import sibling_script
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def fmt2():
    return sibling_script.load("make-fixtures-fmt2.py")


def picture(seed):
    rng = np.random.default_rng(seed)
    h, w = 2527, 2463
    img = rng.poisson(20 + seed, size=(h, w)).astype(np.int32)
    img[rng.integers(0, h, 500), rng.integers(0, w, 500)] = rng.integers(1000, 60001, 500)
    img[:, 487:494] = -1  # a gap between modules
    return img


def main(out):
    os.makedirs(out, exist_ok=True)
    f = fmt2()
    for name, seed in (("p", 3), ("q", 4)):
        path = os.path.join(out, name + ".cbf")
        back = picture(seed)
        f.full_cbf(path, back)
        back = back.astype("<i4")
        back.tofile(os.path.join(out, name + ".bin"))
        with open(os.path.join(out, name + ".txt"), "w") as t:
            t.write("%d %d %.6f\n" % (back.min(), back.max(), back.astype(np.float64).mean()))
        np.bincount(back.ravel() + 1, minlength=65537).astype("<i4").tofile(os.path.join(out, name + ".hist"))
    with open(os.path.join(out, "q.cbf"), "rb") as src:
        body = src.read()
    i = body.find(b"Content-MD5: ") + len("Content-MD5: ")
    with open(os.path.join(out, "q_badmd5.cbf"), "wb") as bad:
        bad.write(body[:i] + b"AAAAAAAAAAAAAAAAAAAAAA==" + body[i + 24:])
    spots = picture(5)
    spots[1000:1024, 1200:1224] = 58000
    path = os.path.join(out, "s.cbf")
    f.full_cbf(path, spots)
    with open(path, "rb") as src:
        body = src.read()
    assert body.count(b"_array_intensities.overload 65000") == 1
    with open(path, "wb") as dst:
        dst.write(body.replace(b"_array_intensities.overload 65000", b"_array_intensities.overload 50000"))
    f.minicbf(os.path.join(out, "m.cbf"), picture(6))


if __name__ == "__main__":
    main(sys.argv[1])
