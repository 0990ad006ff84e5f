// The one dispatcher of a data set's reads: every read of stored values (the
// frame read, the sums, a virtual data set's runs, and the checked read of
// listings, pixel maps and the reading process) goes by the route decided
// when the data set was opened (chunk_layout::route, read_chunk_layout
// below), through read_by_route, which does what ROUTE_TABLE says for the
// route and the read's purpose; the read-ahead's one chunk through
// read_ahead_chunk, by the same decision. The last of the
// reader's read files: the chunk reads (hdf5_chunks.h) and the virtual data
// set's runs (hdf5_virtual.h) are below it.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/hdf5/hdf5_chunks.h"

// Reads the data set's layout, pipeline and fill value and decides its route
// for the process that reads it (read_storage_layout, hdf5_layout.h, with a
// virtual data set's runs of whole frames found by read_virtual_pieces):
// once, when the data set is opened; every read of it takes this decision.
// False when HDF5 cannot tell them (the data set is then read by libhdf5 in
// the reading process, where nothing it does can harm the viewer).
bool read_chunk_layout(hid_t dataset, hdf5_process process, chunk_layout *l);

// The whole extent of a data set (hdf5_dataset_space, hdf5_pattern_blocks.h),
// or of one left unopened (l.unopened: dataset is its file) the extent the
// structure probe described. -1 when there is none.
hid_t hdf5_whole_space(hid_t dataset, const chunk_layout &l);

// What a read is for; each route serves each the way it must. (The
// read-ahead's one chunk has an entry of its own: read_ahead_chunk below.)
enum class read_purpose {
    frames,      // the image's frames (the frame read, the sums): a virtual data set's runs read by their sources
    values,      // any values, in any memory space (listings, pixel maps, the reading process's own read)
    source_run,  // a run of a virtual data set's frames: by its data file's own route, if not itself virtual
};
constexpr int READ_PURPOSES = 3;

// What a route does for a purpose: one function each, called by the one
// case of read_by_route's switch that names it.
enum class route_action {
    decline,              // not_so: the caller reads otherwise
    plain_here,           // H5Dread here, no filter runs (a run that fails names its data file)
    box_or_run_there,     // the box decoded here; a chunk decoded only in the reading process: the run read there
    box_or_frames_there,  // the box decoded here (the stored type asked); else, or such a chunk: read there
    box_or_values_there,  // the box decoded and converted here; such a chunk: the whole selection read there;
                          // no box: libhdf5 here, every chunk checked first
    runs,                 // each run of whole frames by its data file's route; else as there
    there,                // read in the reading process (values only whole and in order; else refused), a
                          // virtual data set's sources checked there first
    libhdf5_checked,      // libhdf5 here, every chunk checked first
    libhdf5_checked_sources,  // the same, our filters knowing the virtual data set's sources' chunks
};

// Each route's action for each purpose, in the order of read_route and of
// read_purpose. read_by_route does what this says and nothing else.
constexpr route_action ROUTE_TABLE[READ_ROUTES][READ_PURPOSES] = {
    // frames, values, source_run
    /* plain_here */ {route_action::plain_here, route_action::plain_here, route_action::plain_here},
    /* chunks_here */
    {route_action::box_or_frames_there, route_action::box_or_values_there, route_action::box_or_run_there},
    /* virtual_runs */ {route_action::runs, route_action::there, route_action::decline},
    /* virtual_elsewhere */ {route_action::there, route_action::there, route_action::decline},
    /* elsewhere */ {route_action::there, route_action::there, route_action::there},
    /* libhdf5 */ {route_action::libhdf5_checked, route_action::libhdf5_checked, route_action::decline},
    /* libhdf5_virtual */
    {route_action::libhdf5_checked_sources, route_action::libhdf5_checked_sources, route_action::decline},
};

// The table's action for a route and a purpose.
constexpr route_action route_action_of(read_route route, read_purpose purpose)
{
    return ROUTE_TABLE[int(route)][int(purpose)];
}

// A run of a virtual data set is read by its data file's route, never by
// another virtual data set's: a read holds at most the reads of its runs
// (the dispatcher's scratch, one for a read and one for its runs, counts on
// it).
static_assert(route_action_of(read_route::virtual_runs, read_purpose::source_run) == route_action::decline &&
                  route_action_of(read_route::virtual_elsewhere, read_purpose::source_run) ==
                      route_action::decline,
              "a virtual source is no run");

// One read. dst holds bytes (frames, source_run) of the memory type;
// file_space and memory_space H5S_ALL for all. The chunks decoded here go
// through the dispatcher's scratch, kept for the calling thread.
struct route_read {
    read_purpose purpose = read_purpose::values;
    hid_t dataset = -1;  // or, for one left unopened (layout->unopened), its file
    const chunk_layout *layout = nullptr;
    hid_t memory_type = -1;
    hid_t memory_space = H5S_ALL, file_space = H5S_ALL;
    void *dst = nullptr;
    size_t bytes = 0;
    const char *source = "";  // source_run: the data set and file named when HDF5 fails
    const char *source_file = "";
    // frames: the first read of a sum's frames. A read the reading process
    // would do is not done but answered elsewhere, for the caller to send
    // the whole sum there in one job (sum_there): one open of the file and
    // its sources, not one a read. (A run of a virtual data set's frames
    // that its data file's route reads there stays a job of its own: the
    // reading process reads the data file by that route, libhdf5 the
    // virtual data set.)
    bool sum_first = false;
};

// A read of the selection file_space of the data set (of that layout) into
// dst (bytes of the memory type, as memory_space lays them out), for the
// purpose: every field a read needs, the rest left as they are by default.
route_read route_read_of(read_purpose purpose, hid_t dataset, const chunk_layout &layout, hid_t memory_type,
                         hid_t memory_space, hid_t file_space, void *dst, size_t bytes);
// Reads by the layout's route (ROUTE_TABLE): done when dst holds the
// values; not_so when they are not read so (source_run, read_ahead: the
// caller reads otherwise); damaged when the read failed (reported).
read_result read_by_route(const route_read &r);

// The read-ahead's entry, on its worker thread: the chunk at offset `chunk`
// decoded into dst (a whole chunk's bytes), only where this process decodes
// the data set's chunks (chunks_here): it must not wait for the reading
// process, and it says nothing of a failure (the reader's own read at the
// step says it). done; not_so by any other route; damaged.
read_result read_ahead_chunk(hid_t dataset, const chunk_layout &layout, const hsize_t *chunk, void *dst);

// The frames file_space selects of a data set whose first read of them
// answered elsewhere, folded as `fold` says into out (pixels values) in one
// job of the reading process, read in memory_type (a row of
// hdf5_element_types()); a virtual data set's sources the frames touch are
// checked there first, each once. 0, or -1 (reported).
struct hdf5_job_fold;
int sum_there(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t file_space,
              const hdf5_job_fold &fold, int32_t *out, size_t pixels);

// H5Dread for every data set read as values, by its route
// (read_by_route): 0, or -1 (reported). HDF5 tells a filter nothing of the
// chunk it expects back and then copies a whole chunk out of whatever the
// filter returned (or out of the stored bytes when the chunk's filter mask
// skipped the filters): before such a read every chunk the selection touches
// passes chunks_come_out_whole (hdf5_chunks.h), and around it our filters
// know the chunk sizes of the data set (of a virtual data set's sources) and
// refuse a chunk that decodes to another length (hdf5_checked_read.h).
herr_t read_dataset_checked(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                            hid_t file_space, void *buffer);
// The same for a data set just opened for this one read: its route decided
// here, for this process.
herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer);
