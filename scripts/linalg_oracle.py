#!/usr/bin/python3
"""Independent results for the linear-algebra and background tests, computed
with scipy and numpy.

Reads a case list, one case per line, blank-separated: a kind, a file prefix P
and the kind's numbers. Matrices are raw little-endian float64, column-major;
images raw little-endian int32, row-major. Writes the expected result(s) next
to the inputs.

  getrf P m n             P.a (m x n)        -> P.lu, P.piv (int32, 1-based), P.info (text)
  getrs P n nrhs trans    P.a, P.b (n x nrhs) -> P.x  (trans 0 "N", 1 "T")
  trsm  P m n side lower trans diag alpha   P.a, P.b (m x n) -> P.x
  gemm  P m n k ta tb alpha beta            P.a, P.b, P.c -> P.x (ta, tb 0 "N", 1 "T")
  lstsq P nx ny           P.box (int32 ny x nx) -> P.coef (a, b, k as float64: v = a x + b y + k)
  tps   P nx ny smooth    P.box (int32)      -> P.fit (float64 ny x nx): thin-plate RBF through
                                                the positive pixels, evaluated at every pixel
  boxsum P w h b          P.img (int32)      -> P.sum (float64), P.cnt (float64): sums and counts
                                                of the positive pixels in the b x b box (clipped)
"""
import sys

import numpy as np
from scipy import ndimage
from scipy.interpolate import RBFInterpolator
from scipy.linalg import blas, lapack


def read_matrix(path, rows, cols):
    return np.fromfile(path, dtype="<f8").reshape((cols, rows)).T.copy()


def write_matrix(path, m):
    np.asfortranarray(m, dtype="<f8").T.tofile(path)


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            kind, p, a = w[0], w[1], w[2:]
            if kind == "getrf":
                m, n = int(a[0]), int(a[1])
                lu, piv, info = lapack.dgetrf(read_matrix(p + ".a", m, n))
                write_matrix(p + ".lu", lu)
                (piv.astype("<i4") + 1).tofile(p + ".piv")
                with open(p + ".info", "w") as g:
                    g.write("%d\n" % info)
            elif kind == "getrs":
                n, nrhs, trans = int(a[0]), int(a[1]), int(a[2])
                lu, piv, info = lapack.dgetrf(read_matrix(p + ".a", n, n))
                x, info = lapack.dgetrs(lu, piv, read_matrix(p + ".b", n, nrhs), trans=trans)
                write_matrix(p + ".x", x)
            elif kind == "trsm":
                m, n, side, lower, trans, diag = (int(v) for v in a[:6])
                alpha = float(a[6])
                na = m if side == 0 else n
                x = blas.dtrsm(alpha, read_matrix(p + ".a", na, na), read_matrix(p + ".b", m, n),
                               side=side, lower=lower, trans_a=trans, diag=diag)
                write_matrix(p + ".x", x)
            elif kind == "gemm":
                m, n, k, ta, tb = (int(v) for v in a[:5])
                alpha, beta = float(a[5]), float(a[6])
                A = read_matrix(p + ".a", k, m).T if ta else read_matrix(p + ".a", m, k)
                B = read_matrix(p + ".b", n, k).T if tb else read_matrix(p + ".b", k, n)
                C = read_matrix(p + ".c", m, n)
                write_matrix(p + ".x", alpha * (A @ B) + beta * C)
            elif kind == "lstsq":
                nx, ny = int(a[0]), int(a[1])
                box = np.fromfile(p + ".box", dtype="<i4").reshape((ny, nx))
                yy, xx = np.nonzero(box > 0)
                M = np.column_stack([xx, yy, np.ones(len(xx))]).astype(float)
                coef = np.linalg.lstsq(M, box[yy, xx].astype(float), rcond=None)[0]
                coef.astype("<f8").tofile(p + ".coef")
            elif kind == "tps":
                nx, ny, smooth = int(a[0]), int(a[1]), float(a[2])
                box = np.fromfile(p + ".box", dtype="<i4").reshape((ny, nx))
                yy, xx = np.nonzero(box > 0)
                pts = np.column_stack([xx, yy]).astype(float)
                rbf = RBFInterpolator(pts, box[yy, xx].astype(float), kernel="thin_plate_spline",
                                      smoothing=smooth, degree=1)
                gy, gx = np.mgrid[0:ny, 0:nx]
                fit = rbf(np.column_stack([gx.ravel(), gy.ravel()]).astype(float))
                fit.astype("<f8").tofile(p + ".fit")
            elif kind == "boxsum":
                wd, ht, b = int(a[0]), int(a[1]), int(a[2])
                img = np.fromfile(p + ".img", dtype="<i4").reshape((ht, wd)).astype(np.int64)
                pos = img > 0
                fp = np.ones((b, b))
                s = ndimage.correlate(np.where(pos, img, 0).astype(float), fp, mode="constant", cval=0.0)
                c = ndimage.correlate(pos.astype(float), fp, mode="constant", cval=0.0)
                s.astype("<f8").tofile(p + ".sum")
                c.astype("<f8").tofile(p + ".cnt")
            else:
                sys.exit("unknown case kind " + kind)


if __name__ == "__main__":
    main()
