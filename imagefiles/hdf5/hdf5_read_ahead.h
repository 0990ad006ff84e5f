// The HDF5 folder's entry for the read-ahead (imagefiles/frame_prefetch.cpp):
// one frame of a stack stored one frame per chunk, read on the prefetch
// worker's thread through handles of its own by the route the reader decided
// when it opened the data set, and what the reader's side of the read-ahead
// takes of a data set on the main thread. The rest of the folder (the
// opening, the links, the registry of opened files, the layouts, the chunk
// reads, the element types, the slabs) stays behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/file_identity.h"
#include "common/image_buffer.h"

struct chunk_layout;

// What the frame read ahead depends on (the prefetch key's HDF5 part).
struct hdf5_ahead_request {
    const char *path = "";                 // the file as the reader named it
    const char *dataset = "";              // the data set's path in it
    file_identity opened;                  // the file as the reader last opened it: only that file is read
    int slab = 0;                          // the frame
    const chunk_layout *layout = nullptr;  // the route the reader decided (none: nothing is read)
    double iscale = 1.0;                   // -iscale and -offset, as the reader applies them to a single frame
    int offset = 0;
    bool signed16 = false;  // 16-bit values taken as signed
};

// What was read: width x height pixels, of the file of that identity.
struct hdf5_ahead_frame {
    file_identity identity;
    int width = 0, height = 0;
};

// Worker thread. The frame's values widened to 32 bits, scaled and offset,
// into pixels (grown to hold them); elements holds the frame in its stored
// type where it must be widened. Both are the worker's, kept from one read
// to the next. False, saying nothing, when the frame is not read ahead
// (the reader's own read at the step reads it and says what went wrong):
// another file than the reader opened or one changed during the read, a
// layout other than one frame per chunk decoded in this process, a type of
// 64 bits, a damaged chunk.
bool hdf5_read_ahead(const hdf5_ahead_request &request, byte_buffer &elements, pixel_buffer &pixels,
                     hdf5_ahead_frame *frame);

// Main thread, before the worker starts: HDF5 started, so that on an ending
// that skips end_program its own exit handler (registered at its start)
// still runs after the one that ends the worker.
void hdf5_read_ahead_prepare();

// Main thread, at the reader's read of a frame of `dataset` (an identifier
// of the reader's) of that layout: what a read ahead of its next frame
// takes of it.
struct hdf5_ahead_source {
    std::string dataset;                         // its path in the file ("": not read ahead)
    std::shared_ptr<const chunk_layout> layout;  // a copy of its route as the reader decided it
    bool signed16 = false;                       // 16-bit values read as signed now
};
hdf5_ahead_source hdf5_ahead_source_of(int64_t dataset, const chunk_layout &layout);
