#!/usr/bin/env bash
# A file renamed over while vesk reads it, as a writer that writes each
# version whole beside its name and renames it in (the name names a complete,
# valid file at every moment), and one that swaps hard links (the version
# renamed over stays linked under a name of its own). The file read is
#   plain    b.h5 itself, three frames of 32 x 48 int32;
#   source   a virtual data set's source: runs.h5 takes b.h5's frames
#            whole (the viewer reads each run by b.h5's own route), rows.h5
#            takes rows 0-15 of each frame from a.h5 and rows 16-31 from
#            b.h5 (read by libhdf5 in the reading process);
#   block    a block of a "%b" collection: blocks.h5 maps frame k of
#            block_k.h5, one frame each, and block_1.h5 is the file renamed
#            over.
# Each version's values are its own (version * 4096 + place), so a read
# that status 0 calls done must hold one complete version, never the fill
# value or parts of two; a read refused must say the file changed (was
# given to another file, changed while it was read), never words that blame
# the file ("cannot open", "is there, but HDF5 cannot open it", "damaged").
# Each case prints its counts (reads, exact, refused, wrong). Before the
# writers start every read must read, and some reads of each writer's must
# read beside it (a program that refused every read would pass unseen). A
# read made again at the instant of a rename, every run: unit test
# Hdf5RenamedOver.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import atexit
import ctypes
import os
import signal
import subprocess

import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t

from batch_check import check, finish
from hdf5_batch import WORK as work, clean, run_sa
from save_check import read_smv

FRAMES, H, W = 3, 32, 48
READS = 12  # per case and writer
VERSIONS_KEPT = 4  # the hard-link writer's versions kept under their own names


def version(k):
    """b.h5's frames in version k (int32): distinct from every other version's."""
    return (k * 4096 + np.arange(FRAMES * H * W).reshape(FRAMES, H, W) % 4096).astype("<i4")


def write_version(path, k):
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=version(k), chunks=(1, H, W))


a = (7 + np.arange(FRAMES * H * W).reshape(FRAMES, H, W) % 1000).astype("<i4")
with h5py.File(os.path.join(work, "a.h5"), "w") as f:
    f["data"] = a
write_version(os.path.join(work, "b.h5"), 1)
layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype="<i4")
layout[:] = h5py.VirtualSource("b.h5", "data", shape=(FRAMES, H, W))
with h5py.File(os.path.join(work, "runs.h5"), "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-9)
layout = h5py.VirtualLayout(shape=(FRAMES, H, W), dtype="<i4")
layout[:, 0:16] = h5py.VirtualSource("a.h5", "data", shape=(FRAMES, H, W))[:, 0:16]
layout[:, 16:32] = h5py.VirtualSource("b.h5", "data", shape=(FRAMES, H, W))[:, 16:32]
with h5py.File(os.path.join(work, "rows.h5"), "w") as f:
    f.create_virtual_dataset("data", layout, fillvalue=-9)
# blocks.h5: block_K.h5 holds frame K (one frame of version 1's frame K).
for k in range(FRAMES):
    with h5py.File(os.path.join(work, f"block_{k}.h5"), "w") as f:
        f.create_dataset("data", data=version(1)[k:k + 1], chunks=(1, H, W))
unlimited = (h5s.UNLIMITED, H, W)
vspace = h5s.create_simple((FRAMES, H, W), unlimited)
vspace.select_hyperslab((0, 0, 0), (h5s.UNLIMITED, 1, 1), (1, 1, 1), (1, H, W))
dcpl = h5p.create(h5p.DATASET_CREATE)
dcpl.set_fill_value(np.array(-9, dtype="<i4"))
dcpl.set_virtual(vspace, b"block_%b.h5", b"data", h5s.create_simple((1, H, W)))
with h5py.File(os.path.join(work, "blocks.h5"), "w") as f:
    h5d.create(f.id, b"data", h5t.STD_I32LE, h5s.create_simple((FRAMES, H, W), unlimited), dcpl=dcpl)

# What each read is, what it names and which file is renamed over, and the
# values of its frame `first` in version k.
CASES = {
    "plain": ("b.h5", 1, "b.h5", lambda k: version(k)[1]),
    "source, runs": ("runs.h5", 1, "b.h5", lambda k: version(k)[1]),
    "source, rows": ("rows.h5", 1, "b.h5", lambda k: np.concatenate([a[1, 0:16], version(k)[1, 16:32]])),
    "block": ("blocks.h5", 1, "block_1.h5", lambda k: version(k)[1]),
}

# The writers, each a process of its own until the test ends: every version
# written whole beside the name, then renamed over it ("rename"), or linked
# under a name of its own first and that link renamed over the name, the
# versions before it kept under theirs ("link"). A pause of 1-50 ms between
# versions.
WRITER = r"""
import os, random, sys, time, h5py, numpy as np
work, name, mode, frames_from = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
F, H, W, KEPT = %d, %d, %d, %d
random.seed(name + mode)
os.chdir(work)
k = 2
while True:
    values = (k * 4096 + np.arange(F * H * W).reshape(F, H, W) %% 4096).astype("<i4")
    if frames_from >= 0:
        values = values[frames_from:frames_from + 1]
    kept = "%%s.v%%d" %% (name, k)
    with h5py.File(kept, "w") as f:
        f.create_dataset("data", data=values, chunks=(1, H, W))
    if mode == "link":
        os.link(kept, name + ".next")
        os.replace(name + ".next", name)
        if os.path.exists("%%s.v%%d" %% (name, k - KEPT)):
            os.remove("%%s.v%%d" %% (name, k - KEPT))
    else:
        os.replace(kept, name)
    k += 1
    time.sleep(random.uniform(0.001, 0.05))
""" % (FRAMES, H, W, VERSIONS_KEPT)


def start_writer(name, mode, frames_from):
    def with_us():
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: ends with this script
    return subprocess.Popen(["/usr/bin/python3", "-c", WRITER, work, name, mode, str(frames_from)],
                            preexec_fn=with_us)


writers = []
atexit.register(lambda: [w.kill() for w in writers])

TRUE_WORDS = ("was given to another file", "changed while it was read", "no longer the file being read")
FALSE_WORDS = ("cannot open", "can not open", "is there, but HDF5 cannot open it", "damaged", "is missing",
               "HDF5-DIAG")


def read(file, first, n):
    out = os.path.join(work, f"out_{n}.img")
    if os.path.exists(out):
        os.remove(out)
    rc, err, _ = run_sa(["-smv32bits", "-slab", str(first + 1), file, out], cwd=work, plugins="")
    values = read_smv(out).astype(np.int64) if rc == 0 and os.path.exists(out) else None
    return rc, err, values


def one_version(got, want_of):
    """Whether got is the frame in one version of the renamed file (its
    version found from its first value there)."""
    k = int(got.flat[-1]) // 4096
    return k >= 1 and np.array_equal(got, want_of(k).astype(np.int64))


# Before the writers: every read reads version 1.
for what, (file, first, renamed, want_of) in CASES.items():
    rc, err, got = read(file, first, 0)
    check(got is not None and clean(err) and np.array_equal(got, want_of(1)),
          f"{what}, no writer: {file} frame {first + 1} not read whole: status {rc}\n{err[-500:]}")

for mode in ("rename", "link"):
    exact = 0
    for what, (file, first, renamed, want_of) in CASES.items():
        writer = start_writer(renamed, mode, first if renamed.startswith("block_") else -1)
        writers.append(writer)
        counts = {"reads": 0, "exact": 0, "refused": 0, "wrong": 0}
        for n in range(READS):
            rc, err, got = read(file, first, n)
            counts["reads"] += 1
            said = " ".join(line for line in err.splitlines() if line.startswith("Vesk"))
            if rc == 0 and got is not None and clean(err):
                ok = one_version(got, want_of)
                counts["exact" if ok else "wrong"] += 1
                check(ok, f"{what} ({mode}): read {n}: status 0 with values of no one version of {renamed} "
                          f"(values: {np.unique(got)[:6]})")
                continue
            counts["refused"] += 1
            true = rc == 255 and clean(err) and any(w in said for w in TRUE_WORDS)
            check(true and not any(w in said for w in FALSE_WORDS),
                  f"{what} ({mode}): read {n}: status {rc}, refused in other words than a change of {renamed}:"
                  f"\n{err[-600:]}")
            if not true:
                counts["wrong"] += 1
        writer.kill()
        writer.wait()
        print(f"{what} ({mode}): {counts}")
        exact += counts["exact"]
        # The writer's versions gone, version 1 back under the name.
        for name in os.listdir(work):
            if name.startswith(renamed + ".v") or name == renamed + ".next":
                os.remove(os.path.join(work, name))
        if renamed.startswith("block_"):
            with h5py.File(os.path.join(work, renamed), "w") as f:
                f.create_dataset("data", data=version(1)[first:first + 1], chunks=(1, H, W))
        else:
            write_version(os.path.join(work, renamed), 1)
    check(exact > 0, f"{mode}: no read at all beside the writers")

finish()
PY
