// Magnify-window callbacks and handlers: the exposures redraw the region and
// the beam centre's marker; the pointer makes the region a working surface
// (readout, rubber bands and profiles, panning, the beam centre, statistics,
// wheel zoom about the pointer; in the 3-D view rotation, shift, height and
// zoom); a new window size brings a new pixmap and buffer.
#include "windows/magnify_window.h"

#include "analysis/statistics.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rubber_bands.h"
#include "imagedisplay/readout.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/view3d.h"
#include "windows/image_window.h"
#include "windows/predictions_window.h"
#include "windows/statistics_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <X11/IntrinsicP.h>  // XtResizeWidget
#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Set by a press outside the 3-D view and cleared by the release. A press that has already done
// its work clears it early, and m_button_release_func then ignores the release.
int mag_button_down = 0;
// Window pixels, not image pixels. Press and centre are kept apart because in
// RB_CIRCLE_THROUGH_PRESS the centre follows the pointer while the press point stays on the
// circle.
int mag_circle_press_x = 0, mag_circle_press_y = 0, mag_circle_center_x = 0, mag_circle_center_y = 0;
int mag_circle_radius = 0;
int mag_line_start_x = 0, mag_line_start_y = 0, mag_line_end_x = 0, mag_line_end_y = 0;
// Outside the 3-D view mag_drag_x and mag_drag_y keep the press position for the whole drag; in
// the 3-D view each motion event moves them on to the latest position.
int mag_drag_x = 0, mag_drag_y = 0, mag_drag3_y = 0;
// The size magnify_buffer was allocated for. It can exceed the window's, since a smaller window
// keeps the old buffer.
int magnify_buffer_width = 0, magnify_buffer_height = 0;

void m_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    // A nonzero count means more exposures of the same series follow, so the redraw waits for the
    // last one.
    if (!event || event->xexpose.count != 0) return;
    if (debug_mode) {
        fprintf(stderr, "Called m_expose_func\n");
    }
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
}

void magnify_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    if (image_shown) draw_beam_center(0);
}

namespace {

bool in_3d() { return magnify_mode == MAGNIFY_3D; }

// The band width of a line: linewidth image pixels at the magnification.
int line_band_width() { return linewidth == 1 ? 1 : linewidth * magnification; }

// The arcball's point of a window position; the OpenGL view's axes run the
// other way.
void store_arcball_point(int x, int y)
{
    // Both axes run from -0.5 to 0.5 with 0 in the middle, and y is negated because window rows
    // count downwards. In a 400 x 400 window the position (300, 100) gives (0.25, 0.25). A size of
    // 0 is replaced by 1 to avoid dividing by it.
    double ax = double(x) / (magnify_width > 0 ? magnify_width : 1) - 0.5;
    double ay = -(double(y) / (magnify_height > 0 ? magnify_height : 1) - 0.5);
    if (use_gl) ax = -ax, ay = -ay;
    arcball_set_point(&view_rotation, ax, ay);
}

// The 3-D motion handlers test this first and leave the view unchanged when there is no region to
// draw.
bool region_empty() { return mag_region_width * mag_region_height <= 0; }

void redraw_image_window()
{
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height, depth,
              pixmap_width, pixmap_height);
}

// Each press and motion handler calls this, or its line counterpart, before it starts or draws the
// next band, so that no earlier band stays behind.
void erase_magnify_circle() { rubber_circle(magnify_xwindow, magnify_gc, -1000, -1000, -1000, linewidth, 4, 0); }
void erase_magnify_line()
{
    rubber_line(magnify_xwindow, magnify_gc, 0, 0, 0, 0, line_band_width(), 0, 0, 0, 0, 4);
}

// Wheel: twice or half the magnification about the pixel under the pointer.
void wheel_zoom(int x, int y, bool in)
{
    // The magnification has to change before magnify_to_image is called, because the conversion
    // below relies on the new value. Any result but 1 leaves the view as it is.
    if (set_magnification(in ? magnification * 2 : magnification / 2) != 1) return;
    // The pointer's place at the new magnification about the old centre; a
    // zoom out reads it at the mirrored point, so that the pixel under the
    // pointer stays where it was.
    const double mx = in ? x : (3.0 * magnify_width - 2.0 * x) * 0.25;
    // With a width of 400 and the pointer at x = 300, a zoom out reads x = (1200 - 600) / 4 = 150:
    // half the pointer's distance from the middle, on the other side. At the halved magnification
    // those 50 window pixels span as many image pixels as the pointer's 100 did before, which is
    // how far the centre must move away.
    const double my = in ? y : (3.0 * magnify_height - 2.0 * y) * 0.25;
    double ix = 0, iy = 0;
    magnify_to_image(mx, my, &ix, &iy);
    // floor(v + 0.5) also rounds correctly left of or above the image, where a plain int() would
    // cut towards zero: -1.7 becomes -2, not -1.
    draw_magnify_at_pixel(int(std::floor(ix + 0.5)), int(std::floor(iy + 0.5)), 1);
}

void press_3d(const XButtonEvent &b)
{
    switch (b.button) {
    case 1:
        // The arcball needs its start point before the drag begins; m_button1_motion_func then
        // feeds it further points and the release ends it.
        store_arcball_point(b.x, b.y);
        arcball_begin_drag(&view_rotation);
        break;
    case 2:
        mag_drag_x = b.x;
        mag_drag_y = b.y;
        break;
    case 3:
        mag_drag3_y = b.y;
        if (b.state & ShiftMask) raise_window(controlWindow);
        break;
    case 4:
    case 6:
    case 5:
    case 7: {
        // The wheel is ignored while a button 2 drag is moving the view or while Control is held.
        if (button2_dragging || (b.state & ControlMask)) break;
        const bool in = b.button == 4 || b.button == 6;
        // Here the zoom keeps the centre and takes no account of the pointer, unlike wheel_zoom.
        if (set_magnification(in ? magnification * 2 : magnification / 2) == 1)
            draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
        break;
    }
    default: fprintf(stderr, "Pressed Unknown button...\n"); break;
    }
}

void press_magnify_button1(const XButtonEvent &b, double ix, double iy)
{
    if (magnify_mode == MAGNIFY_VALUES) return;
    // Anchored rings come before the Shift test, so in this mode every button 1 press moves the
    // anchor, with or without Shift.
    if (ring_mode == RINGS_ANCHORED) {
        ring_anchor_x = ix;
        ring_anchor_y = iy;
        redraw_image_window();
        draw_rings();
        if (use_pixmap && display && image_xwindow) XClearWindow(display, image_xwindow);
        press_x = b.x;
        press_y = b.y;
        draw_readout(0, 0, 0, 0.0f, -1.0f);
        // The click anchored the rings: its release plots nothing.
        mag_button_down = 0;
        return;
    }
    // The motion and release handlers test Shift as well, so a measuring click neither draws a
    // band nor plots a profile while the key is held.
    if (b.state & ShiftMask) {
        measure_three_points(ix, iy);
        return;
    }
    switch (rb_mode) {
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS:
    case RB_RADIAL:
        erase_magnify_circle();
        rubber_circle(magnify_xwindow, magnify_gc, 0, 0, 0, 0, 3, 0);
        mag_circle_press_x = mag_circle_center_x = b.x;
        mag_circle_press_y = mag_circle_center_y = b.y;
        // A radius of 0 makes a press without motion count as a click when the button is released.
        mag_circle_radius = 0;
        break;
    case RB_LINE:
        erase_magnify_line();
        // Start and end coincide until the pointer moves, so a plain click has length 0.
        mag_line_start_x = mag_line_end_x = b.x;
        mag_line_start_y = mag_line_end_y = b.y;
        break;
    default: fprintf(stderr, "Error: rb_mode=%d\n", rb_mode); break;
    }
}

void release_magnify_button1(const XButtonEvent &b)
{
    if (magnify_mode == MAGNIFY_VALUES || (b.state & ShiftMask)) return;
    // Guards the divisions below against a magnification of 0.
    const int mag = magnification > 0 ? magnification : 1;
    switch (rb_mode) {
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS:
    case RB_RADIAL: {
        double cx = 0, cy = 0;
        magnify_to_image(mag_circle_center_x, mag_circle_center_y, &cx, &cy);
        // A circle of at most 4 window pixels is taken as a click and looks for a reflection at
        // its centre; a larger one plots a profile.
        if (mag_circle_radius <= 4) {
            find_reflection(int(cx), int(cy));
        } else {
            // Converts the radius to image pixels, rounded to nearest: 30 window pixels at
            // magnification 4 give (30 + 2) / 4 = 8.
            const int r = (mag_circle_radius + mag / 2) / mag;
            raise_window(lineWindow);
            if (rb_mode == RB_RADIAL)
                plot_radial_profile(cx, cy, r, profile_sampling, plotmode);
            else
                plot_azimuthal_profile(cx, cy, r, profile_sampling, plotmode);
            // Records that the line window now holds a profile. Panning and resizing redraw the
            // histogram only in LINE_MAGNIFY_HISTOGRAM mode, so they leave this plot alone.
            line_window_mode = LINE_MAGNIFY_PROFILE;
        }
        fprintf(stderr, "Center: %1.1f %1.1f Radius: %d\n", cx, cy, mag_circle_radius / mag);
        break;
    }
    case RB_LINE: {
        double sx = 0, sy = 0;
        magnify_to_image(mag_line_start_x, mag_line_start_y, &sx, &sy);
        // The length is in window pixels and rounded before the test: 5.4 becomes 5 and counts as
        // a click, 5.6 becomes 6 and plots a profile.
        const double length =
            std::nearbyint(vec_length(mag_line_end_x - mag_line_start_x, mag_line_end_y - mag_line_start_y));
        if (length <= 5) {
            find_reflection(int(sx), int(sy));
            break;
        }
        double ex = 0, ey = 0;
        magnify_to_image(mag_line_end_x, mag_line_end_y, &ex, &ey);
        raise_window(lineWindow);
        plot_line_profile(sx, sy, ex, ey, linewidth, profile_sampling, plotmode);
        line_window_mode = LINE_MAGNIFY_PROFILE;
        break;
    }
    default: fprintf(stderr, "Bad rb_mode: %d\n", rb_mode); break;
    }
}

}  // namespace

void m_button_press_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XButtonEvent &b = event->xbutton;
    // The 3-D view takes its presses before mag_button_down is set; the release handler likewise
    // branches on the view first.
    if (in_3d()) {
        press_3d(b);
        return;
    }
    // Set before the dispatch, because press_magnify_button1 may clear it again.
    mag_button_down = 1;
    double ix = 0, iy = 0;
    magnify_to_image(b.x, b.y, &ix, &iy);
    switch (b.button) {
    case 1: press_magnify_button1(b, ix, iy); break;
    case 2:
        if (b.state & ShiftMask) {
            // The beam centre at a fractional pixel; the fields show whole pixels.
            beam_x_px = ix;
            beam_y_px = iy;
            set_text_int(beam_x_textField, int(ix));
            set_text_int(beam_y_textField, int(iy));
            redraw_image_window();
        }
        // The pan in m_button2_motion_func is measured from this point.
        mag_drag_x = b.x;
        mag_drag_y = b.y;
        break;
    case 3: {
        const int px = int(ix + 0.5), py = int(iy + 0.5);
        const bool mark = (b.state & ShiftMask) != 0;
        if (mark) raise_window(controlWindow);
        // The last argument is 1 only for a Shift press; dragging with button 3 updates the same
        // window with 0.
        update_statistics_window(marimage.data, px, py, mark ? 1 : 0);
        break;
    }
    case 4:
    case 6:
    case 5:
    case 7:
        if (button2_dragging || (b.state & ControlMask)) break;
        wheel_zoom(b.x, b.y, b.button == 4 || b.button == 6);
        break;
    default: fprintf(stderr, "Pressed Unknown button....\n"); break;
    }
}

void m_button_release_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XButtonEvent &b = event->xbutton;
    button2_dragging = 0;
    if (in_3d()) {
        // The final pointer position goes in before the drag is closed, so the rotation ends where
        // the button was released.
        store_arcball_point(b.x, b.y);
        arcball_end_drag(&view_rotation);
        return;
    }
    // Drops a release that has no press of its own, such as one whose press happened in the 3-D
    // view before the mode changed.
    if (!mag_button_down) return;
    mag_button_down = 0;
    switch (b.button) {
    case 1: release_magnify_button1(b); break;
    // Passes no offset: the motion events have already sent the movement.
    case 2: draw_magnify(MAGNIFY_MARK_DRAG, MAGNIFY_MARK_DRAG, 0, 0, 1); break;
    case 3:
    case 4:
    case 5:
    case 6:
    // Button 3 and the wheel do their work on the press, so nothing is left to do here.
    case 7: break;
    default: fprintf(stderr, "Released Unknown button: %d\n", int(b.button)); break;
    }
}

void m_button1_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XMotionEvent &m = event->xmotion;
    // This test stands before the 3-D branch, so Shift and anchored rings hold back the rotation
    // too.
    if (magnify_mode == MAGNIFY_VALUES || ring_mode == RINGS_ANCHORED || (m.state & ShiftMask)) return;
    if (in_3d()) {
        if (region_empty()) return;
        store_arcball_point(m.x, m.y);
        arcball_update(&view_rotation);
        double rotation[16];
        arcball_get_matrix(&view_rotation, rotation);
        // Copies the upper left 3 x 3 part of the 4 x 4 matrix, dropping the fourth row and
        // column. Row 1, column 2 goes from index 6 to index 5.
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++) view_matrix[3 * r + k] = rotation[4 * r + k];
        redraw_mesh();
        return;
    }
    switch (rb_mode) {
    case RB_LINE:
        erase_magnify_line();
        // The end is stored as well as drawn, because the release handler takes the profile's end
        // from it and not from its own event.
        mag_line_end_x = m.x;
        mag_line_end_y = m.y;
        rubber_line(magnify_xwindow, magnify_gc, mag_line_start_x, mag_line_start_y, m.x, m.y, line_band_width(),
                    1, 0, 0, 0, 5);
        break;
    case RB_CIRCLE_THROUGH_PRESS: {
        erase_magnify_circle();
        // The centre sits at the pointer and the radius reaches back to the press, which therefore
        // stays on the circle. A press at (100, 100) and a pointer at (103, 104) give radius 5.
        const int r = int(vec_length(m.x - mag_circle_press_x, m.y - mag_circle_press_y) + 0.5);
        mag_circle_radius = r;
        mag_circle_center_x = m.x;
        mag_circle_center_y = m.y;
        rubber_circle(magnify_xwindow, magnify_gc, m.x, m.y, r, linewidth, 5, 1);
        break;
    }
    case RB_CIRCLE_ABOUT_PRESS:
    case RB_RADIAL: {
        erase_magnify_circle();
        // Here the centre stays where the press put it and only the radius follows the pointer.
        const int r = int(vec_length(m.x - mag_circle_center_x, m.y - mag_circle_center_y) + 0.5);
        mag_circle_radius = r;
        rubber_circle(magnify_xwindow, magnify_gc, mag_circle_center_x, mag_circle_center_y, r, linewidth, 5, 1);
        break;
    }
    default: break;
    }
}

void m_button2_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XMotionEvent &m = event->xmotion;
    // Blocks wheel zooming during the drag; the release handler resets it.
    button2_dragging = 1;
    if (in_3d()) {
        if (region_empty()) return;
        // Horizontal movement shifts along the view's first axis, vertical
        // along its second.
        view_shift_y += mag_drag_x - m.x;
        view_shift_x += mag_drag_y - m.y;
        // The shift adds up step by step, so the reference must move on with each event or earlier
        // movement would be counted again.
        mag_drag_x = m.x;
        mag_drag_y = m.y;
        // With Shift held the shift still accumulates, but the mesh is not redrawn until a later
        // redraw.
        if (!(m.state & ShiftMask)) redraw_mesh();
        return;
    }
    // In the values view one image pixel fills a cell, so the cell width takes the place of the
    // magnification. The lower limit of 1 prevents a division by zero.
    int divisor = magnify_mode == MAGNIFY_VALUES ? mag_cell_width : magnification;
    if (divisor < 1) divisor = 1;
    // The whole distance since the press, because mag_drag_x is not moved here; rounding errors
    // thus do not pile up. From 200 to 170 at magnification 8 gives 30 / 8 = 3.75, so 4 pixels;
    // dragging left or up gives positive offsets.
    const int dx = int(std::nearbyint(double(mag_drag_x - m.x) / divisor));
    const int dy = int(std::nearbyint(double(mag_drag_y - m.y) / divisor));
    // Stopping before starting restarts the timer at every motion event.
    stop_mag_value_timer();
    start_mag_value_timer();
    draw_magnify(MAGNIFY_MOVE_BY, MAGNIFY_MOVE_BY, dx, dy, 0);
    if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) magnify_histogram();
}

void m_button3_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called m_button3_motion_func\n");
    if (!event) return;
    const XMotionEvent &m = event->xmotion;
    if (in_3d()) {
        if (region_empty()) return;
        // Control selects the zoom, otherwise the height scale changes. A drag from y = 200 to y =
        // 190 adds 10 to the one chosen.
        double &target = (m.state & ControlMask) ? view_zoom : view_height_scale;
        target += mag_drag3_y - m.y;  // upwards enlarges
        mag_drag3_y = m.y;
        redraw_mesh();
        return;
    }
    double ix = 0, iy = 0;
    magnify_to_image(m.x, m.y, &ix, &iy);
    update_statistics_window(marimage.data, int(ix + 0.5), int(iy + 0.5), 0);
}

void m_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || !image_shown || magnify_mode == MAGNIFY_VALUES || in_3d()) return;
    const XMotionEvent &m = event->xmotion;
    // No readout while button 2 is held, since the region may be moving under the pointer.
    if (m.state & Button2Mask) return;
    double ix = 0, iy = 0;
    magnify_to_image(m.x, m.y, &ix, &iy);
    const int px = int(std::nearbyint(ix)), py = int(std::nearbyint(iy));
    double resolution = 0.0;
    const double dx = px - beam_x_px, dy = py - beam_y_px;
    // The resolution stays 0 exactly at the beam centre and when no crystal distance is set.
    if ((dx != 0.0 || dy != 0.0) && crystal_distance != 0.0) resolution = resolution_at(dx, dy);
    int value = 0;
    float isigma = 0.0f;
    // The pointer may lie beyond the image's edge; value and I/sigma then stay 0 and the data is
    // not read. The index is widened before multiplying so that a large image cannot overflow an
    // int.
    if (marimage.data && px >= 0 && px < image_width && py >= 0 && py < image_height) {
        value = marimage.data[size_t(py) * size_t(image_width) + size_t(px)];
        isigma = float(spot_i_over_sigma(marimage.data, image_width, image_height, px, py, 1));
    }
    draw_readout(px, py, value, isigma, float(resolution));
}

void m_enter_win_func(Widget, XtPointer, XEvent *, Boolean *) {}

void m_leave_win_func(Widget, XtPointer, XEvent *, Boolean *)
{
    if (!in_3d()) draw_readout(0, 0, 0, 0.0f, -1.0f);
}

namespace {

// A buffer of width x height display pixels, or null when the size is refused
// or memory runs out.
unsigned char *new_magnify_buffer(int width, int height)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) return nullptr;
    // A pixel depth not yet known counts as one byte. A result of 0 bytes gives null rather than a
    // call to malloc.
    const size_t bytes = checked_bytes(int64_t(count), size_t(bytes_per_pixel > 0 ? bytes_per_pixel : 1));
    return bytes ? static_cast<unsigned char *>(malloc(bytes)) : nullptr;
}

// The buffer for the present window size; false when the drawing must stop
// (the window size then names what the buffer holds).
bool grow_magnify_buffer()
{
    if (!magnify_buffer) {
        magnify_buffer = new_magnify_buffer(magnify_width, magnify_height);
        if (!magnify_buffer) {
            fprintf(stderr, "vesk: magnify: Not enough memory...\n");
            return false;
        }
        magnify_buffer_width = magnify_width;
        magnify_buffer_height = magnify_height;
        return true;
    }
    // Compares pixel counts, not sides: a buffer made for 800 x 600 (480000) also serves 1000 x
    // 400 (400000). The products are taken in 64 bits to avoid overflow.
    if (int64_t(magnify_width) * magnify_height <= int64_t(magnify_buffer_width) * magnify_buffer_height)
        return true;
    // The old buffer stays in use until the new one exists.
    unsigned char *grown = new_magnify_buffer(magnify_width, magnify_height);
    if (!grown) {
        post_message("vesk: magnify: not enough memory...");
        magnify_width = magnify_buffer_width;
        magnify_height = magnify_buffer_height;
        return false;
    }
    free(magnify_buffer);
    magnify_buffer = grown;
    magnify_buffer_width = magnify_width;
    magnify_buffer_height = magnify_height;
    return true;
}

}  // namespace

void make_magnify_pixmap()
{
    if (!display || !magnify_xwindow || !magnify_gc) return;
    // The old pixmap's id is invalid from here on, so the window background, the tile and
    // magnify_drawable are all set again below.
    if (magnify_pixmap) XFreePixmap(display, magnify_pixmap);
    const int width = magnify_width > 0 ? magnify_width : 1, height = magnify_height > 0 ? magnify_height : 1;
    magnify_pixmap = XCreatePixmap(display, magnify_xwindow, unsigned(width), unsigned(height), unsigned(depth));
    XSetWindowAttributes attr;
    attr.background_pixmap = magnify_pixmap;
    attr.backing_store = NotUseful;
    // With the pixmap as its background, the window is repainted from it by the X server on
    // exposure and by XClearWindow.
    XChangeWindowAttributes(display, magnify_xwindow, CWBackPixmap | CWBackingStore, &attr);
    XSetTile(display, magnify_gc, magnify_pixmap);
    if (magnify_drawingArea) XtResizeWidget(magnify_drawingArea, Dimension(width), Dimension(height), 0);
    magnify_drawable = magnify_pixmap;
}

void magnifyWindow_resizeCallback(Widget w, XtPointer, XEvent *, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called magnifyWindow_resizeCallback\n");
    if (!w || !display) return;
    Dimension width = 0, height = 0;
    // Xt writes values of type Dimension through these pointers, so the variables must have that
    // type and not int.
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    if (width == 0 || height == 0) return;  // not laid out yet
    magnify_width = width;
    magnify_height = height;

    // Needs the new magnify_width and magnify_height, and must precede draw_magnify, which would
    // otherwise draw at the old pixmap's size.
    make_magnify_pixmap();
    if (!grow_magnify_buffer()) return;

    XFlush(display);
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    if (!use_gl && magnify_xwindow) {
        // Clearing brings the freshly drawn pixmap to the window. The beam centre's marker follows
        // it, because clearing wipes whatever was drawn on the window itself.
        XClearWindow(display, magnify_xwindow);
        if (image_shown) draw_beam_center(0);
    }
    if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) magnify_histogram();
    if (in_3d()) redraw_mesh();
    if (!image_shown && magnify_pixmap && magnify_gc) {
        // Without an image the pixmap is filled with the first colour, since a new pixmap's
        // contents are undefined. The foreground is restored afterwards because other drawing
        // shares this graphics context.
        XSetForeground(display, magnify_gc, colors[0].pixel);
        XFillRectangle(display, magnify_pixmap, magnify_gc, 0, 0, unsigned(magnify_width > 0 ? magnify_width : 1),
                       unsigned(magnify_height > 0 ? magnify_height : 1));
        XSetForeground(display, magnify_gc, foreground_pixel);
        if (magnify_xwindow) XClearWindow(display, magnify_xwindow);
    }
}
