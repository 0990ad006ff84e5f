#!/usr/bin/python3
"""Writes virtual data sets whose sources are virtual data sets themselves,
into the folder given as the only argument. For each storage of the data
files (LZ4, bitshuffle with no compression, LZ4 or Zstandard inside,
deflate, Blosc, contiguous), two data files STORAGE_a.h5 and STORAGE_b.h5
of three 24 x 32 uint32 frames each (Blosc's only where its plugin is
installed), and over them:

  STORAGE_l1.h5   /data: the six frames, a's then b's (runs of whole frames)
  STORAGE_l2.h5   /entry/data/data: all of STORAGE_l1.h5:/data
  STORAGE_l3.h5   /data: all of STORAGE_l2.h5:/entry/data/data
  STORAGE_halves.h5
                  /data: the left and right halves of every frame of
                  STORAGE_l1.h5:/data mapped apart (no runs of whole frames)
  STORAGE_over.h5 /data: five frames, a's three as frames 0-2, then b's
                  three as frames 2-4, over frame 2 (libhdf5 gives a frame
                  two mappings take the last one's values)
  STORAGE_over2.h5
                  /data: all of STORAGE_over.h5:/data

Mappings that take a source's frames apart, for the storages STRIDED (each
over STORAGE_long.h5, twelve frames, and each read as h5py reads it):

  STORAGE_s2.h5     /data: every second frame of the long file (six)
  STORAGE_s3.h5     /data: every third frame from the second (four)
  STORAGE_blocks.h5 /data: blocks of two frames four apart (six)
  STORAGE_picked.h5 /data: frames 0, 1, 5, 6 and 11 (an irregular selection)
  STORAGE_s2s2.h5   /data: every second frame of STORAGE_s2.h5 (two levels)
  STORAGE_s2s3.h5   /data: every third frame of STORAGE_s2.h5
  diamond.h5        /data: frames 0-2 of diamond_a.h5, then frames 0-2 of
                    diamond_b.h5, which map frames 0-2 and 3-5 of
                    contiguous_s2.h5: one source two levels down by two ways
  deep_N.h5         /data: all of deep_(N-1).h5, deep_1.h5 all of
                    contiguous_a.h5: N virtual data sets in a chain (16 read,
                    17 refused)

Files whose read must fail, one, two and three levels down (bad_WHAT_l1.h5
over good_a.h5 and the file WHAT names, _l2 and _l3 over it) and through
the halves of the frames of bad_WHAT_l1.h5 (bad_WHAT_halves.h5), and the
last two frames of bad_missing_l2.h5 as bad_missing_shifted.h5:

  damaged   bad_damaged.h5, LZ4 whose second chunk is cut
  filter    bad_filter.h5, whose chunks need a filter no plugin provides,
            stored with its name LONG_NAME, 304 bytes (read alone too)
  folder    bad_folder.h5 is a folder
  missing   bad_missing.h5 is not there
  far       bad_far.h5, contiguous, whose frames' address is past its end
            (read alone too)

and circle_a.h5 and circle_b.h5, whose /data map each other's whole, and
circle_halves_a.h5 and _b.h5, each frame's halves of the other's.

  long_source.h5    /data: a mapping of a source whose name, 3,000
                    characters long, names no file (the refusal keeps its
                    reason)
  long_filter_name.txt
             the name of the filter of bad_filter.h5
  cases.txt  one line per case: "name kind first count file": kind "valid"
             (the values in NAME.npy, h5py's read of the file, or of the
             contiguous files' same layout where h5py has no decoder of the
             storage here) or "refused" (the read must fail saying the
             words the test's table gives); count frames from frame first
             (0-based) of FILE.h5

h5py reads LZ4 and Blosc through the system's plugins where they are
installed, each only in a process of its own (fixture_setup.with_plugins):
no plugin is left to what the script writes next.
"""
import ctypes
import os
import struct
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np

FX = sibling_script.load("make-fixtures-hdf5.py")
LZ4_ID, BSHUF_ID, BLOSC_ID = 32004, 32008, 32001
LONG_FILTER_ID = 33335  # a filter no plugin provides, stored with LONG_NAME
LONG_NAME = b"long filter name " + b"n" * 283 + b" end"  # 304 bytes, no ';'
LONGER_FILTER_ID = 33337  # a filter whose name makes a refusal pass 1,024 bytes
LONGER_NAME = b"longer filter name " + b"o" * 977 + b" tail"  # 1,001 bytes
SHAPE = (3, 24, 32)
STORAGES = ("lz4", "bsnone", "bslz4", "bszstd", "deflate", "blosc", "contiguous")
STRIDED = ("contiguous", "deflate", "bslz4")
LONG_FRAMES = 12
DEEPEST = 17


def stack(seed, frames=SHAPE[0]):
    return np.random.default_rng(seed).integers(0, 60000, (frames,) + SHAPE[1:]).astype("<u4")


def direct(f, values, filter_id, cd, encode, flags=h5py.h5z.FLAG_OPTIONAL):
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((1,) + values.shape[1:])
    dcpl.set_filter(filter_id, flags, cd)
    dsid = h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U32LE, h5py.h5s.create_simple(values.shape), dcpl=dcpl)
    for k in range(values.shape[0]):
        dsid.write_direct_chunk((k, 0, 0), encode(values[k]), filter_mask=0)


def plain_bitshuffle(a):
    """Bitshuffle with no compression: the bit-transposed blocks, no header."""
    flat = np.ascontiguousarray(a).reshape(-1)
    block = (8192 // 4) // 8 * 8
    grouped = flat.size - flat.size % 8
    return b"".join(FX.bitshuffle_block(flat[k:min(k + block, grouped)])
                    for k in range(0, grouped, block)) + flat[grouped:].tobytes()


def write_data(path, storage, values):
    if storage == "blosc":
        # The plugin only in a process of its own: nothing of it is left to
        # the files written after.
        fixture_setup.with_plugins([fixture_setup.only_plugin("libH5Zblosc.so")], write_storage, path, storage,
                                   values)
    else:
        write_storage(path, storage, values)


def write_storage(path, storage, values):
    with h5py.File(path, "w") as f:
        if storage == "lz4":
            direct(f, values, LZ4_ID, (), lambda a: FX.lz4_chunk(a, 1024))
        elif storage == "bsnone":
            direct(f, values, BSHUF_ID, (0, 0, 4, 0, 0), plain_bitshuffle)
        elif storage == "bslz4":
            direct(f, values, BSHUF_ID, (0, 0, 4, 0, 2), FX.bitshuffle_lz4_chunk)
        elif storage == "bszstd":
            direct(f, values, BSHUF_ID, (0, 0, 4, 0, 3, 3), FX.bitshuffle_zstd_chunk)
        elif storage == "deflate":
            f.create_dataset("data", data=values, chunks=(1, 12, 32), compression="gzip", shuffle=True)
        elif storage == "blosc":
            f.create_dataset("data", data=values, chunks=(1, 24, 32), compression=BLOSC_ID,
                             compression_opts=(0, 0, 0, 0, 5, 1, 1))
        else:
            f.create_dataset("data", data=values)


def virtual(path, dataset, frames, maps):
    """A virtual data set of `frames` frames: maps is a list of (file, data
    set, its frames, the target's frames as a slice, the columns as a
    slice), each taking the source's frames from its first."""
    layout = h5py.VirtualLayout(shape=(frames,) + SHAPE[1:], dtype="<u4")
    for file, dset, source_frames, rows, cols in maps:
        source = h5py.VirtualSource(file, dset, shape=(source_frames,) + SHAPE[1:])
        layout[rows, :, cols] = source[0:rows.stop - rows.start, :, cols]
    with h5py.File(path, "w") as f:
        if "/" in dataset.strip("/"):
            f.require_group(dataset.rsplit("/", 1)[0])
        f.create_virtual_dataset(dataset, layout)


def levels(out, prefix, a, b):
    """PREFIX_l1, _l2, _l3, _halves, _over and _over2 over the data files a and b."""
    whole = slice(None)
    virtual(f"{out}/{prefix}_l1.h5", "data", 6, [(a, "data", 3, slice(0, 3), whole), (b, "data", 3, slice(3, 6), whole)])
    virtual(f"{out}/{prefix}_l2.h5", "/entry/data/data", 6, [(f"{prefix}_l1.h5", "data", 6, slice(0, 6), whole)])
    virtual(f"{out}/{prefix}_l3.h5", "data", 6, [(f"{prefix}_l2.h5", "/entry/data/data", 6, slice(0, 6), whole)])
    virtual(f"{out}/{prefix}_halves.h5", "data", 6, [(f"{prefix}_l1.h5", "data", 6, slice(0, 6), slice(0, 16)),
                                                     (f"{prefix}_l1.h5", "data", 6, slice(0, 6), slice(16, 32))])
    virtual(f"{out}/{prefix}_over.h5", "data", 5, [(a, "data", 3, slice(0, 3), whole), (b, "data", 3, slice(2, 5), whole)])
    virtual(f"{out}/{prefix}_over2.h5", "data", 5, [(f"{prefix}_over.h5", "data", 5, slice(0, 5), whole)])


def whole_source(file, frames, dset="data"):
    return h5py.VirtualSource(file, dset, shape=(frames,) + SHAPE[1:])


def write_layout(path, layout):
    with h5py.File(path, "w") as f:
        f.create_virtual_dataset("data", layout)


def taken(path, source, frames, pick):
    """/data: the frames `pick` (an index h5py's virtual sources take) of source's frames."""
    layout = h5py.VirtualLayout(shape=(frames,) + SHAPE[1:], dtype="<u4")
    layout[0:frames] = pick
    write_layout(path, layout)


def strided(out, prefix):
    """PREFIX_s2, _s3, _blocks, _picked, _s2s2 and _s2s3 over PREFIX_long.h5."""
    long = f"{prefix}_long.h5"
    src = whole_source(long, LONG_FRAMES)
    taken(f"{out}/{prefix}_s2.h5", long, 6, src[0:12:2])
    taken(f"{out}/{prefix}_s3.h5", long, 4, src[1:12:3])
    taken(f"{out}/{prefix}_blocks.h5", long, 6, src[h5py.MultiBlockSlice(start=0, stride=4, count=3, block=2)])
    taken(f"{out}/{prefix}_picked.h5", long, 5, src[[0, 1, 5, 6, 11]])
    s2 = whole_source(f"{prefix}_s2.h5", 6)
    taken(f"{out}/{prefix}_s2s2.h5", f"{prefix}_s2.h5", 3, s2[0:6:2])
    taken(f"{out}/{prefix}_s2s3.h5", f"{prefix}_s2.h5", 2, s2[0:6:3])


def shared_and_deep(out):
    """diamond*.h5 over contiguous_s2.h5, and deep_1.h5 to deep_DEEPEST.h5."""
    s2 = whole_source("contiguous_s2.h5", 6)
    taken(f"{out}/diamond_a.h5", "contiguous_s2.h5", 3, s2[0:3])
    taken(f"{out}/diamond_b.h5", "contiguous_s2.h5", 3, s2[3:6])
    layout = h5py.VirtualLayout(shape=(6,) + SHAPE[1:], dtype="<u4")
    layout[0:3] = whole_source("diamond_a.h5", 3)
    layout[3:6] = whole_source("diamond_b.h5", 3)
    write_layout(f"{out}/diamond.h5", layout)
    below = "contiguous_a.h5"
    for n in range(1, DEEPEST + 1):
        taken(f"{out}/deep_{n}.h5", below, SHAPE[0], whole_source(below, SHAPE[0]))
        below = f"deep_{n}.h5"


def long_named_source(out):
    """long_source.h5 over a missing source whose name is 3,000 characters."""
    name = "/".join(["d" * 99] * 29) + "/" + "n" * 70 + "/long_missing_source.h5"
    name = "x" * (3000 - len(name)) + name
    assert len(name) == 3000
    taken(f"{out}/long_source.h5", name, 3, whole_source(name, 3))


# name suffix, file suffix, first, count: the reads of each storage.
READS = (("l2", "l2", 4, 1), ("l2_sum", "l2", 1, 4), ("l3", "l3", 4, 1), ("l3_sum", "l3", 0, 6),
         ("halves", "halves", 4, 1), ("halves_sum", "halves", 2, 3), ("over", "over", 2, 1),
         ("over_sum", "over", 1, 3), ("over2", "over2", 2, 1))
# ... and of the storages STRIDED.
STRIDED_READS = (("s2", "s2", 2, 1), ("s2_sum", "s2", 0, 6), ("s3", "s3", 3, 1), ("s3_sum", "s3", 1, 3),
                 ("blocks", "blocks", 3, 1), ("blocks_sum", "blocks", 1, 4), ("picked", "picked", 2, 1),
                 ("picked_sum", "picked", 0, 5),
                 ("s2s2", "s2s2", 1, 1), ("s2s2_sum", "s2s2", 0, 3), ("s2s3", "s2s3", 1, 1),
                 ("s2s3_sum", "s2s3", 0, 2))
# ... and of the files over the contiguous ones alone.
SHARED_READS = (("diamond", "diamond", 4, 1), ("diamond_sum", "diamond", 0, 6), ("deep16", f"deep_{DEEPEST - 1}", 1, 1))


def h5py_read(path, first, count):
    with h5py.File(path, "r") as f:
        d = f["/entry/data/data"] if "entry" in f else f["data"]
        return d[first] if count == 1 else d[first:first + count].astype(np.int64).sum(axis=0)


def named_filter(filter_id, name):
    """filter_id (an identity) registered in h5py's libhdf5 under name (bytes),
    so that a data set given the filter stores that name; the caller
    unregisters it (lib.H5Zunregister) once its file is written, so that
    nothing of it is left. Returns what must live until then."""
    lib = None
    for line in open("/proc/self/maps"):
        path = line.split()[-1]
        if "/libhdf5" in path and ".so" in path and "_hl" not in path and "cpp" not in path:
            lib = ctypes.CDLL(path)
            break
    if lib is None:
        raise SystemExit("h5py's HDF5 library not found")
    func = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_uint, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint),
                            ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_void_p))

    class H5ZClass2(ctypes.Structure):
        _fields_ = [("version", ctypes.c_int), ("id", ctypes.c_int), ("encoder_present", ctypes.c_uint),
                    ("decoder_present", ctypes.c_uint), ("name", ctypes.c_char_p), ("can_apply", ctypes.c_void_p),
                    ("set_local", ctypes.c_void_p), ("filter", func)]

    keep = func(lambda flags, n, cd, nbytes, size, buf: nbytes)  # the identity
    cls = H5ZClass2(1, filter_id, 1, 1, name, None, None, keep)
    lib.H5Zunregister.argtypes = [ctypes.c_int]
    if lib.H5Zregister(ctypes.byref(cls)) < 0:
        raise SystemExit("H5Zregister failed")
    return lib, cls, keep


def far_address(path, values):
    """Contiguous frames whose stored address is moved past the file's end
    (the file opens; libhdf5's read of them fails)."""
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=values)
        at = f["data"].id.get_offset()
    data = bytearray(open(path, "rb").read())
    # The layout message: version 3, contiguous, the address, the size.
    key = struct.pack("<BBQQ", 3, 1, at, values.nbytes)
    if data.count(key) != 1:
        raise SystemExit(f"{path}: the frames' layout is not found once")
    k = data.index(key) + 2
    data[k:k + 8] = struct.pack("<Q", at + (1 << 30))
    open(path, "wb").write(bytes(data))


def write_refusals(out, cases):
    good = stack(7)
    write_data(f"{out}/good_a.h5", "lz4", good)
    bad = stack(8)
    with h5py.File(f"{out}/bad_damaged.h5", "w") as f:
        direct(f, bad, LZ4_ID, (), lambda a: FX.lz4_chunk(a, 1024))
        chunk = FX.lz4_chunk(bad[1], 1024)
        f["data"].id.write_direct_chunk((1, 0, 0), chunk[:len(chunk) // 2], filter_mask=0)
    lib, cls, keep = named_filter(LONG_FILTER_ID, LONG_NAME)
    try:
        with h5py.File(f"{out}/bad_filter.h5", "w") as f:
            direct(f, bad, LONG_FILTER_ID, (), lambda a: a.tobytes(), flags=h5py.h5z.FLAG_MANDATORY)
    finally:
        lib.H5Zunregister(LONG_FILTER_ID)
    if LONG_NAME not in open(f"{out}/bad_filter.h5", "rb").read():
        raise SystemExit("bad_filter.h5 does not hold the filter's long name")
    # Two levels down, its refusal longer than the reading process's answer
    # holds: the answer keeps the reason's start and end.
    lib, cls, keep = named_filter(LONGER_FILTER_ID, LONGER_NAME)
    try:
        with h5py.File(f"{out}/bad_longer.h5", "w") as f:
            direct(f, bad, LONGER_FILTER_ID, (), lambda a: a.tobytes(), flags=h5py.h5z.FLAG_MANDATORY)
    finally:
        lib.H5Zunregister(LONGER_FILTER_ID)
    if LONGER_NAME not in open(f"{out}/bad_longer.h5", "rb").read():
        raise SystemExit("bad_longer.h5 does not hold the filter's name")
    levels(out, "bad_longer", "good_a.h5", "bad_longer.h5")
    cases.append(("refused_longer", "refused", 4, 1, "bad_longer_l2"))
    os.mkdir(f"{out}/bad_folder.h5")
    far_address(f"{out}/bad_far.h5", bad)
    for what in ("damaged", "filter", "folder", "missing", "far"):
        levels(out, f"bad_{what}", "good_a.h5", f"bad_{what}.h5")
        cases.append((f"refused_{what}_l1", "refused", 4, 1, f"bad_{what}_l1"))
        cases.append((f"refused_{what}", "refused", 4, 1, f"bad_{what}_l2"))
        cases.append((f"refused_{what}_l3", "refused", 4, 1, f"bad_{what}_l3"))
        cases.append((f"refused_{what}_halves", "refused", 4, 1, f"bad_{what}_halves"))
    # The last frames of a chain two levels deep, as frames 1-2 of a file of
    # its own: a refusal names the frame read (2), not the deeper level's (6).
    layout = h5py.VirtualLayout(shape=(2,) + SHAPE[1:], dtype="<u4")
    layout[0:2] = h5py.VirtualSource("bad_missing_l2.h5", "/entry/data/data", shape=(6,) + SHAPE[1:])[4:6]
    with h5py.File(f"{out}/bad_missing_shifted.h5", "w") as f:
        f.create_virtual_dataset("data", layout)
    cases.append(("refused_missing_shifted", "refused", 1, 1, "bad_missing_shifted"))
    cases.append(("refused_filter_alone", "refused", 1, 1, "bad_filter"))
    cases.append(("refused_far_alone", "refused", 1, 1, "bad_far"))
    # All six frames, good_a.h5's LZ4 ones first: the frames past the end
    # are named, not the good file.
    cases.append(("refused_far_sum", "refused", 0, 6, "bad_far_l2"))
    cases.append(("refused_far_sum_halves", "refused", 0, 6, "bad_far_halves"))
    # Two data sets that map each other, whole frames and through the halves
    # of frames (each level two mappings of the next).
    whole = slice(None)
    for a, b in (("circle_a", "circle_b"), ("circle_b", "circle_a")):
        virtual(f"{out}/{a}.h5", "data", 6, [(f"{b}.h5", "data", 6, slice(0, 6), whole)])
    for a, b in (("circle_halves_a", "circle_halves_b"), ("circle_halves_b", "circle_halves_a")):
        virtual(f"{out}/{a}.h5", "data", 6, [(f"{b}.h5", "data", 6, slice(0, 6), slice(0, 16)),
                                             (f"{b}.h5", "data", 6, slice(0, 6), slice(16, 32))])
    cases.append(("refused_circle", "refused", 4, 1, "circle_a"))
    cases.append(("refused_circle_halves", "refused", 4, 1, "circle_halves_a"))
    cases.append(("refused_deep", "refused", 1, 1, f"deep_{DEEPEST}"))
    long_named_source(out)
    cases.append(("refused_longname", "refused", 0, 1, "long_source"))


def expected_reads(out, storages, lz4, blosc):
    """The cases of valid reads, each read's expected values saved: h5py's
    read of the file, checked against the contiguous files' same layout."""
    cases = []
    readable = {"lz4": lz4, "deflate": True, "blosc": blosc, "contiguous": True}
    for storage in storages:
        reads = READS + (STRIDED_READS if storage in STRIDED else ())
        for name, file, first, count in reads:
            want = h5py_read(f"{out}/contiguous_{file}.h5", first, count)
            if readable.get(storage):
                got = h5py_read(f"{out}/{storage}_{file}.h5", first, count)
                if not np.array_equal(got, want):
                    raise SystemExit(f"{storage}_{file}.h5: h5py reads other values than were written")
            cases.append((f"{storage}_{name}", "valid", first, count, f"{storage}_{file}"))
            np.save(f"{out}/{storage}_{name}.npy", want)
    for name, file, first, count in SHARED_READS:
        cases.append((name, "valid", first, count, file))
        np.save(f"{out}/{name}.npy", h5py_read(f"{out}/{file}.h5", first, count))
    return cases


def check_taken(out, values):
    """The frames each mapping takes, as the long file's own: h5py reads the
    files written as the mappings say."""
    long = values
    wanted = {"s2": long[0:12:2], "s3": long[1:12:3], "blocks": long[[0, 1, 4, 5, 8, 9]],
              "picked": long[[0, 1, 5, 6, 11]], "s2s2": long[[0, 4, 8]],
              "s2s3": long[[0, 6]]}
    for name, frames in wanted.items():
        with h5py.File(f"{out}/contiguous_{name}.h5", "r") as f:
            if not np.array_equal(f["data"][()], frames):
                raise SystemExit(f"contiguous_{name}.h5 does not read as its mapping says")
    with h5py.File(f"{out}/diamond.h5", "r") as f:
        if not np.array_equal(f["data"][()], long[0:12:2]):
            raise SystemExit("diamond.h5 does not read as its mappings say")


def write(out):
    cases = []
    values = {"a": stack(1), "b": stack(2)}
    # Blosc is written through the system's plugin alone: where it is not
    # installed its files are not written (the tests say so).
    storages = [s for s in STORAGES if s != "blosc" or fixture_setup.only_plugin("libH5Zblosc.so")]
    long = stack(3, LONG_FRAMES)
    for storage in storages:
        for part in "ab":
            write_data(f"{out}/{storage}_{part}.h5", storage, values[part])
        levels(out, storage, f"{storage}_a.h5", f"{storage}_b.h5")
        if storage in STRIDED:
            write_data(f"{out}/{storage}_long.h5", storage, long)
            strided(out, storage)
    shared_and_deep(out)
    check_taken(out, long)
    write_refusals(out, cases)
    # Where h5py has no decoder of a storage here (bitshuffle), the values
    # are h5py's read of the contiguous files' same layout, the values written.
    lz4, blosc = fixture_setup.only_plugin("libh5lz4.so"), fixture_setup.only_plugin("libH5Zblosc.so")
    cases += fixture_setup.with_plugins([lz4, blosc], expected_reads, out, storages, lz4 is not None,
                                        blosc is not None)
    # The overlap is read as libhdf5 has it: the second mapping's frame.
    if not np.array_equal(np.load(f"{out}/contiguous_over.npy"), values["b"][0]):
        raise SystemExit("h5py does not give the overlapped frame the last mapping's values")
    with open(f"{out}/long_filter_name.txt", "wb") as f:
        f.write(LONG_NAME)
    with open(f"{out}/cases.txt", "w") as listing:
        for name, kind, first, count, file in cases:
            listing.write(f"{name} {kind} {first} {count} {file}\n")


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
