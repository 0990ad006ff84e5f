// The CBF codec shared by the mini-CBF reader, the full-CBF path that decodes
// its own section and the prefetch worker: the byte-offset decoder, the
// Content-MD5 digest, and the one test of whether a header announces the
// byte-offset 32-bit data the decoder takes.
#pragma once

#include <cstddef>
#include <cstdint>

// The four bytes that open the binary section of a CBF image.
inline constexpr unsigned char CBF_BINARY_MARKER[4] = {0x0C, 0x1A, 0x04, 0xD5};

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

// Whether the header text (ended before the binary section) announces
// byte-offset compressed signed or unsigned 32-bit integers: the data the
// decoder above takes.
bool announces_byte_offset_int32(const char *header);
