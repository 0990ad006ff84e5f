#!/usr/bin/env bash
# A batch conversion of a full CBF (a CIF header before the binary section,
# PILATUS 6M size) ends with its status and nothing else: reading such a
# frame leaves threads at work behind the read (the decoded-pixel buffer
# made ready, the digest of the bytes read, the passes over the pixels), and
# the process must not end under them. vesk -sa -smv32bits over the frame
# ends with 0 and writes the whole output; over its twin with a wrong digest
# in the binary section's header it ends with 255 after its message, no
# output written. The fault showed in a few runs in ten, more with two runs
# at once: each file is converted RUNS times, two at a time.
set -u
: "${VESK:?VESK must name the built program}"
: "${VESK_SOURCE_DIR:?VESK_SOURCE_DIR must name the source tree}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset VESK_SHOW_PIXELS
export NO_VESK_BEAM_CENTER=1
/usr/bin/python3 - "$VESK" "$VESK_SOURCE_DIR/scripts" "$work" "${VESK_FULL_CBF_EXIT_RUNS:-12}" <<'PY'
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

vesk, scripts, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, scripts)
import sibling_script  # noqa: E402

W, H = 2463, 2527
own = sibling_script.load("make-cbf-own-frames.py")
good = os.path.join(work, "full.cbf")
own.fmt2().full_cbf(good, own.picture(W, H, 11))
body = open(good, "rb").read()
at = body.find(b"Content-MD5: ") + len("Content-MD5: ")
assert at > len("Content-MD5: "), "the fixture has no Content-MD5 line"
bad = os.path.join(work, "damaged.cbf")
with open(bad, "wb") as f:
    f.write(body[:at] + b"AAAAAAAAAAAAAAAAAAAAAA==" + body[at + 24:])

CRASH = ("Segmentation", "terminate called", "Aborted", "AddressSanitizer", "ThreadSanitizer", "runtime error")
failures = []


def convert(case):
    name, k = case
    out = os.path.join(work, "%s_%d.img" % (os.path.basename(name)[:-4], k))
    p = subprocess.run([vesk, "-sa", "-smv32bits", name, out], capture_output=True, text=True, errors="replace",
                       timeout=120 * max(1.0, float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1"))))
    return name, out, p.returncode, p.stderr


def check(name, out, status, err):
    tag = "%s -> %s" % (os.path.basename(name), os.path.basename(out))
    if any(c in err for c in CRASH):
        failures.append("%s: a crash on standard error: %s" % (tag, err.strip()[-300:]))
    if name == good:
        size = os.path.getsize(out) if os.path.exists(out) else -1
        if status != 0:
            failures.append("%s: status %d, not 0" % (tag, status))
        elif size != 512 + W * H * 4:
            failures.append("%s: output of %d bytes, not the header's 512 and %d x %d 32-bit pixels" % (tag, size, W, H))
        return
    if status != 255:
        failures.append("%s: status %d, not 255" % (tag, status))
    if "error loading %s" % name not in err:
        failures.append("%s: no message of the failed read: %s" % (tag, err.strip()[-300:]))
    if os.path.exists(out):
        failures.append("%s: an output was written for a failed read" % tag)


statuses = {}
with ThreadPoolExecutor(2) as pool:
    for name, out, status, err in pool.map(convert, [(f, k) for f in (good, bad) for k in range(runs)]):
        statuses.setdefault(os.path.basename(name), []).append(status)
        check(name, out, status, err)
        if name == good and os.path.exists(out):
            first = os.path.join(work, "full_0.img")
            if out != first and os.path.exists(first) and open(out, "rb").read() != open(first, "rb").read():
                failures.append("%s: its output differs from the first run's" % os.path.basename(out))
            if out != first:
                os.remove(out)

for name, got in statuses.items():
    print("%s: %d runs, statuses %s" % (name, len(got), sorted(set(got))))
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("batch_full_cbf_exit: all checks passed")
PY
