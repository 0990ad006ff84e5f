// Value-to-pixel conversion: image values to display pixels of the visual's
// width through the contrast window and the colour table.
#pragma once

#include <cstdint>

void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height,
                   int contrast_min, int contrast_max, int ncolors);
// As data_to_pixel, but for buffers the padded smoothing may have produced
// (32 times the mean when padsmooth is on and the scale is not 1).
void data_to_pixel_scaled(const int32_t *values, unsigned char *out, int width, int height,
                          int contrast_min, int contrast_max, int ncolors);
