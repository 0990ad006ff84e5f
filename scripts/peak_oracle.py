#!/usr/bin/python3
"""Independent spot finder for the peak-search tests.

Reads a raw little-endian int32 frame, removes a median-filtered background,
labels the connected regions above a threshold and prints one line
"y x integrated" per region with its intensity-weighted centre
(scipy.ndimage.center_of_mass of the background-free values).

usage: peak_oracle.py frame.raw width height threshold
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    path, width, height, threshold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    frame = np.fromfile(path, dtype="<i4").reshape(height, width).astype(np.float64)
    # Separable running median: rows, then columns.
    background = ndimage.median_filter(frame, size=(1, 15), mode="nearest")
    background = ndimage.median_filter(background, size=(15, 1), mode="nearest")
    signal = frame - background
    labels, count = ndimage.label(signal > threshold)
    if count == 0:
        return
    index = np.arange(1, count + 1)
    centres = ndimage.center_of_mass(signal, labels, index)
    sums = ndimage.sum(signal, labels, index)
    for (y, x), s in zip(centres, sums):
        print(f"{y:.4f} {x:.4f} {s:.1f}")


if __name__ == "__main__":
    main()
