// One reader of a data set's storage and one decoder of its chunks. Every
// place that takes pixels out of stored chunks (the frame read, the tile
// read, the read-ahead, sums, listing values, pixel maps and the chunk check
// before an H5Dread) goes through here, with the route decided once when the
// data set was opened (read_chunk_layout: chunk_layout::route) and dispatched
// by read_by_route alone (hdf5_route.h), so that a chunk is always taken by
// the lookup that also gives its length and every filter step's output is
// checked against the length it must have.
//
// Which storage is read where:
// - chunks whose every filter is one this viewer decodes itself (deflate,
//   shuffle, Fletcher-32, LZ4, bitshuffle, LZF, and Blosc with LZ4, LZ4HC
//   or zlib inside) are decoded here, in the viewer, with checked lengths;
// - contiguous and compact data without external files are read by HDF5 in
//   the viewer (no filter runs on them);
// - everything else (a plugin's filter, SZIP, N-bit, scale-offset, a virtual
//   data set, external raw files, a stored type in another byte order) is
//   read in the reading process, under its time limit: there the chunks of
//   any pipeline whose filter functions libhdf5 has are decoded once by the
//   same decoder, each step run through its function with checked lengths;
//   a virtual data set and external raw files are read by HDF5, whose calls
//   of the filters registered here are checked against the sources' chunks;
// - but a virtual data set of runs of whole frames of data files (a master
//   file's) is read run by run, each by its data file's own route.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_buffer.h"

// The scratch of one decoding thread: the raw chunk, two step buffers, and
// the tile, a whole chunk decoded for the part of it a box takes (or only
// checked, by chunks_come_out_whole).
struct chunk_scratch {
    byte_buffer raw, step[2], tile;
};

// The process a data set's route is decided for: the viewer, or the
// reading process, where libhdf5 may decode what the viewer does not.
enum class hdf5_process { viewer, reading_process };

// This process: the reading process once hdf5_serve_in_reading_process (or
// hdf5_prepare_reading_process) made it so. Asked only where a data set is
// opened for a read.
hdf5_process hdf5_this_process();
void hdf5_become_reading_process();

// Who reads a data set's values, decided once when it is opened
// (read_chunk_layout); read_by_route (hdf5_route.h) is its one dispatcher.
enum class read_route {
    // Both processes:
    plain_here,   // contiguous or compact without external files: HDF5 reads it here, no filter runs
    chunks_here,  // every chunk through decode_one_chunk in this process
    // The viewer:
    virtual_runs,       // a virtual data set of runs of whole frames (pieces): each run by its source's route
    virtual_elsewhere,  // any other virtual data set: its sources checked, then read in the reading process
    elsewhere,          // anything else: read in the reading process
    // The reading process (a step whose filter it lacks refuses the chunks that need it):
    libhdf5,          // libhdf5 reads it, every chunk checked first
    libhdf5_virtual,  // libhdf5 reads a virtual data set, our filters knowing its sources' chunks
};

constexpr int MAX_CHUNK_FILTERS = 16;

struct chunk_filter_step {
    H5Z_filter_t id = H5Z_FILTER_NONE;
    unsigned cd[20] = {0};
    size_t ncd = 0;
    char name[32] = "";  // as the file names it
};

// Frames [first, first + count) of a virtual data set, taken from frame
// source_first on of the data set `dataset` in the file `file`.
struct virtual_frames {
    hsize_t first = 0, count = 0, source_first = 0;
    hsize_t source_origin[H5S_MAX_RANK] = {0};  // where the box of the other dimensions starts in the source
    bool source_whole = false;                  // all of the source, which must be of the run's shape
    std::string file, dataset;
};

// A data set's storage as the decoder needs it.
struct chunk_layout {
    read_route route = read_route::elsewhere;
    hdf5_process process = hdf5_process::viewer;  // the one the route was decided for
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {0};
    hsize_t chunk[H5S_MAX_RANK] = {0};
    size_t elem_size = 0;           // of the stored type
    size_t chunk_elems = 0;         // elements of one chunk
    size_t chunk_bytes = 0;         // one decoded chunk
    bool edges_unfiltered = false;  // partial edge chunks are stored as they are
    int filters = 0;
    chunk_filter_step step[MAX_CHUNK_FILTERS];
    unsigned char fill[64] = {0};  // one element of the fill value, in the stored type
    bool same_order = false;       // the stored type is the native one
    bool variable = false;         // elements of variable length (heap references)
    int missing_step = -1;         // the step whose filter is not available, where one is looked for
    // virtual_runs: every mapping is a run of whole frames (all but the first
    // dimension whole) of a data set in a file, read by the source's own
    // route (hdf5_virtual.cpp).
    std::vector<virtual_frames> pieces;
};

// Reads the data set's layout, pipeline and fill value and decides its route
// for the process that reads it: once, when the data set is opened; every
// read of it takes this decision. False when HDF5 cannot tell them (the data
// set is then read by libhdf5 in the reading process, where nothing it does
// can harm the viewer).
bool read_chunk_layout(hid_t dataset, hdf5_process process, chunk_layout *l);

// "filter 32001 (blosc) is not available" for the layout's missing step.
std::string missing_filter_text(const chunk_layout &l);

// Whether the step is one decoded here (for Blosc, by its compressor).
bool step_decoded_here(const chunk_filter_step &f);

// Decodes the chunk at `offset` (chunk coordinates in elements) into out,
// which holds l.chunk_bytes. A chunk never written is the fill value. 1 on
// success; -1 when the chunk cannot come out whole (with `report`, said on
// standard error naming it); CHUNK_DECODED_ELSEWHERE, in the viewer, for a
// chunk whose own header names a codec only a plugin decodes (a Blosc chunk
// of BloscLZ, Snappy or Zstd whatever the filter's parameters say): its
// read belongs to the reading process.
constexpr int CHUNK_DECODED_ELSEWHERE = -3;
int decode_one_chunk(hid_t dataset, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s,
                     unsigned char *out, bool report = true);

// Reads the box selected in file_space (a hyperslab that is its whole
// bounding box, rank 1 to 4) of a data set whose chunks are decoded here,
// through decode_one_chunk, into dst in the stored type. 1 when filled, 0
// when the selection is not a box (the caller reads otherwise),
// CHUNK_DECODED_ELSEWHERE when a chunk is decoded only in the reading
// process (the caller reads the box there), -1 when a chunk is damaged
// (reported).
int read_box_of_chunks(hid_t dataset, const chunk_layout &l, hid_t file_space, chunk_scratch &s,
                       unsigned char *dst, size_t dst_bytes);

// Checks, before libhdf5 decodes them, every stored chunk the selection
// touches: each step this viewer decodes is decoded and its length checked;
// in the reading process N-bit, scale-offset and SZIP chunks must hold the
// bytes their decoders read and a plugin's filter is run on the chunk and
// must hand on the length due. True when every chunk will come out whole (or,
// in the reading process, the data set has no filtered chunks).
bool chunks_come_out_whole(hid_t dataset, hid_t file_space, const chunk_layout &l);

// "Vesk: the chunk at (offset) of <data set> <what>: the file is damaged." on
// standard error.
void report_damaged_chunk(hid_t dataset, const hsize_t *offset, int rank, const char *what);
