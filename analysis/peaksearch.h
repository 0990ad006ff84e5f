// The peak search: finds diffraction spots on an image, drops those on ice
// rings and the weaker of close pairs, and writes them strongest first to
// "peaks.file" (and "peaks.vsk" with -peaks_vsk) in the current directory.
#pragma once

#include <cstdint>

// One found spot. A removed spot holds PEAK_REMOVED in y, x and strength.
struct peak {
    float y;               // row of the spot centre, image pixels
    float x;               // column
    float strength;        // I/sigma
    float background;      // ring-strength background level (full search only)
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

// The search's switches, as the Predictions window's toggles set them; the
// defaults are those of the batch search (-find_peaks).
struct peak_search_switches {
    bool ignore_ice_rings = false;  // drop the spots on ice rings
    bool fast = true;               // the fast tile search, else the full one
    bool avoid_zero_pixels = true;  // no spots beside no-data pixels
};

// The whole search. max_peaks <= 0 writes every spot. Returns the number of
// list entries written out, 0 on failure (see peak_files_written).
int dps_peaksearch(const int32_t *data, int width, int height, int max_peaks, double min_isigma, int min_spacing,
                   const peak_search_switches &switches = peak_search_switches());

// The full search alone: every local maximum, measured by ring integration and
// refined. The spots lie in peak_list, strongest first; *out receives
// peak_list when out is not null. Returns their number.
int dps_peaksearch_full(const int32_t *data, int width, int height, int max_peaks, double min_isigma,
                        int min_spacing, int saturation_test, peak **out,
                        const peak_search_switches &switches = peak_search_switches());

// Spot strength by integrating rings of growing radius around (x, y) until the
// rings stop falling; *background receives the level used. 0 outside the image.
double ring_strength(const int32_t *data, int width, int height, int x, int y, float *background);
// The same, also counting the pixels at or above saturation_level.
double ring_strength_sat(const int32_t *data, int width, int height, int x, int y, float *background,
                         int saturation_level, int *saturated);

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
