#!/usr/bin/python3
"""The SMV frames of the end-to-end tests: one writer for every script.

As a module:

    from fixtures import write_smv, bands
    write_smv(path, pixels)                      # a 2-D array, unsigned 16-bit
    write_smv(path, pixels, pixel_size=0.172, distance=250, keep=1000)

As a program (the shell scripts):

    fixtures.py bands FILE WIDTH HEIGHT V1 [V2 ...]   [FILE WIDTH HEIGHT V1 ... ;] ...

writes each FILE as equal vertical bands, band k holding value Vk; several
files are separated by ";" so that one interpreter start writes them all.

The header is the one a detector of the SMV family writes: 512 bytes,
little-endian unsigned shorts, the geometry a test reads back.
"""
import sys

import numpy as np


def smv_header(w, h, pixel_size=0.1, distance=100, wavelength=1.0):
    """The 512-byte header of a w x h frame of unsigned shorts."""
    text = ("{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
            "SIZE1=%d;\nSIZE2=%d;\nPIXEL_SIZE=%s;\nDISTANCE=%s;\nWAVELENGTH=%s;\n}\n"
            % (w, h, pixel_size, distance, wavelength))
    return text.ljust(512).encode()


def write_smv(path, pixels, pixel_size=0.1, distance=100, wavelength=1.0, keep=None):
    """Writes pixels (rows of values 0..65535) as an SMV file. keep: only the
    first so many bytes of the pixel data (a file still being written)."""
    pixels = np.asarray(pixels)
    if pixels.ndim != 2 or pixels.min(initial=0) < 0 or pixels.max(initial=0) > 65535:
        raise ValueError("an SMV frame is a 2-D array of values 0..65535")
    h, w = pixels.shape
    data = pixels.astype("<u2").tobytes()
    with open(path, "wb") as f:
        f.write(smv_header(w, h, pixel_size, distance, wavelength))
        f.write(data if keep is None else data[:keep])

def write_block_frame(path):
    """A 400 x 300 SMV frame of blocks of distinct values: the frame a remote
    session shows before each refused file, so that a changed picture shows."""
    y, x = np.mgrid[0:300, 0:400]
    write_smv(path, (100 + (x // 40) * 300 + (y // 50) * 200).astype(np.uint16))


def bands(w, h, values):
    """A w x h frame of len(values) equal vertical bands, band k holding values[k]."""
    x = np.arange(w)
    column = np.asarray(values, dtype=np.int64)[np.minimum(x * len(values) // w, len(values) - 1)]
    return np.repeat(column[None, :], h, axis=0)


def main(argv):
    if len(argv) < 2 or argv[0] != "bands":
        sys.exit(__doc__)
    words = argv[1:]
    while words:
        end = words.index(";") if ";" in words else len(words)
        spec, words = words[:end], words[end + 1:]
        if len(spec) < 4:
            sys.exit("bands: FILE WIDTH HEIGHT V1 [V2 ...]")
        path, w, h = spec[0], int(spec[1]), int(spec[2])
        write_smv(path, bands(w, h, [int(v) for v in spec[3:]]))


if __name__ == "__main__":
    main(sys.argv[1:])
