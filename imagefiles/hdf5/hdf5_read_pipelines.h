// The announcement of a read through libhdf5 to the decode filters of ours
// (hdf5_decode_filters.h): the pipelines of the chunks the read meets, the
// data set's and, for a virtual data set, those of the sources its
// selection touches, as the one walk of its sources finds them
// (hdf5_source_walk.h).
#pragma once

#include <hdf5.h>

#include "imagefiles/hdf5/hdf5_decode_filters.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_source_walk.h"

// The pipelines of the data set ds (of layout l) into *e and, with
// virtual_sources, those of the sources of ds that the read of the selection
// file_space takes, each source checked on the way (hdf5_source_walk.h)
// and left open in held for the read. False when the read must be refused
// (reported): a source it touches is missing, is no regular file, does not
// open, lacks its data set, is shorter than the part read, is a source of
// itself or nested deeper than the walk follows, or the sources are in more
// files than the process may hold open.
bool expect_read_pipelines(hid_t ds, const chunk_layout &l, bool virtual_sources, hid_t file_space,
                           chunk_expectation *e, held_sources *held);
