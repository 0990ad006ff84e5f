// The Background window's callbacks: showing and closing it, the choices'
// sensitivity, and the background operation, which takes a background (read
// from a file or calculated from the image), shows it, subtracts a percentage
// of it or divides by it, puts the result in place of the image's values and
// refreshes every display as after a load.
#include "windows/background_window.h"

#include "analysis/background.h"
#include "analysis/statistics.h"
#include "app/load_sequence.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"
#include "windows/text_fields.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

background_estimator background_estimators[2] = {radial_background, local_background};

namespace {

// A mode of the operation, by the "Background" toggles.
constexpr int BACKGROUND_DISPLAY = 0;

bool is_set(Widget toggle) { return toggle && XmToggleButtonGetState(toggle); }

// An area of the window: its frame and its caption, greyed together.
void set_area(Widget board, Widget caption, bool sensitive)
{
    if (board) XtSetSensitive(board, sensitive ? True : False);
    if (caption) XtSetSensitive(caption, sensitive ? True : False);
}
void file_area(bool on) { set_area(bgfile_bulletinBoard, bgfile_label, on); }
void calculation_area(bool on) { set_area(bgmode_bulletinBoard, bgmode_label, on); }
void source_area(bool on) { set_area(sub_bulletinBoard, sub_label, on); }

std::string bg_field_text(Widget w)
{
    if (!w) return "";
    char *t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

void bg_busy(int on)
{
    set_busy(veskworking_text, on);
    // The callback keeps the event loop until it ends: the "Working..." field
    // is drawn now, not when the work is done.
    if (on && display && controlWindow) XmUpdateDisplay(controlWindow);
}

// The operation's choices as the window shows them when a button is pressed.
struct background_request {
    int mode;
    double fraction;
    bool calculate;
    bool local;
    std::string file;
};

background_request read_request()
{
    background_request r;
    r.mode = is_set(toggle_show_spots)  ? BACKGROUND_SUBTRACT
             : is_set(toggle_div_spots) ? BACKGROUND_DIVIDE
                                        : BACKGROUND_DISPLAY;
    // The field holds a percentage.
    r.fraction = atof(bg_field_text(bgfract_textField).c_str()) / 100.0;
    r.calculate = is_set(toggle_bg_Auto);
    r.local = is_set(toggle_bg_Local);
    std::string dir = get_text_name(bgdir_textField);
    if (dir.empty()) dir = ".";
    if (dir.back() != '/') dir += '/';
    // The file name is appended even when it begins with "/".
    r.file = dir + get_text_name(bgfile_textField);
    return r;
}

// After the values changed in place: the block background of the padded
// smoothing follows them, and the image's sigma is measured again.
void refresh_block_background()
{
    cached_image_sigma = 0.0f;
    refresh_block_statistics(marimage.data, image_width, image_height);
}

// The image histogram in the Line window, when it shows it.
void redraw_line_histogram()
{
    if (!lineWindow || !XtIsManaged(lineWindow) || line_window_mode != LINE_IMAGE_HISTOGRAM) return;
    const double top = (double(contrast_max) + hist_offset) * hist_factor;
    const int last_bin = int(std::min(2.0 * saturate_to_int32(top), 65536.0));
    draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, last_bin, -1, -1,
                   HISTOGRAM_FULL_REDRAW);
}

// Steps 7 and 8 of the operation: the result in marimage.data. 1, or -1 when
// it failed (reported); the image is then unchanged.
int compute_background(const background_request &r, const int32_t *input, size_t n)
{
    const int w = image_width, h = image_height;
    if (r.calculate) {
        const background_estimator estimate = background_estimators[r.local ? 1 : 0];
        if (estimate(input, w, h, bg_image.data, r.fraction, r.mode) != 1) return -1;
        memcpy(marimage.data, bg_image.data, n * sizeof(int32_t));
        return 1;
    }
    if (r.file.size() >= IMAGE_NAME_SIZE) {
        post_formatted("vesk: background file name too long (%zu characters)", r.file.size());
        return -1;
    }
    // Read with the Load window's Files and slab settings, as an image is; the
    // image's own values stay as they are.
    if (read_image_group_aside(r.file.c_str(), &bg_image) != 1) return -1;
    if (bg_image.total_pixels_x != w || bg_image.total_pixels_y != h) {
        post_formatted("\nError:\n%s: %d x %d pixels\n%s: %d x %d pixels.\n", image_file_name, w, h,
                       r.file.c_str(), bg_image.total_pixels_x, bg_image.total_pixels_y);
        return -1;
    }
    if (log_scale) log_scale_data(bg_image.data, n);
    subtract_background(marimage.data, input, bg_image.data, w, h, r.fraction, r.mode);
    return 1;
}

}  // namespace

void show_background_activateCb(Widget, XtPointer, XtPointer)
{
    if (fcdir_textField) set_text_name(bgdir_textField, get_text_name(fcdir_textField));
    char base[IMAGE_NAME_SIZE];
    copy_bounded(base, sizeof base, image_file_name);
    basename_in_place(base);
    set_text_name(bgfile_textField, base);
    raise_window(backgroundWindow);
}

void background_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (backgroundWindow) XtUnmanageChild(backgroundWindow);
}

// "Display" always shows a calculated background: it forces the source to
// Calculate and greys the source choice.
void show_background_armCb(Widget, XtPointer, XtPointer)
{
    set_toggle(toggle_bg_Auto, true);
    set_toggle(toggle_bg_File, false);
    file_area(false);
    calculation_area(true);
    source_area(false);
}

void subtract_background_armCb(Widget, XtPointer, XtPointer)
{
    if (is_set(toggle_bg_File)) file_area(true);
    calculation_area(true);
    source_area(true);
}

void divide_background_armCb(Widget w, XtPointer client_data, XtPointer call_data)
{
    subtract_background_armCb(w, client_data, call_data);
}

void background_calculate_armCb(Widget, XtPointer, XtPointer)
{
    file_area(false);
    calculation_area(true);
}

void background_file_armCb(Widget, XtPointer, XtPointer)
{
    file_area(true);
    calculation_area(false);
}

void apply_background_activateCb(Widget w, XtPointer, XtPointer)
{
    if (!image_shown) return;
    size_t n = 0;
    if (!marimage.data || !checked_pixel_count(image_width, image_height, &n) ||
        record_data_capacity(&marimage) < n)
        return;
    XtPointer user_data = nullptr;
    if (w) XtVaGetValues(w, XmNuserData, &user_data, nullptr);
    const long input_choice = reinterpret_cast<long>(user_data);
    if (input_choice != BACKGROUND_FROM_ORIGINAL && input_choice != BACKGROUND_FROM_DISPLAYED) {
        fprintf(stderr, "apply_background_activateCb: Bad data\n");
        return;
    }
    bgsub_active = 1;

    // The values as loaded, kept at the first operation after each load.
    if (!marimage.unsubtracted_data) {
        marimage.unsubtracted_data = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
        if (!marimage.unsubtracted_data) {
            copy_bounded(message_text, MESSAGE_TEXT_SIZE, "vesk: bgsub: Not enough memory...");
            post_message(message_text);
            fprintf(stderr, "%s\n", message_text);
            bgsub_active = 0;
            return;
        }
        memcpy(marimage.unsubtracted_data, marimage.data, n * sizeof(int32_t));
    }

    bg_busy(1);
    const background_request request = read_request();
    const int32_t *input = input_choice == BACKGROUND_FROM_DISPLAYED ? marimage.data : marimage.unsubtracted_data;
    // The background's buffer is kept from one operation to the next (it only grows).
    if (alloc_record_data(&bg_image, n) != 1 || !bg_image.data) {
        fprintf(stderr, "%s: not enough memory (tried to allocate %lld bytes).\n", program_name,
                static_cast<long long>(n) * 4);
        bg_busy(0);
        bgsub_active = 0;
        return;
    }
    if (compute_background(request, input, n) != 1) {
        bg_busy(0);
        bgsub_active = 0;
        return;
    }

    refresh_block_background();
    show_loaded_image(&marimage, 1);
    if (image_shown) draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    redraw_line_histogram();
    if (statWindow && XtIsManaged(statWindow))
        update_statistics_window(marimage.data, STATISTICS_LAST_PIXEL, STATISTICS_LAST_PIXEL, 0);
    bg_busy(0);
    bgsub_active = 0;
}
