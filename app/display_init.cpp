// Display initialisation: runs once, after every window exists and before the
// event loop, and brings the widgets, the server resources and the event
// handlers into the state the options ask for.
#include "app/display_init.h"
#include "app/window_sync.h"

#include "analysis/statistics.h"
#include "app/cursors.h"
#include "app/event_handlers.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/socket_server.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/view3d.h"
#include "imagedisplay/visuals.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/load_window.h"
#include "windows/magnify_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <X11/IntrinsicP.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int max_request_size = 0;
int screen_number = 0;
int colorscale_width = 0, colorscale_height = 0;
double stretch_map[1024];

namespace {

void set_sensitive(Widget w, bool on)
{
    if (w) XtSetSensitive(w, on ? True : False);
}

// A text field's text, the insertion point at its end.
void set_field_text(Widget w, const char *text)
{
    if (!w || standalone) return;
    XmTextFieldSetString(w, const_cast<char *>(text));
    XmTextFieldSetInsertionPosition(w, XmTextFieldGetLastPosition(w));
}

void widget_size(Widget w, int *width, int *height)
{
    if (!w) return;
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
    *width = wd;
    *height = ht;
}

Window window_of(Widget w) { return w && XtIsRealized(w) ? XtWindow(w) : 0; }

// A dialog's child widget is realized through its shell, which stays unmapped.
void realize_window(Widget w)
{
    if (!w || XtIsRealized(w)) return;
    Widget shell = XtParent(w);
    XtRealizeWidget(shell && !XtIsRealized(shell) ? shell : w);
}

XFontStruct *font_entry(int index) { return index >= 0 && index < FONT_COUNT ? font_structs[index] : nullptr; }

void missing_font(const char *name) { fprintf(stderr, "Can not open font: \"%s\".\n", name); }

}  // namespace

int magnify_box_side(int side, int mag)
{
    if (mag < 1) mag = 1;
    return ((side + mag - 1) / mag) | 1;
}

GC make_gc(Display *dpy, Drawable d)
{
    GC gc = XCreateGC(dpy, d, 0, nullptr);
    XSetForeground(dpy, gc, foreground_pixel);
    XSetBackground(dpy, gc, background_pixel);
    XSetLineAttributes(dpy, gc, 1, LineDoubleDash, CapProjecting, JoinMiter);
    static const char dashes[] = {5, 5};
    XSetDashes(dpy, gc, 0, dashes, 2);
    return gc;
}

GC make_line_gc(Display *dpy, Drawable d)
{
    XGCValues v;
    v.foreground = foreground_pixel;
    v.background = background_pixel;
    v.line_width = 0;
    v.line_style = LineSolid;
    v.cap_style = CapButt;
    v.join_style = JoinBevel;
    return XCreateGC(dpy, d, GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
                     &v);
}

namespace {

// Widget states and field values from the options.
void show_option_states()
{
    // The Line window's cursor follows the pointer.
    line_plot.cursor_follows = 1;

    // Widget states from the options.
    if (autoload) set_sensitive(fileLoadButton, false);
    set_toggle(weakdatatoggleButton, padsmooth == 1);
    set_toggle(allslabstoggleButton, increment_slabs == 1);
    hide_slab_widgets();
    set_toggle(smallspotstoggleButton, smooth_threshold == 100);
    set_toggle(showunftoggleButton, show_underload != 0);
    show_mode_toggles();

    // Field values.
    set_text_int(unf_textField, underload_value);
    set_text_int(ovf_textField, overload_value);
    set_text_double_auto(textField_dps_isigma, 5.0);
    set_text_int(textField_dps_nspots, 300);
    set_text_int(textField_dps_minspacing, 6);
    set_text_int(cmass_box_x, 11);
    set_text_int(cmass_box_y, 11);
    char text[256];
    format_bounded(text, sizeof text, "%1.1f", 100.0);
    set_field_text(bgfract_textField, text);
    if (getcwd(text, sizeof text)) {
        set_text_name(bgdir_textField, text);
        set_text_name(savedir_textField, text);
    } else {
        perror("pwd");
        set_text_name(bgdir_textField, "");
        set_text_name(savedir_textField, "");
    }
    set_text_name(savefile_textField, "file.ps");
    set_sensitive(bgfile_bulletinBoard, false);
    set_sensitive(bgfile_label, false);
}

// Raw data cannot be shown without their size: the start ends here.
bool raw_size_missing()
{
    const bool raw = raw_long || raw_int || raw_unsigned_short || raw_unsigned_char || raw_signed_short ||
                     raw_signed_char || raw_unsigned_int || raw_float || raw_double;
    return raw && (image_height == 0 || image_width == 0);
}

// The Load window's listing, the server's limits, the windows' sizes,
// the Magnify box, the cursors.
void measure_windows()
{
    // The Load window's file listing.
    init_file_window();

    // Server limits and backing store.
    max_request_size = int(XMaxRequestSize(display));
    if (debug_mode) fprintf(stderr, "X Max Request Size = %d\n", max_request_size);
    Screen *screen = XtScreen(image_drawingArea);
    screen_number = XScreenNumberOfScreen(screen);
    backing_store = DoesBackingStore(screen) != NotUseful && no_backing_store != 1 ? 1 : 0;
    if (debug_mode) fprintf(stderr, "backing_store=%d\n", backing_store);

    // Sizes and windows.
    widget_size(color_drawingArea, &colorscale_width, &colorscale_height);
    widget_size(imageWindow, &image_window_width, &image_window_height);
    image_xwindow = window_of(image_drawingArea);
    if (!image_drawable) image_drawable = image_xwindow;
    realize_window(lineWindow);
    widget_size(lineWindow, &line_window_width, &line_window_height);
    line_font = font_entry(FONT_LONG_TEXT);
    if (!line_font) missing_font("-*-lucidatypewriter-medium-r-*-*-*-120-75-75-*-*-iso8859-1");
    realize_window(magnifyWindow);
    widget_size(magnifyWindow, &magnify_width, &magnify_height);
    magnify_xwindow = window_of(magnify_drawingArea);
    line_xwindow = window_of(line_drawingArea);
    colorscale_window = window_of(color_drawingArea);

    // The Magnify box for the window's size and the magnification.
    mag_box_width = magnify_box_side(magnify_width, magnification);
    mag_box_height = magnify_box_side(magnify_height, magnification);

    // The cursors; no image pixmap until the first image makes one.
    make_cursors();
    if (image_pixmap) {
        XFreePixmap(display, image_pixmap);
        image_pixmap = 0;
    }
}

// Event handlers, colormap, colour cells and table, the image GC, the
// contrast slider.
void init_colour_and_events()
{
    // The event handlers, in the table's order.
    add_event_handlers(display_event_handlers, DISPLAY_EVENT_HANDLER_COUNT);

    // A private colormap on every window's shell.
    if (private_colormap == 1) {
        Widget *const tops[] = {&imageWindow,      &statWindow,    &predWindow,     &infoWindow, &saveWindow_form,
                                &backgroundWindow, &magnifyWindow, &controlWindow,  &lineWindow, &propertyWindow,
                                &settingWindow,    &fc_dialog,     &vesk_helpDialog};
        for (Widget *w : tops) {
            Window shell_window = *w ? window_of(XtParent(*w)) : 0;
            if (shell_window) XSetWindowColormap(display, shell_window, colormap);
        }
    }

    // Colour cells.
    ncolors = init_colormap(colormap, ncolors, pixels);
    if (ncolors == 0) {
        fprintf(stderr, "Error: ncolors = %d\n", 0);
        end_program(-1);
    }
    if (debug_mode) {
        fprintf(stderr, "Initialized %d entries in colormap.", ncolors);
    }

    // Backgrounds, stretch map, colour table.
    if (magnify_xwindow) XSetWindowBackground(display, magnify_xwindow, background_pixel);
    if (line_xwindow) XSetWindowBackground(display, line_xwindow, background_pixel);
    if (image_xwindow && use_pixmap == 0) XSetWindowBackground(display, image_xwindow, background_pixel);
    if (window_of(imageWindow)) XSetWindowBackground(display, window_of(imageWindow), background_pixel);
    for (int i = 0; i < ncolors && i < 1024; i++) stretch_map[i] = i;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);

    // Image GC, colour cells stored.
    image_gc = make_gc(display, image_xwindow);
    if (direct_pixels) {
        redraw_image();
    } else {
        if (debug_mode) fprintf(stderr, "XStoreColors20\n");
        XStoreColors(display, colormap, colors, ncolors);
    }

    // The contrast slider and the colour exponent.
    if (contrast_slider) XmScaleSetValue(contrast_slider, old_contrast == 1 ? 95 : 50);
    contrast_dragCb(nullptr, nullptr, nullptr);
}

// GCs, the Magnify pixmap and buffer.
void init_gcs_and_magnify_buffer()
{
    // GCs and the Magnify pixmap.
    line_gc = make_line_gc(display, image_xwindow);
    if (magnify_xwindow) {
        magnify_gc = make_gc(display, magnify_xwindow);
        make_magnify_pixmap();
    }

    // The Magnify buffer. Without it the zoomed views draw nothing (the
    // resize handler tries again), while the rest of the set-up still runs:
    // the other windows need the fonts, glyphs and circle tables. The views
    // stay drawn into the pixmap, which the window shows as its background;
    // drawn into the window itself, the next clear would wipe them.
    size_t count = 0, bytes = 0;
    free(magnify_buffer);
    magnify_buffer = nullptr;
    if (checked_pixel_count(magnify_width, magnify_height, &count))
        bytes = checked_bytes(int64_t(count), size_t(bytes_per_pixel > 0 ? bytes_per_pixel : 1));
    if (bytes) magnify_buffer = static_cast<unsigned char *>(malloc(bytes));
    if (!magnify_buffer) {
        copy_bounded(message_text, sizeof message_text, "vesk: magnify: Not enough memory...");
        fprintf(stderr, "%s\n", message_text);
    }
}

// Overlay fonts and label glyphs.
void init_overlay_fonts()
{
    // Overlay fonts.
    value_font = font_entry(FONT_VALUES);
    if (!value_font) {
        fprintf(stderr, "Error: Can not open font: \"%s\".\n", "*courier-medium-r-*-10-*");
        end_program(-1);
    }
    value_font_ascent = value_font->ascent;
    value_font_width = value_font->max_bounds.width;
    if (magnify_gc) XSetFont(display, magnify_gc, value_font->fid);
    value_font_bold = font_entry(FONT_VALUES_BOLD);
    if (!value_font_bold) {
        missing_font("*courier-bold-r-*-10-*");
        value_font_bold = value_font;
    }
    image_text_font = image_font_name[0] ? load_font_with_fallback(image_font_name) : font_entry(FONT_IMAGE_TEXT);
    if (!image_text_font) {
        missing_font(image_font_name);
        image_text_font = value_font;
    }
    ring_font = ring_font_name[0] ? load_font_with_fallback(ring_font_name) : nullptr;
    font_medium_100 = font_entry(FONT_MONO_10);
    if (!font_medium_100) missing_font("-*-lucidatypewriter-medium-r-*-*-*-100-75-75-*-*-iso8859-1");
    font_medium_80 = font_entry(FONT_MONO_8);
    if (!font_medium_80) missing_font("-*-lucidatypewriter-medium-r-*-*-*-80-75-75-*-*-iso8859-1");
    font_bold_120 = font_entry(FONT_NUMBERS);
    if (!font_bold_120) missing_font("-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1");
    font_bold_140 = font_entry(FONT_DIGITS);
    if (!font_bold_140) missing_font("-*-lucidatypewriter-bold-r-*-*-*-140-75-75-*-*-iso8859-1");

    // Label glyphs.
    make_label_pixmaps(display, magnify_xwindow, "A0123456789-:MmPixelsI.,[]", &glyphs_text, image_text_font);
    make_label_pixmaps(display, magnify_xwindow, "A0123456789-.", &glyphs_numbers, font_bold_120);
    make_label_pixmaps(display, magnify_xwindow, "0123456789-", &glyphs_digits, font_bold_140);
    if (ring_font) make_label_pixmaps(display, image_xwindow, "A0123456789-.", &glyphs_rings, ring_font);
}

// Start values of the geometry fields, circle tables, remote control,
// OpenGL.
void start_services()
{
    // Start values of the wavelength and two-theta fields; the circle tables.
    set_text_double4(wavelength_textField, 1.5418);
    set_text_double_auto(theta_textField, 0.0);
    init_vesk_circles();

    // Remote control.
    if (socket_enabled == 1) {
        if (socket_port == -1) {
            socket_port = 8100;
            const char *env = getenv("VESK_DISPLAY_PORT");
            if (env) socket_port = lenient_int(env);
        }
        init_display_socket(socket_port, imageWindow);
    }

    // OpenGL and the 3-D view's start orientation; the Predictions window when asked for.
    init_gl();
    reset_3d_orientation();
    if (show_predictions_window == 1) raise_window(predWindow);
}

// The values the options fixed, shown with their Fix toggles.
void show_fixed_values()
{
    // Values fixed by options.
    if (distance_fixed == 1) {
        set_toggle(fixsettingstoggleButton1, true);
        set_text_double_auto(distance_textField, crystal_distance);
    }
    if (beam_center_fixed == 1) {
        set_toggle(fixsettingstoggleButton4, true);
        if (pending_beam_x_px != NO_PENDING_BEAM && pending_beam_y_px != NO_PENDING_BEAM) {
            beam_x_px = pending_beam_x_px;
            beam_y_px = pending_beam_y_px;
        }
        set_toggle(toggle_beam_center_mm, false);
        set_toggle(toggle_beam_center_pixels, true);
        beam_center_in_pixels = 1;
        beam_x_mm = beam_y_mm = BEAM_MM_UNKNOWN;
        set_text_double2(beam_x_textField, beam_x_px);
        set_text_double2(beam_y_textField, beam_y_px);
    }
    if (wavelength_fixed == 1) {
        set_toggle(fixsettingstoggleButton3, true);
        set_text_double_auto(wavelength_textField, wavelength);
    }
    if (pixel_size_fixed == 1) {
        set_toggle(fixsettingstoggleButton2, true);
        set_text_double_auto(pixelsize_textField, pixel_size);
    }
    if (two_theta_fixed == 1) {
        set_toggle(fixsettingstoggleButton5, true);
        set_text_double_auto(theta_textField, two_theta);
    }

    // The two-theta axis starts vertical; no colour-scale drag is under way.
    set_toggle(twotheta_horiz_toggleButton, false);
    set_toggle(twotheta_vert_toggleButton, true);
    cylinder_axis = CYLINDER_VERTICAL;
    vscale_press_y = NO_VSCALE_DRAG;
}

}  // namespace

void init_display()
{
    // Raw data without a size end the start before any window is touched.
    if (raw_size_missing()) {
        fprintf(stderr, "Raw data needs to specify width (-nx) & height (-ny).\n");
        end_program(0);
    }
    show_option_states();
    measure_windows();
    init_colour_and_events();
    init_gcs_and_magnify_buffer();
    init_overlay_fonts();
    start_services();
    show_fixed_values();
}
