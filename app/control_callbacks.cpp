// Control-window callbacks: zoom, the Magnify window's mode and factor, the
// contrast slider and fields, the fixed contrast, the colour scheme and its
// inversion, the colour scale's exposure, the menu entries that show other
// windows, the histogram entries and "Exit...".
//
// Colour changes take one of two roads: with writable colour cells the new
// table is stored into the cells and everything drawn with them changes at
// once; on a direct-colour visual the table holds pixel values and the image
// has to be converted and drawn again.
#include "windows/control_window.h"

#include "app/display_init.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/load_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/DrawingA.h>
#include <Xm/Scale.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

double prev_color_alpha = -1.0;

namespace {

void trace(const char *text)
{
    if (debug_mode) fprintf(stderr, "%s", text);
}

// ---- the coalesced conversion on direct-colour visuals ----

XtWorkProcId pending_redraw = 0;

Boolean redraw_when_idle(XtPointer)
{
    pending_redraw = 0;
    redraw_image();
    return True;  // done: the procedure is removed
}

// ---- colour table ----

void store_colour_table(const char *trace_text)
{
    trace(trace_text);
    if (display && ncolors > 0) XStoreColors(display, colormap, colors, ncolors);
}

void reset_stretch_map()
{
    for (int i = 0; i < ncolors && i < MAX_COLORS; i++) stretch_map[i] = i;
}

// The overload colour's cell on a visual with writable cells. The start-up
// overload cell is also the yellow of the drawing colours, which the Rainbow
// scheme shows its underloads in: a colour stored there for the overloads
// would turn those underloads (and everything else drawn yellow) the same
// colour. A cell of its own keeps them apart; only when the colormap has none
// left is the shared cell used.
unsigned long overload_cell()
{
    static Display *cell_display = nullptr;
    static Colormap cell_colormap = 0;
    static unsigned long cell = 0;
    if (cell_display != display || cell_colormap != colormap) {
        cell_display = display;
        cell_colormap = colormap;
        unsigned long own = 0;
        cell = XAllocColorCells(display, colormap, False, nullptr, 0, &own, 1) ? own : fixed_color_cells[4];
    }
    return cell;
}

struct scheme_marks {
    unsigned short red, green, blue;  // the overload colour
    const unsigned long *underload;   // the drawing colour of the underloads
    const char *store_trace;
};

// Overloads stand out of each ramp: blue on heat, yellow on gray, green on rainbow.
const scheme_marks &marks_of(int scheme)
{
    static const scheme_marks heat = {0, 0, 65535, &green_pixel, "XStoreColors2\n"};
    static const scheme_marks gray = {65535, 65535, 0, &red_pixel, "XStoreColors4\n"};
    static const scheme_marks rainbow = {0, 65535, 0, &yellow_pixel, "XStoreColors3\n"};
    return scheme == SCHEME_HEAT ? heat : scheme == SCHEME_GRAY ? gray : rainbow;
}

XColor overload_color;

void set_overload_colours(int scheme)
{
    const scheme_marks &m = marks_of(scheme);
    overload_color.pixel = direct_pixels ? fixed_color_cells[4] : overload_cell();
    overload_color.flags = DoRed | DoGreen | DoBlue;
    overload_color.red = m.red;
    overload_color.green = m.green;
    overload_color.blue = m.blue;
    overload_pixel = overload_color.pixel;
    underload_pixel = *m.underload;
    if (!display) return;
    if (direct_pixels) {
        truecolor_pixel(display, colormap, &overload_color);
        overload_pixel = overload_color.pixel;
    } else {
        trace(m.store_trace);
        XStoreColors(display, colormap, &overload_color, 1);
    }
}

// The area of the image window around the image shows colour level 0.
void image_window_background()
{
    if (!display || !imageWindow || !XtIsRealized(imageWindow)) return;
    XSetWindowBackground(display, XtWindow(imageWindow), colors[0].pixel);
    XClearWindow(display, XtWindow(imageWindow));
}

// ---- contrast ----

// A field's number cut toward zero; what does not read as a number is 0.
int contrast_from_field(Widget field) { return saturate_to_int32(std::trunc(get_text_double(field))); }

void contrast_fields_entered()
{
    contrast_min = contrast_from_field(cmin_textField);
    contrast_max = contrast_from_field(cmax_textField);
}

void redraw_after_contrast()
{
    if (!image_shown) return;
    redraw_image();
    if (line_window_mode == LINE_IMAGE_HISTOGRAM || line_window_mode == LINE_MAGNIFY_HISTOGRAM)
        draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, HISTOGRAM_LAST_RANGE, -1, -1,
                       HISTOGRAM_FULL_REDRAW);
}

// The colour exponent of a slider position v (0..100, 100 at the top): 0.5 at
// the top, 1.3 in the middle, 7.0 at the bottom, exponential either side.
float alpha_of_slider(int v)
{
    static const float k_low = static_cast<float>(std::log(2.6) / 50.0);
    static const float k_high = static_cast<float>(std::log(7.0 / 1.3) / 50.0);
    const int a = 100 - v;
    if (a > 50) return static_cast<float>(1.3 * std::exp(double(a - 50) * double(k_high)));
    return static_cast<float>(0.5 * std::exp(double(static_cast<float>(a) * k_low)));
}

void set_contrast_font(int role)
{
    if (role < 0 || role >= FONT_COUNT || !font_lists[role]) return;
    if (cmin_textField) XtVaSetValues(cmin_textField, XmNfontList, font_lists[role], nullptr);
    if (cmax_textField) XtVaSetValues(cmax_textField, XmNfontList, font_lists[role], nullptr);
}

void redraw_magnify_and_histogram()
{
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    update_magnify_histogram();
}

}  // namespace

void request_colour_redraw(Widget w)
{
    if (!w) {
        redraw_image();
        return;
    }
    if (pending_redraw) return;
    pending_redraw = XtAppAddWorkProc(XtWidgetToApplicationContext(w), redraw_when_idle, nullptr);
}

void run_pending_colour_redraw()
{
    if (!pending_redraw) return;
    XtRemoveWorkProc(pending_redraw);
    pending_redraw = 0;
    redraw_image();
}

void image_zoom_armCb(Widget w, XtPointer, XtPointer)
{
    const long choice = widget_user_data(w);
    set_busy(veskworking_text, 1);
    switch (choice) {
    case ZOOM_FULL:
    case ZOOM_HALF:
    case ZOOM_QUARTER:
        fit_to_window = 0;
        scale_factor = choice == ZOOM_FULL ? 1.0 : choice == ZOOM_HALF ? 0.5 : 0.25;
        break;
    case ZOOM_FIT:
        fit_to_window = 1;
        // A first scale; the display fits it again, rounded, when it draws.
        // Without an image there is nothing to fit.
        if (image_width > 0 && image_height > 0) {
            const double wide = double(image_window_width) / image_width;
            const double high = double(image_window_height) / image_height;
            scale_factor = static_cast<float>(wide < high ? wide : high);
        }
        break;
    default:
        fprintf(stderr, "Bad user data...\n");
        scale_factor = 1.0;
        break;
    }
    if (image_shown) {
        if (direct_pixels && scale_factor <= 1.0) scale_image_truecolor();
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
    }
    set_busy(veskworking_text, 0);
}

void magnify_mode_armCb(Widget w, XtPointer, XtPointer)
{
    struct mode_row {
        long choice;
        int mode;
        int line_style;
        bool factors_sensitive;
    };
    static const mode_row modes[] = {
        {MAGNIFY_CHOICE_VALUES, MAGNIFY_VALUES, LineDoubleDash, false},
        {MAGNIFY_CHOICE_PIXELS, MAGNIFY_PIXELS_VALUES, LineDoubleDash, true},
        {MAGNIFY_CHOICE_3D, MAGNIFY_3D, LineSolid, true},
    };
    const long choice = widget_user_data(w);
    const mode_row *row = nullptr;
    for (const mode_row &m : modes)
        if (m.choice == choice) row = &m;
    if (!row) {
        fprintf(stderr, "Bad user data.\n");
    } else {
        magnify_mode = row->mode;
        if (display && magnify_gc)
            XSetLineAttributes(display, magnify_gc, 1, row->line_style, CapProjecting, JoinMiter);
        if (magnification_radioBox) XtSetSensitive(magnification_radioBox, row->factors_sensitive ? True : False);
    }
    redraw_magnify_and_histogram();
}

void magnification_armCb(Widget w, XtPointer, XtPointer)
{
    const unsigned long choice = static_cast<unsigned long>(widget_user_data(w));
    if (choice > 7)
        fprintf(stderr, "Got Bad user data...\n");
    else
        magnification = MAGNIFICATION_OF_CHOICE[choice];
    redraw_magnify_and_histogram();
}

void contrast_dragCb(Widget w, XtPointer, XtPointer)
{
    Widget slider = w ? w : contrast_slider;
    int v = 50;
    if (slider) XmScaleGetValue(slider, &v);
    const float alpha = alpha_of_slider(v);
    if (alpha == static_cast<float>(prev_color_alpha)) {
        trace("alpha == prev_alpha, return\n");
        return;
    }
    prev_color_alpha = alpha;
    ramp_alpha = alpha;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
    if (!direct_pixels) {
        store_colour_table("XStoreColors1\n");
    } else if (w) {
        // Called without a widget (after the slider was set by the program)
        // the caller redraws.
        trace("RD1 Calling redraw_image\n");
        request_colour_redraw(w);
    }
}

void contrast_valueChangedCb(Widget w, XtPointer, XtPointer)
{
    // A click in the trough moves the slider without changing the colours:
    // only dragging does.
    int v = 0;
    if (w) XmScaleGetValue(w, &v);
}

void cmin_activateCb(Widget, XtPointer, XtPointer)
{
    contrast_fields_entered();
    if (contrast_min_fixed == 1) contrast_min_fixed = 0;
    redraw_after_contrast();
}

void cmax_activateCb(Widget, XtPointer, XtPointer)
{
    contrast_fields_entered();
    redraw_after_contrast();
}

void fix_contrast_armCb(Widget w, XtPointer, XtPointer)
{
    int fix;
    switch (widget_user_data(w)) {
    case FIX_CONTRAST_ON:
        fix = 1;
        if (fixsettingstoggleButton) XmToggleButtonSetState(fixsettingstoggleButton, True, False);
        break;
    case FIX_CONTRAST_AUTO:
        fix = 0;
        if (fixsettingstoggleButton) XmToggleButtonSetState(fixsettingstoggleButton, False, False);
        break;
    case FIX_CONTRAST_FROM_SETTINGS:
        // The toggle's state before the click, which it is about to change.
        fix = w && XmIsToggleButton(w) && XmToggleButtonGetState(w) ? 0 : 1;
        break;
    default: fprintf(stderr, "fix_contrast_armCb: Bad data\n"); return;
    }
    fix_contrast = fix;
    // Bold fields say that the contrast window stays across loads.
    set_contrast_font(fix ? FONT_LABEL : FONT_FIELD);
}

void colormap_armCb(Widget w, XtPointer, XtPointer)
{
    const long choice = widget_user_data(w);
    const unsigned long overload_before = overload_pixel;
    if (choice == SCHEME_HEAT || choice == SCHEME_GRAY || choice == SCHEME_RAINBOW) {
        color_scheme = static_cast<int>(choice);
        set_overload_colours(color_scheme);
    } else {
        fprintf(stderr, "Got Bad user data.\n");
    }
    reset_stretch_map();
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
    // After the new table, so that a direct-colour visual shows the new level 0
    // (on a colormap visual colors[0].pixel is level 0's cell).
    image_window_background();
    if (direct_pixels) {
        trace("RD5\n");
        redraw_image();
    } else {
        store_colour_table("XStoreColors5\n");
        // The first change moves the overloads to their own cell, which the
        // shown pixels do not hold yet.
        if (overload_pixel != overload_before && image_shown)
            redraw_image();
        else
            draw_colorscale();
    }
}

void invert_armCb(Widget, XtPointer, XtPointer)
{
    // The state before the click, which the toggle is about to change.
    invert_colors = toggle_invert && XmToggleButtonGetState(toggle_invert) ? 0 : 1;
    reset_stretch_map();
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
    if (direct_pixels) {
        trace("RD6\n");
        redraw_image();
    } else {
        store_colour_table("XStoreColors7\n");
        draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    }
}

void invert_disarmCb(Widget, XtPointer, XtPointer) {}

void color_dA_exposeCallback(Widget, XtPointer, XtPointer call_data)
{
    const auto *cb = static_cast<XmDrawingAreaCallbackStruct *>(call_data);
    if (cb && cb->event && cb->event->type == Expose && cb->event->xexpose.count != 0) return;
    draw_colorscale();
}

void show_load_window_activateCb(Widget, XtPointer, XtPointer)
{
    raise_window(fc_dialog);
    list_files();
}

void show_save_window_activateCb(Widget, XtPointer, XtPointer) { raise_window(saveWindow_form); }

void exit_activateCb(Widget, XtPointer, XtPointer) { end_program(1); }

int image_histogram_plot_end()
{
    // The mapping in force may be that of a Magnify histogram plotted since.
    const double bin = std::trunc((double(contrast_max) + saved_hist_offset) * saved_hist_factor);
    return !(bin > 0.0) ? 0 : bin >= 32768.0 ? 65536 : 2 * static_cast<int>(bin);
}

void histogram_image_activateCb(Widget, XtPointer, XtPointer)
{
    const int end = image_histogram_plot_end();
    hist_offset = saved_hist_offset;
    hist_factor = saved_hist_factor;
    raise_window(lineWindow);
    shown_histogram = image_histogram;
    line_window_mode = LINE_IMAGE_HISTOGRAM;
    draw_histogram(display, line_xwindow, line_gc, line_font, image_histogram, end, -1, -1, HISTOGRAM_FULL_REDRAW);
}

void histogram_magnify_activateCb(Widget, XtPointer, XtPointer)
{
    raise_window(lineWindow);
    line_window_mode = LINE_MAGNIFY_HISTOGRAM;
    magnify_histogram();
}

void show_predictions_window_activateCb(Widget, XtPointer, XtPointer) { raise_window(predWindow); }

void show_settings_activateCb(Widget, XtPointer, XtPointer) { raise_window(settingWindow); }

void show_properties_activateCb(Widget, XtPointer, XtPointer) { raise_window(propertyWindow); }

Widget find_shell(Widget w)
{
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}
