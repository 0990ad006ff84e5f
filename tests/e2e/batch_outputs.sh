#!/usr/bin/env bash
# Batch outputs when writing fails or the name is a symbolic link: vesk -sa
# writes TIFF, JPEG and SMV beside the output name and puts the file in place
# only when complete. A write beyond the file-size limit (a full disk) leaves
# no file, and keeps a file that had the name; a symbolic link under the
# output name is followed and stays. The input frame and the checks are
# Python's (numpy, PIL).
set -u
: "${VESK:?VESK must name the built program}"
lib=$(cd "$(dirname "$0")/lib" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset VESK_SHOW_PIXELS
export NO_VESK_BEAM_CENTER=1
/usr/bin/python3 - "$VESK" "$lib" <<'PY'
import os, resource, signal, sys
import numpy as np
from PIL import Image

vesk = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from batch_check import check, finish, run_sa  # noqa: E402
from fixtures import write_smv  # noqa: E402

def run(*args, limit=None):
    def limited():
        # The shell's "ulimit -f": writes beyond it fail as on a full disk.
        # SIGXFSZ as a shell leaves it, ending the writer unless it takes care.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    rc, _, err = run_sa(vesk, *args, preexec_fn=limited)
    return rc, err

# A 600 x 500 frame of noise: every output is far larger than 4 kB.
w, h = 600, 500
rng = np.random.default_rng(7)
pixels = rng.integers(0, 60000, size=(h, w), dtype=np.uint16)
write_smv("in.img", pixels)

def leftovers():
    return sorted(n for n in os.listdir(".") if n.startswith("."))

outputs = [("out.tif", []), ("out32.tif", ["-tiff32"]), ("out.jpg", []), ("out.img", [])]

# A full disk: a failure status, a message, no file and no temporary left.
for name, opts in outputs:
    rc, err = run(*opts, "in.img", name, limit=4096)
    check(rc != 0, f"{name} on a full disk: status {rc}")
    check(err.strip() != "", f"{name} on a full disk: no message")
    check(not os.path.lexists(name), f"{name} on a full disk: a file is left")
    check(leftovers() == [], f"{name} on a full disk: temporary files left: {leftovers()}")

# A failed write keeps what had the name (TIFF and JPEG replace a file).
for name in ("old.tif", "old.jpg"):
    with open(name, "w") as f:
        f.write("previous result")
    rc, _ = run("in.img", name, limit=4096)
    check(rc != 0 and open(name, "rb").read() == b"previous result", f"{name}: a failed write changed the old file")

# Without the limit the same outputs are written whole.
for name, opts in outputs:
    if os.path.lexists(name):
        os.unlink(name)  # what a failed write above left
    rc, err = run(*opts, "in.img", name)
    check(rc == 0 and os.path.isfile(name), f"{name}: status {rc} {err}")
for name in ("out.tif", "out.jpg"):
    check(Image.open(name).size == (w, h), f"{name}: size {Image.open(name).size}")
check(np.array_equal(np.array(Image.open("out32.tif")).astype(np.int64), pixels.astype(np.int64)),
      "out32.tif holds the frame's values")
with open("out.img", "rb") as f:
    values = f.read()[-2 * w * h:]
check(len(values) == 2 * w * h and np.array_equal(np.frombuffer(values, "<u2").reshape(h, w), pixels),
      "out.img holds the frame")

# A symbolic link the user made under the output name (a web folder's current
# picture): the file it leads to is replaced, the link stays.
os.mkdir("web")
for name, opts in outputs:
    if name.endswith(".img"):
        continue
    target = os.path.join("web", "current_" + name)
    with open(target, "w") as f:
        f.write("previous frame")
    link = "link_" + name
    os.symlink(target, link)
    rc, err = run(*opts, "in.img", link)
    check(rc == 0 and os.path.islink(link) and os.readlink(link) == target, f"{link}: status {rc}, link lost {err}")
    if name == "out32.tif":
        check(np.array_equal(np.array(Image.open(target)).astype(np.int64), pixels.astype(np.int64)),
              f"{target}: not the frame's values")
    else:
        check(Image.open(target).size == (w, h), f"{target}: not written through the link")
    check(sorted(os.listdir("web")) == sorted(n for n in os.listdir("web") if not n.startswith(".")),
          f"web: temporary files left: {os.listdir('web')}")
# A chain of two relative links, the last one dangling: the file appears where
# the chain ends.
os.symlink("web/next.jpg", "step.jpg")
os.symlink("step.jpg", "chain.jpg")
rc, err = run("in.img", "chain.jpg")
check(rc == 0 and os.path.islink("chain.jpg") and os.path.islink("step.jpg") and
      Image.open("web/next.jpg").size == (w, h), f"chain.jpg: status {rc} {err}")
# SMV output never replaces an existing name, a link included, nor writes
# through one.
with open("victim.txt", "w") as f:
    f.write("do not touch")
os.symlink("victim.txt", "link_out.img")
rc, err = run("in.img", "link_out.img")
check(rc != 0 and "will not overwrite existing file" in err and os.path.islink("link_out.img") and
      open("victim.txt", "rb").read() == b"do not touch", f"SMV over a link: status {rc} {err}")
# A failed write through a link keeps the file it leads to, and the message
# names the output and the reason, never the hidden temporary.
rc, err = run("in.img", "link_out.tif", limit=4096)
check(rc != 0 and os.path.islink("link_out.tif"), f"link_out.tif on a full disk: status {rc}")
check(Image.open("web/current_out.tif").size == (w, h), "a failed write through a link changed its file")
check("link_out.tif" in err and "File too large" in err and ".current_out.tif." not in err,
      f"link_out.tif on a full disk: message {err!r}")
# A folder that does not exist: the message names the file and the reason.
rc, err = run("in.img", "nowhere/out.jpg")
check(rc != 0 and "nowhere/out.jpg" in err and "No such file or directory" in err,
      f"nowhere/out.jpg: status {rc}, message {err!r}")
check(leftovers() == [], f"temporary files left: {leftovers()}")

finish()
PY
exit $?
