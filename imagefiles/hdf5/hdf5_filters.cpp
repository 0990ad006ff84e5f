// The decode filters for LZ4, bitshuffle-LZ4 and LZF chunks, registered with
// HDF5 so that files compressed by the detectors' writers read without any
// plugin, and the read of a data set through libhdf5 by the route its layout
// decides, around which the filters know the chunk lengths due (the checks
// of the chunks themselves are the chunk decoder's, hdf5_chunks.cpp). The
// library only reads, so the filters only decode; writing through them fails
// cleanly.
#include "imagefiles/hdf5/hdf5_filters.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool hdf5_filters_registered = false;

// What the read in progress expects of every chunk (read_dataset_checked):
// the pipelines of the data set's chunks, of each source of a virtual data
// set. A filter of ours must hand on exactly what its step hands on in one
// of them (the chunk's length, plus the checksums of the Fletcher-32 steps
// that run after it).
struct expected_pipeline {
    uint64_t bytes = 0;  // a decoded chunk
    int filters = 0;
    H5Z_filter_t id[MAX_CHUNK_FILTERS] = {};
    uint64_t out[MAX_CHUNK_FILTERS] = {};
};
constexpr int MAX_EXPECTED_PIPELINES = 8;
struct chunk_expectation {
    int count = 0;      // 0: no read in progress; the filters refuse the chunk
    bool exact = true;  // false: only a bound of the length is known (variable-length elements)
    uint64_t room = 0;  // the most HDF5 may copy out of a decoded chunk
    expected_pipeline p[MAX_EXPECTED_PIPELINES];
};
chunk_expectation expected_chunk;

// The expectation of a virtual data set's reads that a
// virtual_sources_expected keeps while it lives (dataset -1: none).
struct kept_sources_expectation {
    hid_t dataset = -1;
    chunk_expectation e;
};
kept_sources_expectation kept_sources;

// Whether a filter of ours that hands on `decoded` bytes is one of the
// expected pipelines' steps.
bool output_expected(H5Z_filter_t id, uint64_t decoded)
{
    for (int i = 0; i < expected_chunk.count; i++) {
        const expected_pipeline &e = expected_chunk.p[i];
        for (int k = 0; k < e.filters; k++)
            if (e.id[k] == id && e.out[k] == decoded) return true;
    }
    return false;
}

// What a filter of ours may have to hand on at most.
uint64_t expected_room(H5Z_filter_t id)
{
    uint64_t most = expected_chunk.room;
    for (int i = 0; i < expected_chunk.count; i++) {
        const expected_pipeline &e = expected_chunk.p[i];
        for (int k = 0; k < e.filters; k++)
            if (e.id[k] == id) most = std::max(most, e.out[k]);
    }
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

size_t h5z_lz4_filter(unsigned int flags, size_t, const unsigned int[], size_t nbytes, size_t *buf_size,
                      void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.count == 0) return 0;  // decode only
    const unsigned char *in = static_cast<const unsigned char *>(*buf);
    const uint64_t total = lz4_or_zstd_frame_declared_size(in, nbytes);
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

size_t h5z_bitshuffle_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[], size_t nbytes,
                             size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.count == 0) return 0;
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
    void *out = H5allocate_memory(room ? size_t(room) : 1, 0);
    if (!out) return 0;
    const int64_t got = bitshuffle_chunk_decode(in, nbytes, b.elem_size, form, b.block_size,
                                                static_cast<unsigned char *>(out), size_t(total));
    if (got < 0 || uint64_t(got) != total) {
        H5free_memory(out);
        return 0;
    }
    return hand_over(H5Z_FILTER_BITSHUFFLE_ID, out, total, room, buf_size, buf);
}

size_t h5z_lzf_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[], size_t nbytes,
                      size_t *buf_size, void **buf)
{
    if (!(flags & H5Z_FLAG_REVERSE) || expected_chunk.count == 0) return 0;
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

// A pipeline as the filters of ours see it, from the data set's layout: the
// size of its chunks as they leave the pipeline (exact for fixed-size
// elements; for variable-length ones, stored as heap references, a bound)
// and what each step hands on. False when its chunks are not known.
bool pipeline_of(const chunk_layout &l, expected_pipeline *e)
{
    if (l.chunk_bytes == 0 || l.filters < 1 || l.filters > MAX_CHUNK_FILTERS) return false;
    e->bytes = l.variable ? 2 * uint64_t(l.chunk_bytes) : uint64_t(l.chunk_bytes);
    e->filters = l.filters;
    uint64_t checksums = 0;
    for (int k = 0; k < l.filters; k++) {
        e->id[k] = l.step[k].id;
        e->out[k] = e->bytes + checksums;
        // Fletcher-32 adds a 4-byte checksum to what the filters before it hand on.
        if (l.step[k].id == H5Z_FILTER_FLETCHER32) checksums += 4;
    }
    return true;
}

void expect_pipeline(const chunk_layout &l, chunk_expectation *e)
{
    expected_pipeline p;
    if (!pipeline_of(l, &p)) return;
    if (l.variable) e->exact = false;
    for (int i = 0; i < e->count; i++) {
        const expected_pipeline &q = e->p[i];
        if (q.bytes == p.bytes && q.filters == p.filters && std::equal(q.id, q.id + q.filters, p.id)) return;
    }
    // Beyond the table the filters refuse the chunks: the read fails, never guesses.
    if (e->count == MAX_EXPECTED_PIPELINES) return;
    e->p[e->count++] = p;
    for (int k = 0; k < p.filters; k++) e->room = std::max(e->room, p.out[k]);
}

// The pipeline of one source of a virtual data set (file, dataset) into e:
// 1, 0 when the source is not there, -1 when the read must be refused
// (reported: a source that is no regular file). A filter libhdf5 lacks is
// its to judge chunk by chunk: a failed read names it.
int expect_virtual_source(hid_t ds, hdf5_process process, const std::string &file, const std::string &dset,
                          chunk_expectation *e)
{
    h5_handle where;
    if (file == ".") {
        where.reset(H5Iget_file_id(ds));
    } else {
        std::string place;
        if (!virtual_source_place_reported(file, ds, &place)) return -1;
        if (!place.empty()) where.reset(hdf5_open_read_only(place.c_str()));
    }
    if (!where.valid()) return 0;
    const h5_handle source(H5Dopen2(where.get(), dset.c_str(), H5P_DEFAULT));
    chunk_layout l;
    // A source that is itself virtual has no chunks of its own here.
    if (!source.valid() || !read_storage_layout(source.get(), process, &l, virtual_readers()) ||
        l.route == read_route::libhdf5_virtual)
        return 1;
    expect_pipeline(l, e);
    return 1;
}

// The pipelines of a virtual data set's sources, each opened where libhdf5
// will find it for the read, so that the filters of ours decode their
// chunks to the sources' chunk lengths and nothing else; of a pattern's
// blocks, those the read's selection file_space touches (a mapping of
// thousands of blocks opens few). False when a source's file is there but
// is no regular file (a FIFO would hold the read until its time runs out):
// the read is refused at once (reported).
bool expect_virtual_sources(hid_t ds, hdf5_process process, hid_t file_space, chunk_expectation *e)
{
    const h5_handle dcpl(H5Dget_create_plist(ds));
    size_t count = 0;
    if (!dcpl.valid() || H5Pget_virtual_count(dcpl.get(), &count) < 0) return true;
    hsize_t lo = 0, hi = hsize_t(INT_MAX);
    {
        hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
        if (file_space != H5S_ALL && H5Sget_select_npoints(file_space) > 0 &&
            H5Sget_select_bounds(file_space, start, end) >= 0) {
            lo = start[0];
            hi = end[0];
        }
    }
    std::vector<std::string> seen;
    size_t sources = 0;
    for (size_t i = 0; i < count && i < 4096; i++) {
        const std::string file = virtual_mapping_name(H5Pget_virtual_filename, dcpl.get(), i);
        const std::string dset = virtual_mapping_name(H5Pget_virtual_dsetname, dcpl.get(), i);
        if (file.empty() || dset.empty()) continue;
        // Names with printf-style patterns name one source for each block
        // the mapping has in the extent, as libhdf5 finds them.
        const bool pattern = file.find('%') != std::string::npos || dset.find('%') != std::string::npos;
        size_t b = 0, blocks = 1;
        if (pattern && !virtual_pattern_touched(ds, dcpl.get(), i, lo, hi, &b, &blocks)) continue;
        for (; b < blocks && sources < 4096; b++) {
            std::string f = file, d = dset;
            if (pattern && (!virtual_pattern_name(file, b, &f) || !virtual_pattern_name(dset, b, &d))) break;
            const std::string key = f + '\n' + d;
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            sources++;
            const int r = expect_virtual_source(ds, process, f, d, e);
            if (r < 0) return false;
            if (r == 0 && pattern) break;  // the first file not there ends the pattern's sources
        }
    }
    return true;
}

// Where libhdf5 looks for a raw file of a data set's external storage by
// the name the file gives it: an absolute name as it is; else under the
// prefix HDF5_EXTFILE_PREFIX names, or with none the prefix of the data set's
// access properties ("${ORIGIN}" at its start the folder of the file holding
// the data set); with no prefix (or "."), the name from the working
// directory. Said as a full path.
std::string external_raw_place(hid_t ds, const std::string &name)
{
    if (!name.empty() && name[0] == '/') return name;
    std::string prefix;
    const char *env = getenv("HDF5_EXTFILE_PREFIX");
    if (env && env[0]) {
        prefix = env;
    } else {
        const h5_handle access(H5Dget_access_plist(ds));
        const ssize_t n = access.valid() ? H5Pget_efile_prefix(access.get(), nullptr, 0) : -1;
        if (n > 0 && n < 65536) {
            std::vector<char> text(size_t(n) + 1, '\0');
            H5Pget_efile_prefix(access.get(), text.data(), text.size());
            prefix = text.data();
        }
    }
    const std::string origin = "${ORIGIN}";
    if (prefix.compare(0, origin.size(), origin) == 0) {
        std::string file = hdf5_file_name_of(ds);
        const size_t slash = file.rfind('/');
        prefix =
            (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + prefix.substr(origin.size());
    }
    std::string place = prefix.empty() || prefix == "." ? name : prefix + (prefix.back() == '/' ? "" : "/") + name;
    if (place[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here)) place = std::string(here) + "/" + place;
    }
    return place;
}

// Whether every raw file of the data set's external storage is a regular
// file where libhdf5 looks for it; else the read is refused naming the file
// and where it was looked for (reported): libhdf5 says only that a raw file
// did not open, and a FIFO would hold the read until its time ran out.
bool external_raw_files_found(hid_t ds)
{
    const h5_handle dcpl(H5Dget_create_plist(ds));
    const int count = dcpl.valid() ? H5Pget_external_count(dcpl.get()) : 0;
    std::vector<char> name(4097);
    for (int i = 0; i < count; i++) {
        off_t offset = 0;
        hsize_t size = 0;
        name[0] = '\0';
        if (H5Pget_external(dcpl.get(), unsigned(i), name.size(), name.data(), &offset, &size) < 0) continue;
        name.back() = '\0';
        const std::string place = external_raw_place(ds, name.data());
        struct stat st;
        const bool there = stat(place.c_str(), &st) == 0;
        if (there && S_ISREG(st.st_mode)) continue;
        const std::string what = hdf5_object_path(ds, HDF5_PATH_SAID) + " of " + hdf5_file_name_of(ds);
        if (there)
            hdf5_refuse("Vesk: %s cannot be read: %s: not a regular file.", what.c_str(), place.c_str());
        else
            hdf5_refuse("Vesk: %s cannot be read: %s (looked for at %s).", what.c_str(),
                        file_missing_words(std::string("its external raw file ") + name.data()).c_str(),
                        place.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The selection decoded by this process's chunk decoder (each chunk once,
// every step's length checked) and converted to the memory type where that
// is another number type: see hdf5_filters.h.
read_result read_decoded_box(hid_t ds, const chunk_layout &l, hid_t memory_type, hid_t memory_space,
                             hid_t file_space, void *buffer)
{
    uint64_t volume = 1;
    if (file_space == H5S_ALL) {
        for (int i = 0; i < l.rank; i++) volume *= l.dims[i];
    } else {
        const hssize_t points = H5Sget_select_npoints(file_space);
        if (points < 0) return read_result::not_so;
        volume = uint64_t(points);
    }
    // The memory side takes every value in the selection's order.
    if (memory_space == H5S_ALL) {
        if (file_space != H5S_ALL && H5Sget_select_type(file_space) != H5S_SEL_ALL) return read_result::not_so;
    } else if (H5Sget_select_type(memory_space) != H5S_SEL_ALL ||
               H5Sget_select_npoints(memory_space) != hssize_t(volume)) {
        return read_result::not_so;
    }
    const size_t msize = H5Tget_size(memory_type);
    const h5_handle stored(H5Dget_type(ds));
    if (!stored.valid() || msize == 0 || volume == 0 ||
        volume > (uint64_t(1) << 36) / std::max(msize, l.elem_size))
        return read_result::not_so;
    static thread_local chunk_scratch scratch;
    if (H5Tequal(stored.get(), memory_type) > 0)
        return read_box_of_chunks(ds, l, file_space, scratch, static_cast<unsigned char *>(buffer),
                                  size_t(volume) * msize);
    const H5T_class_t from = H5Tget_class(stored.get()), to = H5Tget_class(memory_type);
    if ((from != H5T_INTEGER && from != H5T_FLOAT) || (to != H5T_INTEGER && to != H5T_FLOAT))
        return read_result::not_so;
    byte_buffer values;
    if (!values.reserve(size_t(volume) * std::max(msize, l.elem_size))) return read_result::damaged;
    const read_result r =
        read_box_of_chunks(ds, l, file_space, scratch, values.data(), size_t(volume) * l.elem_size);
    if (r != read_result::done) return r;
    if (H5Tconvert(stored.get(), memory_type, size_t(volume), values.data(), nullptr, H5P_DEFAULT) < 0)
        return read_result::damaged;
    memcpy(buffer, values.data(), size_t(volume) * msize);
    return read_result::done;
}

herr_t read_by_libhdf5(hid_t dataset, const chunk_layout &l, bool virtual_sources, hid_t memory_type,
                       hid_t memory_space, hid_t file_space, void *buffer)
{
    // Every chunk is checked first, and every raw file of external storage
    // looked for; the filters of ours it calls know the chunks of the data
    // set, or of a virtual data set's sources.
    if (!chunks_come_out_whole(dataset, file_space, l) || !external_raw_files_found(dataset)) return -1;
    chunk_expectation e;
    if (virtual_sources && kept_sources.dataset == dataset) {
        e = kept_sources.e;
    } else {
        expect_pipeline(l, &e);
        if (virtual_sources && !expect_virtual_sources(dataset, l.process, file_space, &e)) return -1;
    }
    const chunk_expectation outer = expected_chunk;
    expected_chunk = e;
    const herr_t r = H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
    expected_chunk = outer;
    return r;
}

virtual_sources_expected::virtual_sources_expected(hid_t dataset, const chunk_layout &l, hid_t file_space)
{
    chunk_expectation e;
    expect_pipeline(l, &e);
    ok_ = expect_virtual_sources(dataset, l.process, file_space, &e);
    if (!ok_) return;
    kept_sources.dataset = dataset;
    kept_sources.e = e;
}

virtual_sources_expected::~virtual_sources_expected()
{
    if (ok_) kept_sources = kept_sources_expectation();
}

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
