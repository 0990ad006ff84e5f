#!/usr/bin/env bash
# A sum of many frames that the reading process reads costs one open of its
# files, not one a frame: counted from outside under strace (every process
# of the read, the reading process too), each file's successful opens.
# - A "%b" master (uint32) over 300 int16 blocks, contiguous (the
#   conversion is left to libhdf5 in the reading process): a sum, an
#   average, a scaled and offset sum and sums of values exchanged by -swap,
#   -swaw and -swadw of 40 frames open no block file more than a few times,
#   whatever the frames' number (one job reading them all once), and give
#   h5py's values so combined.
# - A stack in bzip2 chunks, one frame each, which only the system's plugin
#   decodes (read in the reading process): a sum of 20 frames opens the file
#   a few times, not once a frame, and gives h5py's values (skipped where
#   h5py has no such plugin either); the same through a virtual data set
#   of int32 mapping the stack's frames (left to libhdf5 there).
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_needs_strace "the files opened"
hdf5_batch_init
/usr/bin/python3 "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py" --pattern-blocks 300 "$HDF5_WORK/int16" \
    contiguous 16x8 all 1 int16 >/dev/null &
hdf5_batch_fixture_jobs "300 int16 blocks"
hdf5_batch_python <<'PY'
import bz2
import os
import re
import subprocess
import sys

import h5py
import numpy as np
from PIL import Image

from batch_check import check, finish, skip

vesk, work = sys.argv[1:3]
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
# The opens of one file in a whole read, whatever its frames: the viewer's
# look at it, the reading process's structure read and its read of values.
MOST_OPENS = 12
runs = 0


def traced(path, first, count, options=(), plugins=False):
    """vesk -sa -tiff32 [options] -slab first -slabs count path under strace
    -f: (status, standard error, values or None, successful opens by file
    name). plugins: the system's HDF5 plugins where libhdf5 looks for them
    by itself; else none."""
    global runs
    runs += 1
    target = os.path.join(work, "f%d.tif" % runs)
    trace = os.path.join(work, "trace%d.txt" % runs)
    env = dict(os.environ)
    env.pop("HDF5_PLUGIN_PATH", None)
    if not plugins:
        env["HDF5_PLUGIN_PATH"] = ""
    try:
        p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, vesk, "-sa", "-tiff32",
                            *options, "-slab", str(first), "-slabs", str(count), path, target], cwd=work,
                           capture_output=True, timeout=300 * factor, env=env)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "no end in time", None, {}
    opens = {}
    if os.path.exists(trace):
        for line in open(trace, errors="replace"):
            m = re.search(r'open(?:at)?\(.*?"([^"]*\.h5)".*\) = [0-9]+', line)
            if m:
                name = os.path.realpath(os.path.join(work, m.group(1)))
                opens[name] = opens.get(name, 0) + 1
    values = np.array(Image.open(target)).astype(np.int64) if os.path.exists(target) else None
    return rc, err, values, opens


def sum_case(what, path, first, count, expected, files, options=(), plugins=False):
    """The read of frames first..first+count-1 of path: its status, values
    (expected) and frame count said, and the opens of each of files (the
    frames' own among them) at most MOST_OPENS each."""
    rc, err, got, opens = traced(path, first, count, options, plugins)
    ok = rc == 0 and got is not None
    check(ok, "%s: status %s\n%s" % (what, rc, err[-600:]))
    if ok:
        check(np.array_equal(got, expected), "%s: values differ from h5py's" % what)
        check("Reading slabs %d-%d of" % (first, first + count - 1) in err,
              "%s: the frames read are not said\n%s" % (what, err[-300:]))
    seen = {f: opens.get(os.path.realpath(f), 0) for f in files}
    # The count would be blind if the files read were never seen opened.
    check(all(seen[f] >= 1 for f in files[:1]), "%s: %s was never seen opened" % (what, files[0]))
    worst = max(seen, key=seen.get)
    check(seen[worst] <= MOST_OPENS,
          "%s: %s was opened %d times for %d frames, more than %d" % (what, os.path.basename(worst), seen[worst],
                                                                      count, MOST_OPENS))


def as_int32(values):
    return values.astype(np.uint32).view(np.int32).astype(np.int64)


# The int16 blocks under a uint32 master: h5py's frames, through libhdf5's
# conversion.
folder = os.path.join(work, "int16")
master = os.path.join(folder, "pattern.h5")
with h5py.File(master, "r") as f:
    frames = f["data"][100:140].astype(np.uint32)
    check(f["data"].shape[0] == 300, "h5py gives %d frames over 300 blocks" % f["data"].shape[0])
with h5py.File(os.path.join(folder, "pat_7.h5"), "r") as f:
    check(f["data"].dtype == np.int16, "the blocks are stored as %s, not int16" % f["data"].dtype)
blocks = [os.path.join(folder, "pat_%d.h5" % k) for k in range(100, 140)] + \
    [os.path.join(folder, "pat_%d.h5" % k) for k in (0, 99, 140, 299)]


def scaled_sum(frames, scale, offset):
    """The sum with -iscale and -offset: each frame scaled and offset and
    added to the sum so far, truncated toward zero at each step."""
    out = np.zeros(frames.shape[1:], np.float64)
    for k, f in enumerate(frames.astype(np.float64)):
        out = np.trunc(f * scale + offset + (out if k else 0.0))
    return out.astype(np.int64)


# The fold's every setting travels with the job: (what, options, values).
# The exchanges act on the 32-bit values as read: -swap exchanges the bytes
# of each 16-bit unit, -swaw the 16-bit halves of each value, -swadw the
# values of each pair (the 32-bit halves of each 64-bit unit).
swapped = frames.view(np.uint16).byteswap().view(np.uint32)
halves_swapped = frames.view(np.uint16).reshape(-1, 2)[:, ::-1].reshape(-1).view(np.uint32).reshape(frames.shape)
pairs_swapped = frames.reshape(frames.shape[0], -1, 2)[:, :, ::-1].reshape(frames.shape)
for what, options, expected in (
        ("a sum", [], as_int32(frames.sum(axis=0, dtype=np.uint32))),
        ("an average", ["-slab_combine", "av"], np.rint(frames.astype(np.float64).mean(axis=0)).astype(np.int64)),
        ("a scaled, offset sum", ["-iscale", "0.37", "-offset", "-5"], scaled_sum(frames, 0.37, -5)),
        ("a sum of byte-swapped values", ["-swap"], as_int32(swapped.sum(axis=0, dtype=np.uint32))),
        ("a sum of half-swapped values", ["-swaw"], as_int32(halves_swapped.sum(axis=0, dtype=np.uint32))),
        ("a sum of pair-swapped values", ["-swadw"], as_int32(pairs_swapped.sum(axis=0, dtype=np.uint32)))):
    sum_case("%s of 40 frames over int16 blocks" % what, master, 101, 40, expected, blocks, options)

# A stack only the system's bzip2 plugin decodes, one frame a chunk.
stack = os.path.join(work, "bzip2_stack.h5")
values = (np.random.default_rng(5).poisson(4.0, size=(24, 8, 16)) + np.arange(24)[:, None, None]).astype("<u4")
with h5py.File(stack, "w") as f:
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk((1, 8, 16))
    dcpl.set_filter(307, h5py.h5z.FLAG_OPTIONAL, (9,))
    dsid = h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U32LE, h5py.h5s.create_simple(values.shape), dcpl=dcpl)
    for k in range(values.shape[0]):
        dsid.write_direct_chunk((k, 0, 0), bz2.compress(values[k].tobytes()), filter_mask=0)
try:
    with h5py.File(stack, "r") as f:
        read = f["data"][2:22]
except (OSError, ValueError):
    read = None
if read is None or not np.array_equal(read, values[2:22]):
    skip("no bzip2 plugin that h5py reads with here")
else:
    summed = as_int32(read.sum(axis=0, dtype=np.uint32))
    sum_case("a sum of 20 bzip2 frames", stack, 3, 20, summed, [stack], plugins=True)
    # The same frames through a virtual data set of another type (int32):
    # the conversion is libhdf5's, in the reading process, which looks at
    # the sources once for all the frames.
    layout = h5py.VirtualLayout(shape=values.shape, dtype=np.int32)
    layout[:] = h5py.VirtualSource("bzip2_stack.h5", "data", shape=values.shape)
    vds_master = os.path.join(work, "bzip2_vds.h5")
    with h5py.File(vds_master, "w") as f:
        f.create_virtual_dataset("data", layout)
    with h5py.File(vds_master, "r") as f:
        check(np.array_equal(f["data"][2:22], read), "h5py reads the virtual data set's frames as the stack's")
    sum_case("a sum of 20 bzip2 frames through an int32 virtual data set", vds_master, 3, 20, summed, [stack],
             plugins=True)
finish()
PY
