// Resolution rings and their labels over the image window, and the
// beam-centre marker in the image and Magnify windows.
#include "imagedisplay/rings.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/rubber_bands.h"
#include "imagefiles/beam_center_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// While this is null, labels use image_text_font with the glyphs_text set, and rings keep the line
// width and dashes already in image_gc. Setting it switches the font, the glyph set and the thick
// dashed lines together.
XFontStruct *ring_font = nullptr;

namespace {

// Compared with == and !=, so it must match exactly what resolution_at returns at the beam.
// Without these tests the beam's own pixel could be taken for a point of the ring.
constexpr double NO_RESOLUTION = 9999.0;  // resolution_at where the scattering angle is 0

double rad(double degrees) { return degrees * two_pi / 360.0; }
double deg(double radians) { return radians * 360.0 / two_pi; }

// Window coordinates go to the server as signed 16-bit numbers.
bool fits_short(double v) { return v >= -32768.0 && v <= 32767.0; }

// What every ring of one drawing shares.
struct ring_view {
    // Distances in the drawing code are in image pixels until multiplied by s. A window position
    // is image position * s plus the offset, so a margin of n window pixels is n / s image pixels.
    int W, H;       // image size
    double bx, by;  // beam centre, image pixels
    double s;       // scale
    int ox, oy;     // image offsets in the window
};

ring_view current_view()
{
    // The scale is rounded to single precision first, so 0.1 is used as about 0.1000000015 in
    // every product made from this view.
    return {image_width,    image_height,  beam_x_px, beam_y_px, double(float(scale_factor)),
            image_offset_x, image_offset_y};
}

// Label font and glyphs: the ring font's when given.
XFontStruct *label_font() { return ring_font ? ring_font : image_text_font; }
// Tests the same pointer as label_font, so the font and its glyph set cannot get out of step.
label_glyph_set *label_glyphs() { return ring_font ? &glyphs_rings : &glyphs_text; }

// Character width and height of the label font, measured once per path.
struct label_metrics {
    int char_width = 0, char_height = 0;
    bool measured = false;
    // With no font set the sizes stay 0 and measured stays false, so a later call tries again. The
    // width of "0" stands for every character when a label is centred, which is exact only for a
    // fixed-width font.
    void measure()
    {
        if (measured) return;
        XFontStruct *f = label_font();
        if (!f) return;
        char_width = XTextWidth(f, "0", 1);
        char_height = f->ascent + f->descent;
        measured = true;
    }
};
label_metrics flat_metrics, swung_metrics;

void draw_label(const ring_view &, double d, const char *format, int x, int y)
{
    // Repeats the font test of measure, so a label that could not be measured is not drawn either.
    if (rings_no_labels || !label_font()) return;
    char text[32];
    const int n = int(format_bounded(text, sizeof text, format, d));
    draw_label_string(display, image_drawable, image_gc, x, y, text, n, label_glyphs(), label_font(), 1);
}

// Formats the number just as draw_label does, so the length used for centring is that of the
// string drawn.
int label_length(const char *format, double d)
{
    char text[32];
    return int(format_bounded(text, sizeof text, format, d));
}

// The label line through the beam centre and (tx, ty), with the direction and
// end of the walk along it.
struct label_line {
    // The line is y = slope * x + intercept. along_x tells which coordinate is stepped by whole
    // pixels from start to end; the other one is computed from it.
    double slope = 0, intercept = 0;
    bool along_x = true;
    int start = 0, end = 0, step = 1;
};

// For a beam at (100, 100) and a target of (300, 0), the slope is -0.5 and the intercept 150. The
// walk steps x from 100 up to 600 and passes through the target at x = 300.
label_line make_label_line(const ring_view &v, double tx, double ty)
{
    label_line l;
    const double dx = tx - v.bx, dy = ty - v.by;
    // A vertical line gets a huge finite slope instead of a division by zero. It is walked along
    // y, where (c - intercept) / slope then gives back the beam's x to within rounding.
    l.slope = dx == 0 ? 1e10 : dy / dx;
    l.intercept = v.by - l.slope * v.bx;
    // Stepping along the longer side moves the other coordinate by at most one pixel a step, so no
    // part of the line is jumped over. It also keeps a slope of 0 out of the division by slope in
    // walk_label_line.
    l.along_x = std::fabs(dx) > std::fabs(dy);
    const double beam = l.along_x ? v.bx : v.by;
    const double corner = l.along_x ? tx : ty;
    l.start = int(beam);
    if (corner >= beam) {
        // An outward walk to larger coordinates goes on to twice the target's coordinate, so a
        // ring crossing the line beyond the target can still be found. The other direction stops
        // at pixel 1.
        l.end = saturate_to_int32(2.0 * corner);
        l.step = 1;
    } else {
        l.end = 1;
        l.step = -1;
    }
    return l;
}

// The first whole pixel on the line, from the beam outwards, whose resolution
// is at most limit (and not the beam's own); (*lx, *ly) is the last pixel looked at.
bool walk_label_line(const ring_view &v, const label_line &l, double limit, int *px, int *py, int *lx, int *ly)
{
    // Resolution values fall with distance from the beam, so the first pixel at or below the limit
    // is where the ring crosses. If start already lies past end, nothing is looked at and all
    // outputs keep the caller's values.
    for (int c = l.start; l.step > 0 ? c <= l.end : c >= l.end; c += l.step) {
        int x, y;
        if (l.along_x) {
            x = c;
            y = saturate_to_int32(l.slope * c + l.intercept);
        } else {
            y = c;
            x = saturate_to_int32((c - l.intercept) / l.slope);
        }
        *lx = x;
        *ly = y;
        const double r = resolution_at(x - v.bx, y - v.by);
        // A resolution that is not a number fails the comparison, so such a pixel is passed over.
        if (r <= limit && r != NO_RESOLUTION) {
            *px = x;
            *py = y;
            return true;
        }
    }
    return false;
}

// Line width and dashes of thick rings (with a ring font), and back.
void thick_ring_lines(const ring_view &v)
{
    // Does nothing without a ring font; thin_ring_lines has the same test, so the pair either both
    // change the line style or both leave it alone.
    if (!ring_font) return;
    // One pixel of width for each 1024 window pixels of image width, rounded: an image 2048 wide
    // at scale 1.5 gives 3.5, cut to 3. The clamp keeps small images at 2 and large ones at 6.
    int width = int(v.W * v.s / 1024.0 + 0.5);
    width = std::clamp(width, 2, 6);
    XSetLineAttributes(display, image_gc, unsigned(width), LineDoubleDash, CapProjecting, JoinMiter);
    // Lengths above 127 may turn negative in a signed char, but the byte sent is the same and the
    // server reads it as unsigned.
    const char dash = char(ring_dash_length(width, v.s));
    const char dashes[2] = {dash, dash};
    XSetDashes(display, image_gc, 0, dashes, 2);
}

// Must follow the drawing of the rings, because image_gc is shared with other drawing such as the
// beam-centre cross, which would otherwise inherit the thick dashes.
void thin_ring_lines()
{
    if (!ring_font) return;
    XSetLineAttributes(display, image_gc, 1, LineDoubleDash, CapProjecting, JoinMiter);
    const char dashes[2] = {5, 5};
    XSetDashes(display, image_gc, 0, dashes, 2);
}

// Draws one full circle of window radius r about (cx, cy) when it fits the
// 16-bit coordinates of the request.
void draw_circle(int cx, int cy, int r)
{
    // All four sides of the bounding box are tested, since a side beyond the range would wrap and
    // put the arc elsewhere. The sums are made in double so that they cannot overflow an int.
    if (!fits_short(double(cx) - r) || !fits_short(double(cy) - r) || !fits_short(double(cx) + r) ||
        !fits_short(double(cy) + r))
        return;
    XDrawArc(display, image_drawable, image_gc, cx - r, cy - r, unsigned(2 * r), unsigned(2 * r), 0, 360 * 64);
}

double ring_distance(double x0, double y0, double x1, double y1) { return vec_length(x1 - x0, y1 - y0); }

}  // namespace

int ring_dash_length(int line_width, double scale)
{
    // Width 3 at scale 2 gives 60. Width 3 at scale 0.1 gives 3, raised to 5, and width 6 at scale
    // 5 gives 300, cut to 255.
    const double length = std::floor(10.0 * line_width * scale);
    // Written as a negated comparison so that a scale that is not a number also ends in 5.
    if (!(length >= 5)) return 5;
    // A dash is one byte on the wire: 256 would wrap to 0, which X refuses.
    return length > 255 ? 255 : int(length);
}

// ---- Flat detector -------------------------------------------------------

void draw_flat_rings()
{
    const ring_view v = current_view();
    const int W = v.W, H = v.H;
    const double bx = v.bx, by = v.by, s = v.s;
    // The half pixel moves the centre from the corner of the beam's pixel to its middle: beam x
    // 100 at scale 2 and offset 0 gives 201.
    const int cx = int((bx + 0.5) * s + v.ox), cy = int((by + 0.5) * s + v.oy);

    // A resolution of 0 or less is replaced by 1000, so that it does not win the search below for
    // the smallest value.
    auto foot = [](double dx, double dy) {
        const double r = resolution_at(dx, dy);
        return r <= 0 ? 1000.0 : r;
    };
    // The order top, bottom, left, right must be the same here and in edge_distance, because one
    // index picks from both.
    const double feet[4] = {foot(0, -by), foot(0, H - 1 - by), foot(-bx, 0), foot(W - 1 - bx, 0)};
    const double edge_distance[4] = {by, H - 1 - by, bx, W - 1 - bx};

    // Corners in the order ties go: top left, bottom left, top right, bottom right.
    const double corner_x[4] = {0, 0, double(W), double(W)}, corner_y[4] = {0, double(H), 0, double(H)};
    // The smallest resolution value marks the corner farthest out in scattering angle. The strict
    // comparison leaves a tie with the earlier corner.
    int label_corner = 0;
    double best = 0;
    for (int i = 0; i < 4; i++) {
        const double r = resolution_at(corner_x[i] - bx, corner_y[i] - by);
        if (i == 0 || r < best) {
            best = r;
            label_corner = i;
        }
    }

    double R = 0;
    // The outermost given ring is taken to be the first or the last, so the list may run in either
    // direction but has to be sorted.
    if (rings_given) {
        if (ring_count > 0)
            R = resolution_to_radius(std::min(ring_resolutions[0], ring_resolutions[ring_count - 1]));
    } else {
        int edge = 0;
        for (int i = 1; i < 4; i++)
            if (feet[i] < feet[edge]) edge = i;
        // The edge with the smallest resolution value sets the span, and five rings divide it
        // evenly: a distance of 1000 pixels gives radii 200, 400, 600, 800 and 1000. They are
        // stored in ring_resolutions, replacing what was there.
        const double E = edge_distance[edge];
        for (int k = 1; k <= 5; k++) ring_resolutions[k - 1] = radius_to_resolution(k * E / 5.0);
        ring_count = 5;
        R = E + 1;
    }
    if (ring_count <= 0) return;

    // The labels run towards the corner of highest resolution, or to the top
    // right one when the rings stay well inside it.
    double tx = corner_x[label_corner], ty = corner_y[label_corner];
    // The top right corner is taken when it lies more than 80 window pixels beyond the outermost
    // ring, or when the chosen corner is less than 5 window pixels farther from the beam. At scale
    // 0.5 these margins are 160 and 10 image pixels.
    const double to_top_right = ring_distance(bx, by, W, 0);
    if ((R > 0 && to_top_right > R + 80.0 / s) || ring_distance(bx, by, tx, ty) - to_top_right < 5.0 / s) {
        tx = W;
        ty = 0;
    }
    const label_line line = make_label_line(v, tx, ty);
    // R / ring_count is about the radius of the innermost ring, which has the largest number. If
    // that needs two digits before the point, all labels get the wider format.
    const char *format = radius_to_resolution(R / ring_count) >= 10 ? "%5.2f^A" : "%4.2f^A";
    flat_metrics.measure();

    for (int i = 0; i < ring_count && i < MAX_RING_RESOLUTIONS; i++) {
        const double d = ring_resolutions[i];
        // The added half rounds the radius when it is cut to an int. The range test that follows
        // is negated so that a value that is not a number becomes -1 and never reaches the int
        // conversion.
        const double radius = resolution_to_radius(d) * s + 0.5;
        // Geometry not set yet (no distance or wavelength) gives no radius.
        const int r = !(radius >= 0 && radius <= 10001) ? -1 : int(radius);
        if (r >= 0 && r <= 10000) {
            draw_circle(cx, cy, r);
            int px, py, lx, ly;
            // A ring that does not cross the label line within the walk is still drawn, only
            // without a label.
            if (!rings_no_labels && walk_label_line(v, line, d, &px, &py, &lx, &ly)) {
                const int n = label_length(format, d);
                const float x = float(px * s + v.ox - n * flat_metrics.char_width / 2.0);
                const float y = float(py * s + v.oy - flat_metrics.char_height / 2.0);
                draw_label(v, d, format, int(x), int(y));
            }
        }
    }
}

// ---- Swung and cylindrical detectors -------------------------------------

int ring_is_closed(double d)
{
    if (!(d > 0)) return 0;
    // wavelength / d is twice the sine of half the scattering angle, so 1 - q * q / 2 is the
    // cosine of the full angle. With wavelength 1 and d 2, q is 0.5 and t about 28.96 degrees. For
    // d below half the wavelength acos has no result and the ring counts as open.
    const double q = wavelength / d;
    const double t = deg(std::acos(1.0 - q * q / 2.0));
    // The cone cuts the detector plane in a closed ellipse only while its half angle plus the
    // swing stays below 90 degrees; 88 leaves a margin. A t of 28.96 is closed at a swing of 30
    // and open at 60.
    return std::isfinite(t) && t + std::fabs(two_theta) < 88.0 ? 1 : 0;
}

void ring_ellipse(double d, double *px, double *py, double *x1, double *x2, double *y1, double *y2)
{
    *px = *py = *x1 = *x2 = *y1 = *y2 = 0.0;
    if (!(d > 0)) return;
    // Results are offsets from the beam centre in image pixels, so the distance is turned into
    // pixels first. A d of 0 or less has already returned with all outputs 0.
    const double D = crystal_distance / pixel_size;
    const double tau = rad(two_theta);
    const double q0 = wavelength / d;
    const double t = std::acos(1.0 - q0 * q0 / 2.0);
    // a and b are the signed ends of the ellipse along the swing direction, and m is their middle.
    // Without a swing they are D * tan(t) and its negative, so m is 0 and the ring is a circle
    // about the beam.
    const double a = D * (std::tan(t - tau) + std::tan(tau));
    const double b = D * (std::tan(tau) - std::tan(t + tau));
    const double m = (a + b) / 2.0;
    // alpha is the direction of the ellipse centre from the detector normal. q is the cosine of
    // the half angle the ring spans across the swing there, and w becomes D * tan(half angle) /
    // cos(alpha), the half width across the swing.
    const double alpha = std::atan(m / D - std::tan(tau));
    const double q = std::cos(t) / std::cos(alpha + tau);
    const double l = std::sqrt(1.0 - q * q);
    const double o = std::sqrt(1.0 - l * l);
    const double w = D * l / (o * std::cos(alpha));
    // A vertical cylinder axis puts the swing along y and the half width along x; otherwise the
    // two change places.
    if (cylinder_axis == CYLINDER_VERTICAL) {
        *px = 0;
        *py = -m;
        *x1 = -w;
        *x2 = w;
        *y1 = -b;
        *y2 = -a;
    } else {
        *px = -m;
        *py = 0;
        *x1 = -b;
        *x2 = -a;
        *y1 = -w;
        *y2 = w;
    }
}

void ring_point_walk(double angle, double d, double *x, double *y)
{
    const double bx = beam_x_px, by = beam_y_px;
    // fmod keeps the sign, so the angle may be negative; near therefore also compares with the
    // target a full turn either way.
    const double a = std::fmod(angle, 360.0);
    const double r = rad(a);
    const int limit = pilatus12m ? 5000 : 10000;
    // Along the axes whole pixels, free of the rounding of sine and cosine.
    double ux = std::cos(r), uy = -std::sin(r);
    auto near = [&](double target) {
        return std::fabs(r - rad(target)) < 0.001 || std::fabs(r - rad(target - 360.0)) < 0.001 ||
               std::fabs(r - rad(target + 360.0)) < 0.001;
    };
    if (near(0)) {
        ux = 1;
        uy = 0;
    } else if (near(180) || near(-180)) {
        ux = -1;
        uy = 0;
    } else if (near(90)) {
        ux = 0;
        uy = -1;
    } else if (near(270)) {
        ux = 0;
        uy = 1;
    }
    double dx = 0, dy = 0;
    // Goes outwards one pixel at a time and stops at the first point past the ring, so the result
    // is good to about a pixel. If the ring is not met, the point at the step limit is returned.
    for (int n = 0; n <= limit; n++) {
        dx = n * ux;
        dy = n * uy;
        if (resolution_at(dx, dy) < d) break;
    }
    *x = bx + dx;
    *y = by + dy;
}

void ring_point(double angle, double d, double ox, double oy, double *x, double *y)
{
    // The walk starts from the beam centre, so ox and oy have no effect in this mode.
    if (pilatus12m) {
        ring_point_walk(angle, d, x, y);
        return;
    }
    double a = std::fmod(angle, 360.0);
    if (a < 0) a += 360.0;
    const double bx = beam_x_px, by = beam_y_px;
    // Tells on which side of the ring a point lies. The bisection relies on the ray's origin being
    // inside the ring and on the ring being crossed once on the way out.
    auto past = [&](double px, double py) {
        const double r = resolution_at(px - bx, py - by);
        return r < d && r != NO_RESOLUTION;
    };
    // The point at parameter p on the ray.
    double ux = 0, uy = 0;  // along an axis
    bool axis = true;
    double tan_a = 0;
    if (std::fabs(a) < 1e-9 || std::fabs(a - 360.0) < 1e-9) {
        ux = 1;
    } else if (std::fabs(a - 180.0) < 1e-9) {
        ux = -1;
    } else if (std::fabs(a - 90.0) < 1e-9) {
        uy = -1;
    } else if (std::fabs(a - 270.0) < 1e-9) {
        uy = 1;
    } else {
        axis = false;
        tan_a = std::tan(rad(a));
    }
    // Off the axes p is the horizontal displacement and not the length along the ray; y follows
    // from the tangent and is subtracted because window y runs downwards.
    auto point = [&](double p, double *px, double *py) {
        if (axis) {
            *px = ox + p * ux;
            *py = oy + p * uy;
        } else {
            *px = ox + p;
            *py = oy - tan_a * p;
        }
    };
    double far;
    if (axis) {
        far = 10000.0;
    } else {
        const double quadrant = std::fmod(a, 90.0);
        // The sign chooses the half plane, which the tangent alone cannot tell: 30 degrees gives
        // 5000, and 120 degrees gives -5000.
        far = 10000.0 * std::sin(rad(quadrant));
        if (std::cos(rad(a)) < 0) far = -far;
    }
    double result = 0;
    for (int round = 0; round < 3; round++) {
        double lo = 0, hi = far;
        double px, py;
        // Halves the bracket until p is known to 0.01; from 5000 that takes 19 steps.
        while (std::fabs(hi - lo) > 0.01) {
            const double mid = (lo + hi) / 2.0;
            point(mid, &px, &py);
            if (past(px, py))
                hi = mid;
            else
                lo = mid;
        }
        result = (lo + hi) / 2.0;
        // A result within 1 of the far end means that no midpoint was past the ring, so the
        // bracket is widened. After three rounds the far point is returned as it is, and
        // draw_ring_polyline drops samples that far out.
        if (std::fabs(far - result) >= 1.0) break;
        far *= 1000.0;  // the ring lies beyond the bracket
    }
    point(result, x, y);
}

// X measures arc angles as if the ellipse were stretched to a circle, so a true direction has to
// be skewed by width / height. For a box 200 by 100, 45 degrees becomes about 63.43, and 135
// becomes -63.43 + 180 = 116.57.
double ellipse_arc_angle(double angle, double width, double height)
{
    double a = std::fmod(angle, 360.0);
    if (a < 0) a += 360.0;
    double r = deg(std::atan2(width * std::tan(rad(a)), height));
    if (a > 270.0)
        r += 360.0;
    else if (a > 90.0)
        r += 180.0;
    return r;
}

namespace {

// Whether the ring point at degree a from the ellipse centre lies over the image on screen.
struct arc_clip {
    ring_view v;
    double d, cx, cy;  // resolution, ellipse centre in image pixels
    bool visible(double a) const
    {
        double x, y;
        ring_point(a, d, cx, cy, &x, &y);
        // Compared in window pixels, with one pixel of slack at the left and top, the same limits
        // draw_clipped_ellipse uses for the whole box.
        const double wx = x * v.s + v.ox, wy = y * v.s + v.oy;
        return wx >= v.ox - 1 && wx <= v.ox + v.W * v.s && wy >= v.oy - 1 && wy <= v.oy + v.H * v.s;
    }
    // Between a visible and an invisible angle, the border to 0.01 degree.
    double border(double in, double out) const
    {
        // in stays visible and out invisible at every step, so the arguments must be given in that
        // order. From one degree apart it takes 7 halvings.
        while (std::fabs(out - in) > 0.01) {
            const double mid = (in + out) / 2.0;
            if (visible(mid))
                in = mid;
            else
                out = mid;
        }
        return (in + out) / 2.0;
    }
};

}  // namespace

// The ends of one run of visible degrees moved onto the image border: the
// first back towards its invisible neighbour, the last on towards its own.
// A run that begins at degree 0 after a visible degree 359 begins there, and
// one still open at degree 359 ends there.
static void refine_arc_ends(const arc_clip &c, int first, int last, bool seen_359, double *start, double *end)
{
    *start = first == 0 && seen_359 ? 0.0 : c.border(first, first - 1);
    *end = last == 359 ? 359.0 : c.border(last, last + 1);
}

void draw_clipped_ellipse(int x, int y, int width, int height, double angle1, double angle2, double d)
{
    const ring_view v = current_view();
    width = std::min(width, 65535);
    height = std::min(height, 65535);
    if (width <= 0 || height <= 0) return;
    if (!fits_short(x) || !fits_short(y) || !fits_short(double(x) + width) || !fits_short(double(y) + height)) {
        // An arc box beyond the 16-bit coordinates of the request: sampled instead.
        draw_ring_polyline(d);
        return;
    }
    // A box wholly over the image needs no clipping and goes out as one arc in 64ths of a degree.
    // angle1 and angle2 count only here; the clipped path below treats the ring as complete.
    if (x >= v.ox - 1 && y >= v.oy - 1 && x + width <= v.ox + v.W * v.s && y + height <= v.oy + v.H * v.s) {
        XDrawArc(display, image_drawable, image_gc, x, y, unsigned(width), unsigned(height),
                 int(std::nearbyint(angle1 * 64)), int(std::nearbyint(angle2 * 64)));
        return;
    }
    // ring_point works in image pixels, so the centre of the window box is converted back.
    arc_clip c{v, d, ((x + width / 2.0) - v.ox) / v.s, ((y + height / 2.0) - v.oy) / v.s};
    bool seen[360];
    int visible_count = 0;
    for (int a = 0; a < 360; a++) {
        seen[a] = c.visible(a);
        visible_count += seen[a];
    }
    std::vector<XArc> arcs;
    auto add = [&](double start, double end) {
        const double a1 = ellipse_arc_angle(start, width, height);
        // The start may lie just before degree 0, so the difference is brought into one turn. On a
        // circle a run from -0.5 to 10 has a1 = 359.5, and 10 - 359.5 + 360 gives an extent of
        // 10.5.
        double extent = std::fmod(ellipse_arc_angle(end, width, height) - a1, 360.0);
        if (extent < 0) extent += 360.0;
        arcs.push_back({short(x), short(y), static_cast<unsigned short>(width),
                        static_cast<unsigned short>(height), short(std::nearbyint(a1 * 64)),
                        short(std::nearbyint(extent * 64))});
    };
    // The loop below would end this run at degree 359 and leave the last degree open, so a fully
    // visible ring is sent as one full turn.
    if (visible_count == 360) {
        arcs.push_back({short(x), short(y), static_cast<unsigned short>(width),
                        static_cast<unsigned short>(height), 0, 360 * 64});
    } else {
        int a = 0;
        while (a < 360) {
            if (!seen[a]) {
                a++;
                continue;
            }
            const int first = a;
            while (a < 360 && seen[a]) a++;
            const int last = a - 1;
            double start, end;
            refine_arc_ends(c, first, last, seen[359], &start, &end);
            add(start, end);
        }
    }
    // All visible stretches go out in one request; a ring wholly outside the image sends nothing.
    if (!arcs.empty()) XDrawArcs(display, image_drawable, image_gc, arcs.data(), int(arcs.size()));
}

void simplify_polyline(XPoint *points, int *count)
{
    if (!points || !count || *count < 3) return;
    // Works in place: kept never exceeds i, so no point is overwritten before it is read. The
    // first and last points stay, and each middle one is compared with the last point kept: (0,0),
    // (1,1), (2,2), (3,5) loses only (1,1).
    int kept = 1;
    for (int i = 1; i < *count - 1; i++) {
        const XPoint &a = points[kept - 1], &b = points[i], &c = points[i + 1];
        // Collinear: the cross product of the two steps is 0 (three equal x included).
        const long cross = long(b.x - a.x) * long(c.y - b.y) - long(b.y - a.y) * long(c.x - b.x);
        if (cross == 0) continue;
        points[kept++] = b;
    }
    points[kept++] = points[*count - 1];
    *count = kept;
}

void draw_ring_polyline(double d)
{
    const ring_view v = current_view();
    // Sampling starts on the side towards which the swing stretches the ring. An open ring has its
    // gap there, so the gap falls at the ends of the sample list and is not bridged by a line in
    // the middle.
    double start = 0;
    if (cylinder_axis == CYLINDER_VERTICAL)
        start = two_theta < 0 ? 90 : 270;
    else
        start = two_theta < 0 ? 180 : 0;

    struct sample {
        double angle, x, y;
        bool inside;
    };
    auto inside = [&](double x, double y) {
        // Truncation is towards zero, so -0.5 still counts as column 0 and lies inside, while W
        // itself is outside.
        const double ix = std::trunc(x), iy = std::trunc(y);
        return ix >= 0 && ix < v.W && iy >= 0 && iy < v.H;
    };
    auto at = [&](double angle) {
        sample s{angle, 0, 0, false};
        ring_point(angle, d, v.bx, v.by, &s.x, &s.y);
        s.inside = inside(s.x, s.y);
        return s;
    };
    std::vector<sample> samples;
    // 121 samples at 3 degrees include both the start and the same direction one turn later, which
    // closes a complete ring.
    for (int i = 0; i <= 120; i++) {
        sample s = at(start + 3.0 * i);
        // Directions in which the ring is not reached give points very far out; they are left out
        // of the line.
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || std::fabs(s.x) >= 10000 || std::fabs(s.y) >= 10000)
            continue;
        samples.push_back(s);
    }
    // Between an inside and an outside sample the image edge is found to
    // 0.01 degree; its point just outside starts or ends the stretch there.
    std::vector<sample> path;
    for (size_t i = 0; i < samples.size(); i++) {
        if (i > 0 && samples[i].inside != samples[i - 1].inside) {
            double in = samples[i].inside ? samples[i].angle : samples[i - 1].angle;
            double out = samples[i].inside ? samples[i - 1].angle : samples[i].angle;
            // edge starts as the outside sample and is replaced by each outside midpoint, so it
            // stays outside while closing in on the border. The drawn line thus reaches the image
            // edge.
            sample edge = at(out);
            while (std::fabs(out - in) > 0.01) {
                const double mid = (in + out) / 2.0;
                sample m = at(mid);
                if (m.inside) {
                    in = mid;
                } else {
                    out = mid;
                    edge = m;
                }
            }
            path.push_back(edge);
        }
        path.push_back(samples[i]);
    }
    std::vector<XPoint> points;
    auto flush = [&]() {
        // Fewer than two points make no line. The list is emptied in either case so that the next
        // stretch starts fresh.
        int n = int(points.size());
        simplify_polyline(points.data(), &n);
        if (n >= 2) XDrawLines(display, image_drawable, image_gc, points.data(), n, CoordModeOrigin);
        points.clear();
    };
    auto window_point = [&](const sample &s) {
        const double wx = std::nearbyint(s.x * v.s + v.ox), wy = std::nearbyint(s.y * v.s + v.oy);
        return XPoint{short(std::clamp(wx, -32768.0, 32767.0)), short(std::clamp(wy, -32768.0, 32767.0))};
    };
    for (size_t i = 0; i < path.size(); i++) {
        // An outside point is used only next to an inside one: just before a stretch to lead the
        // line in, or just after it to lead it out. Other outside points would draw lines across
        // the window.
        const bool next_inside = i + 1 < path.size() && path[i + 1].inside;
        if (path[i].inside || next_inside) {
            points.push_back(window_point(path[i]));
        } else if (!points.empty()) {
            points.push_back(window_point(path[i]));  // the first sample after the stretch
            flush();
        }
    }
    // Draws the stretch still open when the path ends inside the image.
    flush();
}

namespace {

void draw_swung_rings()
{
    const ring_view v = current_view();
    const int W = v.W, H = v.H;
    const double bx = v.bx, by = v.by, s = v.s;

    struct ref_point {
        double x, y, r;
    };
    auto make = [&](double x, double y) { return ref_point{x, y, resolution_at(x - bx, y - by)}; };
    const ref_point corners[4] = {make(0, 0), make(W - 1, 0), make(0, H - 1), make(W - 1, H - 1)};
    const ref_point mids[4] = {make(W / 2, 0), make(0, H / 2), make(W - 1, H / 2), make(W / 2, H - 1)};
    int mid = 0, corner = 0;
    // The smallest resolution value wins in both lists, so mid and corner are the points reaching
    // the highest resolution.
    for (int i = 1; i < 4; i++) {
        if (mids[i].r < mids[mid].r) mid = i;
        if (corners[i].r < corners[corner].r) corner = i;
    }
    ref_point ref = mids[mid];
    if (pilatus12m && corners[corner].r > mids[mid].r) ref = corners[corner];

    double E;
    if (rings_given) {
        E = ring_count > 0 ? resolution_to_radius(std::min(ring_resolutions[0], ring_resolutions[ring_count - 1]))
                           : 0;
    } else {
        // On these detectors resolution depends on direction as well as distance, so the five
        // values are read along the actual line to the reference point instead of being computed
        // from a radius.
        for (int k = 1; k <= 5; k++)
            ring_resolutions[k - 1] = resolution_at(k / 5.0 * (ref.x - bx), k / 5.0 * (ref.y - by));
        ring_count = 5;
        E = ring_distance(bx, by, ref.x, ref.y) - 1;
    }
    if (ring_count <= 0) return;
    // Keeps the loops below within ring_resolutions if ring_count is larger than the array.
    const int count = std::min(ring_count, MAX_RING_RESOLUTIONS);

    double tx = ref.x, ty = ref.y;
    const double to_top_right = ring_distance(bx, by, W, 0);
    // The labels turn to the best corner only if it reaches at least the resolution of the last
    // ring; otherwise that ring might never meet the line.
    if (ring_resolutions[count - 1] >= corners[corner].r &&
        (to_top_right > std::fabs(E) + 80.0 / s || ring_distance(bx, by, ref.x, ref.y) - to_top_right < 5.0 / s)) {
        tx = corners[corner].x;
        ty = corners[corner].y;
    }
    const label_line first_line = make_label_line(v, tx, ty);
    // An estimate from the mean ring spacing, used only for the label width in the placement test.
    // The labels drawn later take their format from the first ring's real value.
    const char *place_format = radius_to_resolution(E / ring_count) >= 10 ? "%5.2f^A" : "%4.2f^A";
    swung_metrics.measure();
    const double half_height = swung_metrics.char_height / 2.0;

    // Label points; the first pass stops when a label would leave the image,
    // and then all are placed again without that test.
    std::vector<int> lx(size_t(count), 0), ly(size_t(count), 0);
    std::vector<bool> placed(size_t(count), false);
    auto place = [&](const label_line &line, bool tested) {
        int last_x = 0, last_y = 0;
        for (int i = 0; i < count; i++) {
            int px, py;
            // The extra 0.001 accepts a pixel whose resolution equals the ring's apart from
            // rounding.
            const bool found = walk_label_line(v, line, ring_resolutions[i] + 0.001, &px, &py, &last_x, &last_y);
            placed[size_t(i)] = found;
            if (found) {
                lx[size_t(i)] = px;
                ly[size_t(i)] = py;
            }
            if (!tested) continue;
            const double half_width =
                label_length(place_format, ring_resolutions[i]) * swung_metrics.char_width / 2.0;
            // A ring not met by the line is tested at the last pixel looked at. The first label
            // without room ends the pass, leaving the later rings unplaced.
            const double x = found ? px : last_x, y = found ? py : last_y;
            if (half_width >= x || W - half_width < x || y < half_height || H - half_height < y) return false;
        }
        return true;
    };
    if (!place(first_line, true)) {
        std::fill(placed.begin(), placed.end(), false);
        label_line again = first_line;
        if (pilatus12m && two_theta == 0) {
            label_line through_ref = make_label_line(v, ref.x, ref.y);
            again.slope = through_ref.slope;
            again.intercept = through_ref.intercept;
        }
        place(again, false);
    }

    const char *format = ring_resolutions[0] >= 10 ? "%5.2f^A" : "%4.2f^A";
    for (int i = 0; i < count; i++) {
        const double d = ring_resolutions[i];
        // Only a closed ellipse can be sent as an arc; open rings, and every ring in pilatus12m
        // mode, are sampled point by point.
        if (pilatus12m || !ring_is_closed(d)) {
            draw_ring_polyline(d);
        } else {
            double px, py, x1, x2, y1, y2;
            ring_ellipse(d, &px, &py, &x1, &x2, &y1, &y2);
            const double hx = std::fabs(x2 - x1) * s / 2.0, hy = std::fabs(y2 - y1) * s / 2.0;
            const double cx = double(int((bx + px) * s + v.ox)), cy = double(int((by + py) * s + v.oy));
            const double left = cx - hx + 0.5, top = cy - hy + 0.5, width = 2 * hx + 0.5, height = 2 * hy + 0.5;
            // A conversion to int is undefined for values that are not finite or too large, so
            // such rings are sampled instead.
            if (std::isfinite(left) && std::isfinite(top) && std::isfinite(width) && std::isfinite(height) &&
                std::fabs(left) < 1e9 && std::fabs(top) < 1e9 && width < 1e9 && height < 1e9)
                draw_clipped_ellipse(int(left), int(top), int(width), int(height), 0, 360, d);
            else
                draw_ring_polyline(d);
        }
        if (placed[size_t(i)]) {
            const int n = label_length(format, d);
            const float x = float(lx[size_t(i)] * s + v.ox - n * swung_metrics.char_width / 2.0);
            const float y = float(ly[size_t(i)] * s + v.oy - half_height);
            draw_label(v, d, format, int(x), int(y));
        }
    }
}

}  // namespace

void draw_rings()
{
    // Needs a shown image and a ready window. The next tests keep out a swing of 90 degrees or
    // more, where the plane geometry fails, and a scale of 0 or less, which would break the
    // divisions by s.
    if (!image_shown || !display || !image_gc || !image_drawable) return;
    if (two_theta >= 90 || two_theta <= -90) return;
    if (image_width <= 0 || image_height <= 0 || !(scale_factor > 0)) return;
    if (ring_mode == RINGS_ANCHORED) {
        // The first ring is made to pass through the anchor, and the other rings are kept. At the
        // beam itself or without a distance there is no angle to compute, so the marker value is
        // stored.
        const double dx = ring_anchor_x - beam_x_px, dy = ring_anchor_y - beam_y_px;
        ring_resolutions[0] =
            (dx == 0 && dy == 0) || crystal_distance == 0 ? NO_RESOLUTION : resolution_at(dx, dy);
        if (ring_count < 1) ring_count = 1;
    }
    const ring_view v = current_view();
    // Line style and colours are set before drawing and put back after it. Early returns inside
    // the two ring functions come back here, so image_gc is restored in those cases too.
    thick_ring_lines(v);
    XSetForeground(display, image_gc, fixed_colors[0].pixel);
    XSetBackground(display, image_gc, fixed_colors[1].pixel);
    if (!pilatus12m && two_theta == 0)
        draw_flat_rings();
    else
        draw_swung_rings();
    thin_ring_lines();
    XSetForeground(display, image_gc, foreground_pixel);
    XSetBackground(display, image_gc, background_pixel);
}

// ---- Beam-centre marker --------------------------------------------------

void draw_beam_center(int image)
{
    // The file is written only when the centre or the image directory changed.
    write_beam_center_file(beam_x_px, beam_y_px);
    // The file has been written by now, so saving the centre does not depend on an open display.
    if (!display) return;
    // With any other argument the image window is left alone and only the Magnify window gets its
    // mark.
    if (image == 1 && image_drawable && image_gc) {
        int wx, wy;
        image_to_window_shown(saturate_round_to_int32(beam_x_px), saturate_round_to_int32(beam_y_px), &wx, &wy);
        draw_cross_points(image_drawable, image_gc, wx, wy, 0);
        draw_cross_points(image_drawable, image_gc, wx, wy, 1);
    }
    if (!magnify_gc || !magnify_xwindow || !hooks.magnify_shown || !hooks.magnify_shown()) return;
    double mx, my;
    if (magnify_mode == MAGNIFY_VALUES) {
        image_to_magnify_frac(beam_x_px, beam_y_px, &mx, &my);
    } else if (magnify_mode == MAGNIFY_PIXELS || magnify_mode == MAGNIFY_PIXELS_VALUES) {
        // In the pixel modes the mark aims at the middle of the beam's pixel, then steps back one
        // window pixel. Values mode uses the fractional position unchanged, and any other mode
        // draws no mark.
        image_to_magnify(beam_x_px + 0.5, beam_y_px + 0.5, &mx, &my);
        mx = std::nearbyint(mx) - 1;
        my = std::nearbyint(my) - 1;
    } else {
        return;
    }
    int x = saturate_round_to_int32(mx), y = saturate_round_to_int32(my);
    // The step back would leave the beam's pixel at magnification 1, and
    // for a centre near the pixel's left or top edge: the cross stays in its cell.
    if (magnify_mode != MAGNIFY_VALUES) magnify_mark_in_cell(beam_x_px, beam_y_px, &x, &y);
    rubber_cross(magnify_xwindow, magnify_gc, x, y, 0);
    rubber_cross(magnify_xwindow, magnify_gc, x, y, 1);
}
