#!/usr/bin/python3
"""A good frame of every format the viewer reads, and the same frame cut
short in its pixel data, for the tests that a failed read leaves the image on
screen as it was.

usage: make-fixtures-cut.py OUTPUT_DIR

Writes into OUTPUT_DIR (made anew), for every format NAME:
  NAME.<ext>       the whole frame
  NAME_cut.<ext>   the same bytes up to the header's end plus half the data
  NAME.expect      the pixels of the whole frame as shown, int32 little-endian,
                   row-major (the values written here, in the reader's order)
  NAME.meta        "key value" lines: width, height, ext, header (a line the
                   header text holds), and the options the read needs
Every value lies within 20..60000, so that a save as SMV keeps it whole.
"""
import os
import struct
import sys

import fixture_setup  # before fabio and h5py: no HDF5 filter plugins
import numpy as np
import h5py
from PIL import Image
from fabio.mar345image import Mar345Image

import sibling_script

detectors = sibling_script.load("make-fixtures-detectors.py")
fmt2 = sibling_script.load("make-fixtures-fmt2.py")

W, H = 320, 240  # not square: a frame read turned or mirrored differs


def frame(rng, w=W, h=H):
    """A background of 20 with noise, a gradient and a few strong spots."""
    y, x = np.mgrid[0:h, 0:w]
    d = 20 + rng.poisson(30, (h, w)) + (x * 7 + y * 3) % 400
    for k in range(6):
        d[(37 * k + 11) % h, (53 * k + 29) % w] = 40000 + 3000 * k
    return d.astype(np.int64)


def save(out, name, ext, whole, header_len, expect, **meta):
    """The frame, its cut copy and what the tests need to know of it."""
    with open(os.path.join(out, name + ext), "wb") as f:
        f.write(whole)
    data_len = len(whole) - header_len
    assert data_len > 16, name
    with open(os.path.join(out, name + "_cut" + ext), "wb") as f:
        f.write(whole[:header_len + data_len // 2])
    e = np.ascontiguousarray(expect, dtype="<i4")
    assert e.min() >= 20 and e.max() <= 60000, name
    with open(os.path.join(out, name + ".expect"), "wb") as f:
        f.write(e.tobytes())
    meta.setdefault("width", e.shape[1])
    meta.setdefault("height", e.shape[0])
    meta["ext"] = ext
    with open(os.path.join(out, name + ".meta"), "w") as f:
        for k, v in meta.items():
            f.write("%s %s\n" % (k, v))


def smv(out, rng):
    d = frame(rng)
    text = ("{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
            "SIZE1=%d;\nSIZE2=%d;\nPIXEL_SIZE=0.1;\nDISTANCE=150;\nWAVELENGTH=1.0;\n}\n" % (W, H))
    head = text.encode().ljust(512, b" ")
    save(out, "smv", ".img", head + d.astype("<u2").tobytes(), 512, d, header="SIZE1=%d;" % W)


def mar345(out, rng):
    side = 300
    d = frame(rng, side, side)
    path = os.path.join(out, "mar345_whole.mar2300")
    im = Mar345Image(data=d.astype(np.int32), header={"PIXEL_LENGTH": 150, "PIXEL_HEIGHT": 150,
                                                      "DISTANCE": "250.000", "WAVELENGTH": "0.97800"})
    im.write(path)
    blob = open(path, "rb").read()
    os.remove(path)
    # The 4096 header bytes, then the packed pixels.
    save(out, "mar345", ".mar2300", blob, 4096, d, header="DISTANCE", auto_rotate=0)


def mar_plate(out, rng):
    """The old image-plate format: a 2400-byte header (width, height,
    wavelength, distance), then the 16-bit rows."""
    d = frame(rng)
    head = bytearray(2400)
    struct.pack_into("<2i", head, 0, W, H)
    struct.pack_into("<2f", head, 76, 1.0, 150.0)
    head[100:123] = b"14-DEC-2026 12:00:00.00"
    save(out, "marip", ".mar", bytes(head) + d.astype("<u2").tobytes(), 2400, d,
         header="total_pixels_x", auto_rotate=0)


def raxis(out, rng):
    d = np.minimum(frame(rng), 32767)  # a value with the high bit set is a scaled one
    blob = detectors.raxis_blob(d.astype(np.uint16), record=2 * W)
    # The first row of the file is the bottom of the image.
    save(out, "raxis", ".img", blob, max(2 * W, 1024), np.flipud(d), header="R-AXIS")


def marccd(out, rng):
    d = frame(rng)
    save(out, "marccd", ".mccd", detectors.marccd_blob(d.astype(np.uint16)), 4096, d, header="")


def edf(out, rng):
    d = frame(rng)
    text = ("{\nHeaderID = EH:000001:000000:000000 ;\nImage = 1 ;\nByteOrder = LowByteFirst ;\n"
            "DataType = UnsignedShort ;\nDim_1 = %d ;\nDim_2 = %d ;\nSize = %d ;\n" % (W, H, 2 * W * H))
    head = text.encode().ljust(1022, b" ") + b"}\n"
    save(out, "edf", ".edf", head + d.astype("<u2").tobytes(), 1024, d, header="Dim_1 = %d" % W)


def bruker(out, rng):
    d = frame(rng)
    blob = detectors.bruker100_blob(d.astype(np.uint16), 2, None, [], [], baseline=0)
    save(out, "bruker", ".sfrm", blob, 15 * 512, d, header="NROWS")


def tiff(out, rng):
    d = frame(rng)
    path = os.path.join(out, "tiff_whole.tif")
    Image.fromarray(d.astype(np.uint16)).save(path)
    blob = open(path, "rb").read()
    os.remove(path)
    # PIL puts the directory first: the strip follows it to the end.
    data_at = len(blob) - 2 * W * H
    assert blob[data_at:] == d.astype("<u2").tobytes()
    save(out, "tiff", ".tif", blob, data_at, d, header="")


def numpy_file(out, rng):
    d = frame(rng)
    path = os.path.join(out, "numpy_whole.npy")
    np.save(path, d.astype("<u2"))
    blob = open(path, "rb").read()
    os.remove(path)
    save(out, "numpy", ".npy", blob, len(blob) - 2 * W * H, d, header="")


def mrc(out, rng):
    d = frame(rng)
    head = fmt2.mrc_header(W, H, 1, 6)  # mode 6: unsigned 16-bit
    save(out, "mrc", ".mrc", head + d.astype("<u2").tobytes(), 1024, d, header="")


def raw(out, rng):
    d = frame(rng)
    save(out, "raw", ".raw", d.astype("<u2").tobytes(), 0, d, header="", raw_ushort=1)


def cbf_kind(out, rng, kind, write, header):
    """A CBF written whole by write(path, values), cut after its binary marker."""
    d = frame(rng)
    path = os.path.join(out, kind + "_whole.cbf")
    write(path, d.astype(np.int32))
    blob = open(path, "rb").read()
    os.remove(path)
    start = blob.index(fmt2.MARKER) + len(fmt2.MARKER)
    save(out, kind, ".cbf", blob, start, d, header=header)


def minicbf(out, rng):
    cbf_kind(out, rng, "minicbf", lambda path, v: fmt2.minicbf(path, v, padding=0), "Pixel_size")


def cbf(out, rng):
    cbf_kind(out, rng, "cbf", fmt2.full_cbf, "")


def hdf5(out, rng):
    d = frame(rng)
    path = os.path.join(out, "hdf5_whole.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("entry/data/data", data=d.astype(np.int32)[np.newaxis])
    blob = open(path, "rb").read()
    os.remove(path)
    raw_at = blob.find(d.astype("<i4").tobytes()[:64])
    assert raw_at > 0
    save(out, "hdf5", ".h5", blob, raw_at, d, header="/entry/data/data")


def write(out):
    rng = np.random.default_rng(52)
    for make in (smv, mar345, mar_plate, raxis, marccd, edf, bruker, tiff, numpy_file, mrc, raw, minicbf, cbf,
                 hdf5):
        make(out, rng)


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
