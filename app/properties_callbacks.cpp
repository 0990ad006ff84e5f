// Properties-window callbacks: the values behind the window's controls, and
// what is on screen brought up to date with them: the rubber band at a new
// width, the profile recomputed with the new width, interpolation, sampling
// or style, the image redrawn with new overload or underload marking or a new
// number of colour levels, the rings switched, the image read again with its
// slabs summed or averaged.
#include "windows/properties_window.h"

#include "app/display_init.h"
#include "app/field_values.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/rubber_bands.h"
#include "windows/image_window.h"
#include "windows/line_window.h"
#include "windows/load_window.h"
#include "windows/frame.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// A band wider than this would only slow the profile down: no detector needs it.
constexpr int MAX_LINE_WIDTH = 1000;
const field_range line_width_range = {"Thickness", double(INT_MIN), double(MAX_LINE_WIDTH), false, true};
const field_range overload_range = {"Show Pixels >", double(INT_MIN), double(INT_MAX), false, false};
const field_range underload_range = {"Show Pixels <", double(INT_MIN), double(INT_MAX), false, false};

void show_whole_number(Widget w, double v) { set_text_int(w, saturate_to_int32(v)); }

bool shows_profile() { return line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE; }

// ---- The rubber band of the profile -------------------------------------------

// The image window's display size and the buffer an erase restores from.
int display_side(int side) { return static_cast<int>(std::lrint(float(side) * float(scale_factor))); }
unsigned char *restore_buffer() { return scale_factor == 1.0 ? marimage.pixel_image : marimage.ximage_data; }
int image_band_width() { return static_cast<int>(std::lrint(linewidth * scale_factor)); }
// The Magnify window's line band: the width times the magnification, 1 stays 1.
int magnify_band_width() { return linewidth == 1 ? 1 : linewidth * magnification; }

// Draws (draw 1) or erases (0) the remembered band of the window the profile
// came from.
void band(int draw)
{
    const bool circle =
        rb_mode == RB_CIRCLE_THROUGH_PRESS || rb_mode == RB_CIRCLE_ABOUT_PRESS || rb_mode == RB_RADIAL;
    if (line_window_mode == LINE_IMAGE_PROFILE) {
        if (circle)
            draw_circle_points(image_xwindow, image_gc, 0, 0, 0, draw ? image_band_width() : 1, 4, draw,
                               restore_buffer(), display_side(image_width), display_side(image_height));
        else if (rb_mode == RB_LINE)
            draw_line_points(image_xwindow, image_gc, 0, 0, 0, 0, image_band_width(), draw, nullptr,
                             display_side(image_width), display_side(image_height), 4);
        else
            fprintf(stderr, "Error: rb_mode=%d\n", rb_mode);
    } else if (line_window_mode == LINE_MAGNIFY_PROFILE) {
        if (circle)
            rubber_circle(magnify_xwindow, magnify_gc, 0, 0, 0, linewidth, 4, draw);
        else if (rb_mode == RB_LINE)
            rubber_line(magnify_xwindow, magnify_gc, 0, 0, 0, 0, magnify_band_width(), draw, 0, 0, 0, 4);
        else
            fprintf(stderr, "Error: rb_mode = %d\n", rb_mode);
    }
}

// The last profile computed again with the present width, sampling,
// interpolation and style.
void replot_properties()
{
    if (shows_profile()) plot_last_profile(PLOT_RECOMPUTE);
}

// A new width: the band erased at the old one and drawn at the new one, the
// profile recomputed.
void set_line_width(int width)
{
    if (shows_profile()) band(0);
    linewidth = width;
    if (shows_profile()) band(1);
    replot_properties();
}

// ---- Remembered values ---------------------------------------------------------

int remembered_mode = -1;            // the Line window's mode when the width was last taken from its field
int last_rb_mode = RB_LINE;          // the plot type last set
double saved_ring_resolution = 0.0;  // the ring list while the rings are anchored
int saved_ring_count = 0, saved_rings_given = 0;

// A threshold from its field: true when the field holds a number the user
// changed from the value in force. A value the program wrote (after a load,
// from an image header) is not a change.
bool threshold_changed(Widget field, const field_range &range, int in_force, int *value, field_refusal how)
{
    double v = in_force;
    if (!take_field_value(field, range, &v, how, show_whole_number)) return false;
    *value = saturate_to_int32(v);
    return *value != in_force;
}

// The overload threshold from its field. A change the user made fixes it
// against the image headers; what a load wrote there does not. True when it
// changed.
bool take_overload(field_refusal how)
{
    int v = overload_value;
    if (!threshold_changed(ovf_textField, overload_range, overload_value, &v, how)) return false;
    overload_value = v;
    overload_fixed = 1;
    return true;
}

bool take_underload(field_refusal how)
{
    int v = underload_value;
    if (!threshold_changed(unf_textField, underload_range, underload_value, &v, how)) return false;
    underload_value = v;
    return true;
}

// A new threshold shows when an image is shown and its marking is on.
void take_thresholds(field_refusal how)
{
    if (take_overload(how) && image_shown && toggle_set(showovftoggleButton)) redraw_image();
    if (take_underload(how) && image_shown && toggle_set(showunftoggleButton)) redraw_image();
}

// The colour cells are the fixed white and black ones (no cells of our own
// could be had): they are not ours to free.
bool cells_borrowed = false;

// The image put again as shown, its overlays with it.
void redraw_rings_off_or_on() { redisplay_image_window(); }

}  // namespace

// ---- Line width ------------------------------------------------------------------

void linewidth_arrow_activateCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    double typed = linewidth;
    take_field_value(lw_textField, line_width_range, &typed, field_refusal::report, show_whole_number);
    int width = static_cast<int>(typed) < 1 ? 1 : static_cast<int>(typed);
    if (data == 0 && width < MAX_LINE_WIDTH) width++;
    if (data == 1 && width > 1) width--;
    set_text_int(lw_textField, width);
    set_line_width(width);
}

namespace {

void take_line_width(field_refusal how)
{
    double typed = linewidth;
    if (!take_field_value(lw_textField, line_width_range, &typed, how, show_whole_number)) return;
    const int width = typed < 1 ? 1 : static_cast<int>(typed);
    // The same width over the same kind of profile: nothing to redo. (A width
    // typed back to the one before the last change is a change.)
    if (width == linewidth && line_window_mode == remembered_mode) return;
    remembered_mode = line_window_mode;
    set_line_width(width);
}

}  // namespace

void linewidth_activateCb(Widget, XtPointer, XtPointer) { take_line_width(field_refusal::report); }

// ---- Profile settings ----------------------------------------------------------------

void line_interp_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data == INTERP_NONE || data == INTERP_BILINEAR || data == INTERP_SPLINE)
        lineinterp = static_cast<int>(data);
    else
        fprintf(stderr, "error: bad line interp value: %ld\n", data);
    replot_properties();
}

void line_sample_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data == 1 || data == 2 || data == 4 || data == 8)
        profile_sampling = static_cast<int>(data);
    else
        fprintf(stderr, "error: bad line sample value: %ld\n", data);
    replot_properties();
}

void plot_mode_armCb(Widget w, XtPointer, XtPointer)
{
    // The toggles in the order Dots, Line, Pixel.
    static const int style_of[] = {PLOT_DOTS, PLOT_JOINED, PLOT_STEPS};
    const long data = widget_user_data(w);
    if (data >= 0 && data <= 2)
        plotmode = style_of[data];
    else
        fprintf(stderr, "error: bad plotmode value: %ld\n", data);
    if (shows_profile())
        replot_properties();
    else if (display && line_xwindow)
        draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, HISTOGRAM_LAST_RANGE, -1, -1,
                       HISTOGRAM_FULL_REDRAW);
}

void line_type_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data == RB_CIRCLE_THROUGH_PRESS || data == RB_CIRCLE_ABOUT_PRESS || data == RB_RADIAL) {
        rb_mode = static_cast<int>(data);
        if (last_rb_mode == RB_LINE) {
            draw_line_points(image_xwindow, image_gc, 0, 0, 0, 0, image_band_width(), 0, nullptr,
                             display_side(image_width), display_side(image_height), 4);
            rubber_line(magnify_xwindow, magnify_gc, 0, 0, 0, 0, magnify_band_width(), 0, 0, 0, 0, 4);
        }
    } else if (data == RB_LINE) {
        rb_mode = RB_LINE;
        if (last_rb_mode != RB_LINE) {
            draw_circle_points(image_xwindow, image_gc, 0, 0, 0, 1, 4, 0, restore_buffer(),
                               display_side(image_width), display_side(image_height));
            draw_circle_points(image_xwindow, image_gc, 0, 0, 0, 0, 3, 0, nullptr, 0, 0);
            rubber_circle(magnify_xwindow, magnify_gc, 0, 0, 0, linewidth, 4, 0);
        }
    } else {
        fprintf(stderr, "Bad user data: %ld\n", data);
        return;
    }
    last_rb_mode = rb_mode;
}

// ---- Overload and underload ------------------------------------------------------

void overflow_threshold_activateCb(Widget, XtPointer, XtPointer)
{
    if (take_overload(field_refusal::report) && image_shown && toggle_set(showovftoggleButton)) redraw_image();
}

void underflow_threshold_activateCb(Widget, XtPointer, XtPointer)
{
    if (take_underload(field_refusal::report) && image_shown && toggle_set(showunftoggleButton)) redraw_image();
}

void show_overflow_armCb(Widget w, XtPointer, XtPointer)
{
    show_overload = toggle_set(w) ? 0 : 1;
    take_overload(field_refusal::report);
    if (image_shown) redraw_image();
}

void show_underflow_armCb(Widget w, XtPointer, XtPointer)
{
    show_underload = toggle_set(w) ? 0 : 1;
    take_underload(field_refusal::report);
    if (image_shown) redraw_image();
}

// ---- Colour levels ----------------------------------------------------------------

int change_colour_levels(int wanted, int (*obtain)(Colormap, int, unsigned long *))
{
    if (!direct_pixels && !cells_borrowed && display) XFreeColors(display, colormap, pixels, ncolors, 0);
    const int before = ncolors;
    int got = obtain(colormap, wanted, pixels);
    if (got == 0 && !direct_pixels) {
        // The cells went to another client between the free and the new
        // allocation: the old count, then whatever can be had.
        got = obtain(colormap, before, pixels);
        if (got == 0) got = obtain(colormap, 0, pixels);
        if (got > 0)
            post_formatted("vesk: could not get %d colours; using %d", wanted, got);
        else
            post_formatted("vesk: no colour cells left; the image is shown in black and white");
    }
    cells_borrowed = false;
    if (got <= 0) {
        // Two levels on the fixed white and black cells: drawn, never restored.
        pixels[0] = background_pixel;
        pixels[1] = foreground_pixel;
        got = 2;
        cells_borrowed = true;
    }
    ncolors = got;
    for (int i = 0; i < ncolors && i < MAX_COLORS; i++) stretch_map[i] = i;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
    if (!direct_pixels && !cells_borrowed && display) {
        if (debug_mode) fprintf(stderr, "XStoreColors6\n");
        XStoreColors(display, colormap, colors, ncolors);
    }
    if (image_shown) redraw_image();
    return ncolors;
}

void ncolors_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data == ncolors || data < 0 || data > MAX_COLORS) return;
    change_colour_levels(static_cast<int>(data), init_colormap);
}

// ---- Resolution rings ------------------------------------------------------------

void rings_armCb(Widget w, XtPointer, XtPointer)
{
    const long u = widget_user_data(w);
    const int m = ring_mode;
    if (m == RINGS_ANCHORED) {
        if (u == RINGS_ANCHORED) {
            ring_mode = RINGS_OFF;
            redraw_rings_off_or_on();
            rings_given = 1;
            ring_count = 1;
            ring_mode = RINGS_ANCHORED;
            return;
        }
        ring_resolutions[0] = saved_ring_resolution;
        ring_count = saved_ring_count;
        rings_given = saved_rings_given;
        if (u == RINGS_OFF || u == RINGS_ON) {
            ring_mode = static_cast<int>(u);
            redraw_rings_off_or_on();
        }
        return;
    }
    if (u == RINGS_ANCHORED) {
        saved_ring_resolution = ring_resolutions[0];
        saved_ring_count = ring_count;
        saved_rings_given = rings_given;
        ring_mode = RINGS_OFF;
        redraw_rings_off_or_on();
        rings_given = 1;
        ring_count = 1;
        ring_mode = RINGS_ANCHORED;
    } else if (u == RINGS_OFF) {
        ring_mode = RINGS_OFF;
        redraw_rings_off_or_on();
    } else if (u == RINGS_ON) {
        ring_mode = RINGS_ON;
        if (m == RINGS_OFF) {
            draw_rings();
            if (use_pixmap && display && image_xwindow) XClearWindow(display, image_xwindow);
        } else {
            redraw_rings_off_or_on();
        }
    }
}

// ---- Slabs, closing, leaving -----------------------------------------------------

void slab_combine_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data != 0 && data != 1) return;
    const int before = slab_combine_sum;
    slab_combine_sum = static_cast<int>(data);
    if (slab_combine_sum != before) load_file_activateCb(nullptr, nullptr, nullptr);
}

void properties_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (propertyWindow) XtUnmanageChild(propertyWindow);
}

void p_leave_win_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called p_leave_win_func.\n");
    // Moving onto a field inside the window also leaves the board: a field
    // the user may still be typing into is then taken only when it reads well.
    const bool inside = event && event->type == LeaveNotify && event->xcrossing.detail == NotifyInferior;
    const field_refusal how = inside ? field_refusal::silent : field_refusal::report;
    take_thresholds(how);
    take_line_width(how);
}

void redraw_rubberband()
{
    if (!shows_profile()) return;
    band(1);
    replot_properties();
}
