// Messages, busy state and window raising.
#include "app/messages.h"

#include "app/display_init.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/safety.h"

#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "windows/frame.h"
#include "windows/settings_window.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"

#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdint>
#include <vector>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The message area's working line: 1046 characters, the newline and the zero.
constexpr size_t MESSAGE_LINE_SIZE = 1048;

// Lines appended since the area was last measured.
size_t lines_since_trim = 0;

// Keeps the area to its last MESSAGE_AREA_LINES lines once it has grown by
// MESSAGE_AREA_SLACK more: a viewer that runs for days of collection must not
// grow with every load. Measured on the widget's own text, whoever set it.
void trim_message_area()
{
    lines_since_trim = 0;
    char *text = XmTextGetString(textwindow);
    if (!text) return;
    const size_t cut = message_area_cut(text, strlen(text), MESSAGE_AREA_LINES);
    if (cut > 0) {
        XmTextSetString(textwindow, text + cut);
        const XmTextPosition end = XmTextGetLastPosition(textwindow);
        XmTextSetInsertionPosition(textwindow, end);
        XmTextShowPosition(textwindow, end);
    }
    XtFree(text);
}

}  // namespace

size_t message_area_cut(const char *text, size_t length, size_t keep_lines)
{
    // Counted from the end: the newline that ends the last line is not a
    // line break before another line.
    size_t lines = 0;
    size_t i = length;
    if (i > 0 && text[i - 1] == '\n') i--;
    while (i > 0) {
        if (text[i - 1] == '\n' && ++lines == keep_lines) return i;
        i--;
    }
    return 0;
}

namespace {

int magnify_window_shown() { return magnifyWindow && XtIsManaged(magnifyWindow) ? 1 : 0; }
int image_window_shown() { return imageWindow && XtIsManaged(imageWindow) ? 1 : 0; }

// The Statistics window, when shown, follows the Magnify window's centre.
void statistics_follow_magnify(int x, int y)
{
    if (statWindow && XtIsManaged(statWindow) && marimage.data) update_statistics_window(marimage.data, x, y, 0);
}

}  // namespace

void install_window_hooks()
{
    hooks.append_message = append_message;
    hooks.magnify_shown = magnify_window_shown;
    hooks.magnify_moved_to = statistics_follow_magnify;
    hooks.image_window_shown = image_window_shown;
}

void append_message(const char *text)
{
    if (!text) return;
    // A longer message is cut so that the newline still fits.
    char line[MESSAGE_LINE_SIZE];
    copy_bounded(line, sizeof line - 1, text);
    append_bounded(line, sizeof line, "\n");
    if (!textwindow) return;
    XmTextInsert(textwindow, XmTextGetLastPosition(textwindow), line);
    for (const char *p = line; (p = strchr(p, '\n')) != nullptr; p++) lines_since_trim++;
    if (lines_since_trim >= MESSAGE_AREA_SLACK) trim_message_area();
}

void set_busy(Widget status_field, int on)
{
    // Frames of a movie follow one another without the busy cursor.
    if (movie_forward_running || movie_reverse_running) return;
    if (standalone || !display) return;
    if (status_field) XmTextFieldSetString(status_field, const_cast<char *>(on ? "Working..." : ""));
    // The Help, Info and Statistics windows never show it.
    Widget *const dialogs[] = {&lineWindow,      &predWindow,       &fc_dialog,   &propertyWindow,
                               &settingWindow,   &saveWindow_form,  &backgroundWindow};
    const Window control = controlWindow && XtIsRealized(controlWindow) ? XtWindow(controlWindow) : 0;
    if (on) {
        if (image_xwindow) XDefineCursor(display, image_xwindow, busy_cursor);
        if (magnify_xwindow) XDefineCursor(display, magnify_xwindow, busy_cursor);
        if (control) XDefineCursor(display, control, busy_cursor);
        for (Widget *w : dialogs)
            if (*w && XtIsManaged(*w) && XtIsRealized(*w)) XDefineCursor(display, XtWindow(*w), busy_cursor);
    } else {
        if (image_xwindow) XDefineCursor(display, image_xwindow, cross_cursor);
        if (magnify_xwindow) XDefineCursor(display, magnify_xwindow, cross_cursor);
        if (control) XUndefineCursor(display, control);
        for (Widget *w : dialogs)
            if (*w && XtIsManaged(*w) && XtIsRealized(*w)) XUndefineCursor(display, XtWindow(*w));
    }
    XFlush(display);
}

void raise_window(Widget w)
{
    if (!w) return;
    if (!XtIsManaged(w)) XtManageChild(w);
    Widget shell = XtParent(w);
    if (!shell || !XtIsRealized(shell)) return;
    Display *dpy = XtDisplay(shell);
    Window win = XtWindow(shell);
    XMapWindow(dpy, win);
    XRaiseWindow(dpy, win);
    activate_window(dpy, win);
}

void activate_window(Display *dpy, Window w)
{
    if (!dpy || !w) return;
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager or the user's own action
    ev.xclient.data.l[1] = 0;  // no timestamp
    ev.xclient.data.l[2] = 0;  // no currently active window
    XSendEvent(dpy, RootWindow(dpy, screen_number), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
}

void hide_window(Widget w)
{
    if (w) XtUnmanageChild(w);
}

Pixmap icon_pixmap = 0;
XImage *icon_image = nullptr;

namespace {

// The thumbnail's display pixels: grown only, kept for the icon image.
std::vector<unsigned char> icon_pixels;

}  // namespace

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
    if (s > 1.0) s = 1.0;
    const int gw = scaled_side(image_width, s), gh = scaled_side(image_height, s);
    const size_t bpp = size_t(bytes_per_pixel > 0 ? bytes_per_pixel : 1);
    std::vector<unsigned char> thumb(size_t(gw) * size_t(gh) * bpp);
    z_filter2(marimage.data, image_width, image_height, thumb.data(), s);
    const size_t square = size_t(c) * size_t(c) * bpp;
    if (icon_pixels.size() < square) icon_pixels.resize(square);
    uint32_t fill = uint32_t(colors[0].pixel);
    if (swap_pixel_bytes) fill = __builtin_bswap32(fill);
    for (size_t i = 0; i < size_t(c) * size_t(c); i++) {
        if (bpp == 1)
            icon_pixels[i] = static_cast<unsigned char>(fill);
        else if (bpp == 2) {
            const uint16_t v = static_cast<uint16_t>(swap_pixel_bytes ? fill >> 16 : fill);
            memcpy(&icon_pixels[2 * i], &v, 2);
        } else
            memcpy(&icon_pixels[4 * i], &fill, 4);
    }
    const int left = gw < c ? (c - gw) / 2 : 0, top = gh < c ? (c - gh) / 2 : 0;
    for (int y = 0; y < gh && y + top < c; y++) {
        const int span = std::min(gw, c - left);
        memcpy(&icon_pixels[(size_t(y + top) * size_t(c) + size_t(left)) * bpp], &thumb[size_t(y) * size_t(gw) * bpp],
               size_t(span) * bpp);
    }

    if (icon_image) {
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
    icon_image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                              reinterpret_cast<char *>(icon_pixels.data()), unsigned(c), unsigned(c), 8, 0);
    if (!icon_image) return;
    icon_pixmap = XCreatePixmap(display, RootWindowOfScreen(screen), unsigned(w), unsigned(h), unsigned(depth));
    if (!image_gc) return;
    XSetForeground(display, image_gc, colors[0].pixel);
    XFillRectangle(display, icon_pixmap, image_gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(display, image_gc, foreground_pixel);
    XPutImage(display, icon_pixmap, image_gc, icon_image, 0, 0, (w - c) / 2, (h - c) / 2, unsigned(c), unsigned(c));
    XtVaSetValues(main_shell, XmNiconPixmap, icon_pixmap, nullptr);
}
