#!/usr/bin/python3
"""Writes the suite's HDF5 layouts once under each format a writer may ask
libhdf5 for (h5py's libver "earliest", "v108" and "latest"), into
OUTDIR/earliest, OUTDIR/v108 and OUTDIR/latest, the layouts of the other
fixture scripts written by their own functions:

  storages.h5     /s/NAME: three 24 x 40 frames in every storage libhdf5 has
                  (contiguous, compact, chunked as one chunk, chunks allocated
                  early without a filter, a fixed extent, one unlimited
                  dimension, two; "latest" makes these a single chunk,
                  implicit, fixed array, extensible array and version 2
                  B-tree indexes, the others version 1 B-trees), deflate
                  with and without shuffle and Fletcher-32, LZ4 and
                  bitshuffle-LZ4 (encoded here), big-endian values and
                  other element types
  blosc.h5        /data: Blosc (LZ4 inside, bit shuffle) through the system's
                  plugin, only where it is installed
  gzip_layouts.h5 make-fixtures-hdf5.py's deflate layouts
  x_master.h5     make-fixtures-hdf5.py's writer master: external links to
                  x_data_000001.h5 to x_data_000003.h5, the geometry beside
  tracked.h5      creation order tracked (the file, its groups and the data
                  set), 40 links in one group and 30 attributes on the data
                  set (the newer formats' dense storage); /entry/data/phased,
                  whose header stores times, attribute phase change values
                  and the attributes' creation order, tracked and indexed
  paged.h5        paged file space (fs_strategy "page")
  pattern/        make-fixtures-hdf5.py's "%b" master (pattern.h5) over three
                  deflated blocks
  STORAGE_*.h5    make-fixtures-hdf5-nested.py's virtual data sets over
                  virtual data sets (_l1 over _a and _b, _l2 over _l1, _l3
                  over _l2, _halves over _l1's frames' halves), STORAGE
                  contiguous, deflate, bslz4 and blosc (where its plugin is)
  swmr.h5         ("latest" only) frames appended one by one by a
                  single-writer/multiple-reader writer, then closed
  no_userblock.h5 a file written behind a user block of 512 bytes, the block
                  cut off: its superblock, now at the start, still says 512

Every file is then opened again and given what a NeXus writer adds to its
objects after making them (NX_class on every group, signal and axes on
NXdata groups, "default" on the root and /entry, units, a long name and an
image's interpretation on data sets, one more group with a value and a soft
link to it), which puts messages into continuation chunks of the headers. Beside them, in OUTDIR:

  cases.txt    one line per read: "NAME FOLDER FILE DATASET FIRST COUNT":
               COUNT frames from FIRST (0-based) of the data set DATASET
               ("-": the one vesk picks) of FOLDER/FILE; their values (a
               frame, or the sum of the frames) in FOLDER/NAME.npy: h5py's
               read, checked against the values written, or where h5py has
               no decoder here (LZ4 and bitshuffle), the values written
  objects.txt  one line per object h5py finds through the links of a file
               read whole with -printheader: "FOLDER FILE KIND PATH", KIND
               "group", "dataset" or "link"
  geometry.txt "FOLDER FILE DISTANCE_MM WAVELENGTH": what the masters'
               geometry reads as (h5py's values)
"""
import os
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

FX = sibling_script.load("make-fixtures-hdf5.py")
NESTED = sibling_script.load("make-fixtures-hdf5-nested.py")
LIBVERS = ("earliest", "v108", "latest")
FRAMES, H, W = 3, 24, 40
NESTED_STORAGES = ("contiguous", "deflate", "bslz4", "blosc")
BLOSC_ID = 32001
USERBLOCK = 512


class _Written:
    """h5py.File made to write in one format wherever a writer of the other
    fixture scripts opens a file to write it (they name none)."""
    libver = None
    plain = h5py.File


class _FileOfFormat(h5py.File):
    def __init__(self, name, mode="r", *args, **kwargs):
        if mode != "r" and _Written.libver and "libver" not in kwargs:
            kwargs["libver"] = _Written.libver
        super().__init__(name, mode, *args, **kwargs)


def in_format(libver, function, *args):
    """function(*args) with every file it writes in libver's format."""
    _Written.libver = libver
    h5py.File = _FileOfFormat
    try:
        return function(*args)
    finally:
        h5py.File = _Written.plain
        _Written.libver = None


def stack(dtype, seed):
    values = FX.frame_values(FRAMES, H, W, np.int64, seed)
    if np.dtype(dtype).kind == "i":
        values = values - 2  # a few negative values where the type holds them
    return values.astype(dtype)


def low_level(f, name, values, chunks=None, maxshape=None, early=False):
    """A data set made with libhdf5's own calls where h5py's high-level
    call cannot say the storage (compact, allocated early)."""
    dcpl = h5p.create(h5p.DATASET_CREATE)
    if chunks is None:
        dcpl.set_layout(h5d.COMPACT)
    else:
        dcpl.set_chunk(chunks)
    if early:
        dcpl.set_alloc_time(h5d.ALLOC_TIME_EARLY)
    space = h5s.create_simple(values.shape, maxshape or values.shape)
    dsid = h5d.create(f.id, name.encode(), h5t.py_create(values.dtype), space, dcpl=dcpl)
    dsid.write(h5s.ALL, h5s.ALL, np.ascontiguousarray(values))


# name, element type, seed, how it is stored; the values of each are
# stack(type, seed).
FRAME = (1, H, W)
STORAGES = [
    ("contiguous", "<u2", 11, dict(kind="plain")),
    ("compact", "<u2", 12, dict(kind="compact")),
    ("single_chunk", "<i4", 13, dict(kind="plain", chunks=(FRAMES, H, W))),
    ("early_chunks", "<u4", 14, dict(kind="early", chunks=FRAME)),
    ("fixed_chunks", "<i2", 15, dict(kind="plain", chunks=FRAME)),
    ("one_unlimited", "<u2", 16, dict(kind="plain", chunks=FRAME, maxshape=(None, H, W))),
    ("two_unlimited", "<u4", 17, dict(kind="plain", chunks=(1, 12, W), maxshape=(None, None, W))),
    ("gzip", "<u2", 18, dict(kind="plain", chunks=FRAME, compression="gzip")),
    ("shuffle_gzip_fletcher", "<u4", 19,
     dict(kind="plain", chunks=(1, 12, 20), compression="gzip", shuffle=True, fletcher32=True)),
    ("big_endian", ">u2", 20, dict(kind="plain")),
    ("big_endian_gzip", ">i4", 21, dict(kind="plain", chunks=FRAME, compression="gzip")),
    ("bytes", "u1", 22, dict(kind="plain")),
    ("floats", "<f4", 23, dict(kind="plain", chunks=FRAME)),
    ("lz4", "<u4", 24, dict(kind="direct", filter=FX.LZ4_ID, cd=(), encode=lambda a: FX.lz4_chunk(a, 1024))),
    ("bslz4", "<u4", 25, dict(kind="direct", filter=FX.BSHUF_ID, cd=(0, 0, 4, 0, 2), encode=FX.bitshuffle_lz4_chunk)),
]
# Where h5py has no decoder here: their values are those written.
UNDECODED = ("lz4", "bslz4")


def write_storages(path):
    with h5py.File(path, "w") as f:
        s = f.create_group("s")
        for name, dtype, seed, how in STORAGES:
            values = stack(dtype, seed)
            kind = how["kind"]
            if kind == "compact":
                low_level(s, name, values)
            elif kind == "early":
                low_level(s, name, values, how["chunks"], early=True)
            elif kind == "direct":
                FX.filtered_dataset(s, name, values, how["filter"], how["cd"], FRAME, how["encode"])
            else:
                options = {k: v for k, v in how.items() if k != "kind"}
                s.create_dataset(name, data=values, **options)


def write_blosc(path):
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=stack("<u2", 26), chunks=FRAME, compression=BLOSC_ID,
                         compression_opts=(0, 0, 0, 0, 5, 2, 1))


def write_tracked(path):
    with h5py.File(path, "w", track_order=True) as f:
        entry = f.create_group("entry", track_order=True)
        data = entry.create_group("data", track_order=True)
        d = data.create_dataset("data", data=stack("<u4", 30), chunks=FRAME, compression="gzip", track_order=True)
        for k in range(30):
            d.attrs["attribute_%02d" % k] = np.float64(k) / 4
        extras = entry.create_group("extras", track_order=True)
        for k in range(40):
            extras["value_%02d" % k] = np.int32(k)
        # A header of every field of the newer format's prefix: times,
        # attribute phase change values, creation order tracked and indexed.
        dcpl = h5p.create(h5p.DATASET_CREATE)
        dcpl.set_chunk(FRAME)
        dcpl.set_deflate(1)
        dcpl.set_obj_track_times(True)
        dcpl.set_attr_creation_order(h5p.CRT_ORDER_TRACKED | h5p.CRT_ORDER_INDEXED)
        dcpl.set_attr_phase_change(4, 2)
        values = stack("<u2", 34)
        phased = h5d.create(data.id, b"phased", h5t.py_create(values.dtype), h5s.create_simple(values.shape),
                            dcpl=dcpl)
        phased.write(h5s.ALL, h5s.ALL, values)
        for k in range(12):
            data["phased"].attrs["attribute_%02d" % k] = np.int32(k)


def write_paged(path):
    with h5py.File(path, "w", fs_strategy="page", fs_page_size=4096) as f:
        f.create_dataset("entry/data/data", data=stack("<u2", 31), chunks=FRAME, compression="gzip")
        f["entry/instrument/detector/detector_distance"] = 0.2


def write_swmr(path):
    values = stack("<u4", 32)
    with h5py.File(path, "w", libver="latest") as f:
        d = f.create_dataset("entry/data/data", shape=(0, H, W), maxshape=(None, H, W), dtype="<u4", chunks=FRAME,
                             compression="gzip")
        f.swmr_mode = True
        for k in range(FRAMES):
            d.resize((k + 1, H, W))
            d[k] = values[k]
            d.flush()


def write_behind_userblock(path):
    with h5py.File(path, "w", userblock_size=USERBLOCK) as f:
        f.create_dataset("entry/data/data", data=stack("<i4", 33), chunks=FRAME, compression="gzip")


def cut_userblock(path):
    """The user block cut off (after the file's last write: libhdf5 would
    put the base address it states right again)."""
    with open(path, "rb") as f:
        data = f.read()
    if int.from_bytes(data[USERBLOCK:USERBLOCK + 8], "little") != 0x0A1A0A0D46444889:
        raise SystemExit(f"{path}: no superblock behind the user block")
    with open(path, "wb") as f:
        f.write(data[USERBLOCK:])


def write_nested(out, storages):
    a, b = NESTED.stack(1), NESTED.stack(2)
    for storage in storages:
        NESTED.write_data(f"{out}/{storage}_a.h5", storage, a)
        NESTED.write_data(f"{out}/{storage}_b.h5", storage, b)
        NESTED.levels(out, storage, f"{storage}_a.h5", f"{storage}_b.h5")
    return np.concatenate([a, b])


NEXUS_CLASSES = {"entry": "NXentry", "data": "NXdata", "instrument": "NXinstrument", "detector": "NXdetector",
                 "beam": "NXbeam", "sample": "NXsample"}


def nexus_afterwards(path):
    """What a NeXus writer adds to the objects of a file after making them."""
    with h5py.File(path, "a") as f:
        groups, datasets = [f], []

        def walk(group):
            for name in group:
                if not isinstance(group.get(name, getlink=True), h5py.HardLink):
                    continue
                obj = group[name]
                (groups if isinstance(obj, h5py.Group) else datasets).append(obj)
                if isinstance(obj, h5py.Group):
                    walk(obj)
        walk(f)
        for g in groups:
            g.attrs["NX_class"] = NEXUS_CLASSES.get(g.name.rsplit("/", 1)[-1], "NXcollection")
            if g.attrs["NX_class"] == "NXdata":
                g.attrs["signal"] = "data"
                g.attrs["axes"] = np.array([".", "y", "x"], dtype=h5py.string_dtype())
        for d in datasets:
            d.attrs["units"] = "counts"
            d.attrs["long_name"] = d.name.rsplit("/", 1)[-1].replace("_", " ")
            if len(d.shape) >= 2:
                d.attrs["interpretation"] = "image"
        f.attrs["default"] = "entry"
        entry = f.require_group("entry")
        entry.attrs["default"] = "data"
        sample = entry.require_group("sample")
        sample.attrs["NX_class"] = "NXsample"
        sample["name"] = "lysozyme"
        sample["name_again"] = h5py.SoftLink("/entry/sample/name")


def h5py_read(path, dataset, first, count):
    with h5py.File(path, "r") as f:
        d = f[dataset]
        if d.ndim == 2:
            return d[()]
        if count == 1:
            return d[first]
        return d[first:first + count].astype(np.int64).sum(axis=0)


def objects_of(path):
    """(kind, path) of each object h5py finds through the file's links."""
    found = []
    with h5py.File(path, "r") as f:
        def walk(group, prefix):
            for name in group:
                link = group.get(name, getlink=True)
                where = prefix + "/" + name
                if not isinstance(link, h5py.HardLink):
                    found.append(("link", where))
                    continue
                obj = group[name]
                found.append(("group" if isinstance(obj, h5py.Group) else "dataset", where))
                if isinstance(obj, h5py.Group):
                    walk(obj, where)
        walk(f, "")
    return found


class Corpus:
    def __init__(self, out):
        self.out = out
        self.cases, self.objects, self.geometry = [], [], []

    def read(self, folder, name, file, dataset, first, count, written=None, decoded=True):
        """A read: its values h5py's (equal to written where given), or
        written where h5py cannot decode them here."""
        path = os.path.join(self.out, folder, file)
        want = written
        if decoded:
            want = h5py_read(path, dataset or "/entry/data/data_000001", first, count)
            if written is not None and not np.array_equal(want.astype(np.int64), written.astype(np.int64)):
                raise SystemExit(f"{folder}/{file}: h5py reads other values than were written ({name})")
        np.save(os.path.join(self.out, folder, name + ".npy"), want)
        self.cases.append((name, folder, file, dataset or "-", first, count))

    def listed(self, folder, file):
        for kind, path in objects_of(os.path.join(self.out, folder, file)):
            self.objects.append((folder, file, kind, path))

    def save(self):
        with open(os.path.join(self.out, "cases.txt"), "w") as f:
            for case in self.cases:
                f.write(" ".join(str(v) for v in case) + "\n")
        with open(os.path.join(self.out, "objects.txt"), "w") as f:
            for row in self.objects:
                f.write(" ".join(row) + "\n")
        with open(os.path.join(self.out, "geometry.txt"), "w") as f:
            for row in self.geometry:
                f.write(" ".join(str(v) for v in row) + "\n")


def sum_of(values, first, count):
    return values[first:first + count].astype(np.int64).sum(axis=0)


def write_format(corpus, libver, blosc):
    folder = os.path.join(corpus.out, libver)
    os.makedirs(folder)
    at = lambda name: os.path.join(folder, name)  # noqa: E731
    written = ["storages.h5", "gzip_layouts.h5", "x_master.h5", "tracked.h5", "paged.h5", "no_userblock.h5",
               "pattern/pattern.h5"] + [f"x_data_{k:06d}.h5" for k in (1, 2, 3)]
    in_format(libver, write_storages, at("storages.h5"))
    in_format(libver, FX.write_gzip_layouts, folder)
    in_format(libver, FX.write_writer_masters, folder)
    in_format(libver, write_tracked, at("tracked.h5"))
    in_format(libver, write_paged, at("paged.h5"))
    in_format(libver, write_behind_userblock, at("no_userblock.h5"))
    in_format(libver, FX.write_pattern_blocks, 3, at("pattern"), "gzip", f"{W}x{H}")
    if blosc:
        in_format(libver, fixture_setup.with_plugins, [blosc], write_blosc, at("blosc.h5"))
        written.append("blosc.h5")
    storages = [s for s in NESTED_STORAGES if s != "blosc" or blosc]
    frames = in_format(libver, write_nested, folder, storages)
    written += [f"{s}_{level}.h5" for s in storages for level in ("l1", "l2", "l3", "halves")]
    if libver == "latest":
        write_swmr(at("swmr.h5"))
        written.append("swmr.h5")
    for name in written:
        in_format(libver, nexus_afterwards, at(name))
    cut_userblock(at("no_userblock.h5"))
    # The reads in a process of their own, with the plugin that decodes Blosc.
    found = fixture_setup.with_plugins([blosc], read_format, corpus, libver, storages, frames, blosc is not None)
    corpus.cases += found.cases
    corpus.objects += found.objects
    corpus.geometry += found.geometry


def read_format(corpus, libver, storages, frames, blosc):
    """The reads of a format's files, each against h5py's: the corpus with
    them alone (with_plugins)."""
    folder = os.path.join(corpus.out, libver)
    at = lambda name: os.path.join(folder, name)  # noqa: E731
    corpus = Corpus(corpus.out)
    for name, dtype, seed, how in STORAGES:
        values = stack(dtype, seed)
        decoded = name not in UNDECODED
        corpus.read(libver, name, "storages.h5", "/s/" + name, 1, 1, values[1], decoded)
        if name in ("gzip", "two_unlimited", "bslz4"):
            corpus.read(libver, name + "_sum", "storages.h5", "/s/" + name, 0, FRAMES, sum_of(values, 0, FRAMES),
                        decoded)
    if blosc:
        corpus.read(libver, "blosc", "blosc.h5", "/data", 2, 1, stack("<u2", 26)[2])
    layouts = np.load(at("gzip_layouts.npy"))
    with h5py.File(at("gzip_layouts.h5"), "r") as f:
        names = sorted(n for n in f if isinstance(f[n], h5py.Dataset))
    for name in names:
        first = 2 if name == "gzip_unwritten" else 1
        corpus.read(libver, "layout_" + name, "gzip_layouts.h5", "/" + name, first, 1,
                    layouts[first] if name != "gzip_unwritten" else None)
    writer = FX.writer_frames()
    per_file = FX.WRITER_FRAMES_PER_FILE
    corpus.read(libver, "master", "x_master.h5", None, 1, 1, writer[1])
    corpus.read(libver, "master_third_file", "x_master.h5", "/entry/data/data_000003", 2, 1,
                writer[2 * per_file + 2])
    corpus.read(libver, "tracked", "tracked.h5", "/entry/data/data", 2, 1, stack("<u4", 30)[2])
    corpus.read(libver, "phased", "tracked.h5", "/entry/data/phased", 1, 1, stack("<u2", 34)[1])
    corpus.read(libver, "paged", "paged.h5", "/entry/data/data", 1, 1, stack("<u2", 31)[1])
    corpus.read(libver, "no_userblock", "no_userblock.h5", "/entry/data/data", 1, 1, stack("<i4", 33)[1])
    pattern_frames = np.load(at("pattern/frames.npy"))
    corpus.read(libver, "pattern_first", "pattern/pattern.h5", "/data", 0, 1, pattern_frames[0])
    corpus.read(libver, "pattern_last", "pattern/pattern.h5", "/data", 2, 1, pattern_frames[2])
    for storage in storages:
        decoded = storage != "bslz4"
        read = lambda *args: corpus.read(libver, *args, decoded=decoded)  # noqa: E731
        read(f"{storage}_l2", f"{storage}_l2.h5", "/entry/data/data", 4, 1, frames[4])
        read(f"{storage}_l3_sum", f"{storage}_l3.h5", "/data", 0, 6, sum_of(frames, 0, 6))
        read(f"{storage}_halves", f"{storage}_halves.h5", "/data", 4, 1, frames[4])
    if libver == "latest":
        corpus.read(libver, "swmr", "swmr.h5", "/entry/data/data", 2, 1, stack("<u4", 32)[2])

    # ---- What -printheader must list, and the masters' geometry.
    for name in ("x_master.h5", "tracked.h5", "storages.h5", "paged.h5", "deflate_l2.h5"):
        corpus.listed(libver, name)
    with h5py.File(at("x_master.h5"), "r") as f:
        d = "/entry/instrument/detector/"
        corpus.geometry.append((libver, "x_master.h5", f[d + "detector_distance"][()] * 1000,
                                f["/entry/instrument/beam/incident_wavelength"][()]))
    return corpus


def check_formats(out):
    """Each folder's files are in its format: the earliest's headers of
    version 1 where nothing asks for more, the others' of version 2, and
    every one of them holding continuation chunks of the headers."""
    for libver in LIBVERS:
        with open(os.path.join(out, libver, "x_master.h5"), "rb") as f:
            data = f.read()
        superblock = data[8]
        if (libver == "earliest") != (superblock == 0) or (libver == "latest") != (superblock == 3):
            raise SystemExit(f"{libver}/x_master.h5: superblock version {superblock}")
        if (libver == "earliest") != (b"OHDR" not in data) or (libver != "earliest" and b"OCHK" not in data):
            raise SystemExit(f"{libver}/x_master.h5: not the headers of its format")
        path = os.path.join(out, libver, "tracked.h5")
        with h5py.File(path, "r") as f:
            at = h5py.h5o.get_info(f["entry/data/phased"].id).addr
        with open(path, "rb") as f:
            f.seek(at)
            prefix = f.read(6)
        if libver != "earliest" and (prefix[:4] != b"OHDR" or prefix[5] & 0x3c != 0x3c):
            raise SystemExit(f"{libver}/tracked.h5: /entry/data/phased's header is not of every field")
    with open(os.path.join(out, "latest", "storages.h5"), "rb") as f:
        data = f.read()
    for signature in (b"FAHD", b"EAHD", b"BTHD"):
        if signature not in data:
            raise SystemExit(f"latest/storages.h5: no {signature.decode()} chunk index")


def write(out):
    blosc = fixture_setup.only_plugin("libH5Zblosc.so")
    corpus = Corpus(out)
    for libver in LIBVERS:
        write_format(corpus, libver, blosc)
    corpus.save()
    check_formats(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    fixture_setup.replace_folder(sys.argv[1], write)
