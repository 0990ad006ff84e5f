#!/usr/bin/python3
"""Writes the numpy, MRC, TIFF, CBF and mini-CBF test files into the folder
given as the only argument. numpy files come from numpy itself, TIFF files from
PIL or a small hand-made writer (for layouts PIL cannot write), MRC headers are
made by hand, mini-CBF byte-offset data and digests come from fabio (except the
64-bit escape, which fabio encodes wrongly, made here by hand) and one mini-CBF
is written whole by fabio's CbfImage. The CBF with a detector geometry is
checked with CBFlib's Python binding (pycbf) as it is written."""

import gzip
import os
import shutil
import struct
import subprocess
import sys

import fixture_setup  # before fabio: no HDF5 filter plugins
import numpy as np
from PIL import Image
from fabio.cbfimage import CbfImage
from fabio.compression import compByteOffset, md5sum


def write_numpy(out):
    base = np.array([[1, -2, 3], [-40000, 70000, 6]], dtype=np.int64)
    np.save(f"{out}/c_u2.npy", np.arange(15, dtype=np.uint16).reshape(3, 5))
    np.save(f"{out}/f_i4.npy", np.asfortranarray(np.arange(15, dtype=np.int32).reshape(3, 5) - 7))
    np.save(f"{out}/big_u2.npy", np.arange(1200, dtype=np.uint16).reshape(30, 40) + 7)
    np.save(f"{out}/c_3d_u1.npy", np.arange(24, dtype=np.uint8).reshape(2, 3, 4))
    np.save(f"{out}/be_i2.npy", np.array([[1, -2], [300, -32768]], dtype=">i2"))
    np.save(f"{out}/be_f4.npy", np.array([[1.75, -2.5], [1e6, 3.0]], dtype=">f4"))
    np.save(f"{out}/be_i4.npy", np.array([[70000, -70000], [1, -1]], dtype=">i4"))
    for code in ["f8", "f4", "i8", "i4", "i2", "i1", "u8", "u4", "u2", "u1"]:
        a = base.copy()
        if code[0] == "u":
            a = np.abs(a)
        if code in ("i2", "u2", "i1", "u1"):
            a = np.array([[1, -2, 3], [-4, 100, 6]]) if code[0] == "i" else np.array([[1, 2, 3], [4, 200, 6]])
        arr = a.astype("<" + code)
        if code[0] == "f":
            arr = arr + np.array([[0.75, -0.75, 0], [0, 0.5, 0]], dtype=arr.dtype)
        np.save(f"{out}/t_{code}.npy", arr)
    with open(f"{out}/v2_f4.npy", "wb") as f:
        np.lib.format.write_array(f, np.array([[1.5, 2.5, 3.5], [4.5, 5.5, -6.5]], dtype="<f4"), version=(2, 0))
    with open(f"{out}/v3_u2.npy", "wb") as f:
        np.lib.format.write_array(f, np.arange(6, dtype="<u2").reshape(2, 3) + 10, version=(3, 0))
    # Hostile files.
    good = open(f"{out}/c_u2.npy", "rb").read()
    open(f"{out}/short_data.npy", "wb").write(good[:-7])
    np.save(f"{out}/complex.npy", np.zeros((2, 2), dtype=np.complex64))
    hdr = b"{'descr': '<u2', 'fortran_order': False, 'shape': (100000, 100000), }"
    hdr += b" " * (117 - len(hdr)) + b"\n"
    open(f"{out}/huge_shape.npy", "wb").write(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(hdr)) + hdr + b"\0" * 64)
    hdr = b"{'descr': '<u2', 'fortran_order': False, 'shape': (8000, 8000), }"
    hdr += b" " * (117 - len(hdr)) + b"\n"
    open(f"{out}/large_shape_short_file.npy", "wb").write(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(hdr)) + hdr + b"\0" * 64)
    hdr = b"{'descr': '<u2', 'fortran_order': False, }"
    hdr += b" " * (117 - len(hdr)) + b"\n"
    open(f"{out}/no_shape.npy", "wb").write(b"\x93NUMPY\x01\x00" + struct.pack("<H", len(hdr)) + hdr + b"\0" * 64)


def mrc_header(nx, ny, nz, mode, endian="<", nsymbt=0, stamp=b"\x44\x44\x00\x00", labels=()):
    h = bytearray(1024)
    struct.pack_into(endian + "4i", h, 0, nx, ny, nz, mode)
    struct.pack_into(endian + "3i", h, 28, nx, ny, nz)
    struct.pack_into(endian + "3f", h, 40, 10.0, 20.0, 30.0)
    struct.pack_into(endian + "3f", h, 52, 90.0, 90.0, 90.0)
    struct.pack_into(endian + "3i", h, 64, 1, 2, 3)
    struct.pack_into(endian + "3f", h, 76, -1.0, 2.0, 0.5)
    struct.pack_into(endian + "i", h, 92, nsymbt)
    h[208:212] = b"MAP "
    h[212:216] = stamp
    struct.pack_into(endian + "f", h, 216, 0.25)
    struct.pack_into(endian + "i", h, 220, len(labels))
    for i, lab in enumerate(labels):
        h[224 + 80 * i:224 + 80 * i + len(lab)] = lab
    return bytes(h)


def write_mrc(out):
    f2 = np.array([[2.5, 3.5, -2.5, 1.2], [0.5, 1.5, 100.4, -7.6], [9, 10, 11, 12]], dtype="<f4")
    open(f"{out}/f4.mrc", "wb").write(mrc_header(4, 3, 1, 2, labels=[b"first label", b"second"]) + f2.tobytes())
    # Ten sections of 3 x 2 signed 16-bit values: section k holds 100 k + i.
    stack = np.array([[100 * k + i for i in range(6)] for k in range(10)], dtype="<i2")
    open(f"{out}/stack_i2.mrc", "wb").write(mrc_header(3, 2, 10, 1) + stack.tobytes())
    fstack = np.array([[0.5 + k + i for i in range(6)] for k in range(10)], dtype="<f4")
    open(f"{out}/stack_f4.mrc", "wb").write(mrc_header(3, 2, 10, 2) + fstack.tobytes())
    u2 = np.array([[1, 40000, 65535], [2, 3, 4]], dtype=">u2")
    open(f"{out}/be_u2.mrc", "wb").write(mrc_header(3, 2, 1, 6, ">", stamp=b"\x11\x11\x00\x00") + u2.tobytes())
    bf = np.array([[1.4, -2.6, 1e5], [2, 3, 4]], dtype=">f4")
    open(f"{out}/be_f4.mrc", "wb").write(mrc_header(3, 2, 1, 2, ">", stamp=b"\x11\x11\x00\x00") + bf.tobytes())
    bi = np.array([[-5, 300, 7], [8, 9, -32768]], dtype=">i2")
    open(f"{out}/be_nostamp_i2.mrc", "wb").write(mrc_header(3, 2, 1, 1, ">", stamp=b"\0\0\0\0") + bi.tobytes())
    i1 = np.array([[-1, -128, 127], [0, 5, 6]], dtype="i1")
    ext = bytes(range(256)) * 2
    open(f"{out}/ext_i1.mrc", "wb").write(mrc_header(3, 2, 1, 0, nsymbt=len(ext)) + ext + i1.tobytes())
    open(f"{out}/short.mrc", "wb").write(mrc_header(3, 2, 5, 1) + stack[0].tobytes())
    open(f"{out}/complex.mrc", "wb").write(mrc_header(2, 2, 1, 4) + bytes(32))
    open(f"{out}/bad_nsymbt.mrc", "wb").write(mrc_header(2, 2, 1, 1, nsymbt=-100) + bytes(8))


def tiff_by_hand(path, width, height, bps, sample_format, data, spp=1, cut=0):
    """A one-strip little-endian baseline TIFF."""
    entries = []

    def tag(code, typ, count, value):
        entries.append((code, typ, count, value))

    n_tags = 10
    ifd_size = 2 + 12 * n_tags + 4
    data_offset = 8 + ifd_size
    tag(256, 4, 1, width)
    tag(257, 4, 1, height)
    tag(258, 3, spp, bps if spp == 1 else bps | (bps << 16))
    tag(259, 3, 1, 1)
    tag(262, 3, 1, 1)
    tag(273, 4, 1, data_offset)
    tag(277, 3, 1, spp)
    tag(278, 4, 1, height)
    tag(279, 4, 1, len(data))
    tag(339, 3, spp, sample_format if spp == 1 else sample_format | (sample_format << 16))
    b = bytearray(b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", n_tags))
    for code, typ, count, value in entries:
        b += struct.pack("<HHI", code, typ, count)
        b += struct.pack("<I", value) if typ == 4 or count == 2 else struct.pack("<HH", value, 0)
    b += struct.pack("<I", 0)
    b += data
    if cut:
        b = b[:-cut]
    open(path, "wb").write(bytes(b))


def write_tiff(out):
    Image.fromarray(np.arange(40 * 30, dtype=np.uint16).reshape(30, 40) * 50, mode="I;16").save(f"{out}/u16.tif")
    Image.fromarray(np.array([[1.75, -1.75, 2.5], [100.9, 0, -0.5]], dtype=np.float32), mode="F").save(f"{out}/f32.tif")
    Image.fromarray(np.array([[0, 128, 255], [1, 2, 3]], dtype=np.uint8), mode="L").save(f"{out}/u8.tif")
    Image.fromarray(np.zeros((3, 4, 2), dtype=np.uint8), mode="LA").save(f"{out}/gray_alpha.tif")
    s16 = np.array([[-1, -32768, 32767], [5, -300, 0]], dtype="<i2")
    tiff_by_hand(f"{out}/s16.tif", 3, 2, 16, 2, s16.tobytes())
    i32 = np.array([[-70000, 2147483647], [1, -1]], dtype="<i4")
    tiff_by_hand(f"{out}/i32.tif", 2, 2, 32, 2, i32.tobytes())
    wide = (np.arange(20000 * 2, dtype=np.uint32) % 60000).astype("<u2")
    tiff_by_hand(f"{out}/wide_u16.tif", 20000, 2, 16, 1, wide.tobytes())
    tiff_by_hand(f"{out}/truncated.tif", 100, 50, 16, 1, bytes(100 * 50 * 2), cut=5000)


# ---------------------------------------------------------------------------
# CBF

MARKER = b"\x0c\x1a\x04\xd5"

PILATUS_COMMENTS = [
    "# Detector: PILATUS 6M, S/N 60-0001",
    "# Pixel_size 172e-6 m x 172e-6 m",
    "# Wavelength 0.9795 A",
    "# Detector_distance 0.25000 m",
    "# Beam_xy (1231.50, 1263.50) pixels",
    "# Count_cutoff 1048576 counts",
    "# Start_angle 10.0000 deg.",
    "# Angle_increment 0.1000 deg.",
    "# Detector_2theta 0.0000 deg.",
]


def byte_offset(data):
    return bytes(compByteOffset(np.ascontiguousarray(data, dtype=np.int32)))


def minicbf(path, data, comments=PILATUS_COMMENTS, lf=False, size_line=True, md5=None, blob=None,
            eltype="signed 32-bit integer", dims=None, padding=4095, cut=0, prefix_text=""):
    if blob is None:
        blob = byte_offset(data)
    h, w = data.shape if dims is None else dims
    nl = "\n" if lf else "\r\n"
    digest = md5 if md5 is not None else md5sum(blob).decode()
    lines = ["###CBF: VERSION 1.5, written for tests", "data_frame", ""]
    if prefix_text:
        lines.append(prefix_text)
    if comments is not None:
        lines += ["_array_data.header_convention \"PILATUS_1.2\"", "_array_data.header_contents", ";"]
        lines += comments + [";", ""]
    lines += ["_array_data.data", ";", "--CIF-BINARY-FORMAT-SECTION--", "Content-Type: application/octet-stream;",
              '     conversions="x-CBF_BYTE_OFFSET"', "Content-Transfer-Encoding: BINARY"]
    if size_line:
        lines.append("X-Binary-Size: %d" % len(blob))
    lines += ["X-Binary-ID: 1", 'X-Binary-Element-Type: "%s"' % eltype,
              "X-Binary-Element-Byte-Order: LITTLE_ENDIAN", "Content-MD5: %s" % digest,
              "X-Binary-Number-of-Elements: %d" % (w * h), "X-Binary-Size-Fastest-Dimension: %d" % w,
              "X-Binary-Size-Second-Dimension: %d" % h, "X-Binary-Size-Padding: %d" % padding, "", ""]
    text = nl.join(lines).encode()
    body = text + MARKER + blob + b"\0" * padding + (nl + "--CIF-BINARY-FORMAT-SECTION----" + nl + ";" + nl).encode()
    if cut:
        body = body[:-cut]
    open(path, "wb").write(body)


def offset_64(values):
    """Byte-offset stream using the widest form (1 + 2 + 4 + 8 bytes) for every difference."""
    out = bytearray()
    prev = 0
    for v in values:
        d = int(v) - prev
        out += b"\x80" + struct.pack("<h", -32768) + struct.pack("<i", -2147483648) + struct.pack("<q", d)
        prev = int(v)
    return bytes(out)


# The detector of full_geometry.cbf: the beam runs along +z through the
# origin; the face is 180.5 mm down the beam, its fast axis along +x, its slow
# axis along -y; pixel (0, 0) lies at (GEOMETRY_X0, GEOMETRY_Y0) mm. The beam
# therefore meets the face at fast index -X0 / 0.172 = 2.5 and slow index
# Y0 / 0.15 = 1.25 (the pixel sizes of full_cbf).
GEOMETRY_X0, GEOMETRY_Y0 = -0.43, 0.1875


def geometry_categories():
    """The categories from which CBFlib builds a detector (construct_detector):
    the detector and its axes, each axis's vector, offset and setting, and the
    image's two axes with their pixel steps."""
    return [
        "_diffrn.id DIFFRN_ID", "",
        "_diffrn_detector.diffrn_id DIFFRN_ID", "_diffrn_detector.id DETECTOR",
        "_diffrn_detector.number_of_axes 3", "",
        "loop_", "_diffrn_detector_axis.detector_id", "_diffrn_detector_axis.axis_id",
        "DETECTOR DETECTOR_X", "DETECTOR DETECTOR_Y", "DETECTOR DETECTOR_Z", "",
        "_diffrn_detector_element.id ELEMENT1", "_diffrn_detector_element.detector_id DETECTOR", "",
        "loop_", "_axis.id", "_axis.type", "_axis.equipment", "_axis.depends_on",
        "_axis.vector[1]", "_axis.vector[2]", "_axis.vector[3]",
        "_axis.offset[1]", "_axis.offset[2]", "_axis.offset[3]",
        "SOURCE general source . 0 0 1 . . .",
        "DETECTOR_Z translation detector . 0 0 -1 0 0 0",
        "DETECTOR_Y translation detector DETECTOR_Z 0 1 0 0 0 0",
        "DETECTOR_X translation detector DETECTOR_Y 1 0 0 0 0 0",
        "ELEMENT_X translation detector DETECTOR_X 1 0 0 %r %r 0" % (GEOMETRY_X0, GEOMETRY_Y0),
        "ELEMENT_Y translation detector ELEMENT_X 0 -1 0 0 0 0", "",
        "loop_", "_array_structure_list_axis.axis_set_id", "_array_structure_list_axis.axis_id",
        "_array_structure_list_axis.displacement", "_array_structure_list_axis.displacement_increment",
        "ELEMENT_X ELEMENT_X 0.0 0.172", "ELEMENT_Y ELEMENT_Y 0.0 0.15", "",
        "loop_", "_diffrn_scan_frame_axis.frame_id", "_diffrn_scan_frame_axis.axis_id",
        "_diffrn_scan_frame_axis.angle", "_diffrn_scan_frame_axis.displacement",
        "FRAME1 DETECTOR_X . 0.0", "FRAME1 DETECTOR_Y . 0.0", "FRAME1 DETECTOR_Z . 180.5", "",
        # phi first: the row the viewer reads its scan from.
        "loop_", "_diffrn_scan_axis.scan_id", "_diffrn_scan_axis.axis_id",
        "_diffrn_scan_axis.angle_start", "_diffrn_scan_axis.angle_range", "_diffrn_scan_axis.angle_increment",
        "_diffrn_scan_axis.displacement_start", "_diffrn_scan_axis.displacement_range",
        "_diffrn_scan_axis.displacement_increment",
        "SCAN1 phi 10.0 0.5 0.5 . . .", "SCAN1 DETECTOR_X . . . 0.0 0.0 0.0",
        "SCAN1 DETECTOR_Y . . . 0.0 0.0 0.0", "SCAN1 DETECTOR_Z . . . 180.5 0.0 0.0", "",
    ]


def check_geometry_with_cbflib(path):
    """CBFlib's own Python binding builds the detector of the file and finds
    the beam where the geometry above puts it: the fixture is what it says."""
    import pycbf
    h = pycbf.cbf_handle_struct()
    h.read_file(path.encode(), pycbf.MSG_DIGEST)
    slow, fast = h.construct_detector(0).get_beam_center()[:2]
    want_fast, want_slow = -GEOMETRY_X0 / 0.172, GEOMETRY_Y0 / 0.15
    if abs(fast - want_fast) > 1e-9 or abs(slow - want_slow) > 1e-9:
        sys.exit("%s: CBFlib finds the beam at fast %r, slow %r; the geometry says %r, %r"
                 % (path, fast, slow, want_fast, want_slow))


def full_cbf(path, data, distance=True, dims=None, comments=(), scan=True, geometry=False):
    h, w = data.shape
    sw, sh = dims if dims else (w, h)
    blob = byte_offset(data)
    parts = ["###CBF: VERSION 1.5", "data_image_1", ""]
    parts += list(comments) + [""]
    if geometry:
        parts += geometry_categories()
    parts += ["_diffrn_radiation_wavelength.id WAVELENGTH1", "_diffrn_radiation_wavelength.wavelength 0.9",
              "_diffrn_radiation_wavelength.wt 1.0", ""]
    if distance:
        parts += ["_diffrn_measurement.diffrn_id DIFFRN_ID", "_diffrn_measurement.id GONIOMETER",
                  "_diffrn_measurement.sample_detector_distance 180.5", ""]
    if scan:
        parts += ["loop_", "_diffrn_scan_axis.scan_id", "_diffrn_scan_axis.axis_id",
                  "_diffrn_scan_axis.angle_start", "_diffrn_scan_axis.angle_range", "SCAN1 phi 10.0 0.5", ""]
    parts += ["loop_", "_array_element_size.array_id", "_array_element_size.index", "_array_element_size.size",
              "ARRAY1 1 172e-6", "ARRAY1 2 150e-6", "",
              "_array_intensities.array_id ARRAY1", "_array_intensities.binary_id 1",
              "_array_intensities.gain 1.5", "_array_intensities.overload 65000", "",
              "_diffrn_data_frame.id FRAME1", "_diffrn_data_frame.detector_element_id ELEMENT1",
              "_diffrn_data_frame.array_id ARRAY1", "_diffrn_data_frame.binary_id 1", "",
              "loop_", "_array_structure_list.array_id", "_array_structure_list.index",
              "_array_structure_list.dimension", "_array_structure_list.precedence",
              "_array_structure_list.direction", "_array_structure_list.axis_set_id",
              "ARRAY1 1 %d 1 increasing ELEMENT_X" % sw, "ARRAY1 2 %d 2 increasing ELEMENT_Y" % sh, "",
              "loop_", "_array_data.array_id", "_array_data.binary_id", "_array_data.data", "ARRAY1 1", ";",
              "--CIF-BINARY-FORMAT-SECTION--", "Content-Type: application/octet-stream;",
              '     conversions="x-CBF_BYTE_OFFSET"', "Content-Transfer-Encoding: BINARY",
              "X-Binary-Size: %d" % len(blob), "X-Binary-ID: 1", 'X-Binary-Element-Type: "signed 32-bit integer"',
              "X-Binary-Element-Byte-Order: LITTLE_ENDIAN", "Content-MD5: %s" % md5sum(blob).decode(),
              "X-Binary-Number-of-Elements: %d" % (w * h), "X-Binary-Size-Fastest-Dimension: %d" % w,
              "X-Binary-Size-Second-Dimension: %d" % h, "X-Binary-Size-Padding: 0", "", ""]
    body = "\r\n".join(parts).encode() + MARKER + blob + b"\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n\r\n"
    open(path, "wb").write(body)


def write_cbf(out):
    rng = np.random.default_rng(7)
    # 37 x 23 values with 8-, 16- and 32-bit differences and negatives.
    img = rng.integers(0, 200, size=(23, 37)).astype(np.int32)
    img[3, 5] = 1000000
    img[10, 10] = -5
    img[20, 30] = 40000
    img[22, 36] = 2147483647
    img.astype("<i4").tofile(f"{out}/minicbf_expected.bin")
    minicbf(f"{out}/pilatus.cbf", img)
    minicbf(f"{out}/pilatus_lf.cbf", img, lf=True)
    minicbf(f"{out}/pilatus_nosize.cbf", img, size_line=False)
    minicbf(f"{out}/pilatus_badmd5.cbf", img, md5="AAAAAAAAAAAAAAAAAAAAAA==")
    minicbf(f"{out}/pilatus_fewer.cbf", img, dims=(24, 37))
    minicbf(f"{out}/pilatus_fewer_nosize.cbf", img, dims=(24, 37), size_line=False, padding=0, cut=38)
    minicbf(f"{out}/pilatus_hugedims.cbf", img, dims=(16000, 16000))
    minicbf(f"{out}/pilatus_truncated.cbf", img, padding=0, cut=len(byte_offset(img)) // 2)
    minicbf(f"{out}/pilatus_nobeam.cbf", img, comments=[c for c in PILATUS_COMMENTS if "Beam" not in c])
    big = np.array([[5, 1005, 101005, 101004], [3000000000 - 2**32, -7, 2**31 - 1, -2**31]], dtype=np.int64)
    minicbf(f"{out}/pilatus_64.cbf", big.astype(np.int32), blob=offset_64(big.ravel()))
    # The MIME header ends inside the first 512 bytes and the data follow in them.
    small = np.arange(16, dtype=np.int32).reshape(4, 4) * 3
    minicbf(f"{out}/small_in_head.cbf", small, comments=None, padding=400)
    # Not byte-offset 32-bit: handed to CBFlib.
    s16 = (np.arange(12, dtype=np.int32).reshape(3, 4) - 5).astype(np.int32)
    minicbf(f"{out}/pilatus_int16.cbf", s16, eltype="signed 16-bit integer")
    # The same frame written whole by fabio.
    header = {"_array_data.header_convention": "PILATUS_1.2",
              "_array_data.header_contents": "\r\n".join(PILATUS_COMMENTS)}
    CbfImage(data=img, header=header).write(f"{out}/fabio_pilatus.cbf")

    full = (np.arange(20, dtype=np.int32).reshape(4, 5) * 7 - 30).astype(np.int32)
    full_cbf(f"{out}/full.cbf", full, comments=["# Beam_xy (12.5, 7.25) pixels", "# Detector_2theta 3.5 deg."])
    full_cbf(f"{out}/full_comment_m.cbf", full, distance=False, comments=["# Detector_distance 0.25 m"])
    full_cbf(f"{out}/full_comment_big.cbf", full, distance=False, comments=["# Detector_distance 15000 mm"])
    full_cbf(f"{out}/full_wrongdims.cbf", full, dims=(6, 4))
    # A detector CBFlib can build, 5 x 4 pixels: its beam centre, not the
    # comment line's.
    full_cbf(f"{out}/full_geometry.cbf", full, scan=False, geometry=True,
             comments=["# Beam_xy (12.5, 7.25) pixels"])
    check_geometry_with_cbflib(f"{out}/full_geometry.cbf")
    raw = open(f"{out}/full.cbf", "rb").read()
    with gzip.open(f"{out}/full.cbf.gz", "wb") as g:
        g.write(raw)
    shutil.copy(f"{out}/full.cbf", f"{out}/full_lz4.cbf")
    subprocess.run(["lz4", "-q", "-f", f"{out}/full_lz4.cbf", f"{out}/full.cbf.lz4"], check=True)
    os.remove(f"{out}/full_lz4.cbf")
    shutil.copy(f"{out}/full.cbf", f"{out}/full.gz.cbf")


def write_compressed(out):
    for name in ["stack_i2.mrc", "big_u2.npy", "pilatus.cbf"]:
        with open(f"{out}/{name}", "rb") as src, gzip.open(f"{out}/{name}.gz", "wb") as dst:
            dst.write(src.read())


def write(out):
    write_numpy(out)
    write_mrc(out)
    write_tiff(out)
    write_cbf(out)
    write_compressed(out)


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
