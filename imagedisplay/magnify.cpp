// The Magnify window: the region about a point of the image window as zoomed
// display pixels, with or without the values written into the cells, as a
// table of values, or as a 3-D view; the box that marks the region in the
// image window; the timer that writes the cell values once the pointer rests.
#include "imagedisplay/magnify.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rubber_bands.h"
#include "imagedisplay/view3d.h"
#include "imagedisplay/zoom.h"

#include <X11/Intrinsic.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Redraws the magnifier from one remembered position. draw_magnify turns a window point, a drag
// offset or a kept centre into an image pixel, takes the old marker box away, has the current mode
// set the mag_region_* geometry, then draws the new box and the picture. In the pixel modes
// region_display_pixels collects one display pixel per cell, zoom_region enlarges them into the
// caller's buffer and display_mag sends that buffer to the X server. The geometry is shared state:
// draw_cell_values, also run later from the timer, reads whatever region the last redraw left, so
// the region must be set before values are drawn.
int magnify_width = 0, magnify_height = 0;
int mag_center_x = 0, mag_center_y = 0;
int mag_region_x = 0, mag_region_y = 0, mag_region_width = 0, mag_region_height = 0;
int32_t *mag_region_data = nullptr;
unsigned char *mag_cdata = nullptr;
int value_cell_chars = 6, value_font_width = 1, value_font_ascent = 0;
int value_table_columns = 0, value_table_rows = 0, value_table_x0 = 0, value_table_y0 = 0;
int mag_cell_width = 0;
int mag_box_width = 0, mag_box_height = 0;
XFontStruct *value_font_bold = nullptr;
XFontStruct *font_medium_100 = nullptr, *font_medium_80 = nullptr, *font_bold_120 = nullptr,
            *font_bold_140 = nullptr;

namespace {

size_t cdata_bytes = 0;  // what mag_cdata holds
size_t idata_count = 0;  // what mag_region_data holds

// Where the region is: a point of the image window, fractional so that a pan
// by whole image pixels or a typed pixel is exact at every zoom; the anchor a
// pan starts from; the image pixel at the centre; the zoom of the last redraw.
struct magnify_position {
    double x = -100.0, y = -100.0;
    double anchor_x = -100.0, anchor_y = -100.0;
    int pixel_x = 0, pixel_y = 0;
    // Zero means that no position has been drawn yet, so the first redraw is not mistaken for a
    // change of zoom.
    double scale = 0.0;
};
magnify_position pos;

// The box last drawn in the image window.
struct drawn_box {
    // The exact numbers passed to draw_box_points are kept because erase_box must repeat them; by
    // then the position, zoom or mode may give a different box.
    bool shown = false;
    int x = 0, y = 0, width = 0, height = 0;
};
drawn_box magnify_box;

// The zoomed picture in the window and the buffer it was made over.
XImage *mag_ximage = nullptr;
// Compared on each display so that a new buffer of the same size still gets a new XImage; the old
// one would go on pointing at the former memory.
const unsigned char *mag_ximage_buffer = nullptr;
int mag_ximage_width = 0, mag_ximage_height = 0;

// Column map of the zoom: one entry per window column, grown only.
std::vector<int> column_map;

XtIntervalId value_timer = 0;

// A zoom of zero or less counts as 1, which keeps the division in pixel_under valid.
double current_scale() { return scale_factor > 0 ? scale_factor : 1.0; }

// The image pixel under a point of the image window.
int pixel_under(double w, int offset)
{
    // Rounds down instead of towards zero, so a point just left of the image gives pixel -1 and
    // not 0: with offset 10 and scale 2, point 9 gives floor(-0.5) = -1. The limits of half the
    // int range leave room for the additions and subtractions made later on the result.
    const double v = std::floor((w - offset) / current_scale());
    return v < INT_MIN / 2 ? INT_MIN / 2 : v > INT_MAX / 2 ? INT_MAX / 2 : int(v);
}

// The window point at the middle of an image pixel.
double window_point_of(int pixel, int offset) { return offset + (pixel + 0.5) * current_scale(); }

// Reads the image values directly, so it does not depend on mag_region_data being filled. A
// position outside the image, or an image without data, reads as 0.
int value_at(int x, int y)
{
    if (!marimage.data || x < 0 || y < 0 || x >= image_width || y >= image_height) return 0;
    return marimage.data[size_t(y) * size_t(image_width) + size_t(x)];
}

// The restore buffer of the image window's shapes: the display image as shown.
unsigned char *shown_pixels() { return scale_factor == 1.0 ? marimage.pixel_image : marimage.ximage_data; }

void erase_box()
{
    // When the window or GC is missing the box stays marked as shown, so a later call can still
    // remove it.
    if (!magnify_box.shown || !image_xwindow || !image_gc) return;
    draw_box_points(image_xwindow, image_gc, magnify_box.x, magnify_box.y, magnify_box.width, magnify_box.height,
                    0, shown_pixels(), shown_width, shown_height);
    magnify_box.shown = false;
}

void show_box(int columns, int rows)
{
    if (!image_xwindow || !image_gc) return;
    const double s = current_scale();
    // The size follows the image zoom, not the magnification: 15 cells at scale 0.25 come to about
    // 4 window pixels and are raised to 8, so the box stays visible on a much reduced image.
    mag_box_width = std::max(8, saturate_round_to_int32(columns * s));
    mag_box_height = std::max(8, saturate_round_to_int32(rows * s));
    // The box is placed from the whole centre pixel and not from the raw point, so it moves in
    // steps of one image pixel, as the magnified picture does.
    magnify_box.x = saturate_round_to_int32(window_point_of(pos.pixel_x, image_offset_x));
    magnify_box.y = saturate_round_to_int32(window_point_of(pos.pixel_y, image_offset_y));
    magnify_box.width = mag_box_width;
    magnify_box.height = mag_box_height;
    draw_box_points(image_xwindow, image_gc, magnify_box.x, magnify_box.y, magnify_box.width, magnify_box.height,
                    1, shown_pixels(), shown_width, shown_height);
    magnify_box.shown = true;
}

// Cells of the table of values across and down for the present cell width.
void table_cells(int *columns, int *rows)
{
    // The width also serves as the cell height, because the table's cells are square.
    // value_cell_chars must already be that of the present table, or the box in the image window
    // gets the wrong size.
    const int w = std::max(1, value_font_width * value_cell_chars);
    *columns = magnify_width / w;
    *rows = magnify_height / w;
}

// Enlarges by repetition: window column j shows region column (j + ox) / mag. With width 10, mag 4
// and 3 cells, ox is 1 and the columns read 0,0,0,1,1,1,1,2,2,2, so the middle cell is whole and
// the outer ones are cut equally. Rows work the same way with oy. The output is packed, width
// pixels per row with no padding.
template <typename P>
void zoom_region(const P *region, int columns, int rows, P *out, int width, int height, int mag, int ox, int oy)
{
    if (column_map.size() < size_t(width)) column_map.resize(size_t(width));
    for (int j = 0; j < width; j++) column_map[size_t(j)] = std::min((j + ox) / mag, columns - 1);
    // No source row is -1, so the first output row is built from the region and the copy below has
    // a finished row above it to read.
    int last = -1;
    for (int r = 0; r < height; r++) {
        const int source_row = std::min((r + oy) / mag, rows - 1);
        P *dst = out + size_t(r) * size_t(width);
        // Window rows that fall in the same cell row are identical, so just the first is looked up
        // through the map and the rest copy the row above.
        if (source_row == last) {
            memcpy(dst, dst - width, size_t(width) * sizeof(P));
            continue;
        }
        const P *src = region + size_t(source_row) * size_t(columns);
        for (int j = 0; j < width; j++) dst[j] = src[column_map[size_t(j)]];
        last = source_row;
    }
}

void debug_zoom(int bpp)
{
    if (!debug_mode) return;
    if (bpp == 1)
        fprintf(stderr, "Called mag_czoom\n");
    else if (bpp == 2)
        fprintf(stderr, "Called mag_szoom\n");
    else
        fprintf(stderr, "Called mag_izoom mag_width=%d mag_height=%d\n", magnify_width, magnify_height);
}

// Sets the region's centre, origin and size about a point of the image window
// for cells of the pixel modes.
void set_pixel_region(double fx, double fy, int width, int height, int mag)
{
    // The region can reach past the image on any side: centre pixel 1 with 5 cells starts at -1.
    // The code that reads the region has to cope with such positions.
    mag_center_x = pixel_under(fx, image_offset_x);
    mag_center_y = pixel_under(fy, image_offset_y);
    mag_region_width = magnify_cells(width, mag);
    mag_region_height = magnify_cells(height, mag);
    // The cell count is odd, so the centre has as many cells on each side: centre 50 with 5 cells
    // covers 48 to 52.
    mag_region_x = mag_center_x - mag_region_width / 2;
    mag_region_y = mag_center_y - mag_region_height / 2;
}

// The minus sign counts as a character, so -12 has length 3.
int decimal_length(long long v)
{
    char text[32];
    return int(format_bounded(text, sizeof text, "%lld", v));
}

}  // namespace

int magnify_cells(int window_side, int mag)
{
    const int m = std::max(1, mag);
    // Rounds up so that the cells cover the whole side, then sets the lowest bit to make the count
    // odd: side 16 at mag 4 needs 4 cells and gets 5. An empty side still gives 1, so the count is
    // never zero.
    return ((std::max(0, window_side) + m - 1) / m) | 1;
}

int magnify_cell_offset(int window_side, int mag)
{
    const int m = std::max(1, mag);
    // Half the width of all the cells less half the window, which is how far the first cell starts
    // outside the window. Side 16 at mag 4 has 5 cells, 20 pixels wide, so the offset is 10 - 8 =
    // 2 and the outer cells show 2 pixels each.
    return m * magnify_cells(window_side, m) / 2 - std::max(0, window_side) / 2;
}

int alloc_cdata(size_t bytes)
{
    if (bytes <= cdata_bytes && mag_cdata) return 1;
    // The old contents are dropped, not copied, when the buffer grows. Callers must fill it again
    // and must not hold the old pointer across this call.
    free(mag_cdata);
    mag_cdata = nullptr;
    // Cleared along with the pointer, so that after a failed malloc the recorded size does not
    // claim memory that is gone.
    cdata_bytes = 0;
    mag_cdata = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (!mag_cdata) {
        fprintf(stderr, "Error: not enough memory\n");
        return -1;
    }
    cdata_bytes = bytes;
    return 1;
}

int alloc_mag_idata(size_t count)
{
    if (count <= idata_count && mag_region_data) return 1;
    free(mag_region_data);
    mag_region_data = nullptr;
    idata_count = 0;
    const size_t bytes = checked_bytes(int64_t(count ? count : 1), sizeof(int32_t));
    // A byte count of zero from checked_bytes skips the malloc, leaves the pointer null and so
    // takes the same error path as exhausted memory.
    if (bytes) mag_region_data = static_cast<int32_t *>(malloc(bytes));
    if (!mag_region_data) {
        fprintf(stderr, "Error: not enough memory\n");
        return -1;
    }
    idata_count = count;
    return 1;
}

uint32_t level0_pixel_for_server()
{
    uint32_t p = uint32_t(colors[0].pixel);
    // Reverses the bytes for two-byte and four-byte pixels: 0x1234 becomes 0x3412 and 0x00112233
    // becomes 0x33221100. Other pixel sizes keep the value as it is.
    if (swap_pixel_bytes) {
        if (bytes_per_pixel == 2)
            p = uint32_t(((p & 0xffu) << 8) | ((p >> 8) & 0xffu));
        else if (bytes_per_pixel == 4)
            p = __builtin_bswap32(p);
    }
    return p;
}

// Works on the mag_region_* geometry as it stands, so the region has to be set first, as
// magnify_pixels does.
int region_display_pixels()
{
    const int columns = mag_region_width, rows = mag_region_height;
    size_t count = 0;
    if (!checked_pixel_count(columns, rows, &count)) return -1;
    // Any pixel size other than 1 or 2 bytes is handled as 4 here; magnify_pixels makes the same
    // choice, and the two must agree because one fills mag_cdata and the other reads it.
    const int bpp = bytes_per_pixel == 1 || bytes_per_pixel == 2 ? bytes_per_pixel : 4;
    if (alloc_cdata(count * size_t(bpp)) == -1) return -1;
    if (scale_factor != 1.0 && direct_pixels && marimage.data) {
        // The shown pixels are made at the shown size: convert the values afresh.
        if (alloc_mag_idata(count) == -1) return -1;
        extract_box(marimage.data, image_width, image_height, mag_region_data, columns, rows, mag_region_x,
                    mag_region_y);
        data_to_pixel(mag_region_data, mag_cdata, columns, rows, contrast_min, contrast_max, ncolors);
        return 1;
    }
    const int fill = int(level0_pixel_for_server());
    // This frame is addressed with the image's own width and height, so the region's image
    // coordinates apply to it whatever the zoom of the image window.
    const unsigned char *frame = marimage.pixel_image;
    if (bpp == 1)
        extract_box_byte(frame, image_width, image_height, mag_cdata, columns, rows, mag_region_x, mag_region_y,
                         fill);
    else if (bpp == 2)
        extract_box_short(reinterpret_cast<const uint16_t *>(frame), image_width, image_height,
                          reinterpret_cast<uint16_t *>(mag_cdata), columns, rows, mag_region_x, mag_region_y,
                          fill);
    else
        extract_box_fill(reinterpret_cast<const int32_t *>(frame), image_width, image_height,
                         reinterpret_cast<int32_t *>(mag_cdata), columns, rows, mag_region_x, mag_region_y, fill);
    return 1;
}

// The caller's buffer must hold width x height pixels of the display's pixel size. If an
// allocation fails, the buffer keeps its former picture although the region's geometry has already
// moved.
void magnify_pixels(double fx, double fy, unsigned char *buffer, int width, int height, int mag)
{
    if (!magnify_drawable || !buffer || width <= 0 || height <= 0) return;
    mag = std::max(1, mag);
    set_pixel_region(fx, fy, width, height, mag);
    if (alloc_mag_idata(size_t(mag_region_width) * size_t(mag_region_height)) == -1) return;
    const int bpp = bytes_per_pixel == 1 || bytes_per_pixel == 2 ? bytes_per_pixel : 4;
    debug_zoom(bpp);
    if (region_display_pixels() == -1) return;
    // These must come from the same window side and mag as the region's cell counts, or the centre
    // cell would no longer lie in the middle of the window.
    const int ox = magnify_cell_offset(width, mag), oy = magnify_cell_offset(height, mag);
    if (bpp == 1)
        zoom_region(mag_cdata, mag_region_width, mag_region_height, buffer, width, height, mag, ox, oy);
    else if (bpp == 2)
        zoom_region(reinterpret_cast<const uint16_t *>(mag_cdata), mag_region_width, mag_region_height,
                    reinterpret_cast<uint16_t *>(buffer), width, height, mag, ox, oy);
    else
        zoom_region(reinterpret_cast<const uint32_t *>(mag_cdata), mag_region_width, mag_region_height,
                    reinterpret_cast<uint32_t *>(buffer), width, height, mag, ox, oy);
}

void display_mag(unsigned char *buffer, int width, int height, int values_now)
{
    if (debug_mode) fprintf(stderr, "In display_mag width=%d height=%d\n", width, height);
    if (width == 0 || height == 0 || !magnify_drawable || !display || !magnify_gc) return;
    // Nothing is recomputed here: the kept XImage is sent again with its stored size, so this
    // works only after a picture has been shown once.
    if (width == -1) {
        if (!mag_ximage) return;
        if (debug_mode) fprintf(stderr, "XPutImage3\n");
        XPutImage(display, magnify_drawable, magnify_gc, mag_ximage, 0, 0, 0, 0, unsigned(mag_ximage_width),
                  unsigned(mag_ximage_height));
        if (predictions_shown && predictions_loaded) draw_predictions_magnify(-1);
        if (magnify_xwindow) XClearWindow(display, magnify_xwindow);
        return;
    }
    if (!buffer || width < 0 || height < 0) return;
    // The XImage refers to the caller's buffer without copying it, so new pixels in the same
    // buffer need no new image; a different size or address does.
    if (!mag_ximage || width != mag_ximage_width || height != mag_ximage_height || buffer != mag_ximage_buffer) {
        if (debug_mode) fprintf(stderr, "Create new ximage\n");
        if (mag_ximage) {
            // XDestroyImage also frees the data it points to, so the pointer is detached first;
            // otherwise the window's buffer would be freed while still in use.
            mag_ximage->data = nullptr;  // the buffer is the window's, not the image's
            XDestroyImage(mag_ximage);
            mag_ximage = nullptr;
        }
        // A pad of 8 bits with a line length of 0 makes Xlib take the rows as contiguous, which
        // matches the packed rows written by zoom_region. With a 32-bit pad, a one-byte picture
        // 101 pixels wide would be read as 104 bytes per row and appear slanted.
        mag_ximage = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char *>(buffer),
                                  unsigned(width), unsigned(height), 8, 0);
        if (!mag_ximage) return;
        mag_ximage_buffer = buffer;
        mag_ximage_width = width;
        mag_ximage_height = height;
    }
    if (debug_mode) fprintf(stderr, "XPutImage4 width=%d height=%d\n", width, height);
    XPutImage(display, magnify_drawable, magnify_gc, mag_ximage, 0, 0, 0, 0, unsigned(width), unsigned(height));
    // The values go on after the picture, which would cover them, and before the window is cleared
    // to its background.
    if (values_now == 1 && magnification > 31 && magnify_mode == MAGNIFY_PIXELS_VALUES) draw_cell_values();
    if (magnify_xwindow) XClearWindow(display, magnify_xwindow);
    if (predictions_shown && predictions_loaded) draw_predictions_magnify(-1);
}

// Writes over the picture already in magnify_drawable, taking the cells from the region of the
// last redraw, so the two must belong together.
void draw_cell_values()
{
    if (!display || !magnify_gc || !magnify_drawable) return;
    XSetForeground(display, magnify_gc, foreground_pixel);
    XSetBackground(display, magnify_gc, background_pixel);

    // The digit cell of each font, measured once: the two bold fonts are drawn
    // as outlined glyphs, two pixels wider.
    static bool measured = false;
    // The sizes are kept between calls, so the fonts have to be loaded before the first one. A
    // font missing then keeps size 0 and is passed over by the null tests below.
    static int w140 = 0, h140 = 0, w120 = 0, h120 = 0, w100 = 0, h100 = 0, w80 = 0, h80 = 0;
    if (!measured) {
        auto measure = [](XFontStruct *f, int extra, int *w, int *h) {
            if (!f) return;
            *w = XTextWidth(f, "0", 1) + extra;
            *h = f->ascent + f->descent;
        };
        measure(font_bold_140, 2, &w140, &h140);
        measure(font_bold_120, 2, &w120, &h120);
        measure(font_medium_100, 0, &w100, &h100);
        measure(font_medium_80, 0, &w80, &h80);
        measured = true;
    }

    const int columns = mag_region_width, rows = mag_region_height, mag = std::max(1, magnification);
    const int ox = magnify_cell_offset(magnify_width, mag), oy = magnify_cell_offset(magnify_height, mag);
    int largest = -10000;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++)
            largest = std::max(largest, value_at(mag_region_x + j, mag_region_y + i));
    // One font serves the whole region, chosen by the length of its largest value, so that the
    // digits do not change size from cell to cell.
    const int n = decimal_length(largest);

    XFontStruct *font = nullptr;
    label_glyph_set *glyphs = nullptr;
    int w = 0, h = 0;
    // Tries the fonts from large to small and takes the first in which n digits fit a cell. With
    // digits 10 pixels wide, 4 of them need mag above 41. The last font is taken without a test of
    // fit, so long numbers may spill into the next cell.
    if (font_bold_140 && mag > w140 * n + 1 && mag > 32) {
        font = font_bold_140, glyphs = &glyphs_digits, w = w140, h = h140;
    } else if (font_bold_120 && mag > w120 * n + 1 && mag > 32) {
        font = font_bold_120, glyphs = &glyphs_numbers, w = w120, h = h120;
    } else if (font_medium_100 && mag > w100 * n + 1) {
        font = font_medium_100, w = w100, h = h100;
    } else if (font_medium_80) {
        font = font_medium_80, w = w80, h = h80;
    } else {
        return;
    }
    if (!glyphs) {
        XSetFont(display, magnify_gc, font->fid);
        XSetForeground(display, magnify_gc, color_scheme == SCHEME_GRAY ? red_pixel : foreground_pixel);
    }
    char text[32];
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            const int k =
                int(format_bounded(text, sizeof text, "%d", value_at(mag_region_x + j, mag_region_y + i)));
            // Centres each text by its own length k, not by the longest: with mag 40 and digits 10
            // wide, "25" gets a margin of 10 pixels, and ox then shifts it with its cell.
            const int x = j * mag + (mag - w * k) / 2 - ox;
            if (glyphs) {
                // Here y is the top of the glyphs, while XDrawString below takes a baseline, hence
                // the two formulas. Labels that would start left of or above the window are left
                // out.
                const int y = i * mag + (mag - h) / 2 - oy;
                if (x >= 0 && y >= 0)
                    draw_label_string(display, magnify_drawable, magnify_gc, x, y, text, k, glyphs, font, 1);
            } else {
                XDrawString(display, magnify_drawable, magnify_gc, x, i * mag + (mag + h - 2) / 2 - oy, text, k);
            }
        }
    }
    if (!glyphs) {
        // The GC goes back to what the other overlays expect of it.
        XSetForeground(display, magnify_gc, foreground_pixel);
        if (image_text_font) XSetFont(display, magnify_gc, image_text_font->fid);
    }
}

// Settles the cell width first, since the number of rows and columns, the margins and the region
// all follow from it, then draws the numbers and records the region shown.
void draw_value_table(int image_w, int image_h, double fx, double fy, int window_w, int window_h)
{
    mag_center_x = pixel_under(fx, image_offset_x);
    mag_center_y = pixel_under(fy, image_offset_y);
    if (!magnify_drawable || !display || !magnify_gc || window_w <= 0 || window_h <= 0) return;
    const int cw = std::max(1, value_font_width);

    int n = 6;
    // The width is found in two passes because it decides how many cells are shown, and so which
    // values have to fit. A smallest value of -12 and a largest of 4500 give n = 1 + 4 = 5; if the
    // cells of that width then show 12000, its 5 characters raise n to 6. The extra character is
    // the gap between neighbours.
    if (magnify_value_autowidth) {
        // First guess from the smallest and largest value near the centre.
        const int c0 = window_w / (4 * cw), r0 = window_h / (4 * cw);
        // The starting values survive when no sampled cell lies in the image. Their lengths are 9
        // and 10, so n becomes 11.
        long long lo = 100000000, hi = -100000000;
        for (int r = 0; r < r0; r++)
            for (int c = 0; c < c0; c++) {
                const int x = mag_center_x - c0 / 2 + c, y = mag_center_y - r0 / 2 + r;
                // Cells outside the image are skipped so that the 0 value_at gives for them does
                // not count as a smallest or largest value.
                if (x < 0 || y < 0 || x >= image_w || y >= image_h) continue;
                const int v = value_at(x, y);
                lo = std::min<long long>(lo, v);
                hi = std::max<long long>(hi, v);
            }
        n = 1 + std::max(decimal_length(lo), decimal_length(hi));
        // Then widen for the largest value the cells of that width show.
        const int c1 = window_w / (n * cw), r1 = window_h / (n * cw);
        long long largest = 0;
        for (int r = 0; r < r1; r++)
            for (int c = 0; c < c1; c++)
                largest =
                    std::max<long long>(largest, value_at(mag_center_x - c1 / 2 + c, mag_center_y - r1 / 2 + r));
        const int k = decimal_length(largest);
        if (k >= n) n = k + 1;
    }
    value_cell_chars = n;

    const int w = n * cw;
    mag_cell_width = w;
    const int columns = window_w / w, rows = window_h / w;
    value_table_columns = columns;
    value_table_rows = rows;
    // Half the leftover width less one character, as the right-aligned numbers already begin with
    // a blank. A 200-pixel window with 36-pixel cells and 6-pixel characters leaves 20, so the
    // margin is (20 - 6) / 2 = 7. With little left over the margin goes negative and part of the
    // first blank falls outside.
    value_table_x0 = (window_w % w - cw) / 2;
    value_table_y0 = (w + window_h % w + value_font_ascent) / 2 - 1;

    XSetFillStyle(display, magnify_gc, FillSolid);
    XSetForeground(display, magnify_gc, background_pixel);
    XFillRectangle(display, magnify_drawable, magnify_gc, 0, 0, unsigned(window_w), unsigned(window_h));
    XSetForeground(display, magnify_gc, foreground_pixel);
    char format[16], text[64];
    // Builds the format at run time: for n = 6 it is "%6d", which aligns the numbers on the right
    // of their cells.
    format_bounded(format, sizeof format, "%%%dd", n);
    XFontStruct *in_use = nullptr;
    for (int r = 0; r < rows; r++) {
        for (int k = 0; k < columns; k++) {
            const int v = value_at(mag_center_x - columns / 2 + k, mag_center_y - rows / 2 + r);
            XFontStruct *font = v >= contrast_max && value_font_bold ? value_font_bold : value_font;
            // The font is set just when it differs from the last one used, which spares a request
            // to the server for each cell. After the loop the normal font is put back if the last
            // cell was bold.
            if (font && font != in_use) {
                XSetFont(display, magnify_gc, font->fid);
                in_use = font;
            }
            const int len = int(format_bounded(text, sizeof text, format, v));
            XDrawString(display, magnify_drawable, magnify_gc, value_table_x0 + k * w, value_table_y0 + r * w,
                        text, len);
        }
    }
    if (value_font && in_use != value_font) XSetFont(display, magnify_gc, value_font->fid);

    // The table's counts may be even, unlike those of the pixel modes: 6 columns about pixel 50
    // cover 47 to 52, with the centre in the fourth.
    mag_region_width = columns;
    mag_region_height = rows;
    mag_region_x = mag_center_x - columns / 2;
    mag_region_y = mag_center_y - rows / 2;
    if (magnify_xwindow) XClearWindow(display, magnify_xwindow);
    alloc_mag_idata(size_t(std::max(1, columns)) * size_t(std::max(1, rows)));
}

void mesh_region(double fx, double fy, int window_w, int window_h, int mag)
{
    set_pixel_region(fx, fy, window_w, window_h, std::max(1, mag));
    size_t count = 0;
    if (!checked_pixel_count(mag_region_width, mag_region_height, &count) || alloc_mag_idata(count) == -1) {
        // An empty region tells later readers that there are no values, instead of leaving a size
        // that mag_region_data does not hold.
        mag_region_width = mag_region_height = 0;
        return;
    }
    extract_box(marimage.data, image_width, image_height, mag_region_data, mag_region_width, mag_region_height,
                mag_region_x, mag_region_y);
}

// Order matters here: the old box goes before the new one is recorded, the position is settled
// before the mode draws, and the region is set before the hook, the box and the picture use it.
void draw_magnify(int x, int y, int dx, int dy, int values_now)
{
    if (debug_mode) fprintf(stderr, "Called draw_magnify\n");
    const double s = current_scale();
    const bool zoom_changed = pos.scale != 0.0 && pos.scale != s;
    // Window points from the former zoom mean nothing at the new one. pos.pixel_x and pos.pixel_y
    // are kept, and the branches below work out the point again from them.
    if (zoom_changed) pos.x = pos.y = pos.anchor_x = pos.anchor_y = 0.0;

    if (!magnify_drawable || !magnify_gc || !display) return;
    // Just remembers where the drag starts. pos.scale is left alone, so a zoom change not yet
    // redrawn is still noticed by the next call.
    if (x == MAGNIFY_MARK_DRAG && y == MAGNIFY_MARK_DRAG) {
        pos.anchor_x = pos.x;
        pos.anchor_y = pos.y;
        return;
    }
    if (!image_shown) return;

    // show_box overwrites the record of the box, so an old box not removed by then would stay on
    // the screen.
    erase_box();

    if (x == MAGNIFY_KEEP_CENTRE && y == MAGNIFY_KEEP_CENTRE) {
        if (zoom_changed) {
            // The same image pixel stays in the middle after a zoom.
            pos.x = pos.anchor_x = window_point_of(pos.pixel_x, image_offset_x);
            pos.y = pos.anchor_y = window_point_of(pos.pixel_y, image_offset_y);
        }
    } else if (x == MAGNIFY_MOVE_BY && y == MAGNIFY_MOVE_BY) {
        double nx, ny;
        if (zoom_changed) {
            nx = window_point_of(pos.pixel_x, image_offset_x) + dx * s;
            ny = window_point_of(pos.pixel_y, image_offset_y) + dy * s;
        } else {
            // Offsets count from the start of the drag and not from the last move, so no error
            // builds up: at scale 2 with the anchor at 101, dx = 3 gives 107 however many moves
            // came before.
            nx = pos.anchor_x + dx * s;
            ny = pos.anchor_y + dy * s;
        }
        // The pointer has not left the pixel, so the picture is still right; but the box was
        // erased above and has to be drawn again before returning.
        if (nx == pos.x && ny == pos.y && !zoom_changed) {
            int columns = mag_region_width, rows = mag_region_height;
            if (magnify_mode == MAGNIFY_VALUES) table_cells(&columns, &rows);
            show_box(columns, rows);
            return;
        }
        pos.x = nx;
        pos.y = ny;
    } else {
        // The point also becomes the anchor, so a following move by an offset counts from here.
        pos.x = pos.anchor_x = x;
        pos.y = pos.anchor_y = y;
    }
    pos.scale = s;
    pos.pixel_x = pixel_under(pos.x, image_offset_x);
    pos.pixel_y = pixel_under(pos.y, image_offset_y);

    switch (magnify_mode) {
    case MAGNIFY_PIXELS:
    case MAGNIFY_PIXELS_VALUES:
        if (debug_mode) fprintf(stderr, "Calling magnify_pixels\n");
        if (magnify_buffer)
            magnify_pixels(pos.x, pos.y, magnify_buffer, magnify_width, magnify_height, magnification);
        else
            set_pixel_region(pos.x, pos.y, magnify_width, magnify_height, std::max(1, magnification));
        break;
    case MAGNIFY_VALUES:
        if (value_font) XSetFont(display, magnify_gc, value_font->fid);
        XSetForeground(display, magnify_gc, foreground_pixel);
        draw_value_table(image_width, image_height, pos.x, pos.y, magnify_width, magnify_height);
        break;
    case MAGNIFY_3D: mesh_region(pos.x, pos.y, magnify_width, magnify_height, magnification); break;
    default: break;
    }

    if (hooks.magnify_moved_to) hooks.magnify_moved_to(pos.pixel_x, pos.pixel_y);

    // Worked out after the mode has drawn, because draw_value_table may have changed
    // value_cell_chars, on which the table's cell counts depend.
    int columns = magnify_cells(magnify_width, magnification), rows = magnify_cells(magnify_height, magnification);
    if (magnify_mode == MAGNIFY_VALUES) table_cells(&columns, &rows);
    show_box(columns, rows);

    if (magnify_mode == MAGNIFY_3D) {
        draw_3d_view();
        return;
    }
    // Without its buffer (memory ran out) the zoomed views draw nothing.
    if ((magnify_mode == MAGNIFY_PIXELS || magnify_mode == MAGNIFY_PIXELS_VALUES) && magnify_buffer)
        display_mag(magnify_buffer, magnify_width, magnify_height, values_now);
    if (image_shown) draw_beam_center(0);
}

void draw_magnify_at_pixel(int ix, int iy, int values_now)
{
    // A window point exactly over the pixel's middle, taken as a new point.
    pos.scale = current_scale();
    pos.x = pos.anchor_x = window_point_of(ix, image_offset_x);
    pos.y = pos.anchor_y = window_point_of(iy, image_offset_y);
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, values_now);
}

namespace {

void mag_value_timer_cb(XtPointer, XtIntervalId *)
{
    value_timer = 0;  // fired: the id may be reused by the toolkit
    // The mode or magnification may have changed while the timer was pending, so both are tested
    // again before anything is drawn.
    if (magnification <= 31 || magnify_mode != MAGNIFY_PIXELS_VALUES) return;
    draw_cell_values();
    if (display && magnify_xwindow) XClearWindow(display, magnify_xwindow);
    // Drawn last, because clearing the window would wipe out anything drawn straight into it.
    if (image_shown) draw_beam_center(1);
}

}  // namespace

void start_mag_value_timer()
{
    // The drawing area supplies the application context for the timer, so without that widget none
    // can be started.
    if (magnification <= 31 || magnify_mode != MAGNIFY_PIXELS_VALUES || !image_drawingArea) return;
    // One timer at a time: a pending one would fire over a newer picture.
    if (value_timer) XtRemoveTimeOut(value_timer);
    value_timer =
        XtAppAddTimeOut(XtWidgetToApplicationContext(image_drawingArea), 1000, mag_value_timer_cb, nullptr);
}

void stop_mag_value_timer()
{
    // Does nothing outside the mode that uses the timer. One still pending from before a mode
    // change is dropped by the test in its callback.
    if (magnification <= 31 || magnify_mode != MAGNIFY_PIXELS_VALUES) return;
    if (value_timer) XtRemoveTimeOut(value_timer);
    value_timer = 0;
}
