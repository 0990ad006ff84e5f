#!/usr/bin/python3
"""Writes frames for the tests in which the windows follow the frame on the
screen: frames of three detector sizes for autoload, an HDF5 stack with one
damaged frame, a file whose first data set cannot be shown, and a master
whose data file is cut short.

    make-following-frames.py OUTDIR

    sizes/pil_0001.cbf        mini-CBF 2463 x 2527
    sizes/small_001.img, small_002.img  SMV 1024 x 1024
    sizes/big_001.img         SMV 4150 x 4371
    stack/stack_001.h5        /entry/data/data, 5 frames of 2463 x 2527 (deflate,
                              one chunk a frame); frame k (0-based) holds
                              value(x + 37 * k, y); the chunk of frame 2 is damaged
    cube/cube.h5              /a_cube5 (5-D, 1 x 1 x 2 x 3 x 4) and /b_image,
                              640 x 480 int32 holding 7 * x + 3 * y + 11
    cut/cut_master.h5         master of 2463 x 2527 frames whose external data
                              file cut_data_000001.h5 is cut to half its length
    masters/e9m_01_master.h5  Eiger-style master, 6 frames of 256 x 192 in
                              e9m_01_data_000001.h5; frame k (0-based) holds
                              value(x + 37 * k, y)
    masters/gone_master.h5    master whose data file gone_data_000001.h5 is
                              not there
    masters/gone_vds_master.h5  the same as a virtual data set of 6 frames of
                              256 x 192 over gone_vds_data_000001.h5, not there
    masters/two.h5            /entry/data/data, 2 frames of 256 x 192 (frame k
                              as above)
    series/st8.h5             /entry/data/data, 8 frames of 256 x 192 (frame k
                              as above), alone in its folder

value(x, y) = 100 + (x + 3 * y) % 500
"""
import sibling_script
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import numpy as np


def value(w, h, k=0):
    y, x = np.mgrid[0:h, 0:w]
    return (100 + (x + 3 * y + 37 * k) % 500).astype(np.int64)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for sub in ("sizes", "stack", "cube", "cut", "masters", "series"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    values = sibling_script.load("make-image-value-frames.py")
    cbf = values.fmt2()

    cbf.minicbf(os.path.join(out, "sizes", "pil_0001.cbf"), value(2463, 2527).astype(np.int32),
                comments=["# Detector: PILATUS 6M, S/N 60-0001", "# Pixel_size 172e-6 m x 172e-6 m",
                          "# Wavelength 0.9795 A", "# Detector_distance 0.25000 m"])
    values.write_smv(os.path.join(out, "sizes", "small_001.img"), 1024, 1024, 120.0, 1.2, 0.2, 90.0, 110.0, 3)
    values.write_smv(os.path.join(out, "sizes", "small_002.img"), 1024, 1024, 120.0, 1.2, 0.2, 90.0, 110.0, 5)
    values.write_smv(os.path.join(out, "sizes", "big_001.img"), 4150, 4371, 200.0, 1.0, 0.075, 155.0, 165.0, 4)

    w, h, n = 2463, 2527, 5
    path = os.path.join(out, "stack", "stack_001.h5")
    base = value(w, h)
    with h5py.File(path, "w") as f:
        d = f.create_dataset("/entry/data/data", shape=(n, h, w), dtype=np.uint32, chunks=(1, h, w),
                             compression="gzip", compression_opts=1)
        for k in range(n):
            d[k] = value(w, h, k).astype(np.uint32)
        info = d.id.get_chunk_info(2)
    with open(path, "r+b") as f:
        f.seek(info.byte_offset + info.size // 3)
        f.write(b"\xff\x00\x13\x37" * 256)

    with h5py.File(os.path.join(out, "cube", "cube.h5"), "w") as f:
        f["/a_cube5"] = np.arange(24, dtype=np.int32).reshape(1, 1, 2, 3, 4)
        y, x = np.mgrid[0:480, 0:640]
        f["/b_image"] = (7 * x + 3 * y + 11).astype(np.int32)

    data = os.path.join(out, "cut", "cut_data_000001.h5")
    with h5py.File(data, "w") as f:
        f.create_dataset("/entry/data/data", data=np.stack([base, value(w, h, 1)]).astype(np.uint32),
                         chunks=(1, h, w))
    with h5py.File(os.path.join(out, "cut", "cut_master.h5"), "w") as f:
        f["/entry/instrument/beam/incident_wavelength"] = np.float32(1.0)
        f["/entry/data/data_000001"] = h5py.ExternalLink("cut_data_000001.h5", "/entry/data/data")
    size = os.path.getsize(data)
    with open(data, "r+b") as f:
        f.truncate(size // 2)

    write_masters(out)


def frames(n, w=256, h=192):
    return np.stack([value(w, h, k) for k in range(n)]).astype(np.uint32)


def write_masters(out):
    masters = os.path.join(out, "masters")
    for master, data in (("e9m_01_master.h5", "e9m_01_data_000001.h5"), ("gone_master.h5", "gone_data_000001.h5")):
        with h5py.File(os.path.join(masters, master), "w") as f:
            f["/entry/instrument/beam/incident_wavelength"] = np.float32(1.0)
            f["/entry/data/data_000001"] = h5py.ExternalLink(data, "/entry/data/data")
    layout = h5py.VirtualLayout(shape=(6, 192, 256), dtype="<u4")
    layout[:] = h5py.VirtualSource("gone_vds_data_000001.h5", "/entry/data/data", shape=(6, 192, 256))
    with h5py.File(os.path.join(masters, "gone_vds_master.h5"), "w") as f:
        f["/entry/instrument/beam/incident_wavelength"] = np.float32(1.0)
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=0)
    with h5py.File(os.path.join(masters, "e9m_01_data_000001.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=frames(6), chunks=(1, 192, 256))
    with h5py.File(os.path.join(masters, "two.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=frames(2), chunks=(1, 192, 256))
    with h5py.File(os.path.join(out, "series", "st8.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=frames(8), chunks=(1, 192, 256))


if __name__ == "__main__":
    main()
