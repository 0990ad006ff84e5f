#!/usr/bin/env bash
# A file a single-writer/multiple-reader writer holds open while it appends
# frames (lib/swmr_writer.py: libver latest, its groups' NeXus attributes in
# continuation chunks of their headers, a Pilatus 100K frame at a time),
# read by vesk -sa at each new frame: the newest frame as h5py reads it
# with swmr=True (and as the writer wrote it), the one after it refused as
# a frame the file does not hold yet (from the second frame on), -printheader listing the data set
# with the frames it holds; the writer waits for these reads before it
# appends the next frame. Once the writer has closed the file, every frame
# reads the same.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import os
import queue
import subprocess
import sys
import threading

import h5py
import numpy as np

from batch_check import check, failures, finish
from hdf5_batch import FACTOR as factor, WORK as work, clean, run_sa, same_values
import swmr_writer

FRAMES = 5
lib = os.path.dirname(os.path.abspath(swmr_writer.__file__))
path = os.path.join(work, "swmr.h5")
out = os.path.join(work, "out")
os.makedirs(out)
env = dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE")
writer = subprocess.Popen(["/usr/bin/python3", os.path.join(lib, "swmr_writer.py"), path, str(FRAMES)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
said = queue.Queue()
threading.Thread(target=lambda: [said.put(line.strip()) for line in writer.stdout], daemon=True).start()


def wait_said(line):
    try:
        got = said.get(timeout=60 * factor)
    except queue.Empty:
        got = None
    check(got == line, f"the writer said {got!r}, not {line!r}: {writer.stderr.read()[-600:] if got is None else ''}")
    return got == line


def h5py_frames():
    """What h5py reads with swmr=True: the number of frames and the last."""
    os.environ["HDF5_USE_FILE_LOCKING"] = "FALSE"
    with h5py.File(path, "r", swmr=True) as f:
        d = f["/entry/data/data"]
        return d.shape[0], d[d.shape[0] - 1]


def vesk_frame(k, name):
    target = os.path.join(out, name + ".img")
    rc, err, seconds = run_sa(["-smv32bits", "-slab", str(k), path, target], cwd=work)
    return rc, err, target


try:
    for k in range(1, FRAMES + 1):
        if not wait_said(f"frames {k}"):
            break
        held = open(path, "rb").read(12)
        check(held[8] == 3 and held[11] & 0x04, f"frame {k}: the superblock does not say a SWMR writer holds the file")
        count, last = h5py_frames()
        check(count == k and np.array_equal(last, swmr_writer.frame(k - 1)),
              f"frame {k}: h5py reads {count} frames, the last {'not ' if count == k else ''}as written")
        rc, err, target = vesk_frame(k, f"frame{k}")
        same_values(f"frame {k} of {k} (the writer holding the file)", rc, err, target, last)
        if k > 1:  # (a stack of one frame is read as that frame, whatever is asked)
            rc, err, target = vesk_frame(k + 1, f"ahead{k}")
            check(rc == 255 and not os.path.exists(target) and f"Range is 1 - {k}" in err and clean(err),
                  f"frame {k + 1} of {k}: status {rc}\n{err[-600:]}")
        if k in (1, FRAMES):
            rc, err, seconds = run_sa(["-printheader", path], cwd=work)
            line = f"/entry/data/data = {k} x {swmr_writer.H} x {swmr_writer.W}, H5T_STD_U32LE,"
            check(rc == 0 and any(s.startswith(line) for s in err.splitlines()) and
                  "/entry/instrument/detector/detector_distance = 0.25"
                  in err, f"frame {k}: -printheader does not list '{line}' (status {rc})\n{err[-800:]}")
        if k < FRAMES:
            writer.stdin.write("next\n")
            writer.stdin.flush()
finally:
    writer.stdin.close()
    try:
        writer.wait(timeout=60 * factor)
    except subprocess.TimeoutExpired:
        writer.kill()
        writer.wait()
check(writer.returncode == 0, f"the writer ended with status {writer.returncode}: {writer.stderr.read()[-600:]}")
# Closed: the superblock no longer held, every frame as written.
for k in (1, FRAMES):
    rc, err, target = vesk_frame(k, f"closed{k}")
    same_values(f"frame {k} of the closed file", rc, err, target, swmr_writer.frame(k - 1))
finish()
PY
