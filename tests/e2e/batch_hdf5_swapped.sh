#!/usr/bin/env bash
# A "latest run" symbolic link that the acquisition re-points between two
# runs' masters (each a virtual data set over six data files of two frames,
# named alike in both runs) every millisecond or two while vesk -sa reads a
# sum of all twelve frames through it: every sum is one run's (its values
# known here) or refused (status 255, no output), never frames of both; the
# same where a master's data file is such a link. (A name swapped with a
# FIFO: gui_hdf5_swapped.sh.) The frames and their values are h5py's and
# numpy's.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import atexit
import ctypes
import os
import signal
import subprocess
import sys

import h5py
import numpy as np

from batch_check import check, finish
from hdf5_batch import WORK as work, run_sa
from save_check import read_smv

w, h = 1024, 1024
FRAMES, PER_FILE = 12, 2


def write_run(folder, base):
    """A master whose virtual data set maps frame k (value base + k) from
    data_00000N.h5 beside it, two frames to a file, deflated."""
    os.makedirs(folder)
    layout = h5py.VirtualLayout(shape=(FRAMES, h, w), dtype="uint16")
    for i in range(FRAMES // PER_FILE):
        name = "data_%06d.h5" % (i + 1)
        frames = np.empty((PER_FILE, h, w), dtype="uint16")
        for j in range(PER_FILE):
            frames[j] = base + PER_FILE * i + j
        with h5py.File(os.path.join(folder, name), "w") as f:
            f.create_dataset("data", data=frames, chunks=(1, h, w), compression="gzip")
        layout[PER_FILE * i:PER_FILE * (i + 1)] = h5py.VirtualSource(name, "data", shape=(PER_FILE, h, w))
    with h5py.File(os.path.join(folder, "master.h5"), "w") as f:
        f.create_virtual_dataset("/entry/data/data", layout, fillvalue=0)


bases = {"run_a": 100, "run_b": 300}
for run, base in bases.items():
    write_run(os.path.join(work, run), base)
sums = {run: sum(base + k for k in range(FRAMES)) for run, base in bases.items()}
view = os.path.join(work, "view")
elsewhere = os.path.join(work, "elsewhere")  # the working folder: no data file there
out = os.path.join(work, "out")
for d in (view, elsewhere, out):
    os.makedirs(d)

SWAPPER = r"""
import os, sys, time
link, pause, targets = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
n = 0
while True:
    tmp = link + ".next"
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    os.symlink(targets[n % len(targets)], tmp)
    os.replace(tmp, link)
    n += 1
    if pause:
        time.sleep(pause)
"""


swappers = []


def start_swapper(link, pause, *targets):
    def with_us():
        # Ends with this script, however it ends.
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    p = subprocess.Popen(["/usr/bin/python3", "-c", SWAPPER, link, str(pause), *targets], preexec_fn=with_us)
    swappers.append(p)
    return p


def stop(p):
    p.kill()
    p.wait()


atexit.register(lambda: [stop(p) for p in swappers if p.poll() is None])


def run_vesk(*args):
    return run_sa(args, cwd=elsewhere)[:2]


# Each run through the link alone: its own sum.
master = os.path.join(view, "master.h5")
for run in bases:
    os.symlink(os.path.join("..", run, "master.h5"), master)
    target = os.path.join(out, run + ".img")
    rc, err = run_vesk("-smv32bits", "-slabs", str(FRAMES), master, target)
    values = read_smv(target) if rc == 0 and os.path.exists(target) else None
    check(values is not None and np.all(values == sums[run]), f"{run} through the link: status {rc} {err}")
    os.unlink(master)

def sums_while_swapped(master, link, targets, runs, what):
    """Sums of all frames of master while link is re-pointed between the
    targets every millisecond or two: each one run's or refused, never
    both; the counts of each."""
    swapper = start_swapper(link, 0.0015, *targets)
    seen = {"run_a": 0, "run_b": 0, "refused": 0}
    mixed = []
    for k in range(runs):
        target = os.path.join(out, "sum%d.img" % k)
        if os.path.exists(target):
            os.unlink(target)
        rc, err = run_vesk("-smv32bits", "-slabs", str(FRAMES), master, target)
        if rc == 0 and os.path.exists(target):
            values = read_smv(target)
            which = [run for run in bases if np.all(values == sums[run])]
            if which:
                seen[which[0]] += 1
            else:
                found = sorted(set(np.unique(values).tolist()))[:6]
                mixed.append(f"sum {k}: values {found}, not {sums['run_a']} or {sums['run_b']}")
        elif rc == 255 and not os.path.exists(target) and err.strip():
            seen["refused"] += 1
        else:
            mixed.append(f"sum {k}: status {rc}, output {os.path.exists(target)} {err}")
    stop(swapper)
    check(mixed == [], f"{what}: {len(mixed)} of {runs} sums mix runs: {mixed[:3]}")
    print(f"{what}: {seen}")
    return seen


# The master's link re-pointed during the sums: the sums are read (the
# master is opened once), each from one run.
os.symlink(os.path.join("..", "run_a", "master.h5"), master)
seen = sums_while_swapped(master, master, [os.path.join("..", run, "master.h5") for run in bases], 24,
                          "sums through the re-pointed link to the master")
check(seen["run_a"] + seen["run_b"] > 0, f"no sum through the re-pointed link was read at all: {seen}")

# A master of its own whose one data file (twelve frames) is a link
# re-pointed between the runs' during the sums: a sum that would take frames
# from both is refused.
for run, base in bases.items():
    frames = np.empty((FRAMES, h, w), dtype="uint16")
    for k in range(FRAMES):
        frames[k] = base + k
    with h5py.File(os.path.join(work, run, "all.h5"), "w") as f:
        f.create_dataset("data", data=frames, chunks=(1, h, w), compression="gzip")
own = os.path.join(work, "own")
os.makedirs(own)
layout = h5py.VirtualLayout(shape=(FRAMES, h, w), dtype="uint16")
layout[:] = h5py.VirtualSource("all.h5", "data", shape=(FRAMES, h, w))
with h5py.File(os.path.join(own, "master.h5"), "w") as f:
    f.create_virtual_dataset("/entry/data/data", layout, fillvalue=0)
os.symlink(os.path.join("..", "run_a", "all.h5"), os.path.join(own, "all.h5"))
sums_while_swapped(os.path.join(own, "master.h5"), os.path.join(own, "all.h5"),
                   [os.path.join("..", run, "all.h5") for run in bases], 12,
                   "sums through a data file's re-pointed link")

finish()
PY
