#!/usr/bin/python3
"""Writes HDF5 files whose chunks, filters, storage or object headers try to
crash, hang or fool a reader, and valid files of unusual layouts, into the
folder given as the only argument. Each file is h5py's output, some with a
few bytes changed afterwards. Beside them:

  cases.txt       one line per case: "name kind first count file" where
                  kind is "hostile" (a read must fail), "valid" (a read must
                  give the values h5py reads, in NAME.npy), "plugin" (valid,
                  read only where the system's bzip2 plugin is installed),
                  "blosc" (valid, read with the system's Blosc plugin) or
                  "missing" (read with no plugin at all: it must fail naming
                  the filter that is not available), "filter:ID" (read
                  with no plugin: it must fail naming filter ID as not
                  available, never calling the file damaged), "stalling" (read with
                  the plugin in plugins/NAME, which never answers: it must
                  fail as taking too long, or at once where the plugin ends
                  the reading process), "crashing" (read with the plugin in
                  plugins/NAME, which faults: it must fail saying the file
                  may be damaged) or "refused" (a read must fail, for the
                  reason the tests' table of refusals names); the read takes
                  count frames from frame first (0-based) of file.h5
  NAME.npy        for each valid case, its frame (or the 2-D image), or the
                  sum of its frames, as h5py reads them; for bitshuffle and
                  LZ4, which h5py cannot decode here, the values written
                  (bitshuffle with Zstandard inside checked by a decoder of
                  this script's own, over libzstd and numpy)

A virtual data set whose source must be a FIFO (vds_fifo.h5) names
fifo_source.h5 beside it, and one whose sources a pattern names
(pattern_fifo.h5) names
fifo_block_%b.h5: the tests make fifo_source.h5 and fifo_block_0.h5 FIFOs
themselves, since a FIFO in the fixture folder would block whatever copies
the folder.

Every change is placed by finding the structure it belongs to, so that a file
laid out differently by another h5py makes this script fail instead of
writing an undamaged file."""

import bz2
import ctypes
import ctypes.util
import os
import struct
import sys
import zlib

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np

BZIP2_ID = 307
BLOSC_ID = 32001
LZ4_ID = 32004
BSHUF_ID = 32008
# bitshuffle's parameters as its plugin stores them for hdf5plugin.Bitshuffle(cname="zstd")
# on 4-byte elements: version 0.4, element size, default block, Zstandard (3) at level 3.
BSHUF_ZSTD_CD = (0, 4, 4, 0, 3, 3)
OPTIONAL_ABSENT_ID = 33333  # an optional filter no plugin provides
HDF5_FIXTURES = sibling_script.load("make-fixtures-hdf5.py")
AS_H5PY_READS = "as h5py reads it"  # expected values of a file whose written values are not its values
H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS = 0x0002


def hdf5_library():
    """The HDF5 library h5py runs on (as loaded in this process), for the few
    calls h5py does not offer."""
    for line in open("/proc/self/maps"):
        path = line.split()[-1]
        if "/libhdf5" in path and ".so" in path and "_hl" not in path and "cpp" not in path:
            lib = ctypes.CDLL(path)
            lib.H5Pset_chunk_opts.argtypes = [ctypes.c_int64, ctypes.c_uint]
            lib.H5Pset_nbit.argtypes = [ctypes.c_int64]
            return lib
    raise SystemExit("h5py's HDF5 library not found")


LIB = None
BSHUF_ZSTD_READ = False  # h5py decodes bitshuffle with Zstandard inside here


def set_nbit(dcpl):
    if LIB.H5Pset_nbit(dcpl.id) < 0:
        raise SystemExit("H5Pset_nbit failed")


def frames(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 3000, shape).astype(dtype)


def low_level(f, name, data, chunks, steps):
    """A data set created with a pipeline h5py's high-level call cannot say:
    steps is a list of (callable on the creation property list)."""
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunks)
    for step in steps:
        step(dcpl)
    sid = h5py.h5s.create_simple(data.shape)
    dsid = h5py.h5d.create(f.id, name.encode(), h5py.h5t.py_create(data.dtype), sid, dcpl=dcpl)
    return dsid


def write_valid(out, cases):
    lib = LIB
    stack = frames((3, 40, 100), "<u2", 1)
    # Edge chunks stored unfiltered (the last 36 columns of each frame).
    with h5py.File(f"{out}/edge_unfiltered.h5", "w", libver="latest") as f:
        dsid = low_level(f, "data", stack, (1, 40, 64),
                         [lambda p: p.set_deflate(4),
                          lambda p: lib.H5Pset_chunk_opts(p.id, H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS)])
        dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, stack)
    with h5py.File(f"{out}/edge_unfiltered.h5", "r") as f:
        # The flag must have reached the file: a partial chunk stored whole and raw.
        raw = f["data"].id.read_direct_chunk((0, 0, 64))[1]
        if len(raw) != 40 * 64 * 2 or raw[:72] != stack[0, 0, 64:].tobytes():
            raise SystemExit("edge_unfiltered.h5: the partial chunk is not stored unfiltered")
    cases.append(("edge_unfiltered", "valid", stack[0]))
    # Deflate then shuffle; deflate twice; shuffle, deflate and Fletcher-32.
    for name, steps in (("deflate_then_shuffle", [lambda p: p.set_deflate(5), lambda p: p.set_shuffle()]),
                        ("double_deflate", [lambda p: p.set_deflate(3), lambda p: p.set_deflate(6)]),
                        ("shuffle_deflate_fletcher", [lambda p: p.set_shuffle(), lambda p: p.set_deflate(4),
                                                      lambda p: p.set_fletcher32()]),
                        ("fletcher_only", [lambda p: p.set_fletcher32()])):
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            dsid = low_level(f, "data", stack, (1, 40, 100), steps)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, stack)
        cases.append((name, "valid", stack[0]))
    # Bitshuffle-LZ4 whose chunk header says block size 0 (bitshuffle's
    # default, which the writer used).
    frame32 = frames((2, 64, 96), "<u4", 2)
    with h5py.File(f"{out}/bslz4_block0.h5", "w") as f:
        dsid = low_level(f, "data", frame32, (1, 64, 96),
                         [lambda p: p.set_filter(BSHUF_ID, h5py.h5z.FLAG_OPTIONAL, (0, 0, 4, 0, 2))])
        for i in range(2):
            chunk = HDF5_FIXTURES.bitshuffle_lz4_chunk(frame32[i])
            if struct.unpack(">I", chunk[8:12])[0] != 8192:
                raise SystemExit("bslz4_block0.h5: the encoder did not use the default block")
            dsid.write_direct_chunk((i, 0, 0), chunk[:8] + bytes(4) + chunk[12:], filter_mask=0)
    cases.append(("bslz4_block0", "valid", frame32[0]))
    # A scale-offset and an N-bit stack, read by libhdf5 in the reading process.
    with h5py.File(f"{out}/scaleoffset_ok.h5", "w") as f:
        f.create_dataset("data", data=stack, chunks=(1, 40, 100), scaleoffset=0)
    cases.append(("scaleoffset_ok", "valid", stack[0]))
    with h5py.File(f"{out}/nbit_ok.h5", "w") as f:
        t = h5py.h5t.STD_U16LE.copy()
        t.set_precision(12)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_chunk((1, 40, 100))
        set_nbit(dcpl)
        dsid = h5py.h5d.create(f.id, b"data", t, h5py.h5s.create_simple(stack.shape), dcpl=dcpl)
        dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, stack)
    cases.append(("nbit_ok", "valid", stack[0]))
    # A virtual data set of two source files beside it.
    for i in range(2):
        with h5py.File(f"{out}/vds_source_{i}.h5", "w") as f:
            f.create_dataset("data", data=stack[i:i + 2])
    layout = h5py.VirtualLayout(shape=(4, 40, 100), dtype="<u2")
    for i in range(2):
        layout[2 * i:2 * i + 2] = h5py.VirtualSource(f"vds_source_{i}.h5", "data", shape=(2, 40, 100))
    with h5py.File(f"{out}/vds_ok.h5", "w") as f:
        f.create_virtual_dataset("data", layout)
    cases.append(("vds_ok", "valid", stack[0]))
    # bzip2 through the system's plugin (its stream written here).
    small = frames((2, 64, 48), "<u4", 3)
    with h5py.File(f"{out}/bzip2_ok.h5", "w") as f:
        dsid = low_level(f, "data", small, (1, 64, 48), [lambda p: p.set_filter(BZIP2_ID, h5py.h5z.FLAG_OPTIONAL, (9,))])
        for i in range(2):
            dsid.write_direct_chunk((i, 0, 0), bz2.compress(small[i].tobytes()), filter_mask=0)
    cases.append(("bzip2_ok", "plugin", small[0]))


def btree_chunk_keys(data, rank):
    """The v1 B-tree node of a chunk index in data: the file offset of its
    first key, the key size and the number of entries."""
    at = data.find(b"TREE")
    while at >= 0:
        if data[at + 4] == 1 and data[at + 5] == 0:  # raw data chunks, a leaf
            entries = struct.unpack("<H", data[at + 6:at + 8])[0]
            return at + 24, 8 + 8 * (rank + 1), entries
        at = data.find(b"TREE", at + 4)
    raise SystemExit("no chunk B-tree found")


def write_hostile(out, cases):
    # A gzip frame in six chunks whose index holds two keys of one
    # coordinate pair: the second key's coordinates (24 bytes) made those of
    # the first, its length (that of a chunk of noise) kept. Lookups of the
    # first chunk then differ in the length they give.
    frame = np.zeros((768, 512), "<u4")
    frame[:, 256:] = frames((768, 256), "<u4", 4)
    with h5py.File(f"{out}/duplicate_keys.h5", "w") as f:
        f.create_dataset("data", data=frame, chunks=(256, 256), compression="gzip")
    data = bytearray(open(f"{out}/duplicate_keys.h5", "rb").read())
    first, size, entries = btree_chunk_keys(data, 2)
    if entries != 6 or size != 32:
        raise SystemExit("duplicate_keys.h5: unexpected chunk index")
    step = size + 8  # a key, then its child's address
    data[first + step + 8:first + step + size] = data[first + 8:first + size]
    open(f"{out}/duplicate_keys.h5", "wb").write(bytes(data))
    # Read as libhdf5 itself reads it (h5py shows the noise chunk at (0, 0)
    # and the fill value at (0, 256)): no bytes that are not in the file.
    cases.append(("duplicate_keys", "valid", AS_H5PY_READS))
    # N-bit (precision 12) chunks stored as 1 byte, large and small.
    for name, shape in (("nbit_cut_big", (1, 2048, 2048)), ("nbit_cut_small", (1, 64, 48))):
        values = (frames(shape, "<u2", 5) & 0xfff).astype("<u2")
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            t = h5py.h5t.STD_U16LE.copy()
            t.set_precision(12)
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_chunk(shape)
            set_nbit(dcpl)
            dsid = h5py.h5d.create(f.id, b"data", t, h5py.h5s.create_simple(shape), dcpl=dcpl)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, values)
            mask, chunk = dsid.read_direct_chunk((0, 0, 0))
            dsid.write_direct_chunk((0, 0, 0), chunk[:1], filter_mask=mask)
        cases.append((name, "hostile", None))
    # A scale-offset u16 chunk cut to 20 bytes (its header alone is 21).
    stack = frames((2, 40, 100), "<u2", 6)
    with h5py.File(f"{out}/scaleoffset_cut.h5", "w") as f:
        d = f.create_dataset("data", data=stack, chunks=(1, 40, 100), scaleoffset=0)
        mask, chunk = d.id.read_direct_chunk((0, 0, 0))
        d.id.write_direct_chunk((0, 0, 0), chunk[:20], filter_mask=mask)
    cases.append(("scaleoffset_cut", "hostile", None))
    # bzip2 chunks: cut to 5 bytes (the plugin spins for ever), and a valid
    # stream of 100 of the chunk's 12,288 bytes.
    small = frames((2, 64, 48), "<u4", 7)
    for name, payload in (("bzip2_cut", bz2.compress(small[0].tobytes())[:5]),
                          ("bzip2_short", bz2.compress(small[0].tobytes()[:100]))):
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            dsid = low_level(f, "data", small, (1, 64, 48),
                             [lambda p: p.set_filter(BZIP2_ID, h5py.h5z.FLAG_OPTIONAL, (9,))])
            for i in range(2):
                dsid.write_direct_chunk((i, 0, 0), bz2.compress(small[i].tobytes()), filter_mask=0)
            dsid.write_direct_chunk((0, 0, 0), payload, filter_mask=0)
        cases.append((name, "hostile", None))
    # Fletcher-32 over a chunk with one value changed (its checksum kept).
    with h5py.File(f"{out}/fletcher_bad_sum.h5", "w") as f:
        d = f.create_dataset("data", data=stack, chunks=(1, 40, 100), fletcher32=True)
        mask, chunk = d.id.read_direct_chunk((0, 0, 0))
        chunk = bytearray(chunk)
        chunk[10] ^= 0x40
        d.id.write_direct_chunk((0, 0, 0), bytes(chunk), filter_mask=mask)
    cases.append(("fletcher_bad_sum", "hostile", None))
    # Virtual data sets: the first frames taken from the data set itself,
    # and frames from a FIFO (made by the tests).
    layout = h5py.VirtualLayout(shape=(4, 40, 100), dtype="<u2")
    layout[0:2] = h5py.VirtualSource(".", "data", shape=(4, 40, 100))[0:2]
    layout[2:4] = h5py.VirtualSource(".", "data", shape=(4, 40, 100))[0:2]
    with h5py.File(f"{out}/vds_self.h5", "w") as f:
        f.create_virtual_dataset("data", layout)
    cases.append(("vds_self", "hostile", None))
    layout = h5py.VirtualLayout(shape=(2, 40, 100), dtype="<u2")
    layout[:] = h5py.VirtualSource("fifo_source.h5", "data", shape=(2, 40, 100))
    with h5py.File(f"{out}/vds_fifo.h5", "w") as f:
        f.create_virtual_dataset("data", layout)
    cases.append(("vds_fifo", "hostile", None))
    # Sources named by a pattern, the first a FIFO: the read must name it
    # without waiting on it. Not a case of cases.txt.
    dims = (2, 40, 100)
    vspace = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED, 40, 100))
    vspace.select_hyperslab((0, 0, 0), (h5py.h5s.UNLIMITED, 1, 1), (2, 1, 1), dims)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, b"fifo_block_%b.h5", b"data", h5py.h5s.create_simple(dims))
    with h5py.File(f"{out}/pattern_fifo.h5", "w") as f:
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U16LE, h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED, 40, 100)),
                        dcpl=dcpl)


def element_size_damaged(path, dataset):
    """The element size in the datatype message of dataset's object header
    (version 1, as libver earliest writes it) made 65,284 (its second byte
    set: 0xff04), as one damaged byte makes it; the message found by walking
    the header's messages."""
    with h5py.File(path, "r") as f:
        at = h5py.h5o.get_info(f[dataset].id).addr
    data = bytearray(open(path, "rb").read())
    if data[at] != 1:
        raise SystemExit(f"{path}: the object header of {dataset} is not of version 1")
    end = at + 16 + struct.unpack("<I", data[at + 8:at + 12])[0]
    at += 16
    while at + 8 <= end:
        kind, size = struct.unpack("<HH", data[at:at + 4])
        if kind == 3:  # the datatype message: class and version, bit fields, then the element size
            if struct.unpack("<I", data[at + 12:at + 16])[0] != 4:
                raise SystemExit(f"{path}: the elements of {dataset} are not of 4 bytes")
            data[at + 13] = 0xFF
            open(path, "wb").write(bytes(data))
            return
        at += 8 + size
    raise SystemExit(f"{path}: no datatype message in the object header of {dataset}")


def write_damaged_types(out, cases):
    """Data sets whose element size one damaged byte made 65,284 bytes (the
    values and fill value stored as 4-byte ones; libhdf5 takes the integers
    for 32-bit ones): a virtual data set of int32 with a fill value, int32
    frames in gzip chunks and stored contiguous, a virtual data set over a
    source so damaged, and one over a damaged virtual data set with a fill
    value of its own."""
    stack = frames((2, 16, 24), "<i4", 97)
    with h5py.File(f"{out}/type_leaf_ok.h5", "w", libver="earliest") as f:
        f.create_dataset("data", data=stack)

    def virtual(path, source, fill):
        layout = h5py.VirtualLayout(shape=stack.shape, dtype="<i4")
        layout[:] = h5py.VirtualSource(source, "data", shape=stack.shape)
        with h5py.File(path, "w", libver="earliest") as f:
            f.create_virtual_dataset("data", layout, fillvalue=fill)

    virtual(f"{out}/type_vds.h5", "type_leaf_ok.h5", 7)
    element_size_damaged(f"{out}/type_vds.h5", "data")
    with h5py.File(f"{out}/type_chunked.h5", "w", libver="earliest") as f:
        f.create_dataset("data", data=stack, chunks=(1, 16, 24), compression="gzip")
    element_size_damaged(f"{out}/type_chunked.h5", "data")
    with h5py.File(f"{out}/type_contiguous.h5", "w", libver="earliest") as f:
        f.create_dataset("data", data=stack)
    element_size_damaged(f"{out}/type_contiguous.h5", "data")
    with h5py.File(f"{out}/type_leaf.h5", "w", libver="earliest") as f:
        f.create_dataset("data", data=stack, fillvalue=3)
    element_size_damaged(f"{out}/type_leaf.h5", "data")
    virtual(f"{out}/type_source.h5", "type_leaf.h5", 5)
    virtual(f"{out}/type_mid.h5", "type_leaf_ok.h5", 6)
    element_size_damaged(f"{out}/type_mid.h5", "data")
    virtual(f"{out}/type_nested.h5", "type_mid.h5", 8)
    for name in ("type_vds", "type_chunked", "type_contiguous", "type_source", "type_nested"):
        cases.append((name, "hostile", None))


def virtual_over(out, codec, sources):
    """vds_CODEC.h5: a virtual data set of four frames over two data files of
    two frames each (vdssrc_CODEC_0.h5 and _1.h5), each written by write(f,
    frames)."""
    for i, (frames, write_source) in enumerate(sources):
        with h5py.File(f"{out}/vdssrc_{codec}_{i}.h5", "w") as f:
            write_source(f, frames)
    first = sources[0][0]
    layout = h5py.VirtualLayout(shape=(4,) + first.shape[1:], dtype=first.dtype)
    for i in range(2):
        layout[2 * i:2 * i + 2] = h5py.VirtualSource(f"vdssrc_{codec}_{i}.h5", "data", shape=first.shape)
    with h5py.File(f"{out}/vds_{codec}.h5", "w") as f:
        f.create_virtual_dataset("data", layout)


def direct_chunks(encode, cd_values, filter_id):
    def write_source(f, frames):
        dsid = low_level(f, "data", frames, (1,) + frames.shape[1:],
                         [lambda p: p.set_filter(filter_id, h5py.h5z.FLAG_OPTIONAL, cd_values)])
        for k in range(frames.shape[0]):
            dsid.write_direct_chunk((k, 0, 0), encode(frames[k]), filter_mask=0)
    return write_source


def write_routes(out, cases):
    """Virtual data sets over every codec decoded here, Blosc and bzip2
    frames and sums, a filter mask that skips one step of two, and frames
    that start inside a chunk."""
    stack = frames((4, 40, 100), "<u4", 11)
    fx = HDF5_FIXTURES
    for codec, source in (
            ("bslz4", direct_chunks(lambda a: fx.bitshuffle_lz4_chunk(a), (0, 0, 4, 0, 2), BSHUF_ID)),
            ("bszstd", direct_chunks(lambda a: fx.bitshuffle_zstd_chunk(a), BSHUF_ZSTD_CD, BSHUF_ID)),
            ("lz4", direct_chunks(lambda a: fx.lz4_chunk(a, 1024), (), LZ4_ID)),
            ("lzf", lambda f, a: f.create_dataset("data", data=a, chunks=(1, 40, 100), compression="lzf")),
            ("deflate", lambda f, a: f.create_dataset("data", data=a, chunks=(1, 20, 50), compression="gzip",
                                                      shuffle=True, fletcher32=True))):
        virtual_over(out, codec, [(stack[0:2], source), (stack[2:4], source)])
        cases.append((f"vds_{codec}", "valid", stack[2], 2, 1))
        cases.append((f"vds_{codec}_sum", "valid", stack[1:3].sum(axis=0), 1, 2, f"vds_{codec}"))
    # Frames whose left and right halves come from two data files: read by
    # libhdf5 in the reading process, through the filters registered there.
    for codec, encode, cd, fid in (("bslz4", lambda a: fx.bitshuffle_lz4_chunk(a), (0, 0, 4, 0, 2), BSHUF_ID),
                                   ("bszstd", lambda a: fx.bitshuffle_zstd_chunk(a), BSHUF_ZSTD_CD, BSHUF_ID),
                                   ("lz4", lambda a: fx.lz4_chunk(a, 1024), (), LZ4_ID)):
        halves = [np.ascontiguousarray(stack[:, :, :50]), np.ascontiguousarray(stack[:, :, 50:])]
        for i, half in enumerate(halves):
            with h5py.File(f"{out}/vdshalf_{codec}_{i}.h5", "w") as f:
                direct_chunks(encode, cd, fid)(f, half)
        layout = h5py.VirtualLayout(shape=stack.shape, dtype=stack.dtype)
        for i in range(2):
            layout[:, :, 50 * i:50 * i + 50] = h5py.VirtualSource(f"vdshalf_{codec}_{i}.h5", "data",
                                                                  shape=halves[i].shape)
        with h5py.File(f"{out}/vds_halves_{codec}.h5", "w") as f:
            f.create_virtual_dataset("data", layout)
        cases.append((f"vds_halves_{codec}", "valid", stack[3], 3, 1))
    # A chunk whose filter mask skips the first of two steps (shuffle, then
    # deflate): only deflate is undone for it.
    mixed = frames((2, 40, 100), "<u2", 12)
    with h5py.File(f"{out}/mask_partial.h5", "w") as f:
        dsid = low_level(f, "data", mixed, (1, 40, 100), [lambda p: p.set_shuffle(), lambda p: p.set_deflate(4)])
        dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, mixed)
        dsid.write_direct_chunk((0, 0, 0), zlib.compress(mixed[0].tobytes()), filter_mask=0b01)
    with h5py.File(f"{out}/mask_partial.h5", "r") as f:
        if f["data"].id.read_direct_chunk((0, 0, 0))[0] != 0b01:
            raise SystemExit("mask_partial.h5: the filter mask did not reach the file")
    cases.append(("mask_partial", "valid", mixed[0]))
    # Frames of three per chunk, in tiles of 16 x 32: frame 4 and the frames
    # 2 to 4 start inside a chunk.
    seven = frames((7, 40, 100), "<u2", 13)
    with h5py.File(f"{out}/box_inside_chunk.h5", "w") as f:
        f.create_dataset("data", data=seven, chunks=(3, 16, 32), compression="gzip")
    cases.append(("box_inside_chunk", "valid", seven[4], 4, 1))
    cases.append(("box_inside_chunk_sum", "valid", seven[2:5].astype("<u4").sum(axis=0), 2, 3, "box_inside_chunk"))
    # Blosc (bitshuffle and LZ4 inside) through the system's plugin, two
    # frames to a chunk; bzip2's sum.
    if not fixture_setup.only_plugin("libH5Zblosc.so"):
        raise SystemExit("the system's Blosc filter plugin (hdf5-filter-plugin-blosc-serial) is not installed")
    through_plugins(("libH5Zblosc.so",), write_blosc_ok, out, cases)
    cases.append(("bzip2_sum", "plugin", None, 0, 2, "bzip2_ok"))
    # An index entry at a real address that says the chunk holds 0 bytes.
    with h5py.File(f"{out}/zero_size_entry.h5", "w") as f:
        f.create_dataset("data", data=mixed, chunks=(1, 40, 100), compression="gzip")
    data = bytearray(open(f"{out}/zero_size_entry.h5", "rb").read())
    first, size, entries = btree_chunk_keys(data, 3)
    if entries != 2 or size != 40 or struct.unpack("<I", data[first:first + 4])[0] == 0:
        raise SystemExit("zero_size_entry.h5: unexpected chunk index")
    data[first:first + 4] = bytes(4)
    open(f"{out}/zero_size_entry.h5", "wb").write(bytes(data))
    with h5py.File(f"{out}/zero_size_entry.h5", "r") as f:
        try:
            f["data"][0]
        except Exception:
            pass
        else:
            raise SystemExit("zero_size_entry.h5: h5py reads the chunk of no bytes")
    cases.append(("zero_size_entry", "hostile", None))


def through_plugins(libraries, writer, out, cases):
    """writer(out, cases) in a process of its own whose HDF5 finds those
    installed plugins (fixture_setup.with_plugins), so that no file written
    after it goes through them; the cases it adds are kept."""
    def run():
        added = []
        writer(out, added)
        return added
    cases += fixture_setup.with_plugins([fixture_setup.only_plugin(name) for name in libraries], run)


def write_blosc_ok(out, cases):
    """Blosc through the system's plugin (with_plugins)."""
    eight = frames((5, 64, 48), "<u4", 14)
    with h5py.File(f"{out}/blosc_ok.h5", "w") as f:
        f.create_dataset("data", data=eight, chunks=(2, 64, 48), compression=BLOSC_ID,
                         compression_opts=(0, 0, 0, 0, 5, 2, 1))
    with h5py.File(f"{out}/blosc_ok.h5", "r") as f:
        if f["data"].id.get_create_plist().get_filter(0)[0] != BLOSC_ID:
            raise SystemExit("blosc_ok.h5: not written with Blosc")
    cases.append(("blosc_ok", "blosc", eight[1], 1, 1))
    cases.append(("blosc_sum", "blosc", eight[1:5].sum(axis=0), 1, 4, "blosc_ok"))


# Blosc's compressors by the filter's seventh parameter.
BLOSC_BLOSCLZ, BLOSC_LZ4, BLOSC_LZ4HC, BLOSC_ZLIB = 0, 1, 2, 4
BLOSC_FLAG_STORED = 0x02


def blosc_file(path, data, chunks, clevel, shuffle, compressor):
    with h5py.File(path, "w") as f:
        f.create_dataset("data", data=data, chunks=chunks, compression=BLOSC_ID,
                         compression_opts=(0, 0, 0, 0, clevel, shuffle, compressor))


def blosc_chunk_header(path):
    """The first chunk's stored bytes and its Blosc header (version, flags,
    element size, decoded bytes, block bytes, chunk bytes)."""
    with h5py.File(path, "r") as f:
        mask, raw = f["data"].id.read_direct_chunk((0,) * f["data"].ndim)
    if mask:
        raise SystemExit(f"{path}: the Blosc step was skipped")
    version, _, flags, elem, nbytes, block, cbytes = struct.unpack("<BBBBIII", raw[:16])
    return bytearray(raw), (version, flags, elem, nbytes, block, cbytes)


def write_blosc(out, cases):
    """Blosc chunks decoded here (LZ4, LZ4HC and zlib inside; no shuffle, the
    byte and the bit shuffle; 1- to 8-byte elements; blocks split into a
    stream per byte, a short last block, blocks of elements that fill no
    group of eight, a chunk stored as it is), read with no plugin at all;
    BloscLZ, read only through the system's plugin; damaged Blosc chunks.
    Written through the system's plugin (with_plugins)."""
    forms = (
        # name, type, shape, chunks, level, shuffle, compressor, first, count
        ("lz4_bit_u4", "<u4", (3, 100, 77), (1, 100, 77), 5, 2, BLOSC_LZ4, 1, 1),
        ("lz4hc_byte_u2", "<u2", (3, 517, 333), (3, 517, 333), 9, 1, BLOSC_LZ4HC, 2, 1),
        ("zlib_none_u1", "<u1", (2, 300, 200), (2, 300, 200), 5, 0, BLOSC_ZLIB, 1, 1),
        ("lz4_bit_f8", "<f8", (2, 517, 333), (2, 517, 333), 5, 2, BLOSC_LZ4, 0, 2),
        ("lz4_byte_i4", "<i4", (4, 64, 48), (2, 64, 48), 3, 1, BLOSC_LZ4, 1, 3),
        ("zlib_bit_u2", "<u2", (3, 64, 48), (1, 64, 48), 5, 2, BLOSC_ZLIB, 0, 3),
    )
    seen = set()
    for k, (form, dtype, shape, chunks, level, shuffle, compressor, first, count) in enumerate(forms):
        data = frames(shape, dtype, 30 + k)
        if data.dtype.itemsize == 1:
            data %= 11  # random bytes would not shrink, and Blosc's step would be skipped
        name = f"blosc_{form}"
        blosc_file(f"{out}/{name}.h5", data, chunks, level, shuffle, compressor)
        _, (version, flags, elem, nbytes, block, _) = blosc_chunk_header(f"{out}/{name}.h5")
        if elem != data.dtype.itemsize or version > 2:
            raise SystemExit(f"{name}: an unexpected Blosc header")
        seen.add("coded")
        if nbytes % block:
            seen.add("short last block")
        if block // elem % 8:
            seen.add("block of no whole groups of eight")
        want = data[first] if count == 1 else data[first:first + count].astype(np.int64).sum(axis=0)
        cases.append((name, "valid", want, first, count))
    # A chunk Blosc stored as it is (its data would not shrink): the Blosc
    # step of a file's writer is skipped instead, so it is written here, and
    # h5py reads it through the plugin.
    stored = frames((2, 64, 48), "<i4", 39)
    with h5py.File(f"{out}/blosc_stored_i4.h5", "w") as f:
        dsid = low_level(f, "data", stored, stored.shape,
                         [lambda p: p.set_filter(BLOSC_ID, h5py.h5z.FLAG_OPTIONAL,
                                                 (2, 2, 4, stored.nbytes, 5, 1, BLOSC_LZ4))])
        head = struct.pack("<BBBBIII", 2, 1, BLOSC_FLAG_STORED | 0x01 | 0x20, 4, stored.nbytes, 8192,
                           16 + stored.nbytes)
        dsid.write_direct_chunk((0, 0, 0), head + stored.tobytes(), filter_mask=0)
    seen.add("stored")
    cases.append(("blosc_stored_i4", "valid", stored[1], 1, 1))
    # The forms above must reach the decoder's every branch, whatever the
    # Blosc library writing them chose.
    missing = {"stored", "coded", "short last block", "block of no whole groups of eight"} - seen
    if missing:
        raise SystemExit(f"the Blosc fixtures have no {', '.join(sorted(missing))}")
    # A virtual data set over Blosc data files, frames and a sum across them.
    stack = frames((4, 40, 100), "<u4", 42)

    def source(f, part):
        f.create_dataset("data", data=part, chunks=(1, 40, 100), compression=BLOSC_ID,
                         compression_opts=(0, 0, 0, 0, 5, 2, BLOSC_LZ4))
    virtual_over(out, "blosc", [(stack[0:2], source), (stack[2:4], source)])
    cases.append(("vds_blosc", "valid", stack[2], 2, 1))
    cases.append(("vds_blosc_sum", "valid", stack[1:3].sum(axis=0), 1, 2, "vds_blosc"))
    # BloscLZ is Blosc's own codec, read through the plugin; with no plugin
    # the filter is named as not available.
    blosclz = frames((3, 64, 48), "<u4", 40)
    blosc_file(f"{out}/blosc_blosclz.h5", blosclz, (1, 64, 48), 5, 1, BLOSC_BLOSCLZ)
    cases.append(("blosc_blosclz", "blosc", blosclz[2], 2, 1))
    cases.append(("blosc_missing", "missing", None, 0, 1, "blosc_blosclz"))
    write_blosc_damaged(out, cases)


def write_blosc_damaged(out, cases):
    """One damaged chunk each, written over a valid bit-shuffled LZ4 chunk of
    blocks: a read must fail calling the file damaged."""
    data = frames((1, 1024, 256), "<u4", 41)
    blosc_file(f"{out}/blosc_source.h5", data, data.shape, 5, 2, BLOSC_LZ4)
    good, (_, _, _, nbytes, block, cbytes) = blosc_chunk_header(f"{out}/blosc_source.h5")
    os.remove(f"{out}/blosc_source.h5")
    if nbytes // block < 2 or cbytes != len(good):
        raise SystemExit("blosc_source.h5: fewer blocks than the damaged chunks need")
    first_start = struct.unpack("<I", good[16:20])[0]

    def put(at, value):
        def change(c):
            struct.pack_into("<I", c, at, value)
            return c
        return change

    def cut(c):
        return c[:len(c) // 2]

    def garbage_lengths(c):
        c[first_start:first_start + 4] = struct.pack("<I", 0x7FFFFFF0)
        return c

    def newer_format(c):
        c[0] = 9
        return c

    def both_shuffles(c):
        c[2] |= 0x01
        return c

    damages = (("cut", cut), ("too_long", put(4, nbytes + 4)), ("too_short", put(4, nbytes - 4)),
               ("no_block", put(8, 0)), ("chunk_shorter", put(12, cbytes - 64)),
               ("no_type", lambda c: c[:3] + b"\0" + c[4:]),
               ("start_outside", put(16, cbytes + 1000)), ("stream_outside", garbage_lengths),
               ("newer_format", newer_format), ("both_shuffles", both_shuffles))
    for label, damage in damages:
        name = f"blosc_damaged_{label}"
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            dsid = low_level(f, "data", data, data.shape,
                             [lambda p: p.set_filter(BLOSC_ID, h5py.h5z.FLAG_OPTIONAL,
                                                     (2, 2, 4, nbytes, 5, 2, BLOSC_LZ4))])
            dsid.write_direct_chunk((0, 0, 0), bytes(damage(bytearray(good))), filter_mask=0)
        # Blosc's own library must not give the frame back either (it refuses
        # the chunk, or misreads the header of a later format).
        with h5py.File(f"{out}/{name}.h5", "r") as f:
            try:
                read = f["data"][0]
            except Exception:
                read = None
            if read is not None and np.array_equal(read, data[0]):
                raise SystemExit(f"{name}.h5: the Blosc plugin reads the damaged chunk")
        cases.append((name, "hostile", None))
    # A chunk that says it is longer than stored reads as Blosc's library
    # reads it, from what is stored.
    with h5py.File(f"{out}/blosc_longer_said.h5", "w") as f:
        dsid = low_level(f, "data", data, data.shape,
                         [lambda p: p.set_filter(BLOSC_ID, h5py.h5z.FLAG_OPTIONAL,
                                                 (2, 2, 4, nbytes, 5, 2, BLOSC_LZ4))])
        dsid.write_direct_chunk((0, 0, 0), bytes(put(12, cbytes + 64)(bytearray(good))), filter_mask=0)
    cases.append(("blosc_longer_said", "valid", data[0]))


# ---- Blosc chunks as Blosc's library writes them, whatever the parameters say ----

def blosc_env_file(path, data, chunks, env, compressor=BLOSC_LZ4, shuffle=1, before=()):
    """A Blosc file written with Blosc's environment settings (its library
    honours BLOSC_COMPRESSOR and BLOSC_TYPESIZE over the filter's
    parameters); `before` are h5py's steps run ahead of Blosc."""
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        with h5py.File(path, "w") as f:
            dsid = low_level(f, "data", data, chunks,
                             [*before, lambda p: p.set_filter(BLOSC_ID, h5py.h5z.FLAG_OPTIONAL,
                                                              (0, 0, 0, 0, 5, shuffle, compressor))])
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, data)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def blosc_stored_header(path, frame=0):
    """The Blosc header of a frame's chunk (version, flags, typesize, decoded
    bytes, block bytes; Blosc being the last step written, its header opens
    the stored chunk), or None where the optional Blosc step was skipped
    (Blosc could not make the chunk shorter)."""
    with h5py.File(path, "r") as f:
        d = f["data"]
        mask, raw = d.id.read_direct_chunk((frame,) + (0,) * (d.ndim - 1))
        if mask & (1 << (d.id.get_create_plist().get_nfilters() - 1)):
            return None
    version, _, flags, elem, nbytes, block = struct.unpack("<BBBBII", raw[:12])
    return version, flags, elem, nbytes, block


def repeated_beyond_window(seed, copy, gap, frame_bytes):
    """A frame of two copies of the same random bytes farther apart than
    deflate's window (32 KiB), zeros between and after them: deflate (level
    1) cannot shorten the repeat and keeps the copies' bytes as they are;
    Blosc's LZ4 of the byte-shuffled output can, where the two copies lie a
    whole number of elements apart in it (a few random bytes after the first
    copy move the second), so Blosc's optional step is kept. The first
    frame from `seed` on whose deflated length is no whole number of 4-byte
    elements is taken. Its elements are signed (random bytes span the whole
    range, which a 32-bit image holds signed)."""
    for s in range(seed, seed + 64):
        rng = np.random.default_rng(s)
        r = rng.integers(0, 256, copy, dtype=np.uint8)
        for shift in range(4):
            frame = np.concatenate([r, rng.integers(0, 256, shift, dtype=np.uint8), np.zeros(gap, np.uint8), r])
            frame = np.concatenate([frame, np.zeros(frame_bytes - frame.size, np.uint8)]).tobytes()
            deflated = zlib.compress(frame, 1)
            # Pieces of the copy found twice in deflate's output, a whole
            # number of elements apart (deflate's block headers cut the rest).
            aligned = 0
            for at in range(0, copy - 64, 1000):
                piece = r[at:at + 64].tobytes()
                first = deflated.find(piece)
                second = deflated.find(piece, first + 1)
                aligned += 0 <= first < second and (second - first) % 4 == 0
            if len(deflated) % 4 and aligned >= 8:
                return np.frombuffer(frame, "<i4")
    raise SystemExit("no frame whose deflated form Blosc shortens to no whole elements")


def repeated_blocks(seed, block, copies, tail):
    """A frame of `copies` copies of `block` random bytes and `tail` zeros:
    the LZ4 filter with blocks of that size compresses each block alone and
    keeps random ones as they are, Blosc's LZ4 finds the copies. Signed
    elements, as above."""
    r = np.random.default_rng(seed).integers(0, 256, block, dtype=np.uint8)
    return np.frombuffer(np.concatenate([np.tile(r, copies), np.zeros(tail, np.uint8)]).tobytes(), "<i4")


def write_blosc_as_written(out, cases):
    """Chunks whose header says other than the filter's parameters: BloscLZ
    and Zstd under parameters that say LZ4 (read through the plugin), zlib
    under parameters that say BloscLZ, typesizes other than the element's
    (blocks of no whole elements), Blosc after deflate and after LZ4 (a
    length of no whole elements), and blocks of exactly 128 elements split
    into a stream per byte. Each is checked to hold what it is meant to.
    Written through Blosc's plugin and the LZ4 one where it is installed
    (with_plugins)."""
    big = frames((3, 95, 79), "<u4", 60)  # frames of 30020 bytes: no whole 3- or 7-byte typesizes
    small = frames((4, 8, 16), "<u4", 61)
    # Frames that deflate (level 1) or the LZ4 filter (blocks of 4096 bytes)
    # leave for Blosc to shorten, to lengths of no whole elements.
    deflated = np.stack([repeated_beyond_window(80 + 100 * k, 33000, 3000, 4 * 128 * 136).reshape(128, 136)
                         for k in range(2)])
    lz4ed = np.stack([repeated_blocks(90 + k, 4096, 4, 64).reshape(16, 257) for k in range(2)])
    lz4_plugin = fixture_setup.only_plugin("libh5lz4.so")
    rows = [
        # name, data, chunks, env, compressor, shuffle, before, header format, header typesize
        ("blosc_env_blosclz", big, (1, 95, 79), {"BLOSC_COMPRESSOR": "blosclz"}, BLOSC_LZ4, 1, (), 0, 4),
        ("blosc_env_zstd", big, (1, 95, 79), {"BLOSC_COMPRESSOR": "zstd"}, BLOSC_LZ4, 2, (), 4, 4),
        ("blosc_env_zlib", big, (1, 95, 79), {"BLOSC_COMPRESSOR": "zlib"}, BLOSC_BLOSCLZ, 1, (), 3, 4),
        ("blosc_env_lz4", big, (1, 95, 79), {"BLOSC_COMPRESSOR": "lz4"}, BLOSC_BLOSCLZ, 1, (), 1, 4),
        ("blosc_typesize3_byte", big, (1, 95, 79), {"BLOSC_TYPESIZE": "3"}, BLOSC_LZ4, 1, (), 1, 3),
        ("blosc_typesize7_bit", big, (1, 95, 79), {"BLOSC_TYPESIZE": "7"}, BLOSC_LZ4, 2, (), 1, 7),
        ("blosc_typesize2_zlib", big, (1, 95, 79), {"BLOSC_TYPESIZE": "2"}, BLOSC_ZLIB, 1, (), 3, 2),
        ("blosc_after_deflate", deflated, (1, 128, 136), {}, BLOSC_LZ4, 1, (lambda p: p.set_deflate(1),), 1, 4),
        ("blosc_split_128", small, (1, 8, 16), {}, BLOSC_LZ4, 1, (), 1, 4),
    ]
    if lz4_plugin:
        rows.append(("blosc_after_lz4", lz4ed, (1, 16, 257), {}, BLOSC_LZ4, 1,
                     (lambda p: p.set_filter(LZ4_ID, h5py.h5z.FLAG_OPTIONAL, (4096,)),), 1, 4))
    for name, data, chunks, env, compressor, shuffle, before, form, typesize in rows:
        path = f"{out}/{name}.h5"
        blosc_env_file(path, data, chunks, env, compressor, shuffle, before)
        for frame in range(len(data)):
            header = blosc_stored_header(path, frame)
            if header is None:
                raise SystemExit(f"{name}: Blosc's step skipped in frame {frame}")
            version, flags, elem, nbytes, block = header
            if flags >> 5 != form or elem != typesize:
                raise SystemExit(f"{name}: Blosc wrote format {flags >> 5}, typesize {elem}")
            if name == "blosc_split_128" and (block // elem != 128 or flags & 0x10):
                raise SystemExit(f"{name}: not a block of 128 elements split by bytes")
            if elem in (3, 7) and block % elem == 0 and nbytes % elem == 0:
                raise SystemExit(f"{name}: every block holds whole elements")
            if before and (nbytes % elem == 0 or not flags & 0x01):
                raise SystemExit(f"{name}: Blosc was given whole elements or did not shuffle them")
        # Through the plugin (and h5py's LZ4), as Blosc's library reads it.
        kind = "blosc" if form in (0, 4) else "valid"
        cases.append((name, kind, data[1], 1, 1))
    cases.append(("blosc_env_blosclz_sum", "blosc", big[0:3].astype(np.int64).sum(axis=0), 0, 3,
                  "blosc_env_blosclz"))
    cases.append(("blosc_env_missing", "missing", None, 0, 1, "blosc_env_blosclz"))


def write_filter_masks(out, cases):
    """Bitshuffle with Zstandard inside (bitshuffle's plugin writes it for
    hdf5plugin.Bitshuffle(cname="zstd")), checked by this script's own
    decoder; bitshuffle with a compression no decoder knows; a pipeline whose
    optional filter was absent when it was written, skipped in every chunk
    (the chunks' filter mask says so), and the same with one chunk that
    needs it."""
    fx = HDF5_FIXTURES
    stack = frames((3, 64, 96), "<u4", 90)
    with h5py.File(f"{out}/bszstd_ok.h5", "w") as f:
        direct_chunks(lambda a: fx.bitshuffle_zstd_chunk(a), BSHUF_ZSTD_CD, BSHUF_ID)(f, stack)
    with h5py.File(f"{out}/bszstd_ok.h5", "r") as f:
        for k in range(3):
            mask, chunk = f["data"].id.read_direct_chunk((k, 0, 0))
            if mask or not np.array_equal(fx.bitunshuffle_zstd_chunk(chunk, "<u4", stack[k].size),
                                          stack[k].reshape(-1)):
                raise SystemExit("bszstd_ok.h5: the chunks do not hold the frames written")
    cases.append(("bszstd_ok", "valid", stack[1], 1, 1))
    cases.append(("bszstd_sum", "valid", stack.astype(np.int64).sum(axis=0), 0, 3, "bszstd_ok"))
    with h5py.File(f"{out}/bsunknown.h5", "w") as f:
        direct_chunks(lambda a: fx.bitshuffle_lz4_chunk(a), (0, 4, 4, 0, 7), BSHUF_ID)(f, stack[:2])
    cases.append(("bsunknown", f"filter:{BSHUF_ID}", None))
    # Deflate after the absent filter, so that the chunks are filtered all
    # the same, only not by it.
    plain = frames((3, 40, 100), "<u2", 91)
    for name, needed in (("optional_skipped", None), ("optional_needed", 1)):
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            dsid = low_level(f, "data", plain, (1, 40, 100),
                             [lambda p: p.set_filter(OPTIONAL_ABSENT_ID, h5py.h5z.FLAG_OPTIONAL, ()),
                              lambda p: p.set_deflate(4)])
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, plain)
            if needed is not None:
                # Written where the filter was there: its step (here the
                # identity) not skipped.
                dsid.write_direct_chunk((needed, 0, 0), zlib.compress(plain[needed].tobytes()), filter_mask=0)
        with h5py.File(f"{out}/{name}.h5", "r") as f:
            masks = [f["data"].id.read_direct_chunk((k, 0, 0))[0] for k in range(3)]
        if masks != ([1, 1, 1] if needed is None else [1, 0, 1]):
            raise SystemExit(f"{name}.h5: the chunks' filter masks are {masks}")
    cases.append(("optional_skipped", "valid", plain[2], 2, 1))
    cases.append(("optional_skipped_sum", "valid", plain.astype(np.int64).sum(axis=0), 0, 3, "optional_skipped"))
    cases.append(("optional_needed_other", "valid", plain[2], 2, 1, "optional_needed"))
    cases.append(("optional_needed", f"filter:{OPTIONAL_ABSENT_ID}", None, 1, 1))


def plain_bitshuffle_chunk(arr):
    """A chunk as bitshuffle's plugins that know no Zstandard write it for
    hdf5plugin.Bitshuffle(cname="zstd"): the blocks of bitshuffle's default
    size, bit-transposed and stored as they are, without a header, then the
    trailing elements; as long as the chunk."""
    flat = np.ascontiguousarray(arr).reshape(-1)
    e = flat.dtype.itemsize
    block = max(128, (8192 // e) // 8 * 8)
    grouped = flat.size - flat.size % 8
    parts = [HDF5_FIXTURES.bitshuffle_block(flat[k:min(k + block, grouped)]) for k in range(0, grouped, block)]
    chunk = b"".join(parts) + flat[grouped:].tobytes()
    if len(chunk) != flat.nbytes or struct.unpack(">Q", chunk[:8])[0] == flat.nbytes:
        raise SystemExit("the plain bitshuffle chunk could pass for a framed one")
    return chunk


def plain_bitshuffle_values(path, dataset, written):
    """The values h5py reads where a bitshuffle plugin is installed and reads
    the file (Debian's bitshuffle package holds one); the values written
    where none is. The plugin is loaded in a process of its own: the next
    files of this script, which declare bitshuffle too, must not go through
    its set-local callback."""
    def read():
        try:
            with h5py.File(path, "r") as f:
                return f[dataset][1]
        except (OSError, KeyError):
            return written
    bshuf = fixture_setup.only_plugin("libh5bshuf.so")
    return fixture_setup.with_plugins([bshuf], read) if bshuf else written


def write_refusals(out, cases):
    """Bitshuffle under compression 3 as this system's plugin writes it (the
    chunks plain), read plainly and behind an external-link master, and a
    chunk of it that is neither plain nor framed; files each refused for a
    reason the refusal must name: a master whose data file was never
    written, a filter not available stored with its whole name, a data set
    whose external raw file is missing."""
    stack = frames((3, 64, 48), "<u4", 95)
    with h5py.File(f"{out}/bsplain_data_000001.h5", "w") as f:
        f.create_group("entry/data")
        direct_chunks(plain_bitshuffle_chunk, BSHUF_ZSTD_CD, BSHUF_ID)(f["entry/data"], stack)
    with h5py.File(f"{out}/bsplain_data_000001.h5", "r") as f:
        for k in range(3):
            mask, chunk = f["/entry/data/data"].id.read_direct_chunk((k, 0, 0))
            if mask or len(chunk) != stack[k].nbytes:
                raise SystemExit("bsplain_data_000001.h5: the chunks are not stored plain")
    with h5py.File(f"{out}/bsplain_master.h5", "w") as m:
        m["/entry/data/data_000001"] = h5py.ExternalLink("bsplain_data_000001.h5", "/entry/data/data")
    read = plain_bitshuffle_values(f"{out}/bsplain_data_000001.h5", "/entry/data/data", stack[1])
    cases.append(("bsplain", "valid", read, 1, 1, "bsplain_data_000001"))
    cases.append(("bsplain_master", "valid", read, 1, 1, "bsplain_master"))
    with h5py.File(f"{out}/bsplain_cut.h5", "w") as f:
        direct_chunks(lambda a: plain_bitshuffle_chunk(a)[:-4], BSHUF_ZSTD_CD, BSHUF_ID)(f, stack)
    cases.append(("bsplain_cut", "hostile", None))
    # The master of a collection whose data file is still to come.
    with h5py.File(f"{out}/gone_master.h5", "w") as m:
        m["/entry/data/data_000001"] = h5py.ExternalLink("gone_data_000001.h5", "/entry/data/data")
    cases.append(("data_gone", "refused", None, 0, 1, "gone_master"))
    # bzip2 stored with the name its plugin gives it (read with no plugin).
    if fixture_setup.only_plugin("libh5bz2.so"):
        through_plugins(("libh5bz2.so",), write_named_filter, out, cases)
    # External raw storage whose raw file is not there.
    with h5py.File(f"{out}/ext_missing.h5", "w") as f:
        f.create_dataset("data", shape=(2, 16, 24), dtype="<u2", external=[("ext_missing.raw", 0, 2 * 16 * 24 * 2)])
    if os.path.exists(f"{out}/ext_missing.raw"):
        os.remove(f"{out}/ext_missing.raw")
    cases.append(("ext_missing", "refused", None))


def newer_header_chunks(data, addr):
    """The chunks of the version 2 object header at addr: [(where its
    messages' length or a continuation message's address and length are
    stored, the chunk's start, its length with signature and checksum)],
    the first chunk first; found by the format's own fields, or the script
    fails."""
    if data[addr:addr + 4] != b"OHDR" or data[addr + 4] != 2:
        raise SystemExit("no version 2 object header at %d" % addr)
    flags = data[addr + 5]
    at = addr + 6 + (16 if flags & 0x20 else 0) + (4 if flags & 0x10 else 0)
    width = 1 << (flags & 3)
    length = int.from_bytes(data[at:at + width], "little")
    chunks = [(at, addr, at + width - addr + length + 4)]
    header = 6 if flags & 0x04 else 4
    todo = [(at + width, at + width + length)]
    while todo:
        pos, end = todo.pop()
        while pos + header <= end:
            kind, size = data[pos], int.from_bytes(data[pos + 1:pos + 3], "little")
            if kind == 0x10:
                start, length = struct.unpack_from("<QQ", data, pos + header)
                if data[start:start + 4] != b"OCHK":
                    raise SystemExit("a continuation message that names no continuation chunk")
                chunks.append((pos + header, start, length))
                todo.append((start + 4, start + length - 4))
            pos += header + size
    return chunks


def write_newer_headers(out, cases):
    """Masters in the newer formats (libver v108 and latest) whose group
    /entry, given its NeXus attributes after it was made, continues its
    header in a chunk of its own; each copy damaged in one way that libhdf5
    could be led by: a checksum changed (the first chunk's, the
    continuation chunk's), a continuation chunk outside the file, longer
    than the file, cut short of its messages, or without its signature, the
    first chunk cut short of its messages; one whose group tracks the
    creation order of its attributes (longer message headers)."""
    stack = frames((3, 40, 100), "<u2", 97)

    def master(path, libver, tracked=False):
        with h5py.File(path, "w", libver=libver) as f:
            entry = f.create_group("entry", track_order=tracked)
            entry.create_dataset("data/data", data=stack, chunks=(1, 40, 100), compression="gzip")
            entry["instrument/detector/detector_distance"] = 0.2
        with h5py.File(path, "a", libver=libver) as f:
            for name in ("entry", "entry/data", "entry/instrument", "entry/instrument/detector"):
                f[name].attrs["NX_class"] = "NX" + name.rsplit("/", 1)[-1]
            f["entry"].attrs["default"] = "data"
            f["entry"].attrs["start_time"] = "2024-01-01T00:00:00"
            f["entry/sample/name"] = "lysozyme"
            addr = h5py.h5o.get_info(f["entry"].id).addr
        data = bytearray(open(path, "rb").read())
        chunks = newer_header_chunks(data, addr)
        if len(chunks) < 2:
            raise SystemExit(f"{path}: /entry's header has no continuation chunk")
        return data, chunks

    def damaged(name, data, change):
        copy = bytearray(data)
        change(copy)
        open(f"{out}/{name}.h5", "wb").write(bytes(copy))
        cases.append((name, "hostile", None))

    def flip(at):
        return lambda d: d.__setitem__(at, d[at] ^ 0x01)

    def put(at, value):
        return lambda d: d.__setitem__(slice(at, at + 8), struct.pack("<Q", value))

    for libver in ("latest", "v108"):
        data, chunks = master(f"{out}/header_{libver}.h5", libver)
        # Undamaged, each reads as h5py reads it.
        cases.append((f"header_{libver}", "valid", stack[0]))
        (first_field, first, first_length), (field, start, length) = chunks[0], chunks[1]
        size = len(data)
        damaged(f"header_{libver}_continuation_sum", data, flip(start + length - 1))
        if libver == "v108":
            continue
        damaged("header_first_sum", data, flip(first + first_length - 2))
        damaged("header_continuation_outside", data, put(field, size + 4096))
        damaged("header_continuation_longer", data, put(field + 8, 2 * size))
        damaged("header_continuation_cut", data, put(field + 8, length - 8))
        damaged("header_continuation_signature", data, lambda d: d.__setitem__(slice(start, start + 4), b"OCHX"))
        width = 1 << (data[first + 5] & 3)
        stated = int.from_bytes(data[first_field:first_field + width], "little")
        shorter = (stated - 3).to_bytes(width, "little")
        damaged("header_first_cut", data, lambda d: d.__setitem__(slice(first_field, first_field + width), shorter))
    data, chunks = master(f"{out}/header_tracked.h5", "latest", tracked=True)
    cases.append(("header_tracked", "valid", stack[0]))
    if not data[chunks[0][1] + 5] & 0x04:
        raise SystemExit("header_tracked.h5: /entry's header does not track its attributes' creation order")
    damaged("header_tracked_continuation_outside", data, put(chunks[1][0], len(data) + 4096))


def write_named_filter(out, cases):
    """Through the system's bzip2 plugin (with_plugins)."""
    small = frames((2, 16, 24), "<u2", 96)
    with h5py.File(f"{out}/named_filter.h5", "w") as f:
        f.create_dataset("data", data=small, chunks=(1, 16, 24), compression=BZIP2_ID, compression_opts=(9,))
    with h5py.File(f"{out}/named_filter.h5", "r") as f:
        name = f["data"].id.get_create_plist().get_filter(0)[3]
    if not name.startswith(b"HDF5 bzip2 filter;") or len(name) <= 32:
        raise SystemExit(f"named_filter.h5: the filter's name is {name!r}")
    cases.append(("named_filter", f"filter:{BZIP2_ID}", None))


# ---- Plugins that never answer: reads stopped by their time limit ----

STALL_PLUGIN_C = r"""
#include <H5PLextern.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
static size_t stall(unsigned flags, size_t n, const unsigned cd[], size_t nbytes, size_t *size, void **buf)
{
    (void)flags; (void)n; (void)cd; (void)size; (void)buf;
#if MODE == 0
    for (;;) sleep(1000);
#elif MODE == 1
    for (volatile unsigned long k = 0;; k++) {}
#elif MODE == 2
    _exit(0);
#elif MODE == 3
    *(volatile int *)0 = 1; /* SIGSEGV */
#elif MODE == 4
    abort(); /* SIGABRT */
#elif MODE == 5
    { /* SIGBUS: a page of an empty file read through its mapping */
        FILE *f = tmpfile();
        volatile char *p = f ? mmap(NULL, 4096, PROT_READ, MAP_SHARED, fileno(f), 0) : MAP_FAILED;
        if (p != MAP_FAILED) (void)p[0];
        raise(SIGBUS);
    }
#elif MODE == 6
    { volatile int zero = 0; volatile int q = 1 / zero; (void)q; raise(SIGFPE); } /* SIGFPE */
#else
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("ud2"); /* SIGILL */
#endif
    raise(SIGILL);
#endif
    return nbytes;
}
static const H5Z_class2_t cls = {H5Z_CLASS_T_VERS, FILTER_ID, 1, 1, "stall", NULL, NULL, stall};
H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
const void *H5PLget_plugin_info(void) { return &cls; }
"""
# mode: how the plugin's decode never answers; each its own private filter id.
STALL_PLUGINS = (("stall_sleep", 0, 32760), ("stall_spin", 1, 32761), ("stall_exit", 2, 32762))
# Plugins that fault in the middle of the decode, ending the reading process
# by SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL.
CRASH_PLUGINS = (("crash_segv", 3, 32763), ("crash_abort", 4, 32764), ("crash_bus", 5, 32765),
                 ("crash_fpe", 6, 32766), ("crash_ill", 7, 32767))


def write_stalling(out, cases):
    """A data set of a private filter each, whose plugin (built here, in
    plugins/NAME beside the files) sleeps, spins, or ends the process in
    the middle of the decode, or faults there (kind "crashing": a null
    pointer written, abort(), a mapped page past its file's end, a division
    by zero, an illegal instruction), and a file whose listing holds a value
    stored through the sleeping plugin. If no compiler is here the cases are
    left out (the tests report them as skipped)."""
    import shutil
    import subprocess
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return
    source = f"{out}/stall_plugin.c"
    with open(source, "w") as f:
        f.write(STALL_PLUGIN_C)
    data = frames((2, 16, 24), "<u2", 70)
    plugins = [(name, mode, fid, "stalling") for name, mode, fid in STALL_PLUGINS]
    plugins += [(name, mode, fid, "crashing") for name, mode, fid in CRASH_PLUGINS]
    for name, mode, fid, kind in plugins:
        folder = f"{out}/plugins/{name}"
        os.makedirs(folder)
        subprocess.run([cc, "-shared", "-fPIC", "-O1", f"-DMODE={mode}", f"-DFILTER_ID={fid}",
                        "-I/usr/include/hdf5/serial", source, "-o", f"{folder}/libstall.so"], check=True)
        with h5py.File(f"{out}/{name}.h5", "w") as f:
            dsid = low_level(f, "data", data, (1, 16, 24),
                             [lambda p: p.set_filter(fid, h5py.h5z.FLAG_OPTIONAL, ())])
            for k in range(2):
                dsid.write_direct_chunk((k, 0, 0), data[k].tobytes(), filter_mask=0)
        cases.append((name, kind, None))
    os.remove(source)
    # A frame stored plainly beside a value of the listing stored through
    # the sleeping plugin: the read of the file's structure (which lists
    # that value) is what stalls, before any frame is asked for.
    os.makedirs(f"{out}/plugins/stall_listing")
    os.symlink("../stall_sleep/libstall.so", f"{out}/plugins/stall_listing/libstall.so")
    with h5py.File(f"{out}/stall_listing.h5", "w") as f:
        f.create_dataset("data", data=data)
        f.create_group("/entry/instrument/detector")
        value = np.array([0.25])
        dsid = low_level(f, "/entry/instrument/detector/count_time", value, (1,),
                         [lambda p: p.set_filter(STALL_PLUGINS[0][2], h5py.h5z.FLAG_OPTIONAL, ())])
        dsid.write_direct_chunk((0,), value.tobytes(), filter_mask=0)
    cases.append(("stall_listing", "stalling", None))
    # A pattern-named master (pattern_stall.h5, blocks of two whole frames)
    # whose block 0 is that file: its master's structure reads in a moment,
    # the block's stalls.
    shutil.copyfile(f"{out}/stall_listing.h5", f"{out}/pattern_stall_0.h5")
    dims = data.shape
    vspace = h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + dims[1:])
    vspace.select_hyperslab((0, 0, 0), (h5py.h5s.UNLIMITED, 1, 1), (dims[0], 1, 1), dims)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, b"pattern_stall_%b.h5", b"data", h5py.h5s.create_simple(dims))
    with h5py.File(f"{out}/pattern_stall.h5", "w") as f:
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U16LE,
                        h5py.h5s.create_simple(dims, (h5py.h5s.UNLIMITED,) + dims[1:]), dcpl=dcpl)


def h5py_values(path, first, count):
    with h5py.File(path, "r") as f:
        d = f["data"] if "data" in f else f["entry/data/data"]
        if d.ndim != 3:
            return d[...]
        if count == 1:
            return d[first]
        return d[first:first + count].astype(np.int64).sum(axis=0)


def write(out):
    global LIB
    LIB = hdf5_library()
    cases = []
    write_valid(out, cases)
    write_hostile(out, cases)
    write_damaged_types(out, cases)
    write_routes(out, cases)
    through_plugins(("libH5Zblosc.so",), write_blosc, out, cases)
    through_plugins(("libH5Zblosc.so", "libh5lz4.so"), write_blosc_as_written, out, cases)
    write_filter_masks(out, cases)
    write_refusals(out, cases)
    write_newer_headers(out, cases)
    write_stalling(out, cases)
    # The expectations are h5py's reads as a beamline's machine makes them:
    # Blosc and bzip2 through the system's plugins where they are installed,
    # LZ4 and bitshuffle through theirs.
    libraries = ("libH5Zblosc.so", "libh5bz2.so", "libh5lz4.so", "libh5bshuf.so")
    fixture_setup.with_plugins([fixture_setup.only_plugin(name) for name in libraries], write_expectations, out,
                               cases)


def write_expectations(out, cases):
    """cases.txt and each case's NAME.npy (with_plugins)."""
    bzip2 = fixture_setup.only_plugin("libh5bz2.so")
    lz4 = fixture_setup.only_plugin("libh5lz4.so")
    # A bitshuffle plugin that decodes Zstandard, where one is installed:
    # h5py's read is then the expectation (none of Debian's does).
    global BSHUF_ZSTD_READ
    if fixture_setup.only_plugin("libh5bshuf.so"):
        try:
            BSHUF_ZSTD_READ = bool(h5py_values(f"{out}/bszstd_ok.h5", 0, 1).size)
        except Exception:
            BSHUF_ZSTD_READ = False
    with open(f"{out}/cases.txt", "w") as listing:
        for case in cases:
            name, kind, written = case[:3]
            first, count = case[3:5] if len(case) > 3 else (0, 1)
            file = case[5] if len(case) > 5 else name
            listing.write(f"{name} {kind} {first} {count} {file}\n")
            if kind in ("hostile", "missing", "stalling", "crashing", "refused") or kind.startswith("filter:") or (
                    written is None and kind == "plugin" and not bzip2):
                continue
            # The values expected are h5py's read of the file, which must
            # also be the values written; where h5py has no decoder (our own
            # filters here), the values written.
            read = written
            undecodable = name in ("bslz4_block0", "bsplain", "bsplain_master") or name.startswith(
                ("vds_bslz4", "vds_halves_bslz4")) or (
                name.startswith(("bszstd", "vds_bszstd", "vds_halves_bszstd")) and not BSHUF_ZSTD_READ) or (
                name.startswith(("vds_lz4", "vds_halves_lz4")) and not lz4)
            if not undecodable and (kind != "plugin" or bzip2):
                read = h5py_values(f"{out}/{file}.h5", first, count)
            if not (written is None or isinstance(written, str) or np.array_equal(read, written)):
                raise SystemExit(f"{name}: h5py reads other values than were written")
            np.save(f"{out}/{name}.npy", read)


if __name__ == "__main__":
    fixture_setup.replace_folder(sys.argv[1], write)
