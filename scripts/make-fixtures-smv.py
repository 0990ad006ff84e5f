#!/usr/bin/python3
"""Writes the SMV and CCP4-pack test fixtures under tests/data/smv/.

fabio is the independent writer: its ADSC and d*TREK writers make SMV files,
and its CCP4 packer (fabio.ext.mar345_IO.compress_pck with use_CCP4=True)
makes the packed streams the codec must decode and reproduce byte for byte.
Run with /usr/bin/python3 from the repository root; the output is committed.
"""
import os

import numpy as np
import fabio.adscimage
import fabio.dtrekimage
from fabio.ext import mar345_IO

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "smv")
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(20261214)


def save_values(name, data):
    """Expected pixel values as text: width height, then the values row by row."""
    h, w = data.shape
    with open(os.path.join(out, name), "w") as f:
        f.write("%d %d\n" % (w, h))
        for row in data:
            f.write(" ".join(str(int(v)) for v in row) + "\n")


# SMV files written by fabio.
u16 = rng.integers(0, 65536, size=(5, 7), dtype=np.uint16)
u16[0, 0] = 0
u16[4, 6] = 65535
fabio.adscimage.AdscImage(data=u16, header={"DISTANCE": "150.5", "WAVELENGTH": "0.979",
                                             "PIXEL_SIZE": "0.1", "BEAM_CENTER_X": "0.35",
                                             "BEAM_CENTER_Y": "0.25", "OSC_START": "10",
                                             "OSC_RANGE": "0.5"}).write(
    os.path.join(out, "fabio_adsc_u16.img"))
save_values("fabio_adsc_u16.txt", u16)

s32 = rng.integers(-2**31, 2**31, size=(4, 6), dtype=np.int64).astype(np.int32)
s32[0, 0] = -2**31
s32[3, 5] = 2**31 - 1
fabio.dtrekimage.DtrekImage(data=s32, header={"DISTANCE": "200"}).write(
    os.path.join(out, "fabio_dtrek_s32.img"))
save_values("fabio_dtrek_s32.txt", s32)

# CCP4 packed streams from fabio's packer, each with its raw int16 input.
cases = {
    "example": np.array([[10, 12], [11, 13]], dtype=np.int16),
    "small_range": rng.integers(0, 40, size=(48, 64)).astype(np.int16),
    "full_range": rng.integers(-32768, 32768, size=(33, 31)).astype(np.int16),
    "zeros": np.zeros((3, 300), dtype=np.int16),
    "sparse_spikes": np.where(rng.random((40, 50)) < 0.02,
                              rng.integers(-32768, 32768, size=(40, 50)),
                              rng.integers(0, 5, size=(40, 50))).astype(np.int16),
    "extremes": np.array([[-32768, 32767, -32768, 32767],
                          [32767, -32768, 0, -1],
                          [1, -1, 32767, -32768]], dtype=np.int16),
}
for name, data in cases.items():
    stream = mar345_IO.compress_pck(data, use_CCP4=True)
    with open(os.path.join(out, "pack_%s.pck" % name), "wb") as f:
        f.write(stream)
    with open(os.path.join(out, "pack_%s.raw" % name), "wb") as f:
        f.write(data.astype("<i2").tobytes())
