// Shared pieces of the detector-format readers.
#include "imagefiles/detector_io.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/image_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// At exactly 1 and 0 the read skips scale_pixel_values, so unsigned values above 2147483647 keep
// their bits instead of saturating.
bool pixel_scaling_requested() { return pixel_iscale != 1.0 || pixel_offset != 0; }

bool decoded_values_are_shown(const image_record *rec)
{
    // A group's first file may be read into this same record, but adding the later files changes
    // its values.
    return rec == &marimage && group_count <= 1 && !pixel_scaling_requested() && !swap_bytes && !swap_words &&
           !swap_dwords;
}

void apply_byte_exchanges(bool bytes16, bool halves32, bool words64, void *data, size_t bytes)
{
    if (!data) return;
    // With all three set, bytes 01234567 become 10325476, then 32107654, then 76543210: a full
    // reversal.
    if (bytes16) swab16_buffer(data, bytes);
    if (halves32) swap_halfwords32_buffer(data, bytes);
    if (words64) swap_words64_buffer(data, bytes);
}

void apply_swap_options(void *data, size_t bytes)
{
    apply_byte_exchanges(swap_bytes, swap_words, swap_dwords, data, bytes);
}
