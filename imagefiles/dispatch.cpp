// Reader dispatch: open a file, decide its type, hand it to its reader (or read
// raw binary data here), then apply the options' scaling, rotation and flips.
// Group sums add the following files of a series into the first one.
#include "imagefiles/dispatch.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int group_files_read = 0;
int directory_warned = 0;
// mar_packed is an option-state global of the command line (app/options.cpp).
int minicbf_read_by_cbflib = 0;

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
    for (int i = 0; i < 1024; i++)
        fuji_table[i] = static_cast<int32_t>(std::pow(10.0, i / 256.0) + 0.5);
    fuji_table_ready = true;
}

[[noreturn]] void rotation_out_of_memory(size_t bytes)
{
    fprintf(stderr, "%s: not enough memory (tried to allocate %zu bytes).\n", program_name, bytes);
    exit(-1);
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
            } else {            // a -> d -> c -> b -> a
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

namespace {
// The raw size given with -nx/-ny. A ±90 rotation leaves image_width and
// image_height swapped behind it; the next raw read must still use the size
// the user gave, so the last size read and the size left behind are kept.
int raw_read_w = 0, raw_read_h = 0;
int raw_left_w = -1, raw_left_h = -1;

}  // namespace

static bool scaling_requested() { return pixel_iscale != 1.0 || pixel_offset != 0; }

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
            bool raw_size_left = image_width == raw_left_w && image_height == raw_left_h;
            int t = image_width;
            image_width = image_height;
            image_height = t;
            if (raw_size_left) {
                raw_left_w = image_width;
                raw_left_h = image_height;
            }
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

// ---- Raw binary data ----------------------------------------------------------

namespace {

void raw_geometry(int *w, int *h)
{
    if (raw_left_w >= 0 && image_width == raw_left_w && image_height == raw_left_h) {
        *w = raw_read_w;
        *h = raw_read_h;
    } else {
        *w = image_width;
        *h = image_height;
    }
}

int raw_fail(const char *fmt, const char *name, image_file *f)
{
    format_bounded(message_text, sizeof message_text, fmt, name);
    close_image_file(name, f);
    post_message(message_text);
    return -1;
}

bool skip_header_bytes(image_file *f, long skip)
{
    unsigned char scratch[512];
    while (skip > 512) {
        if (image_file_read(f, scratch, 512) != 512) return false;
        skip -= 512;
    }
    if (skip > 0 && image_file_read(f, scratch, static_cast<size_t>(skip)) != static_cast<size_t>(skip))
        return false;
    return true;
}

int read_raw_image(const char *name, image_record *rec, image_file *f)
{
    if (header_skip > 0 && !skip_header_bytes(f, header_skip))
        return raw_fail("Read error on %s.", name, f);

    int code = file_type;
    bool packed = raw_packed && (code == FT_BINARY_UNSIGNED_SHORT || code == FT_BINARY_SIGNED_SHORT);
    int w = 0, h = 0;
    raw_geometry(&w, &h);

    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;

    size_t n = 0;
    if (packed) {
        // The packed reader takes the size from its own header and grows the buffer.
        if (read_pck_image(name, rec, f) != 1) return raw_fail("Read error on %s.", name, f);
        w = image_width;
        h = image_height;
        if (!checked_pixel_count(w, h, &n) || rec->total_pixels_x != w || rec->total_pixels_y != h) {
            rec->total_pixels_x = rec->total_pixels_y = 0;
            return raw_fail("Read error on %s.", name, f);
        }
    } else {
        if (!checked_pixel_count(w, h, &n)) {
            format_bounded(message_text, sizeof message_text,
                           "Error: raw image size %d x %d is not valid (give -nx and -ny).", w, h);
            close_image_file(name, f);
            post_message(message_text);
            return -1;
        }
        if (rec == &mar2 && debug_mode) fprintf(stderr, "marimage == mar2\n");
        if (alloc_record_data(rec, n) != 1) {
            close_image_file(name, f);
            return -1;
        }
        rec->total_pixels_x = w;
        rec->total_pixels_y = h;
    }
    int32_t *data = rec->data;
    const bool scaled = scaling_requested();

    auto read_values = [&](void *buffer, size_t value_size) {
        size_t bytes = n * value_size;
        if (image_file_read(f, buffer, bytes) != bytes) return false;
        apply_swap_options(buffer, bytes);
        return true;
    };
    // A short read leaves no half-read image behind that looks whole.
    auto short_read = [&](const char *fmt) {
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return raw_fail(fmt, name, f);
    };

    switch (code) {
    case FT_BINARY_UNSIGNED_SHORT:
        if (!packed) {
            if (!read_values(data, 2)) return short_read("Read error on %s.");
            if (fuji_mode)
                fuji_log_to_linear(reinterpret_cast<const uint16_t *>(data), data, n);
            else
                widen_in_place<uint16_t>(data, n);
        } else if (fuji_mode) {
            // Packed data arrive widened; the table still applies to their 16-bit values.
            for (size_t i = n; i-- > 0;) {
                uint32_t v = static_cast<uint16_t>(data[i]);
                uint16_t s = static_cast<uint16_t>(v);
                fuji_log_to_linear(&s, &data[i], 1);
            }
        }
        append_header_textf("Binary Unsigned Short, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_SIGNED_SHORT:
        if (!packed) {
            if (!read_values(data, 2)) return short_read("Read error on %s.");
            widen_in_place<int16_t>(data, n);
        }
        append_header_textf("Binary Signed Short, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_UNSIGNED_CHAR:
        if (!read_values(data, 1)) return short_read("Read error on %s.");
        widen_in_place<uint8_t>(data, n);
        append_header_textf("Binary Unsigned Char, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_SIGNED_CHAR:
        if (!read_values(data, 1)) return short_read("Read error on %s.");
        widen_in_place<int8_t>(data, n);
        append_header_textf("Binary Signed Char, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_UNSIGNED_INT:
        // The bit pattern is kept: 2^31 and above read as negative.
        if (!read_values(data, 4)) return short_read("Read error on %s.");
        append_header_textf("Binary Unsigned Int, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_SIGNED_INT:
        if (!read_values(data, 4)) return short_read("read error on %s.");
        append_header_textf("Binary Signed Int, %d x %d pixels.\n", w, h);
        break;
    case FT_BINARY_FLOAT: {
        if (!read_values(data, 4)) return short_read("Read error on %s.");
        float *fv = reinterpret_cast<float *>(data);
        const float off = static_cast<float>(pixel_offset);
        for (size_t i = 0; i < n; i++) {
            float v = fv[i];
            data[i] = scaled ? saturate_to_int32(static_cast<double>(off + v) * pixel_iscale)
                             : saturate_to_int32(v);
        }
        append_header_textf("Binary Float, %d x %d pixels.\n", w, h);
        break;
    }
    case FT_BINARY_DOUBLE:
    case FT_BINARY_SIGNED_LONG: {
        size_t bytes = checked_bytes(static_cast<int64_t>(n), 8);
        void *tmp = bytes ? malloc(bytes) : nullptr;
        if (!tmp) {
            format_bounded(message_text, sizeof message_text, "not enough memory: %zu bytes.", n * 8);
            close_image_file(name, f);
            post_message(message_text);
            rec->total_pixels_x = rec->total_pixels_y = 0;
            return -1;
        }
        if (!read_values(tmp, 8)) {
            free(tmp);
            return short_read("Read error on %s.");
        }
        if (code == FT_BINARY_DOUBLE) {
            const double *dv = static_cast<const double *>(tmp);
            for (size_t i = 0; i < n; i++)
                data[i] = scaled ? saturate_to_int32((pixel_offset + dv[i]) * pixel_iscale)
                                 : saturate_to_int32(dv[i]);
            append_header_textf("Binary Double, %d x %d pixels.\n", w, h);
        } else {
            const int64_t *lv = static_cast<const int64_t *>(tmp);
            for (size_t i = 0; i < n; i++) {
                if (scaled) {
                    // The sum in 64 bits (wrapping like the machine would, without the trap).
                    int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(lv[i]) +
                                                       static_cast<uint64_t>(static_cast<int64_t>(pixel_offset)));
                    data[i] = saturate_to_int32(static_cast<double>(sum) * pixel_iscale);
                } else {
                    data[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(lv[i])));
                }
            }
            append_header_textf("Binary Long, %d x %d pixels.\n", w, h);
        }
        free(tmp);
        break;
    }
    default:
        close_image_file(name, f);
        return -1;
    }

    close_image_file(name, f);
    rec->overflow_pixels = 0;
    rec->distance = crystal_distance > 0 ? static_cast<float>(crystal_distance) : 100.0f;
    rec->lambda = wavelength > 0 ? static_cast<float>(wavelength) : 1.5418f;
    rec->p_x = pixel_size > 0 ? static_cast<float>(pixel_size) : 0.0707f;
    raw_read_w = w;
    raw_read_h = h;
    return 1;
}

bool is_raw_code(int code)
{
    switch (code) {
    case FT_BINARY_UNSIGNED_SHORT: case FT_BINARY_SIGNED_INT: case FT_BINARY_UNSIGNED_CHAR:
    case FT_BINARY_SIGNED_SHORT: case FT_BINARY_SIGNED_LONG: case FT_BINARY_FLOAT:
    case FT_BINARY_DOUBLE: case FT_BINARY_SIGNED_CHAR: case FT_BINARY_UNSIGNED_INT:
        return true;
    default:
        return false;
    }
}

// The defaults of a header that lacks distance, wavelength or pixel size.
void apply_header_defaults(image_record *rec)
{
    if (rec->distance == 0.0f) rec->distance = 100.0f;
    if (rec->lambda == 0.0f) rec->lambda = 1.5418f;
    if (rec->p_x == 0.0f) rec->p_x = 0.0707f;
}

int reader_failed(const char *fmt, const char *name, image_file *f)
{
    close_image_file(name, f);
    format_bounded(message_text, sizeof message_text, fmt, name);
    post_message(message_text);
    return -1;
}

int read_image_unguarded(const char *name, image_record *rec, bool orient)
{
    stats_from_reader = 0;
    pilatus12m = 0;
    int saved_mar_packed = mar_packed;
    mar_packed = 0;
    format_bounded(header_text, HEADER_TEXT_SIZE, "%s\n\n", name ? name : "");
    // A reader that finds no centre must not leave the previous image's behind.
    if (!beam_center_fixed) {
        beam_x_px = -1.0;
        beam_y_px = -1.0;
    }
    beam_center_known = 0;

    if (!name || !*name) {
        mar_packed = saved_mar_packed;
        return -1;
    }
    if (is_directory(name)) {
        if (standalone) {
            fprintf(stderr, "error: %s is a directory.", name);
        } else if (!directory_warned) {
            // The Load window comes forward instead of a message.
            directory_warned = 1;
        } else {
            format_bounded(message_text, sizeof message_text, "error: %s is a directory.", name);
            post_message(message_text);
            fprintf(stderr, "error: %s is a directory.\n", name);
        }
        mar_packed = saved_mar_packed;
        return -1;
    }

    image_file f;
    if (open_image_file(name, &f) != 1) {
        if (f.not_regular) {
            format_bounded(message_text, sizeof message_text, "%s: not a regular file", name);
            post_message(message_text);
        } else {
            post_message(strerror(errno));
        }
        mar_packed = saved_mar_packed;
        return -1;
    }
    if (detect_file_type(name, &f) != 1) {
        format_bounded(message_text, sizeof message_text, "Unknown File type: %s", name);
        post_message(message_text);
        close_image_file(name, &f);
        mar_packed = saved_mar_packed;
        return -1;
    }

    total_slabs = 1;
    const int code = file_type;
    if (is_raw_code(code) || code == FT_UNKNOWN || verbose_mode)
        fprintf(stderr, "Input is %s.\n", file_type_name(code));
    fflush(stderr);
    if (!two_theta_fixed) two_theta = 0.0;

    minicbf_read_by_cbflib = 0;
    int result = -1;
    switch (code) {
    case FT_BINARY_UNSIGNED_SHORT: case FT_BINARY_SIGNED_INT: case FT_BINARY_UNSIGNED_CHAR:
    case FT_BINARY_SIGNED_SHORT: case FT_BINARY_SIGNED_LONG: case FT_BINARY_FLOAT:
    case FT_BINARY_DOUBLE: case FT_BINARY_SIGNED_CHAR: case FT_BINARY_UNSIGNED_INT:
        result = read_raw_image(name, rec, &f);
        if (result != 1) return -1;
        break;
    case FT_MAR: {
        if (read_mar_image(name, &f, rec, auto_rotate) != 1)
            return reader_failed("Read error on: %s.", name, &f);
        close_image_file(name, &f);
        file_type = FT_MAR;
        unsigned char copy[MAR_HEADER_BYTES];
        memcpy(copy, rec, MAR_HEADER_BYTES);
        format_mar_header(copy);
        break;
    }
    case FT_SMV:
        if (read_smv_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_RAXIS2:
    case FT_RAXIS4:
        if (read_raxis_image(name, &f, rec, 0) != 1) return reader_failed("Read error on: %s.", name, &f);
        close_image_file(name, &f);
        format_raxis_header(nullptr);  // null: the header the reader kept
        break;
    case FT_MARCCD:
        if (read_marccd_image(name, &f, rec, 0) != 1) return reader_failed("Read error on: %s.", name, &f);
        close_image_file(name, &f);
        format_marccd_header(nullptr);  // null: the header the reader kept
        break;
    case FT_CBF: {
        char first_line[256] = {};
        int header_ok = read_cbf_header(&f, header_text, first_line);
        close_image_file(name, &f);
        if (header_ok < 0 || read_cbf_image(name, rec, header_text) != 1) {
            copy_bounded(saved_header_text, HEADER_TEXT_SIZE, header_text);
            return reader_failed("Read error on CBF file: %s.", name, &f);
        }
        apply_header_defaults(rec);
        break;
    }
    case FT_EDF:
        if (read_edf_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_BRUKER:
        if (read_bruker_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_NUMPY:
        if (read_numpy_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_MINICBF:
        if (read_minicbf_image(name, rec, &f) != 1)
            return reader_failed("Read error on CBF file: %s.", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_HDF5:
        if (read_hdf5_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        if (rec->distance == 0.0f) rec->distance = 100.0f;
        if (rec->lambda == 0.0f) rec->lambda = wavelength != 0.0 ? static_cast<float>(wavelength) : 1.5418f;
        if (pixel_size != 0.0) rec->p_x = static_cast<float>(pixel_size);
        if (rec->p_x == 0.0f) rec->p_x = 0.0707f;
        close_image_file(name, &f);
        break;
    case FT_TIFF:
        if (read_tiff_image(name, rec, &f, header_text) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    case FT_MRC:
        if (read_mrc_image(name, rec, &f) != 1) return reader_failed("read error on: %s", name, &f);
        apply_header_defaults(rec);
        close_image_file(name, &f);
        break;
    default:
        close_image_file(name, &f);
        format_bounded(message_text, sizeof message_text, "bad data format: %d\n", code);
        post_message(message_text);
        mar_packed = saved_mar_packed;
        return -1;
    }

    // Whatever the reader left must describe a buffer that holds it.
    size_t n = 0;
    if (!rec->data || !checked_pixel_count(rec->total_pixels_x, rec->total_pixels_y, &n) ||
        n > record_data_capacity(rec)) {
        format_bounded(message_text, sizeof message_text, "read error on: %s", name);
        post_message(message_text);
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return -1;
    }

    // Common tail: the formats that did not scale their own values get the
    // options' transform here.
    bool scaled_by_reader = code == FT_CBF || code == FT_BINARY_SIGNED_LONG || code == FT_EDF ||
                            code == FT_BINARY_FLOAT || code == FT_BINARY_DOUBLE || code == FT_NUMPY ||
                            code == FT_HDF5 || code == FT_TIFF || code == FT_MRC ||
                            (code == FT_MINICBF && minicbf_read_by_cbflib);
    if (scaling_requested() && !scaled_by_reader) scale_pixel_values(rec->data, n);
    if (is_raw_code(code)) {
        raw_left_w = image_width;
        raw_left_h = image_height;
    }
    if (orient) orient_record(rec);
    return 1;
}

// read_image without the orientation step when orient is false: the group sum
// adds its members as read and turns the sum once. A failed read gives the
// centre of the image still shown back.
int read_image_impl(const char *name, image_record *rec, bool orient)
{
    const double x = beam_x_px, y = beam_y_px;
    const int known = beam_center_known;
    int result = read_image_unguarded(name, rec, orient);
    if (result != 1) {
        beam_x_px = x;
        beam_y_px = y;
        beam_center_known = known;
    }
    return result;
}

}  // namespace

int read_image(const char *name, image_record *rec) { return read_image_impl(name, rec, true); }

namespace {

// What a member read of a group changes besides mar2, kept so that the summed
// image keeps the first file's header text, centre and two-theta.
char group_saved_header[HEADER_TEXT_SIZE];

struct header_state {
    double beam_x_px, beam_y_px, beam_x_mm, beam_y_mm, two_theta;
    int beam_center_known, file_type, total_slabs, stats_from_reader;
};

header_state save_header_state()
{
    memcpy(group_saved_header, header_text, HEADER_TEXT_SIZE);
    return {beam_x_px, beam_y_px, beam_x_mm, beam_y_mm, two_theta,
            beam_center_known, file_type, total_slabs, stats_from_reader};
}

void restore_header_state(const header_state &s)
{
    memcpy(header_text, group_saved_header, HEADER_TEXT_SIZE);
    beam_x_px = s.beam_x_px;
    beam_y_px = s.beam_y_px;
    beam_x_mm = s.beam_x_mm;
    beam_y_mm = s.beam_y_mm;
    two_theta = s.two_theta;
    beam_center_known = s.beam_center_known;
    file_type = s.file_type;
    total_slabs = s.total_slabs;
    stats_from_reader = s.stats_from_reader;
}

}  // namespace

int read_image_group(const char *name, image_record *rec)
{
    group_files_read = 0;
    if (group_count <= 1) return read_image(name, rec);

    // Members are read and added as they are stored in their files, and the
    // sum is turned once at the end, so that every member is compared with the
    // first image and added in the same orientation.
    if (read_image_impl(name, rec, false) != 1) return -1;

    size_t n = 0;
    int width = rec->total_pixels_x, height = rec->total_pixels_y;
    if (!checked_pixel_count(width, height, &n)) return -1;
    group_files_read = 1;
    // A reader that widens 16-bit data produces the first file's statistics
    // only; the sum needs its own.
    stats_from_reader = 0;

    char working[IMAGE_NAME_SIZE];
    copy_bounded(working, sizeof working, name);
    bool can_sum = alloc_tmp_idata(n) == 1;
    int step = 1;
    const header_state kept = save_header_state();

    for (int slot = 1; can_sum && slot < group_count;) {
        // A name without a frame number steps to itself: that is no neighbour.
        char before[IMAGE_NAME_SIZE];
        copy_bounded(before, sizeof before, working);
        bool stepped = step_series_filename(working, sizeof working, step) == 1 &&
                       strcmp(before, working) != 0;
        fprintf(stderr, "Loading %s\n", working);
        int ok = stepped ? read_image_impl(working, &mar2, false) : -1;
        restore_header_state(kept);
        if (ok == 1 && mar2.total_pixels_x == width && mar2.total_pixels_y == height) {
            add_image_values(rec->data, mar2.data, n);
            group_files_read++;
            slot++;
            continue;
        }
        if (ok == 1)
            fprintf(stderr, "vesk: error: file1: %d x %d, file2: %d x %d\n", width, height,
                    mar2.total_pixels_x, mar2.total_pixels_y);
        fprintf(stderr, "error: reading file: %s\n", working);
        if (step != 1) break;
        // Continue the group with the files before the first one.
        copy_bounded(working, sizeof working, name);
        step = -1;
    }
    stats_from_reader = 0;
    orient_record(rec);
    return 1;
}
