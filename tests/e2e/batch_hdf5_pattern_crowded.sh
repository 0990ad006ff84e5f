#!/usr/bin/env bash
# Pattern-named blocks whose folder holds many names, read in batch, the
# folder listings of each run counted from outside under strace (the
# opens of the folder as a folder, by any process of the run):
# - ten blocks among 20,000 other files (scripts/make-fixtures-hdf5.py
#   --pattern-crowd): the folder is never listed (its ten blocks are asked
#   name by name), frame 9 has h5py's values and the frame count said is
#   h5py's;
# - 2^18 + 100 blocks in one folder (--pattern-links, hard links to a few
#   files), more block names than a listing keeps: every block is found
#   (the count said is the fixture's, the last frame has its values), the
#   folder listed at most once, its incomplete listing never taken as
#   complete.
# A batch run is one read: the extent is looked at once in it
# (VESK_TRACE_PATTERN_BLOCKS says each look), not at each query of it.
set -u
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_needs_strace "the folder listings"
hdf5_batch_init
fixtures="$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py"
/usr/bin/python3 "$fixtures" --pattern-crowd 20000 "$HDF5_WORK/crowd" >/dev/null &
/usr/bin/python3 "$fixtures" --pattern-links $(((1 << 18) + 100)) "$HDF5_WORK/links" >/dev/null &
hdf5_batch_fixture_jobs "crowded folders"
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


def traced(master, frame):
    """vesk -sa -tiff32 -slab frame master under strace -f, each look at the
    extent traced: (status, standard error, values or None, how often the
    master's folder was opened as a folder)."""
    name = os.path.basename(os.path.dirname(master))
    target = os.path.join(work, name + ".tif")
    trace = os.path.join(work, name + ".trace")
    try:
        p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, vesk, "-sa", "-tiff32",
                            "-slab", str(frame), master, target], cwd=work, capture_output=True,
                           env=dict(os.environ, VESK_TRACE_PATTERN_BLOCKS="1"), timeout=300 * factor)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "no end in time", None, 0
    folder = os.path.realpath(os.path.dirname(master))
    listings = 0
    for line in open(trace, errors="replace"):
        m = re.search(r'open(?:at)?\(.*?"([^"]*)".*O_DIRECTORY.*\) = [0-9]+', line)
        if m and os.path.realpath(os.path.join(work, m.group(1))) == folder:
            listings += 1
    values = np.array(Image.open(target)).astype(np.int64) if os.path.exists(target) else None
    looks = err.count("pattern blocks: looked at")
    check(looks == 1, "%s: the extent was looked at %d times in one read" % (name, looks))
    return rc, err, values, listings


# Ten blocks among many other files: asked name by name.
master = os.path.join(work, "crowd", "pattern.h5")
with h5py.File(master, "r") as f:
    frames, ninth = f["data"].shape[0], f["data"][8].astype(np.int64)
check(frames == 10, "crowd: h5py gives %d frames" % frames)
rc, err, got, listings = traced(master, 9)
check(rc == 0 and got is not None and np.array_equal(got, ninth),
      "crowd: frame 9 is not h5py's (status %s)\n%s" % (rc, err[-600:]))
check("Reading slab 9 of %d" % frames in err, "crowd: the frame count said is not h5py's %d\n%s" % (frames, err[-300:]))
check(listings == 0, "crowd: the folder of 20,000 other files was listed %d times for 10 blocks" % listings)

# More block names than a listing keeps: all found, by name.
blocks = (1 << 18) + 100
master = os.path.join(work, "links", "pattern.h5")
frame = np.load(os.path.join(work, "links", "frame.npy")).astype(np.int64)
with h5py.File(os.path.join(work, "links", "pat_%d.h5" % (blocks - 1)), "r") as f:
    check(np.array_equal(f["data"][0], frame), "links: h5py's last block is not the fixture's frame")
rc, err, got, listings = traced(master, blocks)
check(rc == 0 and got is not None and np.array_equal(got, frame),
      "links: frame %d is not the fixture's (status %s)\n%s" % (blocks, rc, err[-600:]))
check("Reading slab %d of %d" % (blocks, blocks) in err,
      "links: the frame count said is not the fixture's %d\n%s" % (blocks, err[-300:]))
check(listings <= 1, "links: the folder was listed %d times" % listings)
finish()
PY
