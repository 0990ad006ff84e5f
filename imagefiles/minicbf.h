// Mini-CBF images (single-image CBF files of PILATUS-style detectors) read by
// the system's own byte-offset decoder; the reader is declared in readers.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/cbf_codec.h"
#include "imagefiles/readers.h"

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
