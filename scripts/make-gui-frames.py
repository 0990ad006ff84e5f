#!/usr/bin/python3
"""Writes frames of real detector sizes for the tests of the image window.

    make-gui-frames.py OUTDIR [NAME ...]     all frames, or only those named

Every frame holds the same picture stretched to its size, so that a reduced
screenshot can be compared with the batch conversion reduced by PIL: six
vertical bands of constant values rising to the right (500, 1500, ... 5500),
300 more in the lower half, and a marker of 9000 in the upper left (from 1/12
to 3/12 of each side), which shows whether the frame is shown the right way
round and gives the readout a known value. A strip of a few rows has no
halves and a marker through all its rows. Large flat areas keep box
smoothing and subsampling from changing the picture away from the edges.

The mini-CBF is written with the byte-offset encoder of fabio, the HDF5 files
with h5py (NeXus layout of a pixel-array detector, one frame of unsigned 32-bit
values), the SMV files by the fixture writer of the tests. Each frame's name, kind, width and height are
listed in OUTDIR/frames.txt.
"""
import sibling_script
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import numpy as np

FRAMES = [
    # name, kind, width, height
    ("pilatus6m.cbf", "cbf", 2463, 2527),
    ("eiger16m.h5", "hdf5", 4150, 4371),
    ("eiger1m.h5", "hdf5", 1030, 1065),
    ("smv2048.img", "smv", 2048, 2048),
    ("smv4096.img", "smv", 4096, 4096),
    ("strip.img", "smv", 100000, 10),
    ("small.img", "smv", 300, 200),
]

MARKER_VALUE = 9000


def picture(w, h):
    x = np.arange(w, dtype=np.int64)[None, :]
    y = np.arange(h, dtype=np.int64)[:, None]
    v = 500 + 1000 * (6 * x // w) + 300 * (2 * y >= h)
    marker = (12 * x >= w) & (12 * x < 3 * w) & (12 * y >= h) & (12 * y < 3 * h)
    if h < 24:
        # A strip shows as a line of a pixel or two: without rows of their own,
        # marker and halves would be averaged together there.
        v = 500 + 1000 * (6 * x // w) + 0 * y
        marker = (12 * x >= w) & (12 * x < 3 * w) & (y >= 0)
    return np.where(marker, MARKER_VALUE, v).astype(np.int64)


def write_smv(path, img):
    """The SMV writer of the test fixtures (tests/e2e/lib/fixtures.py)."""
    sibling_script.load(os.path.join("..", "tests", "e2e", "lib", "fixtures.py")).write_smv(path, img)


def write_hdf5(path, img):
    with h5py.File(path, "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        data = entry.create_group("data")
        data.attrs["NX_class"] = "NXdata"
        data.create_dataset("data", data=img.astype(np.uint32)[None, :, :], chunks=(1,) + img.shape)


def write_cbf(path, img):
    sibling_script.load("make-fixtures-fmt2.py").minicbf(path, img.astype(np.int32))


WRITERS = {"smv": write_smv, "hdf5": write_hdf5, "cbf": write_cbf}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    wanted = set(sys.argv[2:])
    with open(os.path.join(out, "frames.txt"), "w") as listing:
        for name, kind, w, h in FRAMES:
            if wanted and name not in wanted:
                continue
            WRITERS[kind](os.path.join(out, name), picture(w, h))
            listing.write("%s %s %d %d\n" % (name, kind, w, h))


if __name__ == "__main__":
    main()
