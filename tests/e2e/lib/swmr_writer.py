#!/usr/bin/python3
"""A detector's single-writer/multiple-reader writer: it makes FILE in the
format SWMR needs (libver latest), /entry/data/data growing one Pilatus 100K
frame at a time (uint32, deflated, a chunk a frame), the NeXus attributes
given to its groups and data set after they were made (so that their headers
continue in chunks of their own), then holds the file open in SWMR mode and
writes the frames: the first at once, each next one when a line comes on its
standard input, up to FRAMES. After each frame is flushed it says "frames N"
on standard output; at the end of its input it closes the file.

    swmr_writer.py FILE FRAMES

As a module: frame(k), the values of frame k (0-based); H, W.
"""
import sys

import numpy as np

W, H = 487, 195  # a Pilatus 100K frame


def frame(k):
    """Frame k: bands that move with k, so that each frame looks its own."""
    y, x = np.mgrid[0:H, 0:W]
    return (((x // 41 + y // 23 + 2 * k) % 7) * 700 + (x * 5 + y * 3 + 13 * k) % 300 + 20).astype(np.uint32)


def main(path, frames):
    import h5py
    f = h5py.File(path, "w", libver="latest")
    data = f.create_dataset("entry/data/data", shape=(0, H, W), maxshape=(None, H, W), dtype="<u4", chunks=(1, H, W),
                            compression="gzip", compression_opts=1)
    detector = f.create_group("entry/instrument/detector")
    detector["detector_distance"] = 0.25
    f["entry/instrument/beam/incident_wavelength"] = 0.9793
    # What a NeXus writer adds once the objects are made; nothing can be
    # added to a header once the file is in SWMR mode.
    for name, nx_class in (("entry", "NXentry"), ("entry/data", "NXdata"), ("entry/instrument", "NXinstrument"),
                           ("entry/instrument/detector", "NXdetector"), ("entry/instrument/beam", "NXbeam")):
        f[name].attrs["NX_class"] = nx_class
    f.attrs["default"] = "entry"
    f["entry"].attrs["default"] = "data"
    f["entry/data"].attrs["signal"] = "data"
    data.attrs["units"] = "counts"
    data.attrs["interpretation"] = "image"
    f.swmr_mode = True
    written = 0
    lines = iter(sys.stdin)
    while written < frames:
        if written > 0 and next(lines, None) is None:
            break
        data.resize((written + 1, H, W))
        data[written] = frame(written)
        data.flush()
        written += 1
        print("frames %d" % written, flush=True)
    for _ in lines:
        pass
    f.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]))
