// Conversion of the raw frames of an HDF5 slab into the signed 32-bit image:
// the user's scale and offset applied, several frames summed or averaged
// (slab_combine_sum). One kernel per stored element type.
#pragma once

#include "imagefiles/hdf5/hdf5_element_types.h"

#include <cstddef>
#include <cstdint>

void slab_combine_i8(int32_t *out, const int8_t *src, int n, int frames, double scale, int offset);
void slab_combine_u8(int32_t *out, const uint8_t *src, int n, int frames, double scale, int offset);
void slab_combine_i16(int32_t *out, const int16_t *src, int n, int frames, double scale, int offset);
void slab_combine_u16(int32_t *out, const uint16_t *src, int n, int frames, double scale, int offset);
void slab_combine_i32(int32_t *out, const int32_t *src, int n, int frames, double scale, int offset);
void slab_combine_i64(int32_t *out, const int64_t *src, int n, int frames, double scale, int offset);
void slab_combine_f32(int32_t *out, const float *src, int n, int frames, double scale, int offset);
void slab_combine_f64(int32_t *out, const double *src, int n, int frames, double scale, int offset);

// How a decoded frame becomes the image: the settings are copied in on the
// thread that owns them, as the fold may run elsewhere.
struct frame_fold {
    double scale = 1.0;
    int offset = 0;
    bool sum = true;        // several frames summed; false: averaged
    bool signed16 = false;  // unsigned 16-bit values read as signed
    bool spread = true;     // a large frame spread over the cores
};

// The one widening of a decoded frame of stored elements to 32 bits, for
// the read and the read-ahead alike: frame k (0-based) of `frames` folded
// into out (an average keeps its running per-pixel sums in acc, n
// values, used only when two or more frames are averaged, and writes out with
// the last frame).
void widen_frame(hdf5_element kind, const frame_fold &how, int32_t *out, double *acc, const void *frame, size_t n,
                 int k, int frames);

// The frames of a sum or average are read a few at a time, into a buffer of
// that many frames whatever the sum's number of frames: those of one chunk
// along dimension fd of a data set of `rank` dimensions (so that each chunk
// is decoded once), at most SUM_BATCH_FRAMES; 1 for a data set not chunked
// (a virtual data set's frames are read one at a time: libhdf5 1.10.8 leaves
// elements of some mappings unwritten in a read of several frames, and a
// sum is the sum of its frames read alone). The viewer's reads and the
// reading process's fold take the same.
struct chunk_layout;
constexpr int SUM_BATCH_FRAMES = 4;
int sum_batch_frames(const chunk_layout &l, int rank, int fd);
