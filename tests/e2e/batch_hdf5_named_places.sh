#!/usr/bin/env bash
# Where the parts an HDF5 file names are looked for: the file of an external
# link, a virtual data set's source, a pattern's ("%b") block and a raw file
# of external storage, each row of one table read by vesk -sa and by h5py
# (libhdf5, the judge of where a part is) in the same working folder with
# the same environment. Every candidate place holds a file of its own
# values, so that the values read say which place was taken. A row reads
# h5py's values, or is refused naming the part where h5py finds none (a
# virtual data set's fill value, an external link or raw file that does not
# open): relative and absolute names, an absolute name whose folder is gone
# (a collection copied home; its file beside the master or in the working
# folder only), parts named by bare numbers (the reads given another HDF5
# file as standard input, which a descriptor's name would reach), "..",
# prefixes with empty entries and "${ORIGIN}" (of a master in the working
# folder too, read from its file or unpacked into memory), the working
# folder elsewhere and holding a decoy, and masters reached through
# symbolic links. A raw file that is a FIFO or a folder is refused at once.
# Under strace, no read opens a descriptor's name (standard input's, ...)
# as a part, also where libhdf5 finds a pattern's extent itself.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
unset HDF5_EXTFILE_PREFIX
hdf5_batch_python <<'PY'
import concurrent.futures
import gzip
import os
import re
import shutil
import subprocess
import sys

import numpy as np

from batch_check import check, finish, skip
from hdf5_batch import VESK, WORK, FACTOR, clean
from save_check import read_smv

sys.path.insert(0, os.path.join(os.environ["VESK_SOURCE_DIR"], "scripts"))
import fixture_setup  # noqa: E402,F401  (before h5py: no HDF5 filter plugins)
import h5py  # noqa: E402

SHAPE = (6, 8)
FILL = -5
N = 2  # frames of every part


def d(*p):
    path = os.path.join(WORK, *p)
    os.makedirs(path, exist_ok=True)
    return path


def part(path, value, frames=N):
    """An HDF5 file whose frames hold value * 1000 + frame number + pixel."""
    data = np.arange(frames * SHAPE[0] * SHAPE[1], dtype="<i4").reshape((frames,) + SHAPE) % 97
    data += value * 1000
    with h5py.File(path, "w") as f:
        f.create_dataset("/entry/data/data", data=data)


def ext_master(path, target):
    with h5py.File(path, "w") as f:
        f["/entry/data/data_000001"] = h5py.ExternalLink(target, "/entry/data/data")


def vds_master(path, target, half=False):
    layout = h5py.VirtualLayout(shape=(N,) + SHAPE, dtype="<i4")
    source = h5py.VirtualSource(target, "/entry/data/data", shape=(N,) + SHAPE)
    if half:  # halves of frames: libhdf5's read, the sources checked before it
        layout[:, :, :4] = source[:, :, :4]
    else:
        layout[:] = source[:]
    with h5py.File(path, "w") as f:
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=FILL)


def pattern_master(path, pattern, blocks, half=False):
    """Block b maps frame b (its left half only when half: libhdf5's own read
    of a pattern, whose extent libhdf5 finds by opening the blocks)."""
    dims = (blocks,) + SHAPE
    box = (1, SHAPE[0], SHAPE[1] // 2 if half else SHAPE[1])
    vspace = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + SHAPE)
    vspace.select_hyperslab((0, 0, 0), (h5py.h5s.UNLIMITED, 1, 1), (1, 1, 1), box)
    sspace = h5py.h5s.create_simple((1,) + SHAPE)
    sspace.select_hyperslab((0, 0, 0), (1, 1, 1), None, box)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, pattern.encode(), b"/entry/data/data", sspace)
    dcpl.set_fill_value(np.array([FILL], dtype="<i4"))
    with h5py.File(path, "w") as f:
        space = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + SHAPE)
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_I32LE, space, dcpl=dcpl)


def raw_master(path, raw):
    with h5py.File(path, "w") as f:
        f.create_dataset("/entry/data/data", shape=(N,) + SHAPE, dtype="<i4",
                         external=[(raw, 0, N * SHAPE[0] * SHAPE[1] * 4)])


def raw_file(path, value):
    data = (np.arange(N * SHAPE[0] * SHAPE[1], dtype="<i4") % 89 + value * 1000).astype("<i4")
    data.tofile(path)


m, cwd, pre, sub, home, lnk, bare, elsewhere, inner = (
    d("m"), d("cwd"), d("pre"), d("m", "sub"), d("home"), d("lnk"), d("bare"), d("elsewhere"), d("m", "inner"))
out = d("out")
# s.h5 in each place a name may be looked for, each of its own values.
for folder, value in ((m, 1), (pre, 2), (cwd, 3), (sub, 4), (lnk, 5)):
    part(os.path.join(folder, "s.h5"), value)
part(os.path.join(cwd, "only_cwd.h5"), 6)
part(os.path.join(m, "up.h5"), 7)
other = os.path.join(WORK, "other.h5")  # standard input of every read
part(other, 9)
for k in ("ext", "vds"):
    make = ext_master if k == "ext" else vds_master
    make(os.path.join(m, f"{k}.h5"), "s.h5")
    make(os.path.join(m, f"{k}_cwd.h5"), "only_cwd.h5")
    make(os.path.join(inner, f"{k}_up.h5"), "../up.h5")
    make(os.path.join(m, f"{k}_abs.h5"), os.path.join(pre, "s.h5"))
    # An absolute name whose folder is gone, its file in the working folder
    # only (not beside the master, nor in the root folder).
    make(os.path.join(m, f"{k}_abs_cwd.h5"), "/beamline/visit/only_cwd.h5")
    # A collection copied home: its link names the beamline's folder.
    make(os.path.join(home, f"{k}_home.h5"), "/beamline/visit/scan7_000001.h5")
    make(os.path.join(bare, f"{k}_0.h5"), "0")
    os.symlink(os.path.join(m, f"{k}.h5"), os.path.join(lnk, f"{k}.h5"))
    os.symlink(os.path.join(m, f"{k}.h5"), os.path.join(elsewhere, f"{k}.h5"))
part(os.path.join(home, "scan7_000001.h5"), 8)
vds_master(os.path.join(m, "vds_half_gone.h5"), "gone.h5", half=True)
# Blocks named "%b": 0, 1 and 2 beside their master.
pat = d("pat")
pattern_master(os.path.join(pat, "pat.h5"), "%b", 3)
pattern_master(os.path.join(pat, "half.h5"), "%b", 3, half=True)
for b in range(3):
    part(os.path.join(pat, str(b)), 20 + b, frames=1)
pattern_master(os.path.join(m, "pat_pre.h5"), "blk_%b.h5", 2)
for b in range(2):
    part(os.path.join(pre, f"blk_{b}.h5"), 30 + b, frames=1)
    part(os.path.join(cwd, f"blk_{b}.h5"), 40 + b, frames=1)
# Blocks named in other ways: by an absolute name (there, and gone with its
# blocks beside the master), under "${ORIGIN}/sub", by "..", and beside a
# link to their master (other blocks of the name beside the master itself).
pattern_master(os.path.join(m, "pat_abs.h5"), os.path.join(pre, "blk_%b.h5"), 2)
pathome = d("pathome")
pattern_master(os.path.join(pathome, "pat_home.h5"), "/beamline/visit/hblk_%b.h5", 2)
pattern_master(os.path.join(m, "pat_sub.h5"), "sblk_%b.h5", 2)
pattern_master(os.path.join(inner, "pat_up.h5"), "../ublk_%b.h5", 2)
pattern_master(os.path.join(m, "pat_lnk.h5"), "lblk_%b.h5", 2)
os.symlink(os.path.join(m, "pat_lnk.h5"), os.path.join(lnk, "pat_lnk.h5"))
for b in range(2):
    part(os.path.join(pathome, f"hblk_{b}.h5"), 50 + b, frames=1)
    part(os.path.join(sub, f"sblk_{b}.h5"), 60 + b, frames=1)
    part(os.path.join(m, f"ublk_{b}.h5"), 70 + b, frames=1)
    part(os.path.join(lnk, f"lblk_{b}.h5"), 80 + b, frames=1)
    part(os.path.join(m, f"lblk_{b}.h5"), 90 + b, frames=1)
# Raw files of external storage.
raw = d("raw")
raw_master(os.path.join(raw, "raw.h5"), "r.raw")
raw_file(os.path.join(raw, "r.raw"), 11)
raw_file(os.path.join(cwd, "r.raw"), 12)
raw_master(os.path.join(raw, "raw_fifo.h5"), "f.raw")
os.mkfifo(os.path.join(raw, "f.raw"))
raw_master(os.path.join(raw, "raw_dir.h5"), "d.raw")
os.makedirs(os.path.join(raw, "d.raw"))
os.symlink(os.path.join(raw, "raw.h5"), os.path.join(lnk, "raw.h5"))
raw_master(os.path.join(raw, "raw_abs.h5"), os.path.join(cwd, "r.raw"))
raw_master(os.path.join(d("raw", "inner"), "raw_up.h5"), "../r.raw")
raw_file(os.path.join(d("raw", "sub"), "r.raw"), 13)
# Masters read unpacked into memory (named by their packed files, which h5py
# does not read: its oracle reads the master beside them).
for packed in ("m/vds.h5", "raw/raw.h5"):
    with open(os.path.join(WORK, packed), "rb") as f, gzip.open(os.path.join(WORK, packed + ".gz"), "wb") as g:
        g.write(f.read())

ORIGIN = "${ORIGIN}"
# name, master (under the work folder, named from the working folder; a
# leading "/": by its absolute path), working folder, environment, frame
# (0-based), expected:
# "h5py" (h5py's values) or the words the refusal says (h5py finds nothing).
ROWS = [
    ("ext_beside", "m/ext.h5", cwd, {}, 1, "h5py"),
    ("vds_beside", "m/vds.h5", cwd, {}, 1, "h5py"),
    ("ext_absolute_master", "/m/ext.h5", cwd, {}, 0, "h5py"),
    ("vds_absolute_master", "/m/vds.h5", cwd, {}, 0, "h5py"),
    ("ext_up", "m/inner/ext_up.h5", elsewhere, {}, 0, "h5py"),
    ("vds_up", "m/inner/vds_up.h5", elsewhere, {}, 0, "h5py"),
    ("ext_absolute", "m/ext_abs.h5", cwd, {}, 1, "h5py"),
    ("vds_absolute", "m/vds_abs.h5", cwd, {}, 1, "h5py"),
    ("ext_home", "home/ext_home.h5", elsewhere, {}, 1, "h5py"),
    ("vds_home", "home/vds_home.h5", elsewhere, {}, 1, "h5py"),
    ("ext_home_there", "home/ext_home.h5", home, {}, 0, "h5py"),
    ("vds_home_there", "home/vds_home.h5", home, {}, 0, "h5py"),
    ("ext_absolute_gone_in_cwd", "m/ext_abs_cwd.h5", cwd, {}, 1, "h5py"),
    ("vds_absolute_gone_in_cwd", "m/vds_abs_cwd.h5", cwd, {}, 1, "h5py"),
    ("ext_only_cwd", "m/ext_cwd.h5", cwd, {}, 0, "h5py"),
    ("vds_only_cwd", "m/vds_cwd.h5", cwd, {}, 0, "h5py"),
    ("ext_cwd_elsewhere", "m/ext_cwd.h5", elsewhere, {}, 0, "only_cwd.h5 is missing"),
    ("vds_cwd_elsewhere", "m/vds_cwd.h5", elsewhere, {}, 0, "only_cwd.h5 is missing"),
    ("ext_bare_number", "bare/ext_0.h5", elsewhere, {}, 0, "0 is missing"),
    ("vds_bare_number", "bare/vds_0.h5", elsewhere, {}, 0, "0 is missing"),
    ("ext_prefix", "m/ext.h5", cwd, {"HDF5_EXT_PREFIX": pre}, 1, "h5py"),
    ("vds_prefix", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": pre}, 1, "h5py"),
    ("ext_prefix_other_kind", "m/ext.h5", cwd, {"HDF5_VDS_PREFIX": pre}, 1, "h5py"),
    ("vds_prefix_other_kind", "m/vds.h5", cwd, {"HDF5_EXT_PREFIX": pre}, 1, "h5py"),
    ("ext_prefix_empty_first", "m/ext.h5", cwd, {"HDF5_EXT_PREFIX": ":/nonexistent"}, 0, "h5py"),
    ("vds_prefix_empty_first", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": ":/nonexistent"}, 0, "h5py"),
    ("ext_prefix_empty_last", "m/ext.h5", cwd, {"HDF5_EXT_PREFIX": "/x::"}, 0, "h5py"),
    ("vds_prefix_empty_last", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": "/x::"}, 0, "h5py"),
    ("ext_prefix_second", "m/ext.h5", cwd, {"HDF5_EXT_PREFIX": "/nonexistent:" + pre}, 0, "h5py"),
    ("vds_prefix_second", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": "/nonexistent:" + pre}, 0, "h5py"),
    ("ext_origin", "m/ext.h5", cwd, {"HDF5_EXT_PREFIX": ORIGIN + "/sub"}, 0, "h5py"),
    ("vds_origin", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": ORIGIN + "/sub"}, 0, "h5py"),
    ("vds_origin_second", "m/vds.h5", cwd, {"HDF5_VDS_PREFIX": "/nonexistent:" + ORIGIN + "/sub"}, 0, "h5py"),
    # The master in the working folder: "${ORIGIN}" is that folder (read
    # from a file, and unpacked into memory).
    ("vds_origin_in_cwd", "m/vds.h5", m, {"HDF5_VDS_PREFIX": ORIGIN + "/sub"}, 1, "h5py"),
    ("vds_origin_in_cwd_unpacked", "m/vds.h5.gz", m, {"HDF5_VDS_PREFIX": ORIGIN + "/sub"}, 1, "h5py"),
    ("ext_through_link", "lnk/ext.h5", cwd, {}, 1, "h5py"),
    ("vds_through_link", "lnk/vds.h5", cwd, {}, 1, "h5py"),
    ("ext_link_alone", "elsewhere/ext.h5", cwd, {}, 0, "h5py"),
    ("vds_link_alone", "elsewhere/vds.h5", cwd, {}, 0, "h5py"),
    ("ext_link_alone_no_decoy", "elsewhere/ext.h5", elsewhere, {}, 0, "h5py"),
    ("vds_link_alone_no_decoy", "elsewhere/vds.h5", elsewhere, {}, 0, "h5py"),
    ("vds_half_missing", "m/vds_half_gone.h5", cwd, {}, 0, "gone.h5 is missing"),
    ("pattern_bare_numbers", "pat/pat.h5", elsewhere, {}, 2, "h5py"),
    ("pattern_bare_numbers_past", "pat/pat.h5", elsewhere, {}, 3, "3 is missing"),
    ("pattern_half_bare_numbers", "pat/half.h5", elsewhere, {}, 2, "h5py"),
    ("pattern_half_bare_numbers_origin", "pat/half.h5", elsewhere, {"HDF5_VDS_PREFIX": ORIGIN}, 1, "h5py"),
    ("pattern_prefix", "m/pat_pre.h5", cwd, {"HDF5_VDS_PREFIX": pre}, 1, "h5py"),
    ("pattern_prefix_empty", "m/pat_pre.h5", cwd, {"HDF5_VDS_PREFIX": ":/nonexistent"}, 1, "h5py"),
    ("pattern_absolute", "m/pat_abs.h5", elsewhere, {}, 1, "h5py"),
    ("pattern_home", "pathome/pat_home.h5", elsewhere, {}, 1, "h5py"),
    ("pattern_origin", "m/pat_sub.h5", elsewhere, {"HDF5_VDS_PREFIX": ORIGIN + "/sub"}, 1, "h5py"),
    ("pattern_origin_unset", "m/pat_sub.h5", elsewhere, {}, 0, "sblk_0.h5 is missing"),
    ("pattern_up", "m/inner/pat_up.h5", elsewhere, {}, 1, "h5py"),
    ("pattern_through_link", "lnk/pat_lnk.h5", elsewhere, {}, 1, "h5py"),
    ("raw_cwd", "raw/raw.h5", cwd, {}, 1, "h5py"),
    ("raw_absolute", "raw/raw_abs.h5", elsewhere, {}, 1, "h5py"),
    ("raw_up_origin", "raw/inner/raw_up.h5", elsewhere, {"HDF5_EXTFILE_PREFIX": ORIGIN}, 1, "h5py"),
    ("raw_cwd_missing", "raw/raw.h5", elsewhere, {}, 0, "its external raw file r.raw is missing"),
    ("raw_origin", "raw/raw.h5", elsewhere, {"HDF5_EXTFILE_PREFIX": ORIGIN}, 1, "h5py"),
    ("raw_origin_in_cwd_unpacked", "raw/raw.h5.gz", raw, {"HDF5_EXTFILE_PREFIX": ORIGIN + "/sub"}, 0, "h5py"),
    ("raw_prefix", "raw/raw.h5", elsewhere, {"HDF5_EXTFILE_PREFIX": cwd}, 1, "h5py"),
    ("raw_origin_through_link", "lnk/raw.h5", elsewhere, {"HDF5_EXTFILE_PREFIX": ORIGIN},
     0, "its external raw file r.raw is missing"),
    ("raw_folder", "raw/raw_dir.h5", cwd, {"HDF5_EXTFILE_PREFIX": ORIGIN}, 0, "d.raw: not a regular file"),
    # h5py would wait on the FIFO for a writer: only vesk reads this row.
    ("raw_fifo", "raw/raw_fifo.h5", cwd, {"HDF5_EXTFILE_PREFIX": ORIGIN}, 0, "f.raw: not a regular file"),
]

ORACLE = r"""
import sys
import h5py
import numpy as np
with h5py.File(sys.argv[1], "r") as f:
    d = f["/entry/data/data"] if "/entry/data/data" in f else f["/entry/data/data_000001"] if "/entry/data/data_000001" in f else f["data"]
    np.save(sys.argv[3], d[int(sys.argv[2])])
"""


def environment(extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("HDF5_EXT_PREFIX", "HDF5_VDS_PREFIX", "HDF5_EXTFILE_PREFIX")}
    env["HDF5_PLUGIN_PATH"] = ""
    env.update(extra)
    return env


def h5py_read(name, master, folder, extra, frame):
    """h5py's frame, or None when it finds no part (an error, or a virtual
    data set's fill value)."""
    target = os.path.join(out, name + ".npy")
    with open(other, "rb") as stdin:
        p = subprocess.run(["/usr/bin/python3", "-c", ORACLE, master, str(frame), target], cwd=folder,
                           env=environment(extra), stdin=stdin, capture_output=True, timeout=60 * FACTOR)
    if p.returncode != 0 or not os.path.exists(target):
        return None
    values = np.load(target)
    return None if np.all(values == FILL) else values


STRACE = shutil.which("strace")


def vesk_read(name, master, folder, extra, frame):
    """vesk's read (under strace, when there is one): (status, standard
    error, output, the names opened as the descriptors standard input,
    output and error, which no file of the program's ever is)."""
    target = os.path.join(out, name + ".img")
    trace = os.path.join(out, name + ".trace")
    # The reading process keeps its own time limit: a shortened one stops a
    # sound read of a loaded machine (four rows at once, each under strace),
    # and a read that waits (a FIFO taken for a raw file) still says it took
    # too long, which the row's check refuses.
    env = environment(extra)
    traced = ["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace] if STRACE else []
    with open(other, "rb") as stdin:
        try:
            p = subprocess.run([*traced, VESK, "-sa", "-smv32bits", "-slab", str(frame + 1), master, target],
                               cwd=folder, env=env, stdin=stdin, capture_output=True, timeout=120 * FACTOR)
            rc, err = p.returncode, p.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired:
            rc, err = None, "no end in time"
    standard = []
    if STRACE and os.path.exists(trace):
        with open(trace, errors="replace") as t:
            standard = sorted(set(re.findall(r'"(/proc/self/fd/[012])"', t.read())))
    return rc, err, target, standard


def run(row):
    name, master, folder, extra, frame, want = row
    # Named from the working folder ("/...": by its absolute path).
    if master.startswith("/"):
        master = os.path.join(WORK, master[1:])
    else:
        master = os.path.relpath(os.path.join(WORK, master), folder)
    unpacked = master[:-len(".gz")] if master.endswith(".gz") else master
    oracle = None if name == "raw_fifo" else h5py_read(name, unpacked, folder, extra, frame)
    return row, oracle, vesk_read(name, master, folder, extra, frame)


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(run, ROWS))

if not STRACE:
    skip("the names each read opens: no strace here")
for (name, master, folder, extra, frame, want), oracle, (rc, err, target, standard) in results:
    said = f"{name} ({master} in {os.path.basename(folder)}, {extra})"
    # A part named by a bare number is never looked for among the program's
    # descriptors (standard input holds another HDF5 file).
    check(not standard, f"{said}: opened {', '.join(standard)} as a named part")
    if want == "h5py":
        check(oracle is not None, f"{said}: h5py read nothing: the table's row is wrong")
        read = rc == 0 and os.path.exists(target) and clean(err)
        check(read, f"{said}: status {rc}\n{err[-800:]}")
        if read and oracle is not None:
            got = read_smv(target).astype(np.int64)
            same = got.shape == oracle.shape and np.array_equal(got, oracle.astype(np.int64))
            check(same, f"{said}: values differ from h5py's (vesk read a part of {int(got.flat[0]) // 1000}, "
                        f"h5py of {int(oracle.flat[0]) // 1000})")
        continue
    if name != "raw_fifo":
        check(oracle is None, f"{said}: h5py read the part: the table's row is wrong")
    check(rc == 255 and not os.path.exists(target) and clean(err), f"{said}: status {rc}\n{err[-800:]}")
    check(want in err, f"{said}: no refusal saying '{want}'\n{err[-800:]}")
    check("is there, but" not in err and "took too long" not in err,
          f"{said}: refused in other words than '{want}'\n{err[-800:]}")
finish()
PY
