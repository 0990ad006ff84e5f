#!/usr/bin/python3
"""HDF5 files for the checks of how files are opened: files a writer holds
open while they are read, data files and link targets that are no regular
files, and masters whose second data file cannot be read.

    hdf5_open_fixtures.py files FOLDER     the masters, data files and FIFOs
    hdf5_open_fixtures.py hold FOLDER      the held files, written and kept
                                           open ("w", flushed) until killed;
                                           "ready" on standard output once
                                           they are on disk
    hdf5_open_fixtures.py frame FILE PATH NPY
                                           h5py's frame 0 of the data set
                                           PATH of FILE into NPY (no file
                                           when h5py cannot read it), read
                                           with HDF5's file lock off and the
                                           Blosc filter of hdf5plugin

As a module: HELD (the held files: name, data set), BESIDE_FIFO, FIFO_MASTERS,
NAMED_CASES (the masters read with -hdf5dataset /entry/data/data_000002).
"""
import os
import sys
import time

import numpy as np

FRAMES, H, W = 3, 48, 64
NAMED = "/entry/data/data_000002"


def stack(seed, dtype):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 50000, (FRAMES, H, W)).astype(dtype)


# name, data set: each read while the writer holds its file (or the file it
# reads from) open.
HELD = [
    ("held_bigendian.h5", "/data"),            # another byte order: the reading process
    ("held_blosc.h5", "/data"),                # a plugin's filter: the reading process
    ("held_external.h5", "/data"),             # external raw storage: the reading process
    ("vds_over_held.h5", "/data"),             # a virtual data set whose source is held
    ("master_over_held.h5", "/entry/data/data_000001"),  # a master whose data file is held
]

# Read while a few values of the file come from a FIFO.
BESIDE_FIFO = [("vds_fifo_values.h5", "/data")]

# Masters whose first data file (or virtual source) is no regular file.
FIFO_MASTERS = [
    ("fifo_master.h5", "fifo_data_000001.h5: not a regular file"),
    ("folder_master.h5", "folder_data_000001.h5: not a regular file"),
    ("device_master.h5", "/dev/null: not a regular file"),
    ("vds_fifo_source.h5", "fifo_source.h5: not a regular file"),
]

# -hdf5dataset /entry/data/data_000002 of each master: what its data file 2 is.
NAMED_CASES = [
    ("named_whole", "present"),
    ("named_missing", "missing"),
    ("named_cut", "cut in half"),
    ("named_nothing", "a file without the data set the link names"),
    ("named_fifo", "a FIFO"),
]


def write_master(path, links):
    import h5py
    with h5py.File(path, "w") as m:
        for i, (target, obj) in enumerate(links, start=1):
            m["/entry/data/data_%06d" % i] = h5py.ExternalLink(target, obj)


def write_data(path, values):
    import h5py
    with h5py.File(path, "w") as f:
        f.create_dataset("/entry/data/data", data=values, chunks=(1, H, W))


def files(folder):
    import h5py
    os.makedirs(folder, exist_ok=True)
    # Data files and links that are no regular files.
    os.mkfifo(os.path.join(folder, "fifo_data_000001.h5"))
    write_master(os.path.join(folder, "fifo_master.h5"), [("fifo_data_000001.h5", "/entry/data/data")])
    os.mkdir(os.path.join(folder, "folder_data_000001.h5"))
    write_master(os.path.join(folder, "folder_master.h5"), [("folder_data_000001.h5", "/entry/data/data")])
    write_master(os.path.join(folder, "device_master.h5"), [("/dev/null", "/entry/data/data")])
    os.mkfifo(os.path.join(folder, "fifo_source.h5"))
    layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype="<u4")
    layout[:] = h5py.VirtualSource("fifo_source.h5", "data", shape=(FRAMES, H, W))
    with h5py.File(os.path.join(folder, "vds_fifo_source.h5"), "w") as f:
        f.create_virtual_dataset("data", layout)
    # Frames beside a few values from the FIFO (values the listing shows).
    small = h5py.VirtualLayout(shape=(4,), dtype="<u4")
    small[:] = h5py.VirtualSource("fifo_source.h5", "small", shape=(4,))
    with h5py.File(os.path.join(folder, "vds_fifo_values.h5"), "w") as f:
        f.create_dataset("data", data=stack(8, "<u4"), chunks=(1, H, W), compression="gzip")
        f.create_virtual_dataset("small", small)
    # Masters of two data files, the second as each case says.
    for name, what in NAMED_CASES:
        links = [(name + "_data_000001.h5", "/entry/data/data"), (name + "_data_000002.h5", "/entry/data/data")]
        write_master(os.path.join(folder, name + "_master.h5"), links)
        write_data(os.path.join(folder, name + "_data_000001.h5"), stack(1, "<u4"))
        second = os.path.join(folder, name + "_data_000002.h5")
        if what == "present":
            write_data(second, stack(2, "<u4"))
        elif what == "cut in half":
            write_data(second, stack(2, "<u4"))
            with open(second, "r+b") as f:
                f.truncate(os.path.getsize(second) // 2)
        elif what.startswith("a file without"):
            with h5py.File(second, "w") as f:
                f.create_dataset("/entry/other", data=stack(2, "<u4"))
        elif what == "a FIFO":
            os.mkfifo(second)
    # A virtual data set and a master over files the writer will hold.
    layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype="<u4")
    layout[:] = h5py.VirtualSource("held_source.h5", "data", shape=(FRAMES, H, W))
    with h5py.File(os.path.join(folder, "vds_over_held.h5"), "w") as f:
        f.create_virtual_dataset("data", layout, fillvalue=7)
    write_master(os.path.join(folder, "master_over_held.h5"), [("held_data_000001.h5", "/entry/data/data")])


def hold(folder):
    """Writes the held files and keeps them open, as a detector writer does
    while it writes: HDF5 holds each file's lock meanwhile."""
    import h5py
    import hdf5plugin
    held = []
    f = h5py.File(os.path.join(folder, "held_bigendian.h5"), "w")
    f.create_dataset("data", data=stack(3, ">u4"), chunks=(1, H, W))
    held.append(f)
    f = h5py.File(os.path.join(folder, "held_blosc.h5"), "w")
    f.create_dataset("data", data=stack(4, "<u4"), chunks=(1, H, W),
                     **hdf5plugin.Blosc(cname="lz4", clevel=5, shuffle=hdf5plugin.Blosc.BITSHUFFLE))
    held.append(f)
    values = stack(5, "<u4")
    with open(os.path.join(folder, "held_external.raw"), "wb") as raw:
        raw.write(values.tobytes())
    f = h5py.File(os.path.join(folder, "held_external.h5"), "w")
    f.create_dataset("data", shape=values.shape, dtype="<u4", external=[("held_external.raw", 0, values.nbytes)])
    held.append(f)
    f = h5py.File(os.path.join(folder, "held_source.h5"), "w")
    f.create_dataset("data", data=stack(6, "<u4"))
    held.append(f)
    f = h5py.File(os.path.join(folder, "held_data_000001.h5"), "w")
    f.create_dataset("/entry/data/data", data=stack(7, "<u4"), chunks=(1, H, W), compression="gzip")
    held.append(f)
    for f in held:
        f.flush()
    print("ready", flush=True)
    while True:
        time.sleep(60)


def frame(path, dataset, npy):
    # The lock is off in this process for every file, linked ones too.
    os.environ["HDF5_USE_FILE_LOCKING"] = "FALSE"
    import h5py
    import hdf5plugin  # noqa: F401  (Blosc)
    if os.path.exists(npy):
        os.unlink(npy)
    try:
        with h5py.File(path, "r") as f:
            np.save(npy, f[dataset][0])
    except (OSError, KeyError):
        pass


if __name__ == "__main__":
    if sys.argv[1] == "files":
        files(sys.argv[2])
    elif sys.argv[1] == "hold":
        hold(sys.argv[2])
    elif sys.argv[1] == "frame":
        frame(*sys.argv[2:5])
    else:
        sys.exit("unknown command " + sys.argv[1])
