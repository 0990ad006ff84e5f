#!/usr/bin/python3
"""The viewer survives load_image of each hostile HDF5 file, with the image on
screen unchanged.

    hdf5_hostile_check.py WORKDIR DEPTH

WORKDIR/fx holds the files of make-fixtures-hdf5-hostile.py (and the FIFO
that vds_fifo.h5 reads from); DISPLAY names a running X server of that
DEPTH; VESK names the program. An SMV frame is shown first; each hostile file
is then sent with load_image over the remote control, as beamline software
sends it. After each: the viewer runs, said "read error on" for the file, and
the main window's title and pixels are those of the frame. Then a file whose
structure read stalls (a value of its listing stored through a plugin that
sleeps) is said, in the message area too, to take too long, never damaged.
Prints FAIL lines and exits 1 when a check failed, 77 when the stalling
plugin was not built (no compiler) and nothing failed.
"""
import glob
import os
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from fixtures import write_block_frame  # noqa: E402
from message_area import message_shown  # noqa: E402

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

# A file whose listing holds a value stored through a plugin that sleeps:
# the read of its structure takes too long (under the tests' short limit),
# which the message area says, never calling the file damaged.
stall_plugins = os.path.join(fx, "plugins", "stall_listing")
skipped = not os.path.isdir(stall_plugins)
if not skipped:
    v = Viewer(frame, env={"HDF5_PLUGIN_PATH": stall_plugins, "VESK_TEST_READ_LIMIT_MS": "2000"},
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
