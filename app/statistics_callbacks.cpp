// The Statistics window's callbacks and the measurements of the image and
// Magnify windows' pointer: the statistics box with its centre of mass, the
// distance between two marked centres, the three-point measurement and the
// Magnify window's magnification.
#include "windows/statistics_window.h"

#include "analysis/measurements.h"
#include "analysis/statistics.h"
#include "app/messages.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>

int stats_last_x = STATISTICS_LAST_PIXEL, stats_last_y = STATISTICS_LAST_PIXEL;
double prev_cmass_px_x = NO_MARKED_CENTRE, prev_cmass_px_y = 0.0, prev_cmass_mm_x = 0.0, prev_cmass_mm_y = 0.0;
double measure_points[3][2];
int measure_point_count = 0;

namespace {

// Average and deviation beyond this many counts in exponent form.
constexpr double LARGE_AVERAGE = 1000000.0;
// Minimum and maximum beyond this in exponent form.
constexpr double LARGE_EXTREME = 1000000000.0;

void show_spread(Widget w, double v)
{
    if (std::fabs(v) > LARGE_AVERAGE)
        set_text_g5(w, v);
    else
        set_text_double2(w, v);
}

void show_extreme(Widget w, double v)
{
    if (std::fabs(v) > LARGE_EXTREME)
        set_text_g5(w, v);
    else
        set_text_int(w, static_cast<int>(v));
}

// The box size the window's fields give (0 or less: none).
void box_size(int *w, int *h)
{
    *w = get_text_int(cmass_box_x);
    *h = get_text_int(cmass_box_y);
}

// The magnification factors that have a radio toggle, with it.
struct magnification_toggle {
    int factor;
    Widget *toggle;
};
const magnification_toggle magnification_toggles[] = {
    {1, &toggleButton_Magnification_1},   {2, &toggleButton_Magnification_2},
    {4, &toggleButton_Magnification_4},   {8, &toggleButton_Magnification_8},
    {16, &toggleButton_Magnification_16}, {32, &toggleButton_Magnification_32},
    {64, &toggleButton_Magnification_64}, {128, &toggleButton_Magnification_128},
};
constexpr int MAGNIFICATION_MIN = 1, MAGNIFICATION_MAX = 128;

}  // namespace

void show_statistics_window_activateCb(Widget, XtPointer, XtPointer)
{
    raise_window(statWindow);
    // Loads and background operations refresh the window only while it is
    // shown: what it shows now belongs to the current image.
    if (image_shown && marimage.data)
        update_statistics_window(marimage.data, STATISTICS_LAST_PIXEL, STATISTICS_LAST_PIXEL, 0);
}

void statistics_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (statWindow) XtUnmanageChild(statWindow);
}

void box_statistics(const int32_t *data, int x, int y, double *average, double *sdev, double *minimum,
                    double *maximum, int positive_only)
{
    int w, h;
    box_size(&w, &h);
    int64_t x0, y0;
    if (w < 1 || h < 1) {
        // The Magnify window's region; none shown yet: nothing to measure.
        x0 = mag_region_x;
        y0 = mag_region_y;
        w = mag_region_height > 0 ? mag_region_width : 0;
        h = mag_region_height;
    } else {
        // Integer division truncating toward zero: an odd size is centred.
        x0 = int64_t(x) - w / 2;
        y0 = int64_t(y) - h / 2;
    }
    const box_values b = box_statistics_of(data, image_width, image_height, x0, y0, w, h, positive_only != 0);
    *average = b.average;
    *sdev = b.sdev;
    *minimum = b.minimum;
    *maximum = b.maximum;
}

void update_statistics_window(const int32_t *data, int x, int y, int mark)
{
    if (x == STATISTICS_LAST_PIXEL || y == STATISTICS_LAST_PIXEL) {
        x = stats_last_x;
        y = stats_last_y;
    } else {
        stats_last_x = x;
        stats_last_y = y;
    }
    // Nothing measured yet, or no image: the fields stay as they are.
    if (x == STATISTICS_LAST_PIXEL || y == STATISTICS_LAST_PIXEL || !data || image_width <= 0 || image_height <= 0)
        return;

    int w, h;
    box_size(&w, &h);
    double cx = x, cy = y;
    box_centroid(data, image_width, image_height, x, y, &cx, &cy, w, h);
    double mm_x, mm_y, px_x, px_y;
    pixel_to_mm(cx, cy, &mm_x, &mm_y);
    pixel_to_user_pixel(cx, cy, &px_x, &px_y);
    set_text_double_auto(cmass_x_pixels, px_x);
    set_text_double_auto(cmass_y_pixels, px_y);
    set_text_double_auto(cmass_x_mm, mm_x);
    set_text_double_auto(cmass_y_mm, mm_y);

    if (mark) {
        // Marking two spots one after the other prints their distance.
        if (prev_cmass_px_x != NO_MARKED_CENTRE) {
            printf("Delta = %.1f (px), %.2f (mm) Cmass = %.1f %.1f (px)\n",
                   std::sqrt((px_x - prev_cmass_px_x) * (px_x - prev_cmass_px_x) +
                             (px_y - prev_cmass_px_y) * (px_y - prev_cmass_px_y)),
                   std::sqrt((mm_x - prev_cmass_mm_x) * (mm_x - prev_cmass_mm_x) +
                             (mm_y - prev_cmass_mm_y) * (mm_y - prev_cmass_mm_y)),
                   px_x, px_y);
            fflush(stdout);
        }
        prev_cmass_px_x = px_x;
        prev_cmass_px_y = px_y;
        prev_cmass_mm_x = mm_x;
        prev_cmass_mm_y = mm_y;
    }

    double average, sdev, minimum, maximum;
    box_statistics(data, x, y, &average, &sdev, &minimum, &maximum, 0);
    show_spread(stat_avg, average);
    show_spread(stat_sdev, sdev);
    show_extreme(stat_min, minimum);
    show_extreme(stat_max, maximum);
}

void measure_three_points(double x, double y)
{
    const int k = measure_point_count;
    measure_points[k][0] = x;
    measure_points[k][1] = image_height - 1 - y;
    fprintf(stderr, "Point #%d (%1.2f,%1.2f)\n", k + 1, x, y);
    if (k < 2) {
        measure_point_count = k + 1;
        return;
    }
    measure_point_count = 0;
    const double px[3] = {measure_points[0][0], measure_points[1][0], measure_points[2][0]};
    const double py[3] = {measure_points[0][1], measure_points[1][1], measure_points[2][1]};
    const three_point_result r = evaluate_three_points(px, py, pixel_size, beam_x_mm, beam_y_mm, crystal_distance);
    if (r.is_angle) {
        fprintf(stderr, "Angle = %f\n", r.angle);
    } else {
        fprintf(stderr, "Horizontal Rotation = %1.3f\n", r.horizontal);
        fprintf(stderr, "Vertical Rotation   = %1.3f\n", r.vertical);
    }
}

int set_magnification(int factor)
{
    if (magnify_mode == MAGNIFY_VALUES) return 0;
    if (factor > MAGNIFICATION_MAX) factor = MAGNIFICATION_MAX;
    if (factor < MAGNIFICATION_MIN) factor = MAGNIFICATION_MIN;
    if (factor == magnification) return 0;
    magnification = factor;
    bool known = false;
    for (const magnification_toggle &t : magnification_toggles)
        if (t.factor == factor) known = true;
    if (!known) {
        fprintf(stderr, "Warning: Unknown magnification: %d\n", factor);
        return 1;
    }
    for (const magnification_toggle &t : magnification_toggles)
        if (*t.toggle && !standalone) XmToggleButtonSetState(*t.toggle, t.factor == factor ? True : False, False);
    return 1;
}
