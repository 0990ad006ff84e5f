// The drawing helpers of the Line window's plots: the canvas that cuts
// coordinates to what X holds, batched segments, the value axis, plus signs,
// and the zoom of a vertical-scale drag.
#include "imagedisplay/plot_canvas.h"

#include "analysis/profiles_math.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "imagedisplay/points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// ----- Drawing helpers ------------------------------------------------------------

namespace {

// Serves x and y alike. The value is limited before the narrowing to short, so 40000 becomes 32767
// and does not wrap round to a negative place; 2.5 rounds to 2 in the default rounding mode.
short clamp_x(double v) { return short(std::clamp(std::nearbyint(v), -32768.0, 32767.0)); }

point_clip canvas_clip(const plot_canvas &c)
{
    // The margin of 8 puts cut ends outside the visible area: a width of 500 allows -8 to 508. The
    // cap of 32000 keeps clipped ends within a short. Lines are clipped before clamp_x, since
    // clamping one coordinate alone would change their slope.
    return {-8, -8, std::min(c.width + 8, 32000), std::min(c.height + 8, 32000)};
}

}  // namespace

plot_canvas plot_canvas::line_window()
{
    plot_canvas c;
    c.dpy = display;
    c.window = line_xwindow;
    c.gc = line_gc;
    c.font = line_font;
    c.width = line_window_width;
    c.height = line_window_height;
    // The font is dereferenced only once ready() holds. It is set in the shared GC so that drawn
    // text matches the widths text_width() measures.
    if (c.ready()) XSetFont(c.dpy, c.gc, c.font->fid);
    return c;
}

int plot_canvas::text_width(const char *text) const
{
    return font && text ? XTextWidth(font, text, int(strlen(text))) : 0;
}

void plot_canvas::text(int x, int y, const char *text) const
{
    if (!ready() || !text) return;
    XDrawString(dpy, window, gc, clamp_x(x), clamp_x(y), text, int(strlen(text)));
}

void plot_canvas::label(int x, int y, const char *text) const
{
    if (!ready() || !text) return;
    const int w = text_width(text);
    // The right edge is handled before the left, so text wider than the canvas starts at 0 and
    // loses its end. With width 300 and text 40 wide, x = 280 becomes 260. Below, y is the
    // baseline, and the top edge wins in the same way.
    if (x > width - w) x = width - w;
    if (x < 0) x = 0;
    if (y > height - font->descent) y = height - font->descent;
    if (y < font->ascent) y = font->ascent;
    this->text(x, y, text);
}

void plot_canvas::image_text(int x, int y, const char *text) const
{
    if (!ready() || !text) return;
    XDrawImageString(dpy, window, gc, clamp_x(x), clamp_x(y), text, int(strlen(text)));
}

void plot_canvas::line(double x0, double y0, double x1, double y1) const
{
    if (!ready() || !clip_segment(canvas_clip(*this), &x0, &y0, &x1, &y1)) return;
    XDrawLine(dpy, window, gc, clamp_x(x0), clamp_x(y0), clamp_x(x1), clamp_x(y1));
}

void plot_canvas::clear() const
{
    if (ready()) XClearWindow(dpy, window);
}

void plot_canvas::foreground(unsigned long pixel) const
{
    if (ready()) XSetForeground(dpy, gc, pixel);
}

void segment_batch::add(double x0, double y0, double x1, double y1)
{
    // Clipping changes the end points in place; a segment with nothing left inside the margin is
    // dropped.
    if (!canvas_.ready() || !clip_segment(canvas_clip(canvas_), &x0, &y0, &x1, &y1)) return;
    segments_.push_back(XSegment{clamp_x(x0), clamp_x(y0), clamp_x(x1), clamp_x(y1)});
    // Fewer than 4096 segments wait until flush() is called. They take the GC's colour at that
    // moment, so flush before changing the foreground.
    if (segments_.size() >= 4096) flush();
}

void segment_batch::flush()
{
    if (!segments_.empty() && canvas_.ready())
        XDrawSegments(canvas_.dpy, canvas_.window, canvas_.gc, segments_.data(), int(segments_.size()));
    // Emptied even when the canvas is not ready: those segments are dropped, not kept for later.
    segments_.clear();
}

void draw_plus(Drawable drawable, GC gc, int x, int y)
{
    if (!display || !drawable || !gc) return;
    XPoint p[5] = {{clamp_x(x), clamp_x(y)},
                   {clamp_x(x), clamp_x(y + 1)},
                   {clamp_x(x), clamp_x(y - 1)},
                   {clamp_x(x + 1), clamp_x(y)},
                   {clamp_x(x - 1), clamp_x(y)}};
    XDrawPoints(display, drawable, gc, p, 5, CoordModeOrigin);
}

// ----- The value axis ------------------------------------------------------------

namespace {

// The step of the value axis: nice_ceil of the fifth of the span above e0,
// at least 1.
double y_axis_step(double e0, double ymax)
{
    const double q = (ymax - e0) / 5.0;
    // A zero span never reaches nice_ceil. The minimum of 1 suits the whole-number labels and
    // keeps the tick loop advancing.
    const double g = q == 0.0 ? 1.0 : nice_ceil(q);
    return g < 1.0 ? 1.0 : g;
}

void format_axis_value(char *out, size_t cap, double v, bool exponent)
{
    if (exponent)
        format_bounded(out, cap, "%1.1e", v);
    else
        format_bounded(out, cap, "%d", saturate_round_to_int32(v));
}

}  // namespace

// Returns the pixel width of the last label formatted, or 0 when the canvas is not ready.
int draw_y_axis(Window window, GC gc, XFontStruct *font, int width, int height, double ymin, double ymax)
{
    plot_canvas c;
    c.dpy = display, c.window = window, c.gc = gc, c.font = font, c.width = width, c.height = height;
    if (!c.ready()) return 0;
    const bool exponent = ymax > 100000 || ymax < -100000;
    double e0 = nice_floor(saturate_to_int32(ymin), saturate_to_int32(ymax));
    double g = y_axis_step(e0, ymax);
    // A start a full step or more away from ymin is shifted towards it by their difference as an
    // integer. The step depends on e0, so it is worked out again.
    if (std::fabs(ymin - e0) >= g) {
        e0 = double(saturate_to_int32(e0 - double(saturate_to_int32(e0 - ymin))));
        g = y_axis_step(e0, ymax);
    }
    const int A = c.ascent();
    const double span = ymax - ymin, plot_h = height - A - 3;
    char label[64] = "";
    bool drew = false;
    int steps = 0;
    // The count of 1000 ends the loop whatever the limits are, even if v stops changing.
    for (double v = e0; v <= ymax && steps < 1000; v += g, steps++) {
        // ymin falls on plot_h and ymax on 0. With height 200, ascent 12 and a range of 0 to 1000,
        // plot_h is 185; v = 400 gives o = 74 and y = 111. A zero span puts ticks at the bottom
        // instead of dividing by zero.
        const double o = span != 0.0 ? std::nearbyint((v - ymin) * plot_h / span) : 0.0;
        const double y = plot_h - o;
        c.line(width - 2, y, width - A - 2, y);
        format_axis_value(label, sizeof label, v, exponent);
        // Half the ascent centres the text on its tick; label() then moves it inside the window if
        // needed.
        c.label(1, int(std::clamp(y + A / 2, -32000.0, 32000.0)), label);
        drew = true;
    }
    // With no tick drawn, a label is still formatted, only to be measured: ymax 17 with step 5
    // gives 15.
    if (!drew) {
        if (exponent)
            format_bounded(label, sizeof label, "%1.1e", ymax);
        else
            format_bounded(label, sizeof label, "%d", saturate_to_int32(std::nearbyint(ymax / g) * g));
    }
    return c.text_width(label);
}

// ----- Zoom -----------------------------------------------------------------------

double dragged_zoom(double base, double current)
{
    if (vscale_press_y == NO_VSCALE_DRAG) return current;
    // Worked out from base, not current, so repeated calls with the same base do not compound.
    // With base 2 and a press at 100, dragging to 50 gives 1 and to 200 gives 4. Above the
    // window's top the divisor grows instead, so the zoom keeps shrinking but stays positive: -9
    // gives 2/110.
    const double z = vscale_drag_y < 1 ? base / double(vscale_press_y - vscale_drag_y + 1)
                                       : base * double(vscale_drag_y) / double(std::max(vscale_press_y, 1));
    return z > 0 ? z : current;
}
