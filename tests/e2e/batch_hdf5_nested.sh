#!/usr/bin/env bash
# Virtual data sets whose sources are virtual data sets, through vesk -sa:
# the files of scripts/make-fixtures-hdf5-nested.py, one row each. For every
# storage of the data files (LZ4, bitshuffle with no compression, LZ4 or
# Zstandard inside, deflate, Blosc, contiguous) a frame and a sum two and
# three levels down (runs of whole frames), through the halves of frames
# (libhdf5's read in the reading process), and through mappings that overlap
# (libhdf5 gives a frame two mappings take the last one's values), one and
# two levels down, must give the values h5py reads; Blosc with the system's
# plugin folder, every other storage with HDF5's plugins off. A read whose
# source one, two or three levels down is damaged, needs a filter not available
# (its name longer than 256 bytes, said whole), is a folder, is missing or
# holds frames libhdf5 cannot read (said in its words) must fail (status 255,
# no output) in words naming the frames read and the file given, the
# source's file, the data set it is a source of where that is deeper than
# the file given (a frame read through a shifted chain named as read), and
# the cause, never with a reason-less "could not read"; so
# must two data sets that map each other (libhdf5 would follow them round
# until the reading process faults), through whole frames and through halves.
# Mappings that take a source's frames apart (every second or third frame,
# blocks of frames, frames picked one by one), one and two levels down over
# contiguous, deflate and bitshuffle-LZ4 sources, a source shared two levels
# down by two ways and a chain of 16 virtual data sets read as h5py reads
# them, with no sanitizer's report (the sanitizer pass runs this script);
# a chain of 17 is refused saying how deep it goes, and a refusal naming a
# source by a name of 3,000 characters keeps its reason.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-nested.py"
hdf5_batch_python <<'PY'
import concurrent.futures
import os
import re

import numpy as np

from batch_check import check, failures, finish, skip
from hdf5_batch import WORK as work, clean, run_sa, same_values

fx = os.path.join(work, "fx")
out = os.path.join(work, "out")
os.makedirs(out)
system_plugins = "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins"
long_name = open(os.path.join(fx, "long_filter_name.txt")).read()

# What each refusal must say (besides the file given): the source's file
# and the cause, by what is wrong with the source.
REFUSALS = {
    "damaged": ("bad_damaged.h5", "the chunk at (1, 0, 0) of /data", "the file is damaged"),
    "filter": (f"filter 33335 ({long_name}) is not available", "bad_filter.h5"),
    "folder": ("bad_folder.h5: not a regular file",),
    "missing": ("bad_missing.h5 is missing",),
    "circle": ("circle_", "is a source of itself through its sources: the file is damaged"),
    # Where the frames lie past the end, or libhdf5's own words for it.
    "far": ("bad_far.h5", ("holds its frames past its end", 'cannot be read: HDF5 says "')),
    "deep": ("deep_1.h5 maps sources more than 16 levels deep",),
    # The name shortened in its middle, its end and the reason kept.
    "longname": ("cannot be read: xxxx", "...", "/long_missing_source.h5 is missing"),
    # A refusal past the 1,024 bytes the reading process answers in: its
    # start and its end kept, the middle of the filter's name left out.
    "longer": ("frame 5 of /entry/data/data in bad_longer_l2.h5 cannot be read: filter 33337 (longer filter name o",
               "o...o", "o tail) is not available to read bad_longer.h5 (a source of /data in bad_longer_l1.h5)."),
}
# ... and must not say.
NOT_SAID = {"damaged": ("may be",), "filter": ("damaged",), "folder": ("damaged",), "missing": ("damaged",),
            "circle": ("may be", "signal"), "far": ("gives no reason", "good_a.h5"), "deep": ("damaged", "signal"),
            "longname": ("damaged", "d" * 300), "longer": ("damaged", "o" * 977)}

cases = [line.split() for line in open(os.path.join(fx, "cases.txt")) if line.strip()]


def run(name, kind, first, count, file):
    plugins = system_plugins if name.startswith("blosc") else ""
    target = os.path.join(out, name + ".img")
    rc, err, seconds = run_sa(["-smv32bits", "-slab", str(int(first) + 1), "-slabs", count, file + ".h5", target],
                              cwd=fx, plugins=plugins, limit=120)
    return name, kind, file, rc, err, target


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(lambda c: run(*c), cases))

for name, kind, file, rc, err, target in results:
    if kind == "valid":
        same_values(name, rc, err, target, np.load(os.path.join(fx, name + ".npy")))
        continue
    what = name.split("_")[1]
    check(rc == 255 and not os.path.exists(target) and clean(err), f"{name}: status {rc}\n{err[-600:]}")
    holds = (f"{file}.h5",) + REFUSALS[what]
    # The file given is named as given, never by the whole path a source's
    # open of it (a circle's) found.
    lacks = NOT_SAID[what] + ("could not read", "HDF5-DIAG", f"/{file}.h5")
    if name == "refused_filter_alone":
        holds, lacks = (f"filter 33335 ({long_name}) is not available",), ("damaged",)
    if name == "refused_far_alone":
        holds = ('/data of bad_far.h5 cannot be read: HDF5 says "',)
    # (A tuple of words: any one of them.)
    missing = [w for w in holds if not any(one in err for one in (w if isinstance(w, tuple) else (w,)))]
    wrong = [w for w in lacks if w in err]
    check(not missing and not wrong, f"{name}: does not say {missing}, says {wrong}\n{err[-900:]}")
    # The frames named are the ones read, in the file given; a cause found
    # below the first level says whose source it is: the data set of the
    # file one level above the source (the same for every depth here).
    # (A sum is read a frame at a time: one of its frames. A source that is
    # no file is refused as the data set is opened, before any frame.)
    if what in ("damaged", "filter", "folder", "missing", "far") and "alone" not in name:
        first, count = (int(n) for n in next((c[2], c[3]) for c in cases if c[0] == name))
        said = re.search(r"frames? (\d+)(?:-(\d+))? of \S+ in " + re.escape(file) + r"\.h5 cannot be read: ", err)
        opened = name == "refused_folder_l1" and f"the HDF5 dataset /data of {file}.h5 cannot be read: " in err
        check(opened or (said and first < int(said[1]) <= int(said[2] or said[1]) <= first + count),
              f"{name}: does not name frames of {first + 1}-{first + count} in {file}.h5\n{err[-900:]}")
        holder = f"(a source of /data in bad_{what}_l1.h5)"
        if file.endswith("_l1"):
            check("(a source of" not in err, f"{name}: a source of the file read said to be deeper\n{err[-900:]}")
        else:
            check(holder in err, f"{name}: does not say '{holder}'\n{err[-900:]}")
    if what == "deep":
        check("(a source of /data in deep_2.h5)" in err, f"{name}: whose source is too deep not said\n{err[-900:]}")
    # Every line said fits where a reason is handed on whole.
    check(max(map(len, err.splitlines() or [""])) < 1024, f"{name}: a line of {len(err)} characters")

# The table's rows are each written: a storage or a refusal whose case the
# fixture script no longer writes would go unchecked.
names = {r[0] for r in results}
STRIDED = ("s2", "s2_sum", "s3", "s3_sum", "blocks", "blocks_sum", "picked", "picked_sum", "s2s2", "s2s2_sum",
           "s2s3", "s2s3_sum")
for storage in ("lz4", "bsnone", "bslz4", "bszstd", "deflate", "contiguous"):
    for read in ("l2", "l2_sum", "l3", "l3_sum", "halves", "halves_sum", "over", "over_sum", "over2") + (
            STRIDED if storage in ("contiguous", "deflate", "bslz4") else ()):
        check(f"{storage}_{read}" in names, f"{storage}_{read}: the fixture script wrote no such case")
for name in ("diamond", "diamond_sum", "deep16", "refused_missing_shifted"):
    check(name in names, f"{name}: the fixture script wrote no such case")
LEVELS = {"circle": ("", "_halves"), "deep": ("",), "longname": ("",), "longer": ("",)}
for what in REFUSALS:
    for level in LEVELS.get(what, ("_l1", "", "_l3", "_halves")):
        check(f"refused_{what}{level}" in names, f"refused_{what}{level}: the fixture script wrote no such case")
if "blosc_l2" not in names:
    skip("Blosc's data files (no system Blosc plugin to write them)")
finish()
PY
