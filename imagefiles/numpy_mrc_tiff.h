// numpy, MRC and TIFF images; the readers themselves are declared in
// imagefiles/readers.h. Shared here: the pixel-buffer preparation every reader
// of this family (and the CBF readers) does before filling a record.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;
struct image_file;

// Frees the record's unsubtracted copy and grows its pixel buffer to n. For any
// record but marimage the size must match marimage's ("file1" refusal) and
// debug_text (when not null) is printed with -debug. 1, or -1 after a message.
int prepare_record_pixels(image_record *rec, int width, int height, size_t n, const char *debug_text);

// Replaces header_text by the listing of a 1024-byte MRC header (numbers
// already in host order).
void format_mrc_header(const unsigned char *header);

// True when -iscale or -offset ask for a value transform.
bool pixel_scaling_requested();

// Size in bytes of a plain file, or -1 for pipes and unknown sizes.
int64_t plain_file_size(const image_file *f);
