#!/usr/bin/python3
"""Writes small image files of each format that fabio, h5py and numpy can
write, for the format-detection tests.

Usage: make-fixtures-detection.py OUTPUT_DIRECTORY
"""
import os
import struct
import sys

import fixture_setup  # before h5py and fabio: no HDF5 filter plugins
import numpy as np
import h5py
from fabio import adscimage, brukerimage, cbfimage, edfimage, mar345image, marccdimage, tifimage


def write(out):
    def path(name):
        return os.path.join(out, name)

    img16 = (np.arange(32 * 32).reshape(32, 32) % 1000).astype(np.uint16)
    img32 = img16.astype(np.int32)

    adscimage.AdscImage(data=img16).write(path("smv.img"))
    edfimage.EdfImage(data=img16).write(path("image.edf"))
    brukerimage.BrukerImage(data=img16).write(path("image.sfrm"))
    tifimage.TifImage(data=img16).write(path("image.tif"))
    marccdimage.MarccdImage(data=img16).write(path("frame.mccd"))
    mar345image.Mar345Image(data=img32).write(path("image.mar2300"))
    cbfimage.CbfImage(data=img32).write(path("fabio.cbf"))
    cbfimage.CbfImage(data=img32, header={
        "_array_data.header_convention": "PILATUS_1.2",
        "_array_data.header_contents": "# Detector: PILATUS 6M\r\n# Pixel_size 172e-6 m x 172e-6 m",
    }).write(path("pilatus.cbf"))
    cbfimage.CbfImage(data=img32, header={
        "_array_data.header_convention": "SLS_1.0",
    }).write(path("sls.cbf"))

    np.save(path("image.npy"), img16)

    with h5py.File(path("image.h5"), "w") as f:
        f.create_dataset("entry/data/data", data=img32[:4, :4])

    # MRC: 1024-byte header (sizes, mode 1 = int16, "MAP " and a
    # little-endian machine stamp at byte 208), then the pixels.
    header = bytearray(1024)
    struct.pack_into("<4i", header, 0, 32, 32, 1, 1)
    header[208:212] = b"MAP "
    header[212:216] = bytes([0x44, 0x44, 0, 0])
    with open(path("image.mrc"), "wb") as f:
        f.write(bytes(header))
        f.write(img16.astype("<i2").tobytes())


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
