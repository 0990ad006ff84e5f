// Value-to-pixel conversion: signed 32-bit image values to display pixels of
// bytes_per_pixel bytes through the contrast window and the colour levels,
// with overload and underload marking and the server's byte order.
#pragma once

#include <cstdint>

// The dispatchers every caller goes through. data_to_pixel picks the output
// width from bytes_per_pixel and the double-bound members when a bound lies
// beyond one thousand million; data_to_pixel_scaled takes the smoothing-output
// members (values 32 x a mean) when padsmooth is on and scale_factor is not 1.
void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height, int contrast_min,
                   int contrast_max, int ncolors);
void data_to_pixel_scaled(const int32_t *values, unsigned char *out, int width, int height, int contrast_min,
                          int contrast_max, int ncolors);

// The members: output width 8, 16 or 32 bits; integer or double bounds; plain
// values or padded-smoothing output.
void data_to_pixel_t8(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                      int ncolors);
void data_to_pixel_t16(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                       int ncolors);
void data_to_pixel_t24(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                       int ncolors);
void data_to_pixel_t8_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                             double hi, int ncolors);
void data_to_pixel_t16_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                              double hi, int ncolors);
void data_to_pixel_t24_double(const int32_t *values, unsigned char *out, int width, int height, double lo,
                              double hi, int ncolors);
void data_to_pixel_t8_padsmooth(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                                int ncolors);
void data_to_pixel_t16_padsmooth(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                                 int ncolors);
void data_to_pixel_t24_padsmooth(const int32_t *values, unsigned char *out, int width, int height, int lo, int hi,
                                 int ncolors);

// Table appliers: out[i] = table[values[i]] for i < count. Values outside the
// 65536-entry table read its nearest end instead of memory beyond it.
void dplinux_t8(uint8_t *out, const int32_t *values, const uint8_t *table, int64_t count);
void dplinux_t16(uint16_t *out, const int32_t *values, const uint16_t *table, int64_t count);
void dplinux_t24(uint32_t *out, const int32_t *values, const uint32_t *table, int64_t count);
