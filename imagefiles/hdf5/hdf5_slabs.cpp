// Slab combining: every stored type is widened, scaled and offset by one rule;
// the kernels differ only in the arithmetic of the widening and of plain sums.
// Integer sums wrap in 32 bits as the detectors' own summing does; conversions
// from floating point that leave the 32-bit range saturate.
#include "imagefiles/hdf5/hdf5_slabs.h"

#include "common/globals.h"
#include "common/parallel.h"
#include "common/safety.h"
#include "imagefiles/hdf5/hdf5_layout.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace {

// Floating point to int32 toward zero; values beyond the range take the nearest bound.
inline int32_t trunc32(double v)
{
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return saturate_to_int32(v);
}

// Nearest integer, halves to the even neighbour (the default rounding mode).
inline int32_t nearest32(double v) { return trunc32(std::nearbyint(v)); }

inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The plain copy of one stored value.
template <typename T> inline int32_t plain(T v)
{
    if constexpr (std::is_floating_point_v<T>)
        return trunc32(double(v));
    else
        return wrap32(int64_t(v));
}

// (v + offset) computed in the kernel's single-frame arithmetic, as a double.
template <typename T> inline double value_plus_offset(T v, int offset)
{
    if constexpr (std::is_same_v<T, float>)
        return double(v + float(offset));
    else if constexpr (std::is_same_v<T, double>)
        return v + double(offset);
    else if constexpr (std::is_same_v<T, int32_t>)
        return double(int32_t(uint32_t(v) + uint32_t(offset)));  // 32-bit, wrapping
    else if constexpr (std::is_same_v<T, int64_t>)
        return double(int64_t(uint64_t(v) + uint64_t(int64_t(offset))));
    else
        return double(int64_t(v) + offset);
}

// Frame k of `frames` folded into out[0, n) (acc: the average's running
// sums): the one rule of sums and averages. It runs on pool threads, so
// every setting comes in as a parameter (sum: frames summed, not averaged).
template <typename T>
void fold_frame(int32_t *out, double *acc, const T *f, size_t n, int k, int frames, double scale, int offset,
                bool sum)
{
    const bool scaled = scale != 1.0 || offset != 0;
    if (frames <= 1) {
        if (!scaled) {
            for (size_t i = 0; i < n; i++) out[i] = plain(f[i]);
        } else {
            for (size_t i = 0; i < n; i++) out[i] = trunc32(value_plus_offset(f[i], offset) * scale);
        }
        return;
    }
    if (sum) {
        if (scaled) {
            if (k == 0)
                for (size_t i = 0; i < n; i++) out[i] = trunc32(double(f[i]) * scale + offset);
            else
                for (size_t i = 0; i < n; i++) out[i] = trunc32(double(f[i]) * scale + offset + out[i]);
        } else if (k == 0) {
            for (size_t i = 0; i < n; i++) out[i] = plain(f[i]);
        } else if constexpr (std::is_floating_point_v<T>) {
            for (size_t i = 0; i < n; i++) out[i] = trunc32(double(T(out[i]) + f[i]));
        } else {
            for (size_t i = 0; i < n; i++) out[i] = int32_t(uint32_t(out[i]) + uint32_t(uint64_t(int64_t(f[i]))));
        }
        return;
    }
    if (k == 0) {
        if (scaled)
            for (size_t i = 0; i < n; i++) acc[i] = double(f[i]) * scale + offset;
        else
            for (size_t i = 0; i < n; i++) acc[i] = double(f[i]);
    } else if (scaled) {
        for (size_t i = 0; i < n; i++) acc[i] += double(f[i]) * scale + offset;
    } else {
        for (size_t i = 0; i < n; i++) acc[i] += double(f[i]);
    }
    if (k == frames - 1)
        for (size_t i = 0; i < n; i++) out[i] = nearest32(acc[i] / double(frames));
}

// A whole slab (frames stored one after the other) folded frame by frame;
// an average runs over blocks of pixels, its running sums on the stack.
template <typename T> void combine(int32_t *out, const T *src, int n_in, int frames, double scale, int offset)
{
    if (!out || !src || n_in <= 0) return;
    const size_t n = size_t(n_in);
    if (frames <= 1) {
        fold_frame(out, nullptr, src, n, 0, 1, scale, offset, true);
        return;
    }
    if (slab_combine_sum) {
        for (int k = 0; k < frames; k++)
            fold_frame(out, nullptr, src + size_t(k) * n, n, k, frames, scale, offset, true);
        return;
    }
    constexpr size_t BLOCK = 1024;
    double acc[BLOCK];
    for (size_t b = 0; b < n; b += BLOCK) {
        const size_t m = (n - b < BLOCK) ? n - b : BLOCK;
        for (int k = 0; k < frames; k++)
            fold_frame(out + b, acc, src + size_t(k) * n + b, m, k, frames, scale, offset, false);
    }
}

// fold_frame over the cores: each range of pixels is folded on its own.
template <typename T>
void fold_frame_spread(int32_t *out, double *acc, const T *f, size_t n, int k, int frames, double scale,
                       int offset, bool sum)
{
    if (!out || !f || n == 0 || (frames > 1 && !sum && !acc)) return;
    constexpr int64_t PIXELS_PER_TASK = 1 << 18;
    parallel_ranges(int64_t(n), PIXELS_PER_TASK, [&](int64_t b, int64_t e) {
        fold_frame(out + b, acc ? acc + b : nullptr, f + b, size_t(e - b), k, frames, scale, offset, sum);
    });
}

// fold_frame on the calling thread or over the cores, as `how` says.
template <typename T>
void fold_frame_as(const frame_fold &how, int32_t *out, double *acc, const void *frame, size_t n, int k,
                   int frames)
{
    const T *f = static_cast<const T *>(frame);
    if (how.spread) {
        fold_frame_spread(out, acc, f, n, k, frames, how.scale, how.offset, how.sum);
    } else if (out && f && n != 0 && (frames <= 1 || how.sum || acc)) {
        fold_frame(out, acc, f, n, k, frames, how.scale, how.offset, how.sum);
    }
}

}  // namespace

void slab_combine_i8(int32_t *out, const int8_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_u8(int32_t *out, const uint8_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_i16(int32_t *out, const int16_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_u16(int32_t *out, const uint16_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_i32(int32_t *out, const int32_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_i64(int32_t *out, const int64_t *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_f32(int32_t *out, const float *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}
void slab_combine_f64(int32_t *out, const double *src, int n, int frames, double scale, int offset)
{
    combine(out, src, n, frames, scale, offset);
}

void widen_frame(hdf5_element kind, const frame_fold &how, int32_t *out, double *acc, const void *frame, size_t n,
                 int k, int frames)
{
    switch (kind) {
    case hdf5_element::i8: fold_frame_as<int8_t>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::u8: fold_frame_as<uint8_t>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::i16: fold_frame_as<int16_t>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::u16:
        if (how.signed16)
            fold_frame_as<int16_t>(how, out, acc, frame, n, k, frames);
        else
            fold_frame_as<uint16_t>(how, out, acc, frame, n, k, frames);
        break;
    // Unsigned 32- and 64-bit values wrap as the signed ones of their size.
    case hdf5_element::i32:
    case hdf5_element::u32: fold_frame_as<int32_t>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::i64:
    case hdf5_element::u64: fold_frame_as<int64_t>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::f32: fold_frame_as<float>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::f64: fold_frame_as<double>(how, out, acc, frame, n, k, frames); break;
    case hdf5_element::none: break;
    }
}

int sum_batch_frames(const chunk_layout &l, int rank, int fd)
{
    const bool chunked = l.chunk_elems > 0 && l.rank == rank;
    if (!chunked || fd < 0 || fd >= rank || l.chunk[fd] < 1) return 1;
    return l.chunk[fd] > hsize_t(SUM_BATCH_FRAMES) ? SUM_BATCH_FRAMES : int(l.chunk[fd]);
}
