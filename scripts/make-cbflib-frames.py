#!/usr/bin/python3
"""CBF files written by CBFlib itself (its Python bindings, pycbf) with every
compression it writes and every integer element type, for the test that the
viewer reads each exactly as CBFlib does.

    make-cbflib-frames.py DIR

<compression>_<bits><s|u>.cbf   640 x 480 pixels: noise over the type's range
                                and its extreme values (0, 32767, 32768, 65535,
                                -32768, 2^31-1, -2^31, those the type holds);
<compression>_<bits><s|u>.bin   the pixels as pycbf reads the file back,
                                int32 little-endian (CBFlib reads canonical
                                signed 8- and 16-bit negatives back as the
                                type's largest value)
list.txt                        the file names, one a line
short_stream.cbf                23 x 17 signed 32-bit byte-offset pixels whose
                                stream (X-Binary-Size and Content-MD5 made to
                                match) holds 390 values and a lone 0x80 escape
                                byte: one value short
short_stream.cbf.gz             the same, gzip-compressed
"""
import base64
import gzip
import hashlib
import os
import sys

import numpy as np
import pycbf

WIDTH, HEIGHT = 640, 480
COMPRESSIONS = [
    ("none", pycbf.CBF_NONE),
    ("canonical", pycbf.CBF_CANONICAL),
    ("packed", pycbf.CBF_PACKED),
    ("packed_v2", pycbf.CBF_PACKED_V2),
    ("byte_offset", pycbf.CBF_BYTE_OFFSET),
]
EXTREMES = [0, 32767, 32768, 65535, -32768, 2**31 - 1, -2**31, 255, 127, -128, 1, -1]
TYPES = {
    (8, True): np.int8, (8, False): np.uint8,
    (16, True): np.int16, (16, False): np.uint16,
    (32, True): np.int32, (32, False): np.uint32,
}


def picture(bits, signed, seed):
    info = np.iinfo(TYPES[(bits, signed)])
    # An unsigned 32-bit value above 2^31-1 has no signed 32-bit pixel.
    top = min(int(info.max), 2**31 - 1)
    rng = np.random.default_rng(seed)
    img = rng.poisson(20, size=(HEIGHT, WIDTH)).astype(np.int64)
    # Steps of every width: small noise, then jumps across the whole range.
    jumps = rng.integers(0, WIDTH * HEIGHT, 3000)
    img.flat[jumps] = rng.integers(int(info.min), top, 3000, endpoint=True)
    keep = [v for v in EXTREMES if info.min <= v <= top]
    for i, v in enumerate(keep):
        img[i // WIDTH * 7 + 3, (i * 37) % WIDTH] = v
        img.flat[-1 - i] = v
    return np.clip(img, info.min, top).astype(TYPES[(bits, signed)])


def write_cbf(path, img, compression, bits, signed):
    h = pycbf.cbf_handle_struct()
    h.new_datablock(b"image_1")
    h.new_category(b"diffrn_data_frame")
    h.new_column(b"id")
    h.set_value(b"frame_1")
    h.new_column(b"array_id")
    h.set_value(b"array_1")
    h.new_category(b"array_structure_list")
    for name in (b"array_id", b"index", b"dimension", b"precedence", b"direction"):
        h.new_column(name)
    for index, dim in ((1, img.shape[1]), (2, img.shape[0])):
        h.new_row()
        for name, value in ((b"array_id", b"array_1"), (b"index", b"%d" % index), (b"dimension", b"%d" % dim),
                            (b"precedence", b"%d" % index), (b"direction", b"increasing")):
            h.find_column(name)
            h.set_value(value)
    h.new_category(b"array_data")
    h.new_column(b"array_id")
    h.set_value(b"array_1")
    h.new_column(b"binary_id")
    h.set_integervalue(1)
    h.new_column(b"data")
    data = np.ascontiguousarray(img).tobytes()
    h.set_integerarray_wdims_fs(compression, 1, data, bits // 8, int(signed), img.size, b"little_endian",
                                img.shape[1], img.shape[0], 1, 0)
    h.write_file(path.encode(), pycbf.CBF, pycbf.MIME_HEADERS | pycbf.MSG_DIGEST, pycbf.ENC_NONE)


def read_back(path):
    """The pixels as CBFlib reads them, with the array's own element type."""
    h = pycbf.cbf_handle_struct()
    h.read_file(path.encode(), pycbf.MSG_DIGEST)
    h.find_category(b"array_data")
    h.find_column(b"data")
    params = h.get_integerarrayparameters_wdims_fs()
    # (compression, binary_id, elsize, elsigned, elunsigned, elements, minelement,
    #  maxelement, byteorder, dimfast, dimmid, dimslow, padding)
    elsize, elsigned, elements = params[2], params[3], params[5]
    raw = h.get_integerarray_as_string()
    kind = {1: "i1", 2: "i2", 4: "i4"}[elsize] if elsigned else {1: "u1", 2: "u2", 4: "u4"}[elsize]
    values = np.frombuffer(raw, dtype="<" + kind, count=elements).astype(np.int64)
    return values


def short_stream(out):
    """A byte-offset stream for 23 x 17 pixels that holds one value too few."""
    w, h = 23, 17
    n = w * h
    rng = np.random.default_rng(5)
    values = rng.integers(0, 100, n - 1)
    stream = bytearray()
    prev = 0
    for v in values:
        d = int(v) - prev
        stream += bytes([d & 0xFF])
        prev = int(v)
    stream += b"\x80"  # a 16-bit difference announced, its bytes missing
    digest = base64.b64encode(hashlib.md5(bytes(stream)).digest())
    head = (b"###CBF: VERSION 1.5\r\n"
            b"data_short\r\n\r\n"
            b"_array_data.data\r\n;\r\n"
            b"--CIF-BINARY-FORMAT-SECTION--\r\n"
            b"Content-Type: application/octet-stream;\r\n"
            b"     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
            b"Content-Transfer-Encoding: BINARY\r\n"
            b"X-Binary-Size: %d\r\n"
            b"X-Binary-ID: 1\r\n"
            b"X-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
            b"X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
            b"Content-MD5: %s\r\n"
            b"X-Binary-Number-of-Elements: %d\r\n"
            b"X-Binary-Size-Fastest-Dimension: %d\r\n"
            b"X-Binary-Size-Second-Dimension: %d\r\n"
            b"X-Binary-Size-Padding: 4095\r\n"
            b"\r\n") % (len(stream), digest, n, w, h)
    # Behind the section, values that a decoder reading on would take.
    body = head + b"\x0c\x1a\x04\xd5" + bytes(stream) + b"\x10\x27" + b"\x00" * 4095
    body += b"\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n\r\n"
    with open(os.path.join(out, "short_stream.cbf"), "wb") as f:
        f.write(body)
    with gzip.open(os.path.join(out, "short_stream.cbf.gz"), "wb") as gz:
        gz.write(body)


def main(out):
    os.makedirs(out, exist_ok=True)
    names = []
    seed = 1
    for cname, compression in COMPRESSIONS:
        for bits in (8, 16, 32):
            for signed in (True, False):
                seed += 1
                img = picture(bits, signed, seed)
                name = "%s_%d%s" % (cname, bits, "s" if signed else "u")
                path = os.path.join(out, name + ".cbf")
                write_cbf(path, img, compression, bits, signed)
                back = read_back(path)
                # CBFlib reads back what it wrote (the fixture is what it
                # says), except that its canonical code gives back the
                # negative values of 8- and 16-bit elements as the type's
                # largest: the expectation is what CBFlib reads, all the same.
                exact = np.array_equal(back, img.reshape(-1).astype(np.int64))
                if not exact and not (compression == pycbf.CBF_CANONICAL and signed and bits < 32):
                    sys.exit("pycbf did not read back %s as written" % name)
                back.astype("<i4").tofile(os.path.join(out, name + ".bin"))
                names.append(name)
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    short_stream(out)


if __name__ == "__main__":
    main(sys.argv[1])
