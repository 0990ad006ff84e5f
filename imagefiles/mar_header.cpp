// Byte-order conversion of the MAR image-plate header held in an image record.
#include "common/helpers.h"
#include "common/image_record.h"
#include "imagefiles/readers.h"

// The 25 numeric words (ten integers, fifteen floats) at the start of the
// header, offsets 0 .. 96.
constexpr size_t MAR_NUMERIC_HEADER_BYTES = 25 * 4;
// First byte after the 24-character date: kept as its terminator.
constexpr size_t MAR_DATE_END_OFFSET = 124;

static_assert(offsetof(image_record, scanning_date_time) == MAR_NUMERIC_HEADER_BYTES,
              "the numeric words end where the date begins");

void swap_mar_header(image_record *rec)
{
    unsigned char *bytes = reinterpret_cast<unsigned char *>(rec);
    swab32_words(bytes, MAR_NUMERIC_HEADER_BYTES);
    bytes[MAR_DATE_END_OFFSET] = 0;
}
