// Reading the windows' pictures back for saving. After start-up an X error
// would end the program, so every request here runs under a local error
// handler, and a window is read only while it is viewable, in a rectangle
// clipped to it and to the screen (outside them the server refuses).
#include "imagedisplay/picture_capture.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool x_request_failed = false;

int note_x_error(Display *, XErrorEvent *)
{
    x_request_failed = true;
    return 0;
}

// Server errors of the requests made while it lives are noted instead of
// ending the program.
class x_error_trap {
public:
    explicit x_error_trap(Display *d) : dpy(d)
    {
        XSync(dpy, False);
        x_request_failed = false;
        previous = XSetErrorHandler(note_x_error);
    }
    ~x_error_trap()
    {
        XSync(dpy, False);
        XSetErrorHandler(previous);
    }
    bool failed()
    {
        XSync(dpy, False);
        return x_request_failed;
    }

private:
    Display *dpy;
    XErrorHandler previous = nullptr;
};

// Intersects [a0, a1) with [b0, b1).
void clip_span(int64_t &a0, int64_t &a1, int64_t b0, int64_t b1)
{
    a0 = std::max(a0, b0);
    a1 = std::min(a1, b1);
}

unsigned long lowest_bit(unsigned long m) { return m & (~m + 1); }

}  // namespace

picture_source image_picture_source()
{
    picture_source s;
    s.drawable = image_drawable;
    s.is_window = image_drawable == image_xwindow;
    s.shown_window = s.is_window ? image_xwindow : 0;
    s.x = image_offset_x;
    s.y = image_offset_y;
    s.width = int(std::lround(image_width * scale_factor));
    s.height = int(std::lround(image_height * scale_factor));
    return s;
}

picture_source magnify_picture_source()
{
    picture_source s;
    const bool gl_view = use_gl && magnify_mode == MAGNIFY_3D;
    s.drawable = gl_view || !magnify_drawable ? magnify_xwindow : magnify_drawable;
    s.is_window = s.drawable == magnify_xwindow;
    s.shown_window = magnify_xwindow;
    s.width = magnify_width;
    s.height = magnify_height;
    return s;
}

XImage *capture_picture(const picture_source &source, std::string *why)
{
    std::string ignored;
    if (!why) why = &ignored;
    if (!display || !source.drawable) {
        *why = "there is nothing on the screen to read";
        return nullptr;
    }
    x_error_trap trap(display);

    if (source.shown_window) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, source.shown_window, &a) || trap.failed()) {
            *why = "the window is gone";
            return nullptr;
        }
        if (a.map_state != IsViewable) {
            *why = "the window is not shown";
            return nullptr;
        }
    }

    Window root = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, gdepth = 0;
    if (!XGetGeometry(display, source.drawable, &root, &gx, &gy, &gw, &gh, &border, &gdepth) || trap.failed()) {
        *why = "the picture is gone";
        return nullptr;
    }

    int64_t x0 = source.x, y0 = source.y;
    int64_t x1 = x0 + std::max(source.width, 0), y1 = y0 + std::max(source.height, 0);
    clip_span(x0, x1, 0, gw);
    clip_span(y0, y1, 0, gh);
    if (source.is_window) {
        // Parts of a window beyond the screen's edges cannot be read.
        int rx = 0, ry = 0;
        Window child = 0;
        Window r2 = 0;
        int sx = 0, sy = 0;
        unsigned sw = 0, sh = 0, sb = 0, sd = 0;
        if (!XTranslateCoordinates(display, source.drawable, root, 0, 0, &rx, &ry, &child) ||
            !XGetGeometry(display, root, &r2, &sx, &sy, &sw, &sh, &sb, &sd) || trap.failed()) {
            *why = "the window is gone";
            return nullptr;
        }
        clip_span(x0, x1, -int64_t(rx), int64_t(sw) - rx);
        clip_span(y0, y1, -int64_t(ry), int64_t(sh) - ry);
    }
    if (x1 <= x0 || y1 <= y0) {
        *why = "the picture lies outside what the window shows";
        return nullptr;
    }

    XImage *image = XGetImage(display, source.drawable, int(x0), int(y0), unsigned(x1 - x0), unsigned(y1 - y0),
                              AllPlanes, ZPixmap);
    if (trap.failed() || !image) {
        if (image) XDestroyImage(image);
        *why = "the server did not give the picture back";
        return nullptr;
    }
    return image;
}

size_t pixel_table_size() { return bytes_per_pixel == 1 ? 256 : 65536; }

void pixel_to_rgb_table(XColor *table)
{
    const size_t n = pixel_table_size();
    std::vector<const XColor *> known;
    for (const XColor &c : fixed_colors) known.push_back(&c);
    const int levels = std::min(std::max(ncolors, 0), MAX_COLORS);
    for (int i = 0; i < levels; i++) known.push_back(&colors[i]);

    const unsigned long rm = red_mask & 0xffffffffUL, gm = green_mask & 0xffffffffUL,
                        bm = blue_mask & 0xffffffffUL;
    if (rm && gm && bm) {
        // Entry k holds, per channel, the intensity of channel index k.
        for (const XColor *c : known) {
            const unsigned long kr = (c->pixel & rm) / lowest_bit(rm);
            const unsigned long kg = (c->pixel & gm) / lowest_bit(gm);
            const unsigned long kb = (c->pixel & bm) / lowest_bit(bm);
            if (kr < n) table[kr].red = c->red;
            if (kg < n) table[kg].green = c->green;
            if (kb < n) table[kb].blue = c->blue;
        }
        return;
    }

    if (display && colormap && visual && visual->map_entries > 0) {
        // The cells of the overlays and of the interface are on the screen
        // too: the colormap tells their colours.
        const size_t cells = std::min(n, size_t(visual->map_entries));
        std::vector<XColor> query(cells);
        for (size_t i = 0; i < cells; i++) query[i].pixel = i;
        x_error_trap trap(display);
        XQueryColors(display, colormap, query.data(), int(cells));
        if (!trap.failed())
            for (size_t i = 0; i < cells; i++) {
                table[i].red = query[i].red;
                table[i].green = query[i].green;
                table[i].blue = query[i].blue;
            }
    }
    for (const XColor *c : known)
        if (c->pixel < n) {
            table[c->pixel].red = c->red;
            table[c->pixel].green = c->green;
            table[c->pixel].blue = c->blue;
        }
}
