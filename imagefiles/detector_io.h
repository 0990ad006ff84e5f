// Small pieces shared by the detector-format readers (MAR, R-AXIS, marccd,
// EDF, Bruker): the checked pixel buffer of a record and 16-bit widening.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;


// The first n 16-bit values of the buffer widened in place to int32, from the
// last to the first, as unsigned numbers.
void widen_u16_in_place(int32_t *buffer, size_t n);
