// The one walk of the sources of a virtual data set that a read touches,
// level by level through sources that are virtual themselves, as libhdf5's
// read follows them: a mapping is touched when the read's selection holds
// an element of its virtual selection, and its source then gives the part
// paired with those elements (hdf5_selection_map.h), which is the read of
// that source at the next level. Sources selected whole, mappings without
// end and a pattern's blocks are taken in the source's real extent, as
// libhdf5 takes them once it opens the source. The walk runs in the reading
// process, just before libhdf5's read, and checks every source it meets:
// there, a regular file that opens, holding its data set, as large as the
// part read, not a source of itself, not too deep, and all of them within
// the files the process may hold open. The check before a read, the
// explanation of a failed one (hdf5_virtual.h) and the announcement of the
// pipelines the read meets (hdf5_read_pipelines.h) each visit what it
// walks; the rules of nesting live here alone.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

// How many virtual data sets a chain of sources holds at most, the one read
// first: libhdf5 follows any depth, but no file of a detector nests them
// this deep, and a deeper one is refused ("... maps sources more than 16
// levels deep") rather than followed without end.
constexpr int MAX_VIRTUAL_LEVELS = 16;

// One source a read touches, as the walk meets it.
struct walked_source {
    hid_t holder = -1;                 // the virtual data set whose mapping names it
    std::string holder_file;           // its file, as the user or the mapping above it names it
    std::string file, dset;            // as the mapping names them (a pattern's block: the block's)
    hid_t part = -1;                   // the part of it the read takes, in its extent (-1: not known)
    hsize_t read_lo = 0, read_hi = 0;  // the frames of the data set read
    int level = 1;                     // 1: a source of the data set read, 2: a source of one of those
    bool block = false;                // one of a pattern's blocks
    hid_t source = -1;                 // the data set, open; -1 where `why` says why not
    bool nested = false;               // virtual itself: its sources are walked after this visit
    // Why the read cannot take its values, in words naming its file ("" when
    // nothing is known against it): not there, not a regular file, not
    // opened, without the data set, smaller than the part read, a source of
    // itself, too deep, a mapping of unequal sides, more files than may be
    // held open.
    std::string why;
    source_fault fault = source_fault::failed;
};

enum class walk_next { go_on, stop };
using source_visitor = std::function<walk_next(const walked_source &)>;

// The source files and data sets a walk opened, which libhdf5's read then
// finds open (it holds each source file open as long as the virtual data
// set read): kept by the caller until that read is over, so that the read
// opens no file the walk did not count.
class held_sources {
public:
    held_sources();
    ~held_sources();
    held_sources(const held_sources &) = delete;
    held_sources &operator=(const held_sources &) = delete;
    // The first source file opened that is no longer as it was when the
    // walk opened it (rewritten in place, replaced or removed under its
    // name: a read of it may hold parts of two versions, or none), named as
    // its mapping names it; "" when every one is as it was.
    std::string changed_file() const;
    struct state;
    std::unique_ptr<state> s;
};

// Walks the sources of the virtual data set ds that a read of file_space
// (H5S_ALL: all of it) takes, visiting each source a touched mapping names:
// a source that is not virtual once, a virtual one once for each part of it
// read (then its own sources with that part), a faulty one with why set. 0,
// or -1 when the visitor stopped the walk. With held, the files and data
// sets opened stay open in it.
int walk_virtual_sources(hid_t ds, hid_t file_space, const source_visitor &visit, held_sources *held = nullptr);

// The read of the selection file_space of the virtual data set ds into
// buffer (memory_type, memory_space as H5Dread takes them), through the
// sources the walk of a selection holding it opened into held, as libhdf5
// reads them: each touched mapping of each level in turn, a later one over
// an earlier one's elements, each source's part read by H5Dread from the
// data set the walk opened (never opened again by its name), the elements a
// level's mappings leave its fill value at every level. 0, or -1 with *why
// in words naming the file.
herr_t read_virtual_exactly(hid_t ds, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer,
                            held_sources &held, std::string *why);

// The reason a read of frames [lo, hi] of the virtual data set ds is
// refused, why naming the file at fault: "frames 2-4 of /data in x.h5
// cannot be read: WHY" (without the program's name or a full stop).
std::string frames_refusal_text(hid_t ds, hsize_t lo, hsize_t hi, const std::string &why);
// The same for the read of the selection file_space (H5S_ALL: all) of ds:
// its frames those of its first dimension.
std::string read_refusal_text(hid_t ds, hid_t file_space, const std::string &why);
// Why, found at the walked source s, said with the data set it is a source
// of where that is not the data set read ("... (a source of /data in
// mid.h5)", the file as the mapping above named it).
std::string walked_refusal_words(const walked_source &s, const std::string &why);
