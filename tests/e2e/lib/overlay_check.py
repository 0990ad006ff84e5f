#!/usr/bin/python3
"""Checks the overlays in screenshots of the image window.

    overlay_check.py rings WITH.png WITHOUT.png WIDTH HEIGHT DIST_PX BX BY LAMBDA SWING AXIS D1 [D2 ...]
        WITH and WITHOUT are screenshots of the image window showing the same
        WIDTH x HEIGHT frame with and without resolution rings of D1, D2 ...
        Angstrom. The detector lies DIST_PX pixels from the crystal, the beam
        meets it at image pixel (BX, BY), and it is swung by SWING degrees
        about its vertical axis (AXIS "h": its +x side turned away along the
        beam) or its horizontal one ("v": its +y side, down the screen). For
        rays from the beam every 10 degrees the crossing with each ring is
        found from this geometry alone; the screenshots must differ there
        (within 3 window pixels) and not halfway between the rings.
    overlay_check.py spots SHOT.png WIDTH HEIGHT X1 Y1 [X2 Y2 ...]
        Each spot (image pixels) has a blue box around its window position.
    overlay_check.py peaks FILE X1 Y1 [X2 Y2 ...]
        FILE (a "DPS-PF" peak file, rows of "y x") holds a peak within 1.5
        pixels of every spot.
"""
import math
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_check import geometry, load_rgb  # noqa: E402


def crossing(D, swing, two_theta, a, axis="h"):
    """Offset from the beam where the ray at angle a (degrees, 90 up the screen)
    reaches the scattering angle two_theta (degrees); None when it never does."""
    tau = math.radians(swing)
    L = D / math.cos(tau)
    ca, sa = math.cos(math.radians(a)), math.sin(math.radians(a))

    def angle(rho):
        X, Y = rho * ca, -rho * sa
        if axis == "v":
            X, Y = Y, X  # the swing runs along the image's y
        px, py, pz = X * math.cos(tau), Y, L + X * math.sin(tau)
        return math.degrees(math.acos(pz / math.sqrt(px * px + py * py + pz * pz)))

    lo, hi = 0.0, 50.0 * D
    if angle(hi) < two_theta:
        return None
    for _ in range(100):
        mid = (lo + hi) / 2
        if angle(mid) < two_theta:
            lo = mid
        else:
            hi = mid
    return lo * ca, -lo * sa


def check_rings(args):
    with_rings, without = load_rgb(args[0]), load_rgb(args[1])
    w, h = int(args[2]), int(args[3])
    D, bx, by, lam, swing = (float(v) for v in args[4:9])
    axis = args[9]
    rings = [float(v) for v in args[10:]]
    wh, ww, _ = with_rings.shape
    scale, sw, sh, x0, y0, _ = geometry(w, h, ww, wh)
    changed = np.any(with_rings != without, axis=2)

    def near(wx, wy, tol):
        xa, xb = max(0, int(wx) - tol), min(ww, int(wx) + tol + 1)
        ya, yb = max(0, int(wy) - tol), min(wh, int(wy) + tol + 1)
        return xa < xb and ya < yb and changed[ya:yb, xa:xb].any()

    def window(ix, iy):
        return x0 + ix * scale, y0 + iy * scale

    margin = 8 / scale  # image pixels kept clear of the image border
    hits = misses = quiet = noisy = 0
    problems = []
    two_thetas = [2 * math.degrees(math.asin(lam / (2 * d))) for d in rings]
    for k, t in enumerate(two_thetas):
        for a in range(0, 360, 10):
            c = crossing(D, swing, t, a, axis)
            if c is None:
                continue
            ix, iy = bx + 0.5 + c[0], by + 0.5 + c[1]
            if not (margin < ix < w - margin and margin < iy < h - margin):
                continue
            if near(*window(ix, iy), 3):
                hits += 1
            else:
                misses += 1
                problems.append("ring %.2f A at %d degrees: nothing near window (%.1f, %.1f)"
                                % (rings[k], a, *window(ix, iy)))
            # Halfway to the next ring inward (or to the beam) nothing is drawn.
            inner = two_thetas[k - 1] if k > 0 and two_thetas[k - 1] < t else 0.0
            m = crossing(D, swing, (t + inner) / 2, a, axis)
            if m is not None:
                mx, my = bx + 0.5 + m[0], by + 0.5 + m[1]
                if margin < mx < w - margin and margin < my < h - margin:
                    if near(*window(mx, my), 1):
                        noisy += 1
                    else:
                        quiet += 1
    if hits < 20:
        problems.append("only %d ring crossings could be checked" % hits)
    if misses > 0:
        problems.append("%d of %d crossings missed" % (misses, hits + misses))
    if noisy > max(1, (quiet + noisy) // 10):
        problems.append("%d of %d points between the rings changed" % (noisy, quiet + noisy))
    print("rings: %d crossings found, %d quiet points between them" % (hits, quiet))
    return problems


def check_spots(args):
    shot = load_rgb(args[0])
    w, h = int(args[1]), int(args[2])
    coords = [float(v) for v in args[3:]]
    wh, ww, _ = shot.shape
    scale, sw, sh, x0, y0, _ = geometry(w, h, ww, wh)
    blue = (shot[:, :, 2] > 150) & (shot[:, :, 0] < 100) & (shot[:, :, 1] < 100)
    problems = []
    for x, y in zip(coords[0::2], coords[1::2]):
        wx, wy = x0 + x * scale, y0 + y * scale
        xa, ya = max(0, int(wx) - 4), max(0, int(wy) - 4)
        if not blue[ya:int(wy) + 5, xa:int(wx) + 5].any():
            problems.append("no blue box at spot (%g, %g), window (%.1f, %.1f)" % (x, y, wx, wy))
    return problems


def check_peaks(args):
    rows = []
    with open(args[0]) as f:
        if f.readline().split()[0] != "DPS-PF":
            return ["%s has no DPS-PF header" % args[0]]
        for line in f:
            y, x = (float(v) for v in line.split()[:2])
            rows.append((x, y))
    coords = [float(v) for v in args[1:]]
    problems = []
    for x, y in zip(coords[0::2], coords[1::2]):
        if not any(math.hypot(px - x, py - y) <= 1.5 for px, py in rows):
            problems.append("no peak near (%g, %g)" % (x, y))
    print("%d peaks" % len(rows))
    return problems


def main():
    checks = {"rings": check_rings, "spots": check_spots, "peaks": check_peaks}
    if len(sys.argv) < 2 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    problems = checks[sys.argv[1]](sys.argv[2:])
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
