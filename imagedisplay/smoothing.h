// Box-mean reduction of the image to a smaller display size, plain or with
// padded smoothing, and the 16 x 16 block background that padded smoothing
// thresholds against.
#pragma once

#include <cstdint>

// Robust mean and deviation of each of the 16 x 16 blocks of the current image,
// which the padded smoothing thresholds against; they hold only while
// block_statistics_valid. Written only through the three functions below: by
// the loader after each new image, by the Background window after the values
// change in place, and by the padded smoothing when it finds them missing.
extern float block_sigmas[256];
extern float block_means[256];
extern bool block_statistics_valid;

// Computes the block statistics of data (width x height) now.
void compute_block_statistics(const int32_t *data, int width, int height);
// After the image changed: computes them at once when the padded smoothing of
// an image over 256 x 256 will need them, else marks them not computed.
void refresh_block_statistics(const int32_t *data, int width, int height);
void invalidate_block_statistics();

// Shown size of one side at scale (0, 1]: the product in single precision,
// rounded to nearest with ties to even, at least 1.
int scaled_side(int side, double scale);

// Reduces src (W x H) to scaled_side(W) x scaled_side(H) values in dst: padded
// smoothing (values 32 x a mean) when padsmooth is 1, else the plain box mean.
void z_filter3(const int32_t *src, int width, int height, int32_t *dst, double scale);
// Plain box mean into a work buffer, then data_to_pixel into dst_pixels with
// the current contrast. The pixels stay as they were when memory runs out.
void z_filter2(const int32_t *src, int width, int height, unsigned char *dst_pixels, double scale);

// Box widths of the two filters at a scale (odd; 3 at scale 1).
int box_width_z_filter3(double scale);
int box_width_z_filter2(double scale);

// The plain box filter with 32-bit and 64-bit sums (box_filter only when
// n^2 x max(|data_min|, |data_max|) fits in 32 bits).
void box_filter(const int32_t *src, int width, int height, int32_t *dst, double scale, int n, int out_w, int out_h,
                int overload);
void box_filter_wide(const int32_t *src, int width, int height, int32_t *dst, double scale, int n, int out_w,
                     int out_h, int overload);
// The same for a frame that is not yet the current image, counting overloaded
// pixels as told rather than from the current image's maximum, with 32-bit
// sums when n^2 x largest (the largest magnitude among the values) fits in 32
// bits and 64-bit sums otherwise. Touches no global.
void box_filter_counting(const int32_t *src, int width, int height, int32_t *dst, double scale, int n, int out_w,
                         int out_h, int overload, bool count_over, int64_t largest);
// The box width and output size z_filter3 uses at a scale when it takes the
// plain box mean; false when it would not (padded smoothing).
bool z_filter3_box_plan(int width, int height, double scale, int *n, int *out_w, int *out_h);
// Padded smoothing with block thresholds, and with one threshold for a small image.
void z_filter3_padsmooth(const int32_t *src, int width, int height, int32_t *dst, double scale, int n, int out_w,
                         int out_h);
void z_filter3_padsmooth_wide(const int32_t *src, int width, int height, int32_t *dst, double scale, int n,
                              int out_w, int out_h);
void z_filter3_padsmooth_small(const int32_t *src, int width, int height, int32_t *dst, double scale, int n,
                               int out_w, int out_h);

// Fills sigmas[256] and means[256], index 16 x block row + block column.
// Values at or below min_valid_value are no data.
void block_background(const int32_t *data, int width, int height, float *sigmas, float *means);
