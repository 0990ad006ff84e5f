#!/usr/bin/env bash
# How vesk -sa opens HDF5 files (lib/hdf5_open_fixtures.py writes them):
# - files a writer holds open ("w", flushed, HDF5's lock held) read as h5py
#   reads them, through every route: another byte order, a plugin's filter
#   (the system's Blosc plugin), external raw storage, a virtual data set
#   over a held file, a master over a held data file;
# - a master whose data file (or a virtual data set's source) is a FIFO, a
#   folder or a device is refused at once, the message naming the file and
#   why (status 255, no output); a file with a few values from a FIFO beside
#   its frames reads at once;
# - -hdf5dataset naming a second data file that is missing, cut, without the
#   data set or a FIFO fails (status 255, no output), never showing the
#   first data file's frames; a second data file that is there is read.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
writer=""
# The writer holding the files open ends with the script.
end_writer() { [ -z "$writer" ] || { kill "$writer" 2>/dev/null && wait "$writer" 2>/dev/null; }; }
HDF5_ON_EXIT=end_writer
hdf5_batch_init "$HDF5_E2E_LIB/hdf5_open_fixtures.py" files
/usr/bin/python3 "$HDF5_E2E_LIB/hdf5_open_fixtures.py" hold "$HDF5_WORK/fx" >"$HDF5_WORK/writer.out" \
    2>"$HDF5_WORK/writer.err" &
writer=$!
hdf5_batch_python "$writer" <<'PY'
import glob
import os
import subprocess
import sys
import time

import numpy as np

from batch_check import check, failures
from hdf5_batch import ARGS, FACTOR as factor, WORK as work, run_sa, same_values
import hdf5_open_fixtures as fx_lib

lib = os.path.dirname(os.path.abspath(fx_lib.__file__))
writer = int(ARGS[0])
fx = os.path.join(work, "fx")
out = os.path.join(work, "out")
os.makedirs(out)
blosc = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins/libH5Zblosc.so"))
skipped = []
checked = 0


def run(name, *options, plugins=""):
    """vesk -sa -smv32bits on fx/name, in fx: status, standard error, seconds, output."""
    target = os.path.join(out, os.path.splitext(name)[0] + ".img")
    return (*run_sa(["-smv32bits", *options, name, target], cwd=fx, plugins=plugins), target)


def h5py_frame(name, dataset):
    npy = os.path.join(out, "oracle.npy")
    subprocess.run(["/usr/bin/python3", os.path.join(lib, "hdf5_open_fixtures.py"), "frame",
                    os.path.join(fx, name), dataset, npy], cwd=fx, check=True, timeout=60 * factor)
    return np.load(npy).astype(np.int64) if os.path.exists(npy) else None


# ---- Files a writer holds open -------------------------------------------------
deadline = time.monotonic() + 60 * factor
while time.monotonic() < deadline and "ready" not in open(os.path.join(work, "writer.out")).read():
    if subprocess.run(["kill", "-0", str(writer)]).returncode != 0:
        break
    time.sleep(0.05)
ready = "ready" in open(os.path.join(work, "writer.out")).read()
check(ready, "the writer never had its files ready: " + open(os.path.join(work, "writer.err")).read()[-800:])
if ready:
    # The writer holds HDF5's lock: a reader that asks for it is refused.
    probe = subprocess.run(["/usr/bin/python3", "-c",
                            "import sys, h5py\ntry:\n    h5py.File(sys.argv[1], 'r')\nexcept OSError:\n"
                            "    sys.exit(3)\n", os.path.join(fx, "held_bigendian.h5")])
    check(probe.returncode == 3, "the writer holds no lock on its file: the case shows nothing")
    for name, dataset in fx_lib.HELD:
        plugins = ""
        if name == "held_blosc.h5":
            if not blosc:
                skipped.append(name + ": no system Blosc plugin")
                continue
            plugins = os.path.dirname(blosc[0])
        want = h5py_frame(name, dataset)
        check(want is not None, f"{name}: h5py cannot read it")
        if want is None:
            continue
        rc, err, seconds, target = run(name, plugins=plugins)
        same_values(name + " (held by a writer)", rc, err, target, want)
        checked += 1
    check(subprocess.run(["kill", "-0", str(writer)]).returncode == 0, "the writer ended during the reads")
    check(checked + len(skipped) == len(fx_lib.HELD), f"only {checked} held files read")

# ---- Data files and link targets that are no regular files -------------------------
for name, reason in fx_lib.FIFO_MASTERS:
    rc, err, seconds, target = run(name)
    check(rc == 255 and not os.path.exists(target), f"{name}: status {rc}, output {os.path.exists(target)}")
    check(reason in err, f"{name}: the message does not say '{reason}'\n{err[-800:]}")
    # The reading process would give up only after 20 s blocked.
    check(seconds < 5 * factor, f"{name}: refused after {seconds:.1f} s")

for name, dataset in fx_lib.BESIDE_FIFO:
    want = h5py_frame(name, dataset)
    check(want is not None, f"{name}: h5py cannot read it")
    rc, err, seconds, target = run(name)
    if want is not None:
        same_values(name + " (a few values from a FIFO)", rc, err, target, want)
    check(seconds < 5 * factor, f"{name}: read after {seconds:.1f} s")

# ---- -hdf5dataset naming the second data file ------------------------------------
for name, what in fx_lib.NAMED_CASES:
    master = name + "_master.h5"
    rc, err, seconds, target = run(master, "-hdf5dataset", fx_lib.NAMED)
    if what == "present":
        want = h5py_frame(master, fx_lib.NAMED)
        check(want is not None, f"{name}: h5py cannot read {fx_lib.NAMED}")
        if want is not None:
            same_values(f"{name}: {fx_lib.NAMED}", rc, err, target, want)
        continue
    if what != "a FIFO":  # h5py would wait for the FIFO's writer
        check(h5py_frame(master, fx_lib.NAMED) is None, f"{name}: h5py reads {fx_lib.NAMED} ({what})")
    check(rc == 255 and not os.path.exists(target),
          f"{name} ({what}): status {rc}, output {os.path.exists(target)}\n{err[-800:]}")
    check("named by -hdf5dataset" in err and name + "_data_000002.h5" in err,
          f"{name} ({what}): the message does not name the data set and its file\n{err[-800:]}")
    check("Found Dataset /entry/data/data_000001" not in err,
          f"{name} ({what}): the first data file was read in its place\n{err[-800:]}")

print(f"{len(failures)} failure(s)")
for s in skipped:
    print("SKIPPED:", s)
sys.exit(1 if failures else 77 if skipped else 0)
PY
