#!/usr/bin/python3
"""A live virtual data set (unlimited mappings) whose sources grow while the
viewer shows it, driven over the remote control.

    hdf5_live_vds_check.py WORKDIR DEPTH

WORKDIR/live gets v.h5, whose frames interleave src0.h5 and src1.h5 (frame
2k from src0, 2k+1 from src1) through unlimited mappings: 6 frames while the
sources hold 3 each. The viewer shows frame 1 of 6; both sources then grow
to 8 frames each, written by another process as a detector writer appends
(h5py then reads 16 frames), and "slab 9" must show frame 9 of 16 at the
first ask, with the values of src0's frame 5 (a batch read of the same frame
by the same program compared with h5py's). src1.h5 is then removed: "slab
10" is refused, the message area and standard error naming src1.h5 with the
reason, never a refusal without its reason. Prints FAIL lines and exits 1
when a check failed.
"""
import os
import re
import subprocess
import sys

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from message_area import message_shown  # noqa: E402
from save_check import read_smv  # noqa: E402

live = os.path.join(sc.WORK, "live")
os.makedirs(live, exist_ok=True)
master = os.path.join(live, "v.h5")
FRAME = (48, 64)
UNLIMITED = h5py.h5s.UNLIMITED


def values(source, frames):
    """Source k's frames: distinct values, 1000 * (10 * k + frame) + place."""
    out = np.empty((frames,) + FRAME, "<i4")
    for f in range(frames):
        out[f] = 1000 * (10 * source + f) + np.arange(np.prod(FRAME)).reshape(FRAME) % 997
    return out


for k in (0, 1):
    with h5py.File(os.path.join(live, f"src{k}.h5"), "w") as f:
        f.create_dataset("data", data=values(k, 3), maxshape=(None,) + FRAME, chunks=(1,) + FRAME)
layout = h5py.VirtualLayout(shape=(6,) + FRAME, maxshape=(None,) + FRAME, dtype="<i4")
for k in (0, 1):
    source = h5py.VirtualSource(f"src{k}.h5", "data", shape=(3,) + FRAME, maxshape=(None,) + FRAME)
    layout[k:UNLIMITED:2] = source[0:UNLIMITED]
with h5py.File(master, "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-1)

# The writer appends in a process of its own, as the detector's does (the
# viewer holds no lock on the sources; h5py's writer asks for none).
GROW = """
import sys, h5py, numpy as np
path, k = sys.argv[1], int(sys.argv[2])
frame = (48, 64)
with h5py.File(path, "a") as f:
    d = f["data"]
    d.resize((8,) + frame)
    for n in range(3, 8):
        d[n] = 1000 * (10 * k + n) + np.arange(np.prod(frame)).reshape(frame) % 997
"""
ENV = dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE")


def title_is(tail):
    return wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?" + re.escape("v.h5" + tail), sc.main_title() or ""),
                    "the title ending " + tail)


v = Viewer(master, socket_first=True, env=ENV)
try:
    check(title_is(" (1/6)"), "frame 1 of 6 is not shown")
    for k in (0, 1):
        grown = subprocess.run(["/usr/bin/python3", "-c", GROW, os.path.join(live, f"src{k}.h5"), str(k)], env=ENV)
        check(grown.returncode == 0, f"src{k}.h5 did not grow")
    with h5py.File(master, "r") as f:
        check(f["data"].shape[0] == 16, "h5py does not see 16 frames")
        want = f["data"][8].astype(np.int64)
    check(np.array_equal(want, values(0, 8)[4]), "h5py's frame 9 is not src0.h5's frame 5")
    errors = v.count("read error on: ")
    v.send("slab 9\n")
    check(title_is(" (9/16)"), "frame 9 of 16 is not shown at the first ask")
    check(v.sync("slab 9") and v.count("read error on: ") == errors, "frame 9's read failed")
    check("Bad slab value" not in v.log(), "frame 9 was taken for one the file does not hold")
    out = os.path.join(sc.WORK, "frame9.img")
    batch = subprocess.run([sc.VESK, "-sa", "-smv32bits", "-slab", "9", master, out], capture_output=True,
                           text=True, env=ENV)
    check(batch.returncode == 0 and np.array_equal(read_smv(out).astype(np.int64), want),
          "the batch read of frame 9 does not give h5py's values\n" + batch.stderr[-400:])
    # A source removed: its frames refused with the reason, at the first ask.
    os.remove(os.path.join(live, "src1.h5"))
    v.send("slab 10\n")
    check(v.sync("slab 10"), "the viewer ended")
    check(wait_for(lambda: v.count("read error on: ") > errors, "the refused frame 10"), "frame 10 was not refused")
    said = [line for line in v.log().splitlines() if "frame 10" in line and "cannot be read" in line]
    check(said and "src1.h5 is missing" in said[-1], "the refusal of frame 10 does not say src1.h5 is missing:\n"
          + "\n".join(v.log().splitlines()[-6:]))
    check("could not read /data of v.h5" not in v.log(), "a refusal without its reason was said")
    check(message_shown("src1.h5"), "the message area does not name src1.h5")
except Abandoned:
    pass
v.stop()
print("%d failure(s)" % len(sc.failures))
sys.exit(1 if sc.failures else 0)
