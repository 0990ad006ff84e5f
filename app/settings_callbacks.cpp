// Settings-window callbacks: what the user types, toggles and presses there
// becomes the current geometry (distance, pixel size, wavelength, two-theta
// and its direction, the beam centre), the Fix flags and the display
// switches, and the image window is redrawn where the change shows. Also the
// keystroke filter of every numeric field of the interface.
#include "windows/settings_window.h"

#include "app/field_values.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagefiles/beam_center_file.h"
#include "windows/frame.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- The numeric keystroke filter ------------------------------------------

bool numeric_keystroke_allowed(const char *current, long start, const char *text, int length)
{
    // A paste of several characters, a deletion, a replacement by nothing:
    // these pass; what they leave is checked where the field is read.
    if (length != 1 || !text) return true;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c >= 0x80) return false;
    if (c >= '0' && c <= '9') return true;
    const char *now = current ? current : "";
    switch (c) {
    case '+':
    case '-': return start == 0;
    case '.': return strchr(now, '.') == nullptr;
    case 'e': return strchr(now, 'E') == nullptr;
    default: return false;
    }
}

void numeric_modifyVerifyCb(Widget w, XtPointer, XtPointer call_data)
{
    auto *verify = static_cast<XmTextVerifyCallbackStruct *>(call_data);
    if (!verify || !verify->text) return;
    char *current = w ? XmTextFieldGetString(w) : nullptr;
    if (!numeric_keystroke_allowed(current, static_cast<long>(verify->startPos), verify->text->ptr,
                                   verify->text->length))
        verify->doit = False;
    XtFree(current);
}

// ---- Reading the fields -----------------------------------------------------

namespace {

// What each field accepts. A distance, pixel size or wavelength of 0 would
// make every resolution meaningless; centres far beyond any detector are typos.
const field_range distance_range = {"Distance", 0.0, 100000.0, true, false};
const field_range pixel_size_range = {"Pixel Size", 0.0, 1000.0, true, false};
const field_range wavelength_range = {"Wavelength", 0.0, 100.0, true, false};
const field_range two_theta_range = {"2-Theta", -180.0, 180.0, false, false};
const field_range beam_pixels_range = {"Beam Center", -1000000.0, 1000000.0, false, true};
const field_range beam_mm_range = {"Beam Center", -100000.0, 100000.0, false, false};

// A value the user typed is the user's: the next image without one in its
// header takes it (start_image_values keeps it).
void take_typed(Widget w, const field_range &range, double *value, value_source *from, field_refusal how,
                void (*show)(Widget, double));

// The formats the loader writes the values in.
void show_digits(Widget w, double v) { set_text_double_digits(w, v, 6); }
void show_auto(Widget w, double v) { set_text_double_auto(w, v); }
void show_rounded_number(Widget w, double v) { set_text_int(w, saturate_round_to_int32(v)); }
void show_mm(Widget w, double v) { set_text_double2(w, v); }

void take_typed(Widget w, const field_range &range, double *value, value_source *from, field_refusal how,
                void (*show)(Widget, double))
{
    const double before = *value;
    take_field_value(w, range, value, how, show);
    if (*value != before) *from = VALUE_FROM_USER;
}

// Whether a field read as `field` still shows `value` as show_mm wrote it.
bool shows_as_mm(double field, double value)
{
    char written[64];
    format_bounded(written, sizeof written, "%1.2f", value);
    return field == std::strtod(written, nullptr);
}

// The centre the beam-centre fields hold, in image pixels (into x, y) and in
// mm (into mx, my): the user's whole pixels, or mm. A field that holds no
// usable number keeps the coordinate in force, and so does a field that
// still shows it as it was written there (rounded to whole pixels or to
// hundredths of a mm): a centre between pixels from a header or from mm is
// not moved by merely passing through the window.
void centre_from_fields(field_refusal how, double *x, double *y, double *mx, double *my)
{
    if (beam_center_in_pixels) {
        double ux = beam_x_px, uy = beam_y_px;
        pixel_to_user_pixel(beam_x_px, beam_y_px, &ux, &uy);
        double fx = ux, fy = uy;
        take_field_value(beam_x_textField, beam_pixels_range, &fx, how, show_rounded_number);
        take_field_value(beam_y_textField, beam_pixels_range, &fy, how, show_rounded_number);
        if (fx != double(saturate_round_to_int32(ux))) ux = fx;
        if (fy != double(saturate_round_to_int32(uy))) uy = fy;
        user_pixel_to_pixel(ux, uy, x, y);
        pixel_to_mm(*x, *y, mx, my);
    } else {
        double kx = beam_x_mm, ky = beam_y_mm;
        if (kx == BEAM_MM_UNKNOWN || ky == BEAM_MM_UNKNOWN) pixel_to_mm(beam_x_px, beam_y_px, &kx, &ky);
        double fx = kx, fy = ky;
        take_field_value(beam_x_textField, beam_mm_range, &fx, how, show_mm);
        take_field_value(beam_y_textField, beam_mm_range, &fy, how, show_mm);
        if (!shows_as_mm(fx, kx)) kx = fx;
        if (!shows_as_mm(fy, ky)) ky = fy;
        *mx = kx;
        *my = ky;
        mm_to_pixel(kx, ky, x, y);
    }
}

// Both fields show the centre in force, in the window's units.
void show_centre()
{
    if (beam_center_in_pixels) {
        double ux = beam_x_px, uy = beam_y_px;
        pixel_to_user_pixel(beam_x_px, beam_y_px, &ux, &uy);
        show_rounded_number(beam_x_textField, ux);
        show_rounded_number(beam_y_textField, uy);
    } else {
        show_mm(beam_x_textField, beam_x_mm);
        show_mm(beam_y_textField, beam_y_mm);
    }
}

// ---- Redraws ----------------------------------------------------------------

// The rings follow a new geometry.
void ring_redraw()
{
    if (image_shown && ring_mode != RINGS_OFF) redisplay_image_window();
}

// The marker (or the rings with it) follows a new centre, and the beam-centre
// file remembers it; the file is written only when the centre changed.
void beam_center_redraw()
{
    if (image_shown) write_beam_center_file(beam_x_px, beam_y_px);
    if (image_shown && ring_mode != RINGS_OFF)
        redisplay_image_window();
    else
        draw_beam_center(1);
}

// Arm callbacks run before the toggle changes: toggle_set reads the state before the click.

// ---- Arrow auto-repeat ------------------------------------------------------

XtIntervalId beam_arrow_timer = 0;  // the pending repeat of the armed arrow; one for all four
XtAppContext arrow_app = nullptr;

void stop_arrow_timer()
{
    if (beam_arrow_timer) XtRemoveTimeOut(beam_arrow_timer);
    beam_arrow_timer = 0;
}

void arm_arrow(Widget w, XtPointer call_data, bool along_x)
{
    auto *cb = static_cast<XmArrowButtonCallbackStruct *>(call_data);
    if (!cb) return;
    const long data = widget_user_data(w);
    int step = 0;
    if (along_x)
        step = data == 0 ? 1 : data == 1 ? -1 : 0;
    else
        step = data == 0 ? -1 : data == 1 ? 1 : 0;
    if (cb->reason == XmCR_ARM) {
        stop_arrow_timer();
        along_x ? step_beam_x(step) : step_beam_y(step);
        beam_center_redraw();
        arrow_app = XtWidgetToApplicationContext(w);
        beam_arrow_timer = XtAppAddTimeOut(arrow_app, 250, along_x ? beam_x_arrow_repeat : beam_y_arrow_repeat,
                                           reinterpret_cast<XtPointer>(static_cast<intptr_t>(step)));
    } else if (cb->reason == XmCR_DISARM) {
        stop_arrow_timer();
    }
}

void repeat_arrow(XtPointer step_data, bool along_x)
{
    beam_arrow_timer = 0;  // this timeout has fired
    // A window closed while its arrow was held gets no release: stop there.
    if (!settingWindow || !XtIsManaged(settingWindow) || !arrow_app) return;
    const int step = static_cast<int>(reinterpret_cast<intptr_t>(step_data));
    along_x ? step_beam_x(step) : step_beam_y(step);
    beam_center_redraw();
    beam_arrow_timer =
        XtAppAddTimeOut(arrow_app, 50, along_x ? beam_x_arrow_repeat : beam_y_arrow_repeat, step_data);
}

// One step of the centre along one image axis. Both fields are rewritten: with
// a user convention whose fast direction is vertical a step along image x
// changes the user's y.
void step_beam(int dx, int dy)
{
    double x = beam_x_px, y = beam_y_px;
    centre_from_fields(field_refusal::report, &x, &y, &beam_x_mm, &beam_y_mm);
    beam_x_px = x + dx;
    beam_y_px = y + dy;
    pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    show_centre();
}

// ---- The leave handler's memory ----------------------------------------------

int last_drawn_x = -9999, last_drawn_y = -9999;  // the whole-pixel centre last redrawn on leaving

// Small Spots: the threshold to restore, captured at the first press.
int restore_threshold = 0;
bool restore_captured = false;

}  // namespace

// ---- Value fields -------------------------------------------------------------

void distance_activateCb(Widget, XtPointer, XtPointer)
{
    take_typed(distance_textField, distance_range, &crystal_distance, &current_image.read.distance_from,
               field_refusal::report, show_digits);
    ring_redraw();
}

void pixelsize_activateCb(Widget, XtPointer, XtPointer)
{
    // Nothing is redrawn: the rings follow when the pointer leaves the window.
    take_typed(pixelsize_textField, pixel_size_range, &pixel_size, &current_image.read.pixel_size_from,
               field_refusal::report, show_digits);
}

void wavelength_activateCb(Widget, XtPointer, XtPointer)
{
    take_typed(wavelength_textField, wavelength_range, &wavelength, &current_image.read.wavelength_from,
               field_refusal::report, show_digits);
    ring_redraw();
}

void twotheta_activateCb(Widget, XtPointer, XtPointer)
{
    take_typed(theta_textField, two_theta_range, &two_theta, &current_image.read.two_theta_from,
               field_refusal::report, show_auto);
    ring_redraw();
}

void beam_x_activateCb(Widget, XtPointer, XtPointer)
{
    double x = beam_x_px, y = beam_y_px;
    centre_from_fields(field_refusal::report, &x, &y, &beam_x_mm, &beam_y_mm);
    beam_x_px = x;
    beam_y_px = y;
    beam_center_redraw();
}

void beam_y_activateCb(Widget w, XtPointer client_data, XtPointer call_data)
{
    beam_x_activateCb(w, client_data, call_data);
}

// ---- Beam centre: units and arrows -------------------------------------------

void beam_center_units_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if ((data == 1 && beam_center_in_pixels == 1) || (data == 0 && beam_center_in_pixels != 1) ||
        (data != 0 && data != 1))
        return;
    // Read in the units the fields hold now, then show in the new ones: a
    // centre between pixels moves to whole user pixels on the way to pixels.
    double x = beam_x_px, y = beam_y_px;
    centre_from_fields(field_refusal::report, &x, &y, &beam_x_mm, &beam_y_mm);
    if (data == 1) {
        double ux = x, uy = y;
        pixel_to_user_pixel(x, y, &ux, &uy);
        ux = std::nearbyint(ux);
        uy = std::nearbyint(uy);
        user_pixel_to_pixel(ux, uy, &x, &y);
        beam_center_in_pixels = 1;
    } else {
        pixel_to_mm(x, y, &beam_x_mm, &beam_y_mm);
        beam_center_in_pixels = 0;
    }
    beam_x_px = x;
    beam_y_px = y;
    show_centre();
}

void step_beam_x(int step) { step_beam(step, 0); }
void step_beam_y(int step) { step_beam(0, step); }

void beam_x_arrow_armCb(Widget w, XtPointer, XtPointer call_data) { arm_arrow(w, call_data, true); }
void beam_y_arrow_armCb(Widget w, XtPointer, XtPointer call_data) { arm_arrow(w, call_data, false); }
void beam_x_arrow_repeat(XtPointer step, XtIntervalId *) { repeat_arrow(step, true); }
void beam_y_arrow_repeat(XtPointer step, XtIntervalId *) { repeat_arrow(step, false); }

// ---- Toggles -------------------------------------------------------------------

void fix_distance_armCb(Widget w, XtPointer, XtPointer) { distance_fixed = toggle_set(w) ? 0 : 1; }
void fix_pixelsize_armCb(Widget w, XtPointer, XtPointer) { pixel_size_fixed = toggle_set(w) ? 0 : 1; }
void fix_wavelength_armCb(Widget w, XtPointer, XtPointer) { wavelength_fixed = toggle_set(w) ? 0 : 1; }
void fix_beam_center_armCb(Widget w, XtPointer, XtPointer) { beam_center_fixed = toggle_set(w) ? 0 : 1; }
void fix_twotheta_armCb(Widget w, XtPointer, XtPointer) { two_theta_fixed = toggle_set(w) ? 0 : 1; }

void twotheta_direction_armCb(Widget w, XtPointer, XtPointer)
{
    const long data = widget_user_data(w);
    if (data == CYLINDER_HORIZONTAL || data == CYLINDER_VERTICAL) cylinder_axis = static_cast<int>(data);
    ring_redraw();
}

void small_spots_armCb(Widget, XtPointer, XtPointer)
{
    if (!restore_captured) {
        restore_threshold = smoothing_chosen == 1 && smooth_threshold == 100 ? 50 : smooth_threshold;
        restore_captured = true;
    }
    smoothing_chosen = 1;
    // The remote commands switch the setting as the toggle would: its state decides.
    smooth_threshold = toggle_set(smallspotstoggleButton) ? restore_threshold : 100;
    if (image_shown) redraw_image();
}

void weak_data_armCb(Widget, XtPointer, XtPointer)
{
    smoothing_chosen = 1;
    padsmooth = toggle_set(weakdatatoggleButton) ? 0 : 1;
    if (image_shown) redraw_image();
}

void settings_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (settingWindow) XtUnmanageChild(settingWindow);
}

// ---- Leaving the window ----------------------------------------------------------

void s_leave_win_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called s_leave_win_func.\n");
    // Moving onto a field inside the window also leaves the board; a field the
    // user may still be typing into is then taken only when it reads well.
    const bool inside = event && event->type == LeaveNotify && event->xcrossing.detail == NotifyInferior;
    const field_refusal how = inside ? field_refusal::silent : field_refusal::report;

    const double old_wavelength = wavelength, old_distance = crystal_distance, old_pixel = pixel_size,
                 old_theta = two_theta;
    take_typed(wavelength_textField, wavelength_range, &wavelength, &current_image.read.wavelength_from, how,
               show_digits);
    take_typed(distance_textField, distance_range, &crystal_distance, &current_image.read.distance_from, how,
               show_digits);
    take_typed(pixelsize_textField, pixel_size_range, &pixel_size, &current_image.read.pixel_size_from, how,
               show_digits);
    take_typed(theta_textField, two_theta_range, &two_theta, &current_image.read.two_theta_from, how, show_auto);
    const bool changed = std::fabs(wavelength - old_wavelength) > 0.01 ||
                         std::fabs(crystal_distance - old_distance) > 0.01 ||
                         std::fabs(pixel_size - old_pixel) > 0.001 || std::fabs(two_theta - old_theta) > 0.01;

    double x = beam_x_px, y = beam_y_px;
    centre_from_fields(how, &x, &y, &beam_x_mm, &beam_y_mm);
    beam_x_px = x;
    beam_y_px = y;

    if (beam_x_px == last_drawn_x && beam_y_px == last_drawn_y) {
        if (image_shown && changed && ring_mode != RINGS_OFF) redisplay_image_window();
        return;
    }
    // The centre moved (or lies between pixels, which never equals a whole one).
    if (image_shown) write_beam_center_file(beam_x_px, beam_y_px);
    if (image_shown && ring_mode != RINGS_OFF && !(last_drawn_x == -9999 && last_drawn_y == -9999))
        redisplay_image_window();
    else
        draw_beam_center(1);
    last_drawn_x = saturate_to_int32(beam_x_px);
    last_drawn_y = saturate_to_int32(beam_y_px);
}
