// Reader dispatch helpers: the pixel operations every reader shares and the
// state of the last group read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/current_image.h"

// Files summed by the last read_image_group (0 when its first read failed):
// group_files_read, a field of the current-image record (common/current_image.h).
// A directory has been given as an image name once (the Load window came forward).
extern int directory_warned;

// What the last read_image or read_image_group asks of the windows. The
// readers never touch a window: the application acts on this after the read
// (and does nothing in batch mode).
enum slab_controls_request {
    SLAB_CONTROLS_KEEP,  // the read ended before the file's type was known
    SLAB_CONTROLS_SHOW,  // the file holds several frames
    SLAB_CONTROLS_HIDE   // a single frame
};
struct read_report {
    slab_controls_request slab_controls = SLAB_CONTROLS_KEEP;
    bool raise_load_window = false;  // the name was a directory, met for the first time
    bool show_header = false;        // a failed read whose header text belongs in the Info window
    bool hdf5_listing = false;       // ... and that header is the HDF5 file's object listing
};
extern read_report last_read_report;

// sum[i] += values[i] for i < n, with 32-bit wrap-around.
void add_image_values(int32_t *sum, const int32_t *values, size_t n);
// Fuji image-plate logarithmic 16-bit values to linear int32. Source and
// destination may be the same buffer (converted from the last value to the first).
void fuji_log_to_linear(const uint16_t *source, int32_t *destination, size_t n);

// 90-degree rotations and mirrors. Square images turn in place, others through
// a temporary buffer; failing to get it ends the process with status -1.
// rotate_image_int: angle -90, +90, anything else 180.
void rotate_image_int(int32_t *values, int width, int height, int angle);
// rotate_image_short: angle -90, anything else +90.
void rotate_image_short(uint16_t *values, int width, int height, int angle);
// mode 2 reverses every row (x -> w-1-x); any other mode every column (y -> h-1-y).
void flip_image_int(int32_t *values, int width, int height, int mode);

// The options' value transform trunc((v + pixel_offset) * pixel_iscale) over
// n pixels, the sum formed in 32 bits (unsigned with -uint). Saturates at the
// 32-bit range.
void scale_pixel_values(int32_t *values, size_t n);
// The rotation and flips of the options applied to a read record; for +-90
// the record's size and image_width/image_height change places.
void orient_record(struct image_record *rec);
// A position in the file's pixels moved to where orient_record puts that
// pixel, in an oriented image of width w and height h.
void orient_point(double *x, double *y, int w, int h);

// A multi-frame reader that knows its file's frame count: when slab_from_end
// asks for it, the first frame becomes that of the file's last
// slab_thickness frames (0 when the file holds fewer), and the request is
// taken back.
void take_slab_from_end();
// A read that has counted its file's frames (total_slabs): when
// slabs_within_file asks for it, slab_thickness is lowered to that count, and
// the request is taken back. The first frame stays where it was asked.
void take_slabs_within_file();
