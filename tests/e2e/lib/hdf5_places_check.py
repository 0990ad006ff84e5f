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
"slab 3" then shows frame 3. Prints FAIL lines and exits 1 when a check
failed.
"""
import os
import re
import subprocess
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from frame_check import find_text  # noqa: E402

run = os.path.join(sc.WORK, "fx", "run")
# The message area's font and place in the Control window (x 3..285, rows
# 331..486).
FONT = "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1"
AREA = (3, 331, 285, 487)


def message_shown(word):
    """Whether the message area, scrolled to its end, shows the word."""
    bitmap = os.path.join(sc.WORK, "word.txt")
    with open(bitmap, "w") as out:
        if subprocess.run([os.path.join(sc.WORK, "text_bitmap"), FONT, word], stdout=out).returncode != 0:
            return False
    wid = sc.top_windows().get("Vesk Control")
    if not wid:
        return False
    x0, y0, x1, y1 = AREA
    # Above the image window, which may cover part of it.
    subprocess.run(["xdotool", "windowraise", wid, "mousemove", "--window", wid, str((x0 + x1) // 2), str((y0 + y1) // 2), "click", "1",
                    "key", "--window", wid, "ctrl+End"])

    def look():
        shot = sc.screenshot("Vesk Control")
        if shot is None:
            return False
        path = os.path.join(sc.WORK, "control.ppm")
        w, h, data = shot
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h) + data)
        return find_text(path, bitmap, x0, y0, x1, y1)

    try:
        return wait_for(look, "the message area to show " + word)
    except Abandoned:
        return False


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
except Abandoned:
    pass
v.stop()
print("%d failure(s)" % len(sc.failures))
sys.exit(1 if sc.failures else 0)
