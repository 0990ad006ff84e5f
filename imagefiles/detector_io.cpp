// Shared pieces of the detector-format readers.
#include "imagefiles/detector_io.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/image_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int reader_pixel_buffer(const char *name, const char *who, image_record *rec, int64_t width,
                        int64_t height, size_t *n)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) {
        fprintf(stderr, "%s: file %s is %lld x %lld pixels.\n", program_name, name,
                static_cast<long long>(width), static_cast<long long>(height));
        fflush(stderr);
        return -1;
    }
    if (rec != &marimage) {
        if (debug_mode && who) fprintf(stderr, "%smarimage == mar2\n", who);
        if (width != marimage.total_pixels_x || height != marimage.total_pixels_y) {
            fprintf(stderr, "vesk: error: file1: %d x %d, file2: %d x %d\n", marimage.total_pixels_x,
                    marimage.total_pixels_y, static_cast<int>(width), static_cast<int>(height));
            fflush(stderr);
            return -1;
        }
    }
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    if (alloc_record_data(rec, count) != 1 || !rec->data) return -1;
    *n = count;
    return 1;
}

void widen_u16_in_place(int32_t *buffer, size_t n)
{
    const uint16_t *src = reinterpret_cast<const uint16_t *>(buffer);
    for (size_t i = n; i-- > 0;) {
        uint16_t v;
        memcpy(&v, src + i, sizeof v);
        buffer[i] = v;
    }
}

bool starts_with_nocase(const char *text, const char *prefix)
{
    size_t n = strlen(prefix);
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\0') return false;
        if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}
