#!/usr/bin/python3
"""A name swapped between an HDF5 file and a FIFO as fast as it goes while
the viewer loads it again and again over the remote control.

    hdf5_swapped_check.py WORKDIR DEPTH

Each load_image either shows the file's frame or is refused with a message;
none waits for the FIFO's writer: every command after the loads runs, and
exit ends the viewer. Prints FAIL lines; exits 1 when a check failed.
"""
import atexit
import ctypes
import os
import signal
import subprocess
import sys

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import socket_check as sc  # noqa: E402  (reads WORKDIR and DEPTH from the arguments)
from socket_check import Abandoned, Viewer, check  # noqa: E402
from fixtures import write_block_frame  # noqa: E402

frame = os.path.join(sc.WORK, "frame.img")
write_block_frame(frame)
single = os.path.join(sc.WORK, "single.h5")
with h5py.File(single, "w") as f:
    f.create_dataset("/entry/data/data", data=np.full((1, 256, 256), 7, dtype="uint16"), chunks=(1, 256, 256))
fifo = os.path.join(sc.WORK, "fifo")
os.mkfifo(fifo)
name = os.path.join(sc.WORK, "swapped.h5")
os.symlink(single, name)

# The swapper: the name is a link re-pointed between the file and the FIFO,
# each time at once (a rename over the name), without a pause.
SWAPPER = r"""
import os, sys
link, targets = sys.argv[1], sys.argv[2:]
tmp = link + ".next"
n = 0
while True:
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    os.symlink(targets[n % 2], tmp)
    os.replace(tmp, link)
    n += 1
"""


def with_us():
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: ends with this script


swapper = subprocess.Popen(["/usr/bin/python3", "-c", SWAPPER, name, single, fifo], preexec_fn=with_us)
atexit.register(lambda: (swapper.kill(), swapper.wait()))

LOADS = 1000
v = None
try:
    v = Viewer(frame, socket_first=True)
    v.wait_title("Vesk - frame.img")
    # In rounds, each ended by a marker: a load that waits for the FIFO's
    # writer holds the viewer, and its marker never runs.
    for k in range(LOADS // 20):
        v.send("load_image %s\n" % name * 20)
        if not check(v.sync("20 loads of the swapped name (round %d)" % (k + 1)), "the viewer ended"):
            raise Abandoned()
    print("%d loads: %d read as HDF5, %d refused as no regular file, %d found no file to load" %
          (LOADS, v.count("Found Dataset"), v.count("not a regular file"), v.count("is not an image file")))
    v.hang_up()
    v.send("exit\n")
    try:
        status = v.process.wait(timeout=sc.TIMEOUT)
    except subprocess.TimeoutExpired:
        status = "still running"
    check(status == 0, "exit after the loads ends the viewer with status 0 (got %s)" % status)
except Abandoned:
    pass
finally:
    if v is not None:
        if sc.failures:
            print("standard error of the viewer (end):")
            print("\n".join("  | " + line for line in v.log()[-3000:].splitlines()))
        v.stop()
sc.finish()
