#!/usr/bin/python3
"""fabio's median time (ms) on the detector bench files of vesk_bench, one
"benchmark-name ms" line each, for bench/run's comparison table.

usage: bench-peers-detectors.py BENCH_DIR
"""
import os
import statistics
import sys
import time

import fabio

cases = [("BM_read_edf_u16_4096", "edf_u16_4096.edf"),
         ("BM_read_mar345_3450", "mar345_3450.mar3450")]
for name, f in cases:
    path = os.path.join(sys.argv[1], f)
    if not os.path.exists(path):
        continue
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        data = fabio.open(path).data
        data.astype("int32")  # the viewer's pixels are int32
        times.append((time.perf_counter() - t0) * 1e3)
    print(name, "%.3f" % statistics.median(times))
