#!/usr/bin/env bash
# Batch outputs of another account: a beamline's shared picture, a regular
# file writable by everyone in a folder that only its owner may write, is
# updated in place by a second account (an unprivileged id through setpriv);
# a new name in that folder is refused with the reason; a failed write of the
# shared file says so and leaves the file there. Every output kind (peak files
# too): a read-only file of the second account's own and the first account's
# file in a folder everyone may write (no sticky bit) are refused and kept; a
# file the second account may write there is written into and stays the
# first account's; a FIFO with a reader, a device node and a file of two
# names are written into. Needs root to become the second account: reported
# as skipped otherwise.
set -u
: "${VESK:?VESK must name the built program}"
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "needs root and setpriv to act as a second account"
    exit 77  # reported as skipped
fi
lib=$(cd "$(dirname "$0")/lib" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work" || exit 1
unset VESK_SHOW_PIXELS
export NO_VESK_BEAM_CENTER=1
/usr/bin/python3 - "$VESK" "$lib" <<'PY'
import os, resource, signal, subprocess, sys
import numpy as np
from PIL import Image

vesk = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from batch_check import check, finish  # noqa: E402
from fixtures import write_smv  # noqa: E402
from output_targets import KINDS, FifoReader, run_vesk  # noqa: E402
import stat  # noqa: E402

NOBODY = "65534"

def run_as_other(*args, limit=None):
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    p = subprocess.run(["setpriv", "--reuid=" + NOBODY, "--regid=" + NOBODY, "--clear-groups",
                        vesk, "-sa", *args], capture_output=True, preexec_fn=limited)
    return p.returncode, p.stderr.decode(errors="replace")

w, h = 600, 500
rng = np.random.default_rng(11)
pixels = rng.integers(0, 60000, size=(h, w), dtype=np.uint16)
write_smv("in.img", pixels)
os.chmod("in.img", 0o644)

# The owner's folder (0755) with the shared outputs (0666).
os.mkdir("shared", 0o755)
os.chmod("shared", 0o755)
for name in ("current.jpg", "current.tif"):
    path = os.path.join("shared", name)
    with open(path, "w") as f:
        f.write("previous frame")
    os.chmod(path, 0o666)
    before = os.stat(path)
    rc, err = run_as_other("in.img", path)
    check(rc == 0, f"{path} by another account: status {rc} {err}")
    if rc == 0:
        check(Image.open(path).size == (w, h), f"{path}: not the new frame")
    after = os.stat(path)
    check(after.st_ino == before.st_ino and after.st_uid == 0 and (after.st_mode & 0o777) == 0o666,
          f"{path}: not the same file any more")
check(sorted(os.listdir("shared")) == ["current.jpg", "current.tif"], f"shared: {os.listdir('shared')}")

# A new name there: refused, with the file and the reason.
rc, err = run_as_other("in.img", "shared/new.jpg")
check(rc != 0 and "shared/new.jpg" in err and "Permission denied" in err and not os.path.exists("shared/new.jpg"),
      f"shared/new.jpg: status {rc}, message {err!r}")

# A failed write in place: a failure status, a message that names the file,
# and the file is still there.
rc, err = run_as_other("in.img", "shared/current.jpg", limit=2048)
check(rc != 0 and "shared/current.jpg" in err and "File too large" in err, f"full disk: status {rc} {err!r}")
check(os.path.isfile("shared/current.jpg"), "full disk: the shared file was removed")

# ---- Every output kind, as the second account ----------------------------
source = os.path.abspath("in.img")
PREVIOUS = b"previous result"

def read(path):
    with open(path, "rb") as f:
        return f.read()

def put(path, mode, owner):
    with open(path, "wb") as f:
        f.write(PREVIOUS)
    os.chown(path, owner, owner)
    os.chmod(path, mode)

def folder(case, kind, mode, owner):
    d = case + "_" + kind.name.replace(".", "_")
    os.mkdir(d)
    os.chown(d, owner, owner)
    os.chmod(d, mode)
    return d

def as_other(kind, d):
    if kind.peaks and not os.path.exists(os.path.join(d, "peaks.vsk")) and os.stat(d).st_uid == 0:
        # The second peak file, in a folder of root's: a file it may write.
        put(os.path.join(d, "peaks.vsk"), 0o666, 0)
    return run_vesk(vesk, kind.argv(source), cwd=d, user=NOBODY)

# Each kind written to a fresh name: the bytes the cases below must deliver.
expected = {}
for kind in KINDS:
    d = folder("fresh", kind, 0o755, int(NOBODY))
    rc, err = as_other(kind, d)
    path = os.path.join(d, kind.name)
    check(rc == 0 and os.path.isfile(path), f"{kind.label} to a fresh name: status {rc} {err}")
    expected[kind.label] = read(path) if os.path.isfile(path) else b"(missing)"
    if kind.peaks:
        check(expected[kind.label].startswith(b"DPS-PF A1.0\n"), "the fresh peak file")
    elif kind.name == "out32.tif":
        check(np.array_equal(np.array(Image.open(path)).astype(np.int64), pixels.astype(np.int64)),
              "the fresh 32-bit TIFF holds the frame's values")
    else:
        check(Image.open(path).size == (w, h), f"the fresh {kind.label}")

def refused(kind, rc, err, path, what):
    # -find_peaks says 1 for a peak file it could not write, -sa 255.
    check(rc == (1 if kind.peaks else 255) and "Permission denied" in err and kind.name in err,
          f"{kind.label} over {what}: status {rc}, message {err!r}")
    check(read(path) == PREVIOUS, f"{kind.label}: {what} was changed")

for kind in KINDS:
    # A read-only file of the account's own, in its own folder.
    d = folder("readonly", kind, 0o755, int(NOBODY))
    path = os.path.join(d, kind.name)
    put(path, 0o444, int(NOBODY))
    rc, err = as_other(kind, d)
    refused(kind, rc, err, path, "its own read-only file")

    # The first account's file in a folder everyone may write, no sticky bit.
    d = folder("open_folder", kind, 0o777, 0)
    path = os.path.join(d, kind.name)
    put(path, 0o644, 0)
    rc, err = as_other(kind, d)
    refused(kind, rc, err, path, "root's file in a folder everyone may write")
    check(os.stat(path).st_uid == 0, f"{kind.label}: root's file was taken over")

    # One the second account may write there: written into, still root's.
    shared = os.path.join(d, "shared_" + kind.name)
    put(shared, 0o666, 0)
    os.rename(shared, path)
    before = os.stat(path)
    rc, err = as_other(kind, d)
    after = os.stat(path)
    check(rc == 0 and read(path) == expected[kind.label], f"{kind.label} into root's shared file: status {rc} {err}")
    check(after.st_ino == before.st_ino and after.st_uid == 0 and (after.st_mode & 0o777) == 0o666,
          f"{kind.label}: root's shared file is not the same file any more")

    # Root's FIFO with a reader, in root's folder.
    d = folder("fifo", kind, 0o755, 0)
    path = os.path.join(d, kind.name)
    os.mkfifo(path, 0o666)
    os.chmod(path, 0o666)
    reader = FifoReader(path)
    reader.start()
    rc, err = as_other(kind, d)
    got = reader.finish()
    check(rc == 0 and got == expected[kind.label] and stat.S_ISFIFO(os.lstat(path).st_mode),
          f"{kind.label} into a FIFO: status {rc}, {len(got)} bytes of {len(expected[kind.label])} {err}")

    # A device node (the null device's numbers), made in root's folder here.
    d = folder("device", kind, 0o755, 0)
    path = os.path.join(d, kind.name)
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.chmod(path, 0o666)
    rc, err = as_other(kind, d)
    st = os.lstat(path)
    check(rc == 0 and stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3),
          f"{kind.label} into a device: status {rc}, device lost {err}")

    # The account's own file of two names.
    d = folder("hardlink", kind, 0o755, int(NOBODY))
    path, other = os.path.join(d, kind.name), os.path.join(d, "second_name")
    put(path, 0o644, int(NOBODY))
    os.link(path, other)
    rc, err = as_other(kind, d)
    check(rc == 0 and read(path) == expected[kind.label] and read(other) == expected[kind.label] and
          os.stat(path).st_ino == os.stat(other).st_ino, f"{kind.label} over a file of two names: status {rc} {err}")

finish()
PY
exit $?
