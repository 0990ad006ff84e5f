// The decode filters for LZ4, bitshuffle-LZ4 and LZF chunks, registered with
// HDF5 so that files compressed by the detectors' writers read without any
// plugin, and the checks that every chunk HDF5 decodes comes out whole. The
// library only reads, so the filters only decode; writing through them fails
// cleanly.
#include "imagefiles/hdf5_filters.h"

#include "imagefiles/hdf5_chunks.h"
#include "imagefiles/hdf5_handles.h"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int hdf5_filters_registered = 0;

namespace {

// Fletcher-32 adds a 4-byte checksum to what the filters before it hand on.
constexpr H5Z_filter_t FILTER_FLETCHER32 = 3;
constexpr int MAX_PIPELINE = 16;

// What the read in progress expects of every chunk (read_dataset_checked).
struct chunk_expectation {
    uint64_t bytes = 0;  // 0: no read in progress; the filters refuse the chunk
    bool exact = true;   // false: bytes is only the room HDF5 may read
    // The pipeline in its order; what filter k must hand on (the chunk's
    // length, plus the checksums of the Fletcher-32 filters that run after it).
    int filters = 0;
    H5Z_filter_t id[MAX_PIPELINE] = {};
    uint64_t out[MAX_PIPELINE] = {};
};
chunk_expectation expected_chunk;

// What a decode filter of ours must hand on: its row of the pipeline (the
// first with its identifier), else the chunk's length.
uint64_t expected_output(H5Z_filter_t id)
{
    for (int k = 0; k < expected_chunk.filters; k++)
        if (expected_chunk.id[k] == id) return expected_chunk.out[k];
    return expected_chunk.bytes;
}

// The chunk as HDF5 will copy it out: `decoded` bytes decoded into a buffer of
// `room` bytes. A chunk of another length than the filter must hand on is
// refused; where the length is only bounded the rest is cleared, so that HDF5
// never reads past what the filter hands over.
size_t hand_over(H5Z_filter_t id, void *out, uint64_t decoded, uint64_t room, size_t *buf_size, void **buf)
{
    if (expected_chunk.exact && decoded != expected_output(id)) {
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
    const uint64_t want = expected_output(id);
    return declared > want ? declared : want;
}

size_t h5z_lz4_filter(unsigned int flags, size_t, const unsigned int[], size_t nbytes,
                      size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;  // decode only
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    const uint64_t total = lz4_frame_declared_size(in, nbytes);
    const uint64_t room = chunk_room(H5Z_FILTER_LZ4_ID, total);
    if (nbytes < 12 || room > MAX_HDF5_CHUNK_BYTES) return 0;
    void *out = H5allocate_memory(size_t(room), 0);
    if (!out) return 0;
    const int64_t got = lz4_chunk_decode(in, nbytes, static_cast<unsigned char *>(out), size_t(total));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(H5Z_FILTER_LZ4_ID, out, total, room, buf_size, buf);
}

size_t h5z_bitshuffle_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[],
                             size_t nbytes, size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;
    if (cd_nelmts < 3 || cd_values[2] == 0) return 0;
    const size_t elem_size = cd_values[2];
    const size_t block_size = cd_nelmts > 3 ? cd_values[3] : 0;
    const unsigned compression = cd_nelmts > 4 ? cd_values[4] : BSHUF_COMPRESS_NONE;
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    uint64_t total = nbytes;
    if (compression == BSHUF_COMPRESS_LZ4) {
        if (nbytes < 12) return 0;
        total = lz4_frame_declared_size(in, nbytes);
    }
    const uint64_t room = chunk_room(H5Z_FILTER_BITSHUFFLE_ID, total);
    if (room > MAX_HDF5_CHUNK_BYTES) return 0;
    void *out = H5allocate_memory(room ? size_t(room) : 1, 0);
    if (!out) return 0;
    const int64_t got = bitshuffle_chunk_decode(in, nbytes, elem_size, compression, block_size,
                                                static_cast<unsigned char *>(out), size_t(total));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(H5Z_FILTER_BITSHUFFLE_ID, out, total, room, buf_size, buf);
}

size_t h5z_lzf_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[],
                      size_t nbytes, size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.bytes == 0) return 0;
    // The third parameter is the chunk's size in bytes when the writer recorded it.
    const uint64_t want = expected_output(H5Z_FILTER_LZF_ID);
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

// The size of the data set's chunks as they leave the filter pipeline: exact
// for fixed-size elements; for variable-length ones (stored as heap
// references of at most 16 bytes each) a bound. With the pipeline's filters
// and what each must hand on.
chunk_expectation expectation_of(hid_t dataset)
{
    chunk_expectation e;
    e.bytes = 0;
    hsize_t dims[H5S_MAX_RANK];
    int rank = -1, nfilters = 0;
    {
        const h5_handle dcpl(H5Dget_create_plist(dataset));
        if (!dcpl.valid()) return e;
        rank = H5Pget_layout(dcpl.get()) == H5D_CHUNKED ? H5Pget_chunk(dcpl.get(), H5S_MAX_RANK, dims) : -1;
        nfilters = rank >= 1 ? H5Pget_nfilters(dcpl.get()) : 0;
        e.filters = nfilters < 0 ? 0 : std::min(nfilters, MAX_PIPELINE);
        for (int k = 0; k < e.filters; k++) {
            unsigned fl = 0, cd[64] = {0}, config = 0;
            size_t ncd = 64;
            e.id[k] = H5Pget_filter2(dcpl.get(), unsigned(k), &fl, &ncd, cd, 0, nullptr, &config);
        }
    }
    const bool too_long = nfilters > MAX_PIPELINE;
    const h5_handle type(H5Dget_type(dataset));
    if (rank < 1 || !type.valid() || too_long) return e;
    const hid_t t = type.get();
    const bool variable = H5Tdetect_class(t, H5T_VLEN) > 0 || H5Tis_variable_str(t) > 0 ||
                          (H5Tget_class(t) == H5T_COMPOUND && H5Tdetect_class(t, H5T_STRING) > 0);
    uint64_t bytes = H5Tget_size(t);
    if (variable) bytes *= 2;
    for (int i = 0; i < rank && bytes; i++) {
        if (dims[i] == 0 || bytes > MAX_HDF5_CHUNK_BYTES / dims[i]) return e;
        bytes *= dims[i];
    }
    e.bytes = bytes <= MAX_HDF5_CHUNK_BYTES ? bytes : 0;
    e.exact = !variable;
    uint64_t checksums = 0;
    for (int k = 0; k < e.filters; k++) {
        e.out[k] = e.bytes + checksums;
        if (e.id[k] == FILTER_FLETCHER32) checksums += 4;
    }
    return e;
}

}  // namespace

herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer)
{
    chunk_layout l;
    read_chunk_layout(dataset, &l);
    // Contiguous and compact storage: no filter runs.
    if (l.reader == chunk_storage_reader::viewer_plain)
        return H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
    // Storage the viewer does not decode itself: its values of a plain
    // number type, all of the selection in order, come from the reading
    // process.
    if (!hdf5_reading_process && memory_space == H5S_ALL && l.reader == chunk_storage_reader::reading_process) {
        const h5_handle space(file_space == H5S_ALL ? H5Dget_space(dataset) : H5Scopy(file_space));
        const hssize_t points = space.valid() ? H5Sget_select_npoints(space.get()) : -1;
        const size_t size = H5Tget_size(memory_type);
        if (points < 0 || size == 0 || uint64_t(points) > (uint64_t(1) << 36) / size) return -1;
        return read_in_reading_process(dataset, memory_type, file_space, static_cast<unsigned char *>(buffer),
                                       size_t(points) * size) < 0
                   ? -1
                   : 0;
    }
    if (!chunks_come_out_whole(dataset, file_space, &l)) return -1;
    const chunk_expectation outer = expected_chunk;
    expected_chunk = expectation_of(dataset);
    const herr_t r = H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
    expected_chunk = outer;
    return r;
}

int register_lz4_filter()
{
    static const H5Z_class2_t lz4_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_LZ4_ID, 0, 1, "lz4",
        nullptr, nullptr, h5z_lz4_filter};
    return H5Zregister(&lz4_class);
}

int register_bitshuffle_filter()
{
    static const H5Z_class2_t bshuf_class = {
        H5Z_CLASS_T_VERS, (H5Z_filter_t)H5Z_FILTER_BITSHUFFLE_ID, 0, 1, "bitshuffle",
        nullptr, nullptr, h5z_bitshuffle_filter};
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

void hdf5_register_filters()
{
    if (hdf5_filters_registered) return;
    hdf5_filters_registered = 1;
    int r = register_lz4_filter();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZ4) returned %d\n", r);
    if (register_bitshuffle_filter() < 0) fprintf(stderr, "Failed to register BITSHUFFLE filter.\n");
    r = register_lzf();
    if (r < 0) fprintf(stderr, "Warning: H5Zregister(H5Z_LZF) returned %d\n", r);
}

void hdf5_serve_in_reading_process()
{
    hdf5_reading_process = true;
    // What fails here is said by the viewer, in its own words.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hdf5_register_filters();
}
