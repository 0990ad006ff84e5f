"""A detector's "%b" collection as the viewer tests of pattern-named blocks
write it, and the checks they make over the remote control: one-frame
blocks of a Pilatus 100K frame each, named by a pattern, and their master.

Imported after socket_check (which takes WORKDIR and DEPTH from the
arguments). Every folder written keeps one time an hour old (keep_time): a
folder's time then shows only what a test lets it show, and a look is never
within the clock's tick of a change, whatever the machine's load.
"""
import os
import time

import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

import socket_check as sc
from socket_check import Abandoned, Viewer, check, wait_for
from message_area import message_shown

W, H = 487, 195  # a Pilatus 100K frame
OLD = time.time() - 3600  # the time every folder keeps


def frame(k):
    """Frame k: bands that move with k, so that each frame looks its own."""
    y, x = np.mgrid[0:H, 0:W]
    return (((x // 37 + y // 29 + 2 * k) % 6) * 900 + (x * 3 + y * 5 + 11 * k) % 200 + 50).astype(np.uint32)


def pattern_master(path, pattern, frames):
    """A master of one-frame blocks named by pattern (libhdf5's own calls:
    h5py has no word for it), written beside and renamed over path, as a
    collection writes a fixed "latest" name anew."""
    shape = (H, W)
    unlimited = (h5s.UNLIMITED,) + shape
    vspace = h5s.create_simple((frames,) + shape, unlimited)
    vspace.select_hyperslab((0, 0, 0), (h5s.UNLIMITED, 1, 1), (1, 1, 1), (1,) + shape)
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, pattern.encode(), b"data", h5s.create_simple((1,) + shape))
    part = path + ".part"
    with h5py.File(part, "w") as f:
        h5d.create(f.id, b"data", h5t.py_create(np.dtype(np.uint32)), h5s.create_simple((frames,) + shape, unlimited),
                   dcpl=dcpl)
    os.replace(part, path)


def write_block(path, k):
    """A block file holding frame(k), written whole in one go."""
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=frame(k)[None], chunks=(1, H, W), compression="gzip")


def keep_time(*paths):
    """The folders' (or files') times set back to the one they keep."""
    for path in paths:
        os.utime(path, (OLD, OLD))


def block_path(folder, pattern, k):
    return os.path.join(folder, pattern.replace("%b", str(k)))


def add_block(folder, pattern, k, value=None):
    """Block k written (holding frame(value), k's own by default), its
    folder made where the pattern gives it one; the folders' times left as
    the writing made them."""
    path = block_path(folder, pattern, k)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_block(path, k if value is None else value)
    return path


def block_folders(folder, pattern, blocks):
    """The folders that hold blocks [0, blocks), each once."""
    return sorted({os.path.dirname(block_path(folder, pattern, k)) for k in range(blocks)})


def collection(name, blocks, pattern="pat_%b.h5", master_name="pattern.h5", first_value=0):
    """A folder of `blocks` blocks (block k holding frame(first_value + k))
    named by pattern, and their master, every folder keeping its time:
    (folder, master)."""
    folder = os.path.join(sc.WORK, name)
    os.makedirs(folder, exist_ok=True)
    for k in range(blocks):
        add_block(folder, pattern, k, first_value + k)
    master = os.path.join(folder, master_name)
    pattern_master(master, pattern, blocks)
    keep_time(folder, *block_folders(folder, pattern, blocks))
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
    """Waits for the main window's title to name path with tail; a wait in
    vain says the title there was."""
    want = "Vesk - %s%s" % (path, tail)
    try:
        return wait_for(lambda: (sc.main_title() or "") == want, "the title '%s'" % want)
    except Abandoned:
        print("  (the title is '%s')" % sc.main_title(), flush=True)
        raise


def refused(v, command, block, errors):
    """command is refused (a failed read), the message area naming block;
    the failed reads counted so far."""
    v.send(command + "\n")
    check(v.sync(command), "%s: the viewer ended" % command)
    wait_for(lambda: v.count("read error on: ") > errors, "the refusal of " + command)
    check(block in v.log() and message_shown(block), "%s: the refusal does not name %s" % (command, block))
    return v.count("read error on: ")


def shown(v, master, command, tail, ref_shot, what=None):
    """command shows the frame: the title ends with tail and the picture is
    the reference's (the same numbers read from a plain file)."""
    v.send(command + "\n")
    title_is(master, tail)
    shot = v.settled_shot(sc.main_title())
    check(shot is not None and ref_shot is not None and sc.changed_fraction(shot, ref_shot) == 0.0,
          "%s: the picture is not that of %s" % (command, what or "the frame's numbers"))


def reference_shots(v, frames):
    """The pictures of frame(k), for each k of frames, read from plain files."""
    shots = {}
    for k in frames:
        path = reference(k)
        v.send("load_image %s\n" % path)
        title_is(path, "")
        shots[k] = v.settled_shot(sc.main_title())
        check(shots[k] is not None, "no picture of %s" % path)
    return shots


def removed_middle_block(name, pattern, kept_times=lambda folder: ()):
    """A case: five blocks named by pattern, the viewer showing frame 5;
    block 2 removed, then the folders kept_times(folder) names set back to
    their time (so that the rule the case is about is the only one that can
    see the removal): "slab 4" is refused naming the block, frame 5 stays on
    screen, and the master has the 2 frames before it, as h5py has them."""
    def case():
        folder, master = collection(name, 5, pattern)
        v = Viewer(master, socket_first=True)
        try:
            title_is(master, " (1/5)")
            v.send("slab 5\n")
            title_is(master, " (5/5)")
            errors = v.count("read error on: ")
            os.remove(block_path(folder, pattern, 2))
            keep_time(*kept_times(folder))
            check(h5py_frames(master) == 2, "h5py gives %d frames with block 2 removed" % h5py_frames(master))
            try:
                refused(v, "slab 4", pattern.replace("%b", "2"), errors)
            except Abandoned:
                print("  (the title is '%s')" % sc.main_title(), flush=True)
                raise
            check((sc.main_title() or "").endswith("(5/5)"), "frame 5 did not stay on screen")
            v.send("slab 2\n")
            title_is(master, " (2/2)")
        except Abandoned:
            pass
        v.stop()

    case.__name__ = "removed_" + name
    return case


def run_cases(cases):
    """Each case in turn (a function of its own viewer), named as it starts;
    the verdict made by socket_check.finish."""
    for case in cases:
        print("--", case.__name__, flush=True)
        case()
    sc.finish()
