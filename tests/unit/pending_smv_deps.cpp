// Temporary stand-ins for helpers that other branches are building (file
// reading, byte swaps, beam-centre file); weak, so the real ones win. Removed
// once those branches are merged.
#include "imagefiles/image_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

__attribute__((weak)) size_t image_file_read(image_file *f, void *buffer, size_t n)
{
    return fread(buffer, 1, n, f->file);
}
__attribute__((weak)) void swab16_buffer(void *b, size_t bytes)
{
    auto *p = static_cast<unsigned char *>(b);
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}
__attribute__((weak)) void swab32_buffer(void *b, size_t bytes)
{
    auto *p = static_cast<unsigned char *>(b);
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}
__attribute__((weak)) void swap_halfwords32_buffer(void *, size_t) {}
__attribute__((weak)) void swap_words64_buffer(void *, size_t) {}
__attribute__((weak)) void read_beam_center(double *, double *) {}
