#!/usr/bin/python3
"""Peer timing for bench/bench_hdf5.cpp: h5py (with hdf5plugin) reading the same
Eiger 16M frame, one frame per call, best and median of several runs.

    bench-peer-hdf5.py [FILE]     default /tmp/vesk-bench-hdf5/eiger16m.h5
    bench-peer-hdf5.py --sum FILE FIRST COUNT
                                  the peer of a sum as a whole process: /data of
                                  FILE opened and frames FIRST..FIRST+COUNT-1
                                  (from 1, as vesk's -slab) read and summed in
                                  uint32, as vesk's -slabs COUNT does
    bench-peer-hdf5.py --frame FILE INDEX
                                  the peer of one frame's read as a whole process:
                                  /data of FILE opened and frame INDEX (from 1) read

The bitshuffle-LZ4 frame is read through h5py when an HDF5 bitshuffle filter is
available (hdf5plugin wheels embed one). Debian's HDF5 plugin packages have none,
so then the peer is h5py's read_direct_chunk with the frame decoded by the lz4
module and numpy's bit unpacking. The LZ4 (32004) copy is read by h5py through
the LZ4 plugin where one is installed.
"""
import os
import statistics
import struct
import sys
import time

import h5py
import numpy as np

try:
    import hdf5plugin  # noqa: F401
except ImportError:
    hdf5plugin = None
import lz4.block

PATH = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vesk-bench-hdf5/eiger16m.h5"
RUNS = 7


def timed(fn):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return out, min(times) * 1e3, statistics.median(times) * 1e3


def unshuffle_lz4_chunk(raw, dtype):
    e = np.dtype(dtype).itemsize
    total, block_bytes = struct.unpack(">QI", raw[:12])
    n = total // e
    block = block_bytes // e
    out = np.empty(n, dtype=dtype)
    pos, done = 12, 0
    grouped = n - n % 8
    while done < grouped:
        bs = min(block, grouped - done)
        (csize,) = struct.unpack(">I", raw[pos:pos + 4])
        pos += 4
        rows = np.frombuffer(lz4.block.decompress(raw[pos:pos + csize], uncompressed_size=bs * e), np.uint8)
        pos += csize
        bits = np.unpackbits(rows.reshape(e * 8, bs // 8), axis=1, bitorder="little")  # (e*8, bs)
        b = np.packbits(bits.reshape(e, 8, bs).transpose(2, 0, 1), axis=2, bitorder="little")
        out[done:done + bs] = b.reshape(bs, e).view(dtype).reshape(-1)
        done += bs
    out[grouped:] = np.frombuffer(raw[pos:pos + (n - grouped) * e], dtype)
    return out


def main():
    if not os.path.exists(PATH):
        sys.exit("missing %s: run scripts/make-fixtures-hdf5.py --eiger16m %s" % (PATH, PATH))
    expect = np.load(PATH + ".npy") if os.path.exists(PATH + ".npy") else None
    with h5py.File(PATH, "r") as f:
        ds = f["/entry/data/data"]
        h, w = ds.shape[1:]
        try:
            frame, best, med = timed(lambda: ds[0])
            how = "h5py + hdf5plugin bitshuffle filter"
        except (OSError, ValueError):
            def direct():
                _, raw = ds.id.read_direct_chunk((0, 0, 0))
                return unshuffle_lz4_chunk(raw, ds.dtype).reshape(h, w)
            frame, best, med = timed(direct)
            how = "h5py read_direct_chunk + lz4 + numpy (no bitshuffle filter in this HDF5)"
        ok = expect is None or np.array_equal(frame, expect)
        print("bitshuffle-LZ4 %dx%d frame: best %.1f ms, median %.1f ms  [%s]%s"
              % (w, h, best, med, how, "" if ok else "  WRONG VALUES"))
        try:
            frame, best, med = timed(lambda: f["/entry/data/data_lz4"][0])
            ok = expect is None or np.array_equal(frame, expect)
            print("LZ4 (32004) frame:            best %.1f ms, median %.1f ms  [h5py + LZ4 plugin]%s"
                  % (best, med, "" if ok else "  WRONG VALUES"))
        except (OSError, ValueError, KeyError) as e:
            print("LZ4 (32004) frame: not readable by h5py here (%s)" % e)


def sum_frames(path, first, count):
    with h5py.File(path, "r") as f:
        ds = f["/data"]
        total = np.zeros(ds.shape[1:], np.uint32)
        for k in range(first - 1, first - 1 + count):
            total += ds[k].astype(np.uint32)
    return total


def read_frame(path, index):
    with h5py.File(path, "r") as f:
        return f["/data"][index - 1]


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--sum":
        sum_frames(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--frame":
        read_frame(sys.argv[2], int(sys.argv[3]))
    else:
        main()
