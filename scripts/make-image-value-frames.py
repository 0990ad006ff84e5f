#!/usr/bin/python3
"""Writes frames of several detectors into several folders, for the tests that
load them one after the other and check that every value shown belongs to
the frame shown.

    make-image-value-frames.py OUTDIR

Folders and frames (real detector sizes):
    a/  smv_001.img, smv_002.img  SMV 2048 x 2048, centre in mm, six saturated pixels
        small_001.img             SMV 1024 x 1024 (a frame of another size), centre in mm
    b/  eig_master.h5             Eiger-like NeXus master 1030 x 1065, three frames in
                                  eig_data_000001.h5 (external link), centre in pixels
    c/  pil_0001.cbf, pil_0002.cbf  mini-CBF 2463 x 2527; a beam-centre file for this size
    d/  full_0001.cbf             full CBF 2463 x 2527 without a centre; a beam-centre
                                  file written for another size
    e/  eig_master.h5             the Eiger master again; a beam-centre file for another size

OUTDIR/frames.txt lists every frame with the numbers its header holds, in the
units the viewer shows them in (mm, Angstrom), one line each:
    path kind width height distance wavelength pixel_size centre_unit cx cy overload saturated
centre_unit is "mm" (SMV: BEAM_CENTER_X/Y, mm from the lower-left corner),
"px" (image pixels) or "none"; overload is the header's saturation value or 0.
OUTDIR/beam_files.txt lists the beam-centre files written beforehand:
    folder text
"""
import sibling_script
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import numpy as np


def fmt2():
    return sibling_script.load("make-fixtures-fmt2.py")


def pattern(w, h, seed):
    """A gentle ramp with a little noise: values far below every overload."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    return (200 + (x + 2 * y) % 300 + rng.integers(0, 20, size=(h, w))).astype(np.int64)


def saturate(img, count, value):
    h, w = img.shape
    for k in range(count):
        img[h // 7 + 3 * k, w // 9] = value
    return img


def write_smv(path, w, h, distance, wavelength, pixel, cx_mm, cy_mm, seed, saturated=0):
    img = saturate(pattern(w, h, seed), saturated, 65535)
    header = ("{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
              "SIZE1=%d;\nSIZE2=%d;\nPIXEL_SIZE=%g;\nDISTANCE=%g;\nWAVELENGTH=%g;\n"
              "BEAM_CENTER_X=%g;\nBEAM_CENTER_Y=%g;\n}\n" % (w, h, pixel, distance, wavelength, cx_mm, cy_mm))
    with open(path, "wb") as f:
        f.write(header.ljust(512).encode())
        f.write(img.astype("<u2").tobytes())


def write_eiger(folder, w, h, frames, distance_m, wavelength, pixel_m, cx, cy, cutoff):
    data = np.stack([pattern(w, h, 40 + k) for k in range(frames)]).astype(np.uint32)
    with h5py.File(os.path.join(folder, "eig_data_000001.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=data, chunks=(1, h, w))
    with h5py.File(os.path.join(folder, "eig_master.h5"), "w") as f:
        d = "/entry/instrument/detector/"
        f["/entry/instrument/beam/incident_wavelength"] = np.float32(wavelength)
        f[d + "detector_distance"] = distance_m
        f[d + "x_pixel_size"] = pixel_m
        f[d + "y_pixel_size"] = pixel_m
        f[d + "beam_center_x"] = cx
        f[d + "beam_center_y"] = cy
        f[d + "detectorSpecific/countrate_correction_cutoff"] = np.uint32(cutoff)
        f["/entry/data/data_000001"] = h5py.ExternalLink("eig_data_000001.h5", "/entry/data/data")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for sub in "abcde":
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    cbf = fmt2()
    rows = []

    # a/: SMV frames of two sizes.
    for name, seed in (("smv_001.img", 1), ("smv_002.img", 2)):
        write_smv(os.path.join(out, "a", name), 2048, 2048, 150.0, 1.0, 0.1024, 102.4, 108.544, seed, saturated=6)
        rows.append(("a/" + name, "smv", 2048, 2048, 150.0, 1.0, 0.1024, "mm", 102.4, 108.544, 0, 6))
    write_smv(os.path.join(out, "a", "small_001.img"), 1024, 1024, 120.0, 1.2, 0.2, 90.0, 110.0, 3)
    rows.append(("a/small_001.img", "smv", 1024, 1024, 120.0, 1.2, 0.2, "mm", 90.0, 110.0, 0, 0))

    # b/ and e/: the Eiger-like master with its data file.
    for sub in "be":
        write_eiger(os.path.join(out, sub), 1030, 1065, 3, 0.18, 1.0332, 75e-6, 500.25, 520.75, 120000)
        rows.append((sub + "/eig_master.h5", "hdf5", 1030, 1065, 180.0, 1.0332, 0.075, "px", 500.25, 520.75,
                     120000, 0))

    # c/: PILATUS mini-CBFs.
    comments = ["# Detector: PILATUS 6M, S/N 60-0001", "# Pixel_size 172e-6 m x 172e-6 m",
                "# Wavelength 0.9795 A", "# Detector_distance 0.25000 m", "# Beam_xy (1231.50, 1263.50) pixels",
                "# Count_cutoff 1048576 counts", "# Start_angle 10.0000 deg.", "# Angle_increment 0.1000 deg."]
    for k, name in enumerate(("pil_0001.cbf", "pil_0002.cbf")):
        cbf.minicbf(os.path.join(out, "c", name), pattern(2463, 2527, 10 + k).astype(np.int32), comments=comments)
        rows.append(("c/" + name, "minicbf", 2463, 2527, 250.0, 0.9795, 0.172, "px", 1231.5, 1263.5, 1048500, 0))

    # d/: a full CBF read through CBFlib; its header has no centre.
    cbf.full_cbf(os.path.join(out, "d", "full_0001.cbf"), pattern(2463, 2527, 20).astype(np.int32))
    rows.append(("d/full_0001.cbf", "cbf", 2463, 2527, 180.5, 0.9, 0.172, "none", 0, 0, 65000, 0))

    beam_files = [("c", "1200 1250 2463 2527"), ("d", "700 800 1030 1065"), ("e", "10 20 2048 2048")]
    for folder, text in beam_files:
        with open(os.path.join(out, folder, ".vesk_beam_center"), "w") as f:
            f.write(text)

    with open(os.path.join(out, "frames.txt"), "w") as f:
        for r in rows:
            f.write("%s %s %d %d %r %r %r %s %r %r %d %d\n" % r)
    with open(os.path.join(out, "beam_files.txt"), "w") as f:
        for folder, text in beam_files:
            f.write("%s %s\n" % (folder, text))


if __name__ == "__main__":
    main()
