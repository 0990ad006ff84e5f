// Mini-CBF images (single-image CBF files of PILATUS-style detectors) read by
// the system's own byte-offset decoder; the reader is declared in readers.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/readers.h"

// The four bytes that open the binary section of a CBF image.
inline constexpr unsigned char CBF_BINARY_MARKER[4] = {0x0C, 0x1A, 0x04, 0xD5};

struct image_record;
struct cbf_header_values;

// read_minicbf_image sets minicbf_read_by_cbflib (imagefiles/readers.h) when
// it handed the file to the CBFlib reader, which has applied -iscale/-offset.

// The PILATUS/SLS "#" comment lines of a CBF header into values.
void parse_pilatus_header(const char *text, cbf_header_values *values);
// Copy of text with "#", ":", "=", ",", "(" and ")" replaced by blanks,
// bounded by dest_size.
void blank_cbf_separators(const char *text, char *dest, size_t dest_size);
// Header values of a mini-CBF into the record: 0, or -1 for an empty image.
int read_minicbf_header(const char *name, image_record *rec, const char *text);

// CBF byte-offset decoding. Each value is the previous one (0 before the
// first) plus a difference of 1, 2, 4 or 8 bytes, the wider forms announced by
// 0x80, 0x8000 and 0x80000000; sums wrap in 32 bits. Never more than
// max_values values are written; an escape whose bytes run past the data ends
// the decoding.
// Decodes the given bytes; returns the number of values written.
size_t uncompress_byte_offset(const unsigned char *data, size_t bytes, int32_t *out, size_t max_values);
// Decodes `count` values (fewer when the data run out, *decoded tells);
// returns the bytes consumed.
size_t uncompress_byte_offset_count(const unsigned char *data, size_t bytes, size_t count, int32_t *out,
                                    size_t *decoded);

// The number of whole values in the given bytes, at most max_values, without
// decoding them.
size_t count_byte_offset_values(const unsigned char *data, size_t bytes, size_t max_values);
// Base64 text (24 characters and a zero) of the MD5 digest of the data; 0.
int compute_content_md5(const unsigned char *data, size_t length, char *out);
