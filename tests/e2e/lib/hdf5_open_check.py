#!/usr/bin/python3
"""How the viewer opens HDF5 files sent with load_image over the remote
control, the files of hdf5_open_fixtures.py in WORKDIR/fx.

    hdf5_open_check.py WORKDIR DEPTH

The viewer starts with an SMV frame, first as it is:
- A master whose data file (or a virtual data set's source) is a FIFO, a
  folder or a device is refused at once with its reason: the command after
  load_image runs within a few seconds, and the frame stays on screen.
- A file with a few values from a FIFO beside its frames is shown at once.
- A Blosc file that a writer holds open (HDF5's lock held) is read and shown.
Then again with -hdf5dataset /entry/data/data_000002:
- A master whose second data file is missing, cut, without the data set or a
  FIFO fails with a message naming it; the first data file's frames are
  never shown in its place, and the frame stays on screen.
- A file that holds no such data set is refused as not holding it; none of
  its own is shown in its place.
- The second data file of the master is shown where it is there.
Prints FAIL lines; exits 1 when a check failed, 77 when the Blosc case could
not run (no system Blosc plugin) and nothing failed.
"""
import glob
import os
import re
import subprocess
import sys
import time


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
from fixtures import write_block_frame  # noqa: E402
import hdf5_open_fixtures as fx_lib  # noqa: E402

fx = os.path.join(sc.WORK, "fx")
frame = os.path.join(sc.WORK, "frame.img")
write_block_frame(frame)
factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
# The reading process gives up on a blocked read only after 20 s.
QUICK = min(5 * factor, sc.TIMEOUT)
blosc = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins/libH5Zblosc.so"))
env = {"HDF5_PLUGIN_PATH": os.path.dirname(blosc[0]) if blosc else ""}
skipped = False


def refused(v, before, name, says):
    """load_image of fx/name fails with a message holding says, without
    holding the viewer, and the frame stays on screen."""
    path = os.path.join(fx, name)
    errors = v.count("read error on: " + path)
    firsts = v.count("Found Dataset /entry/data/data_000001")
    start = time.monotonic()
    v.send("load_image %s\n" % path)
    if not check(v.sync("the command after load_image of " + name, QUICK), name + ": the viewer ended"):
        raise Abandoned()
    seconds = time.monotonic() - start
    check(v.count("read error on: " + path) > errors, name + ": no failed read reported")
    wait_for(lambda: says in v.log(), "the message '%s'" % says)
    check(v.count("Found Dataset /entry/data/data_000001") == firsts, name + ": the first data file was read")
    title = sc.main_title()
    check(title is not None and title.endswith("frame.img"), "%s: the title became %s" % (name, title))
    after = v.settled_shot(title)
    check(sc.changed_fraction(before, after) == 0.0, name + ": the image on screen changed")
    print("%s refused in %.1f s" % (name, seconds))


def shown(v, name, timeout=sc.TIMEOUT):
    """load_image of fx/name reads and shows it (within the timeout)."""
    path = os.path.join(fx, name)
    errors = v.count("read error on: " + path)
    v.send("load_image %s\n" % path)
    # A stack's title says which frame it shows: "name (1/3)".
    wait_for(lambda: re.fullmatch(r"Vesk - (.*/)?" + re.escape(name) + r"( \(.*\))?", sc.main_title() or ""),
             "the title of " + name, timeout)
    check(v.sync("load_image of " + name) and v.count("read error on: " + path) == errors,
          name + ": the read failed")


writer = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "hdf5_open_fixtures.py"), "hold", fx],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def start(*args):
    """The viewer on the frame (with the arguments before it), and the
    frame's picture."""
    viewer = Viewer(*args, frame, env=env, socket_first=True)
    viewer.wait_title("Vesk - frame.img")
    picture = viewer.settled_shot(sc.main_title())
    check(picture is not None, "no picture of the frame")
    return viewer, picture


v = None
try:
    check(writer.stdout.readline().strip() == b"ready", "the writer never had its files ready")
    v, before = start()
    for name, reason in fx_lib.FIFO_MASTERS:
        refused(v, before, name, reason)
    for name, dataset in fx_lib.BESIDE_FIFO:
        shown(v, name, QUICK)
    if blosc:
        shown(v, "held_blosc.h5")
    else:
        skipped = True
    v.stop()
    v, before = start("-hdf5dataset", fx_lib.NAMED)
    for name, what in fx_lib.NAMED_CASES:
        if what != "present":
            refused(v, before, name + "_master.h5", "named by -hdf5dataset in " + os.path.join(fx, name))
    for name, dataset in fx_lib.BESIDE_FIFO:
        refused(v, before, name, "%s named by -hdf5dataset in %s: it is not in the file." %
                (fx_lib.NAMED, os.path.join(fx, name)))
    shown(v, "named_whole_master.h5")
    check(writer.poll() is None, "the writer ended during the reads")
except Abandoned:
    pass
finally:
    if v is not None:
        v.stop()
    writer.kill()
    writer.wait()
sc.finish("no system Blosc plugin" if skipped else None)
