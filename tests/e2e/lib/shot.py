#!/usr/bin/python3
"""Screenshots and their pixels for the GUI scripts, served by check_server.py.

    shot.py grab FILE.png DISPLAY [WINDOW]
                                       the screen, or the window's own pixels
                                       (without its border), as xwd reads them
    shot.py pixel FILE.png X Y         "R G B" of that pixel, 0-255 each
    shot.py differ A.png B.png         how many pixels differ ("1000000" when
                                       the sizes differ or a file is missing)

xwd reads the pixels from the server; its dump is turned into RGB here
(TrueColor through the visual's masks, PseudoColor and the other colormap
visuals through the colours it wrote), not by an ImageMagick process for each
screenshot and each pixel looked at: a poll of the screen then costs one
process instead of three.
"""
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

HEADER_FIELDS = 25
TRUE_COLOR = 4


def channel(values, mask):
    """The 8-bit value of one colour channel of TrueColor pixels."""
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    v = (values >> shift) & top
    # As ImageMagick reads an xwd dump: to 16 bits, then rounded to 8.
    return ((v * 65535) // top + 128) // 257


def decode(data):
    """An xwd dump as an RGB array (rows, columns, 3) of uint8."""
    h = struct.unpack(">%dI" % HEADER_FIELDS, data[:4 * HEADER_FIELDS])
    (header_size, version, _fmt, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _bits_rgb,
     _entries, ncolors) = h[:20]
    if version != 7:
        raise ValueError("not an xwd dump of version 7")
    colours = data[header_size:header_size + 12 * ncolors]
    start = header_size + 12 * ncolors
    rows = np.frombuffer(data, dtype=np.uint8, count=bytes_per_line * height, offset=start)
    rows = rows.reshape(height, bytes_per_line)
    if bits_per_pixel == 32:
        pixels = rows[:, :4 * width].copy().view("<u4" if byte_order == 0 else ">u4").astype(np.int64)
    elif bits_per_pixel == 16:
        pixels = rows[:, :2 * width].copy().view("<u2" if byte_order == 0 else ">u2").astype(np.int64)
    elif bits_per_pixel == 8:
        pixels = rows[:, :width].astype(np.int64)
    else:
        raise ValueError("xwd dump of %d bits a pixel" % bits_per_pixel)
    if depth < bits_per_pixel:
        pixels &= (1 << depth) - 1
    if visual_class == TRUE_COLOR:
        return np.dstack([channel(pixels, m) for m in (red_mask, green_mask, blue_mask)]).astype(np.uint8)
    # A colormap: each pixel value's colour as xwd wrote it (16 bits a channel).
    table = np.zeros((1 << min(depth, 16), 3), dtype=np.uint8)
    for i in range(ncolors):
        pixel, r, g, b = struct.unpack(">IHHH", colours[12 * i:12 * i + 10])
        if pixel < len(table):
            table[pixel] = [(c + 128) // 257 for c in (r, g, b)]
    return table[np.minimum(pixels, len(table) - 1)]


def grab(path, display, window=None):
    target = ["-id", window, "-nobdrs"] if window else ["-root"]
    done = subprocess.run(["xwd", "-silent", "-display", display, *target], capture_output=True)
    if done.returncode != 0 or not done.stdout:
        sys.stderr.write(done.stderr.decode("latin-1", "replace"))
        return 1
    Image.fromarray(decode(done.stdout)).save(path, compress_level=1)
    return 0


def load(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def main(argv):
    what = argv[1] if len(argv) > 1 else ""
    if what == "grab" and len(argv) in (4, 5):
        return grab(argv[2], argv[3], argv[4] if len(argv) == 5 else None)
    if what == "pixel" and len(argv) == 5:
        r, g, b = load(argv[2])[int(argv[4]), int(argv[3])]
        print(int(r), int(g), int(b))
        return 0
    if what == "differ" and len(argv) == 4:
        try:
            a, b = load(argv[2]), load(argv[3])
        except OSError:
            print(1000000)
            return 0
        print(int(np.count_nonzero(np.any(a != b, axis=2))) if a.shape == b.shape else 1000000)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
