#!/usr/bin/env bash
# The HDF5 fixture scripts write each file as its case says whatever plugins
# the machine holds, so that the tests' expectations are the same on a
# beamline's machine. Each script that uses a plugin (scripts/make-*.py
# naming only_plugin) runs twice, its HDF5_PLUGIN_PATH a folder of copies of
# the plugins libhdf5 would find here (Blosc, LZ4, bzip2, ...): once with no
# bitshuffle plugin among them (an installed one, as Debian's bitshuffle
# package puts it beside the others, left out with that package's LZF
# plugin), once with one (the one found here, else the build's stand-in,
# whose set-local callback rewrites the filter values a file declares, as
# Debian's does). Every data set of every HDF5 file must have the same type,
# shape, filter pipeline and stored chunks both times: a plugin, search path
# or other state of h5py left by one file to the files written after it
# shows here. And each script must take the folder it is offered: every
# process of it (lib/plugin_spy records them) loads only plugins of that
# folder, never the machine's own; none finds the bitshuffle filter where
# the folder has no plugin of it, and a script that asks for one
# (only_plugin("libh5bshuf.so")) loads the one offered.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
hdf5_batch_python <<'PY'
import concurrent.futures
import glob
import os
import subprocess

from batch_check import check, finish
from fixture_plugins import (OWN_FOLDERS, PACKAGE_PLUGINS, copied_folder, installed, pipelines, plugin_files,
                             search_folders, spied_environment, spied_processes)
from hdf5_batch import WORK as work

scripts = os.path.join(os.environ["VESK_SOURCE_DIR"], "scripts")
writers = sorted(p for p in glob.glob(os.path.join(scripts, "make-*.py")) if "only_plugin" in open(p).read())
check(len(writers) >= 3, f"fixture scripts that use a plugin: {writers}")
bitshuffle_writers = [p for p in writers if "libh5bshuf.so" in open(p).read()]
check(bitshuffle_writers, "no fixture script asks for a bitshuffle plugin (only_plugin(\"libh5bshuf.so\"))")
here = installed(search_folders())
others = {name: path for name, path in here.items() if name not in PACKAGE_PLUGINS}
real = here.get("libh5bshuf.so")
if real:
    package = {name: here[name] for name in PACKAGE_PLUGINS if name in here}
else:
    package = {"libh5bshuf.so": os.environ["VESK_STAND_IN_BITSHUFFLE"]}
print("bitshuffle plugin:", package["libh5bshuf.so"], "; the other plugins:", " ".join(sorted(others)) or "none")
kinds = {"plain": copied_folder(os.path.join(work, "plain-plugins"), others),
         "bitshuffle": copied_folder(os.path.join(work, "bitshuffle-plugins"), {**others, **package})}
offered = {kind: plugin_files([folder]) for kind, folder in kinds.items()}
offered_bitshuffle = os.path.realpath(os.path.join(kinds["bitshuffle"], "libh5bshuf.so"))
# Every plugin a script could load: the ones offered, and those of the
# folders libhdf5 searches here and by default, the package's.
plugins = set().union(*offered.values(), plugin_files(search_folders() + OWN_FOLDERS),
                      {os.path.realpath(p) for p in package.values()})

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
    """The script run with the kind's plugins offered: its output folder and
    what each of its processes had loaded."""
    out = os.path.join(work, kind, os.path.basename(script))
    records = os.path.join(work, "spied", kind, os.path.basename(script))
    env = spied_environment(dict(os.environ, HDF5_PLUGIN_PATH=kinds[kind]), records)
    p = subprocess.run(["/usr/bin/python3", script, out], env=env, capture_output=True, text=True)
    check(p.returncode == 0, f"{os.path.basename(script)} with {kind} plugins: status {p.returncode}: "
                             f"{p.stderr[-2000:]}")
    return out, spied_processes(records)


def took_offered(script, kind, processes):
    """Each process of the script loaded only plugins of the folder offered;
    the bitshuffle filter was found only where it was offered, and where it
    was, a script that asks for it loaded the one offered."""
    name = os.path.basename(script)
    check(any(p["argv"][:1] == [script] for p in processes),
          f"{name} with {kind} plugins: its process recorded nothing (lib/plugin_spy)")
    for p in processes:
        foreign = sorted(set(p["loaded"]) & (plugins - offered[kind]))
        check(not foreign, f"{name} with {kind} plugins: process {p['pid']} loaded plugins not offered: {foreign}")
    found = [p["pid"] for p in processes if p["32008"] is True]
    if kind == "plain":
        check(not found, f"{name}: h5py found filter 32008 with no bitshuffle plugin offered (processes {found})")
    elif script in bitshuffle_writers:
        check(any(offered_bitshuffle in p["loaded"] and p["32008"] is True for p in processes),
              f"{name}: no process of it loaded the bitshuffle plugin offered ({offered_bitshuffle}) "
              f"and found filter 32008 (processes that found it: {found})")


with concurrent.futures.ThreadPoolExecutor(4) as pool:
    runs = {(s, k): pool.submit(write, s, k) for s in writers for k in kinds}
for script in writers:
    (plain, plain_processes), (other, other_processes) = (runs[(script, k)].result() for k in kinds)
    took_offered(script, "plain", plain_processes)
    took_offered(script, "bitshuffle", other_processes)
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
