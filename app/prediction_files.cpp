// Loading a prediction or spot file and showing it over the image.
#include "app/prediction_files.h"

#include "app/messages.h"
#include "common/display_state.h"
#include "common/files.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagefiles/predictions.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>

#include <cstdio>
#include <cstring>

namespace {

void prediction_busy(int on) { set_busy(veskworking_text, on); }

// Switches "Show Predictions" on without running its callback, and shows them.
void show_predictions_now()
{
    // The widget test covers a Predictions window that has not been built; False as the last
    // argument keeps the toggle's value-changed callback from running.
    if (!standalone && showPredtoggleButton) XmToggleButtonSetState(showPredtoggleButton, True, False);
    // Set even when there is no toggle: the loaders test this flag, not the widget, before they
    // redraw.
    predictions_shown = 1;
}

void redraw_overlay()
{
    draw_spots(-1);
    draw_beam_center(1);
    draw_readout(0, 0, 0, 0.0f, -1.0f);
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
}

// A ".x" trailer's wavelength, distance and beam position become the current
// values; a file from a program with the MOSFLM convention keeps the scan
// conventions, any other switches to Denzo's.
void take_denzo_trailer(const denzo_trailer &t)
{
    // A value outside the open range, such as 0 or exactly 1000, leaves both the current
    // wavelength and its field as they were. The distance below follows the same rule.
    if (t.wavelength > 0 && t.wavelength < 1000) {
        wavelength = t.wavelength;
        set_text_double_digits(wavelength_textField, wavelength, 6);
    }
    if (t.distance > 0 && t.distance < 10000) {
        crystal_distance = t.distance;
        set_text_double_auto(distance_textField, crystal_distance);
    }
    if (!mosflm_convention) {
        scan_origin_mm = ORIGIN_UPPER_LEFT;
        fast_scan_mm = 0;
    }
    // Each coordinate given: in mm, then in pixels; its field shows it as the
    // Settings window shows the centre.
    auto take = [](double value, double *mm, const double *px, Widget field) {
        *mm = value;
        // The conversion takes the pair, so a coordinate the trailer does not give enters with its
        // current mm value, and both pixel values are refreshed on each call.
        mm_to_pixel(beam_x_mm, beam_y_mm, &beam_x_px, &beam_y_px);
        if (beam_center_in_pixels)
            set_text_int(field, saturate_round_to_int32(*px));
        else
            set_text_double2(field, *mm);
    };
    // -10000.0 marks a coordinate the trailer did not give. Zero and other negative positions are
    // taken as real ones.
    if (t.beam_x != -10000.0) take(t.beam_x, &beam_x_mm, &beam_x_px, beam_x_textField);
    if (t.beam_y != -10000.0) take(t.beam_y, &beam_y_mm, &beam_y_px, beam_y_textField);
}

}  // namespace

void report_spots_off_image()
{
    // Without an image there are no bounds to compare the spots with.
    if (image_width <= 0 || image_height <= 0) return;
    const int off = spots_off_image();
    if (off <= 0) return;
    char text[128];
    format_bounded(text, sizeof text, "%d of %d spots lie outside the %d x %d image.", off, predictions.count,
                   image_width, image_height);
    post_message(text);
}

void erase_predictions()
{
    const int shown = predictions_shown;
    predictions_shown = 0;
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
    // With auto_predictions the earlier switch setting survives the erase, because the loaders do
    // not call show_predictions_now in that mode. Otherwise the flag stays 0 until a load that
    // finds spots sets it again, so a failed load leaves the overlay off.
    if (auto_predictions) predictions_shown = shown;
}

int load_predictions(const char *path)
{
    if (!path) return -1;
    // Compares addresses, not text: a caller may pass pred_filename itself, which must not be
    // copied onto itself.
    if (path != pred_filename) copy_bounded(pred_filename, sizeof pred_filename, path);
    fprintf(stderr, "Loading predictions from: %s\n", path);

    int result;
    if (ends_with_stem(path, ".vsk")) {
        result = load_pred_list(path, &predictions, PRED_LIST_VSK);
    } else if (ends_with_stem(path, ".gen")) {
        result = load_pred_list(path, &predictions, PRED_LIST_GENFILE);
    } else {
        // Read without waiting: a name that is a FIFO or a device (a failed
        // image load tries its name here) is refused, never waited on.
        FILE *f = open_regular_file(path);
        if (!f) {
            fprintf(stderr, "error: can not open: %s\n", path);
            result = -1;
        } else {
            // Only names without a known ending are judged by content. A file starting "DPS-PF
            // A1.0" gives the six characters "DPS-PF" and goes to the peak reader; anything else
            // is tried as a Denzo file. The chosen reader opens the path again, so it starts at
            // the first byte.
            char word[8] = "";
            const int got = fscanf(f, "%6s", word);
            fclose(f);
            if (got == 1 && strcmp(word, "DPS-PF") == 0)
                result = load_pred_list(path, &predictions, PRED_LIST_DPS);
            else
                result = load_denzo_x_file(path, &predictions);
        }
    }

    // Only -1 is a failure; a readable file without spots passes with neither message.
    if (result == -1) {
        fprintf(stderr, "bad prediction file: %s\n", path);
    } else if (predictions.count > 0) {
        fprintf(stderr, "Read %d spots.\n", predictions.count);
        report_spots_off_image();
        if (!auto_predictions) show_predictions_now();
    }
    return result;
}

int load_pred_list(const char *path, prediction_list *list, int kind)
{
    FILE *f = path ? open_regular_file(path) : nullptr;
    if (!f) {
        fprintf(stderr, "error: can not open %s\n", path ? path : "");
        perror(path ? path : "");
        return -1;
    }
    prediction_busy(1);
    // Old spots are taken off the screen before the reader replaces the list, and the loaded flag
    // is cleared so that an incomplete read does not count as loaded.
    if (image_shown && predictions_shown && predictions_loaded) erase_predictions();
    predictions_loaded = 0;
    bool whole = false;
    const int count = read_pred_list(path, f, list, kind, &whole);
    fclose(f);
    // An incomplete read returns its count without being marked as loaded or drawn. The busy state
    // has to be ended on this path as well.
    if (!whole) {
        prediction_busy(0);
        return count;
    }

    if (count > 0) {
        if (!auto_predictions) show_predictions_now();
        predictions_loaded = 1;
        predictions_kind = kind == PRED_LIST_VSK   ? PREDICTIONS_VSK
                           : kind == PRED_LIST_DPS ? PREDICTIONS_DPS
                                                   : PREDICTIONS_GENFILE;
    }
    // With auto_predictions and the switch off, the spots are loaded but not drawn.
    if (image_shown && predictions_shown && predictions_loaded) redraw_overlay();
    prediction_busy(0);
    return count;
}

int load_denzo_x_file(const char *path, prediction_list *list)
{
    // Emptied before the file is opened, so even a missing file leaves an empty list, unlike
    // load_pred_list, which keeps the old one.
    list->count = 0;
    FILE *f = path ? open_regular_file(path) : nullptr;
    if (!f) return -1;

    if (image_shown && predictions_shown && predictions_loaded) erase_predictions();
    predictions_loaded = 0;
    // The busy state is not yet on here, so this return has nothing to end; the returns after it
    // do.
    if (read_denzo_x_header(f, list) != 1) {
        fclose(f);
        return -1;
    }
    prediction_busy(1);
    denzo_trailer trailer;
    if (read_denzo_x_body(f, list, &trailer) < 0) {
        fclose(f);
        prediction_busy(0);
        return -1;
    }
    // Reached only after the body was read without error, so a malformed file does not get its
    // trailer applied here. It comes before the redraw, which also draws the beam centre, and
    // applies even when the file has no reflections.
    take_denzo_trailer(trailer);

    if (list->count > 0) {
        if (!auto_predictions) show_predictions_now();
        predictions_loaded = 1;
        predictions_kind = PREDICTIONS_DENZO;
        if (image_shown && predictions_shown) redraw_overlay();
    }
    fclose(f);
    prediction_busy(0);
    return list->count;
}
