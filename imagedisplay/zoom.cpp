// Subsampling zoom and rectangle crop.
#include "imagedisplay/zoom.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Shrinks row-major images by picking single source pixels, and cuts rectangles out of them with
// padding where the rectangle leaves the source. Two templates do the work for the element types,
// and the public functions are thin wrappers that fix the type and, for crops, the fill value.
// Zooming reports bad arguments through its result, while cropping returns nothing and leaves dst
// untouched for a null dst or an empty box. No state is kept between calls, and dst must already
// have room for the whole result.
template <typename T> static int zoom_image(const T *src, int width, int height, T *dst, double scale)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(scale > 0.0) || scale > 1.0) {
        fprintf(stderr, "Error: scale = %f\n", scale);
        return -1;
    }
    if (!src || !dst || width <= 0 || height <= 0) return -1;

    // The scale is used in single precision, as the display computes its shown size.
    const float s = static_cast<float>(scale);
    // In the default rounding mode ties go to the even number: at scale 0.5 a width of 5 gives 2
    // and a width of 7 gives 4.
    const float fw = std::nearbyint(static_cast<float>(width) * s);
    const float fh = std::nearbyint(static_cast<float>(height) * s);
    const int out_w = static_cast<int>(fw);
    const int out_h = static_cast<int>(fh);
    // Must come before the column table is filled, since that table has a fixed ZOOM_MAX_SIDE
    // entries.
    if (out_w > ZOOM_MAX_SIDE || out_h > ZOOM_MAX_SIDE) {
        fprintf(stderr, "Warning: zoomed image too large: %d x %d, max = %d x %d\n", out_w, out_h, ZOOM_MAX_SIDE,
                ZOOM_MAX_SIDE);
        return -1;
    }

    // A side that rounds to 0 still yields one pixel. nx is also the row stride of dst.
    const int nx = out_w > 1 ? out_w : 1;
    const int ny = out_h > 1 ? out_h : 1;
    int column[ZOOM_MAX_SIDE];
    for (int i = 0; i < nx; i++) {
        // Maps back to the nearest source column, halves going up: width 7 at scale 0.5 takes
        // columns 0, 2, 4 and 6. The table is built once because every row uses the same columns.
        int m = static_cast<int>(static_cast<double>(static_cast<float>(i) / s) + 0.5);
        column[i] = m < width ? m : width - 1;
    }
    for (int j = 0; j < ny; j++) {
        int row = static_cast<int>(static_cast<double>(static_cast<float>(j) / s) + 0.5);
        if (row >= height) row = height - 1;
        // Widened before multiplying, as row * width can exceed an int.
        const T *in = src + static_cast<int64_t>(row) * width;
        T *out = dst + static_cast<int64_t>(j) * nx;
        for (int i = 0; i < nx; i++) out[i] = in[column[i]];
    }
    return 0;
}

int zoom_image_byte(const uint8_t *src, int width, int height, uint8_t *dst, double scale)
{
    return zoom_image(src, width, height, dst, scale);
}

int zoom_image_short(const uint16_t *src, int width, int height, uint16_t *dst, double scale)
{
    return zoom_image(src, width, height, dst, scale);
}

int zoom_image_int(const int32_t *src, int width, int height, int32_t *dst, double scale)
{
    return zoom_image(src, width, height, dst, scale);
}

int zoom_image_truecolor(const int32_t *src, int width, int height, int32_t *dst, double scale)
{
    // Elements are copied whole and never averaged, so packed colour channels cannot mix.
    return zoom_image(src, width, height, dst, scale);
}

template <typename T>
static void crop(const T *src, int src_width, int src_height, T *dst, int box_width, int box_height, int box_x,
                 int box_y, T fill)
{
    if (!dst || box_width <= 0 || box_height <= 0) return;
    // In 64 bits the sums and the negation of x0 below cannot overflow, even for extreme box
    // positions.
    const int64_t w = box_width, h = box_height;
    const int64_t x0 = box_x, y0 = box_y;
    if (!src || src_width <= 0 || src_height <= 0) {
        for (int64_t k = 0; k < w * h; k++) dst[k] = fill;
        return;
    }
    // A box wholly inside the source needs no fill, so its rows are copied directly.
    if (x0 >= 0 && y0 >= 0 && x0 + w <= src_width && y0 + h <= src_height) {
        for (int64_t r = 0; r < h; r++)
            memcpy(dst + r * w, src + (y0 + r) * src_width + x0, static_cast<size_t>(w) * sizeof(T));
        return;
    }
    // Columns of the box that fall inside the source: [first, last).
    const int64_t first = x0 < 0 ? -x0 : 0;
    // With a source 10 wide and a box 8 wide, box_x = -3 gives [3, 8) and box_x = 6 gives [0, 4).
    // A box beyond the right edge makes this zero or negative.
    int64_t last = int64_t(src_width) - x0;
    if (last > w) last = w;
    for (int64_t r = 0; r < h; r++) {
        T *out = dst + r * w;
        const int64_t y = y0 + r;
        // The first >= last test also protects the code below: a negative length would become a
        // huge size_t, and first may exceed w.
        if (y < 0 || y >= src_height || first >= last) {
            for (int64_t i = 0; i < w; i++) out[i] = fill;
            continue;
        }
        const T *in = src + y * src_width + (x0 + first);
        for (int64_t i = 0; i < first; i++) out[i] = fill;
        memcpy(out + first, in, static_cast<size_t>(last - first) * sizeof(T));
        for (int64_t i = last; i < w; i++) out[i] = fill;
    }
}

void extract_box(const int32_t *src, int src_width, int src_height, int32_t *dst, int box_width, int box_height,
                 int box_x, int box_y)
{
    crop<int32_t>(src, src_width, src_height, dst, box_width, box_height, box_x, box_y, 0);
}

void extract_box_fill(const int32_t *src, int src_width, int src_height, int32_t *dst, int box_width,
                      int box_height, int box_x, int box_y, int32_t fill)
{
    crop<int32_t>(src, src_width, src_height, dst, box_width, box_height, box_x, box_y, fill);
}

void extract_box_byte(const uint8_t *src, int src_width, int src_height, uint8_t *dst, int box_width,
                      int box_height, int box_x, int box_y, int fill)
{
    // Only the low byte counts: -1 fills with 255 and 256 with 0.
    crop<uint8_t>(src, src_width, src_height, dst, box_width, box_height, box_x, box_y,
                  static_cast<uint8_t>(fill & 0xff));
}

void extract_box_short(const uint16_t *src, int src_width, int src_height, uint16_t *dst, int box_width,
                       int box_height, int box_x, int box_y, int fill)
{
    crop<uint16_t>(src, src_width, src_height, dst, box_width, box_height, box_x, box_y,
                   static_cast<uint16_t>(fill & 0xffff));
}
