#!/usr/bin/env bash
# The HDF5 fixture scripts write each file as its case says whatever plugins
# the machine holds, so that the tests' expectations are the same on a
# beamline's machine. Each script that uses a plugin (scripts/make-*.py
# naming only_plugin) runs twice, its HDF5_PLUGIN_PATH a folder of the
# plugins libhdf5 would find here (Blosc, LZ4, bzip2, ...): once with no
# bitshuffle plugin among them (an installed one, as Debian's bitshuffle
# package puts it beside the others, left out with that package's LZF
# plugin), once with one (the one found here, else the build's stand-in,
# whose set-local callback rewrites the filter values a file declares, as
# Debian's does). Every data set of every HDF5 file must have the same type,
# shape, filter pipeline and stored chunks both times: a plugin, search path
# or other state of h5py left by one file to the files written after it
# shows here.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import concurrent.futures
import glob
import os
import subprocess

from batch_check import check, finish
from fixture_plugins import PACKAGE_PLUGINS, installed, linked_folder, pipelines, search_folders
from hdf5_batch import WORK as work

scripts = os.path.join(os.environ["VESK_SOURCE_DIR"], "scripts")
writers = sorted(p for p in glob.glob(os.path.join(scripts, "make-*.py")) if "only_plugin" in open(p).read())
check(len(writers) >= 3, f"fixture scripts that use a plugin: {writers}")
here = installed(search_folders())
others = {name: path for name, path in here.items() if name not in PACKAGE_PLUGINS}
real = here.get("libh5bshuf.so")
if real:
    package = {name: here[name] for name in PACKAGE_PLUGINS if name in here}
else:
    package = {"libh5bshuf.so": os.environ["VESK_STAND_IN_BITSHUFFLE"]}
print("bitshuffle plugin:", package["libh5bshuf.so"], "; the other plugins:", " ".join(sorted(others)) or "none")
kinds = {"plain": linked_folder(os.path.join(work, "plain-plugins"), others),
         "bitshuffle": linked_folder(os.path.join(work, "bitshuffle-plugins"), {**others, **package})}
# The two runs differ in the bitshuffle plugin alone, as h5py and libhdf5
# (a program that links it alone) see them.
probe = os.path.join(os.environ["VESK_E2E_HELPERS"], "vesk_e2e_plugin_filter")
for kind, folder in kinds.items():
    env = dict(os.environ, HDF5_PLUGIN_PATH=folder)
    p = subprocess.run(["/usr/bin/python3", "-c", "import h5py; print(h5py.h5z.filter_avail(32008))"],
                       env=env, capture_output=True, text=True)
    seen = p.stdout.strip()
    check(seen == str(kind == "bitshuffle"), f"h5py with the {kind} plugins ({folder}) finds filter 32008: "
                                              f"{seen or p.stderr[-500:]!r}")
    p = subprocess.run([probe, "32008"], env=env, capture_output=True, text=True)
    check(p.returncode == (0 if kind == "bitshuffle" else 1),
          f"libhdf5 with the {kind} plugins ({folder}), status {p.returncode}: {p.stdout}{p.stderr[-500:]}")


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
