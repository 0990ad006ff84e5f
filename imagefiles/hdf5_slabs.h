// Conversion of the raw frames of an HDF5 slab into the signed 32-bit image:
// the user's scale and offset applied, several frames summed or averaged
// (slab_combine_sum). One kernel per stored element type.
#pragma once

#include <cstdint>

void slab_combine_i8(int32_t *out, const int8_t *src, int n, int frames, double scale, int offset);
void slab_combine_u8(int32_t *out, const uint8_t *src, int n, int frames, double scale, int offset);
void slab_combine_i16(int32_t *out, const int16_t *src, int n, int frames, double scale, int offset);
void slab_combine_u16(int32_t *out, const uint16_t *src, int n, int frames, double scale, int offset);
void slab_combine_i32(int32_t *out, const int32_t *src, int n, int frames, double scale, int offset);
void slab_combine_i64(int32_t *out, const int64_t *src, int n, int frames, double scale, int offset);
void slab_combine_f32(int32_t *out, const float *src, int n, int frames, double scale, int offset);
void slab_combine_f64(int32_t *out, const double *src, int n, int frames, double scale, int offset);
