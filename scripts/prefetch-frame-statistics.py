#!/usr/bin/python3
"""The display's figures of the frames make-prefetch-frames.py wrote, by numpy.

    prefetch-frame-statistics.py DIR

reads DIR/pil_0001.npy .. pil_0004.npy and DIR/stack.npy and writes into DIR:
    mask.npy                       a pixel mask for the series (int32, 2527 x
                                   2463): a block and a sparse grid nonzero
    stats_<case>.npy               for each case below, float64: minimum,
                                   maximum, mean, then the count of each value
                                   v in -1..65535 (v + 1 is the index)
cases:
    pil_N          frame N of the series as stored (N = 1..4)
    pil_offset_N   the same with 5 added to every value (-offset 5)
    pil_masked_N   the same with the masked pixels set to -1
    stack_K        frame K of the stack (K = 0..4)
    stack_scaled_K the same times 2 (-iscale 2)
"""
import os
import sys

import numpy as np

BINS = 65537


def write(out, name, values):
    v = values.astype(np.int64).reshape(-1)
    assert v.min() >= -1 and v.max() <= 65535
    counts = np.bincount(v + 1, minlength=BINS).astype(np.float64)
    row = np.concatenate([[float(v.min()), float(v.max()), float(v.mean())], counts])
    np.save(os.path.join(out, "stats_%s.npy" % name), row)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    mask = np.zeros((2527, 2463), dtype=np.int32)
    mask[100:300, 200:700] = 1
    mask[::97, ::89] = 7
    np.save(os.path.join(out, "mask.npy"), mask)
    for i in range(1, 5):
        p = np.load(os.path.join(out, "pil_%04d.npy" % i)).astype(np.int64)
        write(out, "pil_%d" % i, p)
        write(out, "pil_offset_%d" % i, p + 5)
        write(out, "pil_masked_%d" % i, np.where(mask != 0, -1, p))
    stack = np.load(os.path.join(out, "stack.npy")).astype(np.int64)
    for k in range(stack.shape[0]):
        write(out, "stack_%d" % k, stack[k])
        write(out, "stack_scaled_%d" % k, stack[k] * 2)


if __name__ == "__main__":
    main()
