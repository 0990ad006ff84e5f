// The Line window's histogram plot, its value axis and contrast markers, and
// the magnified region's histogram.
#include "imagedisplay/plots.h"

#include "analysis/plot_values.h"
#include "analysis/profiles_math.h"
#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/plot_canvas.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rubber_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Plots a histogram with its axes, dashed contrast markers and cursor readout in the Line window,
// and builds the histogram of the magnified region for the same plot. draw_histogram keeps range,
// scale, zoom and the positions of what it drew in hs, so later calls can erase the old overlays
// and rescale without a new histogram. A call with a non-negative last_bin and a full redraw
// therefore has to come first, since marker and cursor updates rely on its left margin and bin
// range. The horizontal scale is published in line_plot. Bins and values are converted through
// hist_offset and hist_factor in both directions.
plot_axes line_plot;

// ----- The value axis --------------------------------------------------------------

namespace {

// The value a histogram bin stands for.
double plot_bin_value(double bin)
{
    // Inverse of bin = (value + hist_offset) * hist_factor: with offset 10 and factor 2, bin 60
    // gives 60 / 2 - 10 = 20. A zero factor counts as 1 to avoid the division by zero.
    const double f = hist_factor != 0.0 ? hist_factor : 1.0;
    return bin / f - hist_offset;
}

}  // namespace

void draw_x_axis(Window window, GC gc, XFontStruct *font, int width, int height, int left, int first_bin,
                 int last_bin)
{
    plot_canvas c;
    c.dpy = display, c.window = window, c.gc = gc, c.font = font, c.width = width, c.height = height;
    if (!c.ready()) return;
    // The ends are rounded to whole values first, so the labels start on an integer.
    const double vL = std::nearbyint(plot_bin_value(first_bin)), vR = std::nearbyint(plot_bin_value(last_bin));
    const double d = vR - vL;
    double step;
    // Aims at about five intervals. Above 100000 the step is built from a rounded unit s1 of
    // roughly a thousandth of 1000 parts, d / int(d / 1000), times a rounded multiple, so it stays
    // a multiple of s1.
    if (std::fabs(d) > 100000) {
        const double per = double(int64_t(d / 1000));
        const double s1 = std::nearbyint(nice_ceil_nonzero(std::fabs(d / per)));
        step = s1 * std::nearbyint(nice_ceil_nonzero(std::fabs(d / (5 * s1))));
    } else {
        step = std::nearbyint(nice_ceil_nonzero(std::fabs(d / 5)));
    }
    // Written as a negation so that a NaN step also ends here; a step below 1 would repeat integer
    // labels.
    if (!(step >= 1)) return;
    const bool exponent = vR > 100000 || vR < -100000;
    const int A = c.ascent();
    char label[64];
    int steps = 0;
    for (double v = vL; v <= vR && steps < 1000; v += step, steps++) {
        // Maps vL to left + 1 and vR to width - 2. When both ends round to the same value, d is 0
        // and the one label goes to the left end.
        const double x = d != 0.0 ? std::nearbyint((v - vL) * (width - left - 3) / d + left + 1) : left + 1;
        if (exponent)
            format_bounded(label, sizeof label, "%1.1e", v);
        else
            format_bounded(label, sizeof label, "%d", saturate_to_int32(v));
        c.label(int(x) - c.text_width(label) / 2, height - 2, label);
        c.line(x, 1, x, A + 1);
    }
}

// ----- The histogram -------------------------------------------------------------

namespace {

constexpr int LAST_COUNTED_BIN = 65536;  // bins beyond count as empty

// Lives from one call to the next; the x and y positions are those on the screen now, needed to
// paint them out before new ones are drawn.
struct histogram_plot_state {
    int first = 0, last = 0, bins = 0;  // F, L and N of the last new histogram
    int ymax = -100000;                 // the count shown at the top at zoom 1
    int left = 0;                       // left margin
    int min_x = -1, max_x = -1;         // window x of the marker lines drawn
    int cross_x = -1, cross_y = -1;     // the cursor cross drawn, -1: none
    char text[128] = "";                // the cursor text drawn
    double zoom = 1.0, zoom_base = 1.0;
};
histogram_plot_state hs;

int count_of(const int32_t *h, int64_t bin)
{
    if (bin < 0 || bin > LAST_COUNTED_BIN) return 0;
    return h[bin] > 0 ? h[bin] : 0;  // -1 marks the end of a histogram
}

// The second largest count of bins from..to-1, with the running pair given.
void scan_top_two(const int32_t *h, int from, int to, int64_t *top, int64_t *second)
{
    // An equal count moves into second, so two bins of 900 give 900 for both, while counts 900,
    // 40, 70 give 70 as the second.
    for (int i = from; i < to && i <= LAST_COUNTED_BIN; i++) {
        const int64_t c = h[i];
        if (c > *top) {
            *second = *top;
            *top = c;
        } else if (c > *second) {
            *second = c;
        }
    }
}

// The largest count shown: the second largest, so that one dominant bin (the
// zeros of masked areas) does not flatten the rest.
int histogram_top(const int32_t *h, int n)
{
    // With a factor of at least 1 and seven or more bins, bins 0 to 5 are left out at first. If
    // the second count is then below 500, bins 1 to 5 are considered too, but bin 0 stays out. A
    // result of 0 becomes 1 so that it can serve as a scale.
    if (n < 1) return -100000;
    const bool from_six = !(hist_factor < 1.0 || n < 7);
    int64_t top = -100000, second = -100000;
    scan_top_two(h, from_six ? 6 : 0, n, &top, &second);
    if (from_six && second < 500) scan_top_two(h, 1, 6, &top, &second);
    if (second == 0) second = 1;
    return saturate_to_int32(double(second));
}

// The dashed marker line at window x, from the foot of the plot up.
void draw_marker_line(const plot_canvas &c, segment_batch *segs, int x, int h)
{
    if (h - 2 <= 0) return;
    // Dashes of 8 pixels every 16, counted so that the last one still touches the plot: for h =
    // 200 they run from 197..189 up to 5..0, the top one cut at the window edge.
    const int lowest = h - 27 - ((h - 3) / 16) * 16;
    for (int k = h - 11; k > lowest; k -= 16) segs->add(x, k + 8, x, std::max(k, 0));
}

void erase_marker_line(const plot_canvas &c, int x, int h)
{
    // The solid background line also wipes the curve where it crosses it, so the curve has to be
    // drawn after this.
    if (x < 0) return;
    c.foreground(background_pixel);
    c.line(x, 0, x, h - 2);
    c.foreground(foreground_pixel);
}

// With offset 0, factor 1, first bin 100, scale 2 and left margin 40, value 150 lands at (150 -
// 100) * 2 + 41 = 141.
int marker_window_x(int value, int first, double xscale, int left)
{
    return saturate_to_int32(std::nearbyint(((value + hist_offset) * hist_factor - first) * xscale + left + 1));
}

// Inverse of marker_window_x: in the same example, x = 141 gives (141 - 1 - 40) / 2 + 100 = 150.
// Zero factors and scales count as 1.
int marker_value(int x, int first, double xscale, int left)
{
    const double f = hist_factor != 0.0 ? hist_factor : 1.0;
    const double s = xscale != 0.0 ? xscale : 1.0;
    return saturate_to_int32(std::nearbyint(((x - 1 - left) / s) / f + first / f - hist_offset));
}

// The curve of bins from..to-1: a polyline, plus signs or steps.
void draw_histogram_curve(const plot_canvas &c, const int32_t *h, int F, int from, int to, int left, int baseline,
                          double xscale, double yscale)
{
    // Both coordinates are cut at 0, so bins taller than the shown maximum run flat along the top
    // of the window.
    auto bx = [&](int64_t i) { return std::max(0.0, left + 1 + std::nearbyint((i - F) * xscale)); };
    auto by = [&](int64_t i) { return std::max(0.0, baseline - std::nearbyint(count_of(h, i) * yscale)); };
    segment_batch segs(c);
    const int style = plotmode;
    double px, py;  // the previous point
    if (F < 0) {
        px = left + 1, py = baseline;
    } else {
        px = left + 1, py = by(F);
    }
    if (style == PLOT_DOTS) {
        double lx = -1, ly = -1;
        for (int64_t i = std::max<int64_t>(from, 0); i < to && i <= LAST_COUNTED_BIN + 1; i++) {
            const double x = bx(i), y = by(i);
            // Many bins can share a pixel when the scale is below 1; repeated points are not drawn
            // again.
            if (x == lx && y == ly) continue;
            draw_plus(c.window, c.gc, int(x), int(y));
            lx = x, ly = y;
        }
        return;
    }
    // A range starting at a negative bin has no counts there, so the curve follows the baseline up
    // to bin 0: for F = -10, scale 2 and left 40, up to x = 61.
    if (F < 0 && from <= 0) {
        const double x0 = left + 1 + std::nearbyint(-double(F) * xscale);
        segs.add(px, py, x0, baseline);
        px = x0, py = baseline;
    }
    const int64_t start = std::max<int64_t>(from, 0);
    // A partial redraw starts from the bin before the range, which joins the new piece to the
    // curve already on the screen.
    if (start > std::max(F, 0)) px = bx(start - 1), py = by(start - 1);
    for (int64_t i = start; i < to; i++) {
        if (i > LAST_COUNTED_BIN) {
            // Beyond the counted bins the curve ends on the baseline.
            const double x = bx(to - 1);
            if (style == PLOT_STEPS) segs.add(px, py, px, baseline);
            segs.add(px, style == PLOT_STEPS ? baseline : py, x, baseline);
            break;
        }
        const double x = bx(i), y = by(i);
        if (style == PLOT_STEPS) {
            // A step ends half a bin width right of its bin, which centres each level on the bin's
            // position.
            const double right = std::nearbyint(x + xscale / 2);
            if (y != py) segs.add(px, py, px, y);
            if (right != px) segs.add(px, y, right, y);
            px = right, py = y;
        } else {
            if (x == px && y == py) continue;
            segs.add(px, py, x, y);
            px = x, py = y;
        }
    }
}

void draw_cursor_readout(const plot_canvas &c, const int32_t *h, int left, int baseline, double xscale,
                         double yscale)
{
    // The cursor is counted from the first shown bin, not from bin 0: with first bin 100, cursor
    // 20 reads bin 120.
    const int cursor = line_plot.cursor_bin;
    const int64_t b = int64_t(hs.first) + cursor;
    const int count = (b >= 0 && b <= LAST_COUNTED_BIN) ? h[b] : 0;
    const double x = left + 1 + std::nearbyint(xscale * cursor);
    double y = cursor > LAST_COUNTED_BIN ? baseline : baseline - std::nearbyint(yscale * count);
    y = std::max(y, 0.0);
    char text[128];
    if (x > left && x < c.width - 2) {
        c.foreground(red_pixel);
        draw_cross_segments(c.dpy, c.window, c.gc, int(x), int(y), 7, 1);
        c.foreground(foreground_pixel);
        hs.cross_x = int(x), hs.cross_y = int(y);
        const double v = plot_bin_value(double(b));
        if (v > 100000 || v < -100000)
            format_bounded(text, sizeof text, "%1.1e, %d", v, count);
        else
            format_bounded(text, sizeof text, "%d, %d", saturate_to_int32(v), count);
    } else {
        copy_bounded(text, sizeof text, "              ");  // 14 blanks
    }
    const int text_right = c.width - 25;
    // A shorter text would leave the ends of the old one visible, so as many blanks as the old
    // text had characters are written first, aligned to the same right edge.
    if (strlen(text) < strlen(hs.text)) {
        char blanks[128];
        const size_t n = std::min(strlen(hs.text), sizeof blanks - 1);
        memset(blanks, ' ', n);
        blanks[n] = '\0';
        c.image_text(text_right - c.text_width(blanks), 25, blanks);
    }
    c.image_text(text_right - c.text_width(text), 25, text);
    copy_bounded(hs.text, sizeof hs.text, text);
}

}  // namespace

// A last_bin of 0 or more brings a new histogram and resets the zoom; a negative one redraws the
// known one with the zoom being dragged. HISTOGRAM_FIX_SCALE only makes the current zoom the base
// of the next drag and draws nothing.
void draw_histogram(Display *dpy, Window window, GC gc, XFontStruct *font, int32_t *histogram, int last_bin,
                    int lower_x, int upper_x, int mode)
{
    if (!dpy || !window || !gc || !font || !histogram) return;
    plot_canvas c;
    c.dpy = dpy, c.window = window, c.gc = gc, c.font = font;
    c.width = line_window_width, c.height = line_window_height;
    XSetFont(dpy, gc, font->fid);

    if (last_bin >= 0) {
        // A new histogram.
        if (mode == HISTOGRAM_FIX_SCALE) {
            hs.zoom_base = hs.zoom;
            return;
        }
        hs.zoom = hs.zoom_base = 1.0;
        hist_plot_first_value(contrast_min, contrast_max, &hs.first);
        hs.last = hist_plot_last_bin(contrast_min, contrast_max);
        // Caps the count at 65537, so that bin 65536 is the last one examined for the maximum.
        hs.bins = std::min(last_bin, LAST_COUNTED_BIN + 1);
        hs.ymax = histogram_top(histogram, hs.bins);
    } else {
        if (mode == HISTOGRAM_FIX_SCALE) {
            hs.zoom_base = hs.zoom;
            return;
        }
        hs.zoom = dragged_zoom(hs.zoom_base, hs.zoom);
    }
    if (hs.bins < 2) return;
    int ymax = saturate_to_int32(hs.zoom * hs.ymax);
    if (ymax < 1) {
        ymax = 1;
        // Pulls the zoom back to the value that gives a maximum of 1, for instance 1 / 400 for a
        // count of 400, so a drag cannot push it ever lower without visible effect.
        hs.zoom = hs.ymax < 1 ? 1.0 : 1.0 / hs.ymax;
    }
    const int F = hs.first, L = hs.last;
    const bool marker = lower_x != HISTOGRAM_NO_MARKER || upper_x != HISTOGRAM_NO_MARKER;

    // The frame: axes on a clear window, or the old cursor cross erased.
    if (!marker && mode == HISTOGRAM_FULL_REDRAW) {
        c.clear();
        hs.left = draw_y_axis(window, gc, font, c.width, c.height, 0, ymax);
        draw_x_axis(window, gc, font, c.width, c.height, hs.left, F, L);
        hs.cross_x = hs.cross_y = -1;
        // The clear has removed the markers; -1 keeps the code below from painting them out on the
        // fresh axes.
        hs.min_x = hs.max_x = -1;
    } else if (mode != HISTOGRAM_FULL_REDRAW && hs.cross_x >= 0) {
        c.foreground(background_pixel);
        draw_cross_segments(dpy, window, gc, hs.cross_x, hs.cross_y, 7, 1);
        c.foreground(foreground_pixel);
        hs.cross_x = hs.cross_y = -1;
    }
    const int left = hs.left;
    const int h = c.height - c.ascent();
    const int baseline = h - 3;
    // Bin F falls on left + 1 and bin L on width - 1; an empty or reversed range counts as one bin
    // to keep the divisor positive.
    const double xscale = double(c.width - left - 2) / double(L - F > 0 ? L - F : 1);
    // A count of ymax ends at y = 1: with h = 200 the baseline is 197 and the height 196.
    const double yscale = double(h - 4) / double(ymax > 0 ? ymax : 1);
    line_plot.x_scale = float(xscale);
    line_plot.x_origin = left;

    // Markers: a given position sets the contrast bound of the bin under it.
    if (lower_x != HISTOGRAM_NO_MARKER) {
        erase_marker_line(c, hs.min_x, h);
        // Positions left of the plot are moved to left + 1, which gives the value of the first
        // bin.
        contrast_min = marker_value(std::max(lower_x, left + 1), F, xscale, left);
    }
    if (upper_x != HISTOGRAM_NO_MARKER) {
        erase_marker_line(c, hs.max_x, h);
        contrast_max = marker_value(std::max(upper_x, left + 1), F, xscale, left);
    }
    // The lines are placed from the rounded contrast bounds, so they may sit slightly off the
    // given x when a bin is several pixels wide.
    hs.min_x = marker_window_x(contrast_min, F, xscale, left);
    hs.max_x = marker_window_x(contrast_max, F, xscale, left);
    {
        segment_batch segs(c);
        draw_marker_line(c, &segs, hs.min_x, h);
        draw_marker_line(c, &segs, hs.max_x, h);
    }

    // The curve, around the cursor only when the keys ask for that.
    int from = std::max(F, 0), to = L;
    if (mode == HISTOGRAM_UPDATE && line_plot.redraw_to > 0) {
        // One bin more than asked for on the left, and the right end made inclusive: with F = 100
        // and a range of 20 to 30, bins 119 to 130 are drawn.
        from = std::max(from, F + line_plot.redraw_from - 1);
        to = std::min(to, F + line_plot.redraw_to + 1);
    }
    draw_histogram_curve(c, histogram, F, from, to, left, baseline, xscale, yscale);

    if (mode != HISTOGRAM_FULL_REDRAW && line_plot.cursor_active)
        draw_cursor_readout(c, histogram, left, baseline, xscale, yscale);
}

// ----- The magnified region's histogram --------------------------------------------

void magnify_histogram()
{
    // The product is taken in 64 bits so that large sides cannot overflow before the test.
    if (!(int64_t(mag_region_width) * mag_region_height > 0) || !marimage.data) return;
    static std::vector<int32_t> region;  // reused from one call to the next
    const size_t n = size_t(mag_region_width) * size_t(mag_region_height);
    region.resize(n);
    extract_box(marimage.data, image_width, image_height, region.data(), mag_region_width, mag_region_height,
                mag_region_x, mag_region_y);
    // The end mark in bin 0 makes the histogram count as empty until it is filled, since
    // shown_histogram points to it before that is known to succeed.
    mag_histogram[0] = -1;
    shown_histogram = mag_histogram;
    if (histogram_image(region.data(), int64_t(n), mag_histogram) != 0) return;
    mag_hist_offset = hist_offset;
    mag_hist_factor = hist_factor;
    const int t = hist_upper_threshold(mag_histogram, 65536, 0.0008);
    // Shows twice the range up to the threshold: with t = 300, offset 0 and factor 1, 600 bins.
    // The result is kept from going negative in the call below, because draw_histogram would take
    // that for a redraw of the previous histogram.
    const int bins = std::min(saturate_to_int32((t + hist_offset) * 2 * hist_factor), 65536);
    draw_histogram(display, line_xwindow, line_gc, line_font, mag_histogram, std::max(bins, 0),
                   HISTOGRAM_NO_MARKER, HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
}

void update_magnify_histogram()
{
    // Leaves the Line window alone while it shows another kind of plot.
    if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) magnify_histogram();
}
