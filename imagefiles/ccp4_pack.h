// CCP4 packed-image codec: 16-bit images stored as bit-packed differences from
// a neighbour prediction, behind a text identifier line that gives the size.
// Versions 1 and 2 are read; version 1 is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct image_file;

// The identifier line formats (X = pixels per row, Y = rows).
#define CCP4_PACK_ID_V1 "\nCCP4 packed image, X: %04d, Y: %04d\n"
#define CCP4_PACK_ID_V2 "\nCCP4 packed image V2, X: %04d, Y: %04d\n"

// Appends the version-1 identifier line and the packed stream of the x × y
// signed 16-bit pixels to the open stream. 1, or -1 on a write error (reported).
int write_ccp4_pack_stream(const int16_t *pixels, int x, int y, FILE *out);
// The same, appended to the file at path. A file that cannot be opened is a
// reported failure (-1); the program goes on.
int write_ccp4_pack(const int16_t *pixels, int x, int y, const char *path);

// Finds the next identifier line in the stream and decodes the image into
// destination, which holds capacity 16-bit values; pixels beyond the image, if
// any, become 0. 1 on success; -1 when no identifier line is found or the image
// does not fit (both reported); the destination is then left as it was. A
// stream that ends early decodes the missing bytes as all bits set.
int read_ccp4_pack(uint16_t *destination, size_t capacity, FILE *stream);

// Like read_ccp4_pack on an image_file (the bytes of its head first), and also
// reports the size in *x, *y (0, 0 when no identifier line was found) and copies
// the identifier line, without its newline, to text[text_size]. With allocate
// set, marimage's pixel buffer is grown to x × y values and the image decoded
// into it as 16-bit values (destination and capacity are then unused).
int read_pck_image(uint16_t *destination, size_t capacity, image_file *f, int *x, int *y, int allocate, char *text,
                   size_t text_size);

// 1 when line is an identifier line (either version, the sizes read with %d
// so that five-digit sizes pass) with a non-zero size: *x, *y and *version
// are set. 0 otherwise, nothing set.
int parse_ccp4_identifier(const char *line, int *x, int *y, int *version);

// Decodes a version-1 (or version-2) stream held in memory, without identifier
// line: nbytes of input, x × y pixels into destination[capacity] as 32-bit
// values. Never reads past the input nor writes past the capacity.
// 1 when the stream held the whole image, 0 when it ended early (the rest was
// decoded from all-ones bits), -1 when the size is invalid or does not fit.
int unpack_ccp4_buffer(const unsigned char *bytes, size_t nbytes, int x, int y, int32_t *destination,
                       size_t capacity);
int unpack_ccp4_buffer_v2(const unsigned char *bytes, size_t nbytes, int x, int y, int32_t *destination,
                          size_t capacity);

// Internals, exposed for the tests.
// Differences of up to 16384 pixels from start on into out; returns a pointer
// to the last difference written.
int32_t *ccp4_differences(const int16_t *pixels, int x, int y, int32_t *out, size_t start);
// Bits a chunk of these values needs (count × field width).
int ccp4_chunk_bits(const int32_t *values, int count);
// 16-bit decoders of an in-memory stream; same results as the in-memory forms
// above, but pixels kept to their low 16 bits as the stream readers store them.
int ccp4_unpack_v1(const unsigned char *bytes, size_t nbytes, int x, int y, uint16_t *destination, size_t capacity,
                   size_t *used);
int ccp4_unpack_v2(const unsigned char *bytes, size_t nbytes, int x, int y, uint16_t *destination, size_t capacity,
                   size_t *used);
