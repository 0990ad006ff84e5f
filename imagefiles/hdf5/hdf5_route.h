// The one dispatcher of a data set's reads: every read of stored values (the
// frame read, the sums, the read-ahead, a virtual data set's runs, and the
// checked read of listings, pixel maps and the reading process) goes by the
// route decided when the data set was opened (chunk_layout::route,
// read_chunk_layout in hdf5_chunks.h), through read_by_route's one switch.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/hdf5/hdf5_chunks.h"

// What a read is for; each route serves each the way it must.
enum class read_purpose {
    frames,      // the image's frames (the frame read, the sums): a virtual data set's runs read by their sources
    values,      // any values, in any memory space (listings, pixel maps, the reading process's own read)
    source_run,  // a run of a virtual data set's frames: by its data file's own route, if not itself virtual
    read_ahead,  // one frame chunk on the read-ahead's thread, said nothing of: only chunks decoded here
};

// One read. dst holds bytes (frames, source_run, read_ahead) of the memory
// type; file_space and memory_space H5S_ALL for all.
struct route_read {
    read_purpose purpose = read_purpose::values;
    hid_t dataset = -1;
    const chunk_layout *layout = nullptr;
    hid_t memory_type = -1;
    hid_t memory_space = H5S_ALL, file_space = H5S_ALL;
    void *dst = nullptr;
    size_t bytes = 0;
    chunk_scratch *scratch = nullptr;  // source_run, read_ahead: the scratch of the caller's thread
    const hsize_t *chunk = nullptr;    // read_ahead: the frame chunk's offset
    const char *source = "";           // source_run: the data set and file named when HDF5 fails
    const char *source_file = "";
};

// Whether the selection of space (H5S_ALL: all of dims) is one box of rank
// dimensions, each side under 2^40 elements: its bounds into start and end
// and its elements into *volume. With dims, the box must lie within them.
bool selection_box(hid_t space, int rank, const hsize_t *dims, hsize_t *start, hsize_t *end, uint64_t *volume);

// Reads by the layout's route: 1 when dst holds the values; 0 when they are
// not read so (source_run, read_ahead: the caller reads otherwise); -1 when
// the read failed (reported).
int read_by_route(const route_read &r);

// H5Dread for every data set read as values, by its route
// (read_by_route): 0, or -1 (reported). HDF5 tells a filter nothing of the
// chunk it expects back and then copies a whole chunk out of whatever the
// filter returned (or out of the stored bytes when the chunk's filter mask
// skipped the filters): before such a read every chunk the selection touches
// passes chunks_come_out_whole (hdf5_chunks.h), and around it our filters
// know the chunk sizes of the data set (of a virtual data set's sources) and
// refuse a chunk that decodes to another length (hdf5_filters.h).
herr_t read_dataset_checked(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                            hid_t file_space, void *buffer);
// The same for a data set just opened for this one read: its route decided
// here, for this process.
herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer);
