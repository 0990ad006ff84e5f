// Stand-ins for the colour tables, the value-to-pixel conversion and the
// smoothing filters until their own modules land: a plain linear conversion
// and a plain box filter, enough to drive the display pipeline.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"

Colormap default_colormap = 0;
XColor fixed_colors[5];
unsigned long fixed_color_cells[5];
XColor overlay_colors[4];
unsigned long overlay_color_cells[4];
XColor interface_colors[5];
unsigned long interface_color_cells[5];
unsigned long foreground_pixel = 0, background_pixel = 1, red_pixel = 2, green_pixel = 3, yellow_pixel = 4;
unsigned long overlay_red_pixel = 2, overlay_red_pixel_2 = 2, overlay_green_pixel = 3, overlay_green_pixel_2 = 3;
unsigned long blue_pixel = 0, orange_pixel = 0;
unsigned long peach_puff_pixel = 0, papaya_whip_pixel = 0, gray40_pixel = 0, gray65_pixel = 0,
              light_blue_pixel = 0;

static unsigned long level_pixel(int32_t v, int cmin, int cmax, int n)
{
    if (n < 1) n = 1;
    if (show_overload && data_max >= overload_value && v >= overload_value) return overload_pixel;
    if (show_underload && data_min < underload_value && v < underload_value) return underload_pixel;
    if (v <= cmin) return colors[0].pixel;
    if (v >= cmax) return colors[n - 1].pixel;
    const float s = cmin < cmax ? float(double(n - 1) / (double(cmax) - cmin)) : 1.0f;
    int level = int(std::floor(double(float(double(v) - cmin) * s) + 0.5));
    if (level > n - 1) level = n - 1;
    return colors[level].pixel;
}

static void put_pixel(unsigned char *out, size_t i, unsigned long p)
{
    if (bytes_per_pixel == 1) {
        out[i] = static_cast<unsigned char>(p);
    } else if (bytes_per_pixel == 2) {
        uint16_t q = static_cast<uint16_t>(p);
        if (swap_pixel_bytes) q = static_cast<uint16_t>((q >> 8) | (q << 8));
        memcpy(out + 2 * i, &q, 2);
    } else {
        uint32_t q = static_cast<uint32_t>(p);
        if (swap_pixel_bytes) q = __builtin_bswap32(q);
        memcpy(out + 4 * i, &q, 4);
    }
}

void data_to_pixel(const int32_t *values, unsigned char *out, int width, int height, int cmin, int cmax,
                   int n)
{
    if (!values || !out || width < 1 || height < 1) return;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; i++) put_pixel(out, i, level_pixel(values[i], cmin, cmax, n));
}

void data_to_pixel_scaled(const int32_t *values, unsigned char *out, int width, int height, int cmin,
                          int cmax, int n)
{
    if (!(padsmooth == 1 && scale_factor != 1.0)) {
        data_to_pixel(values, out, width, height, cmin, cmax, n);
        return;
    }
    if (!values || !out || width < 1 || height < 1) return;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; i++)
        put_pixel(out, i, level_pixel(int32_t(std::lrint(values[i] * 0.03125)), cmin, cmax, n));
}

static int pending_shown_side(int side, double scale)
{
    int n = int(std::nearbyint(float(side * scale)));
    return n < 1 ? 1 : n;
}

static void box_mean(const int32_t *src, int w, int h, int32_t *dst, double scale, int n, bool x32)
{
    const int ow = pending_shown_side(w, scale), oh = pending_shown_side(h, scale);
    for (int k = 0; k < oh; k++) {
        int r0 = int(k / scale - n / 2 + 0.5);
        for (int l = 0; l < ow; l++) {
            int c0 = int(l / scale - n / 2 + 0.5);
            int64_t sum = 0;
            int cnt = 0;
            for (int r = r0 < 0 ? 0 : r0; r < r0 + n && r < h; r++)
                for (int c = c0 < 0 ? 0 : c0; c < c0 + n && c < w; c++) {
                    sum += src[size_t(r) * w + c];
                    cnt++;
                }
            int64_t m = cnt ? (sum * (x32 ? 32 : 1) + cnt / 2) / cnt : 0;
            dst[size_t(k) * ow + l] = int32_t(m);
        }
    }
}

void z_filter3(const int32_t *src, int width, int height, int32_t *dst, double scale)
{
    if (!src || !dst || scale <= 0 || scale > 1) return;
    int n = int(1.0 / scale + 1.5);
    if (smooth_threshold == 100) n *= 2;
    n |= 1;
    if (std::fabs(scale) == 1.0) n = 3;
    box_mean(src, width, height, dst, scale, n, padsmooth == 1);
}

void z_filter2(const int32_t *src, int width, int height, unsigned char *dst_pixels, double scale)
{
    if (!src || !dst_pixels || scale <= 0 || scale > 1) return;
    int n = int(1.0 / scale + 0.5);
    if (smooth_threshold == 100) n *= 2;
    n |= 1;
    if (std::fabs(scale) == 1.0) n = 3;
    const int ow = pending_shown_side(width, scale), oh = pending_shown_side(height, scale);
    static std::vector<int32_t> work;
    work.resize(size_t(ow) * oh);
    box_mean(src, width, height, work.data(), scale, n, false);
    data_to_pixel(work.data(), dst_pixels, ow, oh, contrast_min, contrast_max, ncolors);
}

void draw_colorscale() {}
