// Line-window callbacks and handlers: the exposure and the resize replot what
// the window shows; over a histogram the pointer moves a cursor and drags
// the contrast markers, the arrow keys step the cursor; over a profile button
// 1 reads the plot coordinates; button 2 drags the vertical scale of either.
#include "windows/line_window.h"

#include "analysis/plot_values.h"
#include "app/key_bindings.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/plots.h"
#include "windows/widgets.h"

#include <X11/IntrinsicP.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <Xm/Xm.h>
#include <cmath>
#include <cstdio>

namespace {

bool showing_profile()
{
    return line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE;
}

// The profile of the present rubber-band kind, called with the same position
// code (or window point) in every coordinate it takes.
void replot_line(int x, int y, int y_mode)
{
    switch (rb_mode) {
    case RB_LINE: plot_line_profile(x, y, x, y, linewidth, profile_sampling, y_mode); break;
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS: plot_azimuthal_profile(x, y, x, profile_sampling, y_mode); break;
    case RB_RADIAL: plot_radial_profile(x, y, x, profile_sampling, y_mode); break;
    default: fprintf(stderr, "Bad rb_mode: %d\n", rb_mode); break;
    }
}

void replot_code(int code) { replot_line(code, code, plotmode); }

// The coordinates of the plot under the window point, in its corner.
void profile_readout(int x, int y)
{
    switch (rb_mode) {
    case RB_LINE: plot_line_profile(x, y, 0, 0, 0, 0, PLOT_READOUT); break;
    case RB_CIRCLE_THROUGH_PRESS:
    case RB_CIRCLE_ABOUT_PRESS: plot_azimuthal_profile(x, y, 0, 0, PLOT_READOUT); break;
    case RB_RADIAL: plot_radial_profile(x, y, 0, 0, PLOT_READOUT); break;
    default: fprintf(stderr, "Bad rb_mode: %d\n", rb_mode); break;
    }
}

void histogram(int lower_x, int upper_x, int mode)
{
    draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, HISTOGRAM_LAST_RANGE, lower_x,
                   upper_x, mode);
}

// The bin under window x.
int bin_under(int x)
{
    const float scale = line_plot.x_scale != 0.0f ? line_plot.x_scale : 1.0f;
    return int(double(float(x - 1 - line_plot.x_origin) / scale) + 0.5);
}

void move_cursor(int x)
{
    line_plot.cursor_active = 1;
    line_plot.cursor_bin = bin_under(x);
}

}  // namespace

// The last profile again: redrawn as it was (PLOT_REDRAW) or recomputed with
// the present settings (PLOT_RECOMPUTE).
void plot_last_profile(int how) { replot_code(how); }

void line_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    if (showing_profile()) {
        replot_code(PLOT_REDRAW);
        return;
    }
    histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
}

void lineWindow_resizeCallback(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (debug_mode) fprintf(stderr, "Called lineWindow_resizeCallback\n");
    if (!event || event->type != ConfigureNotify || !w) return;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    line_window_width = width;
    line_window_height = height;
    if (line_drawingArea && width > 0 && height > 0) XtResizeWidget(line_drawingArea, width, height, 0);
    if (!image_shown) return;
    if (showing_profile())
        replot_code(PLOT_REDRAW);
    else
        histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
}

void l_button_press_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != ButtonPress) return;
    const XButtonEvent &b = event->xbutton;
    const bool profile = showing_profile();
    if (profile && b.button == Button3) return;
    if (b.button == Button2) vscale_press_y = b.y;
    if (profile && b.button == Button1) {
        profile_readout(b.x, b.y);
        return;
    }
    line_plot.cursor_follows = 0;
    switch (b.button) {
    case Button1: histogram(b.x, HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW); break;
    case Button3: histogram(HISTOGRAM_NO_MARKER, b.x, HISTOGRAM_FULL_REDRAW); break;
    case Button2:
    case 4:
    case 5: break;
    default: fprintf(stderr, "Unknown button.\n"); break;
    }
}

void l_button1_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    const XMotionEvent &m = event->xmotion;
    if (showing_profile()) {
        profile_readout(m.x, m.y);
        return;
    }
    move_cursor(m.x);
    histogram(m.x, HISTOGRAM_NO_MARKER, HISTOGRAM_UPDATE);
}

void l_button2_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event) return;
    if (vscale_press_y != NO_VSCALE_DRAG) vscale_drag_y = event->xmotion.y;
    if (showing_profile())
        replot_code(PLOT_REDRAW);
    else
        histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
}

void l_button3_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || showing_profile()) return;
    const XMotionEvent &m = event->xmotion;
    move_cursor(m.x);
    histogram(HISTOGRAM_NO_MARKER, m.x, HISTOGRAM_UPDATE);
}

void l_motion_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || showing_profile() || !line_plot.cursor_follows) return;
    move_cursor(event->xmotion.x);
    histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_UPDATE);
}

void l_button_release_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != ButtonRelease) return;
    const XButtonEvent &b = event->xbutton;
    if (showing_profile()) {
        if (b.button == Button1) {
            replot_code(PLOT_REDRAW);  // the readout goes
        } else {
            vscale_press_y = NO_VSCALE_DRAG;
            replot_code(PLOT_FIX_SCALE);
        }
        return;
    }
    vscale_press_y = NO_VSCALE_DRAG;
    if (b.button == Button2) histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_FIX_SCALE);
    line_plot.cursor_follows = 1;
    switch (b.button) {
    case Button1:
    case Button3:
        // The markers' contrast window on the image, the Magnify window and
        // the Control window's fields.
        if (!image_shown) break;
        redraw_image();
        draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
        show_contrast_fields();
        break;
    case Button2:
    case 4:
    case 5: break;
    default: fprintf(stderr, "Unknown button...\n"); break;
    }
}

namespace {

// Steps the histogram cursor by bins and moves the pointer onto it, dy rows
// up or down; only the bins around the cursor are drawn again.
void step_line_cursor(const XKeyEvent &k, int bins, int dy)
{
    line_plot.cursor_bin += bins;
    line_plot.cursor_follows = 0;
    const float scale = line_plot.x_scale != 0.0f ? line_plot.x_scale : 1.0f;
    const int xc = int(std::nearbyint(float(line_plot.cursor_bin) * scale)) + line_plot.x_origin;
    const int dx = xc + 1 - k.x;
    if ((dx != 0 || dy != 0) && display) XWarpPointer(display, None, None, 0, 0, 0, 0, dx, dy);
    line_plot.redraw_from = int((xc - line_plot.x_origin - 2) / scale - 1);
    line_plot.redraw_to = int((xc - line_plot.x_origin + 2) / scale + 1);
    histogram(HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_UPDATE);
    line_plot.redraw_from = line_plot.redraw_to = 0;
    line_plot.cursor_follows = 1;
}

void cursor_left(Widget, XKeyEvent *k) { step_line_cursor(*k, -1, 0); }
void cursor_right(Widget, XKeyEvent *k) { step_line_cursor(*k, 1, 0); }
void pointer_up(Widget, XKeyEvent *k) { step_line_cursor(*k, 0, -1); }
void pointer_down(Widget, XKeyEvent *k) { step_line_cursor(*k, 0, 1); }

}  // namespace

const key_binding line_key_bindings[] = {
    {XK_Left, false, cursor_left},
    {XK_Right, false, cursor_right},
    {XK_Up, false, pointer_up},
    {XK_Down, false, pointer_down},
};
const size_t LINE_KEY_BINDING_COUNT = sizeof line_key_bindings / sizeof line_key_bindings[0];

void l_keypress_win_func(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->type != KeyPress || showing_profile()) return;
    XKeyEvent &k = event->xkey;
    if (!line_plot.cursor_active) move_cursor(k.x);
    char text[8];
    KeySym sym = NoSymbol;
    XLookupString(&k, text, sizeof text, &sym, nullptr);
    const key_binding *row = find_key_binding(line_key_bindings, LINE_KEY_BINDING_COUNT, sym);
    if (row && row->run) {
        row->run(w, &k);
    } else {
        // Any other key puts the pointer back on the cursor.
        if (debug_mode) fprintf(stderr, "Bad Switch: %d\n", int(sym));
        step_line_cursor(k, 0, 0);
    }
    if (debug_mode) fprintf(stderr, "Called l_keypress_win_func.\n");
}
