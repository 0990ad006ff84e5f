// Reader dispatch: open a file, decide its type, hand it to the reader of its
// row in the format table, then apply the options' scaling, rotation and
// flips. Group sums add the following files of a series into the first one.
#include "imagefiles/dispatch.h"

#include "common/file_types.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/header_values.h"
#include "imagefiles/image_file.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/raw.h"
#include "imagefiles/readers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int directory_warned = 0;
int minicbf_read_by_cbflib = 0;
read_report last_read_report;

// ---- Pixel operations shared by the readers ---------------------------------

void add_image_values(int32_t *sum, const int32_t *values, size_t n)
{
    // Unsigned arithmetic gives the 32-bit wrap-around without overflow traps.
    uint32_t *s = reinterpret_cast<uint32_t *>(sum);
    const uint32_t *v = reinterpret_cast<const uint32_t *>(values);
    for (size_t i = 0; i < n; i++) s[i] += v[i];
}

namespace {

int32_t fuji_table[1024];
bool fuji_table_ready = false;

void make_fuji_table()
{
    for (int i = 0; i < 1024; i++) fuji_table[i] = static_cast<int32_t>(std::pow(10.0, i / 256.0) + 0.5);
    fuji_table_ready = true;
}

[[noreturn]] void rotation_out_of_memory(size_t bytes)
{
    fprintf(stderr, "%s: not enough memory (tried to allocate %zu bytes).\n", program_name, bytes);
    end_program(-1);
}

// Moves the pixel at (x, y) of a w x h image to its rotated place:
// -90: (y, w-1-x) in an h-wide image; +90: (h-1-y, x) in an h-wide image;
// otherwise 180: (w-1-x, h-1-y).
template <typename T> void rotate_into(const T *src, T *dst, size_t w, size_t h, int angle)
{
    if (angle == -90) {
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) dst[(w - 1 - x) * h + y] = src[y * w + x];
    } else if (angle == 90) {
        for (size_t y = 0; y < h; y++)
            for (size_t x = 0; x < w; x++) dst[x * h + (h - 1 - y)] = src[y * w + x];
    } else {
        size_t n = w * h;
        for (size_t i = 0; i < n; i++) dst[n - 1 - i] = src[i];
    }
}

// Square images turn in place, four pixels at a time.
template <typename T> void rotate_square_in_place(T *v, size_t n, int angle)
{
    if (angle != 90 && angle != -90) {
        size_t total = n * n;
        for (size_t i = 0, j = total - 1; i < j; i++, j--) {
            T t = v[i];
            v[i] = v[j];
            v[j] = t;
        }
        return;
    }
    for (size_t y = 0; y < n / 2; y++) {
        for (size_t x = y; x < n - 1 - y; x++) {
            // The four positions of one orbit under a quarter turn.
            size_t a = y * n + x;
            size_t b = x * n + (n - 1 - y);
            size_t c = (n - 1 - y) * n + (n - 1 - x);
            size_t d = (n - 1 - x) * n + y;
            T t = v[a];
            if (angle == 90) {  // a -> b -> c -> d -> a
                v[a] = v[d];
                v[d] = v[c];
                v[c] = v[b];
                v[b] = t;
            } else {  // a -> d -> c -> b -> a
                v[a] = v[b];
                v[b] = v[c];
                v[c] = v[d];
                v[d] = t;
            }
        }
    }
}

template <typename T> void rotate_values(T *values, int width, int height, int angle)
{
    if (!values || width < 1 || height < 1) return;
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (w == h) {
        rotate_square_in_place(values, w, angle);
        return;
    }
    size_t bytes = w * h * sizeof(T);
    T *tmp = static_cast<T *>(malloc(bytes));
    if (!tmp) rotation_out_of_memory(bytes);
    rotate_into(values, tmp, w, h, angle);
    memcpy(values, tmp, bytes);
    free(tmp);
}

}  // namespace

void fuji_log_to_linear(const uint16_t *source, int32_t *destination, size_t n)
{
    if (!fuji_table_ready) make_fuji_table();
    // From the last value to the first, so that an in-place widening never
    // overwrites a 16-bit value not yet converted.
    for (size_t i = n; i-- > 0;) {
        uint16_t v = source[i];
        destination[i] = v <= 1022 ? fuji_table[v] : fuji_table[1023];
    }
}

void rotate_image_int(int32_t *values, int width, int height, int angle)
{
    rotate_values(values, width, height, angle);
}

void rotate_image_short(uint16_t *values, int width, int height, int angle)
{
    rotate_values(values, width, height, angle == -90 ? -90 : 90);
}

void flip_image_int(int32_t *values, int width, int height, int mode)
{
    if (!values || width < 1 || height < 1) return;
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (mode == 2) {
        for (size_t y = 0; y < h; y++) {
            int32_t *row = values + y * w;
            for (size_t i = 0, j = w - 1; i < j; i++, j--) {
                int32_t t = row[i];
                row[i] = row[j];
                row[j] = t;
            }
        }
    } else {
        for (size_t i = 0, j = h - 1; i < j; i++, j--) {
            int32_t *a = values + i * w, *b = values + j * w;
            for (size_t x = 0; x < w; x++) {
                int32_t t = a[x];
                a[x] = b[x];
                b[x] = t;
            }
        }
    }
}

void scale_pixel_values(int32_t *values, size_t n)
{
    const uint32_t offset = static_cast<uint32_t>(pixel_offset);
    const double scale = pixel_iscale;
    if (raw_unsigned_int) {
        for (size_t i = 0; i < n; i++) {
            uint32_t sum = static_cast<uint32_t>(values[i]) + offset;
            values[i] = saturate_to_int32(static_cast<double>(sum) * scale);
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(values[i]) + offset);
            values[i] = saturate_to_int32(static_cast<double>(sum) * scale);
        }
    }
}

void orient_record(image_record *rec)
{
    if (!rec || !rec->data) return;
    int w = rec->total_pixels_x, h = rec->total_pixels_y;
    size_t n;
    if (!checked_pixel_count(w, h, &n)) return;
    if (rotate_angle != 0) {
        rotate_image_int(rec->data, w, h, rotate_angle);
        if (rotate_angle == 90 || rotate_angle == -90) {
            rec->total_pixels_x = h;
            rec->total_pixels_y = w;
            const int before_w = image_width, before_h = image_height;
            image_width = before_h;
            image_height = before_w;
            note_size_turned(before_w, before_h);
            w = rec->total_pixels_x;
            h = rec->total_pixels_y;
        }
    }
    if (flip_flags & 1) flip_image_int(rec->data, w, h, 1);
    if (flip_flags & 2) flip_image_int(rec->data, w, h, 2);
}

void orient_point(double *x, double *y, int w, int h)
{
    double nx = *x, ny = *y;
    if (rotate_angle == -90) {
        nx = *y;
        ny = h - 1 - *x;
    } else if (rotate_angle == 90) {
        nx = w - 1 - *y;
        ny = *x;
    } else if (rotate_angle == 180) {
        nx = w - 1 - *x;
        ny = h - 1 - *y;
    }
    if (flip_flags & 1) ny = h - 1 - ny;
    if (flip_flags & 2) nx = w - 1 - nx;
    *x = nx;
    *y = ny;
}

// ---- The format table ---------------------------------------------------------

namespace {

// What a reader's header lacks after a successful read.
enum header_defaults {
    NO_DEFAULTS,      // the reader fills distance, wavelength and pixel size itself
    FIXED_DEFAULTS,   // a distance of 0 becomes 100; a wavelength or pixel size of 0 the user's,
                      // else the one in force before the read, else 1.5418, 0.0707
    CURRENT_DEFAULTS  // the same, but a pixel size the metadata gave comes first
};

using reader_function = int (*)(const char *name, image_record *rec, image_file *f);

struct format_row {
    int code;              // file_type_code
    reader_function read;  // null: no reader (the unknown type)
    const char *failure;   // posted with the name when the reader fails; null: the reader reports
    bool scales_itself;    // the reader applies -iscale and -offset itself
    header_defaults defaults;
    bool announced;       // "Input is ..." also without -verbose
    bool several_frames;  // may hold several frames: the slab controls follow total_slabs
};

constexpr const char *READ_ERROR = "read error on: %s";
constexpr const char *READ_ERROR_DOT = "Read error on: %s.";
constexpr const char *CBF_READ_ERROR = "Read error on CBF file: %s.";

// One row per type code, in code order. Raw data report their own failures.
constexpr format_row format_table[FT_COUNT] = {
    {FT_BINARY_UNSIGNED_SHORT, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_BINARY_SIGNED_INT, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_MAR, read_mar_image, READ_ERROR_DOT, false, NO_DEFAULTS, false, false},
    {FT_SMV, read_smv_image, READ_ERROR, false, FIXED_DEFAULTS, false, false},
    {FT_RAXIS2, read_raxis_image, READ_ERROR_DOT, false, NO_DEFAULTS, false, false},
    {FT_RAXIS4, read_raxis_image, READ_ERROR_DOT, false, NO_DEFAULTS, false, false},
    {FT_UNKNOWN, nullptr, "bad data format: %d\n", false, NO_DEFAULTS, true, false},
    {FT_BINARY_UNSIGNED_CHAR, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_BINARY_SIGNED_SHORT, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_MARCCD, read_marccd_image, READ_ERROR_DOT, false, NO_DEFAULTS, false, false},
    {FT_CBF, read_cbf_file, CBF_READ_ERROR, true, FIXED_DEFAULTS, false, false},
    {FT_BINARY_SIGNED_LONG, read_raw_image, nullptr, true, NO_DEFAULTS, true, false},
    {FT_EDF, read_edf_image, READ_ERROR, true, FIXED_DEFAULTS, false, false},
    {FT_BRUKER, read_bruker_image, READ_ERROR, false, FIXED_DEFAULTS, false, false},
    {FT_BINARY_FLOAT, read_raw_image, nullptr, true, NO_DEFAULTS, true, false},
    {FT_BINARY_DOUBLE, read_raw_image, nullptr, true, NO_DEFAULTS, true, false},
    {FT_NUMPY, read_numpy_image, READ_ERROR, true, FIXED_DEFAULTS, false, false},
    {FT_BINARY_SIGNED_CHAR, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_BINARY_UNSIGNED_INT, read_raw_image, nullptr, false, NO_DEFAULTS, true, false},
    {FT_MINICBF, read_minicbf_image, CBF_READ_ERROR, false, FIXED_DEFAULTS, false, false},
    {FT_HDF5, read_hdf5_image, READ_ERROR, true, CURRENT_DEFAULTS, false, true},
    {FT_TIFF, read_tiff_image, READ_ERROR, true, FIXED_DEFAULTS, false, false},
    {FT_MRC, read_mrc_image, READ_ERROR, true, FIXED_DEFAULTS, false, true},
};

constexpr bool rows_in_code_order()
{
    for (int i = 0; i < FT_COUNT; i++)
        if (format_table[i].code != i) return false;
    return true;
}
static_assert(rows_in_code_order(), "the format table has one row per type code, in code order");

// The geometry in force before a read: what the Settings window shows.
struct shown_geometry {
    double wavelength = 0.0, pixel_size = 0.0;
};

// A value the user typed (without fixing it) that the header did not replace
// stays 0 in the record: the load sequence then keeps the user's value, which
// the next image of the same file must find as the user's again.
bool typed_by_user(double value, value_source from) { return from == VALUE_FROM_USER && value > 0.0; }

// A header without a wavelength or pixel size keeps the one the user gave,
// else the one in force before the read (a frame without geometry after one
// with it is still the same experiment); the built-in values come last.
void apply_header_defaults(header_defaults kind, image_record *rec, const shown_geometry &shown)
{
    if (kind == NO_DEFAULTS) return;
    if (rec->distance == 0.0f && !typed_by_user(crystal_distance, current_image.read.distance_from))
        rec->distance = 100.0f;
    if (kind == CURRENT_DEFAULTS && pixel_size != 0.0 &&
        !typed_by_user(pixel_size, current_image.read.pixel_size_from))
        rec->p_x = static_cast<float>(pixel_size);
    if (rec->lambda == 0.0f && !typed_by_user(wavelength, current_image.read.wavelength_from))
        rec->lambda = shown.wavelength > 0.0 ? static_cast<float>(shown.wavelength) : 1.5418f;
    if (rec->p_x == 0.0f && !typed_by_user(pixel_size, current_image.read.pixel_size_from))
        rec->p_x = shown.pixel_size > 0.0 ? static_cast<float>(shown.pixel_size) : 0.0707f;
}

// A mini-CBF read that fell back to CBFlib got its values scaled there.
bool scaled_by_reader(const format_row &row)
{
    return row.scales_itself || (row.code == FT_MINICBF && minicbf_read_by_cbflib);
}

slab_controls_request slab_controls_for_frames()
{
    return total_slabs > 1 ? SLAB_CONTROLS_SHOW : SLAB_CONTROLS_HIDE;
}

int reader_failed(const char *fmt, const char *name, image_file *f)
{
    close_image_file(name, f);
    // Autoload tries a failed file again at every poll: the message area
    // has said so at the first try.
    if (autoload_retrying) {
        fprintf(stderr, fmt, name);
        fputc('\n', stderr);
    } else {
        post_formatted(fmt, name);
    }
    return -1;
}

// Whether the read under way has counted its file's frames (total_slabs):
// a read that fails before it knows the file's type counts none.
bool frames_counted = false;

int read_image_unguarded(const char *name, image_record *rec, bool orient)
{
    format_bounded(header_text, HEADER_TEXT_SIZE, "%s\n\n", name ? name : "");
    shown_geometry shown;
    shown.wavelength = wavelength;
    shown.pixel_size = pixel_size;
    // Nothing of the previous image is left for a reader to find: only what
    // the user fixed. A failed read puts the record back (read_image_impl).
    start_image_values(rec);

    if (!name || !*name) {
        return -1;
    }
    if (is_directory(name)) {
        if (standalone) {
            fprintf(stderr, "error: %s is a directory.", name);
        } else if (!directory_warned) {
            // The Load window comes forward instead of a message.
            directory_warned = 1;
            last_read_report.raise_load_window = true;
        } else {
            // Posting writes standard error too: said once.
            post_formatted("error: %s is a directory.", name);
        }
        return -1;
    }

    image_file f;
    if (open_image_file(name, &f) != 1) {
        if (f.not_regular) {
            post_formatted("%s: not a regular file", name);
        } else {
            post_message(strerror(errno));
        }
        return -1;
    }
    if (detect_file_type(name, &f) != 1) {
        post_formatted("Unknown File type: %s", name);
        close_image_file(name, &f);
        return -1;
    }

    total_slabs = 1;
    frames_counted = true;
    const int code = file_type;
    const format_row &row = format_table[code >= 0 && code < FT_COUNT ? code : FT_UNKNOWN];
    if (row.announced || verbose_mode) fprintf(stderr, "Input is %s.\n", file_type_name(code));
    if (!row.several_frames) last_read_report.slab_controls = SLAB_CONTROLS_HIDE;

    minicbf_read_by_cbflib = 0;
    if (!row.read) {
        close_image_file(name, &f);
        post_formatted(row.failure, code);
        return -1;
    }
    if (row.read(name, rec, &f) != 1) {
        // An HDF5 file that was opened far enough has counted its frames.
        if (row.code == FT_HDF5) last_read_report.slab_controls = slab_controls_for_frames();
        if (row.failure) return reader_failed(row.failure, name, &f);
        return -1;
    }
    close_image_file(name, &f);
    // A file of one image holds one frame: a sum asked of it is of that one.
    take_slabs_within_file();
    apply_header_defaults(row.defaults, rec, shown);
    if (row.several_frames) last_read_report.slab_controls = slab_controls_for_frames();

    // Whatever the reader left must describe a buffer that holds it.
    size_t n = 0;
    if (!rec->data || !checked_pixel_count(rec->total_pixels_x, rec->total_pixels_y, &n) ||
        n > record_data_capacity(rec)) {
        post_formatted("read error on: %s", name);
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return -1;
    }

    // The size is the current image's from here on, whatever the format; the
    // readers fill only their record.
    image_width = rec->total_pixels_x;
    image_height = rec->total_pixels_y;

    // Common tail: the formats that did not scale their own values get the
    // options' transform here.
    if (pixel_scaling_requested() && !scaled_by_reader(row)) scale_pixel_values(rec->data, n);
    if (row.read == read_raw_image) note_raw_size_left();
    if (orient) orient_record(rec);
    return 1;
}

// read_image without the orientation step when orient is false: the group sum
// adds its members as read and turns the sum once. A failed read puts the
// whole current-image record back: the image still shown keeps its values.
int read_image_impl(const char *name, image_record *rec, bool orient)
{
    // No frame is read ahead while a read runs: the readers' state and HDF5
    // are used by one thread at a time.
    prefetch_wait();
    // Work made ahead belongs to the read that kept it and the display right
    // after it: a new number makes whatever earlier reads kept unreachable.
    frame_reads++;
    const current_image_record before = current_image;
    current_image.settled = 0;
    // The frames asked for are read; they are the image's only once the read
    // succeeds. A refused frame leaves those on screen, and stays asked.
    const bool asked = rec == &marimage && take_frame_request();
    frames_counted = false;
    // Into the image on screen only once the read is whole: its pixels and
    // header fields stay as they are until then.
    begin_shown_image_read(rec);
    int result = read_image_unguarded(name, rec, orient);
    end_shown_image_read(rec, result == 1);
    // The frames the file holds, also when it is refused: a thickness asked
    // next is lowered to them (the Load window names that file now).
    if (rec == &marimage && frames_counted) last_read_frame_count = total_slabs;
    if (result != 1) {
        const int read_slab = current_slab, read_thickness = slab_thickness;
        current_image = before;
        if (asked) ask_again(read_slab, read_thickness);
        frame_reads++;  // what this read kept is of pixels not shown
    }
    return result;
}

}  // namespace

int read_image(const char *name, image_record *rec)
{
    last_read_report = read_report();
    return read_image_impl(name, rec, true);
}

namespace {

// A member read of a group writes the record like any read; the summed image
// keeps the first file's record and header text.
char group_saved_header[HEADER_TEXT_SIZE];

}  // namespace

int read_image_group(const char *name, image_record *rec)
{
    group_files_read = 0;
    if (group_count <= 1) return read_image(name, rec);
    // The report of a group covers all its reads.
    last_read_report = read_report();

    // Members are read and added as they are stored in their files, and the
    // sum is turned once at the end, so that every member is compared with the
    // first image and added in the same orientation.
    if (read_image_impl(name, rec, false) != 1) return -1;
    if (total_slabs > 1) {
        // The files beside a multi-frame file are no further frames of it:
        // its frames are summed through the slab thickness instead.
        post_formatted("Files %d ignored: %s holds %d frames; the Slabs field sums them.", group_count, name,
                       total_slabs);
        group_files_read = 1;
        orient_record(rec);
        return 1;
    }

    size_t n = 0;
    int width = rec->total_pixels_x, height = rec->total_pixels_y;
    if (!checked_pixel_count(width, height, &n)) return -1;
    group_files_read = 1;
    // A reader that widens 16-bit data produces the first file's statistics
    // only; the sum needs its own.
    stats_from_reader = 0;

    char working[IMAGE_NAME_SIZE];
    copy_bounded(working, sizeof working, name);
    // The members are read into the spare image buffer, which goes back
    // after the sum: a group holds no more image buffers than a single read.
    lend_spare_pixels(&mar2);
    bool can_sum = alloc_tmp_idata(n) == 1;
    int step = 1;
    memcpy(group_saved_header, header_text, HEADER_TEXT_SIZE);

    for (int slot = 1; can_sum && slot < group_count;) {
        // A name without a frame number steps to itself: that is no neighbour.
        char before[IMAGE_NAME_SIZE];
        copy_bounded(before, sizeof before, working);
        bool stepped = step_series_filename(working, sizeof working, step) == 1 && strcmp(before, working) != 0;
        fprintf(stderr, "Loading %s\n", working);
        const current_image_record first = current_image;
        int ok = stepped ? read_image_impl(working, &mar2, false) : -1;
        current_image = first;
        memcpy(header_text, group_saved_header, HEADER_TEXT_SIZE);
        // The sum shows the first file's header: a member that failed is
        // told on standard error, not in the Info window.
        last_read_report.show_header = last_read_report.hdf5_listing = false;
        if (ok == 1 && mar2.total_pixels_x == width && mar2.total_pixels_y == height) {
            add_image_values(rec->data, mar2.data, n);
            group_files_read++;
            slot++;
            continue;
        }
        if (ok == 1)
            fprintf(stderr, "vesk: error: file1: %d x %d, file2: %d x %d\n", width, height, mar2.total_pixels_x,
                    mar2.total_pixels_y);
        fprintf(stderr, "error: reading file: %s\n", working);
        if (step != 1) break;
        // Continue the group with the files before the first one.
        copy_bounded(working, sizeof working, name);
        step = -1;
    }
    return_spare_pixels(&mar2);
    stats_from_reader = 0;
    orient_record(rec);
    return 1;
}

int read_image_group_aside(const char *name, image_record *rec)
{
    // A read writes the current-image record and the header text besides its
    // own record; the image on screen keeps both.
    const current_image_record kept = current_image;
    const std::string header(header_text, strnlen(header_text, HEADER_TEXT_SIZE));
    const hdf5_listing_copy hdf5_listing = hdf5_copy_listing();

    const int result = read_image_group(name, rec);
    // The HDF5 reader keeps the file it read open and would take it again
    // without a listing; the image's listing goes back below, so it closes.
    if (file_type == FT_HDF5) hdf5_close_file();

    current_image = kept;
    copy_bounded(header_text, HEADER_TEXT_SIZE, header.c_str());
    // The image's listing, for the Info window (its file opens again at its next read).
    hdf5_restore_listing(hdf5_listing);
    return result;
}

void take_slabs_within_file()
{
    if (!slabs_within_file) return;
    slabs_within_file = 0;
    if (total_slabs >= 1 && slab_thickness > total_slabs) slab_thickness = total_slabs;
}

void take_slab_from_end()
{
    if (!slab_from_end) return;
    slab_from_end = 0;
    current_slab = total_slabs > slab_thickness ? total_slabs - slab_thickness : 0;
}
