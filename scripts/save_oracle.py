#!/usr/bin/python3
"""Reads a file the Save window wrote with independent tools and writes what it
holds in one plain form for the tests to compare:

  save_oracle.py raster FILE OUT   TIFF or JPEG through PIL: "W H\n" + RGB bytes
  save_oracle.py values FILE OUT   32-bit TIFF through PIL: "W H\n" + int32 LE
  save_oracle.py smv FILE OUT      SMV header and pixels parsed here: "W H\n" + int32 LE
  save_oracle.py eps FILE OUT DPI  rendered by Ghostscript to PNG at DPI on a
                                   letter page, read through PIL: "W H\n" + RGB
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def write(out, width, height, data):
    with open(out, "wb") as f:
        f.write(b"%d %d\n" % (width, height))
        f.write(data)


def smv(path):
    raw = open(path, "rb").read()
    end = raw.index(b"}")
    fields = {}
    for item in raw[1:end].decode("ascii").split(";"):
        if "=" in item:
            key, value = item.split("=", 1)
            fields[key.strip()] = value.strip()
    header_bytes = int(fields["HEADER_BYTES"])
    w, h = int(fields["SIZE1"]), int(fields["SIZE2"])
    order = "<" if fields.get("BYTE_ORDER", "little_endian").startswith("little") else ">"
    kind = {"unsigned_short": "u2", "long_integer": "i4", "unsigned_long": "u4"}[fields["TYPE"]]
    values = np.frombuffer(raw, dtype=order + kind, count=w * h, offset=header_bytes)
    return w, h, values.astype("<i4").tobytes()


def main():
    mode, path, out = sys.argv[1:4]
    if mode == "raster":
        im = Image.open(path)
        write(out, im.size[0], im.size[1], im.convert("RGB").tobytes())
    elif mode == "values":
        im = Image.open(path)
        a = np.array(im).astype("<i4")
        write(out, im.size[0], im.size[1], a.tobytes())
    elif mode == "smv":
        write(out, *smv(path))
    elif mode == "eps":
        dpi = int(sys.argv[4])
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "page.png")
            subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                            "-r%d" % dpi, "-g%dx%d" % (17 * dpi // 2, 11 * dpi),
                            "-sOutputFile=" + png, path], check=True)
            im = Image.open(png).convert("RGB")
            write(out, im.size[0], im.size[1], im.tobytes())
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
