#!/usr/bin/python3
"""A file a single-writer/multiple-reader writer holds open while it appends
Pilatus 100K frames (lib/swmr_writer.py), followed in the viewer as a
beamline follows a collection:

    hdf5_swmr_check.py WORKDIR DEPTH

- under -autoload, each frame the writer flushes (h5py's read of it with
  swmr=True must be the frame written), asked with "set_slab N" over the
  remote control and named in the status file with the next counter, is
  shown within a poll of the status file (2 s) and its read: the title
  says "(N/N)" (from the second frame on) and the picture is that of the same numbers read from a
  plain file;
- then "slab N" over the remote control shows each next frame at the first
  ask, the same way;
- no read fails meanwhile.

DISPLAY names a running X server of that DEPTH; VESK names the program.
Prints FAIL lines and exits 1 when a check failed.
"""
import os
import queue
import subprocess
import sys
import threading
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check, wait_for  # noqa: E402
import swmr_writer  # noqa: E402

FRAMES, AUTOLOADED = 5, 3
FACTOR = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
POLL = 2.0  # the autoload's poll of its status file
ENV = dict(os.environ, HDF5_USE_FILE_LOCKING="FALSE")
os.makedirs(sc.WORK, exist_ok=True)
path = os.path.join(sc.WORK, "swmr.h5")
status = os.path.join(sc.WORK, "status.txt")


def set_status(count):
    """The status file written anew whole, as a collection's program does."""
    part = status + ".part"
    with open(part, "w") as f:
        f.write("%d %s\n" % (count, path))
    os.replace(part, status)


def title_is(name, tail):
    want = "Vesk - %s%s" % (name, tail)
    try:
        return wait_for(lambda: (sc.main_title() or "") == want, "the title '%s'" % want)
    except Abandoned:
        print("  (the title is '%s')" % sc.main_title(), flush=True)
        raise


def reference_shots(v):
    """The picture of each frame's numbers read from a plain file."""
    shots = []
    for k in range(FRAMES):
        ref = os.path.join(sc.WORK, "ref_%d.h5" % k)
        with h5py.File(ref, "w") as f:
            f.create_dataset("data", data=swmr_writer.frame(k))
        v.send("load_image %s\n" % ref)
        title_is(ref, "")
        shots.append(v.settled_shot(sc.main_title()))
        check(shots[-1] is not None, "no picture of %s" % ref)
    check(sc.changed_fraction(shots[0], shots[1]) > 0.05, "frames 1 and 2 look alike: the check would be blind")
    return shots


def h5py_has(k):
    """h5py, reading as a SWMR reader, finds k frames, the last as written."""
    with h5py.File(path, "r", swmr=True) as f:
        d = f["/entry/data/data"]
        check(d.shape[0] == k and np.array_equal(d[k - 1], swmr_writer.frame(k - 1)),
              "h5py reads %d frames, frame %d %sas written" % (d.shape[0], k, "" if d.shape[0] == k else "not "))


def shown(v, k, ref_shot, since):
    """Frame k of k on screen (a stack of one frame is titled as a frame),
    its picture the reference's; seconds since."""
    title_is(path, " (%d/%d)" % (k, k) if k > 1 else "")
    waited = time.monotonic() - since
    shot = v.settled_shot(sc.main_title())
    check(shot is not None and ref_shot is not None and sc.changed_fraction(shot, ref_shot) == 0.0,
          "frame %d: the picture is not that of its numbers" % k)
    return waited


set_status(0)
v = writer = None
try:
    v = Viewer("-autoload", "-debug", env=dict(ENV, XFORMSTATUSFILE=status))
    refs = reference_shots(v)
    writer = subprocess.Popen(["/usr/bin/python3", swmr_writer.__file__, path, str(FRAMES)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=ENV)
    said = queue.Queue()
    threading.Thread(target=lambda: [said.put(line.strip()) for line in writer.stdout], daemon=True).start()
    errors = v.count("read error on: ")
    for k in range(1, FRAMES + 1):
        if k > 1:
            writer.stdin.write("next\n")
            writer.stdin.flush()
        try:
            line = said.get(timeout=sc.TIMEOUT)
        except queue.Empty:
            line = None
        if not check(line == "frames %d" % k, "the writer said %r, not 'frames %d'" % (line, k)):
            break
        h5py_has(k)
        if k <= AUTOLOADED:
            # The frame asked, then named in the status file.
            if k > 1:
                v.send("set_slab %d\n" % k)
                check(v.sync("set_slab %d" % k), "set_slab %d: the viewer ended" % k)
            since = time.monotonic()
            set_status(k)
            waited = shown(v, k, refs[k - 1], since)
            check(waited < POLL + 3.0 * FACTOR, "frame %d was shown %.1f s after the status file named it" % (k, waited))
        else:
            v.send("slab %d\n" % k)
            shown(v, k, refs[k - 1], time.monotonic())
        check(v.count("read error on: ") == errors, "frame %d: a read failed\n%s" % (k, v.log()[-600:]))
except Abandoned:
    pass
finally:
    # (A viewer that never listened is stopped too.)
    if v is not None or sc.LATEST:
        (v or sc.LATEST[-1]).stop()
    if writer is not None:
        writer.stdin.close()
        try:
            writer.wait(timeout=sc.TIMEOUT)
        except subprocess.TimeoutExpired:
            writer.kill()
            writer.wait()
print("%d failure(s)" % len(sc.failures))
sys.exit(1 if sc.failures else 0)
