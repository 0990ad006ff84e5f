// The peak search: finds diffraction spots on an image, drops those on ice
// rings and the weaker of close pairs, and writes them strongest first to
// "peaks.file" (and "peaks.vsk" with -peaks_vsk) in the current directory.
#pragma once

#include <cstdint>
#include <X11/Intrinsic.h>

struct image_record;

// One found spot. A removed spot holds PEAK_REMOVED in y, x and strength.
struct peak {
    float y;             // row of the spot centre, image pixels
    float x;             // column
    float strength;      // I/sigma
    float background;    // ring-strength background level (full search only)
    unsigned char radius;  // radius class, written by the background estimation
};

constexpr float PEAK_REMOVED = -9999.0f;
constexpr int PEAK_LIST_GROWTH = 8192;

// The spots of the last search; valid until the next one.
extern peak *peak_list;
extern int peak_list_capacity;

// One flag per integer radius 0..8192 around the beam centre: 1 on an ice ring.
constexpr int ICE_RING_RADII = 8193;
extern uint16_t ice_ring_mask[ICE_RING_RADII];
extern int ignore_ice_rings;

// 1 when the last dps_peaksearch wrote its peak files completely, 0 when it
// could not (no memory, a file that cannot be created or written). Callers that
// read "peaks.file" back must test it: after a failure the file on disk is not
// the result of this search.
extern int peak_files_written;

// The whole search. max_peaks <= 0 writes every spot. Returns the number of
// list entries written out, 0 on failure (see peak_files_written).
int dps_peaksearch(const int32_t *data, int width, int height, int max_peaks, double min_isigma,
                   int min_spacing);

// The full search alone: every local maximum, measured by ring integration and
// refined. The spots lie in peak_list, strongest first; *out receives
// peak_list when out is not null. Returns their number.
int dps_peaksearch_full(const int32_t *data, int width, int height, int max_peaks,
                        double min_isigma, int min_spacing, int saturation_test, peak **out);

// Spot strength by integrating rings of growing radius around (x, y) until the
// rings stop falling; *background receives the level used. 0 outside the image.
double ring_strength(const int32_t *data, int width, int height, int x, int y, float *background);
// The same, also counting the pixels at or above saturation_level.
double ring_strength_sat(const int32_t *data, int width, int height, int x, int y,
                         float *background, int saturation_level, int *saturated);

// 1 when (x, y) lies within 6 pixels of the edge or near a cluster of no-data
// pixels, else 0.
int near_bad_pixels(const int32_t *data, int width, int height, int x, int y);
// 1 when no pixel on the border of the square of side 2 half + 1 around (x, y)
// exceeds the centre's value (0 too near the edge).
int is_local_max(const int32_t *data, int width, int height, int x, int y, int half);

// Rebuilds ice_ring_mask from the radial profile of the image around the beam centre.
void find_ice_rings(const int32_t *data, int width, int height);

// Mean and sample standard deviation; fewer than 2 values give a deviation
// of 0 and leave *mean as it was.
void float_mean_and_sigma(const float *values, int count, float *sigma, float *mean);

// Strongest first, for sort_elements on peak records.
int compare_peaks(const void *a, const void *b);

// Removes the spots whose distance from the beam centre, rounded, is a radius
// marked in ice_ring_mask.
void remove_ice_ring_peaks(peak *list, int count);

// Drops the weaker spot of every pair closer than spacing in both x and y,
// visiting the list in order: the stronger of i and a later j survives, a tie
// removes i. Removed spots keep their slot with PEAK_REMOVED.
void remove_close_peaks(peak *list, int count, double spacing);

// Writes the first n entries to "peaks.file" (and "peaks.vsk" with peaks_vsk).
// 1 on success, 0 after reporting a file that cannot be created or written.
int write_peak_files(const peak *list, int n);

// The Predictions window's switches as the search reads them.
enum peak_search_toggle {
    TOGGLE_IGNORE_ICE_RINGS = 0,
    TOGGLE_FAST_SEARCH = 1,
    TOGGLE_AVOID_ZERO_PIXELS = 2
};
// The switch's state; without windows (batch mode, or the window not built)
// the batch settings: ice rings kept, fast search, zero pixels avoided.
int peak_search_toggle_state(int which);
// The window builder hands its toggle buttons over here.
void set_peak_search_toggles(Widget ignore_ice, Widget fast_search, Widget avoid_zero);

// The batch peak search (-find_peaks): reads image with read_image_group into
// marimage and searches it with 300 spots, I/sigma 5.0 and spacing 6. Returns
// the exit status: 0 done, -1 the image could not be read ("vesk: error
// loading %s\n"), 1 the peak files could not be written.
int batch_peak_search(const char *image);
// The search part of it on an image already in rec.
int batch_peak_search_image(const image_record *rec);
