// Virtual data sets: a master file's runs of whole frames read each by its
// source's own route (hdf5_virtual.cpp), the sources of any other mapping
// checked before libhdf5 reads it, and where a pattern's blocks stop (the
// blocks themselves: hdf5_pattern_blocks.h).
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <string>

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_layout.h"

// The pieces of a virtual data set (chunk_layout::pieces) when its mappings
// are runs of whole frames; none otherwise. In the viewer only.
void read_virtual_pieces(hid_t dataset, chunk_layout *l);

// Where the frames of the virtual data set ds stop, when they stop short: a
// mapping whose sources are named by a pattern ("%b") ends where libhdf5
// finds no source for the next block, and that block's file is named with
// what keeps it out ("pat_000002.h5 is missing", "...: not a regular file",
// "... cannot be opened", "... holds no data set data"); "" when no
// mapping stops at a file of its own (nothing is opened that could hold the
// viewer: a file that is no regular file is named unopened).
std::string virtual_pattern_stop(hid_t ds);

// After libhdf5's read of the selection file_space of the virtual data set
// ds failed: why, in words naming the file, found in the sources the
// selection touches at whatever level: one the walk of its sources finds
// fault with (hdf5_source_walk.h), a step whose filter libhdf5 cannot load here ("filter 32001
// (blosc) is not available to read x.h5"), a chunk that does not come out
// whole; "" when none of these is found.
std::string virtual_read_failure(hid_t ds, hid_t file_space);

// The frames of a virtual data set whose pieces the viewer reads (the
// selection a box whose frames every piece covers, the memory type its
// stored one), each source by its own route after the reading process has
// read the source file's structure: done when dst holds them; not_so when
// they are not read so (the reading process reads them); damaged when a
// source cannot be read (reported).
read_result read_virtual_frames(hid_t dataset, const chunk_layout &l, hid_t type, hid_t file_space,
                                unsigned char *dst, size_t bytes);

// The reading process has read the structure of the source file at path,
// of that identity, in a job of another file's (the master whose frames it
// holds): a read of it while it stays so needs no job of its own.
void virtual_source_probed(const std::string &path, const file_identity &identity);
