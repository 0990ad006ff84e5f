// Spot picking: a click on the image identifies, removes or adds a spot of
// the overlay list, by the spot action chosen in the Predictions window.
#include "windows/predictions_window.h"

#include "analysis/profiles_math.h"
#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "windows/text_fields.h"

#include <Xm/TextF.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Clicks farther than this from every spot identify or remove nothing.
constexpr float PICK_RADIUS = 10.0f;
// An added spot needs this much room from every spot already listed.
constexpr float ADD_SPACING = 2.0f;

// Distance of a spot from an image pixel: the differences in single
// precision, the root in double, the result narrowed to float.
float spot_distance(const prediction &p, int x, int y)
{
    const float dx = p.x - float(x), dy = p.y - float(y);
    return float(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
}

// The first spot of smallest distance and that distance.
int nearest_spot(int x, int y, float *best)
{
    *best = 1000000.0f;
    int index = -1;
    for (int i = 0; i < predictions.count; i++) {
        const float d = spot_distance(predictions.items[i], x, y);
        if (d < *best) {
            *best = d;
            index = i;
        }
    }
    return index;
}

void clear_text(Widget w)
{
    if (w && !standalone) XmTextFieldSetString(w, const_cast<char *>(""));
}

void show_spot(const prediction &p)
{
    set_text_int(h_textField, p.h);
    set_text_int(k_textField, p.k);
    set_text_int(l_textField, p.l);
    double x = p.x, y = p.y;
    if (!spot_fields_in_pixels) pixel_to_mm(p.x, p.y, &x, &y);
    set_text_double_auto(hkl_x_textField, x);
    set_text_double_auto(hkl_y_textField, y);
}

// Identify (and with remove, take out) the spot nearest the click.
int pick_nearest(int x, int y, bool remove)
{
    float best;
    const int i = nearest_spot(x, y, &best);
    if (i < 0 || best > PICK_RADIUS) {
        for (Widget w : {hkl_x_textField, hkl_y_textField, h_textField, k_textField, l_textField}) clear_text(w);
        return -1;
    }
    const prediction spot = predictions.items[i];
    if (remove) predictions.items[i].x = predictions.items[i].y = SPOT_REMOVED;
    show_spot(spot);
    if (remove) {
        if (image_shown) {
            redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
            draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
            draw_readout(0, 0, 0, 0.0f, -1.0f);
        }
        write_peaks_file();
    }
    return i;
}

// A spot at the intensity centroid near the click.
int add_spot_near(int x, int y)
{
    if (!marimage.data || image_width <= 0 || image_height <= 0) return -1;
    int mx = x, my = y;
    find_max_pixel(marimage.data, image_width, image_height, x, y, &mx, &my);
    double cx = mx, cy = my;
    box_centroid(marimage.data, image_width, image_height, mx, my, &cx, &cy, 7, 7);
    if (!std::isfinite(cx) || !std::isfinite(cy)) return -1;
    const int px = saturate_to_int32(cx + 0.5), py = saturate_to_int32(cy + 0.5);
    for (int i = 0; i < predictions.count; i++)
        if (spot_distance(predictions.items[i], px, py) < ADD_SPACING) return -1;

    if (!prediction_list_room(&predictions)) {
        fprintf(stderr, "Not enough memory for all reflections.\n");
        return predictions.count;
    }
    prediction &p = predictions.items[predictions.count++];
    p = prediction{float(cx), float(cy), 0, 0, 0, 0, 0.0f};
    const int index = predictions.count - 1;
    draw_spots(index);
    draw_magnify(MAGNIFY_MOVE_BY, MAGNIFY_MOVE_BY, 0, 0, 0);
    draw_readout(0, 0, 0, 0.0f, -1.0f);
    write_peaks_file();
    return index;
}

}  // namespace

int find_reflection(int x, int y)
{
    if (!predictions_shown || !predictions_loaded || predictions.count < 1 || !predictions.items) return -1;
    switch (spot_action) {
    case SPOT_INFO: return pick_nearest(x, y, false);
    case SPOT_REMOVE: return pick_nearest(x, y, true);
    case SPOT_ADD: return add_spot_near(x, y);
    default: fprintf(stderr, "find_reflection: Bad data\n"); return -1;
    }
}
