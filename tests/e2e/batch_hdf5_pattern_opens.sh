#!/usr/bin/env bash
# How many block files one read of a pattern-named virtual data set opens,
# counted from outside under strace (every process of the read, the
# reading process too): over 5,000 one-frame blocks (scripts/
# make-fixtures-hdf5.py --pattern-blocks), stored as bitshuffle-LZ4 or
# deflate chunks, contiguous or compact, each block's source selected whole
# or as a hyperslab, frame 4,990 and a sum of frames 4,988-4,992 open at most
# 20 block files, and their values and the frame count said are h5py's and
# the fixture's; the blocks' folder is listed (opened as a folder) at most
# once. libhdf5's own read opens every block, in each process.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_needs_strace "the files opened"
hdf5_batch_init
fixtures="$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py"
for case in bslz4-all gzip-slab contiguous-all compact-slab; do
    /usr/bin/python3 "$fixtures" --pattern-blocks 5000 "$HDF5_WORK/$case" "${case%-*}" 16x8 "${case#*-}" >/dev/null &
done
hdf5_batch_fixture_jobs "5,000 blocks"
export HDF5_PLUGIN_PATH=
hdf5_batch_python <<'PY'
import os
import re
import subprocess
import sys

import h5py
import numpy as np
from PIL import Image

from batch_check import check, finish

vesk, work = sys.argv[1:3]
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
MOST_OPENED = 20
MOST_LISTINGS = 1
BLOCKS = 5000
runs = 0


def traced(master, first, count):
    """vesk -sa -tiff32 -slab first [-slabs count] under strace -f: (status,
    standard error, values or None, the block files opened, how often their
    folder was opened as a folder)."""
    global runs
    runs += 1
    target = os.path.join(work, "f%d.tif" % runs)
    trace = os.path.join(work, "trace%d.txt" % runs)
    frames = ["-slab", str(first)] + (["-slabs", str(count)] if count > 1 else [])
    try:
        p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, vesk, "-sa", "-tiff32",
                            *frames, master, target], cwd=work, capture_output=True, timeout=300 * factor)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "no end in time", None, set(), 0
    folder = os.path.realpath(os.path.dirname(master))
    opened = set()
    listings = 0
    if os.path.exists(trace):
        for line in open(trace, errors="replace"):
            m = re.search(r'open(?:at)?\(.*?"([^"]*)".*O_DIRECTORY.*\) = [0-9]+', line)
            if m and os.path.realpath(os.path.join(work, m.group(1))) == folder:
                listings += 1
            # A successful open of a block file of this master, by any process.
            m = re.search(r'open(?:at)?\(.*?"([^"]*pat_[0-9]+\.h5)".*\) = [0-9]+', line)
            if m and os.path.realpath(os.path.dirname(os.path.join(work, m.group(1)))) == folder:
                opened.add(os.path.basename(m.group(1)))
    values = np.array(Image.open(target)).astype(np.int64) if os.path.exists(target) else None
    return rc, err, values, opened, listings


for case in ("bslz4-all", "gzip-slab", "contiguous-all", "compact-slab"):
    master = os.path.join(work, case, "pattern.h5")
    frames = np.load(os.path.join(work, case, "frames.npy")).astype(np.int64)
    with h5py.File(master, "r") as f:
        n = f["data"].shape[0]
        check(n == BLOCKS, "%s: h5py gives %d frames over %d blocks" % (case, n, BLOCKS))
        if not case.startswith("bslz4"):  # h5py has no bitshuffle decoder here
            check(np.array_equal(f["data"][4989].astype(np.int64), frames[4989]),
                  "%s: h5py's frame 4990 is not the fixture's" % case)
    for first, count in ((4990, 1), (4988, 5)):
        what = "%s, frame %d" % (case, first) if count == 1 else \
            "%s, frames %d-%d" % (case, first, first + count - 1)
        rc, err, got, opened, listings = traced(master, first, count)
        ok = rc == 0 and got is not None
        check(ok, "%s: status %s\n%s" % (what, rc, err[-600:]))
        if ok:
            check(np.array_equal(got, frames[first - 1:first - 1 + count].sum(axis=0)),
                  "%s: values differ from the fixture's" % what)
            said = "Reading slab %d of %d" % (first, BLOCKS) if count == 1 else \
                "Reading slabs %d-%d of %d" % (first, first + count - 1, BLOCKS)
            check(said in err,
                  "%s: the frame count said is not h5py's %d\n%s" % (what, BLOCKS, err[-300:]))
        # The blocks of the frames asked are opened, and few others.
        check(len(opened) >= 1 and "pat_%d.h5" % (first - 1) in opened,
              "%s: the block of the first frame asked was never opened (the count would be blind)" % what)
        check(len(opened) <= MOST_OPENED,
              "%s: %d of the %d block files were opened, more than %d" % (what, len(opened), BLOCKS, MOST_OPENED))
        check(listings <= MOST_LISTINGS, "%s: the blocks' folder was listed %d times" % (what, listings))
finish()
PY
