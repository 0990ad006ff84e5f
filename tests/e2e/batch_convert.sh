#!/usr/bin/env bash
# Batch conversion as a user runs it: vesk -sa input output, with the outputs
# read back by PIL and fabio. The input frames are written here by fabio.
set -u
: "${VESK:?VESK must name the built program}"
lib=$(cd "$(dirname "$0")/lib" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset VESK_SHOW_PIXELS NO_VESK_BEAM_CENTER
/usr/bin/python3 - "$VESK" "$lib" <<'EOF'
import io, os, subprocess, sys
import numpy as np
import fabio
from fabio.adscimage import AdscImage
from PIL import Image

vesk = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from batch_check import check, finish, run_sa  # noqa: E402

def run(*args):
    return run_sa(vesk, *args)

# A 400 x 300 ramp: value 150 x + 2 y (0 .. 60448), a few overloads and a gap row.
h, w = 300, 400
yy, xx = np.mgrid[0:h, 0:w]
ramp = (150 * xx + 2 * yy).astype(np.uint16)
ramp[10, 10:20] = 65535
ramp[20, :] = 0
AdscImage(data=ramp, header={"PIXEL_SIZE": "0.1", "DISTANCE": "150", "WAVELENGTH": "1.0"}).write("in.img")
values = ramp.astype(np.int64)
over = values >= 65000

# Palette TIFF: levels rise with the value, overloads use entry ncolors.
for scheme, overload_rgb in (("gray", (255, 255, 0)), ("heat", (0, 0, 255)), ("rainbow", (0, 255, 0))):
    rc, _, err = run("-colors", scheme, "-contrast", "0", "60000", "in.img", f"p_{scheme}.tif")
    check(rc == 0, f"{scheme}: status {rc} {err}")
    im = Image.open(f"p_{scheme}.tif")
    check(im.mode == "P" and im.size == (w, h), f"{scheme}: mode {im.mode} size {im.size}")
    idx = np.array(im).astype(np.int64)
    pal = im.getpalette()
    check(tuple(pal[3 * 64:3 * 64 + 3]) == overload_rgb, f"{scheme}: overload colour {pal[192:195]}")
    check(np.all(idx[over] == 64), f"{scheme}: overload pixels not at entry 64")
    v, i = values[~over], idx[~over]
    order = np.argsort(v, kind="stable")
    check(np.all(np.diff(i[order]) >= 0), f"{scheme}: levels do not rise with the value")
    check(i.min() == 0 and i.max() == 63, f"{scheme}: levels {i.min()}..{i.max()}")
    # The window 0..60000 over 64 levels, exactly.
    inside = (v > 0) & (v < 60000)
    want = np.floor((v[inside] * np.float32(63 / 60000)).astype(np.float32) + 0.5).astype(np.int64)
    check(np.array_equal(i[inside], want), f"{scheme}: level mapping differs")

for n, levels in (("0", 255), ("300", 255), ("2", 2)):
    rc, _, err = run("-ncolors", n, "-colors", "heat", "in.img", f"n{n}.tif")
    check(rc == 0, f"-ncolors {n}: status {rc} {err}")
    idx = np.array(Image.open(f"n{n}.tif"))
    check(np.all(idx[over] == levels) and idx[~over].max() <= levels - 1, f"-ncolors {n}: levels {idx.max()}")

# -tiff32 holds the values exactly, also for a crop reaching past the image.
rc, _, err = run("-tiff32", "in.img", "v32.tif")
check(rc == 0 and np.array_equal(np.array(Image.open("v32.tif")).astype(np.int64), values), f"-tiff32 values {err}")
rc, _, err = run("-tiff32", "-sa_crop", "30x20+380+290", "in.img", "c32.tif")
c = np.array(Image.open("c32.tif")).astype(np.int64)
want = np.zeros((20, 30), np.int64)
want[:10, :20] = values[290:300, 380:400]
check(rc == 0 and np.array_equal(c, want), f"-tiff32 crop {c.shape} {err}")

# CBFs written by CBFlib (scripts/make-cbflib-frames.py, pycbf) come out as
# CBFlib reads them back: 16-bit packed and byte-offset, 8-bit packed v2.
maker = os.path.join(sys.argv[2], "..", "..", "..", "scripts", "make-cbflib-frames.py")
made = subprocess.run(["/usr/bin/python3", maker, "cbflib"], capture_output=True, text=True)
check(made.returncode == 0, f"make-cbflib-frames.py: {made.stderr}")
for name in ("packed_16s", "byte_offset_16u", "packed_v2_8s"):
    rc, _, err = run("-tiff32", f"cbflib/{name}.cbf", f"{name}.tif")
    want = np.fromfile(f"cbflib/{name}.bin", "<i4").reshape(480, 640) if made.returncode == 0 else None
    got = np.array(Image.open(f"{name}.tif")).astype(np.int64) if rc == 0 else None
    check(got is not None and want is not None and np.array_equal(got, want), f"{name}.cbf: status {rc} {err}")

# Sizes under -jpeg_scale and -sa_crop.
sizes = [
    ((), "full.jpg", (400, 300)),
    (("-jpeg_scale", "50"), "half.jpg", (200, 150)),
    (("-jpeg_scale", "0.5"), "frac.jpg", (200, 150)),
    (("-jpeg_scale", "50", "-sa_crop", "101x101+10+10"), "crop.jpg", (50, 50)),
    (("-jpeg_scale", "50", "-sa_crop", "101x101+10+10"), "crop.tif", (50, 50)),
    (("-sa_crop", "64x32+0+0"), "crop_full.tif", (64, 32)),
    (("-jpeg_scale", "0.0001"), "tiny.jpg", (1, 1)),
    (("-jpeg_scale", "25", "-padsmooth"), "smooth.jpg", (100, 75)),
]
for opts, name, size in sizes:
    rc, _, err = run(*opts, "in.img", name)
    ok = rc == 0 and os.path.exists(name)
    check(ok and Image.open(name).size == size, f"{' '.join(opts)} {name}: status {rc}, size "
          f"{Image.open(name).size if ok else None}, expected {size} {err}")
# Padded smoothing output shown at a reduced scale keeps the brightness of the
# plain reduction (its values are 32 times a mean).
a = np.array(Image.open("smooth.jpg").convert("L"), dtype=float)
rc, _, _ = run("-jpeg_scale", "25", "in.img", "plain.jpg")
b = np.array(Image.open("plain.jpg").convert("L"), dtype=float)
check(abs(a.mean() - b.mean()) < 20, f"padded smoothing brightness {a.mean():.1f} vs {b.mean():.1f}")

# Output kinds from the end of the name, without regard to case.
kinds = [("out.TIF", "TIFF"), ("outtiff", "TIFF"), ("out.jpeg", "JPEG"), ("x.JPG", "JPEG")]
for name, fmt in kinds:
    rc, _, err = run("in.img", name)
    check(rc == 0 and Image.open(name).format == fmt, f"{name}: status {rc}, not {fmt} {err}")
rc, _, err = run("in.img", "xyzimg")
check(rc == 0 and fabio.open("xyzimg").data.shape == (h, w), f"xyzimg: status {rc} {err}")
for name in ("out.tifx", "out.png", "img"):
    rc, out, _ = run("in.img", name)
    check(rc == 255 and "usage" in out.lower() and not os.path.exists(name), f"{name}: status {rc}, no usage")
# "stdout" is a JPEG on standard output.
p = subprocess.run([vesk, "-sa", "in.img", "stdout"], capture_output=True)
check(p.returncode == 0 and p.stdout[:3] == b"\xff\xd8\xff" and not os.path.exists("stdout")
      and Image.open(io.BytesIO(p.stdout)).size == (w, h), f"stdout: status {p.returncode}, no JPEG")

# SMV output: values kept, never overwriting, a crop larger than the image.
rc, _, err = run("in.img", "copy.img")
check(rc == 0 and np.array_equal(fabio.open("copy.img").data.astype(np.int64), values), f"SMV copy {err}")
with open("exist.img", "w") as f:
    f.write("keep me")
rc, _, err = run("in.img", "exist.img")
check(rc == 255 and "Vesk will not overwrite existing file exist.img" in err, f"existing SMV: {rc} {err}")
check(open("exist.img").read() == "keep me", "existing SMV output was changed")
os.symlink("target-not-there.img", "dangling.img")
rc, _, err = run("in.img", "dangling.img")
check(rc == 255 and not os.path.exists("target-not-there.img"), f"dangling link followed: {rc} {err}")
# An output that cannot be opened (a missing folder) fails with its message,
# the file and the reason, on a line of its own.
rc, _, err = run("in.img", "no-such-folder/out.img")
check(rc == 255 and "vesk: can not open output file no-such-folder/out.img: No such file or directory\n" in err,
      f"unopenable output: {rc} {err!r}")
rc, _, err = run("-sa_crop", "500x350+0+0", "in.img", "big.img")
big = fabio.open("big.img").data.astype(np.int64) if rc == 0 else None
check(big is not None and big.shape == (350, 500) and np.array_equal(big[:h, :w], values)
      and not big[h:, :].any() and not big[:, w:].any(), f"SMV crop larger than the image: {rc} {err}")
# An existing TIFF is replaced.
with open("old.tif", "w") as f:
    f.write("old")
rc, _, _ = run("in.img", "old.tif")
check(rc == 0 and Image.open("old.tif").size == (w, h), "existing TIFF not replaced")

# A symbolic link under the output name leads the picture to its file; the
# link stays (failed writes: batch_outputs.sh).
with open("linked.jpg", "w") as f:
    f.write("previous")
os.symlink("linked.jpg", "link.jpg")
rc, _, err = run("in.img", "link.jpg")
check(rc == 0 and os.path.islink("link.jpg") and Image.open("linked.jpg").size == (w, h),
      f"JPEG through a link: status {rc} {err}")

# Failures are reported and end with a failure status.
rc, _, err = run("missing.img", "out2.jpg")
check(rc == 255 and "vesk: error loading missing.img" in err, f"missing input: status {rc} {err}")

# A group sum written as SMV carries the first frame's header (as
# -printheader prints it) with the summed pixels.
for k, (start, serial) in enumerate(((10.0, "111"), (11.0, "222")), start=1):
    AdscImage(data=(ramp // 4 + k).astype(np.uint16),
              header={"PIXEL_SIZE": "0.1", "DISTANCE": "150", "WAVELENGTH": "1.0", "OSC_START": str(start),
                      "DETECTOR_SN": serial}).write(f"grp_{k:03d}.img")
rc, _, err = run("-group", "2", "grp_001.img", "sum.img")
summed = fabio.open("sum.img") if rc == 0 else None
check(summed is not None and float(summed.header.get("OSC_START", "nan")) == 10.0
      and summed.header.get("DETECTOR_SN") == "111", f"group sum: header {summed.header if summed else err}")
check(summed is not None and np.array_equal(summed.data.astype(np.int64),
                                            2 * (ramp // 4).astype(np.int64) + 3), "group sum: pixels")

# A master's data file is looked for where libhdf5 looks: beside it, then in
# the working directory; a missing one there too is read as h5py reads it, a
# damaged one beside it is a failed read naming it, never passed over for a
# file of the same name in the working directory.
os.environ["HDF5_PLUGIN_PATH"] = ""
import h5py  # noqa: E402
os.mkdir("master")
with h5py.File("x_data_000001.h5", "w") as f:  # another collection's frames
    f["/entry/data/data"] = np.full((2, h, w), 7, np.uint32)
for state in ("missing", "damaged"):
    if state == "damaged":
        with open("master/x_data_000001.h5", "wb") as f:
            f.write(open("x_data_000001.h5", "rb").read()[:2000])
    with h5py.File("master/x_master.h5", "w") as f:
        f["/entry/data/data_000001"] = h5py.ExternalLink("x_data_000001.h5", "/entry/data/data")
    rc, _, err = run("-tiff32", "master/x_master.h5", f"ext_{state}.tif")
    if state == "missing":
        with h5py.File("master/x_master.h5", "r") as f:
            want = f["/entry/data/data_000001"][0].astype(np.int64)
        got = np.array(Image.open(f"ext_{state}.tif")).astype(np.int64) if rc == 0 else None
        check(got is not None and np.array_equal(got, want),
              f"master with a missing data file, one in the working directory: status {rc}, {err[-400:]!r}")
    else:
        check(rc == 255 and not os.path.exists(f"ext_{state}.tif") and "x_data_000001.h5" in err,
              f"master with a {state} data file: status {rc}, {err[-400:]!r}")

finish()
EOF
exit $?
