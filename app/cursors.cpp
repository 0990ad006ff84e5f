// The image and Magnify windows' cursors: a cross, and a clock while busy,
// drawn into bitmaps of the size the server prefers.
#include "app/cursors.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>

Cursor cross_cursor = 0, busy_cursor = 0;

namespace {

// Cursor bitmaps in the form XCreateBitmapFromData takes: rows padded to whole
// bytes, the first pixel of each byte in its lowest bit.
struct cursor_bitmap {
    int size;
    unsigned char bits[32 * 4];
};

void set_bit(cursor_bitmap *b, int x, int y)
{
    if (x < 0 || y < 0 || x >= b->size || y >= b->size) return;
    const int row_bytes = b->size / 8;
    b->bits[y * row_bytes + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
}

void clear_bitmap(cursor_bitmap *b, int size)
{
    b->size = size;
    memset(b->bits, 0, sizeof b->bits);
}

// A one-pixel cross through (cx, cy) reaching the edges, a gap of `gap` pixels
// either side of the centre; the mask is the same cross three pixels wide.
void make_cross(cursor_bitmap *shape, cursor_bitmap *mask, int size, int cx, int cy, int gap)
{
    clear_bitmap(shape, size);
    clear_bitmap(mask, size);
    for (int i = 0; i < size; i++) {
        const bool in_gap_x = gap > 0 && i > cx - gap && i < cx + gap;
        const bool in_gap_y = gap > 0 && i > cy - gap && i < cy + gap;
        if (!in_gap_x) set_bit(shape, i, cy);
        if (!in_gap_y) set_bit(shape, cx, i);
        for (int d = -1; d <= 1; d++) {
            if (!in_gap_x) set_bit(mask, i, cy + d);
            if (!in_gap_y) set_bit(mask, cx + d, i);
        }
    }
}

// A clock face about (cx, cy): the rim, twelve hour marks and two hands; the
// mask is the filled disc.
void make_clock(cursor_bitmap *shape, cursor_bitmap *mask, int size, int cx, int cy, int radius)
{
    clear_bitmap(shape, size);
    clear_bitmap(mask, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const int dx = x - cx, dy = y - cy;
            const int r2 = dx * dx + dy * dy;
            if (r2 <= (radius + 1) * (radius + 1)) set_bit(mask, x, y);
            if (r2 <= radius * radius && r2 >= (radius - 1) * (radius - 1)) set_bit(shape, x, y);
        }
    static const double marks[12][2] = {{0, -1},       {0.5, -0.866}, {0.866, -0.5},  {1, 0},
                                        {0.866, 0.5},  {0.5, 0.866},  {0, 1},         {-0.5, 0.866},
                                        {-0.866, 0.5}, {-1, 0},       {-0.866, -0.5}, {-0.5, -0.866}};
    for (const auto &m : marks) {
        const double inner = radius > 10 ? radius - 3 : radius - 2;
        for (double t = inner; t <= radius - 1; t += 0.5)
            set_bit(shape, cx + int(m[0] * t + (m[0] >= 0 ? 0.5 : -0.5)),
                    cy + int(m[1] * t + (m[1] >= 0 ? 0.5 : -0.5)));
    }
    // Hour hand towards ten o'clock, minute hand towards twelve.
    const int minute = radius - 3 > 2 ? radius - 3 : 2;
    const int hour = radius / 2 > 1 ? radius / 2 : 1;
    for (int t = 0; t <= minute; t++) set_bit(shape, cx, cy - t);
    for (int t = 0; t <= hour; t++) set_bit(shape, cx - t, cy - t / 2);
}

Cursor cursor_from(Display *dpy, Window w, const cursor_bitmap &shape, const cursor_bitmap &mask, int hot_x,
                   int hot_y)
{
    XColor fg, bg;
    fg.pixel = foreground_pixel;
    fg.red = fg.green = fg.blue = 0;
    fg.flags = DoRed | DoGreen | DoBlue;
    bg.pixel = background_pixel;
    bg.red = bg.green = bg.blue = 65535;
    bg.flags = DoRed | DoGreen | DoBlue;
    Pixmap s = XCreateBitmapFromData(dpy, w, reinterpret_cast<const char *>(shape.bits), unsigned(shape.size),
                                     unsigned(shape.size));
    Pixmap m = XCreateBitmapFromData(dpy, w, reinterpret_cast<const char *>(mask.bits), unsigned(mask.size),
                                     unsigned(mask.size));
    Cursor c = XCreatePixmapCursor(dpy, s, m, &fg, &bg, unsigned(hot_x), unsigned(hot_y));
    XFreePixmap(dpy, s);
    XFreePixmap(dpy, m);
    return c;
}

}  // namespace

void make_cursors()
{
    if (!display || !image_xwindow) return;
    unsigned int best_w = 0, best_h = 0;
    XQueryBestCursor(display, image_xwindow, 32, 32, &best_w, &best_h);
    if (debug_mode) {
        fprintf(stderr, "ImageByteOrder: %d BitmapBitOrder: %d\n", ImageByteOrder(display),
                BitmapBitOrder(display));
        fprintf(stderr, "BitmapPad: %d BitmapUnit: %d\n", BitmapPad(display), BitmapUnit(display));
        fprintf(stderr, "LSBFirst=%d MSBFirst=%d\n", LSBFirst, MSBFirst);
    }
    cursor_bitmap shape, mask;
    if (best_w >= 32 && !small_cursor) {
        make_cross(&shape, &mask, 32, 15, 16, 0);
        cross_cursor = cursor_from(display, image_xwindow, shape, mask, 15, 16);
        make_clock(&shape, &mask, 32, 15, 16, 13);
        busy_cursor = cursor_from(display, image_xwindow, shape, mask, 15, 16);
    } else {
        make_cross(&shape, &mask, 16, 7, 8, 2);
        cross_cursor = cursor_from(display, image_xwindow, shape, mask, 7, 8);
        // The small clock keeps the large one's hot spot, which lies outside its
        // 16 x 16 face; the server accepts only a hot spot inside the cursor,
        // so it is clamped to the last pixel.
        make_clock(&shape, &mask, 16, 7, 8, 6);
        busy_cursor = cursor_from(display, image_xwindow, shape, mask, 15, 15);
    }
    XDefineCursor(display, image_xwindow, cross_cursor);
    if (magnify_xwindow) XDefineCursor(display, magnify_xwindow, cross_cursor);
}
