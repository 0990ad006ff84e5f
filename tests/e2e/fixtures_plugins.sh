#!/usr/bin/env bash
# The HDF5 fixture scripts write each file as its case says whatever plugins
# the machine holds, so that the tests' expectations are the same on a
# beamline's machine. Each script that uses a plugin (scripts/make-*.py
# naming only_plugin) runs twice: with no plugin but the system's, and with
# a bitshuffle plugin as well (the caller's, where HDF5_PLUGIN_PATH names a
# folder that holds Debian's, else a stand-in built here whose set-local
# callback rewrites the filter values a file declares, as Debian's does).
# Every data set of every HDF5 file must have the same type, shape, filter
# pipeline and stored chunks both times: a plugin, search path or other
# state of h5py left by one file to the files written after it shows here.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys

from batch_check import check, finish, skip
from fixture_plugins import STAND_IN_C, pipelines
from hdf5_batch import WORK as work

scripts = os.path.join(os.environ["VESK_SOURCE_DIR"], "scripts")
writers = sorted(p for p in glob.glob(os.path.join(scripts, "make-*.py")) if "only_plugin" in open(p).read())
check(len(writers) >= 3, f"fixture scripts that use a plugin: {writers}")
system = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins"))
caller = [p for p in os.environ.get("HDF5_PLUGIN_PATH", "").split(":") if p]
real = [p for p in caller if os.path.isfile(os.path.join(p, "libh5bshuf.so"))]
stand_in = os.path.join(work, "stand-in")
os.makedirs(stand_in)
if not real:
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        skip("no C compiler for the stand-in bitshuffle plugin")
        finish()
    with open(os.path.join(work, "stand_in.c"), "w") as f:
        f.write(STAND_IN_C)
    # Linked to libhdf5 as the real plugins are (h5py keeps its symbols to itself).
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "hdf5"], capture_output=True, text=True).stdout.split()
    subprocess.run([cc, "-shared", "-fPIC", "-O1", os.path.join(work, "stand_in.c"), "-o",
                    os.path.join(stand_in, "libh5bshuf.so"), *flags], check=True)
print("bitshuffle plugin:", real[0] if real else "a stand-in")
kinds = {"plain": "", "bitshuffle": ":".join(real + system + [stand_in])}


def write(script, kind):
    out = os.path.join(work, kind, os.path.basename(script))
    env = dict(os.environ, HDF5_PLUGIN_PATH=kinds[kind])
    p = subprocess.run(["/usr/bin/python3", script, out], env=env, capture_output=True, text=True)
    check(p.returncode == 0, f"{os.path.basename(script)} with {kind} plugins: status {p.returncode}: "
                             f"{p.stderr[-2000:]}")
    return out


with concurrent.futures.ThreadPoolExecutor(4) as pool:
    runs = {(s, k): pool.submit(write, s, k) for s in writers for k in kinds}
for script in writers:
    plain, other = runs[(script, "plain")].result(), runs[(script, "bitshuffle")].result()
    files = sorted(os.path.relpath(p, plain) for p in glob.glob(os.path.join(plain, "**", "*.h5"), recursive=True)
                   if os.path.isfile(p))
    check(files, f"{os.path.basename(script)} wrote no HDF5 file")
    for rel in files:
        a, b = pipelines(os.path.join(plain, rel)), pipelines(os.path.join(other, rel))
        for name in sorted(set(a) | set(b)):
            check(a.get(name) == b.get(name),
                  f"{os.path.basename(script)}: {rel}:{name} is written otherwise beside a bitshuffle plugin: "
                  f"{a.get(name)!r:.300} against {b.get(name)!r:.300}")
finish()
PY
