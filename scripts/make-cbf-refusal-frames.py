#!/usr/bin/python3
"""Full CBF files (CIF categories) for the test of the program's own
byte-offset decoder's refusals: each file differs from one it decodes by the
one thing a single rule refuses, and each is also written gzip-compressed,
which CBFlib always decodes, so that the test compares the read with CBFlib's.

    make-cbf-refusal-frames.py DIR

base.cbf     37 x 23 signed 32-bit values; base.bin its pixels, int32 LE
third1.cbf   base with "X-Binary-Size-Third-Dimension: 1" (decoded)
third2.cbf   base with "X-Binary-Size-Third-Dimension: 2"
behind.cbf   base followed by a second data block with a 2 x 2 binary section
behind_canonical.cbf  the same second block in canonical form (no MIME header)
short.cbf    its stream holds 5 values fewer than its 851 elements, in at
             least 851 bytes (X-Binary-Size and Content-MD5 those of the stream)
*.cbf.gz     each of them gzip-compressed
"""
import gzip
import os
import struct
import sys

import numpy as np

import sibling_script

W, H = 37, 23
SECOND_DIM = b"X-Binary-Size-Second-Dimension: %d\r\n" % H


def fmt2():
    return sibling_script.load("make-fixtures-fmt2.py")


def values():
    rng = np.random.default_rng(47)
    img = rng.integers(0, 120, size=(H, W)).astype(np.int32)
    # Differences of 16 and 32 bits, so that the stream is longer than its values.
    img[0, 1::4] = 30000
    img[5, 2:6] = -2000000
    img[22, 36] = -7
    return img


def with_stream(f, body, blob):
    """The file with another byte-offset stream in its section (its size and digest)."""
    head, rest = body.split(f.MARKER, 1)
    old = f.byte_offset(values())
    assert rest.startswith(old)
    head = head.replace(b"X-Binary-Size: %d\r\n" % len(old), b"X-Binary-Size: %d\r\n" % len(blob))
    head = head.replace(f.md5sum(old), f.md5sum(blob))
    return head + f.MARKER + blob + rest[len(old):]


def second_block(f):
    small = np.array([[1, 2], [3, 4]], dtype=np.int32)
    blob = f.byte_offset(small)
    lines = ["data_image_2", "", "loop_", "_array_data.array_id", "_array_data.binary_id", "_array_data.data",
             "ARRAY2 2", ";", "--CIF-BINARY-FORMAT-SECTION--", "Content-Type: application/octet-stream;",
             '     conversions="x-CBF_BYTE_OFFSET"', "Content-Transfer-Encoding: BINARY",
             "X-Binary-Size: %d" % len(blob), "X-Binary-ID: 2", 'X-Binary-Element-Type: "signed 32-bit integer"',
             "X-Binary-Element-Byte-Order: LITTLE_ENDIAN", "Content-MD5: %s" % f.md5sum(blob).decode(),
             "X-Binary-Number-of-Elements: 4", "X-Binary-Size-Fastest-Dimension: 2",
             "X-Binary-Size-Second-Dimension: 2", "X-Binary-Size-Padding: 0", "", ""]
    return "\r\n".join(lines).encode() + f.MARKER + blob + b"\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n"


def second_block_canonical(f):
    """The second block with its section in canonical form, laid out as CBFlib
    writes it with plain headers: the start line, the marker, then the binary
    id, the size in bytes and the compression (0x70, byte offset) as 64-bit
    little-endian integers, the stream and the end line."""
    small = np.array([[1, 2], [3, 4]], dtype=np.int32)
    blob = f.byte_offset(small)
    head = b"data_image_2\r\n\r\n_array_data.array_id ARRAY2\r\n_array_data.binary_id 2\r\n_array_data.data\r\n;\r\n"
    words = struct.pack("<QQQ", 2, len(blob), 0x70)
    return (head + b"START OF BINARY SECTION\r\n" + f.MARKER + words + blob + b"\r\nEND OF BINARY SECTION\r\n;\r\n")


def main(out):
    os.makedirs(out, exist_ok=True)
    f = fmt2()
    img = values()
    img.astype("<i4").tofile(os.path.join(out, "base.bin"))
    base_path = os.path.join(out, "base.cbf")
    f.full_cbf(base_path, img)
    with open(base_path, "rb") as src:
        base = src.read()
    assert base.count(SECOND_DIM) == 1
    short = f.byte_offset(img.reshape(-1)[:W * H - 5])
    assert len(short) >= W * H
    files = {
        "base.cbf": base,
        "third1.cbf": base.replace(SECOND_DIM, SECOND_DIM + b"X-Binary-Size-Third-Dimension: 1\r\n"),
        "third2.cbf": base.replace(SECOND_DIM, SECOND_DIM + b"X-Binary-Size-Third-Dimension: 2\r\n"),
        "behind.cbf": base + second_block(f),
        "behind_canonical.cbf": base + second_block_canonical(f),
        "short.cbf": with_stream(f, base, short),
    }
    for name, body in files.items():
        with open(os.path.join(out, name), "wb") as dst:
            dst.write(body)
        with gzip.open(os.path.join(out, name + ".gz"), "wb") as gz:
            gz.write(body)


if __name__ == "__main__":
    main(sys.argv[1])
