// The colour scale's pointer handlers: dragging with button 2 (or a wheel
// step) moves the colour under the press to the pointer's row and stretches
// the colours below and above it linearly. Only which colour each level shows
// changes, never the data or the contrast window; the stretch lasts until the
// colour scheme or the inversion rebuilds the table.
#include "windows/control_window.h"

#include "app/display_init.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"

#include <cmath>
#include <cstdio>

double stretch_work[1024];
int stretch_start_y = 0;

namespace {

// A button-2 press starts a drag; only a drag that moved has a stretch to keep.
bool stretch_moved = false;

// Rows of the scale to colour levels: the top row is the highest level.
double level_at_row(int y, int n, int rows)
{
    const double per_row = rows > 1 ? double(n - 1) / double(rows - 1) : 0.0;
    return (n - 1) - y * per_row;
}

double clamp_level(double level, int n)
{
    if (level < 1.0) level = 1.0;
    if (level > n - 1) level = n - 1;
    return level;
}

unsigned short channel_at(const double *ramp, double position, int n)
{
    double v = std::nearbyint(interp_table(ramp, position, n));
    if (v < 0.0) v = 0.0;
    if (v > 65535.0) v = 65535.0;
    return static_cast<unsigned short>(v);
}

// The scale's height as display initialisation read it; the scale is built
// 187 rows high.
int scale_rows() { return colorscale_height > 1 ? colorscale_height : 187; }

void commit_stretch()
{
    const int n = ncolors < MAX_COLORS ? ncolors : MAX_COLORS;
    if (n < 1) return;
    for (int i = 0; i < n; i++) stretch_map[i] = stretch_work[i];
    stretch_map[0] = 0;
    stretch_map[n - 1] = n - 1;
}

}  // namespace

void stretch_colours_to_row(Widget w, int y)
{
    const int n = ncolors < MAX_COLORS ? ncolors : MAX_COLORS;
    const int rows = scale_rows();
    const double cur = clamp_level(level_at_row(y, n, rows), n);
    const double start = clamp_level(level_at_row(stretch_start_y, n, rows), n);
    for (int i = 1; i <= n - 2; i++) {
        // Through (0, 0), (cur, start) and (n - 1, n - 1): the level under the
        // pointer takes the position the press row had.
        const double x = knee_map(cur, start, i, n);
        const double d = interp_table(stretch_map, x, n);
        stretch_work[i] = d;
        colors[i].red = channel_at(ramp_red, d, n);
        colors[i].green = channel_at(ramp_green, d, n);
        colors[i].blue = channel_at(ramp_blue, d, n);
        if (direct_pixels) truecolor_pixel(display, colormap, &colors[i]);
    }
    if (direct_pixels) {
        request_colour_redraw(w);
    } else if (display && n > 0) {
        if (debug_mode) fprintf(stderr, "XStoreColors21\n");
        XStoreColors(display, colormap, colors, n);
    }
}

void c_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}

void c_button2_motion_func(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    stretch_moved = true;
    stretch_colours_to_row(w, event->xmotion.y);
}

void c_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called c_button3_motion_func\n");
}

void c_button_press_func(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const int y = event->xbutton.y;
    switch (event->xbutton.button) {
    case Button1:
    case Button3: break;
    case Button2:
        stretch_start_y = y;
        stretch_moved = false;
        break;
    case Button4:  // wheel up: a drag of 10 rows upwards
        stretch_start_y = y;
        stretch_colours_to_row(w, y - 10);
        break;
    case Button5:
        stretch_start_y = y;
        stretch_colours_to_row(w, y + 10);
        break;
    default: fprintf(stderr, "Unknown button.\n"); break;
    }
}

void c_button_release_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    switch (event->xbutton.button) {
    case Button1:
    case Button3: break;
    case Button2:
        // A click without a drag leaves the stretch as it was.
        if (stretch_moved) commit_stretch();
        stretch_moved = false;
        break;
    case Button4:
    case Button5: commit_stretch(); break;
    default: fprintf(stderr, "Unknown button...\n"); break;
    }
}
