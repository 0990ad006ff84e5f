// Small pieces shared by the image readers: widening narrow pixel values in
// place and the -swap, -swaw and -swadw options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct image_record;

// Widens n values of type T (8 or 16 bits, signed or unsigned) held at the
// start of data to int32, in place. Blocks go from the last to the first,
// each copied out before it is overwritten, so that the inner loop has no
// aliasing and vectorises.
template <typename T> void widen_in_place(int32_t *data, size_t n)
{
    static_assert(sizeof(T) < sizeof(int32_t), "only narrower values widen in place");
    constexpr size_t block = 2048;
    T tmp[block];
    const unsigned char *src = reinterpret_cast<const unsigned char *>(data);
    size_t end = n;
    while (end > 0) {
        size_t start = end > block ? end - block : 0;
        size_t count = end - start;
        memcpy(tmp, src + start * sizeof(T), count * sizeof(T));
        int32_t *out = data + start;
        for (size_t i = 0; i < count; ++i) out[i] = tmp[i];
        end = start;
    }
}

// The byte exchanges the -swap, -swaw and -swadw options ask for, in that
// order, over bytes bytes of data: apply_swap_options as the options stand
// now, apply_byte_exchanges as a caller carries them (the reading process
// gets them in its job, not from the viewer's globals).
void apply_swap_options(void *data, size_t bytes);
void apply_byte_exchanges(bool bytes16, bool halves32, bool words64, void *data, size_t bytes);

// True when -iscale or -offset ask for a value transform.
bool pixel_scaling_requested();

// True when the pixels a reader decodes into rec are the values the display
// will see: the image's own record, read alone, with no transform of the
// values after the read (the orientation moves them but keeps them).
bool decoded_values_are_shown(const image_record *rec);
