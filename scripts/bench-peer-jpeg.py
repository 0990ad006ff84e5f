#!/usr/bin/python3
"""Times the batch conversion of a 4150 x 4371 frame to JPEG by vesk against the
same conversion done with fabio and PIL: read the SMV frame, choose a contrast
window from the value histogram, map the values onto a 255-level gray ramp with
an overload colour, and write an RGB JPEG of quality 75.

usage: scripts/bench-peer-jpeg.py [path/to/vesk] [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import fabio
from fabio.adscimage import AdscImage
from PIL import Image

W, H = 4150, 4371


def make_frame(path):
    rng = np.random.default_rng(42)
    img = rng.poisson(30, (H, W)).astype(np.int64)
    ys = rng.integers(3, H - 4, 4000)
    xs = rng.integers(3, W - 4, 4000)
    amps = rng.integers(200, 70000, 4000)
    for y, x, a in zip(ys, xs, amps):
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                img[y + dy, x + dx] = min(65535, a // (1 + dx * dx + dy * dy))
    AdscImage(data=img.astype(np.uint16),
              header={"PIXEL_SIZE": "0.075", "DISTANCE": "200", "WAVELENGTH": "1.0"}).write(path)


def peer_convert(src, dst, ncolors=255, overload=65000):
    data = fabio.open(src).data.astype(np.int32)
    # Contrast window from the histogram: 1 % from the bottom, 0.08 % from the top.
    hist = np.bincount(np.clip(data, 0, 65535).ravel(), minlength=65536)
    hist[0] = 0
    cum = np.cumsum(hist)
    total = cum[-1]
    lo = int(np.searchsorted(cum, 0.01 * total))
    hi = int(np.searchsorted(cum, (1 - 0.0008) * total)) + 1
    # Level of every possible value, through a lookup table.
    v = np.arange(65536, dtype=np.float64)
    levels = np.clip(np.floor((v - lo) * (ncolors - 1) / max(hi - lo, 1) + 0.5), 0, ncolors - 1).astype(np.uint8)
    levels[overload:] = ncolors
    ramp = np.linspace(65535, 0, ncolors) / 257
    palette = np.zeros((256, 3), np.uint8)
    palette[:ncolors] = ramp[:, None].astype(np.uint8)
    palette[ncolors] = (255, 255, 0)
    pic = Image.fromarray(levels[np.clip(data, 0, 65535)], "P")
    pic.putpalette(palette.ravel().tolist())
    pic.convert("RGB").save(dst, "JPEG", quality=75)


def median_times(fns, runs):
    """Runs the functions in turn, runs times each, so that both meet the same
    machine load; returns the median time of each."""
    times = [[] for _ in fns]
    for _ in range(runs):
        for i, fn in enumerate(fns):
            t = time.perf_counter()
            fn()
            times[i].append(time.perf_counter() - t)
    return [statistics.median(t) for t in times]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    vesk = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "vesk")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "frame.img")
        make_frame(src)
        out_v = os.path.join(d, "vesk.jpg")
        out_p = os.path.join(d, "peer.jpg")

        def run_vesk():
            subprocess.run([vesk, "-sa", src, out_v], check=True, stdout=subprocess.DEVNULL)

        t_v, t_p = median_times([run_vesk, lambda: peer_convert(src, out_p)], runs)
        assert Image.open(out_v).size == Image.open(out_p).size == (W, H)
        print(f"batch JPEG of a {W} x {H} frame, median of {runs} runs")
        print(f"  vesk -sa       {t_v * 1000:8.1f} ms")
        print(f"  fabio + PIL    {t_p * 1000:8.1f} ms")
        print(f"  vesk / peer    {t_v / t_p:8.2f}")


if __name__ == "__main__":
    main()
