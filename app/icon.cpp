// The main window's icon: the image on screen reduced to the size the window
// manager asks for.
#include "app/icon.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/Xm.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// Turns the displayed image into an icon in three stages: choose a size, build a centred thumbnail
// in client memory, then copy it to a server pixmap that is handed to the main shell. The working
// square and the pixmap may differ in shape, so the final copy can leave margins or clip. State
// survives between calls: each rebuild releases the previous pixmap and image wrapper, while the
// pixel buffer is reused.
Pixmap icon_pixmap = 0;
XImage *icon_image = nullptr;

namespace {

// The thumbnail's display pixels: grown only, kept for the icon image.
std::vector<unsigned char> icon_pixels;

}  // namespace

// Returns before touching the old icon when there is no image, shell or display, or when the
// chosen size is below 1.
void make_icon_pixmap()
{
    if (debug_mode) fprintf(stderr, "Called make_icon_pixmap\n");
    if (!image_shown || !main_shell || !display || !marimage.data) return;
    if (image_width <= 0 || image_height <= 0) return;

    // Icon size from the window manager's hints, else 48 (Motif window
    // manager) or 64.
    Screen *screen = XtScreen(main_shell);
    XIconSize *sizes = nullptr;
    int count = 0;
    const Status status = XGetIconSizes(display, RootWindowOfScreen(screen), &sizes, &count);
    if (debug_mode) {
        fprintf(stderr, "istatus=%d count_return=%d\n", int(status), count);
        if (status && count > 0) {
            fprintf(stderr, "size_list_return[%d]->min_width=%d min_height=%d\n", 0, sizes[0].min_width,
                    sizes[0].min_height);
            fprintf(stderr, "size_list_return[%d]->max_width=%d max_height=%d\n", 0, sizes[0].max_width,
                    sizes[0].max_height);
            fprintf(stderr, "size_list_return[%d]->width_inc=%d height_inc=%d\n", 0, sizes[0].width_inc,
                    sizes[0].height_inc);
        }
    }
    int w, h, c;
    if (status && count > 0) {
        w = std::min(sizes[0].max_width, 85);
        h = std::min(sizes[0].max_height, 67);
        // The square's side is the rounded mean of both limits: 85 x 67 gives (85 + 67 + 1) / 2 =
        // 76.
        c = (w + h + 1) / 2;
    } else if (XmIsMotifWMRunning(main_shell)) {
        w = h = c = 48;
        if (debug_mode) fprintf(stderr, "icon_width=%d icon_height=%d\n", 48, 48);
    } else {
        w = h = c = 64;
    }
    if (sizes) XFree(sizes);
    if (w < 1 || h < 1 || c < 1) return;
    if (debug_mode) fprintf(stderr, "icon %d x %d\n", w, h);

    if (icon_pixmap) {
        XFreePixmap(display, icon_pixmap);
        icon_pixmap = 0;
    }

    // The image reduced to the thumbnail, centred in a c x c square filled with
    // the colour of level 0.
    double s = double(c) / std::max(image_width, image_height);
    // Small images are never enlarged: sides of 40 and 30 in a square of 64 would give 1.6, so the
    // scale stays 1.
    if (s > 1.0) s = 1.0;
    const int gw = scaled_side(image_width, s), gh = scaled_side(image_height, s);
    const size_t bpp = size_t(bytes_per_pixel > 0 ? bytes_per_pixel : 1);
    std::vector<unsigned char> thumb(size_t(gw) * size_t(gh) * bpp);
    // The filter receives only the scale, so the size it writes must agree with gw and gh, which
    // sized the buffer.
    z_filter2(marimage.data, image_width, image_height, thumb.data(), s);
    const size_t square = size_t(c) * size_t(c) * bpp;
    // Growing may move the storage the old icon_image points into, so that image must not be read
    // again before it is dropped below.
    if (icon_pixels.size() < square) icon_pixels.resize(square);
    uint32_t fill = uint32_t(colors[0].pixel);
    if (swap_pixel_bytes) fill = __builtin_bswap32(fill);
    for (size_t i = 0; i < size_t(c) * size_t(c); i++) {
        if (bpp == 1)
            icon_pixels[i] = static_cast<unsigned char>(fill);
        else if (bpp == 2) {
            // After the 32-bit swap a 16-bit pixel sits in the upper half: 0x0000F81F becomes
            // 0x1FF80000, and the shift yields 0x1FF8.
            const uint16_t v = static_cast<uint16_t>(swap_pixel_bytes ? fill >> 16 : fill);
            memcpy(&icon_pixels[2 * i], &v, 2);
        } else
            memcpy(&icon_pixels[4 * i], &fill, 4);
    }
    const int left = gw < c ? (c - gw) / 2 : 0, top = gh < c ? (c - gh) / 2 : 0;
    for (int y = 0; y < gh && y + top < c; y++) {
        // Rows are copied singly because thumbnail and square differ in stride; the limits keep a
        // side rounded above c inside the square.
        const int span = std::min(gw, c - left);
        memcpy(&icon_pixels[(size_t(y + top) * size_t(c) + size_t(left)) * bpp],
               &thumb[size_t(y) * size_t(gw) * bpp], size_t(span) * bpp);
    }

    if (icon_image) {
        // XDestroyImage also frees the data it points to, which here belongs to the vector.
        icon_image->data = nullptr;  // the pixels stay ours
        XDestroyImage(icon_image);
        icon_image = nullptr;
    }
    // Only a visual of the screen's default class and depth can be the icon's.
    if (!(visual && default_visual && visual->c_class == default_visual->c_class && depth == default_depth)) {
        if (debug_mode) fprintf(stderr, "myvisual != defaultvisual\n");
        return;
    }
    if (debug_mode) fprintf(stderr, "myvisual == defaultvisual\n");
    // With 0 bytes per line Xlib derives the stride from the width, and the 8-bit pad adds no gap
    // between the packed rows.
    icon_image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                              reinterpret_cast<char *>(icon_pixels.data()), unsigned(c), unsigned(c), 8, 0);
    if (!icon_image) return;
    icon_pixmap = XCreatePixmap(display, RootWindowOfScreen(screen), unsigned(w), unsigned(h), unsigned(depth));
    if (!image_gc) return;
    XSetForeground(display, image_gc, colors[0].pixel);
    // A new pixmap's contents are undefined, and the square may not cover it: 76 in a width of 85
    // leaves strips of 4 and 5 pixels.
    XFillRectangle(display, icon_pixmap, image_gc, 0, 0, unsigned(w), unsigned(h));
    // The graphics context is shared with other drawing, so its usual foreground is put back.
    XSetForeground(display, image_gc, foreground_pixel);
    // A negative offset crops the square: height 67 with side 76 gives -4, losing 4 rows above and
    // 5 below.
    XPutImage(display, icon_pixmap, image_gc, icon_image, 0, 0, (w - c) / 2, (h - c) / 2, unsigned(c),
              unsigned(c));
    XtVaSetValues(main_shell, XmNiconPixmap, icon_pixmap, nullptr);
}
