#!/usr/bin/python3
"""Writes the HDF5 test files into the folder given as the first argument.

h5py writes every shape, type, link kind and the built-in compressions. The
LZ4 (32004) and bitshuffle-LZ4 (32008) chunks are encoded here with numpy and
the lz4 module and stored with write_direct_chunk, so the files do not depend
on any HDF5 filter plugin (none is loaded: fixture_setup); where the LZ4 plugin
is installed, a copy is also written through it alone as an independent encoder. The expected pixel values
are stored beside the files as .npy so the tests compare against them.

    make-fixtures-hdf5.py OUTDIR            the test fixtures
    make-fixtures-hdf5.py --eiger16m FILE   one 4150 x 4371 uint32 frame, bitshuffle-LZ4 (LZ4,
                                            deflate, deflate in tiles beside)
    make-fixtures-hdf5.py --eiger16m-routes FILE
                                            that frame (FILE written first when missing) in
                                            Blosc (FILE less .h5, _blosc.h5) and as a virtual
                                            data set over FILE (_vds.h5)
    make-fixtures-hdf5.py --eiger16m-series N FILE
                                            N such frames in one data set, one chunk each
    make-fixtures-hdf5.py --eiger9m-stack N FILE
                                            N 3110 x 3269 uint32 frames, one chunk each,
                                            bitshuffle-LZ4 (/entry/data/data) and deflate
                                            (/entry/data/data_gzip)
    make-fixtures-hdf5.py --pattern-blocks N DIR [STORAGE [WxH [SOURCE [F [TYPE]]]]]
                                            in DIR: N block files pat_<k>.h5 of F (1) 64 x 48
                                            (or W x H) frames each, of TYPE (uint32, or int16:
                                            the master's uint32 then a conversion), stored as STORAGE:
                                            bslz4 (bitshuffle-LZ4 chunks, the default), gzip
                                            (deflate chunks), contiguous or compact; the master
                                            pattern.h5 naming them "pat_%b.h5", each block's
                                            source selected as SOURCE: all (the default, as
                                            HDF5's own example writes it) or slab (a hyperslab
                                            of its frames, after a decoy frame the block file
                                            holds first); the same N * F frames as one stack
                                            (stack.h5, of the same storage) and their values
                                            (frames.npy)
    make-fixtures-hdf5.py --pattern-crowd N DIR
                                            in DIR: the 10 contiguous blocks of --pattern-blocks
                                            10 (their master pattern.h5, stack.h5 the plain file
                                            of the same frames) among N other, empty files
                                            (shot_<k>.cbf), as a collection's folder that other
                                            runs' files crowd
    make-fixtures-hdf5.py --pattern-links N DIR
                                            in DIR: N blocks pat_<k>.h5 of one and the same 16 x 8
                                            uint32 frame (frame.npy its values), hard links to a
                                            few files, their master pattern.h5
    make-fixtures-hdf5.py --strided DIR
                                            in DIR: long.h5, 100 Eiger 1M frames (1030 x 1065
                                            uint32 counts, deflate, one chunk a frame);
                                            every2.h5, a virtual data set of every second of
                                            them; every4.h5, one of every second frame of
                                            every2.h5 (two levels of strided mappings)
    make-fixtures-hdf5.py --pattern-16m FILE
                                            beside the Eiger 16M frame file (written first
                                            when missing): its copy as block 0 of a "%b"
                                            master (FILE less .h5, _pat_0.h5 and _pat.h5)
    make-fixtures-hdf5.py --vds-irregular N DIR
                                            DIR (written whole): irregular.h5, /data one int32
                                            frame of 8,192 columns over N mappings, each an
                                            irregular selection (runs of 8 columns, every
                                            second run, in 16 rows, and one element of the
                                            last row) taking the whole of a 1-D source of
                                            65,537 elements (src_0.h5 to src_3.h5, N/4 each);
                                            plain.h5, a small ordinary frame
    make-fixtures-hdf5.py --vds-frames N DIR [SIDE]
                                            DIR/frames.h5 (DIR written whole): /data_lz4, N
                                            SIDE x SIDE (16) int32 frames in LZ4 (32004), a chunk each,
                                            and /data, a virtual data set of N one-frame
                                            mappings onto them in the same file (source ".")
    make-fixtures-hdf5.py --vds-modules N DIR [ROWS COLUMNS]
                                            DIR (written whole): module_<k>_<m>.h5, 2 N half
                                            frames (ROWS x COLUMNS uint16, 512 x 1028 unless
                                            given, deflate) and master.h5, /data a virtual
                                            data set of N 2 ROWS x COLUMNS frames,
                                            each its two modules' halves
"""
import os
import struct
import sys

import fixture_setup  # before h5py: no HDF5 filter plugins
import h5py
import lz4.block
import numpy as np
from h5py import h5d, h5p, h5s, h5t, h5z

LZ4_ID, BSHUF_ID, LZF_ID = 32004, 32008, 32000


def bitshuffle_block(block):
    """The bit transpose of bitshuffle for one block (element count a multiple of 8)."""
    n = block.size
    e = block.dtype.itemsize
    b = np.ascontiguousarray(block).view(np.uint8).reshape(n, e)
    bits = np.unpackbits(b, axis=1, bitorder="little").reshape(n, e, 8)
    rows = bits.transpose(1, 2, 0).reshape(e * 8, n)
    return np.packbits(rows, axis=1, bitorder="little").tobytes()


def bitshuffle_chunk(arr, compress, block_size=0):
    """A bitshuffle chunk as bitshuffle's filter writes it: the total and
    block lengths, then each block's bit-transposed elements compressed by
    compress (each with its length), then the trailing elements as they are."""
    flat = np.ascontiguousarray(arr).reshape(-1)
    e = flat.dtype.itemsize
    if block_size == 0:
        block_size = max(128, (8192 // e) // 8 * 8)
    out = [struct.pack(">QI", flat.size * e, block_size * e)]
    grouped = flat.size - flat.size % 8
    pos = 0
    while pos < grouped:
        bs = min(block_size, grouped - pos)
        c = compress(bitshuffle_block(flat[pos:pos + bs]))
        out.append(struct.pack(">I", len(c)) + c)
        pos += bs
    out.append(flat[grouped:].tobytes())
    return b"".join(out)


def bitshuffle_lz4_chunk(arr, block_size=0):
    return bitshuffle_chunk(arr, lambda b: lz4.block.compress(b, store_size=False), block_size)


def zstd_library():
    """Debian's libzstd, through ctypes (no Python binding is installed)."""
    import ctypes
    import ctypes.util
    name = ctypes.util.find_library("zstd")
    if not name:
        raise SystemExit("libzstd is not installed")
    lib = ctypes.CDLL(name)
    lib.ZSTD_compressBound.restype = ctypes.c_size_t
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.restype = ctypes.c_size_t
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
    lib.ZSTD_decompress.restype = ctypes.c_size_t
    lib.ZSTD_decompress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
    lib.ZSTD_isError.restype = ctypes.c_uint
    lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
    return lib


def zstd_compress(data, level=3):
    import ctypes
    lib = zstd_library()
    room = lib.ZSTD_compressBound(len(data))
    out = ctypes.create_string_buffer(room)
    n = lib.ZSTD_compress(out, room, data, len(data), level)
    if lib.ZSTD_isError(n):
        raise SystemExit("ZSTD_compress failed")
    return out.raw[:n]


def zstd_decompress(data, size):
    import ctypes
    lib = zstd_library()
    out = ctypes.create_string_buffer(max(size, 1))
    n = lib.ZSTD_decompress(out, size, data, len(data))
    if lib.ZSTD_isError(n) or n != size:
        raise SystemExit("ZSTD_decompress failed")
    return out.raw[:size]


def bitshuffle_zstd_chunk(arr, block_size=0, level=3):
    """A bitshuffle chunk with Zstandard inside (compression 3), as bitshuffle's
    filter writes it: the LZ4 form's header and blocks, each block one
    Zstandard frame of the bit-transposed elements."""
    return bitshuffle_chunk(arr, lambda b: zstd_compress(b, level), block_size)


def bitunshuffle_zstd_chunk(chunk, dtype, count):
    """The elements of a bitshuffle-Zstandard chunk, decoded apart from the
    viewer (libzstd and numpy): the fixtures' own check of what they wrote."""
    dtype = np.dtype(dtype)
    e = dtype.itemsize
    total, block_bytes = struct.unpack(">QI", chunk[:12])
    if total != count * e or block_bytes % e:
        raise SystemExit("bitshuffle-Zstandard chunk: a header that is not the chunk's")
    block_size = block_bytes // e
    grouped = count - count % 8
    pos, done, parts = 12, 0, []
    while done < grouped:
        bs = min(block_size, grouped - done)
        n = struct.unpack(">I", chunk[pos:pos + 4])[0]
        raw = np.frombuffer(zstd_decompress(chunk[pos + 4:pos + 4 + n], bs * e), np.uint8)
        bits = np.unpackbits(raw.reshape(e * 8, bs // 8), axis=1, bitorder="little").reshape(e, 8, bs)
        parts.append(np.packbits(bits.transpose(2, 0, 1).reshape(bs, e * 8), axis=1, bitorder="little").tobytes())
        pos += 4 + n
        done += bs
    parts.append(chunk[pos:pos + (count - grouped) * e])
    return np.frombuffer(b"".join(parts), dtype)


def lz4_chunk(arr, block_bytes=1 << 30):
    raw = np.ascontiguousarray(arr).tobytes()
    out = [struct.pack(">QI", len(raw), min(block_bytes, len(raw)))]
    for pos in range(0, len(raw), block_bytes):
        part = raw[pos:pos + block_bytes]
        c = lz4.block.compress(part, store_size=False)
        if len(c) >= len(part):
            c = part  # stored raw when it would not shrink
        out.append(struct.pack(">I", len(c)) + c)
    return b"".join(out)


def filtered_dataset(group, name, data, filter_id, cd_values, chunk, encode):
    """A chunked data set with a filter h5py does not know, chunks written raw."""
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_chunk(chunk)
    dcpl.set_filter(filter_id, h5z.FLAG_OPTIONAL, cd_values)
    sid = h5s.create_simple(data.shape)
    tid = h5t.py_create(data.dtype)
    dsid = h5d.create(group.id, name.encode(), tid, sid, dcpl=dcpl)
    ds = h5py.Dataset(dsid)
    # Every chunk: data.shape split by chunk, in order.
    counts = [s // c for s, c in zip(data.shape, chunk)]
    for idx in np.ndindex(*counts):
        offset = tuple(i * c for i, c in zip(idx, chunk))
        sl = tuple(slice(o, o + c) for o, c in zip(offset, chunk))
        ds.id.write_direct_chunk(offset, encode(data[sl]), filter_mask=0)
    return ds


def frame_values(frames, h, w, dtype, seed=1):
    rng = np.random.default_rng(seed)
    a = rng.poisson(3.0, size=(frames, h, w)).astype(np.int64)
    a[:, 5, 7] = 1000 + np.arange(frames)  # a spot that changes per frame
    a[:, :, 13] = 0
    return a.astype(dtype)


def write_fixtures(out):
    os.makedirs(out, exist_ok=True)
    H, W, N = 24, 40, 10

    # Stack of 10 uint16 frames with module-gap 65535, deflate-compressed.
    stack = frame_values(N, H, W, np.uint16)
    stack[:, 10, :] = 65535
    np.save(os.path.join(out, "stack_u16.npy"), stack)
    with h5py.File(os.path.join(out, "stack_u16.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=stack, chunks=(1, H, W), compression="gzip")
        f["/entry/instrument/beam/incident_wavelength"] = 0.9762
        f["/entry/instrument/detector/detector_distance"] = 0.15
        f["/entry/instrument/detector/x_pixel_size"] = 7.5e-05
        f["/entry/instrument/detector/beam_center_x"] = 20.5
        f["/entry/instrument/detector/beam_center_y"] = 11.25

    # The same frames, uint32, with each of the own filters and without one.
    s32 = frame_values(N, H, W, np.uint32, seed=2)
    s32[:, 3, :] = 0xFFFFFFFF
    np.save(os.path.join(out, "stack_u32.npy"), s32)
    with h5py.File(os.path.join(out, "filters.h5"), "w") as f:
        g = f.create_group("f")
        filtered_dataset(g, "bslz4", s32, BSHUF_ID, (0, 0, 4, 0, 2), (1, H, W), bitshuffle_lz4_chunk)
        filtered_dataset(g, "bslz4_small_blocks", s32, BSHUF_ID, (0, 0, 4, 64, 2), (1, H, W),
                         lambda a: bitshuffle_lz4_chunk(a, 64))
        filtered_dataset(g, "lz4", s32, LZ4_ID, (), (1, H, W), lambda a: lz4_chunk(a, 512))
        # Chunks of two frames: read through HDF5 with the registered filters.
        filtered_dataset(g, "bslz4_two_frame_chunks", s32, BSHUF_ID, (0, 0, 4, 0, 2), (2, H, W),
                         bitshuffle_lz4_chunk)
        g.create_dataset("lzf", data=s32, chunks=(1, H, W), compression="lzf")
        g.create_dataset("lzf_two_frame_chunks", data=s32, chunks=(2, H, W), compression="lzf")
        g.create_dataset("plain_chunked", data=s32, chunks=(1, H, W))
        # Chunks of three frames in tiles of 10 x 16: a box read from inside a
        # chunk in every dimension.
        g.create_dataset("gzip_tiles", data=s32, chunks=(3, 10, 16), compression="gzip")
        g.create_dataset("contiguous", data=s32)
        s16 = stack
        with h5py.File(os.path.join(out, "dispatch_bslz4.h5"), "w") as d:
            filtered_dataset(d.require_group("entry/data"), "data", s32, BSHUF_ID, (0, 0, 4, 0, 2), (1, H, W),
                             bitshuffle_lz4_chunk)
        # Megabytes of values no compressor shrinks: a decompression command's
        # output arrives in many blocks.
        large = np.random.default_rng(11).integers(0, 1 << 31, size=(4, 512, 640), dtype=np.uint32)
        np.save(os.path.join(out, "dispatch_large.npy"), large)
        with h5py.File(os.path.join(out, "dispatch_large.h5"), "w") as d:
            d.create_dataset("/entry/data/data", data=large)
        filtered_dataset(g, "bslz4_u16", s16, BSHUF_ID, (0, 0, 2, 0, 2), (1, H, W), bitshuffle_lz4_chunk)
        f64 = (s32.astype(np.float64) * 0.5)
        filtered_dataset(g, "bslz4_f64", f64, BSHUF_ID, (0, 0, 8, 0, 2), (1, H, W), bitshuffle_lz4_chunk)
        # An element count that leaves a partial block and a raw tail of 5.
        odd = frame_values(1, 13, 17, np.int32, seed=3)[0]
        np.save(os.path.join(out, "odd_i32.npy"), odd)
        four = s32.reshape(1, N, H, W)
        filtered_dataset(g, "bslz4_4d", four, BSHUF_ID, (0, 0, 4, 0, 2), (1, 1, H, W), bitshuffle_lz4_chunk)
        filtered_dataset(g, "bslz4_odd", odd, BSHUF_ID, (0, 0, 4, 16, 2), (13, 17),
                         lambda a: bitshuffle_lz4_chunk(a, 16))
    lz4_plugin = fixture_setup.only_plugin("libh5lz4.so")
    if lz4_plugin:
        # In a process of its own: libhdf5 keeps a plugin once loaded.
        def write_plugin_lz4():
            with h5py.File(os.path.join(out, "plugin_lz4.h5"), "w") as f:
                f.create_dataset("/entry/data/data", data=s32, chunks=(1, H, W), compression=LZ4_ID)
        fixture_setup.with_plugins([lz4_plugin], write_plugin_lz4)

    # Damaged chunks: each must give a clean failure.
    with h5py.File(os.path.join(out, "damaged.h5"), "w") as f:
        g = f.create_group("d")
        frame = s32[:1]
        good_bs = bitshuffle_lz4_chunk(frame)
        good_lz4 = lz4_chunk(frame, 512)
        cases = {
            "bs_truncated": (BSHUF_ID, (0, 0, 4, 0, 2), good_bs[:len(good_bs) // 2]),
            "bs_garbage": (BSHUF_ID, (0, 0, 4, 0, 2), good_bs[:12] + bytes(range(256)) * 4),
            "bs_huge_total": (BSHUF_ID, (0, 0, 4, 0, 2), struct.pack(">QI", 1 << 40, 8192) + good_bs[12:]),
            "bs_bad_block": (BSHUF_ID, (0, 0, 4, 0, 2), struct.pack(">QI", len(frame.tobytes()), 7) + good_bs[12:]),
            "bs_short_header": (BSHUF_ID, (0, 0, 4, 0, 2), good_bs[:5]),
            "lz4_truncated": (LZ4_ID, (), good_lz4[:len(good_lz4) - 9]),
            "lz4_garbage": (LZ4_ID, (), good_lz4[:16] + b"\xff" * 300),
            "lz4_size_lie": (LZ4_ID, (), struct.pack(">QI", 1 << 20, 512) + good_lz4[12:]),
            "lzf_garbage": (LZF_ID, (0, 0, frame.nbytes), b"\xe0\xff\xff" + b"\x00" * 40),
        }
        for name, (fid, cd, payload) in cases.items():
            filtered_dataset(g, name, np.zeros((1, H, W), np.uint32), fid, cd, (1, H, W), lambda a, p=payload: p)

    # Every element type, 2-D, plus big-endian forms.
    base = (np.arange(H * W).reshape(H, W) % 200 - 50)
    with h5py.File(os.path.join(out, "types.h5"), "w") as f:
        for name, dt in [("i8", "i1"), ("u8", "u1"), ("i16", "<i2"), ("u16", "<u2"), ("i32", "<i4"),
                         ("u32", "<u4"), ("i64", "<i8"), ("u64", "<u8"), ("f32", "<f4"), ("f64", "<f8"),
                         ("i32be", ">i4"), ("f32be", ">f4"), ("u16be", ">u2")]:
            vals = base.astype(np.int64)
            if dt.lstrip("<>")[0] == "u":
                vals = np.abs(vals)
            if dt.endswith("f4") or dt.endswith("f8"):
                vals = vals.astype(np.float64) + 0.75
            f.create_dataset("/t/" + name, data=np.asarray(vals).astype(dt))
        f["/t/u16_max"] = np.full((4, 6), 65535, np.uint16)
        f["/t/u32_big"] = np.full((4, 6), 4294967295, np.uint32)
        f["/t/i64_wide"] = np.full((4, 6), 4294967297, np.int64)
        f["/t/f64_huge"] = np.full((4, 6), 1e12, np.float64)
        f.create_dataset("/t/compound", data=np.zeros((4, 6), dtype=[("a", "<i4"), ("b", "<f4")]))
        f["/t/strings2d"] = np.array([[b"ab", b"cd"], [b"ef", b"gh"]])
        f["/t/enum8"] = np.zeros((4, 6), dtype=h5py.enum_dtype({"a": 0, "b": 1}, basetype="u1"))
        f.create_dataset("/t/empty", shape=(0, 6), dtype="<i4")
        f["/t/line"] = np.arange(20, dtype=np.int32)
        f["/t/five_d"] = np.zeros((1, 1, 2, 3, 4), np.int32)

    # Shapes: (1, H, W), (H, W, 1), 4-D, 2-D in the root group only.
    img = frame_values(1, H, W, np.int32, seed=4)[0]
    np.save(os.path.join(out, "img_i32.npy"), img)
    with h5py.File(os.path.join(out, "shapes.h5"), "w") as f:
        f["/s/one_frame"] = img[None, :, :]
        f["/s/trailing_one"] = img[:, :, None]
        four = np.stack([img + k for k in range(5)])[None, :, :, :]
        f["/s/four_d"] = four
    with h5py.File(os.path.join(out, "only_group.h5"), "w") as f:
        f.create_group("g")
    with h5py.File(os.path.join(out, "root_only.h5"), "w") as f:
        f["image"] = img
        f["aaa_scalar"] = 3.5

    # Listing: values, strings, links.
    with h5py.File(os.path.join(out, "listing.h5"), "w") as f:
        f["data"] = np.zeros((64, 32), np.int32)
        f["/v/scalar_double"] = 2.5
        f["/v/floats11"] = np.arange(11, dtype=np.float32)
        f["/v/ints3"] = np.array([1, -2, 3], np.int32)
        f["/v/u32_max"] = np.uint32(4294967295)
        f["/v/u64_max"] = np.uint64(4294967295)
        f["/v/i16"] = np.int16(-7)
        f["/v/i64"] = np.int64(-123456789012)
        f["/v/two_by_three"] = np.zeros((2, 3), np.float64)
        f["/v/multiline_vlen"] = "first line\nsecond line"
        f["/v/multiline_fixed"] = np.bytes_(b"alpha\nbeta\n")
        f["/v/vlen_array"] = np.array(["one", "two\nthree"], dtype=h5py.string_dtype())
        f["/v/long_string"] = np.bytes_(b"x" * 600)
        f["/v/opaque_tag"] = np.void(b"\x01\x02\x03")
        g = f.create_group("frames")
        for k in (10, 2, 1):
            g["frame%d" % k] = np.int32(k)
        f["/stash/images"] = img
        f["/links/soft"] = h5py.SoftLink("/stash/images")
        f["/links/external"] = h5py.ExternalLink("other_file.h5", "/entry/data/data")
        f["/links/dangling"] = h5py.SoftLink("/nowhere")
        deep = "/deep/" + "/".join("level_%03d_with_a_long_name" % i for i in range(40))
        f.create_group(deep)
        f[deep + "/value"] = 1

    # A candidate path that exists only as a soft link.
    with h5py.File(os.path.join(out, "softlink.h5"), "w") as f:
        f["/stash/images"] = img
        f["/entry/data/data"] = h5py.SoftLink("/stash/images")

    # Eiger-like master with two external data files and a flat field.
    fr = frame_values(6, H, W, np.uint32, seed=5)
    np.save(os.path.join(out, "eiger_frames.npy"), fr)
    for i, part in enumerate((fr[:4], fr[4:]), start=1):
        with h5py.File(os.path.join(out, "eiger_data_%06d.h5" % i), "w") as f:
            filtered_dataset(f.require_group("entry/data"), "data", part, BSHUF_ID, (0, 0, 4, 0, 2),
                             (1, H, W), bitshuffle_lz4_chunk)
    with h5py.File(os.path.join(out, "eiger_master.h5"), "w") as f:
        d = "/entry/instrument/detector/"
        f["/entry/instrument/beam/incident_wavelength"] = np.float32(1.0332)
        f[d + "detector_distance"] = 0.2
        f[d + "x_pixel_size"] = 7.5e-05
        f[d + "beam_center_x"] = 19.0
        f[d + "beam_center_y"] = 12.0
        f[d + "detectorSpecific/countrate_correction_cutoff"] = np.uint64(4294967295)
        f[d + "detectorSpecific/flatfield"] = np.ones((H, W), np.float32)
        f[d + "detectorSpecific/pixel_mask"] = np.zeros((H, W), np.uint32)
        for i in (1, 2):
            f["/entry/data/data_%06d" % i] = h5py.ExternalLink("eiger_data_%06d.h5" % i, "/entry/data/data")

    # Metadata keys.
    with h5py.File(os.path.join(out, "metadata.h5"), "w") as f:
        f["/data"] = np.zeros((4, 4), np.int32)
        f["/m/wavelength"] = 25.0
        f["/m/photon_energy_eV"] = 12398.42
        f["/m/saturation_value"] = 1e10

    # Pixel maps: a regular 75 um grid, a 0.2 mm grid, and one too large to remap.
    for name, step, gap, h, w in (("map75.h5", 75e-6, 0, 16, 20), ("map200.h5", 200e-6, 0, 16, 20),
                                   ("map_gap.h5", 75e-6, 5, 16, 20), ("map_huge.h5", 75e-6, 0, 16, 20)):
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
        xx[:, w // 2:] += gap
        x = xx * step
        y = yy * step
        if name == "map_huge.h5":
            x[0, 0] = y[0, 0] = 10.0  # ten metres away: a remapped image far too large
        with h5py.File(os.path.join(out, name), "w") as f:
            f["x"] = x.astype(np.float32)
            f["y"] = y.astype(np.float32)
    with h5py.File(os.path.join(out, "map_no_y.h5"), "w") as f:
        f["x"] = np.zeros((4, 4), np.float32)
    with h5py.File(os.path.join(out, "img_16x20.h5"), "w") as f:
        f["/entry/data/data"] = (np.arange(16 * 20).reshape(16, 20) + 1).astype(np.int32)

    # A CCP4-packed 2463 x 2527 image in a one-dimensional opaque data set,
    # packed by fabio; the data set holds the stream without its identifier line.
    from fabio.ext import mar345_IO
    pck = np.random.default_rng(7).poisson(5.0, size=(2527, 2463)).astype(np.int32)
    pck[100, 200] = 30000
    np.save(os.path.join(out, "ccp4_image.npy"), pck)
    stream = mar345_IO.compress_pck(pck)
    stream = stream[stream.index(b"\n", 1) + 1:]
    with h5py.File(os.path.join(out, "ccp4_opaque.h5"), "w") as f:
        tid = h5t.create(h5t.OPAQUE, 1)
        tid.set_tag(b"stream of opaque bytes")
        sid = h5s.create_simple((len(stream),))
        dsid = h5d.create(f.require_group("pck").id, b"image", tid, sid)
        dsid.write(h5s.ALL, h5s.ALL, np.frombuffer(stream, np.uint8).copy(), mtype=tid)

    # A stack of 100 frames for the reuse test (tiny frames).
    with h5py.File(os.path.join(out, "stack100.h5"), "w") as f:
        f.create_dataset("/entry/data/data", data=np.arange(100 * 4 * 6, dtype=np.int32).reshape(100, 4, 6),
                         chunks=(1, 4, 6))
        f["/entry/instrument/beam/incident_wavelength"] = 1.25

    write_many_groups(out)
    write_writer_masters(out)
    write_many_objects(out)
    write_gzip_layouts(out)


# Masters as writers make them: frames of 112 x 128 in three external data
# files of four frames each (shuffled and deflated); pixel (x 100, y 100) of each frame holds the
# frame's own number (1 to 12) across the whole collection.
WRITER_FRAME = (112, 128)
WRITER_FILES, WRITER_FRAMES_PER_FILE = 3, 4


def writer_frames():
    h, w = WRITER_FRAME
    n = WRITER_FILES * WRITER_FRAMES_PER_FILE
    rng = np.random.default_rng(54)
    fr = rng.poisson(2.0, size=(n, h, w)).astype(np.uint32)
    fr[:, 100, 100] = np.arange(1, n + 1)
    return fr


def write_writer_masters(out):
    fr = writer_frames()
    h, w = WRITER_FRAME
    k = WRITER_FRAMES_PER_FILE
    for i in range(1, WRITER_FILES + 1):
        with h5py.File(os.path.join(out, "x_data_%06d.h5" % i), "w") as f:
            # Byte shuffle and deflate, which h5py reads without a plugin (the oracle).
            f.create_dataset("entry/data/data", data=fr[(i - 1) * k:i * k], chunks=(1, h, w), compression="gzip",
                             shuffle=True)
    d = "/entry/instrument/detector/"

    def master(name, values):
        with h5py.File(os.path.join(out, name), "w") as f:
            for key, value in values.items():
                f[key] = value
            f[d + "detectorSpecific/pixel_mask"] = np.zeros((h, w), np.uint32)
            for i in range(1, WRITER_FILES + 1):
                f["/entry/data/data_%06d" % i] = h5py.ExternalLink("x_data_%06d.h5" % i, "/entry/data/data")

    geometry = {"/entry/instrument/beam/incident_wavelength": np.float32(0.9537), d + "detector_distance": 0.125,
                d + "beam_center_x": 60.5, d + "beam_center_y": 50.25}
    master("x_master.h5", geometry)
    # Values that are not numbers, as some writers fill what they do not know.
    for name, v in (("nan", np.nan), ("inf", np.inf), ("neginf", -np.inf)):
        master("x_values_%s.h5" % name, {
            "/entry/instrument/beam/incident_wavelength": np.float32(v), d + "detector_distance": v,
            d + "beam_center_x": v, d + "beam_center_y": v, d + "detectorSpecific/countrate_correction_cutoff": v,
            d + "x_pixel_size": v, d + "detector_pixelsize": v})
    # A storage ring's energy in GeV under /entry/instrument/source/energy.
    master("x_ring.h5", {"/entry/instrument/source/energy": 3.0, d + "detector_distance": 0.125})
    # A wavelength too small to be one before a photon energy in eV that gives 1 A.
    master("x_tiny_wavelength.h5", {"/entry/instrument/beam/wavelength": 0.004,
                                    "/entry/instrument/beam/photon_energy_eV": 12398.42,
                                    "/entry/instrument/source/energy": 3.0})


def write_gzip_layouts(out):
    """The same frames in every deflate layout writers use, read directly
    (whole-frame chunks) or through HDF5 after the chunk checks."""
    fr = frame_values(3, 24, 40, np.uint16, seed=9)
    fr[:, 2, :] = 65535
    np.save(os.path.join(out, "gzip_layouts.npy"), fr)
    with h5py.File(os.path.join(out, "gzip_layouts.h5"), "w") as f:
        frame = (1, 24, 40)
        f.create_dataset("gzip", data=fr, chunks=frame, compression="gzip")
        f.create_dataset("shuffle_gzip", data=fr, chunks=frame, compression="gzip", shuffle=True)
        f.create_dataset("gzip_fletcher", data=fr, chunks=frame, compression="gzip", fletcher32=True)
        f.create_dataset("shuffle_gzip_fletcher", data=fr, chunks=frame, compression="gzip", shuffle=True,
                         fletcher32=True)
        f.create_dataset("gzip_tiles", data=fr, chunks=(1, 16, 16), compression="gzip")
        f.create_dataset("gzip_two_frames", data=fr, chunks=(2, 24, 40), compression="gzip")
        f.create_dataset("gzip_big_endian", data=fr.astype(">u2"), chunks=frame, compression="gzip")
        f.create_dataset("scaleoffset", data=fr, chunks=frame, scaleoffset=0)
        # Full-range values: scale-offset hands deflate a little more than a chunk.
        f.create_dataset("scaleoffset_gzip", data=fr, chunks=frame, scaleoffset=0, compression="gzip")
        # Frame 2 never written: its chunks hold the fill value.
        d = f.create_dataset("gzip_unwritten", shape=fr.shape, dtype=fr.dtype, chunks=frame, compression="gzip",
                             fillvalue=5)
        d[0:2] = fr[0:2]


def write_many_objects(out):
    """9,002 objects: /a_calib (sorting before /entry) with a flat field and
    9,000 scalars, then the frames and the distance of 0.25 m."""
    with h5py.File(os.path.join(out, "many_objects.h5"), "w", libver="latest") as f:
        g = f.create_group("a_calib")
        g["flatfield"] = np.full((16, 20), 1.5, np.float32)
        for i in range(9000):
            g["c%04d" % i] = np.int32(i)
        f["/entry/data/data"] = (np.arange(2 * 16 * 20, dtype=np.int32).reshape(2, 16, 20) + 7)
        f["/entry/instrument/detector/detector_distance"] = 0.25


def write_many_groups(out):
    """30,005 objects, more than the object listing walks: the root, /entry,
    /entry/data, /entry/data/data (two 16 x 20 frames, 5, 6, ...; walked
    first), /g and 30,000 empty groups under /g."""
    with h5py.File(os.path.join(out, "many_groups.h5"), "w", libver="latest") as f:
        f["/entry/data/data"] = np.arange(2 * 16 * 20, dtype=np.int32).reshape(2, 16, 20) + 5
        g = f.create_group("g")
        for i in range(30000):
            g.create_group("%05d" % i)


def write_eiger16m(path):
    h, w = 4371, 4150
    rng = np.random.default_rng(16)
    frame = rng.poisson(0.4, size=(h, w)).astype(np.uint32)
    # Bragg spots, and the module gaps of an Eiger 16M (all bits set).
    ys, xs = rng.integers(0, h, 2000), rng.integers(0, w, 2000)
    frame[ys, xs] = rng.integers(100, 50000, 2000).astype(np.uint32)
    for x0 in range(1030, w, 1040):
        frame[:, x0:x0 + 10] = 0xFFFFFFFF
    for y0 in range(514, h, 551):
        frame[y0:y0 + 37, :] = 0xFFFFFFFF
    stack = frame[None, :, :]
    with h5py.File(path, "w") as f:
        g = f.require_group("entry/data")
        filtered_dataset(g, "data", stack, BSHUF_ID, (0, 0, 4, 0, 2), (1, h, w), bitshuffle_lz4_chunk)
        # The same frame with the plain LZ4 filter, which h5py reads through the system's plugin.
        filtered_dataset(g, "data_lz4", stack, LZ4_ID, (), (1, h, w), lz4_chunk)
        # Deflate as h5py writes it: the frame in one chunk (decoded directly),
        # and in tiles of 512 x 512 (decoded by HDF5 after the chunk checks).
        g.create_dataset("data_gzip", data=stack, chunks=(1, h, w), compression="gzip", compression_opts=1)
        g.create_dataset("data_gzip_tiles", data=stack, chunks=(1, 512, 512), compression="gzip",
                         compression_opts=1)
    np.save(path + ".npy", frame)


def write_eiger16m_routes(path):
    """Beside the Eiger 16M frame file (written first when missing): the same
    frame in Blosc (bitshuffle and LZ4 inside, written through the system's
    plugin) in PATH_blosc.h5, and a virtual data set over the file's
    bitshuffle-LZ4 frame in PATH_vds.h5."""
    if not os.path.exists(path):
        write_eiger16m(path)
    base = path[:-3] if path.endswith(".h5") else path
    frame = np.load(path + ".npy")
    blosc = fixture_setup.only_plugin("libH5Zblosc.so")
    if not blosc:
        raise SystemExit("the system's Blosc filter plugin is not installed")

    def write_blosc():
        with h5py.File(base + "_blosc.h5", "w") as f:
            f.create_dataset("entry/data/data", data=frame[None, :, :], chunks=(1,) + frame.shape,
                             compression=32001, compression_opts=(0, 0, 0, 0, 5, 2, 1))
    fixture_setup.with_plugins([blosc], write_blosc)
    layout = h5py.VirtualLayout(shape=(1,) + frame.shape, dtype=np.uint32)
    layout[0] = h5py.VirtualSource(os.path.basename(path), "entry/data/data", shape=(1,) + frame.shape)[0]
    with h5py.File(base + "_vds.h5", "w") as f:
        f.create_virtual_dataset("entry/data/data", layout)


def eiger16m_frame(rng, base):
    """One frame: the base background with Bragg spots of its own and the module gaps."""
    h, w = base.shape
    frame = base.copy()
    ys, xs = rng.integers(0, h, 2000), rng.integers(0, w, 2000)
    frame[ys, xs] = rng.integers(100, 50000, 2000).astype(np.uint32)
    for x0 in range(1030, w, 1040):
        frame[:, x0:x0 + 10] = 0xFFFFFFFF
    for y0 in range(514, h, 551):
        frame[y0:y0 + 37, :] = 0xFFFFFFFF
    return frame


def bitshuffle_stack(path, n, h, w, chunk_of):
    """A file whose /entry/data/data holds n uint32 frames of h x w, one frame
    per chunk, bitshuffle-LZ4; chunk_of(k) gives frame k's compressed chunk
    (asked for in frame order)."""
    with h5py.File(path, "w") as f:
        g = f.require_group("entry/data")
        dcpl = h5p.create(h5p.DATASET_CREATE)
        dcpl.set_chunk((1, h, w))
        dcpl.set_filter(BSHUF_ID, h5z.FLAG_OPTIONAL, (0, 0, 4, 0, 2))
        sid = h5s.create_simple((n, h, w))
        ds = h5py.Dataset(h5d.create(g.id, b"data", h5t.py_create(np.dtype(np.uint32)), sid, dcpl=dcpl))
        for k in range(n):
            ds.id.write_direct_chunk((k, 0, 0), chunk_of(k), filter_mask=0)


def write_eiger16m_series(frames, path):
    h, w = 4371, 4150
    rng = np.random.default_rng(1616)
    base = rng.poisson(0.4, size=(h, w)).astype(np.uint32)
    bitshuffle_stack(path, frames, h, w, lambda k: bitshuffle_lz4_chunk(eiger16m_frame(rng, base)[None, :, :]))

def write_eiger9m_stack(frames, path):
    """The slab-sum benchmark's stack. Three distinct frames repeat, so that
    the file is written quickly; the reader decodes every chunk all the same."""
    import zlib
    h, w = 3269, 3110
    rng = np.random.default_rng(99)
    base = rng.poisson(0.4, size=(h, w)).astype(np.uint32)
    distinct = [eiger16m_frame(rng, base) for _ in range(3)]
    lz4_chunks = [bitshuffle_lz4_chunk(f[None, :, :]) for f in distinct]
    gzip_chunks = [zlib.compress(f.tobytes(), 1) for f in distinct]
    bitshuffle_stack(path, frames, h, w, lambda k: lz4_chunks[k % 3])
    with h5py.File(path, "a") as f:
        ds = f["entry/data"].create_dataset("data_gzip", shape=(frames, h, w), dtype=np.uint32,
                                            chunks=(1, h, w), compression="gzip", compression_opts=1)
        for k in range(frames):
            ds.id.write_direct_chunk((k, 0, 0), gzip_chunks[k % 3], filter_mask=0)


def pattern_master(path, pattern, dataset, frames, shape, dtype, block=1, source="all"):
    """A master whose frames are blocks of `block` frames each in files named
    by a "%b" pattern, as many as are found (written through libhdf5's own
    calls: h5py has no word for it); each block's source selected whole
    ("all"), or ("slab") as the hyperslab of its frames from the second on
    (the first a decoy)."""
    unlimited = (h5s.UNLIMITED,) + shape
    vspace = h5s.create_simple((frames,) + shape, unlimited)
    vspace.select_hyperslab((0,) * (len(shape) + 1), (h5s.UNLIMITED,) + (1,) * len(shape),
                            (block,) + (1,) * len(shape), (block,) + shape)
    if source == "slab":
        sspace = h5s.create_simple((block + 1,) + shape)
        sspace.select_hyperslab((1,) + (0,) * len(shape), (1,) * (len(shape) + 1), None, (block,) + shape)
    else:
        sspace = h5s.create_simple((block,) + shape)
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_virtual(vspace, pattern.encode(), dataset.encode(), sspace)
    with h5py.File(path, "w") as f:
        space = h5s.create_simple((frames,) + shape, unlimited)
        h5d.create(f.id, b"data", h5t.py_create(np.dtype(dtype)), space, dcpl=dcpl)


PATTERN_STORAGES = ("bslz4", "gzip", "contiguous", "compact")


def store_frames(f, values, storage):
    """values as /data of f, stored as the pattern blocks' STORAGE says (values
    too large for compact storage contiguous)."""
    h, w = values.shape[1:]
    if storage == "gzip":
        f.create_dataset("data", data=values, chunks=(1, h, w), compression="gzip", compression_opts=1)
    elif storage == "bslz4":
        filtered_dataset(f, "data", values, BSHUF_ID, (0, 0, 4, 0, 2), (1, h, w), bitshuffle_lz4_chunk)
    elif storage == "compact" and values.nbytes < 60000:
        dcpl = h5p.create(h5p.DATASET_CREATE)
        dcpl.set_layout(h5d.COMPACT)
        ds = h5py.Dataset(h5d.create(f.id, b"data", h5t.py_create(values.dtype), h5s.create_simple(values.shape),
                                     dcpl=dcpl))
        ds[...] = values
    elif storage in ("contiguous", "compact"):
        f.create_dataset("data", data=values)
    else:
        raise SystemExit("unknown storage %s" % storage)


def write_pattern_blocks(blocks, folder, storage="bslz4", size="64x48", source="all", per_block="1",
                         block_type="uint32"):
    w, h = (int(v) for v in size.split("x"))
    per_block = int(per_block)
    if storage not in PATTERN_STORAGES or source not in ("slab", "all") or per_block < 1 or \
            block_type not in ("uint32", "int16"):
        raise SystemExit(__doc__)
    os.makedirs(folder, exist_ok=True)
    frames = frame_values(blocks * per_block, h, w, np.uint32, seed=84)
    for k in range(blocks):
        values = frames[k * per_block:(k + 1) * per_block]
        if source == "slab":
            # A decoy before the frames the hyperslab takes: a read that
            # starts at the block's first frame shows it.
            values = np.concatenate([values[:1] + 7, values])
        with h5py.File(os.path.join(folder, "pat_%d.h5" % k), "w") as f:
            store_frames(f, values.astype(block_type), storage)
    pattern_master(os.path.join(folder, "pattern.h5"), "pat_%b.h5", "data", blocks * per_block, (h, w), np.uint32,
                   per_block, source)
    with h5py.File(os.path.join(folder, "stack.h5"), "w") as f:
        store_frames(f, frames, storage)
    np.save(os.path.join(folder, "frames.npy"), frames)


def write_pattern_crowd(others, folder):
    write_pattern_blocks(10, folder, "contiguous")
    for k in range(others):
        os.close(os.open(os.path.join(folder, "shot_%06d.cbf" % k), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def write_pattern_links(blocks, folder):
    """Many blocks cheaply: every block the same frame, a new copy of the
    file every 50,000 blocks (a file system's most links to one file)."""
    os.makedirs(folder, exist_ok=True)
    values = frame_values(1, 8, 16, np.uint32, seed=85)
    for k in range(blocks):
        path = os.path.join(folder, "pat_%d.h5" % k)
        if k % 50000 == 0:
            first = path
            with h5py.File(first, "w") as f:
                f.create_dataset("data", data=values)
        else:
            os.link(first, path)
    pattern_master(os.path.join(folder, "pattern.h5"), "pat_%b.h5", "data", 1, (8, 16), np.uint32)
    np.save(os.path.join(folder, "frame.npy"), values[0])


def write_pattern_16m(path):
    if not os.path.exists(path):
        write_eiger16m(path)
    base = path[:-3] if path.endswith(".h5") else path
    block = base + "_pat_0.h5"
    if not os.path.exists(block):
        with open(path, "rb") as src, open(block, "wb") as dst:
            dst.write(src.read())
    with h5py.File(path, "r") as f:
        shape = f["entry/data/data"].shape[1:]
    pattern_master(base + "_pat.h5", os.path.basename(base) + "_pat_%b.h5", "entry/data/data", 1, shape, np.uint32)


def write_strided(folder):
    """long.h5 and the virtual data sets every2.h5 and every4.h5 over it."""
    os.makedirs(folder, exist_ok=True)
    shape = (100, 1065, 1030)
    rng = np.random.default_rng(11)
    with h5py.File(os.path.join(folder, "long.h5"), "w") as f:
        d = f.create_dataset("data", shape, np.uint32, chunks=(1,) + shape[1:], compression="gzip",
                             compression_opts=1)
        for k in range(shape[0]):
            d[k] = rng.poisson(2.0, shape[1:]).astype(np.uint32)

    def every_second(path, source, frames):
        layout = h5py.VirtualLayout(shape=(frames // 2,) + shape[1:], dtype=np.uint32)
        layout[:] = h5py.VirtualSource(source, "data", shape=(frames,) + shape[1:])[0:frames:2]
        with h5py.File(os.path.join(folder, path), "w") as f:
            f.create_virtual_dataset("data", layout)

    every_second("every2.h5", "long.h5", 100)
    every_second("every4.h5", "every2.h5", 50)


IRREGULAR_WIDTH, IRREGULAR_ROWS, IRREGULAR_RUN = 8192, 16, 8
IRREGULAR_SOURCE_FILES = 4


def write_vds_irregular(mappings, folder):
    """Mapping k takes, in rows 16 (k // 2) to 16 (k // 2) + 15, every second
    run of 8 columns (the first run or the second, as k is even or odd), and
    column k of the last row: one hyperslab ORed with an element, which
    libhdf5 keeps as an irregular selection of 8,193 blocks. Runs of single
    columns would be a detector's interleaved pixels more closely, but make
    libhdf5 1.10's own open of the selections take minutes (its decoding
    grows with the square of a selection's blocks), h5py's peer too."""
    w, rows, run = IRREGULAR_WIDTH, IRREGULAR_ROWS, IRREGULAR_RUN
    if not 1 <= mappings <= w:
        raise SystemExit("--vds-irregular: 1 to %d mappings (one element of the last row each)" % w)
    h = rows * ((mappings + 1) // 2) + 1
    count = rows * (w // 2) + 1
    per_file = (mappings + IRREGULAR_SOURCE_FILES - 1) // IRREGULAR_SOURCE_FILES
    base = np.random.default_rng(1000).poisson(3.0, count).astype(np.int32)

    def fill(out):
        for n in range(IRREGULAR_SOURCE_FILES):
            with h5py.File(os.path.join(out, "src_%d.h5" % n), "w") as f:
                for k in range(n * per_file, min(mappings, (n + 1) * per_file)):
                    f.create_dataset("data_%04d" % k, data=base + k)  # each mapping's values its own
        dcpl = h5p.create(h5p.DATASET_CREATE)
        for k in range(mappings):
            vspace = h5s.create_simple((1, h, w))
            vspace.select_hyperslab((0, rows * (k // 2), run * (k % 2)), (1, rows, w // (2 * run)),
                                    (1, 1, 2 * run), (1, 1, run))
            vspace.select_hyperslab((0, h - 1, k), (1, 1, 1), op=h5s.SELECT_OR)
            dcpl.set_virtual(vspace, b"src_%d.h5" % (k // per_file), b"data_%04d" % k,
                             h5s.create_simple((count,)))
        with h5py.File(os.path.join(out, "irregular.h5"), "w") as f:
            h5d.create(f.id, b"data", h5t.py_create(np.dtype(np.int32)), h5s.create_simple((1, h, w)), dcpl=dcpl)
        with h5py.File(os.path.join(out, "plain.h5"), "w") as f:
            f["data"] = frame_values(1, 48, 64, np.int32, seed=300)

    fixture_setup.replace_folder(folder, fill)


def write_vds_frames(frames, folder, side=16):
    """Frame k of /data maps frame k of /data_lz4 of the same file, one
    mapping each, as a detector's writer maps its frames one by one."""
    shape = (frames, side, side)
    if side >= 16:
        values = frame_values(frames, side, side, np.int32, seed=66)
    else:
        # Too small for frame_values' spot: each frame told apart by its
        # first element.
        values = np.random.default_rng(66).poisson(3.0, size=shape).astype(np.int32)
        values[:, 0, 0] = np.arange(frames, dtype=np.int32)

    def fill(out):
        with h5py.File(os.path.join(out, "frames.h5"), "w") as f:
            filtered_dataset(f, "data_lz4", values, LZ4_ID, (), (1, side, side), lz4_chunk)
            dcpl = h5p.create(h5p.DATASET_CREATE)
            for k in range(frames):
                vspace = h5s.create_simple(shape)
                vspace.select_hyperslab((k, 0, 0), (1, side, side))
                source = h5s.create_simple(shape)
                source.select_hyperslab((k, 0, 0), (1, side, side))
                dcpl.set_virtual(vspace, b".", b"data_lz4", source)
            h5d.create(f.id, b"data", h5t.py_create(np.dtype(np.int32)), h5s.create_simple(shape), dcpl=dcpl)

    fixture_setup.replace_folder(folder, fill)


def write_vds_modules(frames, folder, h=512, w=1028):
    """Each frame of master.h5 is the upper and the lower half of a detector
    of two modules, each half a one-frame file of its own. Six distinct
    halves repeat, compressed once, so that thousands of files are written
    quickly; the reads decode every chunk all the same."""
    import zlib
    rng = np.random.default_rng(2100)
    halves = [rng.poisson(0.5, (h, w)).astype(np.uint16) for _ in range(6)]
    chunks = [zlib.compress(half.tobytes(), 1) for half in halves]

    def fill(out):
        layout = h5py.VirtualLayout(shape=(frames, 2 * h, w), dtype=np.uint16)
        for k in range(frames):
            for m in range(2):
                name = "module_%05d_%d.h5" % (k, m)
                with h5py.File(os.path.join(out, name), "w") as f:
                    ds = f.create_dataset("data", (1, h, w), np.uint16, chunks=(1, h, w), compression="gzip",
                                          compression_opts=1)
                    ds.id.write_direct_chunk((0, 0, 0), chunks[(2 * k + m) % len(chunks)], filter_mask=0)
                layout[k, m * h:(m + 1) * h, :] = h5py.VirtualSource(name, "data", shape=(1, h, w))[0]
        with h5py.File(os.path.join(out, "master.h5"), "w") as f:
            f.create_virtual_dataset("data", layout)

    fixture_setup.replace_folder(folder, fill)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--eiger16m":
        write_eiger16m(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--eiger16m-routes":
        write_eiger16m_routes(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "--eiger16m-series":
        write_eiger16m_series(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "--eiger9m-stack":
        write_eiger9m_stack(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) in (4, 5, 6, 7, 8, 9) and sys.argv[1] == "--pattern-blocks":
        write_pattern_blocks(int(sys.argv[2]), sys.argv[3], *sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "--pattern-crowd":
        write_pattern_crowd(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "--pattern-links":
        write_pattern_links(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "--strided":
        write_strided(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--pattern-16m":
        write_pattern_16m(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "--vds-irregular":
        write_vds_irregular(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "--vds-frames":
        write_vds_frames(int(sys.argv[2]), sys.argv[3], *map(int, sys.argv[4:]))
    elif len(sys.argv) in (4, 6) and sys.argv[1] == "--vds-modules":
        write_vds_modules(int(sys.argv[2]), sys.argv[3], *map(int, sys.argv[4:]))
    elif len(sys.argv) == 2:
        fixture_setup.replace_folder(sys.argv[1], write_fixtures)
    else:
        sys.exit(__doc__)
