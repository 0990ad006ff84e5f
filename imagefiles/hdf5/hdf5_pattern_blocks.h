// Virtual data sets whose frames come from block files named by a "%b"
// pattern, one run of whole frames per block (a collection's master written
// as its frames arrive). libhdf5 finds such a data set's extent by opening
// every block file in turn, at each query of its space; here the extent is
// found from the block files' places alone (the first block whose file is
// not there ends the data set, as libhdf5 has it), kept between reads, and
// only the asked frame's block is opened, read by its own route
// (hdf5_virtual.cpp).
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_layout.h"

// The space of the data set ds, as H5Dget_space gives it; for a data set of
// pattern-named whole-frame blocks, its extent as the block files found now
// make it, without libhdf5 opening them. -1 when there is none.
hid_t hdf5_dataset_space(hid_t ds);

// How many blocks the pattern-named data set ds holds now (into *blocks);
// false for any other data set.
bool pattern_block_count(hid_t ds, size_t *blocks);

// The pieces of the pattern-named data set ds (frames of rank dimensions
// dims), one per block held now, each named by its file and data set; false
// for any other data set.
bool pattern_pieces(hid_t ds, int rank, const hsize_t *dims, std::vector<virtual_frames> *pieces);

// The block holding frame `first` of ds, its file at place as it was
// `seen` before the read tried it, was found unopenable by a read (cut, or
// without its data set): libhdf5 ends the data set there, and so does its
// extent here until the block files change (their folder, or that block's
// own file, which a writer may finish in place).
void pattern_block_unopenable(hid_t ds, hsize_t first, const std::string &place, const file_identity &seen);

// The places of the block files (as a read finds them: a file that is no
// regular file left out) holding frames [first, first + count) of the
// pattern-named data set ds, at most `most`, in order; none for any other
// data set.
std::vector<std::string> pattern_block_places(hid_t ds, hsize_t first, hsize_t count, size_t most);
