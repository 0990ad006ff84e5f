#!/usr/bin/python3
"""Frames for the tests that a failed read leaves the header of the image on
screen, that a detector writer is never kept out of a file the viewer shows
or showed, that a damaged TIFF is told by its tags, and that a mini-CBF
header number past its field fails the read.

usage: make-failed-read-frames.py OUTPUT_DIR

Writes into OUTPUT_DIR (made anew):
  shown_minicbf.cbf, failed_minicbf.cbf   mini-CBFs ("# Comment VESKID=388" and
                                          449), the second cut in half of its data
  shown_cbf.cbf, failed_cbf.cbf           full CBFs (CBFlib's), the same way
  shown.h5, failed.h5                     /entry/vesk_id_388 and 449; the second
                                          holds no image (its read fails)
  x_master.h5, x_data_000001.h5           a master and its data file (2 frames)
  shown.tif, damaged.tif                  a whole TIFF and one of another size
                                          cut in half of its data
  range_*.cbf, range_good.cbf             16 x 16 mini-CBFs whose header numbers
                                          lie past their field (and one within)
  cases.txt   one line per range file: "FILE refused KEY NUMBER",
              "FILE overload VALUE" or "FILE reads WIDTH HEIGHT"
  meta.txt    "key value" lines: the sizes and ids the tests expect
Frame values are (x * 7 + y * 3) % 400 + 20 + k (k the frame's number).
"""
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import numpy as np
import h5py
from PIL import Image

import sibling_script

fmt2 = sibling_script.load("make-fixtures-fmt2.py")

W, H = 64, 48
TIFF_W, TIFF_H = 72, 40
SHOWN_ID, FAILED_ID = 388, 449


def frame(w, h, k=0):
    y, x = np.mgrid[0:h, 0:w]
    return ((x * 7 + y * 3) % 400 + 20 + k).astype(np.int32)


def cut_after_marker(path):
    """The file cut in half of the bytes after its binary marker."""
    blob = open(path, "rb").read()
    start = blob.index(fmt2.MARKER) + len(fmt2.MARKER)
    open(path, "wb").write(blob[:start + (len(blob) - start) // 2])


def cbfs(out):
    for kind in ("minicbf", "cbf"):
        for name, vid, k in (("shown", SHOWN_ID, 0), ("failed", FAILED_ID, 5)):
            path = os.path.join(out, "%s_%s.cbf" % (name, kind))
            comment = "# Comment VESKID=%d" % vid
            if kind == "minicbf":
                fmt2.minicbf(path, frame(W, H, k), comments=fmt2.PILATUS_COMMENTS + [comment], padding=0)
            else:
                fmt2.full_cbf(path, frame(W, H, k), comments=[comment])
            if name == "failed":
                cut_after_marker(path)


def hdf5(out):
    with h5py.File(os.path.join(out, "shown.h5"), "w") as f:
        f["entry/data/data"] = frame(W, H)[np.newaxis]
        f["entry/vesk_id_%d" % SHOWN_ID] = SHOWN_ID
    with h5py.File(os.path.join(out, "failed.h5"), "w") as f:
        f["entry/vesk_id_%d" % FAILED_ID] = FAILED_ID
        f["entry/notes"] = np.arange(5, dtype=np.int32)
    with h5py.File(os.path.join(out, "x_data_000001.h5"), "w") as f:
        f["entry/data/data"] = np.stack([frame(W, H, 1), frame(W, H, 2)])
    with h5py.File(os.path.join(out, "x_master.h5"), "w") as f:
        f["entry/data/data_000001"] = h5py.ExternalLink("x_data_000001.h5", "/entry/data/data")
        f["entry/instrument/detector/detector_distance"] = 0.2


def tiffs(out):
    Image.fromarray(frame(W, H).astype(np.uint16)).save(os.path.join(out, "shown.tif"))
    path = os.path.join(out, "damaged.tif")
    d = frame(TIFF_W, TIFF_H, 9).astype(np.uint16)
    Image.fromarray(d).save(path)
    blob = open(path, "rb").read()
    # PIL puts the directory first: the strip follows it to the end.
    data_at = len(blob) - d.nbytes
    assert blob[data_at:] == d.astype("<u2").tobytes()
    open(path, "wb").write(blob[:data_at + d.nbytes // 2])


def ranges(out):
    """Header numbers past the int range (and past 64 bits), each in a file
    of its own, and what the read must make of them."""
    side = 16
    d = frame(side, side)
    cases = []

    def cutoff_comments(value):
        return [c for c in fmt2.PILATUS_COMMENTS if "Count_cutoff" not in c] + ["# Count_cutoff %s counts" % value]

    fast, second = "X-Binary-Size-Fastest-Dimension", "X-Binary-Size-Second-Dimension"
    # dims are (height, width); a number past 2^32 by 16 was once read as 16.
    for name, dims, key, number in (
            ("fast_2p32", (side, 2**32 + side), fast, 2**32 + side),
            ("second_2p32", (2**32 + side, side), second, 2**32 + side),
            ("fast_2p31", (side, 2**31 + side), fast, 2**31 + side),
            ("fast_negative", (side, -2**32 + side), fast, -2**32 + side),
            ("second_past_64_bits", (10**25, side), second, 10**25)):
        fmt2.minicbf(os.path.join(out, "range_%s.cbf" % name), d, dims=dims, padding=0)
        cases.append("range_%s.cbf refused %s %d" % (name, key, number))
    fmt2.minicbf(os.path.join(out, "range_cutoff_negative.cbf"), d, comments=cutoff_comments(-2**32 - 1),
                 padding=0)
    cases.append("range_cutoff_negative.cbf refused Count_cutoff %d" % (-2**32 - 1))
    # A cutoff above the 20-bit counter's top is held just below it, however large.
    for name, value in (("cutoff_2p32", 2**32 + 1), ("cutoff_past_64_bits", 10**25)):
        fmt2.minicbf(os.path.join(out, "range_%s.cbf" % name), d, comments=cutoff_comments(value), padding=0)
        cases.append("range_%s.cbf overload 1048500" % name)
    fmt2.minicbf(os.path.join(out, "range_good.cbf"), d, comments=cutoff_comments(1000), padding=0)
    cases.append("range_good.cbf reads %d %d" % (side, side))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


def write(out):
    cbfs(out)
    hdf5(out)
    tiffs(out)
    ranges(out)
    with open(os.path.join(out, "meta.txt"), "w") as f:
        f.write("width %d\nheight %d\ntiff_width %d\ntiff_height %d\nshown_id %d\nfailed_id %d\n"
                % (W, H, TIFF_W, TIFF_H, SHOWN_ID, FAILED_ID))


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
