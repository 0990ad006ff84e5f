#!/usr/bin/env bash
# What the check before a virtual data set's read meets again it does not
# do again:
# - A virtual data set whose mappings name one source file by many names (the
#   name written, "./" before it, symbolic links and a hard link a user made
#   beside it): the check opens that file once, however many names and
#   mappings lead to it. Counted from outside under strace (every process
#   of the read), the successful opens of any name of the file, beside
#   h5py's read of the same frames under strace in the same run: libhdf5
#   itself opens a source by name once a mapping in both; the viewer adds a
#   look at each name where it opens the data set and another in the
#   reading process, and a few opens of its own, never an open of the file
#   for each name. The frames read have h5py's values.
# - A frame of 20,000 rows, each all of one frame of a virtual data set of
#   64 one-pixel mappings, then a row of a missing file: the part met 20,000
#   times is walked once, so the refusal (naming the missing file) comes in
#   about the time h5py takes to read the frame (as fill there), timed in
#   the same run; walking it each time costs four times that.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_needs_strace "the files opened"
hdf5_batch_init
hdf5_batch_python <<'PY'
import os
import re
import subprocess
import sys
import time

import h5py
import numpy as np
from PIL import Image

from batch_check import check, finish

vesk, work = sys.argv[1:3]
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
# The viewer's own opens of a file beyond two looks at each of its names:
# the claim of the file for libhdf5 and the like.
OWN_OPENS = 12
NAMES = 40
FRAMES, ROWS, STRIPE = 3, 16, 2

# data.h5 holds four data sets; the mappings take a stripe of columns each,
# from the data sets in turn, through the names in turn.
rng = np.random.default_rng(11)
sets = [rng.integers(0, 5000, (FRAMES, ROWS, NAMES * STRIPE)).astype("<i4") for _ in range(4)]
with h5py.File(os.path.join(work, "data.h5"), "w") as f:
    for k, values in enumerate(sets):
        f.create_dataset(f"d{k}", data=values)
os.link(os.path.join(work, "data.h5"), os.path.join(work, "hard.h5"))
names = ["data.h5", "./data.h5", "hard.h5"]
while len(names) < NAMES:
    link = f"link_{len(names):02d}.h5"
    os.symlink("data.h5", os.path.join(work, link))
    names.append(link)
shape = (FRAMES, ROWS, NAMES * STRIPE)
layout = h5py.VirtualLayout(shape=shape, dtype="<i4")
expected = np.empty(shape, np.int64)
for j, name in enumerate(names):
    cols = slice(j * STRIPE, (j + 1) * STRIPE)
    layout[:, :, cols] = h5py.VirtualSource(name, f"d{j % 4}", shape=shape)[:, :, cols]
    expected[:, :, cols] = sets[j % 4][:, :, cols]
master = os.path.join(work, "wide.h5")
with h5py.File(master, "w") as f:
    f.create_virtual_dataset("data", layout)
data_id = os.stat(os.path.join(work, "data.h5"))
data_id = (data_id.st_dev, data_id.st_ino)


def opens_of_data(trace):
    """The successful opens, in the trace, of a name of data.h5."""
    n = 0
    for line in open(trace, errors="replace"):
        m = re.search(r'open(?:at)?\(.*?"([^"]*\.h5)".*\) = [0-9]+', line)
        if not m:
            continue
        try:
            st = os.stat(os.path.join(work, m.group(1)))
        except OSError:
            continue
        n += (st.st_dev, st.st_ino) == data_id
    return n


def traced(tag, argv):
    """argv run in work under strace -f: (status, standard error, opens of
    data.h5)."""
    trace = os.path.join(work, f"trace_{tag}.txt")
    env = dict(os.environ)
    env["HDF5_PLUGIN_PATH"] = ""
    try:
        p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, *argv], cwd=work,
                           capture_output=True, timeout=120 * factor, env=env)
    except subprocess.TimeoutExpired:
        return None, "no end in time", 0
    return p.returncode, p.stderr.decode(errors="replace"), opens_of_data(trace)


PEER = ("import sys, h5py\n"
        "with h5py.File('wide.h5', 'r') as f:\n"
        "    f['data'][int(sys.argv[1]):int(sys.argv[1]) + int(sys.argv[2])]\n")

for first, count in ((2, 1), (1, 3)):
    what = f"frame {first}" if count == 1 else f"frames {first}-{first + count - 1} summed"
    tag = f"{first}_{count}"
    target = os.path.join(work, f"out_{tag}.tif")
    rc, err, ours = traced(f"vesk_{tag}", [vesk, "-sa", "-tiff32", "-slab", str(first), "-slabs", str(count),
                                           master, target])
    ok = rc == 0 and os.path.exists(target)
    check(ok, f"{what}: status {rc}\n{err[-600:]}")
    if ok:
        got = np.array(Image.open(target)).astype(np.int64)
        want = expected[first - 1:first - 1 + count].sum(axis=0)
        check(np.array_equal(got, want), f"{what}: values differ from the fixture's")
    prc, perr, peer = traced(f"h5py_{tag}", ["/usr/bin/python3", "-c", PEER, str(first - 1), str(count)])
    check(prc == 0, f"{what}: h5py's read failed: {perr[-300:]}")
    # Blind if no one was seen opening the file.
    check(peer >= NAMES and ours >= 1, f"{what}: data.h5 seen opened {ours} times by vesk, {peer} by h5py")
    bound = peer + 2 * NAMES + OWN_OPENS
    check(ours <= bound, f"{what}: vesk opened data.h5 {ours} times through its {NAMES} names, h5py {peer}: "
          f"more than {bound}, the file opened again for a name met")

# The part met again: top.h5 row i <- all of frame 0 of mid.h5 (8 x 8, a
# mapping a pixel), its last row <- gone.h5.
ROWS_AGAIN, SIDE = 20000, 8
with h5py.File(os.path.join(work, "leaf.h5"), "w") as f:
    f.create_dataset("data", data=np.arange(SIDE * SIDE, dtype="<i4").reshape(1, SIDE, SIDE))
layout = h5py.VirtualLayout(shape=(1, SIDE, SIDE), dtype="<i4")
leaf = h5py.VirtualSource("leaf.h5", "data", shape=(1, SIDE, SIDE))
for r in range(SIDE):
    for c in range(SIDE):
        layout[0, r, c] = leaf[0, r, c]
with h5py.File(os.path.join(work, "mid.h5"), "w") as f:
    f.create_virtual_dataset("data", layout)
layout = h5py.VirtualLayout(shape=(1, ROWS_AGAIN + 1, SIDE * SIDE), dtype="<i4")
mid = h5py.VirtualSource("mid.h5", "data", shape=(1, SIDE, SIDE))
for i in range(ROWS_AGAIN):
    layout[0, i, :] = mid[0, :, :]
layout[0, ROWS_AGAIN, :] = h5py.VirtualSource("gone.h5", "data", shape=(1, 1, SIDE * SIDE))[0, 0, :]
with h5py.File(os.path.join(work, "top.h5"), "w") as f:
    f.create_virtual_dataset("data", layout)


def timed(argv):
    """argv run in work: (status, standard error, seconds)."""
    start = time.monotonic()
    try:
        p = subprocess.run(argv, cwd=work, capture_output=True, timeout=300 * factor)
    except subprocess.TimeoutExpired:
        return None, "no end in time", time.monotonic() - start
    return p.returncode, p.stderr.decode(errors="replace"), time.monotonic() - start


prc, perr, peer = timed(["/usr/bin/python3", "-c", PEER.replace("wide.h5", "top.h5"), "0", "1"])
check(prc == 0, f"h5py's read of top.h5 failed: {perr[-300:]}")
rc, err, ours = timed([vesk, "-sa", "-tiff32", "-slab", "1", "top.h5", os.path.join(work, "top.tif")])
check(rc == 255 and "gone.h5 is missing" in err and not os.path.exists(os.path.join(work, "top.tif")),
      f"top.h5 with gone.h5 missing: status {rc}, no refusal naming gone.h5\n{err[-600:]}")
bound = 2 * peer + 1.0 * factor
check(ours <= bound, f"top.h5's refusal took {ours:.1f} s, h5py's read {peer:.1f} s: more than {bound:.1f} s, "
      "the part met again walked again")
finish()
PY
