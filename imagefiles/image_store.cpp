// The image store: the records' pixel buffers and the spare, the header text, the -log
// transform and the header print. The load that fills it is the
// application's (app/load_sequence.cpp).
#include "imagefiles/image_store.h"

#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "common/image_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The records' pixel buffers; each record's data points into its own.
pixel_buffer idata, tmp_idata, bg_idata;

pixel_buffer *owned_buffer(const image_record *rec)
{
    return rec == &marimage ? &idata : rec == &mar2 ? &tmp_idata : rec == &bg_image ? &bg_idata : nullptr;
}

// The shown image's pixels while a read into marimage runs: the read fills a
// buffer of its own (the target), which becomes the image's only when the
// read succeeds, so that a failed read leaves the image on screen as it was.
// Its header fields and background-subtraction copy are kept the same way.
struct shown_read_guard {
    bool active = false;
    unsigned char header[MAR_HEADER_BYTES];
    pixel_buffer shown;
    int32_t *unsubtracted = nullptr;
};
shown_read_guard guard;

// The one image-sized buffer kept besides the shown one: the last image's
// after a good read, the target of a failed one. The next read (or the
// frame read ahead) fills it, so a good read costs neither a copy nor more
// memory than stepping, which holds two such buffers anyway.
pixel_buffer spare;

// A record whose buffer could not be grown describes no image, so that nothing
// indexes the freed buffer with the old size.
int buffer_not_grown(image_record *rec, size_t bytes)
{
    fprintf(stderr, "Error: not enough memory for %zu bytes\n", bytes);
    rec->data = nullptr;
    rec->total_pixels_x = rec->total_pixels_y = 0;
    return -1;
}

// The target of a guarded read grown to n: the spare, else the buffer read
// ahead, else a new one (the spare, too small, goes first).
int grow_read_target(size_t n, size_t bytes)
{
    give_spare_pixels(std::move(idata));
    marimage.data = nullptr;
    if (spare.capacity() >= n) {
        idata = take_spare_pixels();
    } else if (!prefetch_release_buffer(n, &idata)) {
        spare.release();
        if (!idata.reserve(n)) return buffer_not_grown(&marimage, bytes);
    }
    marimage.data = idata.data();
    return 1;
}

int grow_buffer(image_record *rec, pixel_buffer &buffer, size_t n, const char *what)
{
    if (n <= buffer.capacity() && buffer) return 1;
    size_t bytes = checked_bytes(static_cast<int64_t>(n), sizeof(int32_t));
    if (debug_mode)
        fprintf(stderr, "Alloc: %zu bytes for %s size=%zu prev_size=%zu\n", bytes, what, n, buffer.capacity());
    const bool read_target = guard.active && rec == &marimage;
    if (bytes == 0) {
        if (read_target)
            give_spare_pixels(std::move(buffer));
        else
            buffer.release();
        return buffer_not_grown(rec, n * sizeof(int32_t));
    }
    if (read_target) return grow_read_target(n, bytes);
    if (!buffer.reserve(n)) return buffer_not_grown(rec, bytes);
    rec->data = buffer.data();
    return 1;
}

}  // namespace

int alloc_idata(size_t n) { return grow_buffer(&marimage, idata, n, "Idata"); }

int alloc_tmp_idata(size_t n) { return grow_buffer(&mar2, tmp_idata, n, "tmp Idata"); }

int alloc_record_data(image_record *rec, size_t n)
{
    if (rec == &marimage) return alloc_idata(n);
    if (rec == &mar2) return alloc_tmp_idata(n);
    if (rec == &bg_image) return grow_buffer(&bg_image, bg_idata, n, "bg Idata");
    return -1;
}

int check_record_pixels(image_record *rec, int64_t width, int64_t height, const char *debug_text,
                        const char *prefix)
{
    if (rec != &marimage) {
        if (debug_mode && debug_text) fputs(debug_text, stderr);
        if (width != marimage.total_pixels_x || height != marimage.total_pixels_y) {
            fprintf(stderr, "%s: error: file1: %d x %d, file2: %d x %d\n", prefix, marimage.total_pixels_x,
                    marimage.total_pixels_y, static_cast<int>(width), static_cast<int>(height));
            return -1;
        }
    }
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    return 1;
}

int prepare_record_pixels(image_record *rec, int64_t width, int64_t height, size_t n, const char *debug_text,
                          const char *prefix)
{
    if (check_record_pixels(rec, width, height, debug_text, prefix) != 1) return -1;
    return alloc_record_data(rec, n) == 1 && rec->data ? 1 : -1;
}

int reader_pixel_buffer(const char *name, const char *debug_text, image_record *rec, int64_t width, int64_t height,
                        size_t *n)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) {
        fprintf(stderr, "%s: file %s is %lld x %lld pixels.\n", program_name, name, static_cast<long long>(width),
                static_cast<long long>(height));
        return -1;
    }
    if (prepare_record_pixels(rec, width, height, count, debug_text) != 1) return -1;
    *n = count;
    return 1;
}

bool exchange_record_data(image_record *rec, pixel_buffer *buffer)
{
    pixel_buffer *own = owned_buffer(rec);
    if (!own) return false;
    std::swap(*own, *buffer);
    rec->data = own->data();
    return true;
}

void give_spare_pixels(pixel_buffer pixels)
{
    // One spare is kept: the larger.
    if (pixels && (!spare || pixels.capacity() > spare.capacity())) std::swap(pixels, spare);
}

pixel_buffer take_spare_pixels() { return std::move(spare); }

void lend_spare_pixels(image_record *rec)
{
    if (rec == &marimage) return;
    pixel_buffer pixels = take_spare_pixels();
    if (!pixels) return;
    // Another record takes nothing: the spare goes back.
    exchange_record_data(rec, &pixels);
    give_spare_pixels(std::move(pixels));
}

void return_spare_pixels(image_record *rec)
{
    if (rec == &marimage) return;
    pixel_buffer pixels;
    if (exchange_record_data(rec, &pixels)) give_spare_pixels(std::move(pixels));
}

void begin_shown_image_read(image_record *rec)
{
    if (rec != &marimage || guard.active) return;
    guard.active = true;
    memcpy(guard.header, &marimage, MAR_HEADER_BYTES);
    guard.shown = std::move(idata);
    guard.unsubtracted = marimage.unsubtracted_data;
    marimage.data = nullptr;
    marimage.unsubtracted_data = nullptr;
}

void end_shown_image_read(image_record *rec, bool succeeded)
{
    if (rec != &marimage || !guard.active) return;
    guard.active = false;
    if (succeeded) {
        // The new image is read whole: the old one's buffer is the next read's.
        free(guard.unsubtracted);
        give_spare_pixels(std::move(guard.shown));
    } else {
        give_spare_pixels(std::move(idata));
        free(marimage.unsubtracted_data);
        memcpy(static_cast<void *>(&marimage), guard.header, MAR_HEADER_BYTES);
        idata = std::move(guard.shown);
        marimage.data = idata.data();
        marimage.unsubtracted_data = guard.unsubtracted;
    }
    guard.unsubtracted = nullptr;
}

size_t record_data_capacity(const image_record *rec)
{
    const pixel_buffer *own = owned_buffer(rec);
    return own && rec->data ? own->capacity() : 0;
}

void append_header_text(const char *line)
{
    if (!line) return;
    size_t len = strnlen(header_text, HEADER_TEXT_SIZE);
    size_t add = strlen(line);
    if (len + add > 79998) return;
    memcpy(header_text + len, line, add + 1);
}

void append_header_textf(const char *fmt, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat_bounded(line, sizeof line, fmt, ap);
    va_end(ap);
    append_header_text(line);
}

void log_scale_data(int32_t *values, size_t n)
{
    if (!values) return;
    for (size_t i = n; i-- > 0;) {
        int32_t v = values[i];
        if (v >= -1 && v <= 1)
            values[i] = 0;
        else if (v > 1)
            values[i] = static_cast<int32_t>(1000.0 * std::log(static_cast<double>(v)) + 0.5);
        else
            values[i] = -static_cast<int32_t>(1000.0 * std::log(-static_cast<double>(v)) + 0.5);
    }
}

void print_read_header(const char *name)
{
    const char *text = header_text;
    if (file_type == FT_HDF5) {
        text = hdf5_header_listing();
        if (!text) return;  // an HDF5 image without its listing has no header to print
    }
    if (strcmp(name, last_header_name) == 0) return;
    copy_bounded(last_header_name, sizeof last_header_name, name);
    // What the file holds reaches the terminal as its lines, never as a
    // command to it (an escape that sets its title or clears the screen).
    const std::string said_name = said_text(name);
    fprintf(stderr, "Begin Header for %s\n", said_name.c_str());
    fprintf(stderr, "%s\n", said_header(text).c_str());
    fprintf(stderr, "End Header for %s\n", said_name.c_str());
}

void print_shown_header()
{
    const char *text = saved_header_text;
    if (file_type == FT_HDF5) {
        const char *listing = hdf5_shown_listing();
        if (listing) text = listing;
    }
    fprintf(stderr, "%s\n", said_header(text).c_str());
}
