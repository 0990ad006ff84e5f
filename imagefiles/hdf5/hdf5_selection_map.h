// A virtual data set's mappings as libhdf5's read holds them, and the part
// of a source a read takes through one. libhdf5 pairs the k-th element of a
// mapping's virtual selection with the k-th of its source selection, each in
// its selection's own order, and reads of a source the elements paired with
// the virtual elements the read's selection holds: that part is found here
// by libhdf5's own projection (H5Sselect_project_intersection), the call its
// read makes, so that the pairing is libhdf5's by construction. The
// selections a property list hands out are copies whose span trees that
// projection reads past when it builds into them (libhdf5 1.10.8): each is
// made anew first, in the extent it has in the read (a source selected
// whole is all of the source's real extent, as libhdf5 has it once it opens
// the source), and only a regular one, built afresh, is ever built into;
// an irregular one is only read, which stays within its blocks.
#pragma once

#include <hdf5.h>

// Whether a selection has no end (a regular hyperslab whose count or block
// is unlimited: a mapping that grows with its source, or a pattern's): the
// dimension without end, or -1 for a selection that ends.
int selection_unlimited_dim(hid_t space);
inline bool selection_without_end(hid_t space) { return selection_unlimited_dim(space) >= 0; }

// The selection `held` (a mapping's, as a property list hands it) made anew
// in a space of its own of rank dimensions, extent dims: "all" is all of
// that extent, a hyperslab the same elements, a point selection the same
// points in their order. An extent that does not reach the selection's
// bounds is widened to them (the caller weighs the bounds against the real
// extent). A space handle the caller closes; -1 when it cannot be made (a
// selection without end, another rank).
hid_t selection_made_anew(hid_t held, int rank, const hsize_t *dims);

// For a selection without end: how many positions along its unlimited
// dimension lie below `extent` there (libhdf5 clips a mapping's source to
// its source's extent so, and its virtual selection to as many positions).
hsize_t unlimited_positions_below(hid_t space, hsize_t extent);
// The selection without end as its first `positions` positions along its
// unlimited dimension, made anew in a space of extent dims (widened to its
// bounds); -1 when it cannot be made.
hid_t unlimited_selection_clipped(hid_t space, int rank, const hsize_t *dims, hsize_t positions);

// Whether the selection a holds any element the selection `read` holds
// (both of one rank; read H5S_ALL: all).
bool selection_meets(hid_t a, hid_t read);

// The part of a mapping's source that a read of read_space takes: the
// elements of the source selection ssel paired with the elements of the
// virtual selection vsel that read_space holds, in ssel's extent (both made
// anew, selection_made_anew; a source selected whole is all of its real
// extent). libhdf5 pairs the k-th element of each in order as far as both
// go: *past is one past the last position of that order the read takes
// (past ssel's count, the read takes virtual elements paired with none, and
// those are not in the part). A space handle the caller closes, or -1.
hid_t mapped_source_part(hid_t vsel, hid_t ssel, hid_t read_space, hsize_t *past);

// Whether two selections hold the same elements (same extent rank).
bool same_selection(hid_t a, hid_t b);
