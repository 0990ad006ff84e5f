// The one walk of a virtual data set's sources that a read touches, level by
// level through sources that are virtual themselves, as libhdf5 follows
// them: the check before a read and the explanation of a failed one
// (hdf5_virtual.h) and the announcement of the pipelines a read through
// libhdf5 meets (hdf5_read_pipelines.h) each visit what it walks. The rules
// of nesting live here alone: how deep a walk goes, sources that are sources
// of themselves through their sources, a source met again, a pattern's
// blocks, and where each source is looked for and how it is opened.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <functional>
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
    hid_t holder = -1;                // the virtual data set whose mapping names it
    std::string file, dset;           // as the mapping names them (a pattern's block: the block's)
    hid_t vspace = -1, sspace = -1;   // the mapping's selections (vspace -1 for a pattern's block)
    hid_t touched = -1;               // the part of the source the read takes; -1: all of it
    hsize_t lo = 0, hi = 0;           // the frames of the holder the read takes
    hsize_t read_lo = 0, read_hi = 0; // the frames of the data set read
    int level = 1;                    // 1: a source of the data set read, 2: a source of one of those
    bool block = false;               // one of a pattern's blocks
    hid_t source = -1;                // the data set, open; -1 where `why` says why not
    bool nested = false;              // virtual itself: its sources are walked after this visit
    // Why it cannot be read, in words naming its file ("" when nothing is
    // known against it): not there, not a regular file, not opened, without
    // the data set, a source of itself, too deep, mapping itself.
    std::string why;
    source_fault fault = source_fault::failed;
};

enum class walk_next { go_on, stop };
using source_visitor = std::function<walk_next(const walked_source &)>;

// Walks the sources of the virtual data set ds that a read of file_space
// (H5S_ALL: all of it) takes: each once for each part of it read (a
// source two mappings share is visited for each part; one met again by
// another way with the same part is not), a pattern's blocks those the
// frames read touch, up to the first missing one; a virtual source's own
// sources after it, with the part of it read. At most 4,096 sources and
// 65,536 mappings of each data set are walked. 0, or -1 when the visitor
// stopped the walk.
int walk_virtual_sources(hid_t ds, hid_t file_space, const source_visitor &visit);

// The reason a read of frames [lo, hi] of the virtual data set ds is
// refused, why naming the file at fault: "frames 2-4 of /data in x.h5
// cannot be read: WHY" (without the program's name or a full stop).
std::string frames_refusal_text(hid_t ds, hsize_t lo, hsize_t hi, const std::string &why);
// Why, found at the walked source s, said with the data set it is a source
// of where that is not the data set read.
std::string walked_refusal_words(const walked_source &s, const std::string &why);

// The read of a piece's frames that opens its source (open_virtual_source).
struct piece_source_open {
    explicit piece_source_open(const virtual_frames &p) : piece(p) {}
    const virtual_frames &piece;
    std::string path;   // where the source was found
    bool said = false;  // why it did not open is the read's reason, said already
};

// The data set dset of the source file a virtual data set ds names, opened
// into *f and *source once the reading process has read its structure: ""
// then, else why not (source_refusal_text, or the opener's own words naming
// the file; *fault its kind, where asked). For a read of a piece's frames
// (read), a place that is no regular file and a structure that was not read
// are refused at once (said, read->said), and a pattern's block that does
// not open, or holds no such data set, ends the data set there, as libhdf5
// has it; without one, only why is found.
std::string open_virtual_source(hid_t ds, const std::string &file, const std::string &dset, h5_handle *f,
                                h5_handle *source, piece_source_open *read = nullptr,
                                source_fault *fault = nullptr);

// The reading process has read the structure of the source file at path,
// of that identity, in a job of another file's (the master whose frames it
// holds): a read of it while it stays so needs no job of its own.
void virtual_source_probed(const std::string &path, const file_identity &identity);
