#!/usr/bin/python3
"""Writes the virtual data sets of tests/e2e/batch_hdf5_vds_recipes.sh: each
a recipe a beamline user met whose read the check before a virtual data
set's read has got wrong, one recipe per call:

    make-fixtures-hdf5-vds-recipes.py RECIPE OUTDIR

writes recipe RECIPE (1-20) into OUTDIR (replaced whole); with OUTDIR alone,
the recipes that a plugin writes (6 and 9, each in a folder of its number),
as the check that every fixture script takes the plugin folder it is
offered calls each script. OUTDIR (or each recipe's folder) holds
cases.json: one entry per read the test makes of it, each

    recipe   the recipe's number
    name     the case's name (what a failure names)
    dir      the folder, under OUTDIR, vesk runs in; file the file it reads
    first    the first frame (0-based), count the frames summed
    expect   "values" (want: the .npy file, under OUTDIR, of the values
             h5py reads), "refused" (says: the words standard error must
             hold, each a string or a list of which one will do; lacks:
             words it must not hold), "read" (status 0 and an output: a
             frame h5py cannot read here, a part of a sum), "sum_of"
             (parts: the cases whose outputs it must equal summed) or
             "finishes" (read, then with want's values, or refused with a
             reason; seconds and megabytes, the bounds of its time and
             memory, or in place of seconds h5py_times, a bound of that
             many times the processor time of h5py's whole process
             reading the same frames, measured beside it) or "values_within" (want's values, within
             those bounds)
    plugins  "" (HDF5's plugins off) or "empty" (a folder of the test's own
             that holds none)
    nofile   null, or [soft, hard] of RLIMIT_NOFILE vesk runs under ("hard":
             the limit the test runs under)
    count_said  (a refusal for too many source files) the sources of the
             file's rows, each all of one file: "sources", their names (a
             format of the row's number), "shape", each one's, and "want",
             the .npy of every row's values; the test reads frames of the
             first N of them, N the number the refusal says
    limit    seconds the read may take before it counts as a hang

and OUTDIR/skipped.txt, a line per case that cannot be written here (a
plugin h5py needs to write it is not installed).

The recipes:

  1  fa.h5 takes frames [0, 1, 3] and [0, 2, 3] of fb.h5: the same count of
     frames in the same bounding box, the second through fb.h5's frame 2,
     which a missing fy.h5 holds
  2  a frame of K two-pixel mappings of a.h5 and a row of a missing gone.h5
     (K = 4,095, 4,096, 5,000); and 520 frames each of eight module files,
     one removed (4,160 files in one sum)
  3  a frame of 5,000 row files, read under lower limits of open files
  4  tests/data/vds-unwritten-element (a frame libhdf5 leaves an
     element of unwritten when it reads two frames at once)
  5  sources taken whole (h5py's VirtualSource not sliced) two levels deep,
     one of them removed; and every second frame of a file whose odd
     frames come from a missing file
  6  chains of sources taken whole two, three and four levels over LZ4,
     bitshuffle-LZ4 and bitshuffle with no compression, and three over
     deflate
  7  live (unlimited) mappings, whole and every second frame; every third
     frame of a source that ends in the gap after a frame it takes
  8  70,000 one-frame mappings onto an LZ4 data set of the same file; a
     frame of 4,100 data sets whose last four are LZ4
  9  a two-level file whose frames come from a bzip2 and a Blosc source, no
     plugin anywhere
  10 the even frames of a file taken to the even frames, those of a missing
     one to the odd frames
  11 two mappings of one source that holds half the columns they map; the
     same source taken whole
  12 one mapping whose sides are two boxes each over a 4000 x 4000 x 2 space
  13 names with a literal "%" (stored "%%")
  14 a nested virtual data set's holes
  15 a mapping that selects nothing
  16 1,000 one-row source files under limits of open files
  17 a mapping of a million runs
  18 sources that are there but not read (empty, not HDF5, a circle, emptied)
  19 frames mapped from other frames of their own data set, and true circles
  20 virtual data sets of uint16, int16, uint32 and float32, as modules of
     three files of their own type and of other types

Filters: LZ4, bzip2 and Blosc are written by h5py with hdf5plugin's
arguments, the system's plugin loaded only in a process of its own
(fixture_setup.with_plugins); LZ4 without that plugin, and bitshuffle
always, as chunks encoded here (make-fixtures-hdf5.py's encoders), so that
the files are the same with and without Debian's bitshuffle package.
"""
import json
import os
import shutil
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

FX = sibling_script.load("make-fixtures-hdf5.py")
NESTED = sibling_script.load("make-fixtures-hdf5-nested.py")
LZ4_ID, BSHUF_ID = 32004, 32008
UNWRITTEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                         "vds-unwritten-element")


def values(index, shape):
    """Distinct int32 values: file index * 100,000 plus the element's place."""
    n = int(np.prod(shape))
    return (index * 100000 + np.arange(n, dtype=np.int64)).astype("<i4").reshape(shape)


def whole(file, shape, dset="data", maxshape=None):
    """A source taken whole: h5py's VirtualSource, not sliced."""
    return h5py.VirtualSource(file, dset, shape=tuple(shape), maxshape=maxshape)


def write_plain(path, data, dset="data", **options):
    with h5py.File(path, "a") as f:
        f.create_dataset(dset, data=data, **options)


def write_layout(path, layout, dset="data", fillvalue=None):
    with h5py.File(path, "a") as f:
        f.create_virtual_dataset(dset, layout, fillvalue=fillvalue)


def with_lz4(function, *args):
    """function(*args) in a process of its own whose HDF5 has the system's
    LZ4 plugin (None where it is not installed: function(*args) not run)."""
    plugin = fixture_setup.only_plugin("libh5lz4.so")
    if plugin is None:
        return None
    return fixture_setup.with_plugins([plugin], function, *args)


def _write_lz4_plugin(path, data, dset, chunks):
    import hdf5plugin
    write_plain(path, data, dset, chunks=chunks, **hdf5plugin.LZ4())
    return True


def write_leaf(path, storage, data, dset="data"):
    """A data set of one frame per chunk: "lz4" through the plugin where it
    is installed (hdf5plugin.LZ4()), else chunks encoded here; "bslz4" and
    "bsnone" (bitshuffle with LZ4 or nothing inside) encoded here; "gzip";
    "contiguous"."""
    chunks = (1,) + data.shape[1:]
    if storage == "lz4":
        if with_lz4(_write_lz4_plugin, path, data, dset, chunks) is None:
            with h5py.File(path, "a") as f:
                FX.filtered_dataset(f, dset, data, LZ4_ID, (), chunks, FX.lz4_chunk)
    elif storage == "bslz4":
        with h5py.File(path, "a") as f:
            FX.filtered_dataset(f, dset, data, BSHUF_ID, (0, 0, 4, 0, 2), chunks, FX.bitshuffle_lz4_chunk)
    elif storage == "bsnone":
        with h5py.File(path, "a") as f:
            FX.filtered_dataset(f, dset, data, BSHUF_ID, (0, 0, 4, 0, 0), chunks, NESTED.plain_bitshuffle)
    elif storage == "gzip":
        write_plain(path, data, dset, chunks=chunks, compression="gzip")
    else:
        write_plain(path, data, dset)


def read_h5py(path, first, count, dset="data"):
    """h5py's values of frame first, or the sum of count frames from it (int64)."""
    with h5py.File(path, "r") as f:
        if count == 1:
            return f[dset][first].astype(np.int64)
        return f[dset][first:first + count].astype(np.int64).sum(axis=0)


class Recipe:
    """The cases of one recipe, written as they are made."""

    def __init__(self, number, out):
        self.number, self.out = number, out
        self.cases, self.skipped = [], []

    def folder(self, *parts):
        path = os.path.join(self.out, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def case(self, name, where, file, first, count, expect, **more):
        entry = {"recipe": self.number, "name": f"{self.number}_{name}", "dir": os.path.relpath(where, self.out),
                 "file": file, "first": first, "count": count, "expect": expect, "plugins": "", "nofile": None,
                 "limit": 120}
        entry.update(more)
        self.cases.append(entry)
        return entry["name"]

    def valid(self, name, where, file, first, count, want, check=None, expect="values", **more):
        """A read that must give want (h5py's values); check, when given, the
        fixture's own numbers h5py must have read."""
        if check is not None and not np.array_equal(want, check):
            raise SystemExit(f"recipe {self.number}, {name}: h5py reads other values than the fixture wrote")
        npy = f"{self.number}_{name}.npy"
        np.save(os.path.join(self.out, npy), want)
        return self.case(name, where, file, first, count, expect, want=npy, **more)

    def refused(self, name, where, file, first, count, says, lacks=(), **more):
        return self.case(name, where, file, first, count, "refused", says=list(says), lacks=list(lacks), **more)

    def save(self):
        with open(os.path.join(self.out, "cases.json"), "w") as f:
            json.dump(self.cases, f, indent=1)
        with open(os.path.join(self.out, "skipped.txt"), "w") as f:
            f.writelines(line + "\n" for line in self.skipped)


# 1: a source met again with the same count and bounding box.
def recipe_1(r):
    d = r.folder("same_box")
    fx = values(1, (4, 2, 3))
    write_plain(f"{d}/fx.h5", fx)
    fb = h5py.VirtualLayout(shape=(4, 2, 3), dtype="<i4")
    fb[0:2] = whole("fx.h5", (4, 2, 3))[0:2]
    fb[2] = whole("fy.h5", (4, 2, 3))[2]
    fb[3] = whole("fx.h5", (4, 2, 3))[3]
    write_layout(f"{d}/fb.h5", fb)
    fa = h5py.VirtualLayout(shape=(6, 2, 3), dtype="<i4")
    fa[0:3] = whole("fb.h5", (4, 2, 3))[[0, 1, 3]]
    fa[3:6] = whole("fb.h5", (4, 2, 3))[[0, 2, 3]]
    write_layout(f"{d}/fa.h5", fa)
    # fa's frames as fx's: fy.h5's frame (fa's frame 4, 0-based) never read.
    fx_of = {0: 0, 1: 1, 2: 3, 3: 0, 5: 3}
    for k, source in fx_of.items():
        r.valid(f"frame{k + 1}", d, "fa.h5", k, 1, read_h5py(f"{d}/fa.h5", k, 1), fx[source])
    says = ["fy.h5 is missing"]
    r.refused("frame5", d, "fa.h5", 4, 1, says, ["fx.h5"])
    r.refused("sum1-6", d, "fa.h5", 0, 6, says, ["fx.h5"])


# 2: past 4,096 parts in one walk.
def recipe_2(r):
    for k in (4095, 4096, 5000):
        d = r.folder(f"rows_{k}")
        write_plain(f"{d}/a.h5", values(1, (1, k, 2)))
        layout = h5py.VirtualLayout(shape=(1, k + 1, 2), dtype="<i4")
        a = whole("a.h5", (1, k, 2))
        for i in range(k):
            layout[0, i, :] = a[0, i, :]
        layout[0, k, :] = whole("gone.h5", (1, 1, 2))[0, 0, :]
        write_layout(f"{d}/v.h5", layout)
        r.refused(f"rows{k}", d, "v.h5", 0, 1, ["gone.h5 is missing"], ["a.h5"])
    modules(r, MODULE_FRAMES)


# Frames of MODULES module files each (a frame's rows split evenly among
# them), one removed: more files in one sum than 4,096. Eight a frame (as
# a detector of eight modules writes them) rather than two: a sum of 2,100
# frames of 4,200 halves took libhdf5 a minute and a half to read as fill.
MODULE_FRAMES, MODULES = 520, 8
MODULE_SHAPE = (8, 6)
MODULE_REMOVED = (515, 7)  # its 4,128th file


def modules(r, frames):
    d = r.folder("modules")
    rows, cols = MODULE_SHAPE
    part_rows = rows // MODULES
    layout = h5py.VirtualLayout(shape=(frames, rows, cols), dtype="<i4")
    for n in range(frames):
        for m in range(MODULES):
            name = f"m_{n:05d}_{m}.h5"
            with h5py.File(f"{d}/{name}", "w", libver="latest") as f:
                f.create_dataset("data", data=values(MODULES * n + m, (1, part_rows, cols)))
            layout[n, m * part_rows:(m + 1) * part_rows, :] = whole(name, (1, part_rows, cols))[0]
    write_layout(f"{d}/modules.h5", layout)
    r.valid("modules_frame1", d, "modules.h5", 0, 1, read_h5py(f"{d}/modules.h5", 0, 1),
            np.concatenate([values(m, (part_rows, cols)) for m in range(MODULES)]))
    removed = f"m_{MODULE_REMOVED[0]:05d}_{MODULE_REMOVED[1]}.h5"
    os.remove(f"{d}/{removed}")
    r.refused("modules_sum", d, "modules.h5", 0, frames, [f"{removed} is missing"], limit=300)


# 3: more source files than a process may hold open.
ROW_FILES = 5000


def row_files(d, rows, cols=4):
    """d/rows.h5: a frame of `rows` rows, each all of a file of its own
    (row_NNNNN.h5); the frame's values, as the files hold them."""
    layout = h5py.VirtualLayout(shape=(1, rows, cols), dtype="<i4")
    want = np.empty((rows, cols), np.int64)
    for i in range(rows):
        name = f"row_{i:05d}.h5"
        with h5py.File(f"{d}/{name}", "w", libver="latest") as f:
            f.create_dataset("data", data=values(i, (1, 1, cols)))
        layout[0, i:i + 1, :] = whole(name, (1, 1, cols))
        want[i] = values(i, (cols,))
    write_layout(f"{d}/rows.h5", layout)
    return want


def recipe_3(r):
    d = r.folder("row_files")
    want = row_files(d, ROW_FILES)
    # h5py holds every source open at once too: where the hard limit of
    # open files is too low for that, the fixture's own numbers.
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    read = want
    if hard >= ROW_FILES + 100:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        read = read_h5py(f"{d}/rows.h5", 0, 1)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    r.valid("raised", d, "rows.h5", 0, 1, read, want, nofile=[1024, "hard"])
    says = ["in more files than the reading process can hold open at once"]
    for soft_hard in (1024, 64):
        r.refused(f"limit{soft_hard}", d, "rows.h5", 0, 1, says, ["cannot open", "HDF5-DIAG"],
                  nofile=[soft_hard, soft_hard])


# 4: a sum holds memory no read wrote.
def recipe_4(r):
    d = r.folder("unwritten")
    if not os.path.isdir(UNWRITTEN):
        raise SystemExit(f"recipe 4: no fixture at {os.path.normpath(UNWRITTEN)}")
    for name in sorted(os.listdir(UNWRITTEN)):
        if name.endswith(".h5"):
            shutil.copyfile(os.path.join(UNWRITTEN, name), os.path.join(d, name))
    parts = []
    for k in (2, 3):
        try:
            want = read_h5py(f"{d}/v.h5", k, 1)
        except (OSError, RuntimeError):
            # A source's filter h5py has no plugin for here: vesk's read of
            # the frame alone stands in for it in the sum.
            parts.append(r.case(f"frame{k + 1}", d, "v.h5", k, 1, "read"))
            continue
        parts.append(r.valid(f"frame{k + 1}", d, "v.h5", k, 1, want))
    if not any(c["name"] == "4_frame4" and c["expect"] == "values" for c in r.cases):
        raise SystemExit("recipe 4: h5py no longer reads frame 4 of v.h5")
    r.case("sum3-4", d, "v.h5", 2, 2, "sum_of", parts=parts)


# 5: sources taken whole.
def recipe_5(r):
    d = r.folder("runs")
    shape = (5, 4, 6)
    leaves = {name: values(i, shape) for i, name in enumerate(("d1a", "d1b", "d2a", "d2b"), 1)}
    for name, data in leaves.items():
        write_plain(f"{d}/{name}.h5", data)
    for run, (a, b) in (("run1", ("d1a", "d1b")), ("run2", ("d2a", "d2b"))):
        layout = h5py.VirtualLayout(shape=(10,) + shape[1:], dtype="<i4")
        layout[0:5] = whole(f"{a}.h5", shape)
        layout[5:10] = whole(f"{b}.h5", shape)
        write_layout(f"{d}/{run}.h5", layout)
    layout = h5py.VirtualLayout(shape=(20,) + shape[1:], dtype="<i4")
    layout[0:10] = whole("run1.h5", (10,) + shape[1:])
    layout[10:20] = whole("run2.h5", (10,) + shape[1:])
    write_layout(f"{d}/top.h5", layout)
    os.remove(f"{d}/d1b.h5")
    frames = np.concatenate([leaves[n] for n in ("d1a", "d1b", "d2a", "d2b")])
    for k in (0, 1, 2, 3, 4, 10, 19):
        r.valid(f"top_frame{k + 1}", d, "top.h5", k, 1, read_h5py(f"{d}/top.h5", k, 1), frames[k])
    for k in range(5, 10):
        r.refused(f"top_frame{k + 1}", d, "top.h5", k, 1, ["d1b.h5 is missing"], ["d1a.h5", "d2a.h5", "d2b.h5"])
    every_second(r)


def every_second(r):
    """ab.h5: even frames A.h5's (taken whole), odd ones a missing B.h5's;
    every2.h5: ab.h5's even frames."""
    d = r.folder("every2")
    n, frame = 4, (4, 6)
    a = values(7, (n,) + frame)
    write_plain(f"{d}/A.h5", a)
    layout = h5py.VirtualLayout(shape=(2 * n,) + frame, dtype="<i4")
    layout[0:2 * n:2] = whole("A.h5", (n,) + frame)
    layout[1:2 * n:2] = whole("B.h5", (n,) + frame)
    write_layout(f"{d}/ab.h5", layout)
    layout = h5py.VirtualLayout(shape=(n,) + frame, dtype="<i4")
    layout[0:n] = whole("ab.h5", (2 * n,) + frame)[0:2 * n:2]
    write_layout(f"{d}/every2.h5", layout)
    r.valid("every2_sum1-3", d, "every2.h5", 0, 3, read_h5py(f"{d}/every2.h5", 0, 3),
            a[0:3].astype(np.int64).sum(axis=0))
    r.refused("ab_frame2", d, "ab.h5", 1, 1, ["B.h5 is missing"], ["A.h5"])


# 6: chains of sources taken whole over filtered leaves.
CHAINS = (("lz4", (2, 3, 4)), ("bslz4", (2, 3, 4)), ("bsnone", (2, 3, 4)), ("gzip", (3,)))


def recipe_6(r):
    shape = (3, 8, 10)
    for storage, depths in CHAINS:
        d = r.folder(storage)
        a, b = values(1, shape), values(2, shape)
        write_leaf(f"{d}/a.h5", storage, a)
        write_leaf(f"{d}/b.h5", storage, b)
        frames = np.concatenate([a, b]).astype(np.int64)
        below = None
        for level in range(1, max(depths) + 1):
            layout = h5py.VirtualLayout(shape=(6,) + shape[1:], dtype="<i4")
            if below is None:
                layout[0:3] = whole("a.h5", shape)
                layout[3:6] = whole("b.h5", shape)
            else:
                layout[0:6] = whole(below, (6,) + shape[1:])
            below = f"l{level}.h5"
            write_layout(f"{d}/{below}", layout)
        check_chain(d, storage, max(depths), frames)
        for level in depths:
            for k in range(6):
                r.valid(f"{storage}_l{level}_frame{k + 1}", d, f"l{level}.h5", k, 1, frames[k])
            r.valid(f"{storage}_l{level}_sum", d, f"l{level}.h5", 0, 6, frames.sum(axis=0))


def _read_all(path):
    with h5py.File(path, "r") as f:
        return f["data"][()].astype(np.int64)


def check_chain(d, storage, deepest, frames):
    """h5py reads the chain's top as the leaves' frames where it can decode
    them here (deflate, LZ4 through its plugin): the layouts are as meant."""
    top = f"{d}/l{deepest}.h5"
    got = _read_all(top) if storage == "gzip" else with_lz4(_read_all, top) if storage == "lz4" else None
    if got is not None and not np.array_equal(got, frames):
        raise SystemExit(f"recipe 6: h5py reads {top} otherwise than its leaves")


# 7: live (unlimited) mappings.
def recipe_7(r):
    d = r.folder("live")
    frame = (8, 8)
    live = (None,) + frame
    for name, index in (("s.h5", 1), ("t.h5", 2)):
        write_plain(f"{d}/{name}", values(index, (6,) + frame), "s", chunks=(1,) + frame, maxshape=live)
    unlimited = h5s.UNLIMITED
    layout = h5py.VirtualLayout(shape=(6,) + frame, dtype="<i4", maxshape=live)
    layout[0:unlimited] = whole("s.h5", (6,) + frame, "s", live)[0:unlimited]
    write_layout(f"{d}/live.h5", layout)
    s, t = values(1, (6,) + frame), values(2, (6,) + frame)
    for k in range(6):
        r.valid(f"live_frame{k + 1}", d, "live.h5", k, 1, read_h5py(f"{d}/live.h5", k, 1), s[k])
    layout = h5py.VirtualLayout(shape=(12,) + frame, dtype="<i4", maxshape=live)
    layout[0:unlimited:2] = whole("s.h5", (6,) + frame, "s", live)[0:unlimited]
    layout[1:unlimited:2] = whole("t.h5", (6,) + frame, "s", live)[0:unlimited]
    write_layout(f"{d}/live2.h5", layout)
    both = np.empty((12,) + frame, np.int64)
    both[0::2], both[1::2] = s, t
    for k in range(12):
        r.valid(f"live2_frame{k + 1}", d, "live2.h5", k, 1, read_h5py(f"{d}/live2.h5", k, 1), both[k])
    r.valid("live2_sum", d, "live2.h5", 3, 4, read_h5py(f"{d}/live2.h5", 3, 4), both[3:7].sum(axis=0))
    # Every third frame of a source of 8, which ends two frames past the
    # start of its last run, in the gap after it: 3 positions (frames 0, 3
    # and 6 onto frames 0-2), not 4. Frames 3 and 4 are mapped nowhere (the
    # fill value); a fixed mapping of frame 5 keeps the declared extent.
    write_plain(f"{d}/u.h5", values(3, (8,) + frame), "s", chunks=(1,) + frame, maxshape=live)
    write_plain(f"{d}/v.h5", values(4, (1,) + frame), "s")
    layout = h5py.VirtualLayout(shape=(6,) + frame, dtype="<i4", maxshape=live)
    layout[0:unlimited] = whole("u.h5", (8,) + frame, "s", live)[0:unlimited:3]
    layout[5] = whole("v.h5", (1,) + frame, "s")[0]
    write_layout(f"{d}/third.h5", layout, fillvalue=-5)
    u = values(3, (8,) + frame)
    third = np.concatenate([u[0::3], np.full((2,) + frame, -5), values(4, (1,) + frame)]).astype(np.int64)
    for k in range(6):
        r.valid(f"third_frame{k + 1}", d, "third.h5", k, 1, read_h5py(f"{d}/third.h5", k, 1), third[k])


# 8: many mappings.
MANY = 70000
PARTS = 4100


def _many_frames(path):
    """/src (LZ4, through the plugin where it is installed), /data its
    frames one mapping each (source file ".")."""
    frame = (16, 16)
    src = (np.arange(MANY, dtype=np.int64)[:, None, None] * 1000 + np.arange(256).reshape((1,) + frame))
    write_leaf(path, "lz4", src.astype("<i4"), "src")
    dcpl = h5p.create(h5p.DATASET_CREATE)
    full = (MANY,) + frame
    for k in range(MANY):
        vspace, sspace = h5s.create_simple(full), h5s.create_simple(full)
        vspace.select_hyperslab((k, 0, 0), (1,) + frame)
        sspace.select_hyperslab((k, 0, 0), (1,) + frame)
        dcpl.set_virtual(vspace, b".", b"src", sspace)
    with h5py.File(path, "a") as f:
        h5d.create(f.id, b"data", h5t.STD_I32LE, h5s.create_simple(full), dcpl=dcpl)
    return src


def recipe_8(r):
    d = r.folder("many")
    src = _many_frames(f"{d}/many.h5")
    k = 69000 - 1
    read = with_lz4(read_h5py, f"{d}/many.h5", k, 1)
    r.valid("frame69000", d, "many.h5", k, 1, src[k] if read is None else read, src[k], limit=300)
    d = r.folder("parts")
    cols = 4
    layout = h5py.VirtualLayout(shape=(1, PARTS, cols), dtype="<i4")
    want = np.empty((PARTS, cols), np.int64)
    with h5py.File(f"{d}/parts.h5", "w", libver="latest") as f:
        for i in range(PARTS - 4):
            f.create_dataset(f"p{i:04d}", data=values(i, (1, 1, cols)))
    for i in range(PARTS):
        if i >= PARTS - 4:
            write_leaf(f"{d}/parts.h5", "lz4", values(i, (1, 1, cols)), f"p{i:04d}")
        layout[0, i:i + 1, :] = whole("parts.h5", (1, 1, cols), f"p{i:04d}")
        want[i] = values(i, (cols,))
    write_layout(f"{d}/frame.h5", layout)
    read = with_lz4(read_h5py, f"{d}/frame.h5", 0, 1)
    r.valid("parts", d, "frame.h5", 0, 1, want if read is None else read, want, limit=300)


# 9: a refusal names the filter and source the read touches.
def _write_plugin_sources(d, shape):
    import hdf5plugin
    write_plain(f"{d}/src_bzip2.h5", values(1, shape), chunks=(1,) + shape[1:], **hdf5plugin.BZip2())
    # BloscLZ inside: a compression vesk never decodes itself.
    write_plain(f"{d}/src_blosc.h5", values(2, shape), chunks=(1,) + shape[1:], **hdf5plugin.Blosc(cname="blosclz"))
    return True


def recipe_9(r):
    d = r.folder("filters")
    shape = (2, 6, 8)
    plugins = [fixture_setup.only_plugin(p) for p in ("libh5bz2.so", "libH5Zblosc.so")]
    if None in plugins:
        r.skipped.append("recipe 9: no bzip2 or Blosc plugin here to write its sources")
        return
    fixture_setup.with_plugins(plugins, _write_plugin_sources, d, shape)
    layout = h5py.VirtualLayout(shape=(4,) + shape[1:], dtype="<i4")
    layout[0:2] = whole("src_bzip2.h5", shape)
    layout[2:4] = whole("src_blosc.h5", shape)
    write_layout(f"{d}/mid.h5", layout)
    layout = h5py.VirtualLayout(shape=(4,) + shape[1:], dtype="<i4")
    layout[0:4] = whole("mid.h5", (4,) + shape[1:])
    write_layout(f"{d}/top.h5", layout)
    r.refused("bzip2_frame1", d, "top.h5", 0, 1, ["filter 307", "src_bzip2.h5", "is not available"],
              ["filter 32001", "blosc", "Blosc"], plugins="empty")
    r.refused("blosc_frame3", d, "top.h5", 2, 1, ["filter 32001", "src_blosc.h5", "is not available"],
              ["filter 307", "bzip2"], plugins="empty")


# 10: a mapping the read takes nothing of is not checked, though the
# read lies within its bounds: v.h5's even frames are here6.h5's even ones,
# its odd frames gone6.h5's (frames 1-5 of v.h5 lie within the bounds of
# both mappings).
def recipe_10(r):
    d = r.folder("strided")
    shape = (6, 4, 5)
    here = values(1, shape)
    write_plain(f"{d}/here6.h5", here)
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
    layout[0:6:2] = whole("here6.h5", shape)[0:6:2]
    layout[1:6:2] = whole("gone6.h5", shape)[0:6:2]
    write_layout(f"{d}/v.h5", layout)
    for k in (2, 4):
        r.valid(f"frame{k + 1}", d, "v.h5", k, 1, read_h5py(f"{d}/v.h5", k, 1), here[k])
    r.refused("frame4", d, "v.h5", 3, 1, ["gone6.h5 is missing"], ["here6.h5"])


# 11: a source smaller than mapped.
def recipe_11(r):
    d = r.folder("narrow")
    write_plain(f"{d}/narrow.h5", values(1, (3, 4, 16)))
    layout = h5py.VirtualLayout(shape=(3, 4, 32), dtype="<i4")
    wide = whole("narrow.h5", (3, 4, 32))
    layout[:, :, 0:16] = wide[:, :, 0:16]
    layout[:, :, 16:32] = wide[:, :, 16:32]
    write_layout(f"{d}/halves.h5", layout)
    for k in range(3):
        r.refused(f"frame{k + 1}", d, "halves.h5", k, 1, ["narrow.h5"], ["HDF5-DIAG"])
    # Taken whole: libhdf5 pairs the source's elements in order with the
    # wider frames', so the first frame shows the source's first two
    # frames' elements reshuffled, as h5py shows it; the frames past what
    # the source holds are refused.
    layout = h5py.VirtualLayout(shape=(3, 4, 32), dtype="<i4")
    layout[:] = wide
    write_layout(f"{d}/whole.h5", layout)
    narrow = values(1, (3, 4, 16))
    r.valid("whole_frame1", d, "whole.h5", 0, 1, read_h5py(f"{d}/whole.h5", 0, 1), narrow[0:2].reshape(4, 32))
    for k in (1, 2):
        r.refused(f"whole_frame{k + 1}", d, "whole.h5", k, 1, ["narrow.h5 holds 3 frames"], ["HDF5-DIAG"])


# 12: irregular selections over a large space.
BIG = (4000, 4000, 2)


def union(boxes):
    space = h5s.create_simple(BIG)
    op = h5s.SELECT_SET
    for start, count in boxes:
        space.select_hyperslab(start, count, op=op)
        op = h5s.SELECT_OR
    return space


def union_of_slabs(slabs):
    """(start, stride, count, block) slabs over BIG, or'ed."""
    space = h5s.create_simple(BIG)
    op = h5s.SELECT_SET
    for start, stride, count, block in slabs:
        space.select_hyperslab(start, count, stride, block, op=op)
        op = h5s.SELECT_OR
    return space


def one_mapping(path, shape, vspace, sspace):
    """path's /data (int32, fill -3): vspace of shape mapped from sspace
    of /data of src.h5 beside it."""
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_fill_value(np.array(-3, dtype="<i4"))
    dcpl.set_virtual(vspace, b"src.h5", b"data", sspace)
    with h5py.File(path, "w") as f:
        h5d.create(f.id, b"data", h5t.STD_I32LE, h5s.create_simple(shape), dcpl=dcpl)


def recipe_12(r):
    d = r.folder("boxes")
    with h5py.File(f"{d}/src.h5", "w") as f:
        src = f.create_dataset("data", shape=BIG, dtype="<i4", chunks=(1, 1000, 2), fillvalue=-7)
        for k in (0, 1500, 2999, 3000, 3500, 3666, 3999):
            src[k] = values(k, BIG[1:])
    # Both sides 28,000,000 elements, neither one box.
    vspace = union([((0, 0, 0), (3000, 4000, 2)), ((3000, 0, 0), (1000, 2000, 2))])
    sspace = union([((0, 0, 0), (2000, 4000, 2)), ((2000, 0, 0), (2000, 3000, 2))])
    if vspace.get_select_npoints() != sspace.get_select_npoints():
        raise SystemExit("recipe 12: the two sides differ in size")
    one_mapping(f"{d}/v.h5", BIG, vspace, sspace)
    bounds = {"seconds": 10, "megabytes": 1024}
    for first, count in ((0, 1), (3500, 1), (2998, 4)):
        r.valid(f"frames{first + 1}+{count}", d, "v.h5", first, count, read_h5py(f"{d}/v.h5", first, count),
                expect="finishes", **bounds)
    # Both sides 24,000,000 elements in runs of one: the second plane of
    # every second row, paired with the second plane of the rows between.
    # A frame's read must give its values as fast (its runs, not the
    # mapping's 16,000,000, are followed).
    every_second = [((0, 0, 0), (1, 1, 2), (4000, 4000, 1), (1, 1, 1))]
    vspace = union_of_slabs(every_second + [((0, 0, 1), (1, 2, 2), (4000, 2000, 1), (1, 1, 1))])
    sspace = union_of_slabs(every_second + [((0, 1, 1), (1, 2, 2), (4000, 2000, 1), (1, 1, 1))])
    one_mapping(f"{d}/runs.h5", BIG, vspace, sspace)
    for first in (1500, 2999):
        want = read_h5py(f"{d}/runs.h5", first, 1)
        r.valid(f"runs{first + 1}", d, "runs.h5", first, 1, want, expect="values_within", **bounds)


# 13: names with a literal percent sign.
def recipe_13(r):
    """libhdf5 stores a "%" of a source's file or data-set name as "%%";
    only "%b" is a block's number."""
    d = r.folder("percent")
    shape = (2, 8, 6)
    a = values(1, shape)
    write_plain(f"{d}/a.h5", a)
    write_plain(f"{d}/here%1.h5", values(2, shape))
    cases = (("gone%%1.h5", "data", "gone_file"), ("a.h5", "da%%ta", "absent_set"),
             ("here%%1.h5", "data", "here_file"))
    for file, dset, name in cases:
        layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
        layout[:, 0:4] = whole("a.h5", shape)[:, 0:4]
        layout[:, 4:8] = whole(file, shape, dset)[:, 4:8]
        write_layout(f"{d}/{name}.h5", layout, fillvalue=-9)
    r.refused("gone_file", d, "gone_file.h5", 0, 1, ["gone%1.h5 is missing"])
    r.refused("absent_set", d, "absent_set.h5", 1, 1, ["a.h5 holds no data set da%ta"])
    here = np.concatenate([a[:, 0:4], values(2, shape)[:, 4:8]], axis=1)
    for k in range(2):
        r.valid(f"here_frame{k + 1}", d, "here_file.h5", k, 1, read_h5py(f"{d}/here_file.h5", k, 1), here[k])


# 14: a nested virtual data set's holes.
def recipe_14(r):
    """inner.h5 (fill -3) maps rows 0-2 of each frame twice (the later
    mapping wins) and row 3 not at all; top.h5 (fill 0) takes inner.h5
    whole, top2.h5 maps c.h5 (555s) over the frame first, then inner.h5.
    Row 3 is inner.h5's fill value at every level, as inner.h5 read alone
    gives it (libhdf5 1.10.8 leaves it as the buffer held it: h5py shows 0
    and 555), so the values wanted are the fixture's own."""
    d = r.folder("holes")
    shape = (2, 4, 6)
    a, b = values(1, shape), values(2, shape)
    write_plain(f"{d}/a.h5", a)
    write_plain(f"{d}/b.h5", b)
    write_plain(f"{d}/c.h5", np.full(shape, 555, "<i4"))
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
    layout[:, 0:3] = whole("a.h5", shape)[:, 0:3]
    layout[:, 0:3] = whole("b.h5", shape)[:, 0:3]
    write_layout(f"{d}/inner.h5", layout, fillvalue=-3)
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
    layout[:] = whole("inner.h5", shape)
    write_layout(f"{d}/top.h5", layout, fillvalue=0)
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
    layout[:] = whole("c.h5", shape)
    layout[:] = whole("inner.h5", shape)
    write_layout(f"{d}/top2.h5", layout, fillvalue=0)
    want = np.full(shape, -3, np.int64)
    want[:, 0:3] = b[:, 0:3]
    for name in ("inner", "top", "top2"):
        for k in range(2):
            r.valid(f"{name}_frame{k + 1}", d, f"{name}.h5", k, 1, want[k])
        r.valid(f"{name}_sum", d, f"{name}.h5", 0, 2, want.sum(axis=0))


# 15: a mapping that selects nothing.
def recipe_15(r):
    """A data file with no frames yet mapped ahead (h5py's layout[4:4])
    beside the four frames of another."""
    d = r.folder("empty_mapping")
    shape = (4, 8, 6)
    f = values(1, shape)
    write_plain(f"{d}/f.h5", f)
    with h5py.File(f"{d}/e.h5", "w") as out:
        out.create_dataset("data", shape=(0,) + shape[1:], maxshape=(None,) + shape[1:], dtype="<i4")
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
    layout[0:4] = whole("f.h5", shape)
    layout[4:4] = whole("e.h5", shape)[4:4]
    write_layout(f"{d}/v.h5", layout, fillvalue=-1)
    for k in range(4):
        r.valid(f"frame{k + 1}", d, "v.h5", k, 1, read_h5py(f"{d}/v.h5", k, 1), f[k])
    r.valid("sum", d, "v.h5", 0, 4, read_h5py(f"{d}/v.h5", 0, 4), f.astype(np.int64).sum(axis=0))


# 16: as many source files as the process can still open.
ONE_ROW_FILES = 1000


def recipe_16(r):
    """A frame of 1,000 one-row source files, read under a limit of 1,024
    open files (soft and hard), as h5py reads it; under 512 refused saying
    how many files the reading process could still open."""
    d = r.folder("thousand_rows")
    want = row_files(d, ONE_ROW_FILES)
    r.valid("limit1024", d, "rows.h5", 0, 1, want, nofile=[1024, 1024])
    # (count_said: the test reads frames of the first N row files, N the
    # number the refusal says, to see that it is the true one.)
    r.refused("limit512", d, "rows.h5", 0, 1,
              ["in more files than the reading process can hold open at once ("], ["(512)", "cannot open"],
              nofile=[512, 512], count_said={"sources": "row_{:05d}.h5", "shape": [1, 1, 4],
                                             "want": "16_limit1024.npy"})


# 17: a mapping of a million runs.
def recipe_17(r):
    """One mapping whose sides are checkerboards of a 1000 x 1000 frame
    over 2 frames (1,000,000 elements in runs of one each side): a frame
    reads as h5py reads it, in at most 1.5 times h5py's processor time (most of
    either is libhdf5's decode of the mappings as the data set is opened,
    some 20 s: done once, in the reading process)."""
    d = r.folder("checkerboard")
    shape = (2, 1000, 1000)
    with h5py.File(f"{d}/src.h5", "w") as f:
        f.create_dataset("data", data=values(1, shape), chunks=(1, 250, 1000))
    vspace = h5s.create_simple(shape)
    sspace = h5s.create_simple(shape)
    for space, first in ((vspace, 0), (sspace, 1)):
        # Even rows from column `first`, odd rows from the other column.
        space.select_hyperslab((0, 0, first), (2, 500, 500), (1, 2, 2), (1, 1, 1))
        space.select_hyperslab((0, 1, 1 - first), (2, 500, 500), (1, 2, 2), (1, 1, 1), op=h5s.SELECT_OR)
    one_mapping(f"{d}/v.h5", shape, vspace, sspace)
    bounds = {"h5py_times": 1.5, "megabytes": 1024}
    for k in range(2):
        r.valid(f"frame{k + 1}", d, "v.h5", k, 1, read_h5py(f"{d}/v.h5", k, 1), expect="values_within", **bounds)


# 18: the words of a source that is there but not read.
def recipe_18(r):
    """Sources that are a file of no bytes, a file that is no HDF5 file, and
    a circle through a source named "." (the file itself)."""
    d = r.folder("words")
    shape = (2, 4, 6)
    write_plain(f"{d}/a.h5", values(1, shape))
    open(f"{d}/empty.h5", "wb").close()
    with open(f"{d}/text.h5", "w") as f:
        f.write("not an HDF5 file\n")
    for name in ("empty", "text"):
        layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
        layout[:, 0:2] = whole("a.h5", shape)[:, 0:2]
        layout[:, 2:4] = whole(f"{name}.h5", shape)[:, 2:4]
        write_layout(f"{d}/v_{name}.h5", layout)
    r.refused("empty", d, "v_empty.h5", 0, 1, ["empty.h5 is empty"], ["missing"])
    r.refused("text", d, "v_text.h5", 0, 1, ["text.h5 is there, but it is not an HDF5 file"], ["missing"])
    # circle.h5: /one takes /two of the file itself, /two takes /one.
    with h5py.File(f"{d}/circle.h5", "w") as f:
        for here, there in (("one", "two"), ("two", "one")):
            layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
            layout[:] = whole(".", shape, there)
            f.create_virtual_dataset(here, layout)
    r.refused("circle", d, "circle.h5", 0, 1, ["circle.h5 is a source of itself"], ["\n. is a source", ": . is"],
              dataset="/one")
    emptied(r, d)


def emptied(r, d):
    """Sources emptied after their virtual data set was written, each taken
    whole: a frame of 4 x 6 from a source of 4 rows of 6 (now 0 x 6), and
    three frames from a source of three (now none). Its frames counted as
    the source holds them, on both sides."""
    for name, shape, frames in (("emptied", (4, 6), (1, 4, 6)), ("emptied3", (3, 4, 6), (3, 4, 6))):
        with h5py.File(f"{d}/{name}_src.h5", "w") as f:
            f.create_dataset("data", data=values(3, shape), chunks=(1,) + shape[1:], maxshape=(None,) + shape[1:])
        layout = h5py.VirtualLayout(shape=frames, dtype="<i4")
        layout[0 if len(shape) == 2 else slice(None)] = whole(f"{name}_src.h5", shape)
        write_layout(f"{d}/{name}.h5", layout, fillvalue=-1)
        with h5py.File(f"{d}/{name}_src.h5", "a") as f:
            f["data"].resize((0,) + shape[1:])
    r.refused("emptied", d, "emptied.h5", 0, 1, ["emptied_src.h5 holds 0 frames of data, not 4"], ["not 24"])
    r.refused("emptied3", d, "emptied3.h5", 1, 1, ["emptied3_src.h5 holds 0 frames of data, not 2"], ["not 48"])


# 19: frames mapped from other frames of their own data set.
def recipe_19(r):
    """Frames whose source is another frame of their own data set (source
    file "."): own.h5's frame 1 is its frame 2, which leaf.h5's frame 1
    gives; chain.h5's frame k its frame k + 1, the last leaf.h5's; back.h5's
    /one frame 1 is /two's frame 1, which is /one's frame 2, leaf.h5's frame
    2. Each frame and the sums read with the fixture's own numbers (h5py
    reads each frame alone so; libhdf5 1.10.8 gives zeros for a frame read
    together with the frame that maps it, which h5py shows). A true circle,
    a read that comes back to the elements it reads, is refused: self.h5's
    frame 1 maps itself, mutual.h5's two frames each other."""
    d = r.folder("own_frames")
    shape = (2, 4, 6)
    leaf = values(1, shape)
    write_plain(f"{d}/leaf.h5", leaf)

    def own(name, maps, frames=2, dset="data", fill=-1):
        """name's dset: frame k mapped from maps[k], (file, data set, frame)."""
        layout = h5py.VirtualLayout(shape=(frames,) + shape[1:], dtype="<i4")
        for k, (file, source, frame) in enumerate(maps):
            held = frames if file == "." else shape[0]
            layout[k] = whole(file, (held,) + shape[1:], source)[frame]
        with h5py.File(f"{d}/{name}", "a") as f:
            f.create_virtual_dataset(dset, layout, fillvalue=fill)

    own("own.h5", [(".", "data", 1), ("leaf.h5", "data", 0)])
    own("chain.h5", [(".", "data", k + 1) for k in range(4)] + [("leaf.h5", "data", 1)], frames=5)
    own("back.h5", [(".", "two", 0), ("leaf.h5", "data", 1)], dset="one")
    own("back.h5", [(".", "one", 1), ("leaf.h5", "data", 0)], dset="two")
    cases = (("own", "own.h5", "data", [leaf[0], leaf[0]]), ("chain", "chain.h5", "data", [leaf[1]] * 5),
             ("back", "back.h5", "one", [leaf[1], leaf[1]]))
    for name, file, dset, frames in cases:
        for k, frame in enumerate(frames):
            r.valid(f"{name}_frame{k + 1}", d, file, k, 1, frame, read_h5py(f"{d}/{file}", k, 1, dset),
                    dataset="/" + dset)
        r.valid(f"{name}_sum", d, file, 0, len(frames), np.sum(frames, axis=0, dtype=np.int64), dataset="/" + dset)
    own("self.h5", [(".", "data", 0), ("leaf.h5", "data", 1)])
    own("mutual.h5", [(".", "data", 1), (".", "data", 0)])
    says = ["the data set maps itself: the file is damaged"]
    r.refused("self_frame1", d, "self.h5", 0, 1, says, ["HDF5-DIAG"])
    r.valid("self_frame2", d, "self.h5", 1, 1, leaf[1], read_h5py(f"{d}/self.h5", 1, 1))
    for k in range(2):
        r.refused(f"mutual_frame{k + 1}", d, "mutual.h5", k, 1, says, ["HDF5-DIAG"])


# 20: virtual data sets of every element type a detector writes.
MODULE_ROWS, MODULE_COLS = 4, 10
# The virtual data set's type, then the types of its three module files
# when they are not its own, each module's values the numbers it holds
# (offset and scale of the module's values, 0 + place onwards), past the
# virtual type's range where a source's type reaches further.
ELEMENT_TYPES = {
    "u16": ("<u2", ("<i4", "<u1", "<f8"), ((-5, 1), (0, 1), (65400, 1))),
    "i16": ("<i2", ("<u2", "<i4", "<u1"), ((32700, 1), (-400, 1), (0, 1))),
    "u32": ("<u4", ("<u2", "<i8", "<f4"), ((0, 1), (3000000, 1000), (70000, 1))),
    "f32": ("<f4", ("<i4", "<u2", "<i2"), ((-200000, 1000), (40000, 1), (-300, 1))),
}


def module_values(m, offset, scale, dtype, frames=2):
    """Module m's frames: offset + scale * (100 m + 10 f + place), in
    dtype's range for the module files of the virtual type itself."""
    place = np.arange(MODULE_ROWS * MODULE_COLS).reshape(MODULE_ROWS, MODULE_COLS)
    raw = np.stack([offset + scale * (100 * m + 10 * f + place) for f in range(frames)]).astype(np.int64)
    if np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        raw = np.clip(raw, info.min, info.max)
    return raw.astype(dtype)


def recipe_20(r):
    """Virtual data sets of the element types a detector writes (uint16,
    int16, uint32, float32), each frame three modules of four rows from
    three files: over files of their own type, and over files of other
    types whose values reach past the virtual type's range (libhdf5 clips
    them to it, as h5py shows). Each frame and the sum of both read as h5py
    reads them."""
    d = r.folder("element_types")
    for name, (vtype, others, numbers) in ELEMENT_TYPES.items():
        for variant, types in (("same", (vtype,) * 3), ("other", others)):
            layout = h5py.VirtualLayout(shape=(2, 3 * MODULE_ROWS, MODULE_COLS), dtype=vtype)
            for m, (stype, (offset, scale)) in enumerate(zip(types, numbers)):
                module = f"{name}_{variant}_m{m}.h5"
                write_plain(f"{d}/{module}", module_values(m, offset, scale, stype), chunks=(1, MODULE_ROWS, MODULE_COLS),
                            compression="gzip")
                layout[:, m * MODULE_ROWS:(m + 1) * MODULE_ROWS] = whole(module, (2, MODULE_ROWS, MODULE_COLS))
            file = f"{name}_{variant}.h5"
            write_layout(f"{d}/{file}", layout, fillvalue=7)
            with h5py.File(f"{d}/{file}", "r") as f:
                if f["data"].dtype != np.dtype(vtype):
                    raise SystemExit(f"recipe 20: {file} is not of {vtype}")
            for k in range(2):
                r.valid(f"{name}_{variant}_frame{k + 1}", d, file, k, 1, read_h5py(f"{d}/{file}", k, 1))
            r.valid(f"{name}_{variant}_sum", d, file, 0, 2, read_h5py(f"{d}/{file}", 0, 2))


RECIPES = {n: globals()[f"recipe_{n}"] for n in range(1, 21)}


def write(number, out):
    r = Recipe(number, out)
    RECIPES[number](r)
    r.save()


# The recipes whose files a plugin writes.
WRITTEN_BY_PLUGINS = (6, 9)


def write_plugin_recipes(out):
    for number in WRITTEN_BY_PLUGINS:
        os.makedirs(os.path.join(out, str(number)))
        write(number, os.path.join(out, str(number)))


if __name__ == "__main__":
    if len(sys.argv) == 2:
        fixture_setup.replace_folder(sys.argv[1], write_plugin_recipes)
    elif len(sys.argv) != 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) not in RECIPES:
        sys.exit(__doc__)
    else:
        fixture_setup.replace_folder(sys.argv[2], lambda out: write(int(sys.argv[1]), out))
