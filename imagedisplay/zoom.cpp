// Subsampling zoom, crop and box extraction. Placeholder until it lands.
#include "common/helpers.h"

void extract_box(const int32_t *src, int src_width, int src_height, int32_t *dst,
                 int box_width, int box_height, int box_x, int box_y)
{
    for (int j = 0; j < box_height; j++)
        for (int i = 0; i < box_width; i++) {
            int x = box_x + i, y = box_y + j;
            dst[j * box_width + i] = (x >= 0 && y >= 0 && x < src_width && y < src_height)
                                         ? src[(long)y * src_width + x] : 0;
        }
}
