#!/usr/bin/env bash
# Batch outputs of another account: a beamline's shared picture, a regular
# file writable by everyone in a folder that only its owner may write, is
# updated in place by a second account (an unprivileged id through setpriv);
# a new name in that folder is refused with the reason; a failed write of the
# shared file says so and leaves the file there. Needs root to become the
# second account: reported as skipped otherwise.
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

finish()
PY
exit $?
