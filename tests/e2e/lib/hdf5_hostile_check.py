#!/usr/bin/python3
"""The viewer survives load_image of each hostile HDF5 file, with the image on
screen unchanged.

    hdf5_hostile_check.py WORKDIR DEPTH

WORKDIR/fx holds the files of make-fixtures-hdf5-hostile.py (and the FIFO
that vds_fifo.h5 reads from); DISPLAY names a running X server of that
DEPTH; VESK names the program. An SMV frame is shown first; each hostile file
is then sent with load_image over the remote control, as beamline software
sends it. After each: the viewer runs, said "read error on" for the file, and
the main window's title and pixels are those of the frame. A virtual data
set's source read once and then replaced under its name by a file whose
structure crashes libhdf5 is read again by the reading process, which fails
naming it; the frame shown before stays; so is a source, or the file
shown, rewritten in place with such a file of its size, its times put back
(only its change time moves); rewritten so with a valid file whose data set
lies elsewhere, the new frame is shown. Then a file whose structure read
stalls (a value of its listing stored through a plugin that sleeps) is said,
in the message area too, to take too long, never damaged.
Prints FAIL lines and exits 1 when a check failed, 77 when the stalling
plugin was not built (no compiler) and nothing failed.
"""
import glob
import os
import re
import sys

import h5py
import numpy as np


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from fixtures import write_block_frame  # noqa: E402
from message_area import message_shown  # noqa: E402
from hdf5_refusal_cases import short_limit_ms  # noqa: E402

fx = os.path.join(sc.WORK, "fx")
frame = os.path.join(sc.WORK, "frame.img")
write_block_frame(frame)
hostile = [line.split()[0] for line in open(os.path.join(fx, "cases.txt")) if line.split()[1:] == ["hostile"]]
# bzip2's chunks through the system's plugin where it is installed.
plugins = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins/libh5bz2.so"))
env = {"HDF5_PLUGIN_PATH": os.path.dirname(plugins[0]) if plugins else ""}

v = Viewer(frame, env=env, socket_first=True)
try:
    v.wait_title("Vesk - frame.img")
    before = v.settled_shot(sc.main_title())
    check(before is not None, "no picture of the frame")
    for name in hostile:
        path = os.path.join(fx, name + ".h5")
        errors = v.count("read error on: " + path)
        v.send("load_image %s\n" % path)
        # The reading process stops a file after 20 s of its use of the
        # processor, or 20 s blocked.
        if not check(v.sync("load_image of " + name, 2.5 * sc.TIMEOUT), name + ": the viewer ended"):
            break
        check(v.count("read error on: " + path) > errors, name + ": no failed read reported")
        title = sc.main_title()
        check(title is not None and title.endswith("frame.img"), "%s: the title became %s" % (name, title))
        after = v.settled_shot(title)
        check(sc.changed_fraction(before, after) == 0.0, name + ": the image on screen changed")
except Abandoned:
    pass
v.stop()


# The plugin that faults (SIGSEGV) in the middle of a decode, and its
# private filter's id (make-fixtures-hdf5-hostile.py's CRASH_PLUGINS).
CRASH_PLUGIN, CRASH_FILTER = os.path.join(fx, "plugins", "crash_segv"), 32763


def write_replaced_source(folder):
    """A virtual data set of four frames over two source files of two frames
    each (vds.h5, vds_src_0.h5, vds_src_1.h5), and the file that takes
    vds_src_0.h5's place later (vds_src_0.next): the same data set, beside it
    a value of its listing stored through the plugin that faults, which the
    reading process crashes on when it lists the file (as every read of a
    file's structure does first), whatever the state of its memory. Returns
    the master's path."""
    os.makedirs(folder)
    frames = np.arange(4 * 40 * 100, dtype=np.uint32).reshape(4, 40, 100)
    layout = h5py.VirtualLayout(shape=frames.shape, dtype=np.uint32)
    for i in range(2):
        with h5py.File(os.path.join(folder, "vds_src_%d.h5" % i), "w") as f:
            f.create_dataset("data", data=frames[2 * i:2 * i + 2])
        layout[2 * i:2 * i + 2] = h5py.VirtualSource("vds_src_%d.h5" % i, "data", shape=(2, 40, 100))
    with h5py.File(os.path.join(folder, "vds.h5"), "w") as f:
        f.create_virtual_dataset("data", layout)
    with h5py.File(os.path.join(folder, "vds_src_0.next"), "w") as f:
        f.create_dataset("data", data=frames[:2] + 1)
        f.create_group("/entry/instrument/detector")
        create = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        create.set_chunk((1,))
        create.set_filter(CRASH_FILTER, h5py.h5z.FLAG_OPTIONAL, ())
        value = h5py.h5d.create(f.id, b"/entry/instrument/detector/count_time", h5py.h5t.IEEE_F64LE,
                                h5py.h5s.create_simple((1,)), dcpl=create)
        value.write_direct_chunk((0,), np.array([0.25]).tobytes(), filter_mask=0)
    return os.path.join(folder, "vds.h5")


# A source whose structure the reading process has read is read by the
# viewer itself while it is that file; put in its place (renamed over it, as
# the next collection's file), it is a file never read, whose structure the
# reading process must read first: here that read crashes, and the load
# fails naming the source instead of reading the new file in the viewer.
# (Without a compiler for the fixtures there is no plugin to fault: said
# as skipped at the end, with the stalling plugin.)
if os.path.isdir(CRASH_PLUGIN):
    master = write_replaced_source(os.path.join(sc.WORK, "replaced_source"))
    source = os.path.join(os.path.dirname(master), "vds_src_0.h5")
    v = Viewer(frame, env={"HDF5_PLUGIN_PATH": CRASH_PLUGIN}, socket_first=True)
    try:
        v.wait_title("Vesk - frame.img")
        v.send("load_image %s\n" % master)
        wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?vds\.h5( \(.*\))?", sc.main_title() or ""), "the title of vds.h5")
        check(v.sync("load_image of vds.h5") and v.count("read error on: " + master) == 0,
              "vds.h5 over its first source was not read:\n" + v.log()[-600:])
        title = sc.main_title()
        before = v.settled_shot(title)
        os.replace(os.path.join(os.path.dirname(master), "vds_src_0.next"), source)
        said_before = len(v.log())
        v.send("load_image %s\n" % master)
        if check(v.sync("load_image of vds.h5 over the replaced source", 2.5 * sc.TIMEOUT),
                 "the viewer ended reading vds.h5 over the replaced source"):
            said = v.log()[said_before:]
            check("read error on: " + master in said,
                  "vds.h5 was read over the replaced source, whose structure was never read:\n" + said[-600:])
            check(re.search(r"could not read the structure of \S*vds_src_0\.h5", said) is not None,
                  "the failed read does not name the replaced source's structure:\n" + said[-600:])
            check(sc.main_title() == title, "the title became %s" % sc.main_title())
            after = v.settled_shot(title)
            check(sc.changed_fraction(before, after) == 0.0, "the image on screen changed")
    except Abandoned:
        pass
    v.stop()


def rewrite_in_place_keeping_times(path, data):
    """path's bytes become data (of its size) in place, its access and
    modification times put back, as a copy that keeps times leaves it: only
    its change time moves. False when the rewrite would not be blind to a
    check without the change time."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.write(data)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    return ((after.st_ino, after.st_size, after.st_mtime_ns) == (before.st_ino, before.st_size, before.st_mtime_ns)
            and after.st_ctime_ns != before.st_ctime_ns)


def write_restructured(folder):
    """The valid file that takes vds_src_0.h5's place in place
    (vds_src_0.restructured): its two frames turned end for end, the data
    set "data" written after another ("other") that holds the old frames
    where the old file held them, so that a read by the old structure finds
    the old frames. Returns (its path, its first frame)."""
    frames = np.arange(2 * 40 * 100, dtype=np.uint32).reshape(2, 40, 100)
    path = os.path.join(folder, "vds_src_0.restructured")
    with h5py.File(path, "w") as f:
        f.create_dataset("other", data=frames)
        f.create_dataset("data", data=frames[:, ::-1, ::-1])
    return path, frames[0, ::-1, ::-1]


def data_offset(path, name="data"):
    with h5py.File(path, "r") as f:
        return f[name].id.get_offset()


# A file whose structure the reading process has read, rewritten in place
# with a file of the same size whose structure libhdf5 cannot list, its times
# put back: the change time alone shows it, and the file is opened anew, its
# structure read by the reading process first: the load fails, in the
# words of a failed structure read for a source (that read crashes libhdf5
# 1.10), of a failed open for the file shown (there libhdf5 1.10 refuses
# it cleanly, which the viewer's own open reports). Before, the viewer went
# on reading it as its structure was read before. A source written again
# with its own bytes (its change time moved, as a mode or a link moves it)
# costs a new structure read, never a refusal. Rewritten so with a valid
# file whose data set lies elsewhere, a source, or the file shown (which the
# viewer keeps open between loads), shows its new frame, as a plain file of
# those numbers shows it: never the old frame the old structure would read.
# (case, file shown, the rewrite: "damaged", "same" or "restructured", the
# words of the refusal)
structure_failed = r"could not read the structure of \S*vds_src_0\.h5"
for case, shown_name, rewrite, why in (
        ("rewritten_source", "vds.h5", "damaged", structure_failed),
        ("rewritten_shown", "vds_src_0.h5", "damaged", structure_failed + "|can not open HDF5"),
        ("rewritten_same", "vds.h5", "same", None),
        ("restructured_source", "vds.h5", "restructured", None),
        ("restructured_shown", "vds_src_0.h5", "restructured", None)):
    if rewrite == "damaged" and not os.path.isdir(CRASH_PLUGIN):
        continue
    master = write_replaced_source(os.path.join(sc.WORK, case))
    folder = os.path.dirname(master)
    source = os.path.join(folder, "vds_src_0.h5")
    restructured, new_frame = write_restructured(folder)
    damaged = open(os.path.join(folder, "vds_src_0.next" if rewrite == "damaged" else restructured), "rb").read()
    if rewrite == "restructured":
        check(data_offset(restructured) != data_offset(source) == data_offset(restructured, "other"),
              case + ": the new data set lies where the old one did: the check is blind")
    # Of one size: libhdf5 reads a file longer than its data, h5py too.
    size = max(len(damaged), os.path.getsize(source))
    with open(source, "ab") as f:
        f.write(bytes(size - os.path.getsize(source)))
    damaged += bytes(size - len(damaged))
    if rewrite == "same":
        damaged = open(source, "rb").read()
    with h5py.File(master, "r") as f:
        check(np.array_equal(f["data"][0], np.arange(4000, dtype=np.uint32).reshape(40, 100)),
              case + ": h5py does not read the padded source")
    loaded = os.path.join(folder, shown_name)
    v = Viewer(frame, env={"HDF5_PLUGIN_PATH": CRASH_PLUGIN}, socket_first=True)
    try:
        v.wait_title("Vesk - frame.img")
        new_shot = None
        if rewrite == "restructured":
            # The new frame's picture, from a plain file of its numbers.
            reference = os.path.join(folder, "new_frame.h5")
            with h5py.File(reference, "w") as f:
                f.create_dataset("data", data=new_frame[None])
            v.send("load_image %s\n" % reference)
            v.wait_title("Vesk - new_frame.h5")
            new_shot = v.settled_shot(sc.main_title())
        v.send("load_image %s\n" % loaded)
        wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?%s( \(.*\))?" % re.escape(shown_name), sc.main_title() or ""),
                 "the title of " + shown_name)
        check(v.sync("load_image of " + shown_name) and v.count("read error on: " + loaded) == 0,
              case + ": %s was not read:\n%s" % (shown_name, v.log()[-600:]))
        title = sc.main_title()
        before = v.settled_shot(title)
        if new_shot is not None:
            check(sc.changed_fraction(before, new_shot) > 0.05,
                  case + ": the old and new frames look alike: the check is blind")
        check(rewrite_in_place_keeping_times(source, damaged),
              case + ": the rewrite changed the inode, size or time, or not the change time: the check is blind")
        if rewrite == "restructured":
            with h5py.File(loaded, "r") as f:
                check(np.array_equal(f["data"][0], new_frame), case + ": h5py does not read the new frame")
        said_before = len(v.log())
        v.send("load_image %s\n" % loaded)
        alive = check(v.sync("load_image of %s over the rewritten source" % shown_name, 2.5 * sc.TIMEOUT),
                      case + ": the viewer ended reading %s over the rewritten source" % shown_name)
        said = v.log()[said_before:]
        if alive and why is None:
            check("read error on: " not in said and said.count("Loading " + loaded) == 1,
                  case + ": %s over its source rewritten in place (%s) was not read:\n%s"
                  % (shown_name, rewrite, said[-600:]))
        elif alive:
            check("read error on: " + loaded in said,
                  case + ": %s was read over the rewritten source, whose structure was not read again:\n%s"
                  % (shown_name, said[-600:]))
            check(re.search(why, said) is not None, case + ": the failed read does not say why:\n" + said[-600:])
        if alive:
            check(sc.main_title() == title, case + ": the title became %s" % sc.main_title())
            after = v.settled_shot(title)
            if new_shot is None:
                check(sc.changed_fraction(before, after) == 0.0, case + ": the image on screen changed")
            else:
                check(sc.changed_fraction(after, new_shot) == 0.0,
                      case + ": the picture is not the new frame's (%s the old one's)"
                      % ("it is" if sc.changed_fraction(after, before) == 0.0 else "nor"))
    except Abandoned:
        pass
    v.stop()

# A file whose listing holds a value stored through a plugin that sleeps:
# the read of its structure takes too long (under the tests' short limit,
# scaled), which the message area says, never calling the file damaged.
stall_plugins = os.path.join(fx, "plugins", "stall_listing")
skipped = not os.path.isdir(stall_plugins)
if not skipped:
    v = Viewer(frame, env={"HDF5_PLUGIN_PATH": stall_plugins, "VESK_TEST_READ_LIMIT_MS": str(short_limit_ms())},
               socket_first=True)
    try:
        v.wait_title("Vesk - frame.img")
        before = v.settled_shot(sc.main_title())
        path = os.path.join(fx, "stall_listing.h5")
        v.send("load_image %s\n" % path)
        wait_for(lambda: v.count("read error on: " + path) > 0, "the failed read of stall_listing.h5")
        said = v.log()
        check("reading the structure of %s took too long" % path in said and "damaged" not in said,
              "the stalled structure read is not said to take too long:\n" + said[-600:])
        check(message_shown("too long"), "the message area does not say the structure read took too long")
        title = sc.main_title()
        check(title is not None and title.endswith("frame.img"), "stall_listing: the title became %s" % title)
        after = v.settled_shot(title)
        check(sc.changed_fraction(before, after) == 0.0, "stall_listing: the image on screen changed")
    except Abandoned:
        pass
    v.stop()
sc.finish("the stalling plugin (no C compiler for the fixtures)" if skipped else None)
