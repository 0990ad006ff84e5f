// The value histogram of the whole image, shared by the 16-bit readers that
// count while they widen and the automatic contrast that counts otherwise.
#pragma once

#include "common/current_image.h"

#include <cstdint>

// Value v falls into bin (v + hist_offset) * hist_factor; the automatic
// contrast chooses the mapping, the Line window's histogram plot reads it.
extern double hist_offset, hist_factor;
// The whole image's histogram and the mapping it was made with
// (image_histogram, saved_hist_offset, saved_hist_factor) belong to the image
// on screen: fields of its record (common/current_image.h).
// The magnified region's histogram and the mapping it was made with: the
// Line window's magnify histogram (imagedisplay/plots.h) fills it; the keys'
// histogram contrast of the region reads the mapping.
extern int32_t mag_histogram[HIST_BINS];
extern double mag_hist_offset, mag_hist_factor;
