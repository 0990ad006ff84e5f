#!/usr/bin/python3
"""fabio's read and byte-offset decoding times for a mini-CBF, to set beside
vesk_bench's BM_read_minicbf_16M and BM_byte_offset_decode_6M.
Usage: bench-peer-cbf.py [file.cbf]  (default: the frame vesk_bench writes,
/tmp/vesk_bench_4096x4096.cbf; run vesk_bench first)."""

import sys
import time

import fabio
from fabio.compression import decByteOffset


def best_of(fn, repeat=5):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best * 1000


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vesk_bench_4096x4096.cbf"
    img = fabio.open(path)
    print("frame %s: %d x %d" % (path, img.data.shape[1], img.data.shape[0]))
    print("fabio.open + data:      %.1f ms" % best_of(lambda: fabio.open(path).data))
    raw = open(path, "rb").read()
    start = raw.index(b"\x0c\x1a\x04\xd5") + 4
    size = int(raw.split(b"X-Binary-Size:")[1].split(b"\r\n")[0])
    blob = raw[start:start + size]
    n = img.data.size
    print("fabio decByteOffset:    %.1f ms" % best_of(lambda: decByteOffset(blob, size=n)))


if __name__ == "__main__":
    main()
