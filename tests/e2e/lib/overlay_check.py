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
    overlay_check.py cross SHOT.png WIDTH HEIGHT SCALE BX BY [--placed]
        SHOT shows a WIDTH x HEIGHT frame at SCALE ("fit": fitted to the
        window), placed as the viewer first places a frame, with the
        beam-centre cross on image pixel (BX, BY). The frame is one grey but
        for a marker: the pixel (BX, BY) in a second grey and its eight
        neighbours in a third. From 100 % on, the marker must show on the
        window pixels that the scale gives each of its pixels (wherever the
        cross leaves them visible); with --placed nothing else is checked (the
        frame is shown at this scale), otherwise the cross's centre, where its
        two arms (in red and white) cross and halve each other, must be the
        middle window pixel of those showing (BX, BY) (one of the two middle
        ones of an even number). Below 100 % the centre must lie within one
        window pixel of the beam pixel's centre.
    overlay_check.py place WIDTH HEIGHT SCALE WINDOW_WIDTH WINDOW_HEIGHT IX IY
        Prints the window position of the middle of the window pixels that
        show image pixel (IX, IY) at SCALE (from 100 % on).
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


def shown_on(i, scale, origin):
    """The window pixels showing image row or column i from 100 % on: the
    display repeats pixel int(k / scale) (single precision) on window pixel k
    from the image's corner."""
    s = np.float32(scale)
    first = int(math.floor(i * float(s))) - 2
    return [origin + k for k in range(max(0, first), first + int(float(s)) + 5)
            if int(np.float32(k) / s) == i]


def cross_scale(args, ww, wh):
    w, h = int(args[0]), int(args[1])
    scale, _, _, x0, y0, _ = geometry(w, h, ww, wh, None if args[2] == "fit" else float(args[2]))
    return float(scale), x0, y0


def marker_problems(shot, scale, x0, y0, bx, by, cross):
    """The marker on the window pixels the scale gives it: the pixel in one
    grey, the ring of its neighbours in another, the ring around them in the
    frame's grey; pixels of the cross are left out."""
    roles = {}
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            role = "beam" if dx == dy == 0 else "neighbour" if max(abs(dx), abs(dy)) == 1 else "frame"
            for y in shown_on(by + dy, scale, y0):
                for x in shown_on(bx + dx, scale, x0):
                    if 0 <= x < shot.shape[1] and 0 <= y < shot.shape[0] and not cross[y, x]:
                        roles.setdefault(role, []).append(tuple(shot[y, x]))
    problems = []
    colours = {}
    for role in ("beam", "neighbour", "frame"):
        seen = set(roles.get(role, []))
        if len(seen) > 1:
            problems.append("the marker's %s pixels show %d colours %s" % (role, len(seen), sorted(seen)[:4]))
        elif seen:
            colours[role] = seen.pop()
    for role in ("neighbour", "frame"):
        if role not in colours:
            problems.append("no %s pixel of the marker visible" % role)
    if len(set(colours.values())) < len(colours):
        problems.append("the marker's pixels are not the three greys where the scale puts them: %s" % colours)
    return problems


def cross_mask(shot):
    red = (shot[:, :, 0] == 255) & (shot[:, :, 1] == 0) & (shot[:, :, 2] == 0)
    white = np.all(shot == 255, axis=2)
    return red | white


def find_cross(cross, ex, ey, reach):
    """The crossing of the cross's arms near (ex, ey): the row and the column
    that hold most of its pixels, and each arm's ends."""
    hgt, wid = cross.shape
    xa, xb = max(0, ex - reach), min(wid, ex + reach + 1)
    ya, yb = max(0, ey - reach), min(hgt, ey + reach + 1)
    box = cross[ya:yb, xa:xb]
    if not box.any():
        return None
    row = ya + int(np.argmax(box.sum(axis=1)))
    col = xa + int(np.argmax(box.sum(axis=0)))

    def ends(line, at):
        if not line[at]:
            return None
        a = at
        while a > 0 and line[a - 1]:
            a -= 1
        b = at
        while b + 1 < len(line) and line[b + 1]:
            b += 1
        return a, b

    return row, col, ends(cross[row, :], col), ends(cross[:, col], row)


def check_cross(args):
    shot = load_rgb(args[0])
    wh, ww, _ = shot.shape
    scale, x0, y0 = cross_scale(args[1:4], ww, wh)
    bx, by = int(args[4]), int(args[5])
    placed_only = "--placed" in args[6:]
    cross = cross_mask(shot)
    if scale >= 1:
        problems = marker_problems(shot, scale, x0, y0, bx, by, cross)
        if problems or placed_only:
            return problems
        xs, ys = shown_on(bx, scale, x0), shown_on(by, scale, y0)
        ex, ey = (xs[0] + xs[-1]) // 2, (ys[0] + ys[-1]) // 2
    elif placed_only:
        return []
    else:
        ex, ey = int(x0 + (bx + 0.5) * scale), int(y0 + (by + 0.5) * scale)
    arm = 51 if scale > 2 else int(np.rint(25.0 * scale)) | 1
    found = find_cross(cross, ex, ey, arm)
    if found is None:
        return ["no cross near window (%d, %d)" % (ex, ey)]
    row, col, horizontal, vertical = found
    if horizontal is None or vertical is None:
        return ["no two arms crossing near window (%d, %d)" % (ex, ey)]
    problems = []
    for name, (a, b), at in (("horizontal", horizontal, col), ("vertical", vertical, row)):
        if b - a + 1 != arm:
            problems.append("the %s arm is %d pixels long (%d..%d), not %d" % (name, b - a + 1, a, b, arm))
        elif (a + b) // 2 != at:
            problems.append("the arms do not halve each other: the %s arm runs %d..%d, crossed at %d"
                            % (name, a, b, at))
    if problems:
        return problems
    print("cross centre at window (%d, %d)" % (col, row))
    if scale >= 1:
        for axis, at, pixels in (("x", col, xs), ("y", row, ys)):
            middle = (pixels[0] + pixels[-1] + 1) / 2.0
            if at not in pixels or abs(at + 0.5 - middle) > 0.5:
                problems.append("cross centre %s = %d, but pixel (%d, %d) shows on window %s %d..%d (middle %g)"
                                % (axis, at, bx, by, axis, pixels[0], pixels[-1], middle))
    else:
        for axis, at, want in (("x", col, x0 + (bx + 0.5) * scale), ("y", row, y0 + (by + 0.5) * scale)):
            if abs(at + 0.5 - want) >= 1:
                problems.append("cross centre %s = %d, but pixel (%d, %d) is centred at window %s %.2f"
                                % (axis, at, bx, by, axis, want))
    return problems


def print_place(args):
    scale, x0, y0 = cross_scale(args[0:3], int(args[3]), int(args[4]))
    xs, ys = shown_on(int(args[5]), scale, x0), shown_on(int(args[6]), scale, y0)
    print((xs[0] + xs[-1]) // 2, (ys[0] + ys[-1]) // 2)
    return []


def main():
    checks = {"rings": check_rings, "spots": check_spots, "peaks": check_peaks, "cross": check_cross,
              "place": print_place}
    if len(sys.argv) < 2 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    problems = checks[sys.argv[1]](sys.argv[2:])
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
