// Image-sized blocks.
#include "common/image_buffer.h"

#include <cstdlib>

#include <sys/mman.h>

// Serves requests under 8 MiB from malloc and larger ones from aligned_alloc, so free and realloc
// accept either kind.
void *alloc_image_buffer(size_t bytes)
{
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (bytes < 4 * HUGE_PAGE) return malloc(bytes);
    // Keeps the rounding sum below from wrapping to a tiny size.
    if (bytes > SIZE_MAX - HUGE_PAGE) return nullptr;
    // Rounds up to whole 2 MiB pages: 9 MiB becomes 10.
    const size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void *p = aligned_alloc(HUGE_PAGE, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, small pages as before
    return p;
}

void release_image_block(void *block) { free(block); }

// A block that realloc moves may lose its 2 MiB alignment.
void *resize_image_block(void *block, size_t bytes) { return realloc(block, bytes); }
