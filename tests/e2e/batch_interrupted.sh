#!/usr/bin/env bash
# A batch conversion ended by a signal, as a script's `timeout` (SIGTERM), a
# terminal's Ctrl-C (SIGINT) or hang-up (SIGHUP) ends it: whatever the moment,
# nothing is left in the output folder but a finished output, hidden or not,
# and a run the signal ended has that signal's status. Each kind of output
# (32-bit TIFF, palette TIFF, JPEG, SMV) of an Eiger 4M-sized frame is ended
# while its staged file is being written (the moment is taken from the folder:
# the hidden file has appeared) and at moments spread over a whole run. A run
# started with SIGHUP ignored (nohup) keeps ignoring it and finishes its
# output whole.
set -u
: "${VESK:?VESK must name the built program}"
lib=$(cd "$(dirname "$0")/lib" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset VESK_SHOW_PIXELS
export NO_VESK_BEAM_CENTER=1
/usr/bin/python3 - "$VESK" "$lib" <<'PY'
import os
import random
import signal
import subprocess
import sys
import time

import numpy as np

vesk, lib = sys.argv[1], sys.argv[2]
sys.path.insert(0, lib)
from batch_check import check, finish  # noqa: E402
from fixtures import write_smv  # noqa: E402

factor = float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1)
# An Eiger 4M frame of noise: its 32-bit TIFF is 18 MB, written for a good
# part of the run.
w, h = 2070, 2167
rng = np.random.default_rng(82)
random.seed(82)
write_smv("in.img", rng.integers(0, 60000, size=(h, w), dtype=np.uint16))
source = os.path.abspath("in.img")
kinds = [("32-bit TIFF", "o.tif", ["-tiff32"]), ("TIFF", "o.tif", []), ("JPEG", "o.jpg", []),
         ("SMV", "o.img", [])]
names = {signal.SIGTERM: "SIGTERM", signal.SIGINT: "SIGINT", signal.SIGHUP: "SIGHUP"}


def start(folder, options, name, ignore_hangup=False):
    def child():
        # A terminal's shell, or nohup, as the user's scripts start it.
        signal.signal(signal.SIGHUP, signal.SIG_IGN if ignore_hangup else signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    return subprocess.Popen([vesk, "-sa", *options, source, name], cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, preexec_fn=child)


def staged(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


def wait_staged(p, folder):
    """Waits until the hidden staged file is there (True), or the run has
    ended first (False)."""
    while p.poll() is None:
        if staged(folder):
            return True
        time.sleep(0.0005)
    return False


def finished(p):
    try:
        _, err = p.communicate(timeout=120 * factor)
        return p.returncode, err.decode(errors="replace")
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, "no end in time"


# The whole outputs, written without a signal: the sizes a finished run
# leaves, and how long a run takes.
whole = {}
runtime = {}
for label, name, options in kinds:
    folder = os.path.abspath("whole_" + name.replace(".", "_") + "_" + str(len(options)))
    os.mkdir(folder)
    began = time.monotonic()
    p = start(folder, options, name)
    rc, err = finished(p)
    runtime[label] = time.monotonic() - began
    check(rc == 0 and os.listdir(folder) == [name], f"{label}: a whole run: status {rc}, {os.listdir(folder)} {err}")
    whole[label] = os.path.getsize(os.path.join(folder, name)) if rc == 0 else -1


def verdict(what, folder, name, label, sig, rc, err):
    """A run that got the signal: ended by it (with nothing left, or with its
    output whole when the signal came after the output was put in place), or
    ended before it came with its output whole; never a hidden file."""
    left = sorted(os.listdir(folder))
    check(staged(folder) == [], f"{what}: hidden files left: {left}")
    size = os.path.getsize(os.path.join(folder, name)) if left == [name] else -1
    if rc == -sig:
        check(left == [] or size == whole[label], f"{what}: ended by {names[sig]}, yet {left} (size {size})")
    elif rc == 0:
        check(size == whole[label], f"{what}: finished before the signal, yet {left} (size {size})")
    else:
        check(False, f"{what}: status {rc}, not {names[sig]}'s {-sig}: {err}")


run = 0
caught = 0
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    for label, name, options in kinds:
        # While the staged file is written: from the moment it appears to
        # well before the end of the run.
        for k in range(2 if sig != signal.SIGHUP else 1):
            run += 1
            folder = os.path.abspath(f"run{run}")
            os.mkdir(folder)
            p = start(folder, options, name)
            if wait_staged(p, folder):
                time.sleep(random.uniform(0, 0.3) * runtime[label])
                caught += 1
            p.send_signal(sig)
            rc, err = finished(p)
            verdict(f"{label}, {names[sig]} while staged (run {run})", folder, name, label, sig, rc, err)
        # At any moment of the run, from its start to past its end.
        for k in range(1 if sig != signal.SIGHUP else 0):
            run += 1
            folder = os.path.abspath(f"run{run}")
            os.mkdir(folder)
            p = start(folder, options, name)
            time.sleep(random.uniform(0, 1.1) * runtime[label])
            p.send_signal(sig)
            rc, err = finished(p)
            verdict(f"{label}, {names[sig]} at a random moment (run {run})", folder, name, label, sig, rc, err)
# The signal must have found runs while they were staging, or the test says
# nothing.
check(caught >= 10, f"only {caught} runs were signalled while staging")

# Started under nohup (SIGHUP ignored): a hang-up changes nothing.
for label, name, options in kinds[:1] + kinds[3:]:
    run += 1
    folder = os.path.abspath(f"run{run}")
    os.mkdir(folder)
    p = start(folder, options, name, ignore_hangup=True)
    wait_staged(p, folder)
    p.send_signal(signal.SIGHUP)
    rc, err = finished(p)
    left = sorted(os.listdir(folder))
    size = os.path.getsize(os.path.join(folder, name)) if left == [name] else -1
    check(rc == 0 and size == whole[label], f"{label} under nohup, SIGHUP: status {rc}, {left} (size {size}) {err}")

print(f"{run} runs, {caught} signalled while staging")
finish()
PY
