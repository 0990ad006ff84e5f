// The chunk reads: see hdf5_chunks.h.
#include "imagefiles/hdf5/hdf5_chunks.h"

#include "common/strings.h"
#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

long hdf5_direct_chunk_reads = 0;

namespace {

bool chunk_is_partial(const chunk_layout &l, const hsize_t *offset)
{
    for (int i = 0; i < l.rank; i++)
        if (offset[i] + l.chunk[i] > l.dims[i]) return true;
    return false;
}

void fill_chunk(const chunk_layout &l, unsigned char *out)
{
    if (l.elem_size == 0 || l.elem_size > sizeof l.fill) {
        memset(out, 0, l.chunk_bytes);
        return;
    }
    for (size_t i = 0; i < l.chunk_elems; i++) memcpy(out + i * l.elem_size, l.fill, l.elem_size);
}

// Whether the index holds no address for the chunk at offset: the one sign
// of a chunk never written.
bool chunk_never_written(hid_t ds, const hsize_t *offset)
{
    unsigned info_mask = 0;
    haddr_t addr = 0;
    hsize_t info_size = 0;
    return H5Dget_chunk_info_by_coord(ds, offset, &info_mask, &addr, &info_size) >= 0 && addr == HADDR_UNDEF;
}

// The stored chunk at offset into s.raw: its length, 0 when never written,
// -1 when it cannot be had (what says why). The length comes from the same
// chunk lookup as the bytes H5Dread_chunk writes.
int64_t take_raw_chunk(hid_t ds, const hsize_t *offset, chunk_scratch &s, uint32_t *mask, const char **what)
{
    quiet_hdf5_errors quiet;
    hsize_t stored = 0;
    if (H5Dget_chunk_storage_size(ds, offset, &stored) < 0) {
        // HDF5 1.10 fails this lookup for a chunk never written; the index
        // tells such a chunk by its missing address (its length is not used).
        if (chunk_never_written(ds, offset)) return 0;
        *what = "cannot be looked up";
        return -1;
    }
    if (stored == 0) {
        // Only a chunk without an address was never written: an index entry
        // at an address that says no bytes are stored there is damage.
        if (chunk_never_written(ds, offset)) return 0;
        *what = "has an address but no stored bytes";
        return -1;
    }
    if (stored > MAX_HDF5_CHUNK_BYTES || !s.raw.reserve_with_room(size_t(stored))) {
        *what = "is larger than any chunk";
        return -1;
    }
    *mask = 0;
    if (H5Dread_chunk(ds, H5P_DEFAULT, offset, mask, s.raw.data()) < 0) {
        *what = "cannot be read";
        return -1;
    }
    return int64_t(stored);
}

read_result take_and_undo(hid_t ds, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s,
                          unsigned char *out, chunk_pass pass, bool report, std::string *said = nullptr)
{
    const char *what = "";
    uint32_t mask = 0;
    const int64_t stored = take_raw_chunk(ds, offset, s, &mask, &what);
    read_result r = read_result::damaged;
    if (stored == 0) {
        if (pass == chunk_pass::decode) fill_chunk(l, out);
        return read_result::done;
    }
    if (stored > 0) {
        // A partial edge chunk of a layout that leaves them unfiltered is
        // stored as it is, whatever its mask says.
        if (l.edges_unfiltered && chunk_is_partial(l, offset)) mask = 0xffffffffu;
        r = undo_steps(l, mask, s.raw.data(), size_t(stored), s, out, pass, &what);
    }
    if (r == read_result::done) return r;
    if (r == read_result::elsewhere) {
        // The caller hands the read to the reading process; a check (which
        // stands before a read by libhdf5 here) refuses it.
        if (pass == chunk_pass::check && report) {
            const std::string name = hdf5_object_path(ds, HDF5_PATH_SAID);
            hdf5_refuse("Vesk: %s is stored in a way read only in the reading process.", name.c_str());
        }
        return r;
    }
    if (r == read_result::no_filter) {
        // Said once, by the read's report (or in the words of the read that
        // frames it: a virtual data set's run names its frames and file).
        const std::string name =
            said_name(hdf5_object_path(ds, HDF5_PATH_SAID)) + " of " + said_name(hdf5_file_name_of(ds));
        if (report)
            hdf5_keep_cause("Vesk: " + name + " cannot be read: " + what + ".", false,
                            source_fault::filter_missing, what);
        if (said) *said = name + " cannot be read: " + what;
    } else if (report || said) {
        char text[200];
        // A length that could not be looked up is no length to tell.
        if (stored < 0)
            snprintf(text, sizeof text, "%s", what);
        else
            snprintf(text, sizeof text, "(%lld bytes stored) %s", static_cast<long long>(stored), what);
        if (report) report_damaged_chunk(ds, offset, l.rank, text);
        if (said) *said = damaged_chunk_words(ds, offset, l.rank, text);
    }
    return read_result::damaged;
}

}  // namespace

read_result decode_one_chunk(hid_t ds, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s,
                             unsigned char *out, bool report)
{
    return take_and_undo(ds, l, offset, s, out, chunk_pass::decode, report);
}

namespace {

// The most elements of a box of chunks read at once.
constexpr uint64_t MOST_BOX_ELEMENTS = MAX_HDF5_CHUNK_BYTES * 4;

// The bounding box of the selection, which must be all of it and within the
// data set, of at most MOST_BOX_ELEMENTS.
bool selected_box(const chunk_layout &l, hid_t file_space, hsize_t *start, hsize_t *end, size_t *volume)
{
    uint64_t v = 0;
    if (!selection_box(file_space, l.rank, l.dims, start, end, &v) || v > MOST_BOX_ELEMENTS) return false;
    *volume = size_t(v);
    return true;
}

// The next chunk of the box, in row-major order; false after the last.
bool next_chunk(const chunk_layout &l, const hsize_t *start, const hsize_t *end, hsize_t *offset)
{
    for (int i = l.rank - 1; i >= 0; i--) {
        offset[i] += l.chunk[i];
        if (offset[i] <= end[i]) return true;
        offset[i] = start[i] - start[i] % l.chunk[i];
    }
    return false;
}

// The chunk lies inside the box and its elements are one run of the box's:
// it can be decoded in place.
bool chunk_is_run_of_box(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end)
{
    int first = 0;
    while (first < l.rank && l.chunk[first] == 1) first++;
    for (int i = 0; i < l.rank; i++) {
        if (offset[i] < start[i] || offset[i] + l.chunk[i] - 1 > end[i]) return false;
        if (i > first && l.chunk[i] != end[i] - start[i] + 1) return false;
    }
    return true;
}

// Copies the part of the box in the decoded chunk (at offset) into dst.
void copy_chunk_part(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end,
                     const unsigned char *chunk, unsigned char *dst)
{
    const int rank = l.rank;
    size_t cstride[H5S_MAX_RANK], bstride[H5S_MAX_RANK];
    cstride[rank - 1] = bstride[rank - 1] = 1;
    for (int i = rank - 2; i >= 0; i--) {
        cstride[i] = cstride[i + 1] * size_t(l.chunk[i + 1]);
        bstride[i] = bstride[i + 1] * size_t(end[i + 1] - start[i + 1] + 1);
    }
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK], p[H5S_MAX_RANK];
    for (int i = 0; i < rank; i++) {
        lo[i] = std::max(offset[i], start[i]);
        hi[i] = std::min(offset[i] + l.chunk[i] - 1, end[i]);
        p[i] = lo[i];
    }
    const size_t row = size_t(hi[rank - 1] - lo[rank - 1] + 1) * l.elem_size;
    for (;;) {
        size_t from = 0, to = 0;
        for (int i = 0; i < rank; i++) {
            from += size_t(p[i] - offset[i]) * cstride[i];
            to += size_t(p[i] - start[i]) * bstride[i];
        }
        memcpy(dst + to * l.elem_size, chunk + from * l.elem_size, row);
        int i = rank - 2;
        for (; i >= 0; i--) {
            if (++p[i] <= hi[i]) break;
            p[i] = lo[i];
        }
        if (i < 0) return;
    }
}

size_t box_index(const chunk_layout &l, const hsize_t *offset, const hsize_t *start, const hsize_t *end)
{
    size_t at = 0;
    for (int i = 0; i < l.rank; i++) at = at * size_t(end[i] - start[i] + 1) + size_t(offset[i] - start[i]);
    return at;
}

}  // namespace

read_result read_box_of_chunks(hid_t ds, const chunk_layout &l, hid_t file_space, chunk_scratch &s,
                               unsigned char *dst, size_t dst_bytes)
{
    if (l.route != read_route::chunks_here || l.rank < 1 || l.rank > 4 || l.elem_size == 0)
        return read_result::not_so;
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK], offset[H5S_MAX_RANK];
    size_t volume = 0;
    if (!selected_box(l, file_space, start, end, &volume) || volume > dst_bytes / l.elem_size)
        return read_result::not_so;
    for (int i = 0; i < l.rank; i++) offset[i] = start[i] - start[i] % l.chunk[i];
    do {
        read_result r;
        if (chunk_is_run_of_box(l, offset, start, end)) {
            r = decode_one_chunk(ds, l, offset, s, dst + box_index(l, offset, start, end) * l.elem_size);
        } else {
            if (!s.tile.reserve_with_room(l.chunk_bytes)) return read_result::damaged;
            r = decode_one_chunk(ds, l, offset, s, s.tile.data());
            if (r == read_result::done) copy_chunk_part(l, offset, start, end, s.tile.data(), dst);
        }
        // A chunk that only the reading process decodes: the caller reads
        // the box there.
        if (r == read_result::elsewhere) return r;
        if (r != read_result::done) return read_result::damaged;
        hdf5_direct_chunk_reads++;
    } while (next_chunk(l, start, end, offset));
    return read_result::done;
}

bool chunks_come_out_whole(hid_t ds, hid_t file_space, const chunk_layout &l, std::string *why)
{
    // In the reading process the steps libhdf5 decodes are checked, not run;
    // the viewer decodes every step of the chunks it lets libhdf5 read.
    const chunk_pass pass = l.process == hdf5_process::reading_process ? chunk_pass::check : chunk_pass::decode;
    if (pass == chunk_pass::check && (l.filters == 0 || l.chunk_bytes == 0)) return true;  // no chunks of ours
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK], offset[H5S_MAX_RANK];
    size_t volume = 0;
    if (l.rank < 1 || !selected_box(l, file_space, start, end, &volume)) {
        // Not one box: every chunk of the data set.
        for (int i = 0; i < l.rank; i++) {
            if (l.dims[i] == 0) return true;
            start[i] = 0;
            end[i] = l.dims[i] - 1;
        }
    }
    if (l.rank < 1) return true;
    static thread_local chunk_scratch scratch;
    if (!scratch.tile.reserve_with_room(l.chunk_bytes)) return false;
    for (int i = 0; i < l.rank; i++) offset[i] = start[i] - start[i] % l.chunk[i];
    do {
        if (take_and_undo(ds, l, offset, scratch, scratch.tile.data(), pass, why == nullptr, why) !=
            read_result::done)
            return false;
    } while (next_chunk(l, start, end, offset));
    return true;
}

std::string damaged_chunk_words(hid_t dataset, const hsize_t *offset, int rank, const char *what)
{
    const std::string name = hdf5_object_path(dataset, HDF5_PATH_SAID);
    std::string at;
    for (int i = 0; i < rank; i++) at += (i ? ", " : "") + std::to_string(offset[i]);
    return "the chunk at (" + at + ") of " + name + " " + what + ": the file is damaged";
}

void report_damaged_chunk(hid_t dataset, const hsize_t *offset, int rank, const char *what)
{
    const std::string words = damaged_chunk_words(dataset, offset, rank, what);
    fprintf(stderr, "%s\n", said_text("Vesk: " + words + ".").c_str());
    hdf5_keep_cause("Vesk: " + words + ".", true, source_fault::failed, words);
}