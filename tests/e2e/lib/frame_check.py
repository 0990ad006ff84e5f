#!/usr/bin/python3
"""Checks screenshots of the image window against the batch conversion.

    frame_check.py picture SHOT.png REF.tif WIDTH HEIGHT [--border]
        SHOT is a screenshot of the image window (its visible area), REF the
        batch conversion of the same WIDTH x HEIGHT frame. The frame must be
        shown at the scale that fits the window, centred as the display puts
        it, and equal to REF reduced by PIL (box filter) to the shown size,
        away from the edges of the picture's flat areas; the rest of the window
        is one colour; with --border the rectangle around the image is drawn in
        the frame's brightest colour. Prints the scale message and exits 1 with
        the reasons when something differs.
    frame_check.py scale WIDTH HEIGHT WINDOW_WIDTH WINDOW_HEIGHT
        Prints the fitted scale as the message shows it ("0.24").
    frame_check.py point WIDTH HEIGHT WINDOW_WIDTH WINDOW_HEIGHT FX FY
        Prints the window position of the image pixel at fractions FX, FY of
        the frame's width and height.
    frame_check.py changed BEFORE.png AFTER.png
        Prints the bounding box "X0 Y0 X1 Y1" of the pixels that differ, or
        "none".
    frame_check.py text SHOT.png BITMAP X0 Y0 X1 Y1
        Exits 0 when the text of BITMAP (as printed by text_bitmap) appears in
        black on a non-black ground with its top left corner inside the
        rectangle X0 Y0 X1 Y1 of SHOT.
"""
import functools
import os
import sys

import numpy as np
from PIL import Image


def nearest(x):
    """Nearest integer, halves to even (as the display rounds)."""
    return int(np.rint(x))


def geometry(w, h, ww, wh, scale=None):
    """Fitted scale (or the scale given), shown size, the image's top left
    corner in the window, and the drawing area's size and place (as large as
    the backing pixmap), for the frame placed as it is first shown."""
    if scale is None:
        ratio = min(ww / w, wh / h)
        scale = np.float32(nearest(1000.0 * ratio) / 1000.0)
        if scale < np.float32(0.01):
            scale = np.float32(0.01)
    scale = np.float32(scale)
    sw = max(1, nearest(np.float32(w) * scale))
    sh = max(1, nearest(np.float32(h) * scale))
    pw = min(max(w + 2, ww), 32767)
    ph = min(max(h + 2, wh), 32767)
    # Integer halves truncate toward zero, as in C.
    area_x = int((ww - pw) / 2) - 1
    area_y = int((wh - ph) / 2) - 1
    x0 = area_x + int((pw - sw) / 2)
    y0 = area_y + int((ph - sh) / 2)
    return float(scale), sw, sh, x0, y0, (area_x, area_y, pw, ph)


def load_rgb(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


def flat_mask(ref, radius=2):
    """True where every pixel within radius has the same colour (away from edges)."""
    h, w, _ = ref.shape
    padded = np.pad(ref, ((radius, radius), (radius, radius), (0, 0)), mode="edge")
    same = np.ones((h, w), dtype=bool)
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            shifted = padded[radius + dy:radius + dy + h, radius + dx:radius + dx + w]
            same &= np.all(shifted == ref, axis=2)
    return same


@functools.lru_cache(maxsize=16)
def marker_colour(ref_path, x, y, _mtime):
    """The colour of one pixel of the reference (kept: a served check reads it once)."""
    return Image.open(ref_path).crop((x, y, x + 1, y + 1)).convert("RGB").getpixel((0, 0))


def check_picture(shot_path, ref_path, w, h, border):
    shot = load_rgb(shot_path)
    wh, ww, _ = shot.shape
    scale, sw, sh, x0, y0, (ax, ay, pw, ph) = geometry(w, h, ww, wh)
    problems = []
    ref_image = Image.open(ref_path)
    if ref_image.size != (w, h):
        return ["reference is %dx%d, not %dx%d" % (ref_image.size + (w, h))]
    # The reduced reference and its flat pixels, kept beside the reference for
    # the next poll of the same size (a wait polls many screenshots).
    cache = "%s.%dx%d.npz" % (ref_path, sw, sh)
    try:
        kept = np.load(cache)
        reduced, flat_all = kept["reduced"], kept["flat"]
    except (OSError, KeyError, ValueError):
        ref_image = ref_image.convert("RGB")
        reduced = np.asarray(ref_image.resize((sw, sh), Image.BOX)).astype(np.int32)
        flat_all = flat_mask(reduced)
        partial = cache + ".%d.npz" % os.getpid()
        np.savez(partial, reduced=reduced, flat=flat_all)
        os.replace(partial, cache)

    # The part of the image inside the window.
    vx0, vy0 = max(0, x0), max(0, y0)
    vx1, vy1 = min(ww, x0 + sw), min(wh, y0 + sh)
    if vx1 <= vx0 or vy1 <= vy0:
        return ["the image (%dx%d at %d,%d) lies outside the %dx%d window" % (sw, sh, x0, y0, ww, wh)]
    got = shot[vy0:vy1, vx0:vx1]
    want = reduced[vy0 - y0:vy1 - y0, vx0 - x0:vx1 - x0]
    flat = flat_all[vy0 - y0:vy1 - y0, vx0 - x0:vx1 - x0]
    diff = np.abs(got - want).max(axis=2)
    compared = int(flat.sum())
    if compared < 0.3 * flat.size:
        problems.append("too few flat pixels to compare (%d of %d)" % (compared, flat.size))
    else:
        bad = float((diff[flat] > 12).mean())
        mean = float(diff[flat].mean())
        if bad > 0.01 or mean > 4.0:
            ys, xs = np.nonzero((diff > 12) & flat)
            where = " first at %d,%d" % (xs[0] + vx0, ys[0] + vy0) if len(xs) else ""
            problems.append("picture differs from the reduced batch conversion: %.2f%% of flat pixels off by "
                            "more than 12, mean difference %.2f%s" % (100 * bad, mean, where))
    edges = float((diff[~flat] > 60).mean()) if (~flat).any() else 0.0
    if edges > 0.5:
        problems.append("edges differ: %.0f%% of edge pixels off by more than 60" % (100 * edges))

    # Centred: equal margins where the image fits.
    if sw <= ww and abs((x0) - (ww - x0 - sw)) > 3:
        problems.append("not centred horizontally: margins %d and %d" % (x0, ww - x0 - sw))
    if sh <= wh and abs((y0) - (wh - y0 - sh)) > 3:
        problems.append("not centred vertically: margins %d and %d" % (y0, wh - y0 - sh))

    # The border and the ground around the image.
    inside = np.zeros((wh, ww), dtype=bool)
    inside[vy0:vy1, vx0:vx1] = True
    # The drawing area (as large as the backing pixmap) may leave a line of
    # the window's own background at the right and bottom.
    area = np.zeros((wh, ww), dtype=bool)
    area[max(ay, 0):max(min(ay + ph, wh), 0), max(ax, 0):max(min(ax + pw, ww), 0)] = True
    ring = np.zeros((wh + 2, ww + 2), dtype=bool)  # window shifted by one for the rectangle at -1
    bx0, by0, bx1, by1 = x0 - 1, y0 - 1, x0 + sw, y0 + sh
    for (ya, yb, xa, xb) in ((by0, by0 + 1, bx0, bx1 + 1), (by1, by1 + 1, bx0, bx1 + 1),
                             (by0, by1 + 1, bx0, bx0 + 1), (by0, by1 + 1, bx1, bx1 + 1)):
        ya, yb = max(ya + 1, 0), min(yb + 1, wh + 2)
        xa, xb = max(xa + 1, 0), min(xb + 1, ww + 2)
        if ya < yb and xa < xb:
            ring[ya:yb, xa:xb] = True
    ring = ring[1:-1, 1:-1] & area
    ground = area & ~inside & ~ring
    if ground.any():
        colours, counts = np.unique(shot[ground].reshape(-1, 3), axis=0, return_counts=True)
        if counts.max() < 0.99 * ground.sum():
            problems.append("the ground around the image is not one colour: %d colours, the commonest on %.1f%%"
                            % (len(colours), 100.0 * counts.max() / ground.sum()))
    if border:
        mx, my = w * 2 // 12, h * 2 // 12  # the marker
        brightest = np.array(marker_colour(ref_path, mx, my, os.stat(ref_path).st_mtime_ns))
        if not ring.any():
            problems.append("no border inside the window")
        else:
            off = np.any(shot[ring] != brightest, axis=1)
            if off.mean() > 0.02:
                problems.append("border: %.0f%% of its pixels are not the marker's colour %s"
                                % (100 * off.mean(), tuple(brightest)))
    print("%.2f" % scale)
    return problems


def changed_box(before, after):
    a, b = load_rgb(before), load_rgb(after)
    if a.shape != b.shape:
        return "sizes differ"
    ys, xs = np.nonzero(np.any(a != b, axis=2))
    if len(xs) == 0:
        return "none"
    return "%d %d %d %d" % (xs.min(), ys.min(), xs.max(), ys.max())


def locate_text(shot_path, bitmap_path, x0, y0, x1, y1):
    """(x, y) of the top left corner where the screenshot shows the text's
    bitmap (text_bitmap's, black ink) within the box, or None."""
    shot = load_rgb(shot_path)
    rows = [line.strip() for line in open(bitmap_path) if line.strip()]
    ink = np.array([[c == "#" for c in row] for row in rows[1:]], dtype=bool)
    black = np.all(shot < 48, axis=2)
    th, tw = ink.shape
    for y in range(max(0, y0), min(y1, shot.shape[0] - th) + 1):
        for x in range(max(0, x0), min(x1, shot.shape[1] - tw) + 1):
            if np.array_equal(black[y:y + th, x:x + tw], ink):
                return x, y
    return None


def find_text(shot_path, bitmap_path, x0, y0, x1, y1):
    return locate_text(shot_path, bitmap_path, x0, y0, x1, y1) is not None


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    mode, args = argv[1], argv[2:]
    if mode == "picture":
        problems = check_picture(args[0], args[1], int(args[2]), int(args[3]), "--border" in args[4:])
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1 if problems else 0
    if mode == "scale":
        print("%.2f" % geometry(*[int(a) for a in args[:4]])[0])
        return 0
    if mode == "point":
        w, h, ww, wh = [int(a) for a in args[:4]]
        fx, fy = float(args[4]), float(args[5])
        scale, _, _, x0, y0, _ = geometry(w, h, ww, wh)
        ix, iy = int(fx * w), int(fy * h)
        print(x0 + nearest(np.float32(ix) * np.float32(scale)), y0 + nearest(np.float32(iy) * np.float32(scale)))
        return 0
    if mode == "changed":
        print(changed_box(args[0], args[1]))
        return 0
    if mode == "text":
        return 0 if find_text(args[0], args[1], *[int(a) for a in args[2:6]]) else 1
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
