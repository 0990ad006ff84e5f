// Keyboard commands of the image and Magnify windows: a typed "x y" and
// Return centres the Magnify window on that pixel; single keys give the help
// text, contrast from the histogram of what is on screen, the predictions,
// the Load window, the 3-D view's switches and arrow keys that move the
// pointer or the circle band by one pixel. And the main shell's map and unmap.
#include "windows/image_window.h"

#include "app/icon.h"
#include "app/key_bindings.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rubber_bands.h"
#include "imagedisplay/readout.h"
#include "imagedisplay/view3d.h"
#include "windows/control_window.h"
#include "windows/magnify_window.h"
#include "windows/predictions_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Turns key presses in two drawing windows into actions, and tracks whether the main shell is
// mapped. Each press goes through i_keypress_win_func twice over: its character is offered to the
// typed position kept here between presses, then its keysym is looked up in image_key_bindings.
// The commands there share one signature and use the widget to tell the windows apart. They work
// through global display state: the contrast keys set contrast_min and contrast_max and then
// redraw, the 3-D keys change a setting and redraw the magnified region, and the arrows move a
// circle's stored centre or just the pointer.
char typed_keys[TYPED_KEYS_SIZE] = "";

namespace {

// Without the null test, a null widget would count as the Magnify window while magnify_drawingArea
// is itself null.
bool in_magnify(Widget w) { return w && w == magnify_drawingArea; }

// The text is kept by hand, apart from the key table, so a new row there needs its line here too.
void print_help(Widget w, XKeyEvent *)
{
    fprintf(stderr, "\n");
    if (in_magnify(w)) {
        fprintf(stderr, "f - Raise File Load Window\n");
        fprintf(stderr, "h - Adjust histogram contrast\n");
    } else {
        fprintf(stderr, "f - Raise File Load Window\n");
        fprintf(stderr, "h - Adjust histogram contrast (Image Window)\n");
        fprintf(stderr, "m - Adjust histogram contrast (Magnify Window)\n");
    }
    fprintf(stderr, "p - Toggle prediction display on / off\n");
    fprintf(stderr, "r - Reset orientation of 3-D display \n");
    fprintf(stderr, "Arrow Keys - Adjust cursor\n");
    if (use_gl) {
        fprintf(stderr, "\nFor 3-D with OpenGL:\n");
        fprintf(stderr, "l - Toggle lighting on / off\n");
        fprintf(stderr, "s - Toggle smoothing on / off\n");
        fprintf(stderr, "w - Toggle wire mesh / surface\n");
    }
}

void raise_load_window(Widget, XKeyEvent *) { raise_window(fc_dialog); }

void erase_key_readout() { draw_readout(0, 0, 0, 0.0f, -1.0f); }

// Contrast from the histogram of the magnified region (of_region) or of the
// part of the image the image window shows; fraction: the upper tail's share.
void histogram_contrast(bool of_region, double fraction)
{
    if (!marimage.data) return;
    // Multiplied in 64 bits so that a large region cannot overflow int. If the region is empty or
    // alloc_mag_idata does not return 1, the visible part of the image is used instead, with the
    // same fraction.
    const int64_t cells = int64_t(mag_region_width) * mag_region_height;
    if (of_region && cells > 0 && alloc_mag_idata(size_t(cells)) == 1) {
        extract_box(marimage.data, image_width, image_height, mag_region_data, mag_region_width, mag_region_height,
                    mag_region_x, mag_region_y);
        histogram_region(mag_region_data, mag_region_width, mag_region_height, 0, 0, mag_region_width,
                         mag_region_height, mesh_histogram, HIST_BINS - 2);
        mag_hist_offset = hist_offset;
        mag_hist_factor = hist_factor;
    } else {
        const double s = scale_factor > 0 ? scale_factor : 1.0;
        const double ox = drawing_area_x + image_offset_x, oy = drawing_area_y + image_offset_y;
        // Undoes the window's offset and scale to get image pixels. With s = 2, ox = -100 and a
        // window 601 wide, x0 is 50 and x1 is 300 + 50 = 350.
        const int x0 = int(std::nearbyint(-ox / s)), y0 = int(std::nearbyint(-oy / s));
        const int x1 = int(std::nearbyint(double(float(image_window_width - 1) / float(s)) - ox / s));
        const int y1 = int(std::nearbyint(double(float(image_window_height - 1) / float(s)) - oy / s));
        histogram_region(marimage.data, image_width, image_height, x0, y0, x1, y1, mesh_histogram, HIST_BINS - 2);
    }
    // A flat region has no spread to take thresholds from, so the range is opened by one on each
    // side: all pixels at 500 give 499 to 501.
    if (region_max == region_min) {
        contrast_max = region_max + 1;
        contrast_min = region_min - 1;
    } else {
        contrast_max = hist_upper_threshold(mesh_histogram, HIST_BINS - 1, fraction);
        contrast_min = hist_lower_threshold(mesh_histogram, HIST_BINS - 1);
    }
    // The two thresholds come from separate calls and may cross; the code below relies on
    // contrast_max being the larger.
    if (contrast_max < contrast_min) std::swap(contrast_max, contrast_min);
    // The larger bound decides the form of both fields.
    if (std::abs(double(contrast_max)) <= 100000) {
        set_text_int(cmax_textField, contrast_max);
        set_text_int(cmin_textField, contrast_min);
    } else {
        set_text_exp(cmax_textField, contrast_max);
        set_text_exp(cmin_textField, contrast_min);
    }
    // Stays set until the last line of the function, so a return added in between would leave the
    // busy state on.
    set_busy(veskworking_text, 1);
    if (contrast_slider) XmScaleSetValue(contrast_slider, 50);
    // Setting the scale's value from code does not run its callbacks, hence the direct call once
    // the slider is back at its middle.
    contrast_dragCb(nullptr, nullptr, nullptr);
    if (debug_mode) fprintf(stderr, "Calling redraw_image\n");
    redraw_image();
    if (line_window_mode == LINE_IMAGE_HISTOGRAM || line_window_mode == LINE_MAGNIFY_HISTOGRAM) {
        const double bins = 2.0 * (contrast_max + hist_offset) * hist_factor;
        // Limited to 0..65535 before the cast to int: contrast_max 40000 with offset 0 and factor
        // 1 gives 80000, which becomes 65535.
        const int last = bins >= 65535 ? 65535 : bins <= 0 ? 0 : int(bins);
        draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, last, -1, -1,
                       HISTOGRAM_FULL_REDRAW);
    }
    erase_key_readout();
    set_busy(veskworking_text, 0);
}

void contrast_here(Widget w, XKeyEvent *)
{
    if (in_magnify(w))
        histogram_contrast(true, -1.0);
    else
        histogram_contrast(false, 0.0008);
}

// Takes the magnified region whichever window has the key, so in the Magnify window this and
// contrast_here do the same.
void contrast_of_region(Widget, XKeyEvent *) { histogram_contrast(true, -1.0); }

void toggle_predictions(Widget, XKeyEvent *)
{
    // The callback reads the toggle's present state, so the toggle follows after.
    show_predictions_armCb(nullptr, nullptr, nullptr);
    // The last argument, False, changes the button without notifying its callbacks, since the call
    // above has already done the work.
    if (showPredtoggleButton)
        XmToggleButtonSetState(showPredtoggleButton, XmToggleButtonGetState(showPredtoggleButton) ? False : True,
                               False);
    erase_key_readout();
}

void redraw_region() { draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1); }

void reset_view(Widget, XKeyEvent *)
{
    // Orientation and both shifts are reset before the one redraw, so a single drawing shows them
    // all.
    reset_3d_orientation();
    view_shift_x = view_shift_y = 0;
    redraw_region();
}

// Any nonzero value counts as on: 2 becomes 0, then 1 at the next press.
void toggle(int *flag)
{
    *flag = *flag == 0 ? 1 : 0;
    redraw_region();
}

void toggle_lighting(Widget, XKeyEvent *) { toggle(&gl_lighting); }
void toggle_smoothing(Widget, XKeyEvent *) { toggle(&gl_smooth); }
void toggle_lines(Widget, XKeyEvent *) { toggle(&gl_lines); }

void warp_pointer(int dx, int dy)
{
    // With None as destination window, X moves the pointer relative to where it is, so dx and dy
    // are steps, not a position.
    if (display && (dx || dy)) XWarpPointer(display, None, None, 0, 0, 0, 0, dx, dy);
}

// The restore buffer and size of the image window's bands.
unsigned char *shown_image_pixels() { return scale_factor == 1.0 ? marimage.pixel_image : marimage.ximage_data; }
int shown_side_of(int side) { return int(std::nearbyint(float(side) * float(scale_factor))); }

void arrow_key(Widget w, XKeyEvent *event)
{
    int dx = 0, dy = 0;
    // Index 0 is the key's unshifted keysym, so Shift does not matter here; a key whose first
    // keysym is no arrow changes nothing.
    switch (XLookupKeysym(event, 0)) {
    case XK_Left: dx = -1; break;
    case XK_Right: dx = 1; break;
    case XK_Up: dy = -1; break;
    case XK_Down: dy = 1; break;
    default: return;
    }
    const bool circle =
        rb_mode == RB_CIRCLE_THROUGH_PRESS || rb_mode == RB_CIRCLE_ABOUT_PRESS || rb_mode == RB_RADIAL;
    if (!circle) {
        warp_pointer(dx, dy);
        return;
    }
    if (!in_magnify(w)) {
        const int width = int(std::nearbyint(linewidth * scale_factor));
        const int W = shown_side_of(image_width), H = shown_side_of(image_height);
        // The old band is dealt with before the centre moves and the new one drawn after. Both
        // calls need the pixels and sides of the image at its shown size.
        draw_circle_points(image_xwindow, image_gc, 0, 0, 0, width, 4, 0, shown_image_pixels(), W, H);
        circle_center_x += dx;
        circle_center_y += dy;
        // Centre and press point move together, which keeps their distance equal to the radius:
        // centre 100 and press 130 become 101 and 131, still 30 apart.
        if (rb_mode == RB_CIRCLE_THROUGH_PRESS) {
            circle_press_x += dx;
            circle_press_y += dy;
        }
        draw_circle_points(image_xwindow, image_gc, circle_center_x, circle_center_y, circle_radius, width, 5, 1,
                           shown_image_pixels(), W, H);
        warp_pointer(dx, dy);
        int cx = 0, cy = 0;
        window_to_image(circle_center_x, circle_center_y, &cx, &cy);
        // The radius is held in window pixels and printed in image pixels: 45 at scale 2 is 22.5,
        // which nearbyint by default rounds to the even 22.
        const double s = scale_factor > 0 ? scale_factor : 1.0;
        fprintf(stderr, "Center: %d %d Radius: %1.1f\n", cx, cy, std::nearbyint(circle_radius / s));
        return;
    }
    // The same sequence on the Magnify window's own centre and press point; the image window's
    // circle stays where it is, and linewidth is passed unscaled.
    rubber_circle(magnify_xwindow, magnify_gc, -1000, -1000, -1000, linewidth, 4, 0);
    mag_circle_center_x += dx;
    mag_circle_center_y += dy;
    if (rb_mode == RB_CIRCLE_THROUGH_PRESS) {
        mag_circle_press_x += dx;
        mag_circle_press_y += dy;
    }
    rubber_circle(magnify_xwindow, magnify_gc, mag_circle_center_x, mag_circle_center_y, mag_circle_radius,
                  linewidth, 5, 1);
    warp_pointer(dx, dy);
    double cx = 0, cy = 0;
    magnify_to_image(mag_circle_center_x, mag_circle_center_y, &cx, &cy);
    const int mag = magnification > 0 ? magnification : 1;
    fprintf(stderr, "Center: %1.1f %1.1f Radius: %1.1f\n", cx, cy, double(mag_circle_radius / mag));
}

}  // namespace

// The first matching row wins, so a second row for the same keysym would never run. Only p has a
// row for its capital; the other letters act in lower case alone.
const key_binding image_key_bindings[] = {
    {XK_question, false, print_help},
    {XK_f, false, raise_load_window},
    {XK_h, true, contrast_here},
    {XK_m, true, contrast_of_region},
    {XK_p, false, toggle_predictions},
    {XK_P, false, toggle_predictions},
    {XK_r, true, reset_view},
    {XK_l, true, toggle_lighting},
    {XK_s, true, toggle_smoothing},
    {XK_w, true, toggle_lines},
    {XK_z, false, nullptr},  // reserved: does nothing
    {XK_Left, false, arrow_key},
    {XK_Right, false, arrow_key},
    {XK_Up, false, arrow_key},
    {XK_Down, false, arrow_key},
};
const size_t IMAGE_KEY_BINDING_COUNT = sizeof image_key_bindings / sizeof image_key_bindings[0];

void i_keypress_win_func(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != KeyPress) return;
    char character[2] = {0, 0};
    KeySym keysym = NoSymbol;
    // One byte is asked for and the second stays 0, because XLookupString does not terminate the
    // text.
    const int n = XLookupString(&event->xkey, character, 1, &keysym, nullptr);
    if (debug_mode)
        fprintf(stderr, "Called i_keypress_win_func, keysym=%d (\"%c\")\n", int(keysym), int(keysym & 0xff));

    // Stage 1: the digits of a typed position; Return centres the Magnify window.
    int x = 0, y = 0;
    // Keys that give no character, such as the arrows, skip this stage. Command letters pass
    // through without touching the buffer, so "12", h, " 34" and Return still give 12 34.
    if (n > 0 &&
        collect_typed_key(character[0], typed_keys, sizeof typed_keys, image_width, image_height, &x, &y)) {
        raise_window(magnifyWindow);
        draw_magnify_at_pixel(x, y, 1);
    }

    // Stage 2: the commands.
    const key_binding *row = find_key_binding(image_key_bindings, IMAGE_KEY_BINDING_COUNT, keysym);
    // The test of run is needed for the z row, whose command is null. Digits and Return normally
    // end here too, having no row.
    if (!row || !row->run || (row->needs_image && !image_shown)) return;
    row->run(w, &event->xkey);
}

void toplevel_map_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    if (event->type == UnmapNotify) {
        // The icon is made at each unmap, before the flag is set; a map only clears the flag, and
        // other events change nothing.
        make_icon_pixmap();
        main_iconified = 1;
    } else if (event->type == MapNotify) {
        main_iconified = 0;
    }
}
