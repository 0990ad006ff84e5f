#!/usr/bin/python3
"""fabio's times on the files bench/bench_smv.cpp uses, for comparison.

Usage: bench-peer-smv.py DIR   (DIR = the $VESK_BENCH_DIR the benchmark ran with)

Prints one "benchmark-name median-ms" line per case, named like the vesk
benchmark it compares with: fabio reading the 4096 x 4096 SMV file, and
fabio's uncompress_pck (its own decoder and the CCP4 one) of the same packed
streams. Files missing from DIR are skipped.
"""
import os
import statistics
import sys
import time

import fabio
from fabio.ext import mar345_IO


def median_ms(fn, repeat=7):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VESK_BENCH_DIR", ".")
    smv = os.path.join(d, "smv_u16_4096.img")
    if os.path.exists(smv):
        print("BM_read_smv_u16_4096 %.3f" % median_ms(lambda: fabio.open(smv).data))
    for side in (3450, 4096):
        path = os.path.join(d, "pack_%d.pck" % side)
        if not os.path.exists(path):
            continue
        # fabio finds the identifier line itself; give it the whole file.
        with open(path, "rb") as f:
            body = f.read()
        name = "BM_ccp4_decode_%d" % side
        print("%s %.3f" % (name, median_ms(
            lambda: mar345_IO.uncompress_pck(body, dim1=side, dim2=side, overflowPix=0, version=1))))
        print("%s(ccp4) %.3f" % (name, median_ms(
            lambda: mar345_IO.uncompress_pck(body, dim1=side, dim2=side, overflowPix=0, version=1,
                                             use_CCP4=True))))


if __name__ == "__main__":
    main()
