#!/usr/bin/python3
"""Reference profiles for the tests of the Line window's line, circle and
radial profiles, computed with numpy and scipy from the same pixel values.

    profile_oracle.py RAW WIDTH HEIGHT INTERP SAMPLING LINEWIDTH line X0 Y0 X1 Y1
    profile_oracle.py RAW WIDTH HEIGHT INTERP SAMPLING LINEWIDTH circle CX CY R
    profile_oracle.py RAW WIDTH HEIGHT INTERP SAMPLING LINEWIDTH radial CX CY R

    profile_oracle.py --serve

With --serve it reads such argument lists from standard input, one a line
(words split at blanks), and answers each with its values and a line "end"
("error TEXT" before it when it failed), so that a test program pays for
numpy's start once.

RAW holds WIDTH x HEIGHT little-endian int32 pixels, x fastest. INTERP is 0
(nearest pixel, halves to even in single precision; 0 outside the image) or 1
(bilinear through scipy.ndimage.map_coordinates with zeros around the image,
except that from the last column or row on its values are held, as the viewer
documents). Prints one value per line.

Sampling, as the viewer documents it:
- line: n = int(l + 1) points at sampling 1, else sampling*(int(1 + l) - 1) + 1,
  evenly from the first end to the second; a line wider than 1 averages
  width*sampling + 1 samples across it, from -width/2 to +width/2.
- circle: the annulus r - w/2 .. r + w/2 (w/2 in integers), int(2 pi outer + 1)
  angles (times the sampling), starting to the right of the centre and turning
  toward smaller y; each the mean over the radii one pixel apart.
- radial: sampling*int(r + 1) values, each the mean around the circle of its
  radius (int(2 pi i + 1) angles) at sampling and width 1, else the mean of the
  circle profile of the annulus width/2 either side of radius i/sampling.
"""
import sys

import numpy as np
from scipy import ndimage

TWO_PI = 6.283185307179586


def sampler(img, interp):
    h, w = img.shape
    if interp == 0:
        def nearest(xs, ys):
            xi = np.rint(np.asarray(xs, dtype=np.float32)).astype(np.int64)
            yi = np.rint(np.asarray(ys, dtype=np.float32)).astype(np.int64)
            ok = (xi >= 0) & (xi < w) & (yi >= 0) & (yi < h)
            out = np.zeros(np.shape(xi))
            out[ok] = img[yi[ok], xi[ok]]
            return out
        return nearest

    def pixel(x, y):
        ok = (x >= 0) & (x < w) & (y >= 0) & (y < h)
        out = np.zeros(np.shape(x))
        out[ok] = img[y[ok], x[ok]]
        return out

    def bilinear(xs, ys):
        xs = np.asarray(xs, dtype=np.float64)
        ys = np.asarray(ys, dtype=np.float64)
        coords = np.vstack([np.ravel(ys), np.ravel(xs)])
        out = ndimage.map_coordinates(img.astype(np.float64), coords, order=1, mode="grid-constant",
                                      cval=0.0).reshape(np.shape(xs))
        ix = np.floor(xs.astype(np.float32)).astype(np.int64)
        iy = np.floor(ys.astype(np.float32)).astype(np.int64)
        fx, fy = xs - ix, ys - iy
        last_col, last_row = ix == w - 1, iy == h - 1
        col = last_col & ~last_row
        out[col] = fy[col] * pixel(ix[col], iy[col] + 1) + (1 - fy[col]) * pixel(ix[col], iy[col])
        row = last_row & ~last_col
        out[row] = fx[row] * pixel(ix[row] + 1, iy[row]) + (1 - fx[row]) * pixel(ix[row], iy[row])
        out[last_col & last_row] = img[h - 1, w - 1]
        return out
    return bilinear


def line(sample, x0, y0, x1, y1, sampling, width):
    l = np.hypot(x1 - x0, y1 - y0)
    n = int(l + 1) if sampling == 1 else sampling * (int(1 + l) - 1) + 1
    i = np.arange(n)
    px = x0 + i * (x1 - x0) / (n - 1)
    py = y0 + i * (y1 - y0) / (n - 1)
    if width == 1:
        return sample(px, py)
    t = -width / 2.0 + np.arange(width * sampling + 1) / sampling
    if round(y0) == round(y1):
        xs, ys = np.broadcast_to(px[:, None], (n, t.size)), y0 + t[None, :] + 0 * px[:, None]
    elif round(x0) == round(x1):
        xs, ys = x0 + t[None, :] + 0 * py[:, None], np.broadcast_to(py[:, None], (n, t.size))
    else:
        c, s = (y1 - y0) / l, (x0 - x1) / l
        xs, ys = px[:, None] + t[None, :] * c, py[:, None] + t[None, :] * s
    return sample(xs, ys).mean(axis=1)


def annulus(sample, cx, cy, inner, outer, sampling):
    if inner > outer:
        inner, outer = outer, inner
    m = int(TWO_PI * outer + 1)
    if sampling != 1:
        m *= sampling
    if m <= 0:
        return np.zeros(0)
    a = TWO_PI * np.arange(m) / m
    r0 = max(0.0, inner)
    radii = r0 + np.arange(int(np.floor(outer - r0)) + 1)
    xs = cx + radii[None, :] * np.cos(a)[:, None]
    ys = cy - radii[None, :] * np.sin(a)[:, None]
    return sample(xs, ys).mean(axis=1)


def radial(sample, cx, cy, r, sampling, width):
    m = int(r + 1)
    out = []
    if sampling == 1 and width == 1:
        for i in range(m + 1):
            k = int(i * TWO_PI + 1)
            a = TWO_PI * np.arange(k) / k
            out.append(sample(cx + i * np.cos(a), cy - i * np.sin(a)).mean())
    else:
        hw = width // 2
        for i in range(sampling * m + 1):
            c = i / sampling
            v = annulus(sample, cx, cy, c - hw, c + hw, sampling)
            out.append(v.mean() if v.size else 0.0)
    return np.array(out[:sampling * m])


def profile(argv):
    raw, w, h, interp, sampling, width, kind = argv[0:7]
    w, h, interp, sampling, width = int(w), int(h), int(interp), int(sampling), int(width)
    args = [float(v) for v in argv[7:]]
    img = np.fromfile(raw, dtype="<i4").reshape(h, w)
    sample = sampler(img, interp)
    if kind == "line":
        return line(sample, *args, sampling, width)
    if kind == "circle":
        cx, cy, r = args
        hw = width // 2
        return annulus(sample, cx, cy, r - hw, r + hw, sampling)
    return radial(sample, *args, sampling, width)


def serve():
    for request in sys.stdin:
        try:
            text = "".join("%.6f\n" % v for v in profile(request.split()))
        except Exception as e:  # the test reports it; the next request still runs
            text = "error %s\n" % str(e).replace("\n", " ")
        sys.stdout.write(text + "end\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
        return
    values = profile(sys.argv[1:])
    sys.stdout.write("".join("%.6f\n" % v for v in values))


if __name__ == "__main__":
    main()
