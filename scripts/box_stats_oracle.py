#!/usr/bin/python3
"""Independent box statistics for the tests of the Statistics window.

    box_stats_oracle.py FRAME.img WIDTH HEIGHT SEED X Y BOXW BOXH [X Y BOXW BOXH ...]

Writes an unsigned 16-bit SMV frame (Poisson background around 40 counts with
Gaussian spots, pixel size 0.1 mm, written as the GUI frames are) and prints one line per box:

    X Y BOXW BOXH COUNT MEAN SDEV MIN MAX CX CY

computed with numpy: the box of BOXW x BOXH pixels whose first column and row
are X - BOXW // 2 and Y - BOXH // 2, clipped to the frame (mean, sample
standard deviation, extremes; 0 for an empty box), and the intensity-weighted
centre of mass of the pixels within BOXW // 2 and BOXH // 2 of (X, Y),
computed again about the rounded centre when that is not (X, Y).
"""
import sibling_script
import sys

import numpy as np


def make_frame(w, h, seed):
    rng = np.random.default_rng(seed)
    img = rng.poisson(40.0, size=(h, w)).astype(np.float64)
    yy, xx = np.mgrid[0:h, 0:w]
    for _ in range(40):
        cx, cy = rng.uniform(10, w - 10), rng.uniform(10, h - 10)
        amp = rng.uniform(500, 20000)
        x0, x1 = int(cx) - 8, int(cx) + 9
        y0, y1 = int(cy) - 8, int(cy) + 9
        d2 = (xx[y0:y1, x0:x1] - cx) ** 2 + (yy[y0:y1, x0:x1] - cy) ** 2
        img[y0:y1, x0:x1] += amp * np.exp(-d2 / (2 * 1.5 ** 2))
    return np.clip(np.rint(img), 0, 65000).astype(np.uint16)


def write_smv(path, img):
    """The SMV writer of the GUI frames (pixel size 0.1 mm)."""
    sibling_script.load("make-gui-frames.py").write_smv(path, img)


def box_stats(img, x, y, bw, bh):
    h, w = img.shape
    x0, y0 = x - bw // 2, y - bh // 2
    box = img[max(y0, 0):max(min(y0 + bh, h), 0), max(x0, 0):max(min(x0 + bw, w), 0)].astype(np.int64)
    n = box.size
    if n == 0:
        return 0, 0.0, 0.0, 0, 0
    sd = float(box.std(ddof=1)) if n > 1 else 0.0
    return n, float(box.mean()), sd, int(box.min()), int(box.max())


def centre_of_mass(img, x, y, bw, bh):
    h, w = img.shape
    hw, hh = bw // 2, bh // 2

    def one(px, py):
        r0, r1 = max(py - hh, 0), min(py + hh, h - 1)
        c0, c1 = max(px - hw, 0), min(px + hw, w - 1)
        if r1 < r0 or c1 < c0:
            return None
        box = img[r0:r1 + 1, c0:c1 + 1].astype(np.float64)
        total = box.sum()
        if total == 0:
            return None
        ys, xs = np.mgrid[r0:r1 + 1, c0:c1 + 1]
        return (xs * box).sum() / total, (ys * box).sum() / total

    first = one(x, y)
    if first is None:
        return float(x), float(y)
    rx, ry = np.rint(first[0]), np.rint(first[1])  # halves to even
    if rx == x and ry == y:
        return first
    second = one(int(rx), int(ry))
    return second if second is not None else (float(rx), float(ry))


def main():
    path, w, h, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    img = make_frame(w, h, seed)
    write_smv(path, img)
    args = [int(a) for a in sys.argv[5:]]
    for i in range(0, len(args) - 3, 4):
        x, y, bw, bh = args[i:i + 4]
        n, mean, sd, lo, hi = box_stats(img, x, y, bw, bh)
        cx, cy = centre_of_mass(img, x, y, bw, bh)
        print("%d %d %d %d %d %.10f %.10f %d %d %.10f %.10f" % (x, y, bw, bh, n, mean, sd, lo, hi, cx, cy))


if __name__ == "__main__":
    main()
