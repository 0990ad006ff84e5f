// Image-window callbacks and handlers: the drawing area's callbacks, the
// exposure handler, the image following the window's size, the pointer (the
// readout, the rubber bands and their profiles, panning, the beam centre, the
// Magnify window and the statistics box) and the popup-menu poster.
#include "windows/image_window.h"

#include "analysis/statistics.h"
#include "app/messages.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/pointer_state.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/readout.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/rubber_bands.h"
#include "windows/predictions_window.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"

#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Wheel buttons: up and left zoom the Magnify window in, down and right out.
constexpr unsigned int WHEEL_UP = 4, WHEEL_DOWN = 5, WHEEL_LEFT = 6, WHEEL_RIGHT = 7;

void erase_pointer_readout() { draw_readout(0, 0, 0, 0.0f, -1.0f); }

// The rubber bands of the image window: the shown image restores what they
// covered, and they are as wide on the screen as the line width in image pixels.
int band_width() { return std::max(1, saturate_round_to_int32(linewidth * scale_factor)); }

void erase_image_circle()
{
    int w = 0, h = 0;
    const unsigned char *buffer = band_restore_buffer(&w, &h);
    draw_circle_points(image_xwindow, image_gc, 0, 0, 0, 1, BAND_REMEMBERED, 0, buffer, w, h);
}

void forget_circle() { draw_circle_points(image_xwindow, image_gc, 0, 0, 0, 0, BAND_FORGET, 0, nullptr, 0, 0); }

void draw_marker_circle(int cx, int cy, int r)
{
    int w = 0, h = 0;
    const unsigned char *buffer = band_restore_buffer(&w, &h);
    draw_circle_points(image_xwindow, image_gc, cx, cy, r, band_width(), BAND_NEW, 1, buffer, w, h);
}

void erase_image_line()
{
    int w = 0, h = 0;
    const unsigned char *buffer = band_restore_buffer(&w, &h);
    draw_line_points(image_xwindow, image_gc, 0, 0, 0, 0, band_width(), 0, buffer, w, h, BAND_REMEMBERED);
}

void draw_line(int x0, int y0, int x1, int y1)
{
    int w = 0, h = 0;
    const unsigned char *buffer = band_restore_buffer(&w, &h);
    draw_line_points(image_xwindow, image_gc, x0, y0, x1, y1, band_width(), 1, buffer, w, h, BAND_NEW);
}

void redisplay_after_marking()
{
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height, depth,
              pixmap_width, pixmap_height);
}

bool is_circle_mode(int mode)
{
    return mode == RB_CIRCLE_THROUGH_PRESS || mode == RB_CIRCLE_ABOUT_PRESS || mode == RB_RADIAL;
}

// Shift + button 2: the beam centre on the pixel, shown in the Settings
// window as the user reads centres (their units and pixel convention), and
// the image with its overlays drawn again about it.
void set_beam_center_pixel(int px, int py)
{
    beam_x_px = px;
    beam_y_px = py;
    pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    show_beam_center_fields();
    redisplay_after_marking();
}

void wheel(unsigned int state, bool in)
{
    if (button2_dragging || (state & ControlMask)) return;
    const int factor = in ? magnification * 2 : magnification / 2;
    if (set_magnification(factor) == 1) draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
}

void press_image_button1(const XButtonEvent &b, int px, int py)
{
    const int x = b.x, y = b.y;
    if (ring_mode == RINGS_ANCHORED) {
        window_to_image_frac(x, y, &ring_anchor_x, &ring_anchor_y);
        redisplay_after_marking();
        draw_rings();
        if (use_pixmap && display && image_xwindow) XClearWindow(display, image_xwindow);
        press_x = x, press_y = y;
        erase_pointer_readout();
        return;
    }
    press_x = x, press_y = y;
    erase_pointer_readout();
    if (b.state & Button3Mask) return;
    if (b.state & ShiftMask) {
        measure_three_points(px, py);
        image_button_down = 0;
        return;
    }
    if (is_circle_mode(rb_mode)) {
        erase_image_circle();
        forget_circle();
        circle_radius = 0;
        circle_press_x = circle_center_x = x;
        circle_press_y = circle_center_y = y;
    } else if (rb_mode == RB_LINE) {
        erase_image_line();
        line_start_x = line_end_x = x;
        line_start_y = line_end_y = y;
    } else {
        fprintf(stderr, "Error: rb_mode=%d\n", rb_mode);
    }
}

void press_button3(const XButtonEvent &b, int px, int py)
{
    press_x = b.x, press_y = b.y;
    erase_pointer_readout();
    if (b.state & Button1Mask) return;
    if (b.state & ShiftMask) {
        raise_window(controlWindow);
        update_statistics_window(marimage.data, px, py, 1);
    } else {
        raise_window(magnifyWindow);
        draw_magnify(b.x, b.y, 0, 0, 1);
    }
}

// Button-1 release: the profile of the band, or for a short line a click
// that picks the spot under it.
void release_image_button1(const XButtonEvent &b)
{
    // A click that anchored the rings made no band.
    if (ring_mode == RINGS_ANCHORED) return;
    if (is_circle_mode(rb_mode)) {
        int cx = 0, cy = 0;
        window_to_image(circle_center_x, circle_center_y, &cx, &cy);
        const float s = float(scale_factor) != 0.0f ? float(scale_factor) : 1.0f;
        const int r = saturate_to_int32(std::nearbyint(float(circle_radius) / s));
        fprintf(stderr, "Center: %d %d Radius: %1.1f\n", cx, cy, double(r));
        raise_window(lineWindow);
        if (rb_mode == RB_RADIAL)
            plot_radial_profile(cx, cy, r, profile_sampling, plotmode);
        else
            plot_azimuthal_profile(cx, cy, r, profile_sampling, plotmode);
        line_window_mode = LINE_IMAGE_PROFILE;
    } else if (rb_mode == RB_LINE) {
        line_end_x = b.x, line_end_y = b.y;
        int sx = 0, sy = 0, ex = 0, ey = 0;
        window_to_image(line_start_x, line_start_y, &sx, &sy);
        window_to_image(line_end_x, line_end_y, &ex, &ey);
        const double length = std::nearbyint(vec_length(line_end_x - line_start_x, line_end_y - line_start_y));
        if (length <= 5) {
            find_reflection(sx, sy);
            return;
        }
        raise_window(lineWindow);
        plot_line_profile(sx, sy, ex, ey, linewidth, profile_sampling, plotmode);
        line_window_mode = LINE_IMAGE_PROFILE;
    } else {
        fprintf(stderr, "Bad rb_mode: %d\n", rb_mode);
    }
}

}  // namespace

void image_dA_createCallback(Widget, XtPointer, XtPointer) {}

void image_dA_destroyCallback(Widget, XtPointer, XtPointer) { end_program(0); }

void image_dA_resizeCallback(Widget, XtPointer, XtPointer)
{
    if (debug_mode) {
        fprintf(stderr, "Called image_dA_resizeCallback\n");
    }
}

void image_dA_exposeCallback(Widget, XtPointer, XtPointer) {}

void i_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    // The server repaints the exposed part from the background pixmap, which
    // holds no readout.
    readout_forget();
    if (event->xexpose.count != 0) return;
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
        float isigma =
            static_cast<float>(spot_i_over_sigma_quick(marimage.data, image_width, image_height, px, py));
        int value = 0;
        if (px >= 0 && px < image_width && py >= 0 && py < image_height)
            value = marimage.data[static_cast<size_t>(py) * static_cast<size_t>(image_width) + px];
        draw_readout(px, py, value, isigma, static_cast<float>(resolution));
    }
    // With Ctrl held the Magnify window follows the pointer.
    if (m.state & ControlMask) i_button3_motion_func(w, client, event, dispatch);
}

void i_button_press_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != ButtonPress) return;
    const XButtonEvent &b = event->xbutton;
    // A wheel step is no gesture: it must not end a drag in progress.
    if (b.button >= Button1 && b.button <= Button3) image_button_down = 1;
    int px = 0, py = 0;
    window_to_image(b.x, b.y, &px, &py);
    switch (b.button) {
    case Button1: press_image_button1(b, px, py); break;
    case Button2:
        if (b.state & ShiftMask) set_beam_center_pixel(px, py);
        press_x = b.x, press_y = b.y;
        erase_pointer_readout();
        break;
    case Button3: press_button3(b, px, py); break;
    case WHEEL_UP:
    case WHEEL_LEFT: wheel(b.state, true); break;
    case WHEEL_DOWN:
    case WHEEL_RIGHT: wheel(b.state, false); break;
    default: fprintf(stderr, "Pressed Unknown button.\n"); break;
    }
}

void i_button_release_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != ButtonRelease) return;
    const XButtonEvent &b = event->xbutton;
    if (b.button >= WHEEL_UP && b.button <= WHEEL_RIGHT) return;  // the wheel's steps act on the press
    if (!image_button_down) {
        button2_dragging = 0;
        return;
    }
    image_button_down = 0;
    switch (b.button) {
    case Button1: release_image_button1(b); break;
    case Button2: button2_dragging = 0; break;
    case Button3:
        if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) magnify_histogram();
        break;
    default: fprintf(stderr, "Release Unknown button\n"); break;
    }
}

void i_button1_motion_func(Widget w, XtPointer client, XEvent *event, Boolean *dispatch)
{
    if (!event || ring_mode == RINGS_ANCHORED) return;
    const XMotionEvent &m = event->xmotion;
    if (m.state & Button3Mask) {
        i_button2_motion_func(w, client, event, dispatch);
        return;
    }
    if (m.state & ShiftMask) return;  // the press went to the three-point measurement
    const int x = m.x, y = m.y;
    switch (rb_mode) {
    case RB_LINE:
        erase_image_line();
        line_end_x = x, line_end_y = y;
        draw_line(line_start_x, line_start_y, x, y);
        break;
    case RB_CIRCLE_THROUGH_PRESS: {
        // The circle passes through the press point; its centre follows the pointer.
        erase_image_circle();
        const int r = int(vec_length(x - circle_press_x, y - circle_press_y) + 0.5);
        circle_radius = r;
        circle_center_x = x, circle_center_y = y;
        draw_marker_circle(x, y, r);
        break;
    }
    case RB_CIRCLE_ABOUT_PRESS:
    case RB_RADIAL: {
        erase_image_circle();
        const int r = int(vec_length(x - circle_center_x, y - circle_center_y) + 0.5);
        circle_radius = r;
        draw_marker_circle(circle_center_x, circle_center_y, r);
        break;
    }
    default: fprintf(stderr, "Error: value= %d\n", rb_mode); break;
    }
}

// Panning: the drawing area follows the pointer, keeping at least 10 pixels
// of it, and of the frame it shows, inside the visible area on every side.
void i_button2_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    button2_dragging = 1;
    if (debug_mode) fprintf(stderr, "Called i_button2_motion_func\n");
    const XMotionEvent &m = event->xmotion;
    pan_drawing_area(drawing_area_x + (m.x - press_x), drawing_area_y + (m.y - press_y));
}

// The Magnify window follows the pointer; its values are written once the
// pointer rests.
void i_button3_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XMotionEvent &m = event->xmotion;
    if (m.state & Button1Mask) return;
    if (debug_mode) fprintf(stderr, "Called i_button3_motion_func\n");
    stop_mag_value_timer();
    start_mag_value_timer();
    draw_magnify(m.x, m.y, 0, 0, 0);
    if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) magnify_histogram();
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
