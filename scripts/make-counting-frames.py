#!/usr/bin/python3
"""Writes frames of photon-counting detectors with spots at known places.

    make-counting-frames.py OUTDIR [NAME ...]     all frames, or only those named

Each frame is a background of Poisson counts with a mean of 0.3 (most pixels
are genuine zeros, as on a pixel-array detector) and Gaussian spots of 50 to
50,000 counts, at least 14 pixels apart and clear of the edges and the module
gaps. The gaps hold what each format writes there: -1 in the mini-CBF (and a
few -2 pixels), 0xFFFFFFFF in the unsigned 32-bit HDF5 data (read as -1). The
spot centres (x, y in image pixels, the first pixel's centre at 0, 0) and
their total counts are listed in OUTDIR/NAME.spots, one spot a line.

Frames: eiger_spots.h5 (4150 x 4371, about 9,000 spots, NeXus layout of one
frame), pilatus_spots.cbf (2463 x 2527, about 3,000 spots, written with the
byte-offset encoder of make-fixtures-fmt2.py).
"""
import sibling_script
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import numpy as np

# name, width, height, spots, module width, module height, gap x, gap y
FRAMES = [
    ("eiger_spots.h5", 4150, 4371, 9000, 1030, 514, 10, 37),
    ("pilatus_spots.cbf", 2463, 2527, 3000, 487, 195, 7, 17),
]
SIGMA = 0.9  # spot width (pixels)
SPACING = 14


def gap_mask(w, h, mw, mh, gx, gy):
    x = np.arange(w)
    y = np.arange(h)
    in_gap_x = (x % (mw + gx)) >= mw
    in_gap_y = (y % (mh + gy)) >= mh
    return in_gap_y[:, None] | in_gap_x[None, :]


def place_spots(rng, w, h, count, gaps):
    """Centres on a jittered grid (so none lie closer than SPACING), clear of gaps and edges."""
    cols, rows = w // SPACING, h // SPACING
    cells = rng.permutation(cols * rows)
    spots = []
    for cell in cells:
        if len(spots) >= count:
            break
        cx = (cell % cols) * SPACING + SPACING / 2 + rng.uniform(-0.3, 0.3) * (SPACING - 12)
        cy = (cell // cols) * SPACING + SPACING / 2 + rng.uniform(-0.3, 0.3) * (SPACING - 12)
        cx += rng.uniform(-0.4, 0.4)
        cy += rng.uniform(-0.4, 0.4)
        ix, iy = int(round(cx)), int(round(cy))
        if ix < 12 or iy < 12 or ix >= w - 12 or iy >= h - 12:
            continue
        if gaps[iy - 7:iy + 8, ix - 7:ix + 8].any():
            continue
        total = float(np.exp(rng.uniform(np.log(50.0), np.log(50000.0))))
        spots.append((cx, cy, total))
    return spots


def render(rng, w, h, spots, gaps):
    img = rng.poisson(0.3, size=(h, w)).astype(np.int64)
    r = 4
    offsets = np.arange(-r, r + 1)
    for cx, cy, total in spots:
        ix, iy = int(round(cx)), int(round(cy))
        xs = ix + offsets
        ys = iy + offsets
        gx = np.exp(-0.5 * ((xs - cx) / SIGMA) ** 2)
        gy = np.exp(-0.5 * ((ys - cy) / SIGMA) ** 2)
        profile = np.outer(gy, gx)
        profile *= total / profile.sum()
        img[iy - r:iy + r + 1, ix - r:ix + r + 1] += np.rint(profile).astype(np.int64)
    img[gaps] = -1
    return img


def write_hdf5(path, img):
    data = img.astype(np.int64)
    data[data < 0] = 0xFFFFFFFF
    with h5py.File(path, "w") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = "NXentry"
        group = entry.create_group("data")
        group.attrs["NX_class"] = "NXdata"
        group.create_dataset("data", data=data.astype(np.uint32)[None, :, :], chunks=(1,) + img.shape)


def write_cbf(path, img, rng):
    bad = rng.choice(img.size, 40, replace=False)
    flat = img.reshape(-1)
    flat[bad[flat[bad] >= 0][:20]] = -2
    sibling_script.load("make-fixtures-fmt2.py").minicbf(path, img.astype(np.int32))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    wanted = set(sys.argv[2:])
    for k, (name, w, h, count, mw, mh, gx, gy) in enumerate(FRAMES):
        if wanted and name not in wanted:
            continue
        rng = np.random.default_rng(20260 + k)
        gaps = gap_mask(w, h, mw, mh, gx, gy)
        spots = place_spots(rng, w, h, count, gaps)
        img = render(rng, w, h, spots, gaps)
        path = os.path.join(out, name)
        if name.endswith(".h5"):
            write_hdf5(path, img)
        else:
            write_cbf(path, img, rng)
        with open(path + ".spots", "w") as listing:
            for cx, cy, total in spots:
                listing.write("%.3f %.3f %.1f\n" % (cx, cy, total))


if __name__ == "__main__":
    main()
