#!/usr/bin/python3
"""Writes HDF5 collections as beamlines keep them, to be read from other
folders than their own, into the folder given as the only argument:

  run/            a collection: data files and the masters that reach them
                  (external links, virtual data sets), a gzip'd virtual
                  master, virtual masters whose data file is removed or cut
                  (whole frames as the viewer reads them, and halves of
                  frames and big-endian frames, which libhdf5 reads), one
                  that maps two frames of the middle of each data file,
                  one with frames mapped nowhere (its fill value), virtual
                  masters whose sources are named by a pattern ("%b") over
                  bitshuffle-LZ4, LZ4 and LZF data files, ones whose
                  pattern stops at a block file removed, cut or made a
                  folder, a master whose split frames' source is one frame
                  short, a collection of bitshuffle-Zstandard data files
                  behind every kind of master, and ones over
                  BloscLZ data files (read only through Blosc's plugin:
                  whole frames, halves of frames, a pattern), and ones
                  over Blosc data files whose chunks were coded with
                  another compressor than the filter's parameters say
                  (BloscLZ and Zstd under LZ4's, read only through the
                  plugin; LZ4 under BloscLZ's, whose whole frames are
                  read without it)
  plugins/        Blosc's plugin alone, for the reads given it
  cases.txt       one line per case: "name kind first count file" where
                  kind is "valid" (the read gives NAME.npy), "fails:WORD"
                  (the read fails, its message naming WORD), "blosc"
                  (read with no plugin: it fails naming the filter) or
                  "plugin" (read with plugins/: it gives NAME.npy); the
                  read takes count frames from frame first (0-based) of
                  run/FILE
  NAME.npy        for each valid case, its frame or the sum of its frames,
                  as h5py reads them (for bitshuffle-LZ4 and LZ4 data
                  files, which h5py cannot decode here, through virtual
                  data sets over the same frames stored with gzip; for
                  bitshuffle-Zstandard ones, the frames written, as this
                  script's own decoder reads them back)

The tests make the symbolic links themselves (a link into another folder,
relative and absolute), since the folder is moved into place whole."""

import gzip
import os
import shutil
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np

HOSTILE = sibling_script.load("make-fixtures-hdf5-hostile.py")
FX = HOSTILE.HDF5_FIXTURES
SHAPE = (16, 20)
FILL = -7  # the masters' own fill value, which no written frame holds
WRITTEN = {}  # name of a case h5py cannot read here (LZ4, bitshuffle-Zstandard): the values written


def stack(n, seed):
    return HOSTILE.frames((n,) + SHAPE, "<i4", seed)


def data_file(path, frames, write=None):
    with h5py.File(path, "w") as f:
        if write:
            write(f, frames)
        else:
            f.create_dataset("/entry/data/data", data=frames, chunks=(1,) + frames.shape[1:], compression="gzip")


def virtual_master(path, sources, frames_of, total, dataset="/entry/data/data"):
    """A master whose frames map frames_of(i) = (virtual first, source first,
    count) of each source file, the rest of its total frames mapped
    nowhere."""
    layout = h5py.VirtualLayout(shape=(total,) + SHAPE, dtype="<i4")
    for i, (name, n) in enumerate(sources):
        at, first, count = frames_of(i)
        source = h5py.VirtualSource(name, dataset, shape=(n,) + SHAPE)
        layout[at:at + count] = source[first:first + count]
    with h5py.File(path, "w") as f:
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)


def pattern_master(path, pattern, dataset, per_file, files, dtype):
    """A master over files named by a "%b" pattern, per_file frames each,
    written through libhdf5's own calls (h5py has no word for it)."""
    dims = (per_file * files,) + SHAPE
    vspace = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + SHAPE)
    vspace.select_hyperslab((0, 0, 0), (h5py.h5s.UNLIMITED, 1, 1), (per_file, 1, 1), (per_file,) + SHAPE)
    sspace = h5py.h5s.create_simple((per_file,) + SHAPE)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, pattern.encode(), dataset.encode(), sspace)
    with h5py.File(path, "w") as f:
        space = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + SHAPE)
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_I32LE if dtype == "<i4" else h5py.h5t.STD_U32LE, space,
                        dcpl=dcpl)


def h5py_frames(path, first, count, name="/entry/data/data"):
    with h5py.File(path, "r") as f:
        d = f[name]
        if count == 1:
            return d[first]
        return d[first:first + count].astype(np.int64).sum(axis=0)


def write_collection(run, cases):
    """The everyday collection: two data files of three frames, reached by
    external links and by a virtual data set; the same master gzip'd."""
    frames = stack(6, 71)
    for i in range(2):
        data_file(f"{run}/data_{i + 1:06d}.h5", frames[3 * i:3 * i + 3])
    with h5py.File(f"{run}/master_ext.h5", "w") as f:
        for i in range(2):
            f[f"/entry/data/data_{i + 1:06d}"] = h5py.ExternalLink(f"data_{i + 1:06d}.h5", "/entry/data/data")
    virtual_master(f"{run}/master_vds.h5", [(f"data_{i + 1:06d}.h5", 3) for i in range(2)],
                   lambda i: (3 * i, 0, 3), 6)
    with open(f"{run}/master_vds.h5", "rb") as src, gzip.open(f"{run}/master_gz.h5.gz", "wb") as dst:
        shutil.copyfileobj(src, dst)
    cases += [("ext", "valid", 1, 1, "master_ext.h5"), ("ext_sum", "valid", 0, 3, "master_ext.h5"),
              ("vds", "valid", 4, 1, "master_vds.h5"), ("vds_sum", "valid", 1, 4, "master_vds.h5"),
              ("gz", "valid", 4, 1, "master_gz.h5.gz")]
    # The frames of the middle of each data file (frames 3 and 4 of six),
    # and a master whose last two frames no source maps (its fill value).
    middle = stack(12, 72)
    for i in range(2):
        data_file(f"{run}/middle_{i + 1:06d}.h5", middle[6 * i:6 * i + 6])
    virtual_master(f"{run}/master_middle.h5", [(f"middle_{i + 1:06d}.h5", 6) for i in range(2)],
                   lambda i: (2 * i, 3, 2), 4)
    virtual_master(f"{run}/master_gap.h5", [(f"data_{i + 1:06d}.h5", 3) for i in range(2)],
                   lambda i: (3 * i, 0, 3), 8)
    cases += [("middle_0", "valid", 0, 1, "master_middle.h5"), ("middle_3", "valid", 3, 1, "master_middle.h5"),
              ("middle_sum", "valid", 1, 2, "master_middle.h5"), ("gap", "valid", 7, 1, "master_gap.h5"),
              ("gap_sum", "valid", 4, 3, "master_gap.h5")]


def write_broken(run, cases):
    """Virtual masters whose second data file is removed, cut to two thirds,
    a folder, or holds fewer frames than mapped."""
    frames = stack(6, 73)
    for form in ("missing", "cut", "folder", "short"):
        for i in range(2):
            data_file(f"{run}/{form}_{i + 1:06d}.h5", frames[3 * i:3 * i + 3])
        virtual_master(f"{run}/master_{form}.h5", [(f"{form}_{i + 1:06d}.h5", 3) for i in range(2)],
                       lambda i: (3 * i, 0, 3), 6)
        cases += [(f"{form}_first", "fails:folder_000002.h5" if form == "folder" else "valid", 1, 1,
                   f"master_{form}.h5"),
                  (f"{form}_frame", f"fails:{form}_000002.h5", 4, 1, f"master_{form}.h5"),
                  (f"{form}_sum", f"fails:{form}_000002.h5", 1, 4, f"master_{form}.h5")]
    # The data file's chunks lie at its end: two thirds of it holds its
    # structure and not all of its frames.
    path = f"{run}/cut_000002.h5"
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size * 2 // 3)
    data_file(f"{run}/short_000002.h5", frames[3:4])
    os.remove(f"{run}/missing_000002.h5")
    os.remove(f"{run}/folder_000002.h5")
    os.mkdir(f"{run}/folder_000002.h5")


def write_left_to_library(run, cases):
    """Virtual masters whose mappings the viewer leaves to libhdf5: each
    frame's top and bottom halves from two data files (frames 1-3 from the
    first pair, 4-6 from the second, 7-8 mapped nowhere), and whole frames
    stored big-endian; each whole, with its last data file removed, and cut
    to two thirds."""
    frames = stack(6, 76)
    half = SHAPE[0] // 2
    for form in ("halves", "halfmissing", "halfcut", "halfshort"):
        sources = []
        for i in range(2):
            for part, rows in (("top", slice(0, half)), ("bottom", slice(half, None))):
                name = f"{form}_{part}_{i + 1}.h5"
                # halfshort: the last bottom half holds one frame fewer than mapped.
                n = 2 if (form, part, i) == ("halfshort", "bottom", 1) else 3
                data_file(f"{run}/{name}", np.ascontiguousarray(frames[3 * i:3 * i + n, rows]))
                sources.append((name, i, rows))
        layout = h5py.VirtualLayout(shape=(8,) + SHAPE, dtype="<i4")
        for name, i, rows in sources:
            layout[3 * i:3 * i + 3, rows] = h5py.VirtualSource(name, "/entry/data/data", shape=(3, half, SHAPE[1]))
        with h5py.File(f"{run}/master_{form}.h5", "w") as f:
            f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)
    for form in ("swapped", "swapmissing", "swapcut"):
        for i in range(2):
            data_file(f"{run}/{form}_{i + 1}.h5", frames[3 * i:3 * i + 3].astype(">i4"))
        layout = h5py.VirtualLayout(shape=(6,) + SHAPE, dtype=">i4")
        for i in range(2):
            layout[3 * i:3 * i + 3] = h5py.VirtualSource(f"{form}_{i + 1}.h5", "/entry/data/data", shape=(3,) + SHAPE)
        with h5py.File(f"{run}/master_{form}.h5", "w") as f:
            f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)
    # One frame short: the frames it holds read, the one it lacks is refused naming it.
    cases += [("halfshort_first", "valid", 1, 1, "master_halfshort.h5"),
              ("halfshort_held", "valid", 4, 1, "master_halfshort.h5"),
              ("halfshort_frame", "fails:halfshort_bottom_2.h5", 5, 1, "master_halfshort.h5"),
              ("halfshort_sum", "fails:halfshort_bottom_2.h5", 3, 3, "master_halfshort.h5")]
    cases += [("halves_frame", "valid", 4, 1, "master_halves.h5"), ("halves_sum", "valid", 1, 4, "master_halves.h5"),
              ("halves_gap", "valid", 6, 2, "master_halves.h5"), ("swapped", "valid", 4, 1, "master_swapped.h5"),
              ("swapped_sum", "valid", 1, 4, "master_swapped.h5")]
    for form, last in (("halfmissing", "halfmissing_bottom_2.h5"), ("halfcut", "halfcut_bottom_2.h5"),
                       ("swapmissing", "swapmissing_2.h5"), ("swapcut", "swapcut_2.h5")):
        cases += [(f"{form}_first", "valid", 1, 1, f"master_{form}.h5"),
                  (f"{form}_frame", f"fails:{last}", 4, 1, f"master_{form}.h5"),
                  (f"{form}_sum", f"fails:{last}", 1, 4, f"master_{form}.h5")]
        path = f"{run}/{last}"
        if "missing" in form:
            os.remove(path)
        else:
            size = os.path.getsize(path)
            with open(path, "r+b") as f:
                f.truncate(size * 2 // 3)


def write_patterns(run, cases):
    """Masters whose sources are named by a pattern, over data files of the
    filters registered by the viewer itself, and their values from twins
    stored with gzip."""
    frames = HOSTILE.frames((4,) + SHAPE, "<u4", 74)
    for codec, write in (
            ("bslz4", HOSTILE.direct_chunks(lambda a: FX.bitshuffle_lz4_chunk(a), (0, 0, 4, 0, 2),
                                            HOSTILE.BSHUF_ID)),
            ("lz4", HOSTILE.direct_chunks(lambda a: FX.lz4_chunk(a, 1024), (), HOSTILE.LZ4_ID)),
            ("lzf", lambda f, a: f.create_dataset("data", data=a, chunks=(1,) + SHAPE, compression="lzf")),
            ("twin", lambda f, a: f.create_dataset("data", data=a, chunks=(1,) + SHAPE, compression="gzip"))):
        for b in range(2):
            with h5py.File(f"{run}/pat_{codec}_{b}.h5", "w") as f:
                write(f, frames[2 * b:2 * b + 2])
        pattern_master(f"{run}/pattern_{codec}.h5", f"pat_{codec}_%b.h5", "data", 2, 2, "<u4")
        if codec != "twin":
            cases += [(f"pattern_{codec}", "valid", 2, 1, f"pattern_{codec}.h5"),
                      (f"pattern_{codec}_sum", "valid", 1, 2, f"pattern_{codec}.h5")]


def write_pattern_stops(run, cases):
    """Masters over LZ4 data files named by a pattern, three blocks of two
    frames, whose second block file is removed, cut to a third or made a
    folder: libhdf5's extent ends before it (two frames), and a frame past
    it is refused naming it."""
    frames = HOSTILE.frames((6,) + SHAPE, "<u4", 78)
    write = HOSTILE.direct_chunks(lambda a: FX.lz4_chunk(a, 1024), (), HOSTILE.LZ4_ID)
    for form in ("gone", "cut", "dir"):
        for b in range(3):
            with h5py.File(f"{run}/pat_{form}_{b}.h5", "w") as f:
                write(f, frames[2 * b:2 * b + 2])
        pattern_master(f"{run}/pattern_{form}.h5", f"pat_{form}_%b.h5", "data", 2, 3, "<u4")
        WRITTEN[f"pattern_{form}_first"] = frames[1]
        cases += [(f"pattern_{form}_first", "valid", 1, 1, f"pattern_{form}.h5"),
                  (f"pattern_{form}_frame", f"fails:pat_{form}_1.h5", 2, 1, f"pattern_{form}.h5"),
                  (f"pattern_{form}_sum", f"fails:pat_{form}_1.h5", 1, 2, f"pattern_{form}.h5")]
    os.remove(f"{run}/pat_gone_1.h5")
    path = f"{run}/pat_cut_1.h5"
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size // 3)
    os.remove(f"{run}/pat_dir_1.h5")
    os.mkdir(f"{run}/pat_dir_1.h5")
    # The extent libhdf5 gives is what the refusal keeps to: two frames.
    for form in ("gone", "cut", "dir"):
        with h5py.File(f"{run}/pattern_{form}.h5", "r") as f:
            if f["data"].shape[0] != 2:
                raise SystemExit(f"pattern_{form}.h5: libhdf5 gives {f['data'].shape[0]} frames, not 2")




def write_zstd(run, cases):
    """Data files of bitshuffle with Zstandard inside (bitshuffle's plugin
    writes them for hdf5plugin.Bitshuffle(cname="zstd")), reached through
    external links, runs of whole frames of a virtual data set, halves of
    frames and a pattern."""
    frames = stack(4, 79)
    write = HOSTILE.direct_chunks(lambda a: FX.bitshuffle_zstd_chunk(a), HOSTILE.BSHUF_ZSTD_CD, HOSTILE.BSHUF_ID)
    for i in range(2):
        with h5py.File(f"{run}/bszstd_{i + 1:06d}.h5", "w") as f:
            write(f.require_group("/entry/data"), frames[2 * i:2 * i + 2])
        with h5py.File(f"{run}/bszstd_{i + 1:06d}.h5", "r") as f:
            for k in range(2):
                chunk = f["/entry/data/data"].id.read_direct_chunk((k, 0, 0))[1]
                if not np.array_equal(FX.bitunshuffle_zstd_chunk(chunk, "<i4", frames[0].size),
                                      frames[2 * i + k].reshape(-1)):
                    raise SystemExit(f"bszstd_{i + 1:06d}.h5: the chunks do not hold the frames written")
    with h5py.File(f"{run}/master_bszstd_ext.h5", "w") as f:
        for i in range(2):
            f[f"/entry/data/data_{i + 1:06d}"] = h5py.ExternalLink(f"bszstd_{i + 1:06d}.h5", "/entry/data/data")
    virtual_master(f"{run}/master_bszstd_vds.h5", [(f"bszstd_{i + 1:06d}.h5", 2) for i in range(2)],
                   lambda i: (2 * i, 0, 2), 4)
    half = SHAPE[0] // 2
    layout = h5py.VirtualLayout(shape=(4,) + SHAPE, dtype="<i4")
    for i in range(2):
        for part, rows in (("top", slice(0, half)), ("bottom", slice(half, None))):
            name = f"bszstd_{part}_{i + 1}.h5"
            with h5py.File(f"{run}/{name}", "w") as f:
                write(f.require_group("/entry/data"), np.ascontiguousarray(frames[2 * i:2 * i + 2, rows]))
            layout[2 * i:2 * i + 2, rows] = h5py.VirtualSource(name, "/entry/data/data", shape=(2, half, SHAPE[1]))
    with h5py.File(f"{run}/master_bszstd_halves.h5", "w") as f:
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)
    unsigned = frames.astype("<u4")
    for b in range(2):
        with h5py.File(f"{run}/pat_bszstd_{b}.h5", "w") as f:
            HOSTILE.direct_chunks(lambda a: FX.bitshuffle_zstd_chunk(a), HOSTILE.BSHUF_ZSTD_CD,
                                  HOSTILE.BSHUF_ID)(f, unsigned[2 * b:2 * b + 2])
    pattern_master(f"{run}/pattern_bszstd.h5", "pat_bszstd_%b.h5", "data", 2, 2, "<u4")
    # An external-link master shows its first data file's frames; the
    # others read frames across both data files.
    for name, file, first in (("bszstd_ext", "master_bszstd_ext.h5", 0), ("bszstd_vds", "master_bszstd_vds.h5", 1),
                              ("bszstd_halves", "master_bszstd_halves.h5", 1),
                              ("bszstd_pattern", "pattern_bszstd.h5", 1)):
        cases += [(name, "valid", first + 1, 1, file), (f"{name}_sum", "valid", first, 2, file)]
        WRITTEN[name] = frames[first + 1]
        WRITTEN[f"{name}_sum"] = frames[first:first + 2].astype(np.int64).sum(axis=0)


def write_blosc_missing(out, run, cases):
    """Virtual masters over BloscLZ data files, which only Blosc's plugin
    decodes: runs of whole frames, halves of frames and a pattern; the
    plugin itself in out/plugins. Written through that plugin
    (with_plugins)."""
    blosc = fixture_setup.only_plugin("libH5Zblosc.so")
    frames = stack(4, 75)
    for i in range(2):
        HOSTILE.blosc_file(f"{run}/blosclz_{i + 1:06d}.h5", frames[2 * i:2 * i + 2], (1,) + SHAPE, 5, 1,
                           HOSTILE.BLOSC_BLOSCLZ)
        with h5py.File(f"{run}/blosclz_{i + 1:06d}.h5", "a") as f:
            f.move("data", "tmp")
            f.create_group("/entry/data")
            f.move("tmp", "/entry/data/data")
    virtual_master(f"{run}/master_blosclz.h5", [(f"blosclz_{i + 1:06d}.h5", 2) for i in range(2)],
                   lambda i: (2 * i, 0, 2), 4)
    cases += [("blosclz", "blosc", 2, 1, "master_blosclz.h5"), ("blosclz_plugin", "plugin", 2, 1, "master_blosclz.h5")]
    # Mappings libhdf5 reads itself: each frame's halves from two data
    # files, and data files named by a pattern.
    half = SHAPE[0] // 2
    layout = h5py.VirtualLayout(shape=(4,) + SHAPE, dtype="<i4")
    for i in range(2):
        for part, rows in (("top", slice(0, half)), ("bottom", slice(half, None))):
            name = f"blosclz_{part}_{i + 1}.h5"
            HOSTILE.blosc_file(f"{run}/{name}", np.ascontiguousarray(frames[2 * i:2 * i + 2, rows]),
                               (1, half, SHAPE[1]), 5, 1, HOSTILE.BLOSC_BLOSCLZ)
            layout[2 * i:2 * i + 2, rows] = h5py.VirtualSource(name, "data", shape=(2, half, SHAPE[1]))
    with h5py.File(f"{run}/master_blosclz_halves.h5", "w") as f:
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)
    unsigned = HOSTILE.frames((4,) + SHAPE, "<u4", 77)
    for b in range(2):
        HOSTILE.blosc_file(f"{run}/pat_blosclz_{b}.h5", unsigned[2 * b:2 * b + 2], (1,) + SHAPE, 5, 1,
                           HOSTILE.BLOSC_BLOSCLZ)
    pattern_master(f"{run}/pattern_blosclz.h5", "pat_blosclz_%b.h5", "data", 2, 2, "<u4")
    for name, file in (("blosclz_halves", "master_blosclz_halves.h5"), ("blosclz_pattern", "pattern_blosclz.h5")):
        cases += [(name, "blosc", 2, 1, file), (f"{name}_sum", "blosc", 1, 2, file),
                  (f"{name}_plugin", "plugin", 2, 1, file), (f"{name}_plugin_sum", "plugin", 1, 2, file)]
    # The plugin the reads with it are given, in a folder of its own.
    os.mkdir(f"{out}/plugins")
    os.symlink(os.path.realpath(os.path.join(blosc, "libH5Zblosc.so")), f"{out}/plugins/libH5Zblosc.so")


def write_blosc_as_written(run, cases):
    """Virtual masters over Blosc data files whose chunks Blosc's library
    coded with another compressor than the filter's parameters name (it
    honours BLOSC_COMPRESSOR over them): BloscLZ and Zstd chunks under
    parameters that say LZ4, which only the plugin decodes, as runs of whole
    frames and as halves of frames; and LZ4 chunks under parameters that say
    BloscLZ, which the viewer decodes without any plugin. Each data file is
    checked to hold the chunks it is meant to. Written through Blosc's
    plugin (with_plugins)."""
    frames = stack(4, 79)
    half = SHAPE[0] // 2
    # name, Blosc's compressor as written, the parameters' compressor, the header's format
    forms = (("bloscenv_blosclz", "blosclz", HOSTILE.BLOSC_LZ4, 0), ("bloscenv_zstd", "zstd", HOSTILE.BLOSC_LZ4, 4),
             ("bloscenv_lz4", "lz4", HOSTILE.BLOSC_BLOSCLZ, 1))
    for name, written, said, form in forms:
        env = {"BLOSC_COMPRESSOR": written}
        files = []
        for i in range(2):
            files.append(f"{name}_{i + 1:06d}.h5")
            HOSTILE.blosc_env_file(f"{run}/{files[-1]}", frames[2 * i:2 * i + 2], (1,) + SHAPE, env, said)
            for part, rows in (("top", slice(0, half)), ("bottom", slice(half, None))):
                files.append(f"{name}_{part}_{i + 1}.h5")
                HOSTILE.blosc_env_file(f"{run}/{files[-1]}", np.ascontiguousarray(frames[2 * i:2 * i + 2, rows]),
                                       (1, half, SHAPE[1]), env, said)
        for file in files:
            for frame in range(2):
                header = HOSTILE.blosc_stored_header(f"{run}/{file}", frame)
                if header is None or header[1] >> 5 != form:
                    raise SystemExit(f"{file}: frame {frame} is not held as {written} chunks")
        virtual_master(f"{run}/master_{name}.h5", [(f"{name}_{i + 1:06d}.h5", 2) for i in range(2)],
                       lambda i: (2 * i, 0, 2), 4, dataset="data")
        layout = h5py.VirtualLayout(shape=(4,) + SHAPE, dtype="<i4")
        for i in range(2):
            for part, rows in (("top", slice(0, half)), ("bottom", slice(half, None))):
                layout[2 * i:2 * i + 2, rows] = h5py.VirtualSource(f"{name}_{part}_{i + 1}.h5", "data",
                                                                   shape=(2, half, SHAPE[1]))
        with h5py.File(f"{run}/master_{name}_halves.h5", "w") as f:
            f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)
        for case, file in ((name, f"master_{name}.h5"), (f"{name}_halves", f"master_{name}_halves.h5")):
            if form == 1 and case == name:
                # LZ4 inside, whole frames: decoded here, no plugin needed.
                # (Halves of frames are libhdf5's to read, which takes the
                # filter's parameters at their word: the plugin's.)
                cases += [(case, "valid", 2, 1, file), (f"{case}_sum", "valid", 1, 2, file)]
                continue
            cases += [(case, "blosc", 2, 1, file), (f"{case}_sum", "blosc", 1, 2, file),
                      (f"{case}_plugin", "plugin", 2, 1, file), (f"{case}_plugin_sum", "plugin", 1, 2, file)]


def expected(out, run, name, first, count, file):
    if name in WRITTEN:
        # h5py has no LZ4 or bitshuffle-Zstandard decoder here: the frames written.
        return WRITTEN[name]
    if file.startswith("pattern_blosclz"):
        return h5py_frames(f"{run}/{file}", first, count, "data")
    if name.startswith("pattern_"):
        # h5py has no bitshuffle or LZ4 decoder here: the gzip'd twin over
        # the same frames, and LZF's own read must agree with it.
        want = h5py_frames(f"{run}/pattern_twin.h5", first, count, "data")
        if name.startswith("pattern_lzf") and not np.array_equal(want, h5py_frames(f"{run}/{file}", first, count,
                                                                                   "data")):
            raise SystemExit(f"{name}: h5py reads LZF other than the twin")
        return want
    if file == "master_ext.h5":
        with h5py.File(f"{run}/{file}", "r") as f:
            parts = [f[f"/entry/data/data_{i + 1:06d}"][...] for i in range(2)]
        frames = np.concatenate(parts)
        return frames[first] if count == 1 else frames[first:first + count].astype(np.int64).sum(axis=0)
    if file.endswith(".gz"):
        return h5py_frames(f"{run}/master_vds.h5", first, count)
    return h5py_frames(f"{run}/{file}", first, count)


def write_expectations(out, run, cases):
    """cases.txt and each case's NAME.npy, h5py's reads (with_plugins)."""
    with open(f"{out}/cases.txt", "w") as listing:
        for name, kind, first, count, file in cases:
            listing.write(f"{name} {kind} {first} {count} {file}\n")
            if kind in ("valid", "plugin"):
                np.save(f"{out}/{name}.npy", expected(out, run, name, first, count, file))


def write(out):
    run = f"{out}/run"
    os.mkdir(run)
    cases = []
    write_collection(run, cases)
    write_broken(run, cases)
    write_left_to_library(run, cases)
    write_patterns(run, cases)
    write_pattern_stops(run, cases)
    write_zstd(run, cases)
    # Blosc's files, and h5py's reads of them, go through the system's
    # plugin in processes of their own: no file written after them does.
    blosc = fixture_setup.only_plugin("libH5Zblosc.so")
    if not blosc:
        raise SystemExit("the system's Blosc filter plugin (hdf5-filter-plugin-blosc-serial) is not installed")

    def with_blosc(writer, *args):
        added = []
        writer(*args, added)
        return added
    cases += fixture_setup.with_plugins([blosc], with_blosc, write_blosc_missing, out, run)
    cases += fixture_setup.with_plugins([blosc], with_blosc, write_blosc_as_written, run)
    fixture_setup.with_plugins([blosc], write_expectations, out, run, cases)
    # The fixture's own numbers: a frame mapped nowhere is the fill value,
    # and the middle frames are frames 3 and 4 of each data file.
    if not (np.load(f"{out}/gap.npy") == FILL).all() or not (np.load(f"{out}/halves_gap.npy") == 2 * FILL).all():
        raise SystemExit("master_gap.h5, master_halves.h5: h5py does not give the fill value")
    if not np.array_equal(np.load(f"{out}/halves_frame.npy"), stack(6, 76)[4]):
        raise SystemExit("master_halves.h5: h5py reads other frames than were mapped")
    middle = stack(12, 72)
    if not np.array_equal(np.load(f"{out}/middle_3.npy"), middle[10]):
        raise SystemExit("master_middle.h5: h5py reads other frames than were mapped")
    # Blosc's chunks under another compressor's parameters: h5py (through
    # the plugin) reads the frames written.
    written = stack(4, 79)
    for name in ("bloscenv_blosclz_plugin", "bloscenv_zstd_halves_plugin", "bloscenv_lz4"):
        if not np.array_equal(np.load(f"{out}/{name}.npy"), written[2]):
            raise SystemExit(f"{name}: h5py reads other frames than were written")


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
