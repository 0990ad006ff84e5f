// Predictions-window callbacks: the show switch, the spot actions and units,
// the arrow steps of the search fields, the peak search and the peak files.
#include "windows/predictions_window.h"

#include "analysis/peaksearch.h"
#include "app/messages.h"
#include "app/prediction_files.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/output_file.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagefiles/predictions.h"
#include "windows/frame.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Direction values carried in the arrow widgets' user data. The step functions take no step for
// any other value.
constexpr long ARROW_UP = 0, ARROW_DOWN = 1;
// Relative names, so the files belong to the current working directory. write_peaks_file writes
// them and run_peak_search loads them back under the same names.
const char *const PEAK_FILE = "peaks.file";
const char *const PEAK_VSK_FILE = "peaks.vsk";

void redisplay_predictions()
{
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
}

// A toggle that does not exist yet yields the caller's default instead of a state.
bool pred_toggle_set(Widget w, bool otherwise) { return w ? XmToggleButtonGetState(w) == True : otherwise; }

bool field_blank(Widget w)
{
    // No field to read counts as blank, so the unit switch then skips its conversion.
    if (!w || standalone) return true;
    char *text = XmTextFieldGetString(w);
    bool blank = true;
    for (const char *p = text; p && *p; p++)
        if (*p != ' ' && *p != '\t') blank = false;
    // XmTextFieldGetString returns an allocated copy that the caller must release with XtFree.
    XtFree(text);
    return blank;
}

}  // namespace

// ---- Show switch, spot actions and units ---------------------------------

void show_predictions_armCb(Widget, XtPointer, XtPointer)
{
    // Armed before the switch changes: its state is the one before the press.
    if (pred_toggle_set(showPredtoggleButton, predictions_shown != 0)) {
        predictions_shown = 0;
        redisplay_predictions();
    } else {
        if (predictions.count <= 0) {
            // Nothing to show: the user is offered the Load window.
            if (fc_dialog) raise_window(fc_dialog);
            // The switch counts as on although nothing is drawn, so spots loaded next appear even
            // with auto_predictions, where the loader leaves the flag alone.
            predictions_shown = 1;
            return;
        }
        // The flag can already be 1 while the toggle read as off; the whole image is then redrawn.
        // Otherwise the spots are simply drawn onto the picture already there.
        if (predictions_shown == 1) {
            redisplay_predictions();
        } else {
            predictions_shown = 1;
            if (image_shown) draw_spots(-1);
        }
        predictions_shown = 1;
    }
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
}

// The action is chosen by the button's user data and takes effect at the press. Unknown data is
// reported and keeps the current action.
void spotaction_armCb(Widget w, XtPointer, XtPointer)
{
    switch (widget_user_data(w)) {
    case SPOT_ADD:
        fprintf(stderr, "Add Spots...\n");
        spot_action = SPOT_ADD;
        break;
    case SPOT_REMOVE:
        fprintf(stderr, "Remove Spots...\n");
        spot_action = SPOT_REMOVE;
        break;
    case SPOT_INFO:
        fprintf(stderr, "Print Spot Info...\n");
        spot_action = SPOT_INFO;
        break;
    default: fprintf(stderr, "spotaction_armCb: Bad data\n"); break;
    }
}

void spot_units_armCb(Widget w, XtPointer, XtPointer)
{
    const long unit = widget_user_data(w);
    // Empty fields stay empty: there is no position to convert.
    const bool empty = field_blank(hkl_x_textField) && field_blank(hkl_y_textField);
    // Unit 1 is pixels, 0 is mm. The test of the current unit makes a press on the active one do
    // nothing; without it the numbers would be converted a second time.
    if (unit == 1 && spot_fields_in_pixels == 0) {
        if (!empty) {
            double x, y;
            // Both fields are read before either is rewritten, since the conversion needs the pair
            // in the same unit. The pixel results are rounded to whole numbers, so switching back
            // to mm may not restore the typed values exactly.
            mm_to_pixel(get_text_double(hkl_x_textField), get_text_double(hkl_y_textField), &x, &y);
            set_text_int(hkl_x_textField, saturate_round_to_int32(x));
            set_text_int(hkl_y_textField, saturate_round_to_int32(y));
        }
        spot_fields_in_pixels = 1;
    } else if (unit == 0 && spot_fields_in_pixels == 1) {
        if (!empty) {
            double x, y;
            pixel_to_mm(get_text_int(hkl_x_textField), get_text_int(hkl_y_textField), &x, &y);
            set_text_double2(hkl_x_textField, x);
            set_text_double2(hkl_y_textField, y);
        }
        spot_fields_in_pixels = 0;
    }
}

// ---- Arrow steps ---------------------------------------------------------

int max_spots_step(int n, int p, int direction)
{
    // n is the number in the field, p the one stored before the press. Above 10 the step adds a
    // tenth and rounds up to a multiple of 10, but must also pass p: n = 50 gives 55, then 60;
    // with p = 60 that is not larger, so the result is 70.
    if (direction == ARROW_UP) {
        if (n <= 10) return n + 1;
        // Held in 64 bits because adding 9, or 10 to p, could overflow near the int32 limit; the
        // result is clamped on return.
        const int64_t m = (int64_t(saturate_to_int32(n * 1.1)) + 9) / 10 * 10;
        return saturate_to_int32(double(m > p ? m : int64_t(p) + 10));
    }
    if (direction == ARROW_DOWN) {
        // Small numbers go down by one and stop at 1.
        if (n <= 10) return n - 1 <= 0 ? 1 : n - 1;
        // Rounding up can cancel the reduction: n = 50 gives 45, then 50 again. With p = 50 that
        // is not smaller, so p - 10 = 40 is used.
        const int64_t m = (int64_t(saturate_to_int32(n / 1.1)) + 9) / 10 * 10;
        const int64_t r = m < p ? m : int64_t(p) - 10;
        // A step from above 10 stops at 10, also when p is small: n = 50 with p = 5 gives -5,
        // raised to 10. Single steps take over from there.
        return r <= 9 ? 10 : saturate_to_int32(double(r));
    }
    return n;
}

double min_isigma_step(double v, int p, int direction)
{
    double r = v;
    // Up adds about a fifth and must pass p, the old setting as an integer: v = 4 gives 5.3, so 5;
    // with p = 5 that is not larger and the result is 6. The upper limit is 1000.
    if (direction == ARROW_UP) {
        const int m = saturate_to_int32(1.2 * v + 0.5);
        r = m > p ? m : double(p) + 1;
        if (r > 1000) r = 1000;
    } else if (direction == ARROW_DOWN) {
        // Above 5 the value is divided by 1.2 and must fall below p: 7 with p = 7 gives 6. From 5
        // down it drops by 1 and keeps its fraction, so 3.5 becomes 2.5 and 1.5 stops at 1.
        if (v > 5) {
            const int m = saturate_to_int32(v / 1.2 + 0.5);
            r = m < p ? m : double(p) - 1;
        } else {
            r = v - 1;
        }
        if (r < 1) r = 1;
    }
    return r;
}

int min_spacing_step(int n, int direction)
{
    int r = n;
    if (direction == ARROW_UP)
        r = n == INT32_MAX ? n : n + 1;
    else if (direction == ARROW_DOWN)
        r = n - 1;
    return r < 0 ? 0 : r;
}

void max_spots_arrow_activateCb(Widget w, XtPointer, XtPointer)
{
    const int n = get_text_int(textField_dps_nspots);
    // The old setting is saved before the typed number replaces it, because max_spots_step
    // compares its result with both.
    const int p = dps_nspots;
    dps_nspots = n;
    dps_nspots = max_spots_step(n, p, int(widget_user_data(w)));
    set_text_int(textField_dps_nspots, dps_nspots);
}

void min_isigma_arrow_activateCb(Widget w, XtPointer, XtPointer)
{
    const double v = get_text_double(textField_dps_isigma);
    // Taken before dps_isigma is overwritten; min_isigma_step needs the previous setting to make
    // sure the press moves past it.
    const int p = saturate_to_int32(dps_isigma);
    dps_isigma = v;
    dps_isigma = min_isigma_step(v, p, int(widget_user_data(w)));
    set_text_double_auto(textField_dps_isigma, dps_isigma);
}

void min_spacing_arrow_activateCb(Widget w, XtPointer, XtPointer)
{
    const int n = get_text_int(textField_dps_minspacing);
    dps_minspacing = n;
    dps_minspacing = min_spacing_step(n, int(widget_user_data(w)));
    set_text_int(textField_dps_minspacing, dps_minspacing);
}

// ---- Peak search ---------------------------------------------------------

int run_peak_search()
{
    set_busy(veskworking_text, 1);
    // The fields are read here, so numbers typed without Return still apply to this search.
    dps_nspots = get_text_int(textField_dps_nspots);
    dps_isigma = get_text_double(textField_dps_isigma);
    dps_minspacing = saturate_to_int32(get_text_double(textField_dps_minspacing));

    if (!marimage.data || image_width <= 0 || image_height <= 0) {
        post_message("No image to search for peaks.");
        set_busy(veskworking_text, 0);
        return 0;
    }
    peak_search_switches switches;
    // The second argument applies when the toggle does not exist: ice rings are not ignored, while
    // the fast search and the avoidance of zero pixels are on.
    switches.ignore_ice_rings = pred_toggle_set(ignoreIcetoggleButton, false);
    switches.fast = pred_toggle_set(fastpeaksearchtoggleButton, true);
    switches.avoid_zero_pixels = pred_toggle_set(avoidzeropixeltoggleButton, true);
    dps_peaksearch(marimage.data, image_width, image_height, dps_nspots, dps_isigma, dps_minspacing, switches);

    // A search that could not write its files leaves whatever an earlier
    // search (or anyone) put there: that is not this image's result.
    if (!peak_files_written) {
        post_message("The peak search could not write its peak files.");
        set_busy(veskworking_text, 0);
        return 0;
    }
    const char *file = peaks_vsk == 1 ? PEAK_VSK_FILE : PEAK_FILE;
    // Only -1 is a failure. A file with no peaks still makes the function return 1, without a
    // count message.
    if (load_pred_list(file, &predictions, peaks_vsk == 1 ? PRED_LIST_VSK : PRED_LIST_DPS) == -1) {
        fprintf(stderr, "Problems with peak search file: %s\n", file);
        set_busy(veskworking_text, 0);
        return 0;
    }
    if (predictions.count >= 1) {
        char text[64];
        format_bounded(text, sizeof text, "%d Peaks", predictions.count);
        post_message(text);
        // Repeated here because load_pred_list leaves the switch alone when auto_predictions is
        // set. False keeps the toggle's callback from running.
        if (showPredtoggleButton) XmToggleButtonSetState(showPredtoggleButton, True, False);
        predictions_shown = 1;
    }
    set_busy(veskworking_text, 0);
    return 1;
}

void find_peaks_activateCb(Widget, XtPointer, XtPointer) { run_peak_search(); }

void write_peaks_file()
{
    // Each file is put in place whole, as every other output (through the
    // user's link under its name, into a FIFO or a file of several names).
    {
        // The inner block ends this output's lifetime before the second file is opened.
        staged_output out;
        if (!out.open(PEAK_FILE)) {
            fprintf(stderr, "error: can not open file: %s\n", PEAK_FILE);
            return;
        }
        FILE *f = out.stream();
        fprintf(f, "DPS-PF A1.0\n");
        for (int i = 0; i < predictions.count && predictions.items; i++) {
            const prediction &p = predictions.items[i];
            // Here y comes before x, the reverse of the .vsk file below: a spot at x = 10.5, y =
            // 20 is written as "20.00 10.50". Spots with a negative coordinate are left out of
            // both files.
            if (p.x >= 0 && p.y >= 0) fprintf(f, "%1.2f %1.2f\n", double(p.y), double(p.x));
        }
        // The stream error is tested first, so a file with a failed write is not committed. Such a
        // failure is reported but does not stop the .vsk file, whereas a failed open above returns
        // at once.
        if (ferror(f) || !out.commit(existing_output::replace))
            fprintf(stderr, "error: can not write %s\n", PEAK_FILE);
    }
    if (peaks_vsk != 1) return;
    staged_output out;
    // Cleared so that perror does not report an error left by some earlier call.
    errno = 0;
    if (!out.open(PEAK_VSK_FILE)) {
        fprintf(stderr, "error: can not write %s\n", PEAK_VSK_FILE);
        perror(PEAK_VSK_FILE);
        return;
    }
    FILE *f = out.stream();
    for (int i = 0; i < predictions.count && predictions.items; i++) {
        const prediction &p = predictions.items[i];
        if (p.x >= 0 && p.y >= 0) fprintf(f, "%1.2f %1.2f %1.2f\n", double(p.x), double(p.y), double(p.value));
    }
    if (ferror(f) || !out.commit(existing_output::replace))
        fprintf(stderr, "error: can not write %s\n", PEAK_VSK_FILE);
}

// ---- Close and Return ----------------------------------------------------

void predictions_close_activateCb(Widget, XtPointer, XtPointer)
{
    // Unmanaging hides the window but keeps its widgets, so the fields and toggles hold their
    // state for the next opening.
    if (predWindow) XtUnmanageChild(predWindow);
}

// Return in a field neither starts the search nor moves the focus.
void pred_field_noop_activateCb(Widget, XtPointer, XtPointer) {}
// A typed position is not acted on at Return; spot_units_armCb reads both fields when the unit
// changes.
void hkl_x_activateCb(Widget, XtPointer, XtPointer) {}
void hkl_y_activateCb(Widget, XtPointer, XtPointer) {}
