#!/usr/bin/python3
"""Detector-format fixtures for the MAR345, R-AXIS, marccd, EDF and Bruker
reader tests, with the pixel values an independent reader (fabio) finds.

usage: make-fixtures-detectors.py OUTPUT_DIR

Writes into OUTPUT_DIR (made anew). For every case NAME:
  NAME.<ext>     the image file
  NAME.expect    the expected pixels, int32 little-endian, row-major
  NAME.meta      "key value" lines: width, height and header values
Files that must fail to read have no .expect.
"""
import os
import struct
import sys

import fixture_setup  # before fabio: no HDF5 filter plugins
import numpy as np
import fabio
from fabio.edfimage import EdfImage
from fabio.mar345image import Mar345Image


def save(out, name, ext, blob, expect=None, **meta):
    with open(os.path.join(out, name + ext), "wb") as f:
        f.write(blob)
    if expect is not None:
        e = np.ascontiguousarray(expect, dtype="<i4")
        with open(os.path.join(out, name + ".expect"), "wb") as f:
            f.write(e.tobytes())
        meta.setdefault("width", e.shape[1])
        meta.setdefault("height", e.shape[0])
    with open(os.path.join(out, name + ".meta"), "w") as f:
        for k, v in meta.items():
            f.write("%s %s\n" % (k, v))


def fabio_read(path):
    return np.asarray(fabio.open(path).data).astype(np.int64)


# ------------------------------------------------------------------ MAR345

def mar345_cases(out, rng):
    side = 300
    d = rng.poisson(40, (side, side)).astype(np.int32)
    d[0, 0] = 70000            # first pixel
    d[17, 123] = 1234567
    d[side - 1, side - 1] = 65536  # last pixel
    d[5, 5] = 65535            # the 16-bit maximum itself is no overflow
    hdr = {"PIXEL_LENGTH": 150, "PIXEL_HEIGHT": 150, "CENTER_X": "1725.000",
           "CENTER_Y": "1712.500", "DISTANCE": "250.000", "WAVELENGTH": "0.97800"}
    for name, swap in (("mar345_le", False), ("mar345_be", True)):
        im = Mar345Image(data=d, header=dict(hdr))
        im.swap_needed = swap
        path = os.path.join(out, name + ".mar2300")
        im.write(path)
        got = fabio_read(path)
        assert (got == d).all(), "fabio does not read its own MAR345 file back"
        blob = open(path, "rb").read()
        save(out, name, ".mar2300", blob, got, overflows=3, distance=250, wavelength=0.978,
             pixel=150, beam_x=1725, beam_y=1712.5)
    # The packed identifier damaged: nothing to decode.
    blob = bytearray(open(os.path.join(out, "mar345_le.mar2300"), "rb").read())
    i = blob.find(b"CCP4 packed image")
    blob[i:i + 4] = b"XXXX"
    save(out, "mar345_noid", ".mar2300", bytes(blob))
    # Bench-size image: 3450 x 3450 (written only on request, it takes a while).


def mar345_bench(path, side=3450):
    rng = np.random.default_rng(3450)
    d = rng.poisson(100, (side, side)).astype(np.int32)
    d[::97, ::89] = 70000
    Mar345Image(data=d, header={}).write(path)


# ------------------------------------------------------------------ R-AXIS

def raxis_blob(data_u16, record, big=True, ratio=32.0, wave=1.5418, camera=120.0,
               xray=(150.25, 99.5), pix_size=0.1, device=b"R-AXIS4   "):
    """R-AXIS file: a header record, then one record per row, first row on top
    of the file (the bottom of the image)."""
    e = ">" if big else "<"
    h, w = data_u16.shape
    head = bytearray(max(record, 1024))
    head[0:10] = device
    struct.pack_into(e + "f", head, 292, wave)
    struct.pack_into(e + "f", head, 344, camera)
    struct.pack_into(e + "2f", head, 540, *xray)
    struct.pack_into(e + "2i", head, 768, w, h)
    struct.pack_into(e + "2f", head, 776, pix_size, pix_size)
    struct.pack_into(e + "2i", head, 784, record, h)
    struct.pack_into(e + "f", head, 800, ratio)
    rows = []
    for r in range(h):
        row = data_u16[r].astype(e + "u2").tobytes()
        rows.append(row + b"\0" * (record - len(row)))
    return bytes(head[:max(record, 1024)]) + b"".join(rows)


def raxis_cases(out, rng):
    h, w = 40, 700
    raw = rng.integers(0, 30000, (h, w)).astype(np.uint16)
    raw[0, 0] = 0x8001
    raw[3, 7] = 0x7FFF
    raw[39, 699] = 0xFFFF
    blob = raxis_blob(raw, record=2 * w)
    path = os.path.join(out, "raxis4_be.img")
    open(path, "wb").write(blob)
    file_rows = fabio_read(path)     # fabio keeps the file's row order
    assert file_rows[0, 0] == 32, "fabio's R-AXIS multiplier"
    save(out, "raxis4_be", ".img", blob, np.flipud(file_rows), distance=120, wavelength=1.5418,
         pixel=0.1, beam_x=150.25, beam_y=99.5, file_type=5)
    # Padded records: 1900 pixels per row in records of 4096 bytes.
    raw2 = rng.integers(0, 30000, (3, 1900)).astype(np.uint16)
    blob = raxis_blob(raw2, record=4096, big=False)
    save(out, "raxis4_padded_le", ".img", blob, np.flipud(raw2.astype(np.int64)), file_type=5,
         unread_tail=4096 - 2 * 1900)
    # R-AXIS II: the high bit multiplies by 8.
    raw3 = np.array([[0x8001, 0x7FFF, 5], [1, 0x8000, 0x8002]], dtype=np.uint16)
    raw3 = np.repeat(raw3, 300, axis=1)  # 900 wide, so the record (1800 bytes) holds the header
    blob = raxis_blob(raw3, record=2 * 900, device=b"R-AXIS2   ")
    exp = raw3.astype(np.int64)
    big = exp > 32767
    exp[big] = (exp[big] & 32767) * 8
    save(out, "raxis2_be", ".img", blob, np.flipud(exp), file_type=4)


# ------------------------------------------------------------------ marccd

def marccd_blob(data_u16, big=False, beam=(1024500, 512250), distance=0, raster=79000,
                wavelength=97800):
    e = ">" if big else "<"
    h, w = data_u16.shape
    b = bytearray(4096)
    b[0:4] = b"MM\0*" if big else b"II*\0"
    struct.pack_into(e + "I", b, 4, 8)
    tags = [(256, 4, w), (257, 4, h), (258, 3, 16), (259, 3, 1), (262, 3, 1), (273, 4, 4096),
            (277, 3, 1), (278, 4, h), (279, 4, w * h * 2)]
    struct.pack_into(e + "H", b, 8, len(tags))
    for i, (tag, typ, val) in enumerate(tags):
        o = 10 + 12 * i
        struct.pack_into(e + "HHI", b, o, tag, typ, 1)
        if typ == 3:
            struct.pack_into(e + "H", b, o + 8, val)
        else:
            struct.pack_into(e + "I", b, o + 8, val)
    struct.pack_into(e + "I", b, 10 + 12 * len(tags), 0)
    struct.pack_into(e + "i", b, 1052, 4321 if big else 1234)
    struct.pack_into(e + "7i", b, 1104, w, h, 2, 2 * w, 16, 0, 65535)
    struct.pack_into(e + "2i", b, 1668, *beam)
    struct.pack_into(e + "i", b, 1692, 0)
    struct.pack_into(e + "i", b, 1720, distance)
    struct.pack_into(e + "2i", b, 1796, raster, raster)
    struct.pack_into(e + "i", b, 1932, wavelength)
    return bytes(b) + data_u16.astype(e + "u2").tobytes()


def marccd_cases(out, rng):
    d = rng.integers(0, 65536, (48, 64)).astype(np.uint16)
    for name, big in (("marccd_le", False), ("marccd_be", True)):
        blob = marccd_blob(d, big=big)
        path = os.path.join(out, name + ".mccd")
        open(path, "wb").write(blob)
        got = fabio_read(path)
        assert (got == d).all(), "fabio does not read the marccd fixture"
        save(out, name, ".mccd", blob, got, distance=100, wavelength=0.978, pixel=0.079,
             beam_x=1024.5, beam_y=512.25)


# ------------------------------------------------------------------ EDF

def edf_header_swapped(blob):
    out = blob.replace(b"LowByteFirst ;", b"HighByteFirst;")
    assert len(out) == len(blob) and out != blob
    return out


def edf_cases(out, rng):
    h, w = 20, 30
    types = {
        "u8": (np.uint8, rng.integers(0, 256, (h, w))),
        "u16": (np.uint16, rng.integers(0, 65536, (h, w))),
        "s16": (np.int16, rng.integers(-32768, 32768, (h, w))),
        "s32": (np.int32, rng.integers(-2**31, 2**31, (h, w))),
        "u32": (np.uint32, rng.integers(0, 2**31, (h, w))),
    }
    hdr = {"SampleDistance": "0.25", "WaveLength": "1e-10", "Psize_1": "7.5e-05",
           "Center_1": "12.5", "Center_2": "7.25"}
    for tag, (dt, values) in types.items():
        d = values.astype(dt)
        path = os.path.join(out, "edf_%s.edf" % tag)
        EdfImage(data=d, header=dict(hdr)).write(path)
        got = fabio_read(path)
        assert (got == d).all()
        blob = open(path, "rb").read()
        save(out, "edf_%s" % tag, ".edf", blob, got, distance=250, wavelength=1, pixel=0.075,
             beam_x=12.5, beam_y=7.25)
        # Big-endian: the header says so and the data are reversed. The reader
        # reverses 16-bit units; 32-bit data need the word swap on top.
        size = d.dtype.itemsize
        hb = len(blob) - d.nbytes
        be = edf_header_swapped(blob[:hb]) + d.astype(d.dtype.newbyteorder(">")).tobytes()
        if size > 1:
            save(out, "edf_%s_be" % tag, ".edf", be, got, swaw=1 if size == 4 else 0)
    # Floats: scaled to 65000 at the largest value when it is below 100 or
    # above 1e6; NaN reads 0, infinities saturate; otherwise truncated.
    f_small = rng.uniform(-50, 50, (h, w)).astype(np.float32)
    f_small[0, 0] = 50.0
    f_small[0, 1] = 25.0
    f_mid = rng.uniform(-5000, 5000, (h, w)).astype(np.float32)
    f_mid[0, 0] = 5000.0
    f_mid[0, 1] = -2.75
    f_nan = rng.uniform(0, 5000, (h, w)).astype(np.float32)
    f_nan[0, 0] = np.nan
    f_nan[0, 1] = np.inf
    f_nan[0, 2] = -np.inf
    f_nan[0, 3] = 4000.0
    f_huge = rng.uniform(0, 1e6, (h, w)).astype(np.float64)
    f_huge[1, 1] = 3e9
    for tag, d in (("f32_small", f_small), ("f32_mid", f_mid), ("f32_nan", f_nan),
                   ("f64_huge", f_huge), ("f64_small", f_small.astype(np.float64))):
        path = os.path.join(out, "edf_%s.edf" % tag)
        EdfImage(data=d, header={}).write(path)
        got = np.asarray(fabio.open(path).data).astype(np.float64)
        assert np.array_equal(got, d.astype(np.float64), equal_nan=True)
        finite = np.abs(got[np.isfinite(got)])
        m = finite.max()
        x = got * (65000.0 / m) if (m < 100 or m > 1e6) else got.copy()
        x = np.nan_to_num(x, nan=0.0, posinf=2**31 - 1, neginf=-2**31)
        x = np.clip(np.trunc(x), -2**31, 2**31 - 1)
        blob = open(path, "rb").read()
        save(out, "edf_%s" % tag, ".edf", blob, x.astype(np.int64))
    # Refused: 64-bit integers.
    path = os.path.join(out, "edf_s64.edf")
    EdfImage(data=np.arange(12, dtype=np.int64).reshape(3, 4), header={}).write(path)
    save(out, "edf_s64", ".edf", open(path, "rb").read())
    # A header of three blocks: the pixels start at byte 1536.
    d = rng.integers(0, 1000, (5, 7)).astype(np.uint16)
    big = {"Comment%02d" % i: "x" * 40 for i in range(20)}
    path = os.path.join(out, "edf_long_header.edf")
    EdfImage(data=d, header=big).write(path)
    blob = open(path, "rb").read()
    assert len(blob) - d.nbytes == 1536, len(blob) - d.nbytes
    save(out, "edf_long_header", ".edf", blob, fabio_read(path))


# ------------------------------------------------------------------ Bruker

def bruker_header(fields, blocks=15):
    """A canonical Bruker header: 80-character lines at their usual places."""
    lines = ["COMMENT:"] * (blocks * 512 // 80)
    for idx, text in fields.items():
        lines[idx] = text
    text = "".join(l.ljust(80)[:80] for l in lines)
    return text.ljust(blocks * 512).encode("ascii")


def pad16(b):
    return b + b"\0" * ((-len(b)) % 16)


def bruker100_blob(raw, npixelb, under, over1, over2, baseline, version=101, linear="1.0 0.0",
                   extra=None):
    rows, cols = raw.shape
    f = {0: "FORMAT :100", 1: "VERSION:%d" % version, 2: "HDRBLKS:15",
         20: "NOVERFL:%-24d%-24d%-24d" % (len(under) if under is not None else -1, len(over1),
                                          len(over2)),
         39: "NPIXELB:%-36d%-36d" % (npixelb, 1), 40: "NROWS  :%d" % rows,
         41: "NCOLS  :%d" % cols, 43: "CENTER :%s" % "100.5 60.25 50.0 30.0",
         44: "DISTANC:%s" % "5.0 5.0", 45: "WAVELEN:%s" % "0.71073 0.70930 0.71359",
         46: "ANGLES :%s" % "0.0 0.0 0.0 0.0", 47: "DETTYPE:%s" % "CCD-PXL-KAF2 37.037 -1.0",
         58: "LINEAR :%s" % linear, 79: "NEXP   :%-14d%-14d%-14d%-14d%-14d" % (1, 0, baseline, 0, 0)}
    if extra:
        f.update(extra)
    dt = {1: "<u1", 2: "<u2", 4: "<i4"}[npixelb]
    blob = bruker_header(f) + raw.astype(dt).tobytes()
    if under is not None and len(under):
        blob += pad16(np.asarray(under, "<u1").tobytes())
    if len(over1):
        blob += pad16(np.asarray(over1, "<u2").tobytes())
    if len(over2):
        blob += pad16(np.asarray(over2, "<i4").tobytes())
    return blob


# The line of each key of the data layout in a Bruker header.
BRUKER_LINES = {"FORMAT": 0, "VERSION": 1, "HDRBLKS": 2, "NOVERFL": 20, "NPIXELB": 39, "NROWS": 40,
                "NCOLS": 41, "CENTER": 43, "DISTANC": 44, "WAVELEN": 45, "ANGLES": 46, "DETTYPE": 47,
                "LINEAR": 58, "NEXP": 79}


def relay_bruker_header(blob, version=None):
    """The frame with its header lines moved to their places in 15 blocks
    (other lines in the free places from line 3 on); VERSION set when given."""
    old_blocks = int(blob[80 * 1:80 * 3].decode("latin1").split("HDRBLKS:")[1].split()[0])
    text = blob[:old_blocks * 512].decode("latin1")
    fields, free = {}, []
    for i in range(0, len(text) - 79, 80):
        line = text[i:i + 80]
        key = line[:7].strip()
        if not key or not line[7:8] == ":" or key == "COMMENT":
            continue
        if key in BRUKER_LINES:
            fields[BRUKER_LINES[key]] = line
        else:
            free.append(line)
    fields[BRUKER_LINES["HDRBLKS"]] = "HDRBLKS:15"
    if version is not None:
        fields[BRUKER_LINES["VERSION"]] = "VERSION:%d" % version
    spare = [i for i in range(3, 15 * 512 // 80) if i not in fields]
    for i, line in zip(spare, free):
        fields[i] = line
    return bruker_header(fields) + blob[old_blocks * 512:]


def bruker_cases(out, rng):
    rows, cols = 12, 16
    raw = rng.integers(1, 250, (rows, cols)).astype(np.uint8)
    raw[0, 0] = 255      # -> over1[0] = 300
    raw[1, 1] = 255      # -> over1[1] = 65535 -> over2[0] = 100000
    raw[2, 2] = 0        # underflow -> under[0] = 3
    raw[3, 3] = 0        # underflow -> under[1] = 7
    raw[4, 4] = 255      # -> over1[2] = 1000
    blob = bruker100_blob(raw, 1, [3, 7], [300, 65535, 1000], [100000], baseline=64)
    path = os.path.join(out, "bruker100_u8.sfrm")
    open(path, "wb").write(blob)
    got = fabio_read(path)
    assert got[1, 1] == 100000 + 64 and got[2, 2] == 3 and got[5, 5] == int(raw[5, 5]) + 64
    save(out, "bruker100_u8", ".sfrm", blob, got, distance=50, wavelength=0.71073,
         beam_x=100.5, beam_y=60.25)
    # Tables shorter than the pixels that call on them: the pixels beyond the
    # table keep their marker value (fabio cannot read such a frame).
    raw_s = raw.copy()
    blob = bruker100_blob(raw_s, 1, [3, 7], [300], [], baseline=64)
    exp = raw_s.astype(np.int64)
    zero = exp == 0
    marks = np.flatnonzero(exp == 255)
    exp.flat[marks[0]] = 300
    under_idx = np.flatnonzero(zero)
    exp[~zero] += 64
    exp.flat[under_idx[0]] = 3
    exp.flat[under_idx[1]] = 7
    save(out, "bruker100_short_table", ".sfrm", blob, exp)
    # 2-byte pixels, no underflows (-1: no baseline either), a 32-bit overflow.
    raw2 = rng.integers(0, 60000, (rows, cols)).astype(np.uint16)
    raw2[6, 6] = 65535
    blob = bruker100_blob(raw2, 2, None, [], [2000000], baseline=10)
    path = os.path.join(out, "bruker100_u16.sfrm")
    open(path, "wb").write(blob)
    got = fabio_read(path)
    assert got[6, 6] == 2000000
    save(out, "bruker100_u16", ".sfrm", blob, got)
    # NCOLS 512 takes the centre from the third and fourth numbers and doubles
    # the pixel size.
    raw3 = rng.integers(0, 200, (2, 512)).astype(np.uint8)
    blob = bruker100_blob(raw3, 1, None, [], [], baseline=0)
    save(out, "bruker100_512", ".sfrm", blob, raw3.astype(np.int64), beam_x=50.0,
         pixel=2 * 5 / 37.037)
    # FORMAT 86: 16-character overflow entries (value, index), one index outside.
    raw4 = rng.integers(0, 200, (rows, cols)).astype(np.uint16)
    entries = [(70000, 5), (123456, rows * cols - 1)]
    f = {0: "FORMAT :86", 1: "VERSION:86", 2: "HDRBLKS:15", 20: "NOVERFL:%d" % len(entries),
         39: "NPIXELB:2", 40: "NROWS  :%d" % rows, 41: "NCOLS  :%d" % cols,
         58: "LINEAR :1.0 0.0"}
    tail = "".join("%9d%7d" % e for e in entries).encode()
    blob = bruker_header(f) + raw4.astype("<u2").tobytes() + tail
    path = os.path.join(out, "bruker86.sfrm")
    open(path, "wb").write(blob)
    from fabio.brukerimage import BrukerImage
    got = np.asarray(BrukerImage().read(path).data).astype(np.int64)
    assert got.flat[5] == 70000
    save(out, "bruker86", ".sfrm", blob, got)
    f[20] = "NOVERFL:3"
    bad = bruker_header(f) + raw4.astype("<u2").tobytes() + tail + b"%9d%7d" % (5, 9999999)
    exp = got.copy()
    save(out, "bruker86_bad_index", ".sfrm", bad, exp)
    # Frames written by fabio's own Bruker writers: their header lines stand
    # where the writer puts them, in 5 blocks, while a Bruker frame keeps the
    # data layout (NOVERFL, NPIXELB, NROWS, NCOLS, LINEAR, NEXP) at fixed
    # lines of a 15-block header, which is where this reader looks. The lines
    # are moved to those places; the pixels, the overflow tables and the
    # values stay as fabio wrote them.
    from fabio.brukerimage import BrukerImage
    from fabio.bruker100image import Bruker100Image
    d = rng.integers(0, 200, (rows, cols)).astype(np.int32)
    d100 = d.copy()
    d100[1, 1] = 300       # the 16-bit overflow table
    d100[2, 2] = 70000     # the 32-bit overflow table
    d100[3, 3] = -5        # below the baseline fabio chooses
    for name, cls, data, version in (("bruker_fabio86", BrukerImage, d, 86),
                                     ("bruker_fabio100", Bruker100Image, d100, None)):
        path = os.path.join(out, name + ".sfrm")
        cls(data=data, header={}).write(path)
        blob = relay_bruker_header(open(path, "rb").read(), version)
        open(path, "wb").write(blob)
        if version is None:
            # fabio reads the moved lines by their keys.
            got = fabio_read(path)
            assert (got == data).all()
        else:
            # fabio's reader asks format-86 frames for an NEXP line that its
            # writer does not write: the written values are the oracle.
            got = data
        save(out, name, ".sfrm", blob, got)
    # Hostile headers: each must be refused with a message.
    good = dict(f)
    good[20] = "NOVERFL:0"
    hostile = {
        "bruker_hdrblks_huge": {2: "HDRBLKS:99999"},
        "bruker_hdrblks_zero": {2: "HDRBLKS:0"},
        "bruker_rows_mismatch": {40: "NROWS  :%d" % (rows * 100)},
        "bruker_npixelb_3": {39: "NPIXELB:3"},
        "bruker_noverfl_huge": {20: "NOVERFL:2000000000"},
        "bruker_giant": {40: "NROWS  :2000000000", 41: "NCOLS  :2000000000"},
    }
    for name, change in hostile.items():
        g = dict(good)
        g.update(change)
        save(out, name, ".sfrm", bruker_header(g) + raw4.astype("<u2").tobytes())


def write(out):
    rng = np.random.default_rng(20261214)
    mar345_cases(out, rng)
    raxis_cases(out, rng)
    marccd_cases(out, rng)
    edf_cases(out, rng)
    bruker_cases(out, rng)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--mar345-bench":
        mar345_bench(sys.argv[2])
    elif len(sys.argv) == 2:
        fixture_setup.replace_folder(sys.argv[1], write)
    else:
        sys.exit(__doc__)
