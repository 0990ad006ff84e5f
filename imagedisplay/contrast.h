// Value histograms and the automatic contrast window. A value v falls into bin
// (v + hist_offset) * hist_factor of a 65537-bin histogram (common/display_state.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/work_ahead_hooks.h"

struct image_record;
struct frame_statistics;

// image_histogram, saved_hist_offset and saved_hist_factor: common/display_state.h.
extern int32_t *shown_histogram;    // the one the Line window plots
extern int region_min, region_max;  // extremes of the last histogram_region rectangle

// Histogram of count values into hist[65537]; chooses hist_offset and
// hist_factor from data_min, data_max and data_mean (which must describe these
// values; values outside the chosen bins are not counted). 0, or -1 when count
// <= 0 or a pointer is missing.
int histogram_image(const int32_t *data, int64_t count, int32_t *hist);

// Histogram of the rectangle between two corners (inclusive, any order, clamped
// to the nx x ny image) with the current mapping into bins 0..last_bin.
void histogram_region(const int32_t *data, int nx, int ny, int x1, int y1, int x2, int y2, int32_t *hist,
                      int last_bin);

// Contrast bounds in image values from a histogram of n (65536) bins. They
// leave the histogram as they found it.
int hist_upper_threshold(int32_t *hist, int n, double fraction);
int hist_lower_threshold(int32_t *hist, int n);
int hist_peak_end(const int32_t *hist, int n);

// Sets contrast_min and contrast_max for a freshly loaded image (the
// application shows them in the Control window). force = 1 rebuilds the
// histogram even when the reader made one; mean is not used.
void auto_contrast(image_record *image, int max_value, float mean, int force);

// The statistics of count values and, in the same pass, their histogram as
// histogram_image makes it: min, max and mean as image_statistics gives them
// without sigma (all three always), and true when hist, hist_offset and
// hist_factor were made too. That is so when the values lie within -1..65533,
// where the mapping is known before the pass; otherwise the histogram is left
// to histogram_image.
bool statistics_and_histogram(const int32_t *data, int64_t count, int *min_value, int *max_value, float *mean,
                              int32_t *hist);
// statistics_and_histogram made ahead, while a reading process still checks
// the file the pixels came from (installed as stage_pixel_statistics): kept
// aside, with their histogram mapping, the shown ones untouched. Null
// forgets them.
void stage_statistics_ahead(const int32_t *data, size_t count);
// statistics_and_histogram of a frame read ahead, made on the thread that
// read it (installed as make_frame_statistics): the same pass, with its
// scratch and mapping kept in into, no global touched.
void make_statistics_apart(const int32_t *data, size_t count, frame_statistics *into);
// What make_statistics_apart made for the pixels now at data, kept aside as
// stage_statistics_ahead keeps its own (installed as stage_frame_statistics);
// the histogram's storage is exchanged with the one kept aside.
void stage_statistics_made(const int32_t *data, size_t count, frame_statistics *made);
// statistics_and_histogram of the image about to be shown: the ones made
// ahead when they were kept in the read just done (imagedisplay/work_ahead.h)
// for as many pixels, not changed since (usable), else made now. What was
// made ahead is forgotten either way.
bool statistics_and_histogram_ahead(const int32_t *data, int64_t count, bool usable, int *min_value,
                                    int *max_value, float *mean, int32_t *hist);
// The extremes among the statistics made ahead when they were kept in the read
// now running or just done for count pixels; false otherwise.
bool statistics_ahead_extremes(const int32_t *data, size_t count, int *minimum, int *maximum);
// How many displays since start took the statistics made ahead (tests and
// benchmarks).
long statistics_ahead_taken();
// auto_contrast for an image whose histogram statistics_and_histogram has just
// made from its values (histogram_made), or not.
void auto_contrast_with(image_record *image, int max_value, int force, bool histogram_made);

// Percentages of the significant counts below and above the contrast window
// (either output may be null).
void histogram_clip_percent(const int32_t *hist, int n, float *below, float *above);

// Binning kernels of histogram_image: count the values whose bin lies in
// 0..65536 (values outside are skipped).
void hist_bin_direct(const int32_t *data, int64_t count, int32_t *hist);
void hist_bin_shifted(const int32_t *data, int64_t count, int32_t *hist, int64_t shift);
void hist_bin_1000(const int32_t *data, int64_t count, int32_t *hist);
void hist_bin_1000_clipped(const int32_t *data, int64_t count, int32_t *hist);
