// The one dispatcher of a data set's reads: see hdf5_route.h.
#include "imagefiles/hdf5/hdf5_route.h"

#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_filters.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_isolated_read.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_virtual.h"

#include <cstdint>
#include <cstdio>

namespace {

unsigned char *dst_bytes(const route_read &r) { return static_cast<unsigned char *>(r.dst); }

// All of the selection, in order, read in the reading process: 1, or -1.
int read_whole_selection_elsewhere(const route_read &r)
{
    const h5_handle space(r.file_space == H5S_ALL ? H5Dget_space(r.dataset) : H5Scopy(r.file_space));
    const hssize_t points = space.valid() ? H5Sget_select_npoints(space.get()) : -1;
    const size_t size = H5Tget_size(r.memory_type);
    if (points < 0 || size == 0 || uint64_t(points) > (uint64_t(1) << 36) / size) return -1;
    return read_in_reading_process(r.dataset, r.memory_type, r.file_space, dst_bytes(r), size_t(points) * size) < 0
               ? -1
               : 1;
}

// Storage the viewer does not decode itself: frames, a virtual data set's
// run of a data file so stored (read there by the data file's own route, as
// if it had been named, so that a filter not available is named and no other
// run is read twice), and values of a plain number type taken whole and in
// order, come from the reading process; any other read of it is refused.
int read_elsewhere(const route_read &r)
{
    switch (r.purpose) {
    case read_purpose::frames:
    case read_purpose::source_run:
        return read_in_reading_process(r.dataset, r.memory_type, r.file_space, dst_bytes(r), r.bytes) < 0 ? -1 : 1;
    case read_purpose::values: {
        if (r.memory_space == H5S_ALL) return read_whole_selection_elsewhere(r);
        const std::string name = hdf5_object_path(r.dataset, HDF5_PATH_SAID);
        hdf5_refuse("Vesk: %s is stored in a way read only in the reading process.", name.c_str());
        return -1;
    }
    case read_purpose::read_ahead: return 0;
    }
    return -1;
}

// A virtual data set libhdf5 reads: a mapping left to it would read a
// missing data file as fill, so the frames' sources are checked first. A
// source that is itself virtual is not read as a run: libhdf5 reads the
// virtual data set that maps it.
int read_virtual_elsewhere(const route_read &r)
{
    if (r.purpose == read_purpose::source_run) return 0;
    if (r.purpose == read_purpose::frames && check_virtual_sources(r.dataset, r.file_space) < 0) return -1;
    return read_elsewhere(r);
}

// A virtual data set of whole frames: each run by its data file's route.
int read_runs(const route_read &r)
{
    if (r.purpose == read_purpose::frames) {
        const int got =
            read_virtual_frames(r.dataset, *r.layout, r.memory_type, r.file_space, dst_bytes(r), r.bytes);
        if (got != 0) return got;
    }
    return read_virtual_elsewhere(r);
}

int read_plain(const route_read &r)
{
    if (r.purpose == read_purpose::read_ahead) return 0;
    if (H5Dread(r.dataset, r.memory_type, r.memory_space, r.file_space, H5P_DEFAULT, r.dst) >= 0) return 1;
    if (r.purpose == read_purpose::source_run)
        hdf5_refuse("Vesk: HDF5 could not read %s of %s.", r.source, r.source_file);
    return -1;
}

// libhdf5 reads it here, every chunk checked first: 1, or -1.
int read_checked_by_libhdf5(const route_read &r, bool virtual_sources)
{
    if (r.purpose == read_purpose::source_run || r.purpose == read_purpose::read_ahead) return 0;
    return read_by_libhdf5(r.dataset, *r.layout, virtual_sources, r.memory_type, r.memory_space, r.file_space,
                           r.dst) < 0
               ? -1
               : 1;
}

// Chunks this process decodes: each once, straight into the values. A chunk
// whose header names a codec only a plugin decodes sends the read to the
// reading process (CHUNK_DECODED_ELSEWHERE; a virtual data set's run, its
// data file's read there); a selection that is no box, to libhdf5 (values)
// or the reading process (frames).
int read_chunks(const route_read &r)
{
    const chunk_layout &l = *r.layout;
    switch (r.purpose) {
    case read_purpose::read_ahead:
        return decode_one_chunk(r.dataset, l, r.chunk, *r.scratch, dst_bytes(r), false) == 1 ? 1 : -1;
    case read_purpose::source_run: {
        const int got = read_box_of_chunks(r.dataset, l, r.file_space, *r.scratch, dst_bytes(r), r.bytes);
        return got == CHUNK_DECODED_ELSEWHERE ? read_elsewhere(r) : got;
    }
    case read_purpose::frames: {
        static chunk_scratch scratch;
        if (H5Tget_size(r.memory_type) == l.elem_size) {
            const int got = read_box_of_chunks(r.dataset, l, r.file_space, scratch, dst_bytes(r), r.bytes);
            if (got != 0 && got != CHUNK_DECODED_ELSEWHERE) return got;
        }
        return read_elsewhere(r);
    }
    case read_purpose::values: {
        const int got = read_decoded_box(r.dataset, l, r.memory_type, r.memory_space, r.file_space, r.dst);
        if (got == CHUNK_DECODED_ELSEWHERE && r.memory_space == H5S_ALL) return read_whole_selection_elsewhere(r);
        if (got != 0) return got > 0 ? 1 : -1;
        return read_checked_by_libhdf5(r, false);
    }
    }
    return -1;
}

}  // namespace

bool selection_box(hid_t space, int rank, const hsize_t *dims, hsize_t *start, hsize_t *end, uint64_t *volume)
{
    if (rank < 1 || rank > H5S_MAX_RANK) return false;
    if (space == H5S_ALL) {
        if (!dims) return false;
        for (int d = 0; d < rank; d++) {
            if (dims[d] == 0) return false;
            start[d] = 0;
            end[d] = dims[d] - 1;
        }
    } else if (space < 0 || H5Sget_simple_extent_ndims(space) != rank ||
               H5Sget_select_bounds(space, start, end) < 0) {
        return false;
    }
    uint64_t v = 1;
    for (int d = 0; d < rank; d++) {
        if (end[d] < start[d] || end[d] - start[d] >= (uint64_t(1) << 40) || (dims && end[d] >= dims[d]))
            return false;
        const uint64_t side = end[d] - start[d] + 1;
        if (v > (uint64_t(1) << 62) / side) return false;
        v *= side;
    }
    if (space != H5S_ALL && H5Sget_select_npoints(space) != hssize_t(v)) return false;
    *volume = v;
    return true;
}

int read_by_route(const route_read &r)
{
    switch (r.layout->route) {
    case read_route::plain_here: return read_plain(r);
    case read_route::chunks_here: return read_chunks(r);
    case read_route::virtual_runs: return read_runs(r);
    case read_route::virtual_elsewhere: return read_virtual_elsewhere(r);
    case read_route::elsewhere: return read_elsewhere(r);
    case read_route::libhdf5: return read_checked_by_libhdf5(r, false);
    case read_route::libhdf5_virtual: return read_checked_by_libhdf5(r, true);
    }
    return -1;
}

herr_t read_dataset_checked(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                            hid_t file_space, void *buffer)
{
    route_read r;
    r.purpose = read_purpose::values;
    r.dataset = dataset;
    r.layout = &layout;
    r.memory_type = memory_type;
    r.memory_space = memory_space;
    r.file_space = file_space;
    r.dst = buffer;
    return read_by_route(r) == 1 ? 0 : -1;
}

herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer)
{
    chunk_layout l;
    read_chunk_layout(dataset, hdf5_this_process(), &l);
    return read_dataset_checked(dataset, l, memory_type, memory_space, file_space, buffer);
}
