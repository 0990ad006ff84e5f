// The image store's operations: pixel buffers, header text, the -log
// transform and the header prints. The load sequence and the post-load step
// are the application's (app/load_sequence.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/image_buffer.h"

struct image_record;

// Grow the pixel buffer of marimage (alloc_idata) or mar2 (alloc_tmp_idata) to
// hold n pixels. 1 on success, -1 when memory runs out (reported here).
int alloc_idata(size_t n);
int alloc_tmp_idata(size_t n);
// The record's pixel buffer grown to n: alloc_idata for marimage, alloc_tmp_idata
// for mar2, the background's own for bg_image; -1 for any other record.
int alloc_record_data(image_record *rec, size_t n);

// A reader's pixel buffer for a width x height image of n pixels (already
// counted through checked_pixel_count): a group member (any record but
// marimage) whose size differs from marimage's is refused with the "file1"
// message, debug_text (when not null) printed first with -debug; then the
// record's unsubtracted copy is freed and its pixel buffer grown to n. 1, or -1
// after a message. The refusal starts with prefix ("vesk: error: file1: ...").
int prepare_record_pixels(image_record *rec, int64_t width, int64_t height, size_t n, const char *debug_text,
                          const char *prefix = "vesk");
// prepare_record_pixels without the growth, for a reader that hands the
// record a buffer of its own (exchange_record_data).
int check_record_pixels(image_record *rec, int64_t width, int64_t height, const char *debug_text,
                        const char *prefix = "vesk");
// The same for a size not yet checked: width x height goes through
// checked_pixel_count first ("<program>: file <name> is W x H pixels."). On
// success *n holds the pixel count.
int reader_pixel_buffer(const char *name, const char *debug_text, image_record *rec, int64_t width, int64_t height,
                        size_t *n);

// Appends one line to header_text while its length plus the line's stays at or
// below 79998 characters; a longer line is dropped whole.
void append_header_text(const char *line);
// printf-style form of append_header_text.
void append_header_textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Exchanges the record's pixel buffer (marimage, mar2 or bg_image) with a
// buffer of the caller's: a reader that decoded into a buffer of its own
// hands it over at once, and keeps the record's old one for its next read
// (during a read into marimage: the read's own buffer, empty when nothing
// grew it yet). false for another record (nothing changes).
bool exchange_record_data(image_record *rec, pixel_buffer *buffer);

// A read into marimage, the image on screen, fills a buffer that becomes the
// image's only when the read succeeds (the dispatch brackets every read with
// these two; other records are read in place). Between them marimage.data is
// the read's own buffer (null until the reader grows it) and the image's
// pixels, header fields and background-subtraction copy are kept aside: a
// success frees the copy and keeps the old pixels' buffer as the spare, a
// failure puts all of it back, the header fields too.
void begin_shown_image_read(image_record *rec);
void end_shown_image_read(image_record *rec, bool succeeded);
// The one spare image-sized buffer, which the next read into marimage, the
// frame read ahead or the CBF decoder fills. Giving one while one is kept
// keeps the larger and frees the other; taking leaves none (an empty buffer
// when there is none).
void give_spare_pixels(pixel_buffer pixels);
pixel_buffer take_spare_pixels();
// The spare becomes the pixel buffer of rec (mar2 or bg_image: a read aside),
// whose own buffer, if any, becomes the spare; and back again (the record
// then holds none).
void lend_spare_pixels(image_record *rec);
void return_spare_pixels(image_record *rec);

// Pixels the record's buffer can hold now (0 without a buffer).
size_t record_data_capacity(const image_record *rec);

// Each value v becomes 0 for -1 <= v <= 1, else the sign of v times
// trunc(1000 ln|v| + 0.5).
void log_scale_data(int32_t *values, size_t n);
// Prints the header of the file just read, named name, on standard error
// between "Begin Header for" and "End Header for" lines, once per name (the
// loader with -printheader and the batch header print, which reads without
// the post-load step). An HDF5 file without its listing prints nothing. The
// header keeps its own line ends; every other control character it holds,
// and each byte of no UTF-8 character, is escaped (said_header).
void print_read_header(const char *name);
// Prints the header of the image on screen on standard error, said as
// print_read_header says it (the remote print_header): an HDF5 read that
// failed since leaves its file's listing for the Info window only.
void print_shown_header();
