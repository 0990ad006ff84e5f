#!/usr/bin/python3
"""A collection's "%b" blocks (one Pilatus 100K frame each) as a detector
writer leaves them while the viewer shows their master, driven over the
remote control, the blocks' folders keeping their times throughout (a
writer that finishes a file in place, or a file system that leaves a
folder's time alone, shows nothing there), and the blocks written in place
keeping a time an hour old (so that only what changed in the block file,
never how recent its change is, can show it):

    hdf5_pattern_finish_check.py WORKDIR DEPTH

- a block created without its data set, then finished in place (the same
  file): "slab 4" is refused naming it, then shows the frame, whose picture
  is that of the same numbers read from a plain file;
- a block written half, then finished in place: the same with "slab 5";
- a block of zeros of its final size, then written in place and its
  modification time put back (a copy that keeps times: only its change
  time moves): "slab 4" is refused, then shows the frame, as h5py reads it;
- the last block removed: "slab 5" is refused and the master has 4 frames;
- under -autoload, the frame asked of a block found without its data set is
  shown within a poll of the block being finished in place;
- blocks in folders of their own ("run%b/pat.h5"): the middle one removed
  ends the data set there at the next query (h5py's count), its frames
  past it refused naming it.

Prints FAIL lines and exits 1 when a check failed.
"""
import os
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from pattern_collection import (H, W, collection, frame, h5py_frames, keep_time, reference_shots,  # noqa: E402
                                refused, removed_middle_block, run_cases, shown, title_is, write_block)

FACTOR = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)


def finished_in_place():
    folder, master = collection("flat", 3)
    v = Viewer(socket_first=True)
    try:
        refs = reference_shots(v, (0, 3, 4))
        check(sc.changed_fraction(refs[0], refs[3]) > 0.05, "frames 1 and 4 look alike: the check would be blind")
        v.send("load_image %s\n" % master)
        title_is(master, " (1/3)")
        errors = v.count("read error on: ")
        # Block 3 created with no data set yet: refused.
        block = os.path.join(folder, "pat_3.h5")
        with h5py.File(block, "w") as f:
            f.attrs["writer"] = "starting"
        keep_time(folder, block)
        errors = refused(v, "slab 4", "pat_3.h5", errors)
        # Finished in place: the same file, the folder's time kept.
        inode = os.stat(block).st_ino
        with h5py.File(block, "r+") as f:
            f.create_dataset("data", data=frame(3)[None], chunks=(1, H, W), compression="gzip")
        keep_time(folder, block)
        check(os.stat(block).st_ino == inode and h5py_frames(master) == 4, "the block was not finished in place")
        shown(v, master, "slab 4", " (4/4)", refs[3])
        # Block 4 written half, then the rest: refused, then shown.
        whole = os.path.join(sc.WORK, "whole_4.h5")
        write_block(whole, 4)
        data = open(whole, "rb").read()
        block = os.path.join(folder, "pat_4.h5")
        with open(block, "wb") as f:
            f.write(data[:len(data) // 2])
        keep_time(folder, block)
        errors = refused(v, "slab 5", "pat_4.h5", errors)
        with open(block, "ab") as f:
            f.write(data[len(data) // 2:])
        keep_time(folder, block)
        check(h5py_frames(master) == 5, "h5py does not read the finished block")
        shown(v, master, "slab 5", " (5/5)", refs[4])
        # The last block removed, the folder's time kept: the master ends
        # before it at the next query.
        os.remove(block)
        keep_time(folder)
        check(h5py_frames(master) == 4, "h5py still reads the removed block")
        errors = refused(v, "slab 5", "pat_4.h5", errors)
        check(sc.main_title() == "Vesk - %s (5/5)" % master, "the frame on screen did not stay")
        shown(v, master, "slab 4", " (4/4)", refs[3])
    except Abandoned:
        pass
    v.stop()


def finished_with_times_kept():
    folder, master = collection("kept", 3)
    v = Viewer(socket_first=True)
    try:
        refs = reference_shots(v, (3,))
        v.send("load_image %s\n" % master)
        title_is(master, " (1/3)")
        errors = v.count("read error on: ")
        # Block 3 as zeros of its final size, its time an hour old.
        whole = os.path.join(sc.WORK, "whole_3.h5")
        write_block(whole, 3)
        data = open(whole, "rb").read()
        block = os.path.join(folder, "pat_3.h5")
        with open(block, "wb") as f:
            f.write(bytes(len(data)))
        keep_time(folder, block)
        check(h5py_frames(master) == 3, "h5py reads the block of zeros")
        errors = refused(v, "slab 4", "pat_3.h5", errors)
        # Written in place, its time put back: only its change time moves.
        before = os.stat(block)
        with open(block, "r+b") as f:
            f.write(data)
        keep_time(folder, block)
        after = os.stat(block)
        check((after.st_ino, after.st_size, after.st_mtime_ns) == (before.st_ino, before.st_size, before.st_mtime_ns)
              and after.st_ctime_ns != before.st_ctime_ns,
              "the block's inode, size and time are not kept, or its change time did not move: the check is blind")
        with h5py.File(master, "r") as f:
            check(f["data"].shape[0] == 4 and np.array_equal(f["data"][3], frame(3)),
                  "h5py does not read the block written in place")
        shown(v, master, "slab 4", " (4/4)", refs[3], "frame 4 of the block written in place")
    except Abandoned:
        pass
    v.stop()


def set_status(path, count, image):
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write("%d %s\n" % (count, image))
    os.replace(tmp, path)


def finished_under_autoload():
    folder, master = collection("auto", 3)
    status = os.path.join(sc.WORK, "status.txt")
    set_status(status, 1, master)
    v = Viewer("-autoload", "-debug", env={"XFORMSTATUSFILE": status})
    try:
        title_is(master, " (1/3)")
        block = os.path.join(folder, "pat_3.h5")
        with h5py.File(block, "w") as f:
            f.attrs["writer"] = "starting"
        keep_time(folder, block)
        # Frame 4 asked: the read fails, and autoload tries it at every poll.
        v.send("set_slab 4\n")
        check(v.sync("set_slab 4"), "set_slab 4: the viewer ended")
        set_status(status, 2, master)
        polls = lambda: v.count("Called autoload_poll")  # noqa: E731
        tries = lambda: v.count("Auto Loading: %s\n" % master)  # noqa: E731
        wait_for(lambda: tries() >= 2, "two tries of frame 4")
        after = polls()
        wait_for(lambda: polls() > after, "the poll after a failed try", timeout=sc.TIMEOUT + 10)
        check(not (sc.main_title() or "").endswith("(4/4)"), "frame 4 shown before its block was finished")
        with h5py.File(block, "r+") as f:
            f.create_dataset("data", data=frame(3)[None], chunks=(1, H, W), compression="gzip")
        keep_time(folder, block)
        finished = time.monotonic()
        title_is(master, " (4/4)")
        waited = time.monotonic() - finished
        check(waited < 2.0 + 3.0 * FACTOR, "frame 4 was shown %.1f s after its block was finished" % waited)
    except Abandoned:
        pass
    v.stop()


run_cases((finished_in_place, finished_with_times_kept, finished_under_autoload,
           removed_middle_block("own_folder", "run%b/pat.h5", lambda folder: (folder, os.path.join(folder, "run2")))))
