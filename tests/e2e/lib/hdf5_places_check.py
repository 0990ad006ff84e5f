#!/usr/bin/python3
"""A virtual data set's frame whose data file is missing or cut, asked for
with "slab" over the remote control, as beamline software asks.

    hdf5_places_check.py WORKDIR DEPTH

WORKDIR/fx holds the files of make-fixtures-hdf5-places.py; DISPLAY names a
running X server of that DEPTH; VESK names the program. For each of the
masters whose second data file is missing and cut: the master is shown at
frame 2; "slab 5" (a frame of the second data file) fails with a message
naming that data file, which the message area shows (scrolled to its end,
as a user scrolls it); the title and the pixels stay those of frame 2;
"slab 3" then shows frame 3. Then a master shown at frame 1 whose second
data file is moved, between two steps, from beside it to the viewer's
working folder (where libhdf5 looks next): "slab 5" looks for it anew and
shows frame 5 as a plain file of h5py's numbers shows it. Prints FAIL lines
and exits 1 when a check failed.
"""
import os
import re
import shutil
import sys

import h5py


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from message_area import message_shown  # noqa: E402

run = os.path.join(sc.WORK, "fx", "run")


def frame_shown(v, title):
    wait_for(lambda: re.fullmatch(re.escape(title), sc.main_title() or ""), "the title " + title)
    return v.settled_shot(title)


v = Viewer(os.path.join(run, "master_missing.h5"), socket_first=True)
try:
    for master, data in (("master_missing.h5", "missing_000002.h5"), ("master_cut.h5", "cut_000002.h5")):
        path = os.path.join(run, master)
        v.send("load_image %s\nslab 2\n" % path)
        before = frame_shown(v, "Vesk - %s (2/6)" % path)
        check(before is not None, master + ": no picture of frame 2")
        errors = v.count("read error on: " + path)
        v.send("slab 5\n")
        if not check(v.sync("slab 5 of " + master), master + ": the viewer ended"):
            break
        check(v.count("read error on: " + path) > errors, master + ": no failed read reported")
        said = [line for line in v.log().splitlines() if "frame 5 of" in line and data in line]
        check(len(said) >= 1, master + ": no message naming " + data)
        check(message_shown(data), master + ": the message area does not show " + data)
        title = sc.main_title()
        check(title == "Vesk - %s (2/6)" % path, "%s: the title became %s" % (master, title))
        after = v.settled_shot(title)
        check(before is not None and after is not None and sc.changed_fraction(before, after) == 0.0,
              master + ": the image on screen changed")
        v.send("slab 3\n")
        third = frame_shown(v, "Vesk - %s (3/6)" % path)
        check(third is not None and sc.changed_fraction(before, third) > 0.0, master + ": frame 3 was not shown")
    # The master stays open between the steps; the places of its data
    # files are found for each read anew.
    moving = os.path.join(sc.WORK, "moving")
    os.makedirs(moving)
    for name in ("master_vds.h5", "data_000001.h5", "data_000002.h5"):
        shutil.copy(os.path.join(run, name), moving)
    path = os.path.join(moving, "master_vds.h5")
    reference = os.path.join(sc.WORK, "frame_5.h5")
    with h5py.File(path, "r") as f, h5py.File(reference, "w") as r:
        r.create_dataset("data", data=f["/entry/data/data"][4])
    v.send("load_image %s\n" % reference)
    want = frame_shown(v, "Vesk - %s" % reference)
    # Frame 1 asked before the load, so that no frame near frame 5 is read
    # ahead before the move.
    v.send("slab 1\nload_image %s\n" % path)
    first = frame_shown(v, "Vesk - %s (1/6)" % path)
    check(first is not None and want is not None and sc.changed_fraction(first, want) > 0.0,
          "frames 1 and 5 of master_vds.h5 look alike: the check is blind")
    os.rename(os.path.join(moving, "data_000002.h5"), os.path.join(sc.WORK, "data_000002.h5"))
    errors = v.count("read error on: " + path)
    v.send("slab 5\n")
    if check(v.sync("slab 5 of master_vds.h5"), "master_vds.h5: the viewer ended"):
        if check(v.count("read error on: " + path) == errors,
                 "master_vds.h5: frame 5 was refused, its data file looked for where it was before:\n"
                 + v.log()[-600:]):
            fifth = frame_shown(v, "Vesk - %s (5/6)" % path)
            check(fifth is not None and sc.changed_fraction(fifth, want) == 0.0,
                  "master_vds.h5: frame 5 from the moved data file is not shown as h5py reads it")
except Abandoned:
    pass
v.stop()
sc.finish()
