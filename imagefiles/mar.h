// MAR image-plate and MAR345 images.
#pragma once

#include <cstddef>

struct image_record;
struct image_file;

// Applies the MAR345 text lines of a 2400-byte header copy (from byte 128 on)
// to the record and the beam centre, and lists them in header_text.
void parse_mar345_header(const unsigned char *header_copy, image_record *rec);
// Header float words 10..24 from VAX F-floating to IEEE, in place.
void mar_header_vax_floats(image_record *rec);
// 1 when distance and wavelength look like real values, else 0.
int mar_header_plausible(const image_record *rec);
