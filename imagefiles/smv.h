// SMV (ADSC-style) images: reading, the header kept for rewriting, writing the
// current image as SMV or as plain text.
#pragma once

#include "common/current_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct image_record;
struct image_file;

// smv_header (common/current_image.h): the header of the image on screen when
// it was read from SMV, or the last header built for it; the writers edit it
// in place. Every edit stays within SMV_HEADER_SIZE characters.
// smv_packed, smv_pad_data_format: the image's SMV file had CCP4-packed data,
// a PAD_DATA_FORMAT line.

// read_smv_image is declared with the other readers in imagefiles/readers.h.

// Builds a fresh 512-byte header for the current image size in smv_header.
void make_smv_header();
// Adds "key=value;" at the end of the header (before its closing "}").
// 1, or -1 when the line does not fit (reported; the header is unchanged).
int smv_set_header_value(const char *key, const char *value, char *header);
// The value of the key's last line before "}" into result[result_size]; empty
// when absent. The key compares with case.
void smv_get_header_value(const char *key, char *result, size_t result_size, const char *header);
// Closes the header and pads it with blanks to a multiple of block characters,
// updating HEADER_BYTES. 1, or -1 when the padded header would not fit (reported).
int smv_pad_header(char *header, size_t block);
// Writes the image as SMV to the open stream, then closes it (stdout is only
// flushed). path names the file in messages ("stdout" when empty). 1 or -1.
int write_smv_image(const char *path, FILE *stream, image_record *rec);
// Writes the image as text, "%d " per value and a newline per row; flushes the
// stream, which the caller closes. 1 or -1.
int write_ascii_image(const char *path, FILE *stream, image_record *rec);
// The same text of a width x height block of values, top row first; 1, or -1
// on a write error or an empty block.
int write_values_text(FILE *stream, const int32_t *values, int width, int height);
