#!/usr/bin/env bash
# HDF5 files that try to crash, hang or fool the reader, and valid files of
# unusual layouts, through vesk -sa: the files of
# scripts/make-fixtures-hdf5-hostile.py, one row each. A hostile file is a
# failed read (status 255, no output file, no sanitizer report) within a time
# bound, whatever it does to libhdf5 (a crash, a hang on a FIFO, a plugin
# spinning for ever); a valid one gives the values h5py reads (its frame, or
# the sum of its frames). The bzip2 rows run with the system's plugin where
# it is installed, the Blosc rows with the system's plugin folder, a Blosc
# file with no plugin must fail naming the filter (not calling the file
# damaged), the stalling and crashing rows each with its own plugin built by
# the fixture script (the stalling ones under a short time limit), every
# other row with HDF5's plugins off. Each refusal of the table of
# lib/hdf5_refusal_cases.py must say its reason in its words. A row that
# cannot run here makes the script report itself skipped.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-hostile.py"
mkfifo "$HDF5_WORK/fx/fifo_source.h5" "$HDF5_WORK/fx/fifo_block_0.h5" || exit 1
hdf5_batch_python <<'PY'
import concurrent.futures
import glob
import os
import signal
import subprocess
import sys
import time

import numpy as np

from batch_check import check, failures, finish
from hdf5_batch import FACTOR as factor, VESK as vesk, WORK as work, clean, run_sa, same_values
from hdf5_refusal_cases import ROWS as refusal_rows, said_wrongly, short_limit_ms
from reading_workers import busy_worker

fx = os.path.join(work, "fx")
out = os.path.join(work, "out")
os.makedirs(out)
# The reading process's limit is 20 s of its use of the processor, or 20 s
# blocked: a hostile file must fail within this (scaled for a busy machine).
bound = 75 * factor
plugins = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins/libh5bz2.so"))
bzip2_folder = os.path.dirname(plugins[0]) if plugins else None
# The system's plugin folder, named explicitly for the Blosc rows.
system_plugins = "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins"
no_plugins = os.path.join(work, "no-plugins")
os.makedirs(no_plugins)

cases = [line.split() for line in open(os.path.join(fx, "cases.txt")) if line.strip()]


# ---- Reads stopped by their time limit: the plugins built by the fixture
# script sleep or spin (the read takes too long, under a short limit) or end
# the reading process (reported at once, well within its limit); one sleeps
# on a value of the file's listing, so that the read of the structure is
# what takes too long. The limits hold for every job of a read, so they are
# scaled: on a loaded machine the parts before the stall (the reading
# process's start, the structure read) must not meet them.
stall_limit_ms = {"stall_sleep": short_limit_ms(), "stall_spin": short_limit_ms(), "stall_exit": short_limit_ms(19000),
                  "stall_listing": short_limit_ms()}
stall_names = ("stall_sleep", "stall_spin", "stall_exit", "stall_listing")


def run(name, kind, first, count, file):
    env = dict(os.environ)
    env["HDF5_PLUGIN_PATH"] = {"blosc": system_plugins, "missing": no_plugins}.get(kind, "")
    if kind.startswith("filter:"):
        env["HDF5_PLUGIN_PATH"] = no_plugins
    if name.startswith("bzip2"):
        env["HDF5_PLUGIN_PATH"] = bzip2_folder or ""
    if kind == "stalling":
        env["HDF5_PLUGIN_PATH"] = os.path.join(fx, "plugins", name)
        env["VESK_TEST_READ_LIMIT_MS"] = str(stall_limit_ms[name])
    if kind == "crashing":
        env["HDF5_PLUGIN_PATH"] = os.path.join(fx, "plugins", name)
    target = os.path.join(out, name + ".img")
    frames = ["-slab", str(int(first) + 1), "-slabs", count] if (first, count) != ("0", "1") else []
    rc, err, seconds = run_sa(["-smv32bits", *frames, file + ".h5", target], cwd=fx, env=env, limit=150)
    return name, kind, rc, err, seconds, target


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(lambda c: run(*c), cases))

checked = 0
skipped = []
# A case that cannot run here is reported as skipped, never passed.
stalling = {r[0] for r in results if r[1] == "stalling"}
if stalling != set(stall_names):
    skipped.append("the stalling plugins (no C compiler for the fixtures)")
for name, kind, rc, err, seconds, target in results:
    clean_run = clean(err)
    if (kind == "plugin" or name.startswith("bzip2")) and not bzip2_folder:
        skipped.append(f"{name} (no system bzip2 plugin)")
        continue
    checked += 1
    if kind == "stalling":
        limit = stall_limit_ms[name] / 1000
        check(rc == 255 and not os.path.exists(target) and clean_run,
              f"{name}: status {rc}, output {os.path.exists(target)}\n{err[-600:]}")
        if name == "stall_exit":
            # Ended without answering: said when it ends, as a crash is, not
            # after the limit a silent worker is given (the longest the
            # test may set), and without calling the file damaged.
            check(seconds < limit and "took too long" not in err and "ended without answering" in err,
                  f"{name}: {seconds:.1f} s of a {limit:.0f} s limit\n{err[-600:]}")
            check("damaged" not in err, f"{name}: a reading process that ended unanswered called damage\n{err[-600:]}")
        else:
            check("took too long" in err and "damaged" not in err and seconds < limit * 10 + 15 * factor,
                  f"{name}: not said to take too long ({seconds:.1f} s)\n{err[-600:]}")
        if name == "stall_listing":
            # The structure read is what stalled, under the test's short
            # limit, not the 20 s a read is given.
            check(f"reading the structure of {name}.h5 took too long" in err and seconds < 15 * factor,
                  f"{name}: the stalled structure read not said ({seconds:.1f} s)\n{err[-600:]}")
        continue
    if kind in ("hostile", "missing", "crashing", "refused") or kind.startswith("filter:"):
        check(rc == 255 and not os.path.exists(target) and seconds < bound and clean_run,
              f"{name}: status {rc}, output {os.path.exists(target)}, {seconds:.1f} s\n{err[-600:]}")
    if kind.startswith("filter:"):
        # A filter whose step a chunk needs and no decoder here has is named,
        # never taken for damage.
        says = f"filter {kind.split(':', 1)[1]} ("
        check(says in err and "is not available" in err and "damaged" not in err,
              f"{name}: the filter is not named as not available\n{err[-600:]}")
    elif kind == "missing":
        check("filter 32001 (blosc) is not available" in err and "damaged" not in err,
              f"{name}: the missing filter is not named\n{err[-600:]}")
    elif kind == "hostile":
        # A source that is no file is refused unopened, with that reason; a
        # plugin that spins for ever is stopped by the time limit; a data set
        # that maps itself is said so before libhdf5 follows it into itself;
        # an element type of a size vesk does not read (a damaged one) is
        # refused before its fill value or a read takes that many bytes.
        says = {"vds_fifo": "fifo_source.h5: not a regular file", "bzip2_cut": "took too long",
                "vds_self": "the data set maps itself: the file is damaged"}.get(name, "damaged")
        if name.startswith("type_"):
            says = "are 65284-byte integers of 32 bits, a type vesk does not read"

        check(says in err, f"{name}: no message saying '{says}'\n{err[-600:]}")
        # Each reason is said once, however many ways to the data set are tried.
        if name in ("vds_fifo", "vds_self"):
            check(err.count(says) == 1, f"{name}: '{says}' said {err.count(says)} times\n{err[-600:]}")
        if name == "bzip2_cut":
            check("damaged" not in err, f"{name}: a read stopped by its time limit called damage\n{err[-600:]}")
    elif kind == "valid" or kind in ("plugin", "blosc"):
        same_values(name, rc, err, target, np.load(os.path.join(fx, name + ".npy")))
check(checked >= 37, f"only {checked} cases checked")

# ---- Each refusal of the table says its reason in its words.
said = {r[0]: r[3] for r in results}
for row in refusal_rows:
    if row.name not in said:
        if row.name.startswith(("crash_", "stall_")) and stalling != set(stall_names):
            continue  # no compiler: said skipped above
        if row.name == "named_filter" and not bzip2_folder:
            skipped.append(f"{row.name} (no system bzip2 plugin to write it)")
            continue
        check(False, f"{row.name}: the fixture script wrote no such case")
        continue
    wrong = said_wrongly(row, said[row.name])
    check(not wrong, f"{row.name}: {wrong}\n{said[row.name][-600:]}")


# ---- A reading process ended from outside in the middle of its job (as the
# OOM killer or an administrator ends it) makes the read fail at once,
# saying so, never calling the file damaged: one that stalls reading a
# structure (a plugin that sleeps on a value of the listing) and one whose
# plugin stalls decoding a chunk, each ended by SIGKILL and by SIGTERM. A
# fault signal sent from outside (SIGSEGV) cannot be told from one the
# library raised: the file may be damaged, the signal named.
for name in ("stall_listing", "stall_sleep"):
    if name not in stalling:
        continue
    file = name + ".h5"
    env_extra = {"HDF5_PLUGIN_PATH": os.path.join(fx, "plugins", name)}
    for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGSEGV):
        env = dict(os.environ, **env_extra)
        target = os.path.join(out, f"{name}_{sig.name}.img")
        p = subprocess.Popen([vesk, "-sa", "-smv32bits", file, target], cwd=fx, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        worker = None
        deadline = time.monotonic() + 30 * factor
        # The job that stalls: its worker stays busy (its stall lasts the
        # limit of 20 s; a structure read before it ends in a moment).
        while worker is None and p.poll() is None and time.monotonic() < deadline:
            seen = busy_worker(p.pid)
            time.sleep(0.2)
            if seen is not None and busy_worker(p.pid) == seen:
                worker = seen
        if worker is not None:
            os.kill(worker, sig)
        try:
            err = p.communicate(timeout=bound)[1].decode(errors="replace")
        except subprocess.TimeoutExpired:
            p.kill()
            err = "no end in time"
        what = f"{name} ended by {sig.name}"
        check(worker is not None, f"{what}: no reading worker busy with it\n{err[-600:]}")
        check(p.returncode == 255 and not os.path.exists(target), f"{what}: status {p.returncode}\n{err[-600:]}")
        if sig == signal.SIGSEGV:
            # (The job ended may be the structure read or the read of values,
            # whichever the worker was seen busy with.)
            check(f"{file}: its reading process was killed by signal {int(sig)} (SIGSEGV): the file may be damaged"
                  in err and "HDF5 could not read " in err and "is damaged" not in err and "took too long" not in err,
                  f"{what}: not said as a fault\n{err[-600:]}")
            continue
        check(f"killed by signal {int(sig)} from outside" in err and "damaged" not in err and
              "took too long" not in err, f"{what}: not said as it happened\n{err[-600:]}")
        if name == "stall_listing":
            check(f"the structure of {file} was not read" in err, f"{what}: the structure read not named\n{err[-600:]}")

# An external raw file is looked for where libhdf5 looks for it: under the
# prefix HDF5_EXTFILE_PREFIX gives ("${ORIGIN}", the folder of the file
# holding the data set), not in the working directory. Missing there, the
# refusal names that place; put there, the frame reads as h5py reads it.
ext_env = {"HDF5_EXTFILE_PREFIX": "${ORIGIN}/raw"}
ext_target = os.path.join(out, "ext_prefix.img")
raw_place = os.path.join(fx, "raw", "ext_missing.raw")
rc, err, seconds = run_sa(["-smv32bits", "-slab", "2", os.path.join(fx, "ext_missing.h5"), ext_target], cwd=out,
                          plugins="", env=ext_env, limit=150)
check(rc == 255 and f"its external raw file ext_missing.raw is missing (looked for at {raw_place})." in err and
      "damaged" not in err, f"ext_missing under HDF5_EXTFILE_PREFIX: status {rc}\n{err[-600:]}")
os.makedirs(os.path.dirname(raw_place))
np.arange(2 * 16 * 24, dtype="<u2").tofile(raw_place)
oracle = subprocess.run(["/usr/bin/python3", "-c", "import sys, h5py, numpy\n"
                         "numpy.save(sys.argv[2], h5py.File(sys.argv[1], 'r')['data'][1])",
                         os.path.join(fx, "ext_missing.h5"), os.path.join(out, "ext_prefix.npy")],
                        cwd=out, env=dict(os.environ, **ext_env))
check(oracle.returncode == 0, "h5py does not read ext_missing.h5 with its raw file under the prefix")
if oracle.returncode == 0:
    rc, err, seconds = run_sa(["-smv32bits", "-slab", "2", os.path.join(fx, "ext_missing.h5"), ext_target], cwd=out,
                              plugins="", env=ext_env, limit=150)
    same_values("ext_missing with its raw file under HDF5_EXTFILE_PREFIX", rc, err, ext_target,
                np.load(os.path.join(out, "ext_prefix.npy")))

# A pattern-named source whose first block is a FIFO: the blocks' places are
# looked at without opening them, so the read is refused at once, naming the
# block, and nothing waits on the FIFO.
rc, err, seconds = run_sa(["-smv32bits", "pattern_fifo.h5", os.path.join(out, "pattern_fifo.img")], cwd=fx,
                          env=dict(os.environ, HDF5_PLUGIN_PATH=""), limit=150)
check(rc == 255 and not os.path.exists(os.path.join(out, "pattern_fifo.img")) and seconds < bound and
      "fifo_block_0.h5: not a regular file" in err and "damaged" not in err and clean(err) and "HDF5-DIAG" not in err,
      f"pattern_fifo: status {rc}, {seconds:.1f} s\n{err[-600:]}")
# A pattern-named master whose block's structure read stalls: the block, not
# the master, is said to take too long, though the block is probed in the job
# that probes its master.
if "stall_listing" in stalling:
    env = dict(os.environ, HDF5_PLUGIN_PATH=os.path.join(fx, "plugins", "stall_listing"),
               VESK_TEST_READ_LIMIT_MS=str(short_limit_ms()))
    rc, err, seconds = run_sa(["-smv32bits", "pattern_stall.h5", os.path.join(out, "pattern_stall.img")], cwd=fx,
                              env=env, limit=150)
    check(rc == 255 and not os.path.exists(os.path.join(out, "pattern_stall.img")) and clean(err) and
          "pattern_stall_0.h5 took too long" in err and "pattern_stall.h5 took too long" not in err and
          "damaged" not in err and seconds < 30 * factor,
          f"pattern_stall: status {rc}, {seconds:.1f} s\n{err[-600:]}")
# A header of the newer formats damaged (a checksum, a continuation chunk
# outside the file, longer than it, cut short or without its signature) is
# refused before libhdf5 reads it, naming the object, and leaves libhdf5
# nothing it cannot end ("infinite loop closing library").
for name, kind, rc, err, seconds, target in results:
    if name.startswith("header_") and kind == "hostile":
        check("damaged object header for entry" in err and "infinite loop" not in err,
              f"{name}: not refused as a damaged object header\n{err[-600:]}")
# The fixture script writes the table of cases: a behaviour whose case it
# no longer writes would go unchecked, so each is named here.
for needed in ("stall_listing", "bszstd_ok", "bszstd_sum", "vds_bszstd", "vds_bszstd_sum", "vds_halves_bszstd", "bsunknown",
               "optional_skipped", "optional_skipped_sum", "optional_needed", "optional_needed_other", "bsplain",
               "bsplain_master", "bsplain_cut", "data_gone", "ext_missing", "header_latest", "header_v108",
               "header_tracked", "header_first_sum", "header_latest_continuation_sum", "header_v108_continuation_sum",
               "header_continuation_outside", "header_continuation_longer", "header_continuation_cut",
               "header_continuation_signature", "header_first_cut", "header_tracked_continuation_outside"):
    check(any(r[0] == needed for r in results), f"{needed}: the fixture script wrote no such case")
if skipped and not failures:
    print("SKIP: not run here: " + ", ".join(skipped))
    sys.exit(77)
finish()
PY
