#!/usr/bin/python3
"""Checks of the files the Save window writes, with independent readers
(numpy, PIL, Ghostscript); exits 1 with a message when a check fails.

  save_check.py frame OUT.img W H            writes the test frame (16-bit SMV)
  save_check.py inside PICTURE SHOT.png [N]  the picture is found, pixel for pixel, in the screenshot
                                             (its last N rows left out: the readout box is drawn
                                             over them in the window only)
  save_check.py size PICTURE W H             the picture's size
  save_check.py ascii FILE.asc SOURCE.img    the text holds the frame's values
  save_check.py smv FILE.img SOURCE.img      the SMV file holds the frame's values
  save_check.py region FILE.asc SOURCE.img X Y
                                             the text holds the frame's values of a block
                                             about pixel (X, Y)
  save_check.py eps FILE.ps PICTURE          Ghostscript's page shows the picture's middle in its middle
  save_check.py text FILE PREFIX             the file's text begins with the prefix
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import write_smv  # noqa: E402


def fail(message):
    print(message)
    sys.exit(1)


def read_smv(path):
    raw = open(path, "rb").read()
    end = raw.index(b"}")
    fields = {}
    for item in raw[1:end].decode("ascii").split(";"):
        if "=" in item:
            k, v = item.split("=", 1)
            fields[k.strip()] = v.strip()
    w, h = int(fields["SIZE1"]), int(fields["SIZE2"])
    order = "<" if fields.get("BYTE_ORDER", "little_endian").startswith("little") else ">"
    kind = {"unsigned_short": "u2", "long_integer": "i4"}[fields["TYPE"]]
    return np.frombuffer(raw, dtype=order + kind, count=w * h, offset=int(fields["HEADER_BYTES"])).reshape(h, w)


def frame_values(w, h):
    y, x = np.mgrid[0:h, 0:w]
    v = 200 + (x // 150) * 300 + (y // 160) * 120 + (x * 7 + y * 3) % 50
    v[h // 10:h // 5, w // 10:w // 5] = 9000
    return v.astype(np.uint16)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "frame":
        out, w, h = args[0], int(args[1]), int(args[2])
        write_smv(out, frame_values(w, h), pixel_size=0.172, distance=250)
    elif mode == "inside":
        pic = np.asarray(Image.open(args[0]).convert("RGB"))
        shot = np.asarray(Image.open(args[1]).convert("RGB"))
        ph, pw = pic.shape[:2]
        rows = ph - (int(args[2]) if len(args) > 2 else 0)
        first = pic[0].tobytes()
        for y in range(shot.shape[0] - rows + 1):
            row = shot[y].tobytes()
            x3 = row.find(first)
            while x3 >= 0:
                if x3 % 3 == 0:
                    x = x3 // 3
                    if np.array_equal(shot[y:y + rows, x:x + pw], pic[:rows]):
                        print("found at", x, y)
                        return
                x3 = row.find(first, x3 + 1)
        fail("the %d x %d picture is not in the screenshot" % (pw, ph))
    elif mode == "size":
        im = Image.open(args[0])
        if im.size != (int(args[1]), int(args[2])):
            fail("size %s, expected %s x %s" % (im.size, args[1], args[2]))
    elif mode == "ascii":
        want = read_smv(args[1]).astype(np.int64)
        lines = open(args[0]).read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        got = np.array(" ".join(lines).split(), dtype=np.int64)
        if len(lines) != want.shape[0] or got.size != want.size or not np.array_equal(got.reshape(want.shape), want):
            fail("the text's %d rows of %d values differ from the frame's %s" % (len(lines), got.size, want.shape))
    elif mode == "region":
        frame = read_smv(args[1]).astype(np.int64)
        block = np.array([[int(v) for v in line.split()] for line in open(args[0]).read().splitlines()])
        if block.ndim != 2 or block.size == 0:
            fail("the text holds no block of values")
        bh, bw = block.shape
        cx, cy = int(args[2]), int(args[3])
        for y0 in range(cy - bh, cy + 1):
            for x0 in range(cx - bw, cx + 1):
                if 0 <= x0 and 0 <= y0 and x0 + bw <= frame.shape[1] and y0 + bh <= frame.shape[0] and \
                        np.array_equal(frame[y0:y0 + bh, x0:x0 + bw], block):
                    print("block of %d x %d at %d, %d" % (bw, bh, x0, y0))
                    return
        fail("the %d x %d block is not the frame's about (%d, %d)" % (bw, bh, cx, cy))
    elif mode == "smv":
        got, want = read_smv(args[0]).astype(np.int64), read_smv(args[1]).astype(np.int64)
        if got.shape != want.shape or not np.array_equal(got, want):
            fail("the SMV file's values differ from the frame's")
    elif mode == "eps":
        pic = np.asarray(Image.open(args[1]).convert("RGB")).astype(int)
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "page.png")
            subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72",
                            "-g612x792", "-sOutputFile=" + png, args[0]], check=True)
            page = np.asarray(Image.open(png).convert("RGB")).astype(int)
        middle = page[396, 306]
        want = pic[pic.shape[0] // 2, pic.shape[1] // 2]
        if np.abs(middle - want).max() > 2:
            fail("the page's middle is %s, the picture's %s" % (middle, want))
        if (page[5, 5] != 255).any():
            fail("the page's corner is not white")
    elif mode == "text":
        text = open(args[0], encoding="latin-1").read()
        if not text.startswith(args[1].replace("\\n", "\n")):
            fail("the text begins %r" % text[:80])
    else:
        fail("unknown check " + mode)


if __name__ == "__main__":
    main()
