"""What the HDF5 batch scripts share (tests/e2e/batch_hdf5_*.sh, run by
lib/hdf5_e2e.sh's hdf5_batch_python): their arguments, the timeout factor,
vesk -sa run on one file as a user runs it, and its output compared with
the values h5py reads.

    from hdf5_batch import VESK, WORK, FACTOR, run_sa, same_values
    rc, err, seconds = run_sa(["-smv32bits", "f.h5", out], cwd=fx, plugins="")
    same_values("f.h5", rc, err, out, np.load("f.npy"))
"""
import os
import subprocess
import sys
import time

import numpy as np

from batch_check import check
from save_check import read_smv

VESK, WORK = sys.argv[1], sys.argv[2]
ARGS = sys.argv[3:]
# Every bound is scaled by it (a loaded machine sets it higher).
FACTOR = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)


def run_sa(args, cwd, plugins=None, env=None, limit=120):
    """vesk -sa ARGS in cwd, HDF5's plugins from the folder `plugins` ("" for
    none, None as the caller's environment has them), env added: (status,
    or None when it did not end within limit seconds (scaled); standard
    error; seconds)."""
    environment = dict(os.environ)
    if plugins is not None:
        environment["HDF5_PLUGIN_PATH"] = plugins
    environment.update(env or {})
    start = time.monotonic()
    try:
        p = subprocess.run([VESK, "-sa", *args], cwd=cwd, env=environment, capture_output=True,
                           timeout=limit * FACTOR)
        rc, err = p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        rc, err = None, "no end in time"
    return rc, err, time.monotonic() - start


def clean(err):
    """No sanitizer's report on standard error."""
    return "Sanitizer" not in err and "runtime error" not in err


def same_values(what, rc, err, target, want):
    """The read went through (status 0, the SMV output written, no
    sanitizer's report) and its values are want's; whether it went through."""
    read = rc == 0 and os.path.exists(target) and clean(err)
    check(read, f"{what}: status {rc}\n{err[-800:]}")
    if read:
        got = read_smv(target).astype(np.int64)
        want = want.astype(np.int64)
        check(got.shape == want.shape and np.array_equal(got, want),
              f"{what}: values differ from h5py's ({got.shape} vs {want.shape})")
    return read
