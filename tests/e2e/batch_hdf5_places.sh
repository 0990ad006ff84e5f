#!/usr/bin/env bash
# Where the data files of an HDF5 master are found, and what a virtual data
# set (VDS) reads when one is absent, through vesk -sa: the files of
# scripts/make-fixtures-hdf5-places.py. Each master that reads is read from
# another working folder, by its own name, through a relative and through an
# absolute symbolic link in a third folder, and as a link in a folder of
# links to its data files, the master itself kept alone elsewhere (found
# beside the name, as libhdf5 finds them), and must give the values h5py
# reads; a master whose data file is missing, cut or a folder must fail
# (status 255, no output) naming that data file (a frame refused on one
# line), with no raw error text, as must a frame whose split halves' source
# is one frame short (a short source's frame is refused in whole words: the
# frames the source holds and those the frame needs, h5py's numbers) and a
# frame past the block file (removed, cut or a folder) where a
# pattern-named VDS stops; a VDS over Blosc data files with
# no plugin must name the filter, and with Blosc's plugin give h5py's values
# (runs of whole frames, halves of frames, a pattern-named source), also
# where Blosc's chunks were coded with another compressor than its
# parameters name (BloscLZ or Zstd under LZ4's; LZ4 under BloscLZ's, whose
# whole frames are read with no plugin). The filters of the viewer's own
# (bitshuffle-LZ4 and -Zstandard, LZ4, LZF) are read with HDF5's plugins
# off, behind every kind of master.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-places.py"
hdf5_batch_python <<'PY'
import concurrent.futures
import os
import re
import shutil

import h5py
import numpy as np

from batch_check import check, finish
from hdf5_batch import WORK as work, clean, run_sa, same_values

fx = os.path.join(work, "fx")
run_dir = os.path.join(fx, "run")
proc = os.path.join(work, "proc")  # where the masters are linked to
other = os.path.join(work, "other")  # the working folder of every read
moved = os.path.join(work, "moved")  # a master alone, its sources named by HDF5_VDS_PREFIX
lone = os.path.join(work, "lone")  # each master alone, linked from view
view = os.path.join(work, "view")  # links to a master and to every other file of the run
out = os.path.join(work, "out")
for d in (proc, other, moved, lone, view, out):
    os.makedirs(d)
no_plugins = os.path.join(work, "no-plugins")
os.makedirs(no_plugins)

cases = [line.split() for line in open(os.path.join(fx, "cases.txt")) if line.strip()]
files = sorted({c[4] for c in cases})
for f in files:
    os.symlink(os.path.join("..", "fx", "run", f), os.path.join(proc, "rel_" + f))
    os.symlink(os.path.join(run_dir, f), os.path.join(proc, "abs_" + f))
for f in ("master_vds.h5", "pattern_lz4.h5"):
    shutil.copy(os.path.join(run_dir, f), os.path.join(moved, f))
for f in os.listdir(run_dir):
    if f in files:
        shutil.copy(os.path.join(run_dir, f), os.path.join(lone, f))
        os.symlink(os.path.join("..", "lone", f), os.path.join(view, f))
    else:
        os.symlink(os.path.join(run_dir, f), os.path.join(view, f))

runs = []
for name, kind, first, count, file in cases:
    runs.append((name, kind, first, count, os.path.join("..", "fx", "run", file), {}))
    # Blosc's chunks under another compressor's parameters are about how
    # the chunks are read, not where the data files are found: read once.
    if name.startswith("bloscenv_"):
        continue
    for how in ("rel", "abs"):
        runs.append((f"{name}_{how}", kind, first, count, os.path.join("..", "proc", f"{how}_{file}"), {}))
    runs.append((f"{name}_view", kind, first, count, os.path.join("..", "view", file), {}))
for name, file in (("vds", "master_vds.h5"), ("pattern_lz4", "pattern_lz4.h5")):
    first, count = next((c[2], c[3]) for c in cases if c[0] == name)
    runs.append((f"{name}_prefix", "valid", first, count, os.path.join("..", "moved", file),
                 {"HDF5_VDS_PREFIX": run_dir}))


def run(name, kind, first, count, path, extra):
    plugins = {"blosc": no_plugins, "plugin": os.path.join(fx, "plugins")}.get(kind, "")
    target = os.path.join(out, name + ".img")
    frames = ["-slab", str(int(first) + 1), "-slabs", count]
    rc, err, _ = run_sa(["-smv32bits", *frames, path, target], cwd=other, plugins=plugins, env=extra)
    return name, kind, rc, err, target


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(lambda r: run(*r), runs))
given = {r[0]: r[4] for r in runs}


def too_few_frames(said, master, frame, source):
    """The refusal of frame (from 0) of the fixture's master, whose source
    holds fewer frames than the frame needs of it, in its whole words, the
    master named as said: the frames the source holds and those the frame
    needs of it, as h5py reads the source and the master's mapping."""
    with h5py.File(os.path.join(run_dir, source), "r") as f:
        held = f["/entry/data/data"].shape[0]
    need = None
    with h5py.File(os.path.join(run_dir, master), "r") as f:
        dcpl = f["/entry/data/data"].id.get_create_plist()
        for i in range(dcpl.get_virtual_count()):
            lo, hi = dcpl.get_virtual_vspace(i).get_select_bounds()
            if dcpl.get_virtual_filename(i) != source or not lo[0] <= frame <= hi[0]:
                continue
            # The source's first frame mapped (0 where all of it is).
            mapped = dcpl.get_virtual_srcspace(i)
            first = 0 if mapped.get_select_type() == h5py.h5s.SEL_ALL else mapped.get_select_bounds()[0][0]
            need = first + frame - lo[0] + 1
    check(need is not None and need > held, f"{master}: frame {frame + 1} is not mapped past the end of {source}")
    return (f"Vesk: frame {frame + 1} of /entry/data/data in {said} cannot be read: {source} holds {held} frames "
            f"of /entry/data/data, not {need}.")


# The frame of a short source (named by the case's kind): its refusal said
# whole, the frames the source holds and those the frame needs of it.
SHORT_FRAMES = ("short_frame", "halfshort_frame")

for name, kind, rc, err, target in results:
    base = name[:-4] if name.endswith(("_rel", "_abs")) else name
    base = base[:-5] if base.endswith("_view") else base
    base = base[:-7] if base.endswith("_prefix") else base
    if kind in ("valid", "plugin"):
        same_values(name, rc, err, target, np.load(os.path.join(fx, base + ".npy")))
        continue
    says = "filter 32001 (blosc) is not available" if kind == "blosc" else kind.split(":", 1)[1]
    check(rc == 255 and not os.path.exists(target) and clean(err),
          f"{name}: status {rc}, output {os.path.exists(target)}\n{err[-600:]}")
    check(says in err, f"{name}: no message naming '{says}'\n{err[-600:]}")
    if base in SHORT_FRAMES:
        first, master = next((int(c[2]), c[4]) for c in cases if c[0] == base)
        words = too_few_frames(given[name], master, first, says)
        check(words in err, f"{name}: the refusal does not say '{words}'\n{err[-600:]}")
    # A frame refused is said once, as the external-link master says its
    # missing data file.
    lines = [line for line in err.splitlines() if says in line and re.search(r"frames? [0-9]", line)]
    check(len(lines) <= 1, f"{name}: {len(lines)} lines name '{says}', expected one\n{err[-600:]}")
    # The reason is said in words: no raw library status (a missing filter
    # is named as it is for an external-link master).
    check(kind == "blosc" or not re.search(r"[0-9]read error -?[0-9]+ on", err) and "-1 bytes" not in err and "damaged" not in err.replace(
        "missing or damaged", ""), f"{name}: raw error text\n{err[-600:]}")
# The fixture script writes the table of cases: a behaviour whose case it
# no longer writes would go unchecked, so each is named here.
for needed in ("ext", "vds", "gz", "middle_3", "gap", "missing_frame", "cut_frame", "folder_frame",
               "short_frame", "halves_frame", "swapped", "halfmissing_frame", "halfcut_frame",
               "swapmissing_frame", "swapcut_frame", "pattern_bslz4", "pattern_lz4", "pattern_lzf",
               "blosclz", "blosclz_halves", "blosclz_pattern", "blosclz_halves_plugin",
               "blosclz_pattern_plugin", "halfshort_held", "halfshort_frame", "halfshort_sum",
               "pattern_gone_first", "pattern_gone_frame", "pattern_cut_frame", "pattern_dir_frame",
               "pattern_dir_sum", "bszstd_ext", "bszstd_ext_sum", "bszstd_vds", "bszstd_halves",
               "bszstd_pattern", "bszstd_pattern_sum", "bloscenv_blosclz", "bloscenv_blosclz_plugin_sum",
               "bloscenv_zstd_plugin", "bloscenv_blosclz_halves_plugin", "bloscenv_zstd_halves",
               "bloscenv_lz4", "bloscenv_lz4_halves_plugin_sum"):
    check(any(r[0] == needed for r in results), f"{needed}: the fixture script wrote no such case")
finish()
PY
