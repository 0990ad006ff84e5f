// numpy, MRC and TIFF images; the readers themselves are declared in
// imagefiles/readers.h. Shared here: the pixel-buffer preparation every reader
// of this family (and the CBF readers) does before filling a record.
#pragma once

#include <cstddef>
#include <cstdint>

struct image_record;
struct image_file;

// Replaces header_text by the listing of a 1024-byte MRC header (numbers
// already in host order).
void format_mrc_header(const unsigned char *header);

// Size in bytes of a plain file, or -1 for pipes and unknown sizes.
int64_t plain_file_size(const image_file *f);
