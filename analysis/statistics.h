// Whole-image statistics, spot strength (I/sigma), the spot-strength circle
// tables, box centroids, resolution at a pixel and the pixel mask.
#pragma once

#include <cstdint>
#include <X11/Xlib.h>  // XPoint

#include "common/helpers.h"  // resolution_at, deg_to_rad, vec_length

// Circle tables: table r (0..24) holds the points of the circle of radius r
// around (0, 0) as circle_points makes them; vesk_ncircle[r] is their number.
constexpr int VESK_CIRCLE_COUNT = 25;
extern XPoint *vesk_circle[VESK_CIRCLE_COUNT];
extern int vesk_ncircle[VESK_CIRCLE_COUNT];

// Standard deviation of the current image, 0 when not yet computed (the padded
// smoothing fills it; a load or a background subtraction resets it).
extern float cached_image_sigma;
// The magnified region in image pixels: its top left corner and size (the
// size is the centroid box when the caller gives none). Written by the Magnify
// window's drawing (defined in imagedisplay/magnify.cpp).
extern int mag_region_x, mag_region_y;
extern int mag_region_width, mag_region_height;

// Smallest, largest and mean value of count pixels (every pixel counts). The
// standard deviation of the valid pixels is computed only when *sigma is not 0
// on entry (cached_image_sigma with padded smoothing). With verbose_mode the
// positions of the extremes and the counts of -1 and -2 pixels are posted.
void image_statistics(const int32_t *data, int64_t count, int *min_value, int *max_value, float *mean,
                      float *sigma);

// Sample standard deviation (n - 1) of the values above min_valid_value; 0 for
// fewer than two such values. Exact 128-bit sums: never negative, never NaN.
void image_sigma(const int32_t *values, int64_t count, float *sigma);

// Spot strength in the 19 x 19 box centred on (x, y), background from the
// sorted box values; small_spot allows peaks of one or three pixels square.
double spot_i_over_sigma(const int32_t *data, int width, int height, int x, int y, int small_spot);
// Quick spot strength: 9 x 9 peak square against the border of the 11 x 11
// square (the 19 x 19 form with small spots when auto_sigma is set).
double spot_i_over_sigma_quick(const int32_t *data, int width, int height, int x, int y);

// Builds the circle tables once; ends the process when memory runs out.
void init_vesk_circles();

// Intensity-weighted centroid of the box_width x box_height box around (x, y),
// recomputed once around the rounded centroid when that moved. Sizes of 0 or
// less take the magnified region's (the Statistics window passes its box
// fields' values).
void box_centroid(const int32_t *data, int width, int height, int x, int y, double *cx, double *cy, int box_width,
                  int box_height);

// 1 when (x, y) lies within half an image size of the image, else 0.
int is_near_image(int x, int y);

// Pixels whose mask entry is not 0 become -1.
void apply_pixel_mask(int32_t *data, const int32_t *mask, int64_t count);
