#!/usr/bin/python3
"""A collection's "%b" blocks (one Pilatus 100K frame each) as a detector
writer leaves them while the viewer shows their master, driven over the
remote control, the blocks' folders keeping their times throughout (a
writer that finishes a file in place, or a file system that leaves a
folder's time alone, shows nothing there):

    hdf5_pattern_finish_check.py WORKDIR DEPTH

- a block created without its data set, then finished in place (the same
  file): "slab 4" is refused naming it, then shows the frame, whose picture
  is that of the same numbers read from a plain file;
- a block written half, then finished in place: the same with "slab 5";
- the last block removed: "slab 5" is refused and the master has 4 frames;
- under -autoload, the frame asked of a block found without its data set is
  shown within a poll of the block being finished in place;
- blocks in folders of their own ("run%b/pat.h5"): the middle one removed
  ends the data set there at the next query (h5py's count), its frames
  past it refused naming it.

Prints FAIL lines and exits 1 when a check failed.
"""
import os
import re
import sys
import time

import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from message_area import message_shown  # noqa: E402

FACTOR = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
W, H = 487, 195  # a Pilatus 100K frame
OLD = time.time() - 3600  # the time every folder keeps


def frame(k):
    """Frame k: bands that move with k, so that each frame looks its own."""
    y, x = np.mgrid[0:H, 0:W]
    return (((x // 37 + y // 29 + 2 * k) % 6) * 900 + (x * 3 + y * 5 + 11 * k) % 200 + 50).astype(np.uint32)


def pattern_master(path, pattern, frames):
    """A master of one-frame blocks named by pattern (libhdf5's own calls:
    h5py has no word for it)."""
    shape = (H, W)
    unlimited = (h5s.UNLIMITED,) + shape
    vspace = h5s.create_simple((frames,) + shape, unlimited)
    vspace.select_hyperslab((0, 0, 0), (h5s.UNLIMITED, 1, 1), (1, 1, 1), (1,) + shape)
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, pattern.encode(), b"data", h5s.create_simple((1,) + shape))
    with h5py.File(path, "w") as f:
        h5d.create(f.id, b"data", h5t.py_create(np.dtype(np.uint32)), h5s.create_simple((frames,) + shape, unlimited),
                   dcpl=dcpl)


def write_block(path, k):
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=frame(k)[None], chunks=(1, H, W), compression="gzip")


def keep_time(*folders):
    """The folders' times set back to the one they keep."""
    for folder in folders:
        os.utime(folder, (OLD, OLD))


def collection(name, blocks, own_folders=False):
    """A folder of `blocks` blocks and their master: (folder, master)."""
    folder = os.path.join(sc.WORK, name)
    os.makedirs(folder)
    for k in range(blocks):
        if own_folders:
            os.makedirs(os.path.join(folder, "run%d" % k))
            write_block(os.path.join(folder, "run%d" % k, "pat.h5"), k)
        else:
            write_block(os.path.join(folder, "pat_%d.h5" % k), k)
    master = os.path.join(folder, "pattern.h5")
    pattern_master(master, "run%b/pat.h5" if own_folders else "pat_%b.h5", blocks)
    keep_time(folder, *[os.path.join(folder, "run%d" % k) for k in range(blocks) if own_folders])
    return folder, master


def reference(k):
    """Frame k's numbers in a plain file of one frame."""
    path = os.path.join(sc.WORK, "ref_%d.h5" % k)
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=frame(k))
    return path


def h5py_frames(master):
    with h5py.File(master, "r") as f:
        return f["data"].shape[0]


def title_is(path, tail):
    want = "Vesk - %s%s" % (path, tail)
    return wait_for(lambda: (sc.main_title() or "") == want, "the title '%s' (it is '%s')" % (want, sc.main_title()))


def refused(v, command, block, errors):
    """command is refused (a failed read), the message area naming block;
    the failed reads counted so far."""
    v.send(command + "\n")
    check(v.sync(command), "%s: the viewer ended" % command)
    wait_for(lambda: v.count("read error on: ") > errors, "the refusal of " + command)
    check(block in v.log() and message_shown(block), "%s: the refusal does not name %s" % (command, block))
    return v.count("read error on: ")


def shown(v, master, command, tail, ref_shot):
    """command shows the frame: the title ends with tail and the picture is
    the reference's (the same numbers read from a plain file)."""
    v.send(command + "\n")
    title_is(master, tail)
    shot = v.settled_shot(sc.main_title())
    check(shot is not None and ref_shot is not None and sc.changed_fraction(shot, ref_shot) == 0.0,
          "%s: the picture is not that of the frame's numbers" % command)


def reference_shots(v, frames):
    shots = {}
    for k in frames:
        path = reference(k)
        v.send("load_image %s\n" % path)
        title_is(path, "")
        shots[k] = v.settled_shot(sc.main_title())
        check(shots[k] is not None, "no picture of %s" % path)
    return shots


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
        keep_time(folder)
        errors = refused(v, "slab 4", "pat_3.h5", errors)
        # Finished in place: the same file, the folder's time kept.
        inode = os.stat(block).st_ino
        with h5py.File(block, "r+") as f:
            f.create_dataset("data", data=frame(3)[None], chunks=(1, H, W), compression="gzip")
        keep_time(folder)
        check(os.stat(block).st_ino == inode and h5py_frames(master) == 4, "the block was not finished in place")
        shown(v, master, "slab 4", " (4/4)", refs[3])
        # Block 4 written half, then the rest: refused, then shown.
        whole = os.path.join(sc.WORK, "whole_4.h5")
        write_block(whole, 4)
        data = open(whole, "rb").read()
        block = os.path.join(folder, "pat_4.h5")
        with open(block, "wb") as f:
            f.write(data[:len(data) // 2])
        keep_time(folder)
        errors = refused(v, "slab 5", "pat_4.h5", errors)
        with open(block, "ab") as f:
            f.write(data[len(data) // 2:])
        keep_time(folder)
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
        keep_time(folder)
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
        keep_time(folder)
        finished = time.monotonic()
        title_is(master, " (4/4)")
        waited = time.monotonic() - finished
        check(waited < 2.0 + 3.0 * FACTOR, "frame 4 was shown %.1f s after its block was finished" % waited)
    except Abandoned:
        pass
    v.stop()


def removed_own_folder():
    folder, master = collection("own", 5, own_folders=True)
    v = Viewer(master, socket_first=True)
    try:
        title_is(master, " (1/5)")
        v.send("slab 5\n")
        title_is(master, " (5/5)")
        errors = v.count("read error on: ")
        os.remove(os.path.join(folder, "run2", "pat.h5"))
        keep_time(folder, os.path.join(folder, "run2"))
        check(h5py_frames(master) == 2, "h5py gives %d frames with block 2 removed" % h5py_frames(master))
        errors = refused(v, "slab 4", "run2/pat.h5", errors)
        check((sc.main_title() or "").endswith("(5/5)"), "frame 5 did not stay on screen")
        v.send("slab 2\n")
        title_is(master, " (2/2)")
    except Abandoned:
        pass
    v.stop()


for case in (finished_in_place, finished_under_autoload, removed_own_folder):
    print("--", case.__name__, flush=True)
    case()
sc.finish()
