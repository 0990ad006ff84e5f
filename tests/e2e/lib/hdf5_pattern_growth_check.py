#!/usr/bin/python3
"""A pattern-named virtual data set ("%b", one frame per block file) that
grows while the viewer shows it, driven over the remote control.

    hdf5_pattern_growth_check.py WORKDIR DEPTH

WORKDIR/blocks holds the files of make-fixtures-hdf5.py --pattern-blocks 10
(deflate). The viewer shows frame 1 of 10; a block file is then added (as a
detector writer adds one, renamed into place) and "slab 11" must show frame
11 of 11 (the batch test compares the values with h5py's); the block file of
frame 4 is then removed and "slab 6" refused naming it. Prints FAIL lines
and exits 1 when a check failed.
"""
import os
import re
import sys

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from message_area import message_shown  # noqa: E402

blocks = os.path.join(sc.WORK, "blocks")
master = os.path.join(blocks, "pattern.h5")


def add_block(k, values):
    part = os.path.join(blocks, ".pat_%d.h5.part" % k)
    with h5py.File(part, "w") as f:
        f.create_dataset("data", data=values[None], chunks=(1,) + values.shape, compression="gzip")
    os.rename(part, os.path.join(blocks, "pat_%d.h5" % k))


def title_is(tail):
    return wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?" + re.escape("pattern.h5" + tail), sc.main_title() or ""),
                    "the title ending " + tail)


v = Viewer(master, socket_first=True)
try:
    check(title_is(" (1/10)"), "frame 1 of 10 is not shown")
    new = (np.arange(48 * 64, dtype=np.uint32).reshape(48, 64) * 7) % 5000 + 3
    add_block(10, new)
    with h5py.File(master, "r") as f:
        check(f["data"].shape[0] == 11, "h5py does not see the added block")
    errors = v.count("read error on: ")
    v.send("slab 11\n")
    check(title_is(" (11/11)"), "the added frame is not shown")
    check(v.sync("slab 11") and v.count("read error on: ") == errors, "the added frame's read failed")
    # A block removed meanwhile ends the data set before it.
    os.remove(os.path.join(blocks, "pat_3.h5"))
    v.send("slab 6\n")
    check(v.sync("slab 6"), "the viewer ended")
    check(wait_for(lambda: v.count("read error on: ") > errors, "the refused frame 6"), "frame 6 was not refused")
    check("pat_3.h5" in v.log() and message_shown("pat_3.h5"), "the refusal does not name pat_3.h5")
except Abandoned:
    pass
v.stop()
print("%d failure(s)" % len(sc.failures))
sys.exit(1 if sc.failures else 0)
