#!/usr/bin/python3
"""Writes the hostile and broken files of the reader tests into the folder given
as the only argument: CBF files whose stated dimensions disagree with their
data, a compressed CBF whose binary section claims more bytes than the file
holds, an SMV header with an impossible size, a packed image without its
identifier, Eiger master files whose frame files are missing or cut short,
HDF5 files with a damaged link message or object header continuation, and
HDF5 chunks that do not hold what a chunk must.

Every damage is placed by finding the structure it belongs to, so that a file
laid out differently by another h5py makes this script fail instead of writing
an undamaged file."""

import gzip
import sibling_script
import os
import re
import struct
import sys
import zlib

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import numpy as np

fmt2 = sibling_script.load("make-fixtures-fmt2.py")


def cbf_image():
    """64 x 64 values with 8-, 16- and 32-bit byte-offset differences."""
    img = (np.arange(64 * 64, dtype=np.int64).reshape(64, 64) * 37 % 3000).astype(np.int32)
    img[5, 7] = 1000000
    img[40, 3] = -70000
    return img


def write_cbf(out):
    img = cbf_image()
    img.astype("<i4").tofile(f"{out}/cbf64_expected.bin")
    # The second dimension edited everywhere the file states it (structure
    # list, MIME header and element count): fewer, more, none, one and far
    # more rows than the data hold.
    for rows in (63, 65, 0, 1, 1000000):
        fmt2.full_cbf(f"{out}/cbf_rows{rows}.cbf", img, dims=(64, rows))
        path = f"{out}/cbf_rows{rows}.cbf"
        data = open(path, "rb").read()
        data = data.replace(b"X-Binary-Size-Second-Dimension: 64", b"X-Binary-Size-Second-Dimension: %d" % rows)
        data = data.replace(b"X-Binary-Number-of-Elements: 4096", b"X-Binary-Number-of-Elements: %d" % (64 * rows))
        open(path, "wb").write(data)
        # A mini-CBF whose MIME header says so, for -slow_cbf.
        fmt2.minicbf(f"{out}/mini_rows{rows}.cbf", img, dims=(rows, 64))
    # A binary section claiming more bytes than the decompressed file holds:
    # CBFlib reads past its buffer while it computes the digest.
    data = open(f"{out}/mini_rows63.cbf", "rb").read()
    data = re.sub(rb"X-Binary-Size: \d+", b"X-Binary-Size: 99999999", data)
    with gzip.open(f"{out}/claims_more.cbf.gz", "wb") as g:
        g.write(data)


def write_smv(out):
    lines = ["HEADER_BYTES=  512;", "DIM=2;", "SIZE1=8;", "SIZE2=-2147483648;", "TYPE=unsigned_short;",
             "PIXEL_SIZE=0.1;", "BEAM_CENTER_X=0.4;", "BEAM_CENTER_Y=0.4;"]
    text = ("{\n" + "\n".join(lines) + "\n}\f\n").encode()
    open(f"{out}/size2_min.img", "wb").write(text + b" " * (512 - len(text)) + bytes(64))
    # A marked pixel under the beam centre, for the centre written after -rotate, -sa_crop, -flip and -mosflm.
    d = np.zeros((200, 300), np.uint16)
    d[50, 100] = 5000
    lines = ["HEADER_BYTES=  512;", "DIM=2;", "SIZE1=300;", "SIZE2=200;", "TYPE=unsigned_short;",
             "BYTE_ORDER=little_endian;", "PIXEL_SIZE=0.1;", "DISTANCE=100;", "WAVELENGTH=1;",
             "BEAM_CENTER_X=%.2f;" % (100.5 * 0.1), "BEAM_CENTER_Y=%.2f;" % (149.5 * 0.1)]
    text = ("{\n" + "\n".join(lines) + "\n}\f\n").encode()
    open(f"{out}/marked.img", "wb").write(text + b" " * (512 - len(text)) + d.astype("<u2").tobytes())


def write_pck(out):
    # Text and zeros, but no identifier line within the header limit.
    open(f"{out}/no_identifier.pck", "wb").write(b"no packed image here\n" + bytes(200000))


def frames():
    rng = np.random.default_rng(3)
    return rng.integers(0, 1000, (3, 32, 32)).astype(np.uint32)


def write_eiger(out):
    for name, data_file in (("master_missing.h5", "missing_data_000001.h5"),
                            ("master_truncated.h5", "truncated_data_000001.h5"),
                            ("master_ok.h5", "ok_data_000001.h5")):
        with h5py.File(f"{out}/{name}", "w") as f:
            f["entry/data/data_000001"] = h5py.ExternalLink(data_file, "/entry/data/data")
            f["entry/instrument/detector/detectorSpecific/pixel_mask"] = np.zeros((32, 32), np.uint32)
            f["entry/instrument/beam/incident_wavelength"] = 1.0
    for name in ("truncated_data_000001.h5", "ok_data_000001.h5"):
        with h5py.File(f"{out}/{name}", "w") as f:
            f.create_dataset("entry/data/data", data=frames(), chunks=(1, 32, 32), compression="gzip")
    whole = open(f"{out}/truncated_data_000001.h5", "rb").read()
    open(f"{out}/truncated_data_000001.h5", "wb").write(whole[:len(whole) // 2])


def damage_link_message(out):
    """A master whose external-link message has a bad version: HDF5 1.10
    frees an unset pointer when it gives up on the message."""
    path = f"{out}/damaged_link.h5"
    with h5py.File(path, "w") as f:
        f["entry/data/data_000001"] = h5py.ExternalLink("ok_data_000001.h5", "/entry/data/data")
        f["entry/instrument/beam/incident_wavelength"] = 1.0
    data = bytearray(open(path, "rb").read())
    # Link message: version 1, flags 0x08 (type present), type 64 (external),
    # name length 11, then the name.
    at = data.find(b"\x01\x08\x40\x0bdata_000001")
    if at < 0 or data.find(b"\x01\x08\x40\x0bdata_000001", at + 1) >= 0:
        raise SystemExit("damaged_link.h5: the external-link message was not found once")
    data[at] = 0
    open(path, "wb").write(bytes(data))


def damage_object_header(out):
    """A master file whose group /entry/data continues its object header in a
    chunk that claims 4 GiB more than it holds: a reader without checks
    against the file's end allocates and clears all of it."""
    path = f"{out}/damaged_header.h5"
    with h5py.File(path, "w") as f:
        f["entry/data/data_000001"] = h5py.ExternalLink("ok_data_000001.h5", "/entry/data/data")
        f["entry/instrument/detector/detectorSpecific/pixel_mask"] = np.zeros((32, 32), np.uint32)
        f["entry/instrument/beam/incident_wavelength"] = 1.0
    with h5py.File(path, "r") as f:
        addr = h5py.h5o.get_info(f["entry/data"].id).addr
    data = bytearray(open(path, "rb").read())
    # Version 1 object header: version, reserved, message count (2), reference
    # count (4), size of the first chunk (4), padding (4); then messages of
    # type (2), size (2), flags (1), reserved (3) and their data.
    if data[addr] != 1:
        raise SystemExit("damaged_header.h5: no version 1 object header at %d" % addr)
    chunk = struct.unpack_from("<I", data, addr + 8)[0]
    pos, end = addr + 16, addr + 16 + chunk
    while pos + 8 <= end:
        kind, size = struct.unpack_from("<HH", data, pos)
        if kind == 0x10:  # continuation: offset (8), then length (8)
            data[pos + 8 + 8 + 4] ^= 1
            open(path, "wb").write(bytes(data))
            return
        pos += 8 + size
    raise SystemExit("damaged_header.h5: the group's header has no continuation message")


def write_swmr_held(out):
    """A file that a single-writer/multiple-reader writer still holds: the
    writer ends without closing it, so its superblock keeps saying so."""
    pid = os.fork()
    if pid == 0:
        try:
            f = h5py.File(f"{out}/swmr_held.h5", "w", libver="latest")
            f.create_dataset("entry/data/data", data=frames(), chunks=(1, 32, 32), maxshape=(None, 32, 32))
            f.swmr_mode = True
            f.flush()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    if open(f"{out}/swmr_held.h5", "rb").read(12)[11] & 0x04 == 0:
        raise SystemExit("swmr_held.h5: the superblock does not say that a writer holds the file")
    # The same file with its chunk index's block damaged (one bit): its
    # checksum fails, which a single-writer reader tries again and again.
    data = bytearray(open(f"{out}/swmr_held.h5", "rb").read())
    at = data.find(b"EAIB")
    if at < 0:
        raise SystemExit("swmr_held.h5: no extensible-array index block to damage")
    data[at + 6] ^= 0x10
    open(f"{out}/swmr_damaged_index.h5", "wb").write(bytes(data))


def damaged_chunk_frames(shape, dtype):
    rng = np.random.default_rng(54)
    return rng.integers(0, 3000, shape).astype(dtype)


def write_damaged_chunks(out):
    """Chunks that do not hold what the data set's chunks must: stored with
    their filters skipped (filter mask) and shorter than a chunk, or streams
    that decode to another length. HDF5 copies a whole chunk out of whatever
    such a chunk decodes to."""
    short = b"\x01" * 100
    # The two sizes a writer's gzip frames come in: small frames, and one
    # frame of 2048 x 2048 (HDF5 reads past 16 MiB of heap there).
    for name, shape in (("short_gzip_small.h5", (3, 64, 48)), ("short_gzip_big.h5", (1, 2048, 2048))):
        with h5py.File(f"{out}/{name}", "w") as f:
            d = f.create_dataset("entry/data/data", shape=shape, dtype="<u2", chunks=(1,) + shape[1:],
                                 compression="gzip")
            d[...] = 7
            d.id.write_direct_chunk((0, 0, 0), short, filter_mask=1)
    frames = damaged_chunk_frames((2, 24, 40), "<u2")
    raw = frames[0].tobytes()
    stream = zlib.compress(raw)
    lz4_id, bshuf_id, lzf_id = 32004, 32008, 32000

    def dataset(f, name, dtype="<u2", chunks=(1, 24, 40), **kw):
        d = f.create_dataset(name, data=frames.astype(dtype), chunks=chunks, **kw)
        return d.id

    def filtered(f, name, filter_id, cd_values, chunks):
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk(chunks)
        dcpl.set_filter(filter_id, h5py.h5z.FLAG_OPTIONAL, cd_values)
        sid = h5py.h5s.create_simple(frames.shape)
        return h5py.h5d.create(f.id, name.encode(), h5py.h5t.py_create(frames.dtype), sid, dcpl=dcpl)

    with h5py.File(f"{out}/damaged_chunks.h5", "w") as f:
        cases = {
            # deflate: skipped and short, or streams of another length
            "gzip_skipped_short": (dataset(f, "gzip_skipped_short", compression="gzip"), short, 1),
            "gzip_stream_short": (dataset(f, "gzip_stream_short", compression="gzip"), zlib.compress(raw[:100]), 0),
            "gzip_stream_long": (dataset(f, "gzip_stream_long", compression="gzip"), zlib.compress(raw * 2), 0),
            "gzip_stream_cut": (dataset(f, "gzip_stream_cut", compression="gzip"), stream[:len(stream) // 2], 0),
            "gzip_garbage": (dataset(f, "gzip_garbage", compression="gzip"), bytes(range(256)), 0),
            # the same through HDF5's own read: chunks of two frames, big-endian values
            "gzip_two_frames_skipped": (dataset(f, "gzip_two_frames_skipped", chunks=(2, 24, 40),
                                                compression="gzip"), short, 1),
            "gzip_big_endian_skipped": (dataset(f, "gzip_big_endian_skipped", dtype=">u2", compression="gzip"),
                                        short, 1),
            "gzip_big_endian_short": (dataset(f, "gzip_big_endian_short", dtype=">u2", compression="gzip"),
                                      zlib.compress(raw[:100]), 0),
            "gzip_tiles_short": (dataset(f, "gzip_tiles_short", chunks=(1, 12, 20), compression="gzip"),
                                 zlib.compress(raw[:100]), 0),
            # shuffle and deflate: deflate skipped (shuffle runs on the stored bytes), both skipped
            "shuffle_gzip_skipped": (dataset(f, "shuffle_gzip_skipped", compression="gzip", shuffle=True), short, 2),
            "shuffle_gzip_both_skipped": (dataset(f, "shuffle_gzip_both_skipped", compression="gzip",
                                                  shuffle=True), short, 3),
            "shuffle_gzip_be_skipped": (dataset(f, "shuffle_gzip_be_skipped", dtype=">u2", compression="gzip",
                                                shuffle=True), short, 2),
            # deflate and Fletcher-32, both skipped
            "fletcher_gzip_skipped": (dataset(f, "fletcher_gzip_skipped", compression="gzip", fletcher32=True),
                                      short, 3),
            "fletcher_gzip_be_short": (dataset(f, "fletcher_gzip_be_short", dtype=">u2", compression="gzip",
                                               fletcher32=True), b"\x01\x02", 1),
            # scale-offset, skipped
            "scaleoffset_skipped": (dataset(f, "scaleoffset_skipped", scaleoffset=0), short, 1),
            # the own filters, skipped, read whole and through HDF5
            "lzf_skipped": (dataset(f, "lzf_skipped", compression="lzf"), short, 1),
            "lzf_two_frames_skipped": (dataset(f, "lzf_two_frames_skipped", chunks=(2, 24, 40),
                                               compression="lzf"), short, 1),
            "lz4_two_frames_skipped": (filtered(f, "lz4_two_frames_skipped", lz4_id, (), (2, 24, 40)), short, 1),
            "bslz4_two_frames_skipped": (filtered(f, "bslz4_two_frames_skipped", bshuf_id, (0, 0, 2, 0, 2),
                                                  (2, 24, 40)), short, 1),
            "bslz4_skipped": (filtered(f, "bslz4_skipped", bshuf_id, (0, 0, 2, 0, 2), (1, 24, 40)), short, 1),
        }
        # 32-bit values go straight into the image: damage found part way
        # (a cut stream, the last tile of a frame) must leave the image as it was.
        raw32 = frames[0].astype("<u4").tobytes()
        cases["gzip_u32_stream_cut"] = (dataset(f, "gzip_u32_stream_cut", dtype="<u4", compression="gzip"),
                                        zlib.compress(raw32)[:len(zlib.compress(raw32)) * 3 // 4], 0)
        tiles = dataset(f, "gzip_u32_last_tile_short", dtype="<u4", chunks=(1, 12, 20), compression="gzip")
        tiles.write_direct_chunk((0, 12, 20), zlib.compress(raw32[:100]), filter_mask=0)
        for name, (dsid, payload, mask) in cases.items():
            dsid.write_direct_chunk((0, 0, 0), payload, filter_mask=mask)
        cases["gzip_u32_last_tile_short"] = None
    with open(f"{out}/damaged_chunks.txt", "w") as listing:
        listing.write("\n".join(sorted(cases)) + "\n")


def write(out):
    write_swmr_held(out)
    write_cbf(out)
    write_smv(out)
    write_pck(out)
    write_eiger(out)
    damage_link_message(out)
    damage_object_header(out)
    write_damaged_chunks(out)


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
