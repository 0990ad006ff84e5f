#!/usr/bin/python3
"""Frames for the test of CBF files whose byte-offset pixels the program
decodes itself while CBFlib parses them.

    make-cbf-own-frames.py DIR

fabio_6m.cbf   a 2463 x 2527 frame written by fabio (differences of 8, 16 and
               32 bits, negatives); fabio_6m.bin its pixels as fabio reads
               them back, int32 little-endian
cif_6m.cbf     the same pixels in a CBF with CIF categories (geometry)
small.cbf      37 x 23 with CIF categories; small.bin its pixels;
small.cbf.gz   the same, gzip-compressed (CBFlib decodes these)
small_dims.cbf the CIF dimensions 23 x 37 against the MIME header's 37 x 23
small_badmd5.cbf, small_cut.cbf   a wrong digest; the data cut short
"""
import gzip
import sibling_script
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fixture_setup  # noqa: E402,F401  (before fabio: no HDF5 filter plugins)
import fabio  # noqa: E402
from fabio.cbfimage import CbfImage  # noqa: E402


def fmt2():
    return sibling_script.load("make-fixtures-fmt2.py")


def picture(w, h, seed, lowest=-2**31):
    rng = np.random.default_rng(seed)
    img = rng.poisson(30, size=(h, w)).astype(np.int64)
    # Every width of difference: 8-bit steps, 16-bit jumps, 32-bit peaks, negatives.
    img[rng.integers(0, h, 400), rng.integers(0, w, 400)] = rng.integers(200, 30000, 400)
    img[rng.integers(0, h, 100), rng.integers(0, w, 100)] = rng.integers(100000, 2**31 - 1, 100)
    img[rng.integers(0, h, 100), rng.integers(0, w, 100)] = -1
    img[0, 0] = lowest
    return img.astype(np.int32)


def main(out):
    os.makedirs(out, exist_ok=True)
    f = fmt2()
    big = picture(2463, 2527, 11)
    CbfImage(data=big).write(os.path.join(out, "fabio_6m.cbf"))
    back = fabio.open(os.path.join(out, "fabio_6m.cbf")).data.astype("<i4")
    back.tofile(os.path.join(out, "fabio_6m.bin"))
    f.full_cbf(os.path.join(out, "cif_6m.cbf"), big)

    # The hand-made writer has no 64-bit form, which a difference of -2**31 needs.
    small = picture(37, 23, 12, lowest=-2**31 + 1)
    small.astype("<i4").tofile(os.path.join(out, "small.bin"))
    f.full_cbf(os.path.join(out, "small.cbf"), small)
    with open(os.path.join(out, "small.cbf"), "rb") as src:
        body = src.read()
    with gzip.open(os.path.join(out, "small.cbf.gz"), "wb") as gz:
        gz.write(body)
    f.full_cbf(os.path.join(out, "small_dims.cbf"), small, dims=(23, 37))
    i = body.find(b"Content-MD5: ") + len("Content-MD5: ")
    with open(os.path.join(out, "small_badmd5.cbf"), "wb") as bad:
        bad.write(body[:i] + b"AAAAAAAAAAAAAAAAAAAAAA==" + body[i + 24:])
    start = body.find(bytes([0x0C, 0x1A, 0x04, 0xD5])) + 4
    with open(os.path.join(out, "small_cut.cbf"), "wb") as cut:
        cut.write(body[:start + 200])


if __name__ == "__main__":
    main(sys.argv[1])
