// Image-window callbacks and handlers: the drawing area's callbacks, the
// exposure handler, the image following the window's size, the readout that
// follows the pointer and the popup-menu poster.
#include "windows/image_window.h"

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/readout.h"

#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <cstdio>
#include <cstdlib>

void image_dA_createCallback(Widget, XtPointer, XtPointer) {}

void image_dA_destroyCallback(Widget, XtPointer, XtPointer) { exit(0); }

void image_dA_resizeCallback(Widget, XtPointer, XtPointer)
{
    if (debug_mode) {
        fprintf(stderr, "Called image_dA_resizeCallback\n");
        fflush(stderr);
    }
}

void image_dA_exposeCallback(Widget, XtPointer, XtPointer) {}

void i_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->xexpose.count != 0) return;
    // Only the last of a series redraws; nothing to do when the server or the
    // backing pixmap keeps the contents.
    if (!image_shown || use_pixmap || backing_store) return;
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
    draw_beam_center(1);
}

// The visible area follows the window: buffers and backing pixmap for the new
// size, then (for a size change) the image again, refitted when the scale
// follows the window.
void imageWindow_resizeCallback(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called imageWindow_resizeCallback\n");
    if (!w || !event) return;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    image_window_width = width;
    image_window_height = height;

    if (alloc_zoom_buffers(image_width, image_height, 1) == -1) post_message("vesk: not enough memory...");
    if (make_image_pixmap() == 0) image_drawable = image_xwindow;
    if (direct_pixels && image_shown) scale_image_truecolor();
    if (!image_shown && image_pixmap && !no_pixmap && display && image_gc) {
        XSetForeground(display, image_gc, colors[0].pixel);
        XFillRectangle(display, image_pixmap, image_gc, 0, 0, unsigned(pixmap_width), unsigned(pixmap_height));
        XSetForeground(display, image_gc, foreground_pixel);
        if (image_xwindow) XClearWindow(display, image_xwindow);
    }
    if (event->type == ConfigureNotify)
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
}

void i_motion_func(Widget w, XtPointer client, XEvent *event, Boolean *dispatch)
{
    if (!image_shown || !event) return;
    const XMotionEvent &m = event->xmotion;
    int px = 0, py = 0;
    window_to_image(m.x, m.y, &px, &py);
    double resolution = 0.0;
    double dx = px - beam_x_px, dy = py - beam_y_px;
    if ((dx != 0.0 || dy != 0.0) && crystal_distance != 0.0) resolution = resolution_at(dx, dy);

    const bool button2 = (m.state & Button2Mask) != 0;
    const bool buttons13 = (m.state & Button1Mask) && (m.state & Button3Mask);
    if (!button2 && !buttons13 && marimage.data) {
        float isigma = static_cast<float>(
            spot_i_over_sigma_quick(marimage.data, image_width, image_height, px, py));
        int value = 0;
        if (px >= 0 && px < image_width && py >= 0 && py < image_height)
            value = marimage.data[static_cast<size_t>(py) * static_cast<size_t>(image_width) + px];
        draw_readout(px, py, value, isigma, static_cast<float>(resolution));
    }
    // With Ctrl held the Magnify window follows the pointer.
    if (m.state & ControlMask) i_button3_motion_func(w, client, event, dispatch);
}

void i_leave_win_func(Widget, XtPointer, XEvent *, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called i_leave_win_func.\n");
    draw_readout(0, 0, 0, 0.0f, -1.0f);
    typed_keys[0] = '\0';  // a typed position is for this window
}

void post_popup_menu(Widget, XtPointer popup_menu, XEvent *event, Boolean *)
{
    Widget menu = static_cast<Widget>(popup_menu);
    if (!menu || !event || event->type != ButtonPress) return;
    unsigned int which = 0;
    XtVaGetValues(menu, XmNwhichButton, &which, nullptr);
    if (event->xbutton.button != which) return;
    XmMenuPosition(menu, &event->xbutton);
    XtManageChild(menu);
}
