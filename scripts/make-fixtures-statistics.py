#!/usr/bin/python3
"""Writes the statistics and centroid fixtures under tests/data/statistics/.

Each image is raw little-endian int32, row-major, x fastest. expected.txt holds
one case per line, the expected values computed here with numpy (two-pass,
float64) and scipy.ndimage as independent oracles:

  stats <file> <width> <height> <min_valid> <min> <max> <mean> <sigma>
  centroid <file> <width> <height> <x> <y> <box_w> <box_h> <cx> <cy>
"""
import os
import sys

import numpy as np
from scipy import ndimage

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "statistics")
os.makedirs(root, exist_ok=True)
rng = np.random.default_rng(20261214)
lines = []


def write(name, img):
    img.astype("<i4").tofile(os.path.join(root, name))


def stats(name, img, min_valid):
    write(name, img)
    v = img.ravel().astype(np.int64)
    valid = v[v > min_valid].astype(np.float64)
    sigma = float(np.std(valid, ddof=1)) if valid.size > 1 else 0.0
    mean = float(np.float32(v.astype(np.float64).mean()))
    lines.append("stats %s %d %d %d %d %d %.9g %.12g" % (
        name, img.shape[1], img.shape[0], min_valid, v.min(), v.max(), mean, sigma))


# Detector-like 16-bit values with masked (-1) and empty (0) pixels.
img = rng.integers(0, 65536, size=(48, 64), dtype=np.int64)
img[rng.random(img.shape) < 0.05] = 0
img[rng.random(img.shape) < 0.03] = -1
stats("random16.raw", img, 0)

# Values over the whole int32 range: the sums need 64 bits, the squares more.
img = rng.integers(-2_100_000_000, 2_100_000_001, size=(40, 50), dtype=np.int64)
img[0, 0] = -2**31
img[0, 1] = 2**31 - 1
stats("huge.raw", img, -2**31)
# The same image counting only the positive half.
stats("huge_positive_only.raw", img, 0)

# A small spread on a large offset: a naive double sum of squares cancels.
img = 2_000_000_000 + rng.integers(0, 1001, size=(40, 50), dtype=np.int64)
stats("offset.raw", img, -1)

# A constant frame: sigma exactly 0.
img = np.full((30, 30), 1_999_999_999, dtype=np.int64)
stats("constant.raw", img, -1)


def centroid_pass(img, x, y, hw, hh):
    h, w = img.shape
    r0, r1 = max(y - hh, 0), min(y + hh, h - 1)
    c0, c1 = max(x - hw, 0), min(x + hw, w - 1)
    if r0 > r1 or c0 > c1:
        return None
    sub = img[r0:r1 + 1, c0:c1 + 1].astype(np.float64)
    if sub.sum() == 0:
        return None
    cy, cx = ndimage.center_of_mass(sub)
    return cx + c0, cy + r0


def centroid(name, img, x, y, bw, bh):
    hw, hh = bw // 2, bh // 2
    first = centroid_pass(img, x, y, hw, hh)
    if first is None:
        cx, cy = float(x), float(y)
    else:
        rx, ry = round(first[0]), round(first[1])  # halves to even
        if rx == x and ry == y:
            cx, cy = first
        else:
            second = centroid_pass(img, rx, ry, hw, hh)
            cx, cy = second if second is not None else (float(rx), float(ry))
    lines.append("centroid %s %d %d %d %d %d %d %.12g %.12g" % (
        name, img.shape[1], img.shape[0], x, y, bw, bh, cx, cy))


# Two Gaussian spots on a noisy background.
yy, xx = np.mgrid[0:30, 0:40]
img = rng.integers(5, 15, size=(30, 40)).astype(np.float64)
img += 3000 * np.exp(-((xx - 12.3) ** 2 + (yy - 9.6) ** 2) / 4.0)
img += 800 * np.exp(-((xx - 37.8) ** 2 + (yy - 27.2) ** 2) / 3.0)
img = np.rint(img).astype(np.int64)
write("spots.raw", img)
for (x, y, bw, bh) in [(12, 10, 7, 7), (10, 8, 7, 7), (15, 12, 9, 5), (38, 27, 7, 7),
                       (39, 29, 11, 11), (0, 0, 5, 5), (20, 20, 1, 1), (25, 5, 6, 4)]:
    centroid("spots.raw", img, x, y, bw, bh)

with open(os.path.join(root, "expected.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote %d cases to %s" % (len(lines), os.path.normpath(root)), file=sys.stderr)
