#!/usr/bin/python3
"""Independent reading of raw binary images with numpy, for the loader tests.

Reads a case list (one case per line, blank-separated):
    path type order swaps skip width height iscale offset rotate flip out
type: u8 i8 u16 i16 u32 i32 i64 f32 f64; order: le or be; swaps: bit 0 swap
bytes of 16-bit words, bit 1 swap 16-bit halves of 32-bit words, bit 2 swap
32-bit halves of 64-bit words (applied to little-endian files; a big-endian
file is read as such). Writes each expected image as little-endian int32 to
out, row-major after rotation and flips.
"""
import sys

import numpy as np

DTYPES = {"u8": "u1", "i8": "i1", "u16": "u2", "i16": "i2", "u32": "u4",
          "i32": "i4", "i64": "i8", "f32": "f4", "f64": "f8"}


def apply_swaps(raw, swaps):
    b = np.frombuffer(raw, dtype=np.uint8).copy()
    if swaps & 1:
        n = len(b) // 2 * 2
        b[:n] = b[:n].reshape(-1, 2)[:, ::-1].reshape(-1)
    if swaps & 2:
        n = len(b) // 4 * 4
        b[:n] = b[:n].reshape(-1, 2, 2)[:, ::-1, :].reshape(-1)
    if swaps & 4:
        n = len(b) // 8 * 8
        b[:n] = b[:n].reshape(-1, 2, 4)[:, ::-1, :].reshape(-1)
    return b.tobytes()


def trunc_to_int32(x):
    x = np.trunc(np.asarray(x, dtype=np.float64))
    x = np.where(np.isnan(x), 0.0, x)
    return np.clip(x, -2147483648, 2147483647).astype(np.int32)


def expected(path, typ, order, swaps, skip, w, h, iscale, offset):
    size = np.dtype(DTYPES[typ]).itemsize
    n = w * h
    with open(path, "rb") as f:
        raw = f.read()[skip:skip + n * size]
    if order == "be":
        v = np.frombuffer(raw, dtype=">" + DTYPES[typ])
    else:
        v = np.frombuffer(apply_swaps(raw, swaps), dtype="<" + DTYPES[typ])
    scaled = iscale != 1.0 or offset != 0
    if typ == "f32":
        if not scaled:
            return trunc_to_int32(v.astype(np.float64))
        s = (np.float32(offset) + v.astype(np.float32)).astype(np.float64) * iscale
        return trunc_to_int32(s)
    if typ == "f64":
        return trunc_to_int32((offset + v.astype(np.float64)) * iscale if scaled else v)
    if typ == "i64":
        if not scaled:
            return (v.astype(np.int64) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
        return trunc_to_int32((v.astype(np.int64) + offset).astype(np.float64) * iscale)
    # Narrow and 32-bit integers: widened, then the common scaling in 32 bits.
    if typ == "u32":
        as_int = v.astype(np.uint32).view(np.int32)
    else:
        as_int = v.astype(np.int64).astype(np.int32)
    if not scaled:
        return as_int
    summed = (as_int.astype(np.int64) + offset) & 0xFFFFFFFF
    if typ == "u32":
        base = summed.astype(np.float64)
    else:
        base = summed.astype(np.uint32).view(np.int32).astype(np.float64)
    return trunc_to_int32(base * iscale)


def orient(img, rotate, flip):
    if rotate == 90:
        img = img[::-1, :].T
    elif rotate == -90:
        img = img.T[::-1, :]
    elif rotate == 180:
        img = img[::-1, ::-1]
    if flip & 1:
        img = img[::-1, :]
    if flip & 2:
        img = img[:, ::-1]
    return np.ascontiguousarray(img)


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        path, typ, order = f[0], f[1], f[2]
        swaps, skip, w, h = int(f[3]), int(f[4]), int(f[5]), int(f[6])
        iscale, offset = float(f[7]), int(f[8])
        rotate, flip, out = int(f[9]), int(f[10]), f[11]
        v = expected(path, typ, order, swaps, skip, w, h, iscale, offset)
        img = orient(v.reshape(h, w), rotate, flip)
        img.astype("<i4").tofile(out)


if __name__ == "__main__":
    main()
