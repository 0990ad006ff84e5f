// Mini-CBF images (single-image CBF files of PILATUS-style detectors) read by
// the system's own byte-offset decoder; the reader is declared in readers.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/cbf_codec.h"
#include "imagefiles/readers.h"

struct image_record;
struct cbf_header_values;

// read_minicbf_image sets minicbf_read_by_cbflib (imagefiles/readers.h) when
// it handed the file to the CBFlib reader, which has applied -iscale/-offset.

// A whole number of the comment lines or MIME header that does not fit its
// field: its key and its text as the header gives it.
struct pilatus_refusal {
    const char *key = nullptr;
    std::string number;
};

// The PILATUS/SLS "#" comment lines (and the MIME dimensions) of a CBF header
// into values: 1, or -1 when a whole number does not fit its field (told in
// *refused; that value is not taken, the others are).
int parse_pilatus_header(const char *text, cbf_header_values *values, pilatus_refusal *refused = nullptr);
// Copy of text with "#", ":", "=", ",", "(" and ")" replaced by blanks,
// bounded by dest_size.
void blank_cbf_separators(const char *text, char *dest, size_t dest_size);
// Header values of a mini-CBF into the record: 0, or -1 for an empty image or
// a whole number that does not fit its field (told on standard error).
int read_minicbf_header(const char *name, image_record *rec, const char *text);
