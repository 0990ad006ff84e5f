// The part of a virtual data set's source that a read takes through one
// mapping, found by this program from the selections themselves. libhdf5
// pairs the k-th element of a mapping's virtual selection with the k-th of
// its source selection, each in its selection's own order (a hyperslab's in
// the order of its coordinates, a point selection's in the order of its
// points); the part a read takes is the source elements paired with the
// virtual elements the read's selection holds. libhdf5's own call for it
// (H5Sselect_project_intersection) reads past its blocks for some strided
// source selections, so it is never asked here.
#pragma once

#include <hdf5.h>

// Whether a selection has no end (a regular hyperslab whose count or block
// is unlimited: a mapping that grows with its sources or a pattern's): its
// bounds say nothing of a source's extent, and its elements pair with none.
bool selection_without_end(hid_t space);

// The selection, in its source's extent (that of sspace), of the source
// elements that a read of read_space (a selection of the virtual data set;
// H5S_ALL: all of it) takes through the mapping of the virtual elements
// vspace onto the source elements sspace: a space handle the caller closes
// (a selection of no element where the read takes none), or -1 when it
// cannot be told (a mapping without end, selections of unequal sizes, or one
// whose parts are too many to hold; the caller then takes all of the
// source). A read's selection of very many blocks is taken as its bounding
// box, a part that holds all it takes.
hid_t mapped_source_selection(hid_t vspace, hid_t sspace, hid_t read_space);
