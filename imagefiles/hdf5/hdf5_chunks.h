// The chunk reads: a stored chunk taken by the lookup that also gives its
// length and its filter steps undone (hdf5_steps.h) with every step's output
// checked against the length it must have; a box of chunks read straight
// into the values; the chunks of a selection checked before libhdf5 decodes
// them. Every place that takes pixels out of stored chunks (the frame read,
// the tile read, the read-ahead, sums, listing values, pixel maps and the
// chunk check before an H5Dread) comes here through the dispatcher
// (hdf5_route.h), by the route decided when the data set was opened
// (hdf5_layout.h). Nothing here calls the dispatcher or the virtual data
// set's reads.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <string>

#include "imagefiles/hdf5/hdf5_layout.h"

// Decodes the chunk at `offset` (chunk coordinates in elements) into out,
// which holds l.chunk_bytes. A chunk never written is the fill value. done
// on success; damaged when the chunk cannot come out whole (with `report`,
// said on standard error naming it); elsewhere, in the viewer, for a chunk
// whose own header names a codec only a plugin decodes (a Blosc chunk of
// BloscLZ, Snappy or Zstd whatever the filter's parameters say): its read
// belongs to the reading process.
read_result decode_one_chunk(hid_t dataset, const chunk_layout &l, const hsize_t *offset, chunk_scratch &s,
                             unsigned char *out, bool report = true);

// Reads the box selected in file_space (a hyperslab that is its whole
// bounding box, rank 1 to 4) of a data set whose chunks are decoded here,
// through decode_one_chunk, into dst in the stored type. done when filled,
// not_so when the selection is not a box (the caller reads otherwise),
// elsewhere when a chunk is decoded only in the reading process (the caller
// reads the box there), damaged when a chunk is damaged (reported).
read_result read_box_of_chunks(hid_t dataset, const chunk_layout &l, hid_t file_space, chunk_scratch &s,
                               unsigned char *dst, size_t dst_bytes);

// Chunks read_box_of_chunks has decoded straight into the values, counted:
// what a test reads to see that a frame took that way.
extern long hdf5_direct_chunk_reads;

// Checks, before libhdf5 decodes them, every stored chunk the selection
// touches: each step this viewer decodes is decoded and its length checked;
// in the reading process N-bit, scale-offset and SZIP chunks must hold the
// bytes their decoders read and a plugin's filter is run on the chunk and
// must hand on the length due. True when every chunk will come out whole (or,
// in the reading process, the data set has no filtered chunks). The first
// chunk that does not is reported, or with why, said nowhere and its words
// ("the chunk at ... is damaged", "... is not available") put there.
bool chunks_come_out_whole(hid_t dataset, hid_t file_space, const chunk_layout &l, std::string *why = nullptr);

// "the chunk at (offset) of <data set> <what>: the file is damaged"
std::string damaged_chunk_words(hid_t dataset, const hsize_t *offset, int rank, const char *what);
// The same words, "Vesk: " before and "." after, on standard error.
void report_damaged_chunk(hid_t dataset, const hsize_t *offset, int rank, const char *what);
