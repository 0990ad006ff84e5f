// The Line window's profile plots: each samples the image into last_profile
// (analysis/profiles.cpp) and draws it with its axes and, for a line, the
// spacing of the spots along it; the plot keeps its geometry and vertical
// zoom, so that a redraw or a recomputation needs no new geometry.
#include "imagedisplay/plots.h"

#include "analysis/plot_values.h"
#include "analysis/profiles_math.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/plot_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// What each kind of plot keeps between calls.
struct profile_plot {
    // Set once a sampling has succeeded; until then a redraw or recomputation of this kind does
    // nothing.
    bool have_geometry = false;
    double g[4] = {0, 0, 0, 0};  // line: x0, y0, x1, y1; circle, radial: cx, cy, r
    // zoom stretches the shown value range, and zoom_base is the zoom from which a drag is
    // measured. They become equal when a drag is fixed or a new geometry is plotted.
    double zoom = 1.0, zoom_base = 1.0;
    bool drawn = false;  // the numbers below belong to the drawing on the screen
    // units is the x axis' range per window pixel, which turns a pointer position back into an
    // axis value.
    double lowest = 0, yscale = 1, units = 0;
    int left = 0, bottom = 0, n = 0;
    // The length of the readout text now in the plot, needed to blank the rest when a shorter one
    // follows.
    size_t readout_length = 0;
};
// Indexed by profile_kind, so each kind keeps its own geometry and zoom while another is shown.
profile_plot plots[3];
int shown_kind = PROFILE_NONE;  // the kind drawn last
float q_marks[6];               // q at 0, 1/5, ..., 5/5 of the last geometry drawn

struct y_range {
    double lowest, top;
};

// The values' range as shown: a profile that is 0 at its ends (off the image,
// masked) starts its axis near its lowest other value.
y_range value_range(const float *v, int n, double *zoom)
{
    // Reads v[0] at once, so n must be at least 1; draw_profile returns before this call
    // otherwise.
    float vmin = v[0], vmax = v[0];
    for (int i = 1; i < n; i++) {
        vmin = std::min(vmin, v[i]);
        vmax = std::max(vmax, v[i]);
    }
    // Looks for the smallest value above the minimum, which stays unset when all values are equal.
    bool has_next = false;
    float vnext = 0;
    for (int i = 0; i < n; i++)
        if (v[i] > vmin && (!has_next || v[i] < vnext)) {
            vnext = v[i];
            has_next = true;
        }
    // An all-zero profile gets a top of 1, which also keeps the division by top_value below away
    // from zero.
    const double top_value = vmax == 0.0f ? 1.0 : double(vmax);
    double lowest = vmin;
    // The axis starts a quarter of the remaining range below the next value. With 0, 100 and 300
    // as minimum, next value and maximum it starts at 50; with 0, 10 and 300 that would be
    // negative, so it starts at 10.
    if (vmin == 0.0f && has_next) {
        const float e = vnext - 0.25f * (vmax - vnext);
        lowest = e < 0 ? vnext : e;
    }
    // The zoom scales the height above the lowest value: from 50 to 300, a zoom of 0.5 puts the
    // top at 175 and higher values run out of the window.
    double top = lowest + (top_value - lowest) * *zoom;
    // The axis spans at least one unit, since draw_profile divides by its length. The zoom is
    // changed too, and the caller keeps it for the next drag.
    if (top < lowest + 1) {
        top = lowest + 1;
        *zoom = (lowest + 1) / top_value;
    }
    if (log_scale && top < 4) top = 4;
    return {lowest, top};
}

void draw_value_axis_labels(const plot_canvas &c, int left, double X)
{
    // Written as a negated comparison so that a NaN range is rejected as well.
    if (!(X > 0)) return;
    // A circle is labelled at 0, 90, 180, 270 and 360 degrees. Other ranges take a rounded fifth
    // of X as a whole number, because the labels are printed as integers.
    const double step = X == 360.0 ? 90.0 : std::nearbyint(nice_ceil_nonzero(X / 5));
    // A step that rounds to 0 would never advance v, so a very short axis goes without labels.
    if (!(step >= 1)) return;
    const int A = c.ascent();
    char label[32];
    int steps = 0;
    for (double v = 0; v <= X && steps < 1000; v += step, steps++) {
        // Maps 0 to left + 1 and X to width - 2.
        const double x = left + std::nearbyint(v * (c.width - left - 3) / X) + 1;
        format_bounded(label, sizeof label, "%d", saturate_to_int32(v));
        c.label(int(x) - c.text_width(label) / 2, c.height - 4, label);
        c.line(x, 1, x, A + 1);
    }
}

void draw_q_axis_labels(const plot_canvas &c, int left)
{
    const int A = c.ascent();
    char label[32];
    // Only the four inner marks are written. They must already have been set by compute_q_marks,
    // which draw_profile calls first.
    for (int k = 1; k <= 4; k++) {
        const double x = left + std::nearbyint(k * (c.width - left - 3) / 5.0) + 1;
        format_bounded(label, sizeof label, "%.3f", q_marks[k]);
        c.label(int(x) - c.text_width(label) / 2, c.height - 4, label);
        c.line(x, 1, x, A + 1);
    }
}

void compute_q_marks(profile_kind kind, const double *g)
{
    for (int k = 0; k <= 5; k++) {
        const double f = k / 5.0;
        double x, y;
        if (kind == PROFILE_LINE) {
            x = g[0] + f * (g[2] - g[0]), y = g[1] + f * (g[3] - g[1]);
        } else if (kind == PROFILE_CIRCLE) {
            const double a = f * two_pi;
            // The sine is subtracted because image y is taken to grow downward: the angle starts
            // to the right of the centre and turns counter-clockwise.
            x = g[0] + g[2] * std::cos(a), y = g[1] - g[2] * std::sin(a);
        } else {
            // One direction from the centre, toward larger y, stands for the whole ring at each
            // radius.
            x = g[0], y = g[1] + g[2] * f;
        }
        q_marks[k] = float(q_at(x, y));
    }
}

// The curve through the n values, in the plot style.
void draw_curve(const plot_canvas &c, const float *v, int n, int style, int left, int bottom, double xstep,
                double lowest, double yscale)
{
    auto xs = [&](int i) { return left + 1 + std::nearbyint(i * xstep); };
    auto ys = [&](int i) {
        // Window y grows downward, so larger values give smaller y. Values below the axis are held
        // at the window's lower edge, while those above the top keep a negative y that the code
        // below tests for.
        return std::min(double(c.height), bottom - std::nearbyint((v[i] - lowest) * yscale) - 1);
    };
    // The batch sends its remaining segments when it is destroyed, so the early returns below lose
    // nothing.
    segment_batch segs(c);
    // A single value has no neighbour to be joined to, so it is drawn as a plus sign in every
    // style.
    if (style == PLOT_DOTS || n == 1) {
        for (int i = 0; i < n; i++) {
            const double x = xs(i), y = ys(i);
            // Tested before the conversion to int, so far-off or NaN positions never reach it.
            if (x >= -2 && x <= c.width + 2 && y >= -2 && y <= c.height + 2)
                draw_plus(c.window, c.gc, int(x), int(y));
        }
        return;
    }
    if (style == PLOT_STEPS) {
        double px = left + 1, py = ys(0);
        for (int i = 0; i < n; i++) {
            const double y = ys(i), right = std::nearbyint(xs(i) + xstep / 2);
            // A step is left out only when it and the one before are both above the window.
            if (!(y < 0 && py < 0)) {
                if (i > 0) segs.add(px, py, px, std::max(y, 0.0));
                segs.add(px, y, right, y);
            }
            // Updated for skipped steps too, so that the next riser starts at the right place.
            px = right, py = y;
        }
        return;
    }
    // A segment coming down from above the window is cut by the batch, one going up is ended at
    // the top edge, and a pair with both points above is not drawn.
    for (int i = 1; i < n; i++) {
        const double y = ys(i), y0 = ys(i - 1);
        if (y >= 0)
            segs.add(xs(i - 1), y0, xs(i), y);
        else if (y0 >= 0)
            segs.add(xs(i - 1), y0, xs(i), 0);
    }
}

// The spacing of the spots along a line: the length of the line, and when
// the spots are regular and far enough apart on the screen their spacing as
// a lattice distance with an arrow of one spacing.
void draw_lattice(const plot_canvas &c, const double *g, const float *v, int n, int sampling, double xstep,
                  int left)
{
    float pixel_spacing = 0.0f;
    const double result = line_lattice(v, n, sampling, int(std::nearbyint(g[0])), int(std::nearbyint(g[1])),
                                       int(std::nearbyint(g[2])), int(std::nearbyint(g[3])), &pixel_spacing);
    const double length = profile_line_length(g);
    // The spot spacing in window pixels: a spacing of 20 image pixels with 2 samples per pixel and
    // an xstep of 1.5 gives 60.
    const double N = std::nearbyint(pixel_spacing * xstep * sampling);
    // Spots closer than 9 window pixels, or a line longer than the image width divided by 2.5,
    // give the length alone. The test of crystal_distance also protects the division below.
    const bool shown =
        result > 0 && N >= 9 && result <= 400 && length <= image_width / 2.5 && crystal_distance > 0;
    char text[64];
    format_bounded(text, sizeof text, shown ? " Length: %1.1f mm" : "Length: %1.1f mm", length * pixel_size);
    const int x_text = c.width - 25 - c.text_width(text);
    c.text(x_text, 50, text);
    if (!shown) return;
    // The spacing on the detector over the crystal distance is used as an angle in radians. A
    // spacing of 100 pixels of 0.1 mm at 100 mm gives 0.1, and with a wavelength of 1 the lattice
    // distance prints as 10.0.
    const double s = std::sin(result * pixel_size / crystal_distance);
    if (s != 0.0) {
        format_bounded(text, sizeof text, "Lattice: %1.1f A", wavelength / s);
        c.text(x_text, 86, text);
    }
    // The arrow, from the highest point toward the higher neighbour one spacing away.
    int top = 0;
    // Among equal highest values the last one is taken.
    for (int i = 1; i < n; i++)
        if (v[i] >= v[top]) top = i;
    const int sp = int(std::nearbyint(pixel_spacing * sampling));
    int dir = 1;
    // Near the right end the arrow must point left. The neighbours are compared only when both
    // indices lie inside the profile.
    if (top + sp >= n)
        dir = -1;
    else if (top - sp >= 0 && v[top - sp] > v[top + sp])
        dir = -1;
    const double x0 = left + 1 + std::nearbyint(top * xstep), x1 = x0 + dir * N, y = c.height / 2;
    segment_batch segs(c);
    segs.add(x0, y, x1, y);
    segs.add(x1, y, x1 - dir * 5, y - 5);
    segs.add(x1, y, x1 - dir * 5, y + 5);
    segs.add(x0, y, x0 + dir * 5, y - 5);
    segs.add(x0, y, x0 + dir * 5, y + 5);
}

void draw_profile(profile_kind kind, profile_plot &P, const double *g, int sampling, int style)
{
    const plot_canvas c = plot_canvas::line_window();
    // Cleared first, so that a draw that returns early leaves no old scale for the readout to use.
    P.drawn = false;
    const int n = last_profile.count;
    if (!c.ready() || n < 1) return;
    const float *v = last_profile.values.data();
    // Can also change P.zoom, when the range had to be widened to one unit.
    const y_range range = value_range(v, n, &P.zoom);

    c.clear();
    c.foreground(foreground_pixel);
    // Has to come before the x axis and the curve, as both start from the margin it returns.
    const int left = draw_y_axis(c.window, c.gc, c.font, c.width, c.height, range.lowest, range.top);
    double X = 360.0;  // the x axis' range: micrometres, or degrees around the circle
    if (kind == PROFILE_LINE) X = pixel_size * profile_line_length(g) * 1000.0;
    // n / sampling is the radius in image pixels: 400 samples at 2 per pixel of 0.1 mm make 20000
    // micrometres.
    if (kind == PROFILE_RADIAL) X = double(n) / sampling * pixel_size * 1000.0;
    compute_q_marks(kind, g);
    if (q_axis)
        draw_q_axis_labels(c, left);
    else
        draw_value_axis_labels(c, left, X);

    const int h = c.height - c.ascent();
    const int bottom = h - 2;
    // Puts the top value at y = 1 and the lowest at h - 3. With h = 204 and a range of 0 to 100
    // the scale is 2, so 100 lands on y = 1 and 0 on y = 201.
    const double yscale = (h - 4) / (range.top - range.lowest);
    const int span = c.width - left - 2;
    // The last of n points lands on the window's last column; a single point needs no step.
    const double xstep = n > 1 ? double(span) / (n - 1) : 0.0;
    draw_curve(c, v, n, style, left, bottom, xstep, range.lowest, yscale);
    if (kind == PROFILE_LINE && !q_axis) draw_lattice(c, g, v, n, sampling, xstep, left);

    // Keeps the scale of this drawing, from which draw_plot_readout turns window points back into
    // values.
    P.drawn = true;
    P.lowest = range.lowest;
    P.yscale = yscale;
    P.units = span > 0 ? X / span : 0.0;
    P.left = left;
    P.bottom = bottom;
    P.n = n;
    // The window was cleared, so no earlier readout is left to blank.
    P.readout_length = 0;
    shown_kind = kind;
}

// The plot coordinates under the window point (wx, wy), in the plot's corner.
void draw_plot_readout(profile_kind kind, const profile_plot &P, int wx, int wy, profile_plot *state)
{
    // The stored scale only fits the plot on the screen, so a readout for a kind that is not shown
    // is ignored.
    if (!P.drawn || shown_kind != kind || P.n < 1) return;
    const plot_canvas c = plot_canvas::line_window();
    if (!c.ready()) return;
    const int Y = saturate_round_to_int32((P.bottom - wy - 2) / P.yscale + P.lowest);
    char text[64];
    if (!q_axis) {
        format_bounded(text, sizeof text, "X: %d Y: %d", saturate_round_to_int32((wx - P.left - 1) * P.units), Y);
    } else {
        double k;
        if (kind == PROFILE_CIRCLE) {
            const int d = c.width - P.left - 1;
            k = d > 0 ? double(wx - P.left - 1) * P.n / d : 0;
        } else {
            const int d = c.width - P.left - 2;
            k = d > 0 ? double(P.n) * (wx - P.left - 2) / d : 0;
        }
        // A pointer beside the plot reads the first or last sample.
        const int index = int(std::clamp(k, 0.0, double(P.n - 1)));
        // x_values belong to the kind sampled last, which may differ from the one shown; without a
        // match q is given as 0.
        const bool sampled = sampled_profile_kind() == kind && index < int(last_profile.x_values.size());
        const float q = sampled ? last_profile.x_values[size_t(index)] : 0.0f;
        format_bounded(text, sizeof text, "X: %1.3f Y: %d", q, Y);
    }
    const size_t len = strlen(text);
    c.foreground(foreground_pixel);
    XSetBackground(c.dpy, c.gc, background_pixel);
    // The text is drawn with its background, but a shorter one would leave the end of the longer
    // one standing, so the old length is blanked first.
    if (len < state->readout_length) {
        char blanks[64];
        const size_t b = std::min(state->readout_length, sizeof blanks - 1);
        memset(blanks, ' ', b);
        blanks[b] = '\0';
        c.image_text(P.left + 25, 25, blanks);
    }
    c.image_text(P.left + 25, 25, text);
    state->readout_length = len;
}

bool all_equal(const double *g, int count, double code)
{
    // The comparison is exact, so a code counts only when the caller passes it in every geometry
    // argument.
    for (int i = 0; i < count; i++)
        if (g[i] != code) return false;
    return true;
}

// The procedure the three plots share.
void plot_profile(profile_kind kind, const double *args, int width, int sampling, int y_mode)
{
    profile_plot &P = plots[kind];
    const int nargs = kind == PROFILE_LINE ? 4 : 3;
    // Makes the current zoom the base of the next drag; nothing is drawn.
    if (all_equal(args, nargs, PLOT_FIX_SCALE)) {
        P.zoom_base = P.zoom;
        return;
    }
    if (y_mode == PLOT_READOUT) {
        draw_plot_readout(kind, P, int(args[0]), int(args[1]), &P);
        return;
    }
    const bool redraw = all_equal(args, nargs, PLOT_REDRAW);
    const bool recompute = all_equal(args, nargs, PLOT_RECOMPUTE);
    double g[4] = {0, 0, 0, 0};
    if (redraw || recompute) {
        if (!P.have_geometry) return;
        // Works on a copy, so the stored geometry stays as it was if the sampling below fails.
        std::copy(P.g, P.g + 4, g);
        P.zoom = dragged_zoom(P.zoom_base, P.zoom);
    } else {
        std::copy(args, args + nargs, g);
    }
    // The samples still belong to this kind, so only the drawing is repeated. Their own sampling
    // is used because the x scale depends on it, whatever the caller passed.
    if (redraw && sampled_profile_kind() == kind) {
        if (!profile_has_extent(kind, g)) return;
        sampling = last_profile.sampling;
    } else {
        // A new geometry, a recomputation, or a redraw of a kind whose
        // samples another kind has replaced since.
        if (redraw) {
            width = last_profile.width;
            sampling = std::max(sampling, 1);
        }
        if (!sample_profile(kind, g, width, sampling)) return;
        // Only a new geometry resets the vertical zoom; a recomputation keeps what the user has
        // set.
        if (!redraw && !recompute) P.zoom = P.zoom_base = 1.0;
        std::copy(g, g + 4, P.g);
        P.have_geometry = true;
    }
    draw_profile(kind, P, g, sampling, y_mode);
}

}  // namespace

void plot_line_profile(double x0, double y0, double x1, double y1, int width, int sampling, int y_mode)
{
    const double args[4] = {x0, y0, x1, y1};
    plot_profile(PROFILE_LINE, args, width, sampling, y_mode);
}

void plot_azimuthal_profile(double cx, double cy, double r, int sampling, int y_mode)
{
    // The fourth number only fills the array: for this kind just the first three are compared and
    // copied.
    const double args[4] = {cx, cy, r, 0};
    plot_profile(PROFILE_CIRCLE, args, linewidth, sampling, y_mode);
}

void plot_radial_profile(double cx, double cy, double r, int sampling, int y_mode)
{
    const double args[4] = {cx, cy, r, 0};
    plot_profile(PROFILE_RADIAL, args, linewidth, sampling, y_mode);
}
