// The remote spot list: spot types with their own colours and radii, a pack
// announced by "load_spots", filled by spot lines and shown by "end_of_pack".
#include "app/socket_commands.h"

#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagefiles/predictions.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// A spot pack is built over several calls that share the predictions record. load_spots replaces
// the old list with zeroed room for the announced number, each accepted spot line appends at
// predictions.count, and end_of_pack compares count with capacity and turns the display on.
// Between calls count stays within capacity, and a null list has a capacity of 0. The box and type
// commands only store settings and may come at any point in a pack.
void socket_box(const char *argument, const char *line)
{
    int w = 0, h = 0;
    const char *rest = nullptr;
    // Both numbers go into locals first, so "12 x" is reported and leaves the old box as it was;
    // rest is read only after the first number succeeded.
    if (!leading_int(argument, &w, &rest) || !leading_int(rest, &h)) {
        report_bad_input(line);
        return;
    }
    predictions.box_x = w;
    predictions.box_y = h;
}

void socket_define_type(const char *argument, const char *line)
{
    // "N color <colour> radius <r>": the two label words are skipped.
    int n = 0;
    char colour[64] = "";
    float radius = 0;
    // Skipped words do not count towards the 3: "4 color red radius 2.5" gives n 4, red and 2.5.
    // %f also accepts "nan" and "inf", hence the finite test.
    if (sscanf(argument, "%d %*s %63s %*s %f", &n, colour, &radius) != 3 || !std::isfinite(radius) || radius < 0) {
        report_bad_input(line);
        return;
    }
    if (n < 0 || n >= SPOT_TYPE_COUNT) {
        fprintf(stderr, "error: maximum of 256 spot types.\nInput: %s", printable(line).c_str());
        return;
    }
    struct colour_row {
        const char *name;
        unsigned long *pixel;
    };
    const colour_row colours[] = {{"red", &red_pixel}, {"green", &green_pixel}, {"blue", &blue_pixel}};
    // A colour name not in the table is no error: the type becomes orange.
    unsigned long pixel = orange_pixel;
    for (const colour_row &row : colours)
        if (strcasecmp(colour, row.name) == 0) pixel = *row.pixel;
    spot_types[n].pixel = pixel;
    spot_types[n].radius = radius;
}

void socket_load_spots(const char *argument, const char *line)
{
    int n = 0;
    if (!leading_int(argument, &n)) {
        report_bad_input(line);
        return;
    }
    if (n < 0 || n > SOCKET_SPOTS_MAX) {
        fprintf(stderr, "load_spots: %d is not a spot count from 0 to %d.\n", n, SOCKET_SPOTS_MAX);
        return;
    }
    // From here the earlier pack is gone, even if the allocation below fails; a count refused
    // above leaves it intact.
    predictions_kind = PREDICTIONS_SOCKET;
    predictions.count = 0;
    predictions.capacity = 0;
    free(predictions.items);
    predictions.items = nullptr;
    if (n == 0) return;
    predictions.items = static_cast<prediction *>(calloc(static_cast<size_t>(n), sizeof(prediction)));
    if (!predictions.items) {
        fprintf(stderr, "not enough memory for reflections.\n");
        set_busy(veskworking_text, 0);
        return;
    }
    predictions.capacity = n;
}

void socket_spot_line(const char *, const char *line)
{
    float x = 0, y = 0;
    long type = 0;
    // The numbers are read from the whole line, since this form has no keyword before them.
    if (!read_spot_line(line, &x, &y, &type)) return;
    if (type < 0 || type >= SPOT_TYPE_COUNT) {
        fprintf(stderr, "Warning: spot type %ld is not from 0 to 255; spot dropped.\n", type);
        return;
    }
    // Spots beyond the announced count, or without a pack, are dropped here before count moves.
    if (!predictions.items || predictions.count >= predictions.capacity) {
        fprintf(stderr, "Warning: sending too many spots...\n");
        return;
    }
    prediction &p = predictions.items[predictions.count++];
    p = prediction{};
    p.x = x;
    p.y = y;
    p.type = static_cast<int>(type);
}

void socket_end_of_pack(const char *, const char *)
{
    if (predictions.count == predictions.capacity)
        fprintf(stderr, "Read %d spots.\n", predictions.count);
    else
        fprintf(stderr, "Warning: Expected %d but Read %d spots.\n", predictions.capacity, predictions.count);

    // The spots of an earlier pack go before the new ones are drawn.
    if (image_shown && predictions_shown == 1) {
        predictions_shown = 0;
        redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
                  pixmap_height);
        draw_readout(0, 0, 0, 0, -1);
        draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    }
    predictions_shown = 1;
    predictions_loaded = 1;
    // The final False sets the button without calling its value-changed callbacks.
    if (showPredtoggleButton) XmToggleButtonSetState(showPredtoggleButton, True, False);
    if (image_shown) draw_spots(-1);
}
