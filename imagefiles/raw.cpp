// Raw binary data: -nx x -ny values of one integer or floating-point type
// after -skip header bytes, widened or converted to the image's int32 pixels.
#include "imagefiles/raw.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "common/file_types.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The raw size given with -nx/-ny. A +-90 rotation leaves image_width and
// image_height swapped behind it; the next raw read must still use the size
// the user gave, so the last size read and the size left behind are kept.
int raw_read_w = 0, raw_read_h = 0;
int raw_left_w = -1, raw_left_h = -1;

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

// Doubles or 64-bit integers (code), n of them, read through a buffer of
// their own and narrowed into the record's pixels. 1, or -1 with the file
// closed and the message posted.
int read_eight_byte_values(const char *name, image_record *rec, image_file *f, int code, size_t n)
{
    int32_t *data = rec->data;
    const bool scaled = pixel_scaling_requested();
    const size_t bytes = checked_bytes(static_cast<int64_t>(n), 8);
    void *tmp = bytes ? malloc(bytes) : nullptr;
    if (!tmp) {
        format_bounded(message_text, sizeof message_text, "not enough memory: %zu bytes.", n * 8);
        close_image_file(name, f);
        post_message(message_text);
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return -1;
    }
    if (image_file_read(f, tmp, bytes) != bytes) {
        free(tmp);
        // A short read leaves no half-read image behind that looks whole.
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return raw_fail("Read error on %s.", name, f);
    }
    apply_swap_options(tmp, bytes);
    if (code == FT_BINARY_DOUBLE) {
        const double *dv = static_cast<const double *>(tmp);
        for (size_t i = 0; i < n; i++)
            data[i] = scaled ? saturate_to_int32((pixel_offset + dv[i]) * pixel_iscale) : saturate_to_int32(dv[i]);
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
    }
    free(tmp);
    return 1;
}

}  // namespace

int read_raw_image(const char *name, image_record *rec, image_file *f)
{
    if (header_skip > 0 && !skip_header_bytes(f, header_skip)) return raw_fail("Read error on %s.", name, f);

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
        w = rec->total_pixels_x;
        h = rec->total_pixels_y;
        if (!checked_pixel_count(w, h, &n)) {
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
    const bool scaled = pixel_scaling_requested();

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
            data[i] =
                scaled ? saturate_to_int32(static_cast<double>(off + v) * pixel_iscale) : saturate_to_int32(v);
        }
        append_header_textf("Binary Float, %d x %d pixels.\n", w, h);
        break;
    }
    case FT_BINARY_DOUBLE:
    case FT_BINARY_SIGNED_LONG:
        if (read_eight_byte_values(name, rec, f, code, n) != 1) return -1;
        append_header_textf(code == FT_BINARY_DOUBLE ? "Binary Double, %d x %d pixels.\n"
                                                     : "Binary Long, %d x %d pixels.\n",
                            w, h);
        break;
    default: close_image_file(name, f); return -1;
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

void note_raw_size_left()
{
    raw_left_w = image_width;
    raw_left_h = image_height;
}

void note_size_turned(int before_w, int before_h)
{
    if (before_w == raw_left_w && before_h == raw_left_h) {
        raw_left_w = image_width;
        raw_left_h = image_height;
    }
}
