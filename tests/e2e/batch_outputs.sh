#!/usr/bin/env bash
# Batch outputs when writing fails or the name is a symbolic link: vesk -sa
# writes TIFF, JPEG and SMV beside the output name and puts the file in place
# only when complete. A write beyond the file-size limit (a full disk) leaves
# no file, and keeps a file that had the name, and ends with status 255 and no
# sanitizer report; a symbolic link under the output name is followed and
# stays. What the kernel's open of the name would write into is written into
# by every output kind (peak files too): a FIFO (its reader gets the whole
# file, also when it starts a second late; a reader that leaves early makes
# the output fail with "Broken pipe" and status 255, never with the signal),
# a device node (made here), a file of two names (both show it); a
# read-only file is refused unless the user is root. SMV output never touches
# an existing name, and a header too big for it is refused for its size. The input frame and the checks are Python's (numpy, PIL);
# the expected bytes are those of each kind written to a fresh name.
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
from batch_check import check, finish, run_sa, skip  # noqa: E402
from fixtures import write_smv  # noqa: E402
from output_targets import KINDS, SMV, FifoReader, run_vesk  # noqa: E402
import select  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402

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

def clean_exit(err):
    return "Sanitizer" not in err and "runtime error" not in err

# A full disk: a failure status, a message, no file and no temporary left.
for name, opts in outputs:
    rc, err = run(*opts, "in.img", name, limit=4096)
    check(rc == 255 and clean_exit(err), f"{name} on a full disk: status {rc} {err}")
    check(err.strip() != "", f"{name} on a full disk: no message")
    check(not os.path.lexists(name), f"{name} on a full disk: a file is left")
    check(leftovers() == [], f"{name} on a full disk: temporary files left: {leftovers()}")

# A failed write keeps what had the name (TIFF and JPEG replace a file).
for name in ("old.tif", "old.jpg"):
    with open(name, "w") as f:
        f.write("previous result")
    rc, err = run("in.img", name, limit=4096)
    check(rc == 255 and clean_exit(err), f"{name} on a full disk: status {rc} {err}")
    check(open(name, "rb").read() == b"previous result", f"{name}: a failed write changed the old file")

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
# An SMV input whose header (1.1 MB) cannot be padded within an SMV output's
# 80000 characters, 16-bit and 32-bit: refused for that, never for a system
# error no call reported ("No such file or directory" left from an earlier
# call, "Input/output error" for none), with no file left.
lines = "".join("COMMENT_%d=%s;\n" % (k, "x" * 60) for k in range(15000))
header = ("{\nHEADER_BYTES=1100000;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
          "SIZE1=8;\nSIZE2=6;\n" + lines + "}\f\n").encode().ljust(1100000)
with open("big_header.img", "wb") as f:
    f.write(header + np.arange(48, dtype="<u2").tobytes())
for opts in ([], ["-smv32bits"]):
    rc, err = run(*opts, "big_header.img", "big_out.img")
    said = [l for l in err.splitlines() if "write error on big_out.img" in l]
    check(rc == 255 and len(said) == 1 and said[0].endswith(
          ": write error on big_out.img: its SMV header does not fit in 80000 characters") and
          not os.path.lexists("big_out.img"), f"SMV of a header too big {opts}: status {rc} {err}")
check(leftovers() == [], f"temporary files left: {leftovers()}")

# ---- Names that lead to something the output is written into -------------
source = os.path.abspath("in.img")
root = os.geteuid() == 0
PREVIOUS = b"previous result"

def read(path):
    with open(path, "rb") as f:
        return f.read()

def put(path, data=PREVIOUS):
    with open(path, "wb") as f:
        f.write(data)

def folder(case, kind):
    d = case + "_" + kind.name.replace(".", "_")
    os.mkdir(d)
    return d

# Each kind written to a fresh name, checked on its own: the bytes every case
# below must deliver.
expected = {}
for kind in KINDS:
    d = folder("fresh", kind)
    rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
    path = os.path.join(d, kind.name)
    check(rc == 0 and os.path.isfile(path), f"{kind.label} to a fresh name: status {rc} {err}")
    expected[kind.label] = read(path) if os.path.isfile(path) else b"(missing)"
    expected[kind.label + " vsk"] = read(os.path.join(d, "peaks.vsk")) if kind.peaks else None
    if kind.name == "out32.tif":
        check(np.array_equal(np.array(Image.open(path)).astype(np.int64), pixels.astype(np.int64)),
              "the fresh 32-bit TIFF holds the frame's values")
    elif kind.peaks:
        lines = expected[kind.label].decode().splitlines()
        check(lines[:1] == ["DPS-PF A1.0"] and len(lines) > 1, f"the fresh peak file: {lines[:3]}")
    else:
        check(Image.open(path).size == (w, h), f"the fresh {kind.label}: size {Image.open(path).size}")

def smv_refuses(d, what):
    """SMV output under an existing name: refused, status 255."""
    rc, err = run_vesk(vesk, SMV.argv(source), cwd=d)
    check(rc == 255 and "will not overwrite existing file" in err, f"SMV over {what}: status {rc} {err}")

def refused_status(kind):
    # -find_peaks says 1 for a peak file it could not write, -sa 255.
    return 1 if kind.peaks else 255

# A read-only file of the user's own: refused and kept, as the shell's ">"
# refuses it. Root may write it, as the kernel lets root: written, the mode kept.
for kind in KINDS:
    d = folder("readonly", kind)
    path = os.path.join(d, kind.name)
    put(path)
    os.chmod(path, 0o444)
    rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
    if root:
        check(rc == 0 and read(path) == expected[kind.label] and (os.stat(path).st_mode & 0o777) == 0o444,
              f"{kind.label} over root's read-only file: status {rc} {err}")
    else:
        check(rc == refused_status(kind) and "Permission denied" in err and kind.name in err,
              f"{kind.label} over a read-only file: status {rc}, message {err!r}")
        check(read(path) == PREVIOUS, f"{kind.label}: the read-only file was changed")

# A FIFO with a reader: the reader gets the whole file, the FIFO stays.
for kind in KINDS:
    d = folder("fifo", kind)
    path = os.path.join(d, kind.name)
    os.mkfifo(path)
    reader = FifoReader(path)
    reader.start()
    rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
    got = reader.finish()
    check(rc == 0 and got == expected[kind.label],
          f"{kind.label} into a FIFO: status {rc}, {len(got)} bytes read of {len(expected[kind.label])} {err}")
    check(stat.S_ISFIFO(os.lstat(path).st_mode), f"{kind.label}: the FIFO is no FIFO any more")

# Every step below has a deadline of its own: a writer that waits for ever
# fails the check instead of holding the script.
FACTOR = max(1.0, float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or "1"))

def finished(p, what):
    """(status, standard error) of a started vesk, or None (it is killed)
    when it has not ended in time."""
    try:
        _, err = p.communicate(timeout=60 * FACTOR)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check(False, f"{what}: vesk still runs after {60 * FACTOR:.0f} s")
        return None
    return p.returncode, err.decode(errors="replace")

def start_vesk(kind, cwd):
    return subprocess.Popen([vesk, *kind.argv(source)], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)

# A FIFO whose reader leaves after 100 bytes (a viewer of the stream closed):
# the output fails with its reason and status 255; the signal of a broken
# pipe never ends the program (status 141 in a shell). The outputs larger than
# a pipe holds are still being written when the reader leaves.
big = [kind for kind in KINDS if len(expected[kind.label]) > 4 * 65536]
check(len(big) >= 2, f"outputs larger than a pipe holds: {[k.label for k in big]}")
for kind in big:
    d = folder("fifo_left", kind)
    path = os.path.join(d, kind.name)
    os.mkfifo(path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    p = start_vesk(kind, d)
    got, deadline = b"", time.monotonic() + 60 * FACTOR
    while len(got) < 100 and time.monotonic() < deadline and p.poll() is None:
        select.select([fd], [], [], 0.05)
        try:
            chunk = os.read(fd, 100 - len(got))
        except BlockingIOError:
            continue  # the writer is there, nothing yet
        if chunk:
            got += chunk
        else:
            time.sleep(0.01)  # no writer yet
    os.close(fd)
    what = f"{kind.label} into a FIFO whose reader left after {len(got)} bytes"
    ended = finished(p, what)
    if ended:
        rc, err = ended
        killed = f" (killed by signal {-rc})" if rc < 0 else ""
        check(len(got) == 100 and rc == 255 and "Broken pipe" in err and kind.name in err,
              f"{what}: status {rc}{killed}, message {err!r}")
    check(stat.S_ISFIFO(os.lstat(path).st_mode), f"{kind.label}: the FIFO is no FIFO any more")

# A reader that starts a second after the writer still gets the whole file.
kind = KINDS[0]
d = folder("fifo_late", kind)
path = os.path.join(d, kind.name)
os.mkfifo(path)
p = start_vesk(kind, d)
time.sleep(1)  # the reader's late start
reader = FifoReader(path, seconds=60 * FACTOR)
reader.start()
ended = finished(p, f"{kind.label} into a FIFO read from a second later")
got = reader.finish()
if ended:
    rc, err = ended
    check(rc == 0 and got == expected[kind.label],
          f"{kind.label} into a FIFO read from a second later: status {rc}, {len(got)} bytes read of "
          f"{len(expected[kind.label])} {err}")

d = folder("fifo", SMV)
os.mkfifo(os.path.join(d, SMV.name))
smv_refuses(d, "a FIFO")
check(stat.S_ISFIFO(os.lstat(os.path.join(d, SMV.name)).st_mode), "SMV: the FIFO is no FIFO any more")

# A device node made here (the null device's numbers, and the full device's,
# which refuses every write), reached directly or through a link.
NULL, FULL = os.makedev(1, 3), os.makedev(1, 7)
def make_device(path, number):
    os.mknod(path, 0o666 | stat.S_IFCHR, number)

def is_device(path, number):
    st = os.lstat(path)
    return stat.S_ISCHR(st.st_mode) and st.st_rdev == number

devices = True
try:
    make_device("probe_device", NULL)
    os.close(os.open("probe_device", os.O_WRONLY))
except OSError as e:
    devices = False
    skip(f"device nodes cannot be made and opened here ({e}): device cases not run")
if devices:
    for kind in KINDS:
        d = folder("device", kind)
        path = os.path.join(d, kind.name)
        make_device(path, NULL)
        rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
        check(rc == 0 and is_device(path, NULL), f"{kind.label} into a device: status {rc}, device lost {err}")
        # Through the user's link to a device: the link and the device stay.
        d = folder("device_link", kind)
        make_device(os.path.join(d, "null"), NULL)
        os.symlink("null", os.path.join(d, kind.name))
        rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
        check(rc == 0 and os.path.islink(os.path.join(d, kind.name)) and is_device(os.path.join(d, "null"), NULL),
              f"{kind.label} through a link to a device: status {rc} {err}")
        # A device that refuses the write: written into (not replaced), so
        # the write fails with its reason.
        d = folder("device_full", kind)
        path = os.path.join(d, kind.name)
        make_device(path, FULL)
        rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
        check(rc == refused_status(kind) and "No space left on device" in err and is_device(path, FULL),
              f"{kind.label} into a full device: status {rc}, message {err!r}")
    d = folder("device", SMV)
    make_device(os.path.join(d, SMV.name), NULL)
    smv_refuses(d, "a device")
    check(is_device(os.path.join(d, SMV.name), NULL), "SMV: the device is no device any more")

# A file with a second name (a web folder's copy made with ln): both names
# show the new output, still one file.
for kind in KINDS + [SMV]:
    d = folder("hardlink", kind)
    path, other = os.path.join(d, kind.name), os.path.join(d, "second_name")
    put(path)
    os.link(path, other)
    if kind is SMV:
        smv_refuses(d, "a file of two names")
        check(read(path) == PREVIOUS and read(other) == PREVIOUS, "SMV: a file of two names was changed")
        continue
    rc, err = run_vesk(vesk, kind.argv(source), cwd=d)
    check(rc == 0 and read(path) == expected[kind.label] and read(other) == expected[kind.label],
          f"{kind.label} over a file of two names: status {rc}, names differ {err}")
    check(os.stat(path).st_ino == os.stat(other).st_ino and os.stat(path).st_nlink == 2,
          f"{kind.label}: the two names are no longer one file")

# Peak files through the user's links: the files they lead to are written,
# the links stay.
peaks = [k for k in KINDS if k.peaks][0]
d = folder("links", peaks)
os.mkdir(os.path.join(d, "results"))
for name in ("peaks.file", "peaks.vsk"):
    put(os.path.join(d, "results", name))
    os.symlink("results/" + name, os.path.join(d, name))
rc, err = run_vesk(vesk, peaks.argv(source), cwd=d)
check(rc == 0 and read(os.path.join(d, "results", "peaks.file")) == expected[peaks.label] and
      read(os.path.join(d, "results", "peaks.vsk")) == expected[peaks.label + " vsk"],
      f"peak files through links: status {rc} {err}")
check(all(os.path.islink(os.path.join(d, n)) for n in ("peaks.file", "peaks.vsk")), "peak files: a link was lost")
check(leftovers() == [], f"temporary files left: {leftovers()}")

finish()
PY
exit $?
