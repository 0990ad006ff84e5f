// Small pieces shared by the detector-format readers (MAR, R-AXIS, marccd,
// EDF, Bruker): the checked pixel buffer of a record and 16-bit widening.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;

// Checks width x height, refuses a group member (any record other than
// marimage) whose size differs from marimage's with the "file1" message, and
// grows the record's pixel buffer. `who` prefixes the "-debug" line printed
// for records other than marimage ("" for none). On success *n holds the pixel
// count and 1 is returned; otherwise the failure is reported and -1 returned.
int reader_pixel_buffer(const char *name, const char *who, image_record *rec, int64_t width,
                        int64_t height, size_t *n);

// The first n 16-bit values of the buffer widened in place to int32, from the
// last to the first, as unsigned numbers.
void widen_u16_in_place(int32_t *buffer, size_t n);

// Case-insensitive comparison of the first n characters (n = strlen(prefix)).
bool starts_with_nocase(const char *text, const char *prefix);
