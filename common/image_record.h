// The image store: one image with its MAR-layout header and its buffers, and
// the three records of that type. The values of the image on screen are in
// the current-image record (common/current_image.h, included here).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/current_image.h"

// One image. The first 2400 bytes are laid out like a MAR image-plate header,
// so that the MAR reader can read a header straight into the record.
struct image_record {
    int32_t total_pixels_x;    // width in pixels (fast axis)
    int32_t total_pixels_y;    // height in pixels
    int32_t lrecl;             // MAR record length
    int32_t max_rec;           // MAR record count
    int32_t overflow_pixels;   // pixels at or above the overload value
    int32_t overflow_records;  // MAR overflow record count
    int32_t counts_per_sec_start;
    int32_t counts_per_sec_end;
    int32_t exposure_time_sec;
    int32_t programmed_exp_time_units;
    float programmed_exposure_time;
    float r_min;
    float r_max;
    float p_r;
    float p_l;
    float p_x;  // pixel size in mm as read (micrometres accepted)
    float p_y;
    float centre_x;
    float centre_y;
    float lambda;     // wavelength in Angstrom
    float distance;   // crystal-to-detector distance in mm
    float phi_start;  // oscillation start, degrees
    float phi_end;    // oscillation end, degrees
    float omega;
    float multiplier;
    char scanning_date_time[24];
    char mar_rest[2276];  // rest of the MAR header; only the MAR reader uses it

    unsigned char *pixel_image;  // display pixels at full size
    unsigned char *ximage_data;  // pixels of the shown XImage when not pixel_image
    int32_t *data;               // pixel values, row-major, x fastest
    int32_t *scaled_data;        // values reduced to the display scale
    int32_t *unsubtracted_data;  // copy kept by background subtraction
};

static_assert(offsetof(image_record, total_pixels_x) == 0, "MAR header layout");
static_assert(offsetof(image_record, total_pixels_y) == 4, "MAR header layout");
static_assert(offsetof(image_record, lrecl) == 8, "MAR header layout");
static_assert(offsetof(image_record, max_rec) == 12, "MAR header layout");
static_assert(offsetof(image_record, overflow_pixels) == 16, "MAR header layout");
static_assert(offsetof(image_record, overflow_records) == 20, "MAR header layout");
static_assert(offsetof(image_record, counts_per_sec_start) == 24, "MAR header layout");
static_assert(offsetof(image_record, counts_per_sec_end) == 28, "MAR header layout");
static_assert(offsetof(image_record, exposure_time_sec) == 32, "MAR header layout");
static_assert(offsetof(image_record, programmed_exp_time_units) == 36, "MAR header layout");
static_assert(offsetof(image_record, programmed_exposure_time) == 40, "MAR header layout");
static_assert(offsetof(image_record, r_min) == 44, "MAR header layout");
static_assert(offsetof(image_record, r_max) == 48, "MAR header layout");
static_assert(offsetof(image_record, p_r) == 52, "MAR header layout");
static_assert(offsetof(image_record, p_l) == 56, "MAR header layout");
static_assert(offsetof(image_record, p_x) == 60, "MAR header layout");
static_assert(offsetof(image_record, p_y) == 64, "MAR header layout");
static_assert(offsetof(image_record, centre_x) == 68, "MAR header layout");
static_assert(offsetof(image_record, centre_y) == 72, "MAR header layout");
static_assert(offsetof(image_record, lambda) == 76, "MAR header layout");
static_assert(offsetof(image_record, distance) == 80, "MAR header layout");
static_assert(offsetof(image_record, phi_start) == 84, "MAR header layout");
static_assert(offsetof(image_record, phi_end) == 88, "MAR header layout");
static_assert(offsetof(image_record, omega) == 92, "MAR header layout");
static_assert(offsetof(image_record, multiplier) == 96, "MAR header layout");
static_assert(offsetof(image_record, scanning_date_time) == 100, "MAR header layout");
static_assert(offsetof(image_record, mar_rest) == 124, "MAR header layout");
static_assert(offsetof(image_record, pixel_image) == 2400, "header is 2400 bytes");

constexpr size_t MAR_HEADER_BYTES = 2400;

extern image_record marimage;  // the header and pixels on screen; every load reads into it
extern image_record mar2;      // further files of a group sum
extern image_record bg_image;  // the background image

// Current image values (size, geometry, centre, thresholds, flags,
// oscillation, statistics, slab position, file name and type): fields of the
// current-image record, under their usual names, in common/current_image.h.
// Start-up values: common/startup_values.h.

// The header text of the file being read (the dispatch and the readers) and
// its copy shown and printed (the post-load step).
constexpr size_t HEADER_TEXT_SIZE = 80000;
extern char header_text[HEADER_TEXT_SIZE];
extern char saved_header_text[HEADER_TEXT_SIZE];

extern char last_header_name[IMAGE_NAME_SIZE];  // print_read_header
extern int loaded_before;                       // the load sequence: a load has been tried
extern int overflow_spots;                      // the post-load step
extern int image_shown;                         // the post-load step: an image is on the screen
