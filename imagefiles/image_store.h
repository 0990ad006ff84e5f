// The image store's operations: pixel buffers, header text and the load.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;

// Grow the pixel buffer of marimage (alloc_idata) or mar2 (alloc_tmp_idata) to
// hold n pixels. 1 on success, -1 when memory runs out (reported here).
int alloc_idata(size_t n);
int alloc_tmp_idata(size_t n);
// The record's pixel buffer grown to n: alloc_idata for marimage, alloc_tmp_idata
// for mar2, a private grow-only buffer for any other record.
int alloc_record_data(image_record *rec, size_t n);

// Appends one line to header_text while its length plus the line's stays at or
// below 79998 characters; a longer line is dropped whole.
void append_header_text(const char *line);
// printf-style form of append_header_text.
void append_header_textf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

int load_image_file(const char *name, image_record *rec);
int show_loaded_image(image_record *rec, int changed_in_place);
void log_scale_data(int32_t *values, size_t n);
void print_header(const char *name);
