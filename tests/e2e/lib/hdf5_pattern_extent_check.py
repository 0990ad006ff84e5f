#!/usr/bin/python3
"""What makes the viewer look again at the extent it keeps of a "%b" master
between reads, driven over the remote control: each case a collection as
a detector writer leaves it, every folder's time an hour old unless the
case changes it, so that a look is never within the clock's tick of a
change and only the rule the case is about can see it:

    hdf5_pattern_extent_check.py WORKDIR DEPTH

- replaced_master: a fixed "latest" master name written anew by the next
  collection, with another pattern and another block count: loaded again,
  it has the new run's frames, not the old run's blocks;
- grown_folder_time_lags: a block added where the folder's time shows
  nothing (a file system whose folder times lag): the next frame is shown;
- grown_own_folders: blocks in folders of their own (`blk_%b/data.h5`), one
  block shown, then a second block in a new folder: it is shown;
- removed_in_sub_folder: blocks in a sub-folder of the master's, a middle
  one removed (the sub-folder's time shows it, the master's folder's does
  not): the frames past it are refused naming it and the master has the
  frames before it, as h5py has them;
- unopenable_counted_out: a last block whose file is there but holds no
  data set yet, its own time and its folder's old: once a read found it
  unopenable the master has the frames before it, as h5py has them, also
  after a block past it was added (the folder's time moved, the blocks
  counted anew);
- folder_time_ahead: the blocks' folder's time an hour ahead of the clock
  (a file server's clock): once that time was seen unchanged for 2 s, the
  steps through the blocks count them anew at most once
  (VESK_TRACE_PATTERN_BLOCKS says each count and each look, one look a
  step), and a block added, the folder's time moved on ahead, is shown at
  the next step.

Expected frame counts are h5py's, pictures those of the same numbers read
from a plain file. Prints FAIL lines and exits 1 when a check failed.
"""
import os
import re
import sys
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from pattern_collection import (OLD, add_block, block_path, collection, frame, h5py_frames, keep_time,  # noqa: E402
                                reference_shots, refused, removed_middle_block, run_cases, shown, title_is)


def shown_first(master):
    """The master's first frame on screen, whatever count its title says."""
    want = re.compile(r"Vesk - " + re.escape(master) + r"( \(1/\d+\))?")
    wait_for(lambda: want.fullmatch(sc.main_title() or ""), "the first frame of " + master)


def replaced_master():
    pattern_a, pattern_b = "run_a_%b.h5", "run_b_%b.h5"
    folder, master = collection("latest", 3, pattern_a, "latest.h5")
    v = Viewer(socket_first=True)
    try:
        refs = reference_shots(v, (1, 11))
        check(sc.changed_fraction(refs[1], refs[11]) > 0.05, "frames 1 and 11 look alike: the check would be blind")
        v.send("load_image %s\n" % master)
        title_is(master, " (1/3)")
        shown(v, master, "slab 2", " (2/3)", refs[1], "the first run's frame 2")
        # The next collection: its blocks under another pattern, its master
        # renamed over the same name.
        collection("latest", 4, pattern_b, "latest.h5", first_value=10)
        with h5py.File(master, "r") as f:
            check(f["data"].shape[0] == 4 and np.array_equal(f["data"][1], frame(11)),
                  "h5py does not read the second run through latest.h5")
        # Loaded again, the frame asked stays asked.
        v.send("load_image %s\n" % master)
        shown(v, master, "slab 2", " (2/4)", refs[11], "the second run's frame 2 (run_b_1.h5)")
    except Abandoned:
        pass
    v.stop()


def grown(name, pattern, blocks, keep_folder_time, what):
    """A case: blocks named by pattern, the master shown; one block added
    (the master's folder's time set back when keep_folder_time): the added
    frame is shown, as h5py sees it."""
    def case():
        folder, master = collection(name, blocks, pattern)
        v = Viewer(socket_first=True)
        try:
            refs = reference_shots(v, (blocks,))
            v.send("load_image %s\n" % master)
            title_is(master, " (1/%d)" % blocks if blocks > 1 else "")
            add_block(folder, pattern, blocks)
            if keep_folder_time:
                keep_time(folder)
            check(h5py_frames(master) == blocks + 1, "%s: h5py does not see the added block" % what)
            shown(v, master, "slab %d" % (blocks + 1), " (%d/%d)" % (blocks + 1, blocks + 1), refs[blocks],
                  "the added block's frame (%s)" % what)
        except Abandoned:
            pass
        v.stop()

    case.__name__ = "grown_" + name
    return case


def unopenable_counted_out():
    pattern = "pat_%b.h5"
    folder, master = collection("cut", 3, pattern)
    # Block 3 begun by its writer, no data set in it yet, an hour ago.
    block = block_path(folder, pattern, 3)
    with h5py.File(block, "w") as f:
        f.attrs["writer"] = "starting"
    keep_time(folder, block)
    check(h5py_frames(master) == 3, "h5py reads %d frames with block 3 unfinished" % h5py_frames(master))
    v = Viewer(master, socket_first=True)
    try:
        shown_first(master)
        errors = refused(v, "slab 4", "pat_3.h5", v.count("read error on: "))
        v.send("slab 2\n")
        title_is(master, " (2/3)")
        # Asked again, the block is refused again, the count kept.
        refused(v, "slab 4", "pat_3.h5", errors)
        v.send("slab 3\n")
        title_is(master, " (3/3)")
        # A whole block past it, the folder's time moved (still old): the
        # blocks are counted anew, and still end at the unfinished one.
        add_block(folder, pattern, 4)
        os.utime(folder, (OLD + 60, OLD + 60))
        check(h5py_frames(master) == 3, "h5py reads %d frames with block 4 added" % h5py_frames(master))
        v.send("slab 2\n")
        title_is(master, " (2/3)")
    except Abandoned:
        pass
    v.stop()


def folder_time_ahead():
    pattern, blocks = "pat_%b.h5", 12
    folder, master = collection("ahead", blocks, pattern)
    ahead = time.time() + 3600
    os.utime(folder, (ahead, ahead))
    v = Viewer(socket_first=True, env={"VESK_TRACE_PATTERN_BLOCKS": "1"})
    try:
        refs = reference_shots(v, (blocks,))
        v.send("load_image %s\n" % master)
        title_is(master, " (1/%d)" % blocks)
        check(v.count("pattern blocks: counted from block 0") >= 1, "no count of the blocks traced: the check is blind")
        # The folder's time seen unchanged for 2 s by the viewer's clock (a
        # least wait: a slower machine only waits longer).
        time.sleep(2.5)
        v.send("slab 2\n")
        title_is(master, " (2/%d)" % blocks)
        counts, looks = v.count("counted from block 0"), v.count("pattern blocks: looked at")
        for k in range(3, 8):
            v.send("slab %d\n" % k)
            title_is(master, " (%d/%d)" % (k, blocks))
        check(v.sync("the steps"), "the viewer ended")
        recounts = v.count("counted from block 0") - counts
        check(recounts <= 1, "5 steps counted the blocks anew %d times, the folder's time ahead" % recounts)
        # One look a step, and one for each frame the read-ahead reads.
        looked = v.count("pattern blocks: looked at") - looks
        check(looked <= 10, "5 steps looked at the extent %d times" % looked)
        # A block added, the folder's time moved on ahead: the next step
        # shows it.
        add_block(folder, pattern, blocks)
        os.utime(folder, (ahead + 60, ahead + 60))
        check(h5py_frames(master) == blocks + 1, "h5py does not see the added block")
        shown(v, master, "slab %d" % (blocks + 1), " (%d/%d)" % (blocks + 1, blocks + 1), refs[blocks],
              "the added block's frame, the folder's time ahead")
    except Abandoned:
        pass
    v.stop()


run_cases((replaced_master,
           # The folder's time lags: it shows nothing of the added block.
           grown("folder_time_lags", "pat_%b.h5", 3, True, "the folder's time lagging"),
           # The new block's folder is new; block 0's keeps its time.
           grown("own_folders", "blk_%b/data.h5", 1, False, "blocks in folders of their own"),
           # The sub-folder's time shows the removal; the master's folder's
           # does not change.
           removed_middle_block("in_sub_folder", "blocks/pat_%b.h5"),
           unopenable_counted_out,
           folder_time_ahead))
