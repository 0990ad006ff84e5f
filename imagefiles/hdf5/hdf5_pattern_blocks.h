// Virtual data sets whose frames come from block files named by a "%b"
// pattern, one run of whole frames per block (a collection's master written
// as its frames arrive). libhdf5 finds such a data set's extent by opening
// every block file in turn, at each query of its space; here the viewer
// finds it by stat alone from the block files' places (the first block whose
// file is not there ends the data set, as libhdf5 has it), keeps it between
// reads, and opens only the asked frames' blocks, each read by its own route
// (hdf5_virtual.cpp), however it is stored. The reading process looks for
// no extent: it reads the blocks the viewer asks for. Here too, for any
// mapping named by a pattern, the names of its blocks and which of them a
// read touches (the sources' checks, hdf5_virtual.h and
// hdf5_read_pipelines.h, take them block by block).
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_layout.h"

// The name a virtual data set's source pattern gives for block `block` as
// libhdf5 reads it ("%b" the block's number, "%%" a "%"); false for a
// pattern libhdf5 refuses.
bool virtual_pattern_name(const std::string &pattern, hsize_t block, std::string *name);
// How many blocks mapping i of the virtual data set ds (creation properties
// dcpl) maps within its extent now, one source each when it is named by a
// pattern; 0 when it is no regular selection.
size_t virtual_pattern_blocks(hid_t ds, hid_t dcpl, size_t i);

// The space of the data set ds, as H5Dget_space gives it; for a data set of
// pattern-named whole-frame blocks, its extent as the block files found now
// make it, without libhdf5 opening them (in the reading process, the extent
// stored in the file). -1 when there is none.
hid_t hdf5_dataset_space(hid_t ds);

// How many blocks the pattern-named data set ds holds now (into *blocks):
// in the viewer, as their places say; in the reading process, which looks
// for no extent, as the extent stored in the file says. False for any
// other data set.
bool pattern_block_count(hid_t ds, size_t *blocks);

// The pieces of the pattern-named data set ds (frames of rank dimensions
// dims): one piece standing for every block (its file and data set the
// patterns, its count the frames of one block, block k's frames from
// k * count on) and how many blocks dims holds; false for any other data
// set. One piece however many blocks: a read names only the blocks it
// reads.
bool pattern_pieces(hid_t ds, int rank, const hsize_t *dims, virtual_frames *blocks_piece, hsize_t *blocks);

// The block holding frame `first` of ds, its file at place as it was
// `seen` before the read tried it, was found unopenable by a read (cut, or
// without its data set): libhdf5 ends the data set there, and so does its
// extent here until the block files change (their folder, or that block's
// own file, which a writer may finish in place).
void pattern_block_unopenable(hid_t ds, hsize_t first, const std::string &place, const file_identity &seen);

// The places of the block files (told by stat alone) holding frames
// [first, first + count) of the pattern-named data set ds, at most `most`,
// in order, up to the first not there (within the extent in the viewer;
// in the reading process, which looks for no extent, as far as the frames
// asked); none for any other data set.
std::vector<std::string> pattern_block_places(hid_t ds, hsize_t first, hsize_t count, size_t most);
