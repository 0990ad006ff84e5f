// The decode filters registered with libhdf5: see hdf5_decode_filters.h.
// (The checks of the chunks themselves are the chunk decoder's,
// hdf5_chunks.cpp.)
#include "imagefiles/hdf5/hdf5_decode_filters.h"

#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool hdf5_filters_registered = false;

// The expectation of the read in progress.
chunk_expectation expected_chunk;

// Whether a filter of ours that hands on `decoded` bytes is one of the
// expected pipelines' steps.
bool output_expected(H5Z_filter_t id, uint64_t decoded)
{
    for (const expected_pipeline &e : expected_chunk.p)
        for (int k = 0; k < e.filters; k++)
            if (e.id[k] == id && e.out[k] == decoded) return true;
    return false;
}

// What a filter of ours may have to hand on at most.
uint64_t expected_room(H5Z_filter_t id)
{
    uint64_t most = expected_chunk.room;
    for (const expected_pipeline &e : expected_chunk.p)
        for (int k = 0; k < e.filters; k++)
            if (e.id[k] == id) most = std::max(most, e.out[k]);
    return most;
}

// The chunk as HDF5 will copy it out: `decoded` bytes decoded into a buffer of
// `room` bytes. A chunk of another length than the filter must hand on is
// refused; where the length is only bounded the rest is cleared, so that HDF5
// never reads past what the filter hands over.
size_t hand_over(H5Z_filter_t id, void *out, uint64_t decoded, uint64_t room, size_t *buf_size, void **buf)
{
    if (expected_chunk.exact ? !output_expected(id, decoded) : decoded > room) {
        H5free_memory(out);
        return 0;
    }
    if (room > decoded) memset(static_cast<unsigned char *>(out) + decoded, 0, size_t(room - decoded));
    H5free_memory(*buf);
    *buf = out;
    *buf_size = size_t(room);
    return size_t(room);
}

// Room for a decoded chunk: what it declares, and never less than HDF5 reads.
uint64_t chunk_room(H5Z_filter_t id, uint64_t declared)
{
    const uint64_t want = expected_room(id);
    return declared > want ? declared : want;
}

// A chunk that must decode to exactly `total` bytes, decoded by decode into
// a buffer of room bytes (never none) and handed over; 0 (refused) when it
// decodes to any other length.
template <typename Decode>
size_t decode_whole(H5Z_filter_t id, uint64_t total, uint64_t room, size_t *buf_size, void **buf,
                    const Decode &decode)
{
    void *out = H5allocate_memory(room ? size_t(room) : 1, 0);
    if (!out) return 0;
    const int64_t got = decode(static_cast<unsigned char *>(out));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(id, out, total, room, buf_size, buf);
}

size_t h5z_lz4_filter(unsigned int flags, size_t, const unsigned int[], size_t nbytes, size_t *buf_size,
                      void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.p.empty()) return 0;  // decode only
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    const uint64_t total = lz4_or_zstd_frame_declared_size(in, nbytes);
    const uint64_t room = chunk_room(H5Z_FILTER_LZ4_ID, total);
    if (nbytes < 12 || room > MAX_HDF5_CHUNK_BYTES) return 0;
    return decode_whole(H5Z_FILTER_LZ4_ID, total, room, buf_size, buf,
                        [&](unsigned char *out) { return lz4_chunk_decode(in, nbytes, out, size_t(total)); });
}

size_t h5z_bitshuffle_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[], size_t nbytes,
                             size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.p.empty()) return 0;
    const bitshuffle_step b = bitshuffle_step_of(cd_values, cd_nelmts);
    // Zstandard inside is decoded in the reading process only (libzstd meets
    // no file's bytes in the viewer).
    if (b.elem_size == 0 || !b.decoded_in(hdf5_this_process())) return 0;
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    // A whole chunk is what the step hands on in one of the pipelines read.
    const unsigned form = b.chunk_form(in, nbytes, [](uint64_t n) {
        return expected_chunk.exact && output_expected(H5Z_FILTER_BITSHUFFLE_ID, n);
    });
    uint64_t total = nbytes;
    if (form != BSHUF_COMPRESS_NONE) {
        if (nbytes < 12) return 0;
        total = lz4_or_zstd_frame_declared_size(in, nbytes);
    }
    const uint64_t room = chunk_room(H5Z_FILTER_BITSHUFFLE_ID, total);
    if (room > MAX_HDF5_CHUNK_BYTES) return 0;
    return decode_whole(H5Z_FILTER_BITSHUFFLE_ID, total, room, buf_size, buf, [&](unsigned char *out) {
        return bitshuffle_chunk_decode(in, nbytes, b.elem_size, form, b.block_size, out, size_t(total));
    });
}

size_t h5z_lzf_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[], size_t nbytes,
                      size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.p.empty()) return 0;
    // The third parameter is the chunk's size in bytes when the writer recorded it.
    const uint64_t want = expected_room(H5Z_FILTER_LZF_ID);
    size_t room = (cd_nelmts >= 3 && cd_values[2] != 0) ? cd_values[2] : *buf_size;
    if (room < nbytes) room = nbytes;
    if (room < want) room = size_t(want);
    while (room <= MAX_HDF5_CHUNK_BYTES) {
        void *out = H5allocate_memory(room, 0);
        if (!out) return 0;
        const int64_t got = lzf_chunk_decode(static_cast<const unsigned char *>(*buf), nbytes,
                                             static_cast<unsigned char *>(out), room);
        if (got > 0)
            return hand_over(H5Z_FILTER_LZF_ID, out, uint64_t(got), std::max<uint64_t>(uint64_t(got), want),
                             buf_size, buf);
        H5free_memory(out);
        if (got != -2) return 0;
        room *= 2;
    }
    return 0;
}

}  // namespace

chunks_expected_during::chunks_expected_during(const chunk_expectation &e) : outer(expected_chunk)
{
    expected_chunk = e;
}

chunks_expected_during::~chunks_expected_during() { expected_chunk = outer; }

namespace {

int register_lz4_filter()
{
    static const H5Z_class2_t lz4_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_LZ4_ID, 0, 1, "lz4", nullptr, nullptr, h5z_lz4_filter};
    return H5Zregister(&lz4_class);
}

int register_bitshuffle_filter()
{
    static const H5Z_class2_t bshuf_class = {
        H5Z_CLASS_T_VERS,     (H5Z_filter_t)H5Z_FILTER_BITSHUFFLE_ID, 0, 1, "bitshuffle", nullptr, nullptr,
        h5z_bitshuffle_filter};
    // Registration must not print the library's error stack.
    quiet_hdf5_errors quiet;
    return H5Zregister(&bshuf_class);
}

int register_lzf()
{
    static const H5Z_class2_t lzf_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_LZF_ID, 0, 1, "lzf", nullptr, nullptr, h5z_lzf_filter};
    return H5Zregister(&lzf_class);
}

}  // namespace

void hdf5_register_filters()
{
    if (hdf5_filters_registered) return;
    hdf5_filters_registered = true;
    int r = register_lz4_filter();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZ4) returned %d\n", r);
    if (register_bitshuffle_filter() < 0) fprintf(stderr, "Failed to register BITSHUFFLE filter.\n");
    r = register_lzf();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZF) returned %d\n", r);
}
