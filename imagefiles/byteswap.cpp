// Byte-order and bit-order operations on buffers shared by the readers.
// Lengths are in bytes; a buffer is treated as length / word-size whole words
// and any trailing bytes that do not fill a word are left as they are. Buffers
// need not be aligned.
#include "common/helpers.h"

#include <cstdint>
#include <cstring>

void swab16_buffer(void *buffer, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    size_t words = bytes / 2;
    for (size_t i = 0; i < words; i++, p += 2) {
        unsigned char t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

void swab32_words(void *buffer, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    size_t words = bytes / 4;
    for (size_t i = 0; i < words; i++, p += 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        memcpy(p, &v, 4);
    }
}

void swab32_buffer(void *buffer, size_t bytes)
{
    if (bytes < 4) return;
    swab32_words(buffer, bytes);
}

void swap_halfwords32_buffer(void *buffer, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    size_t words = bytes / 4;
    for (size_t i = 0; i < words; i++, p += 4) {
        unsigned char t[2] = {p[0], p[1]};
        p[0] = p[2];
        p[1] = p[3];
        p[2] = t[0];
        p[3] = t[1];
    }
}

void swap_words64_buffer(void *buffer, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    size_t words = bytes / 8;
    for (size_t i = 0; i < words; i++, p += 8) {
        unsigned char t[4];
        memcpy(t, p, 4);
        memmove(p, p + 4, 4);
        memcpy(p + 4, t, 4);
    }
}

void swap_halfwords32(void *word) { swap_halfwords32_buffer(word, 4); }

void reverse_bit_order(void *buffer, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < bytes; i++) {
        unsigned b = p[i];
        b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
        b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
        b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
        p[i] = static_cast<unsigned char>(b);
    }
}

// Also called by CBFlib, hence C linkage.
extern "C" int is_big_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 0 ? 1 : 0;
}
