// Block background of the padded smoothing.
#pragma once

#include <cstdint>

// Robust mean and deviation of each of the 16 x 16 blocks of the current image;
// element 136 of block_sigmas equal to 0 marks them as not computed.
extern float block_sigmas[256];
extern float block_means[256];

void block_background(const int32_t *data, int width, int height, float *sigmas, float *means);

// Reduces src (W x H) to the shown size at scale: padded smoothing with
// padsmooth, else the plain box filter.
void z_filter3(const int32_t *src, int width, int height, int32_t *dst, double scale);
// Plain box filter, then conversion to display pixels into dst_pixels.
void z_filter2(const int32_t *src, int width, int height, unsigned char *dst_pixels, double scale);
