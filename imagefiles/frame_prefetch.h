// Reading ahead while a frame is on screen: stepping and the movie ask for the
// frame one step further the same way, and one worker thread decodes its
// pixels into buffers of its own. The reader of the step then takes those
// pixels by exchanging buffers with its record, when nothing that decides the
// values has changed since (the file, the frame, the options the decode
// uses); otherwise it reads as it always does.
//
// Only the pixels are read ahead. Everything else a read sets (the header
// text, the current-image record, the messages) is still done by the reader
// on the main thread at the step, so a prefetch that fails, or whose frame is
// never asked for, leaves no trace.
//
// One read at a time: HDF5 (a serial build) and the readers' own state are
// never used by two threads at once. Every read on the main thread first
// waits for a running prefetch (prefetch_wait); the worker starts only on a
// request made by the main thread between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "common/file_identity.h"
#include "common/image_buffer.h"
#include "imagefiles/work_ahead_hooks.h"

struct image_record;
struct chunk_layout;

enum prefetch_kind {
    PREFETCH_NONE,
    PREFETCH_MINICBF,    // a whole mini-CBF file with 32-bit byte-offset pixels
    PREFETCH_HDF5_FRAME  // one frame of a stack stored one frame per chunk
};

// What the values read ahead depend on, up to the point where the reader
// takes them (scaling of other formats, flips, rotation and the pixel mask
// come later, on the main thread, and need no place here).
struct prefetch_key {
    prefetch_kind kind = PREFETCH_NONE;
    std::string path;
    std::string dataset;  // HDF5: the data set's path in the file
    int slab = 0;         // HDF5: the frame
    double iscale = 1.0;  // HDF5: -iscale and -offset, applied by its decode
    int offset = 0;
    bool signed16 = false;  // HDF5: 16-bit values taken as signed
    // HDF5: the file as the reader last read it. Only that file is read
    // ahead: the reader has opened it through its checks, and a file put in
    // its place since is left to the reader's next read.
    file_identity opened;
    // HDF5: the data set's route, as the reader decided it when it opened
    // the data set (attached by prefetch_frame); a frame is read ahead only
    // where the reader decodes its chunks itself.
    std::shared_ptr<const chunk_layout> layout;
    // Not what the pixels depend on: whether the display's statistics and
    // histogram of the frame are made ahead too, for a display that would use
    // them (decided by the caller; the take checks again).
    bool statistics = false;
    // Likewise: the frame reduced for the display too (with the statistics
    // only; width 0: not), as that display would reduce it.
    reduction_request reduce;
    bool same_read(const prefetch_key &o) const;
};

// Main thread. Asks for the frame of the key to be read ahead; a request not
// yet started is replaced.
void prefetch_frame(const prefetch_key &key);
// Main thread. Returns once no prefetch read runs; a request not yet started
// is dropped. Every read calls it first.
void prefetch_wait();
// Returns once the frame asked for last has been read ahead (or its read
// failed): the pause a user leaves between two steps, for tests and
// benchmarks.
void prefetch_settle();
// Main thread, inside a read. When the pixels read ahead are those of the key,
// of the file as it is now, width x height of them and (binary_size >= 0)
// from that many compressed bytes, they become the record's by an exchange of
// buffers: true. Otherwise false and the read goes on as without a prefetch.
// Whatever the answer, the pixels read ahead are used up. Statistics made
// with them are staged for the display of this read (stage_frame_statistics)
// when the pixels taken are the values that display will see, and so is the
// frame reduced with them (stage_frame_reduction).
bool prefetch_take(const prefetch_key &key, const file_identity &now, int width, int height, long long binary_size,
                   image_record *rec);

// Main thread, inside a read into the shown image whose own buffer must grow
// to n pixels: the buffer the worker read into, when it holds n, is handed
// over (true) and whatever it held is forgotten, so that the pixels read
// ahead and those of the read share one buffer besides the shown image's.
bool prefetch_release_buffer(size_t n, pixel_buffer *out);

// The readers' side. The mini-CBF reader, with its stream open after the
// header and the header's size and binary size known.
bool take_prefetched_minicbf(const char *name, int fd, int width, int height, long long binary_size,
                             image_record *rec);
// The HDF5 reader, for a frame of a three-dimensional stack (one frame
// selected); it also notes the data set as the one a step reads ahead.
bool take_prefetched_hdf5_frame(const char *name, int64_t dataset, const chunk_layout &layout, int width,
                                int height, image_record *rec);
// The data set the last HDF5 frame read of `name` used, or "", and the
// file's identity at that read.
std::string prefetch_hdf5_dataset_of(const char *name, file_identity *opened);

// Ends the worker (waits for a read it runs); done at exit as well.
void prefetch_stop();

// Counts since start, for tests and benchmarks.
struct prefetch_counters {
    long requested = 0, decoded = 0, failed = 0, taken = 0, missed = 0;
    long statistics_made = 0, statistics_staged = 0;  // the display's statistics made ahead, and staged at a take
};
prefetch_counters prefetch_statistics();
