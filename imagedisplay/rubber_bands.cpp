// Rubber bands and markers over the image and Magnify windows.
#include "imagedisplay/rubber_bands.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int DASH = 5;  // points per dash of the point-list shapes

// Window coordinates are kept inside this rectangle before they become 16-bit
// X coordinates; it holds every drawing area the server can make.
constexpr point_clip XCOORD_CLIP = {-16384, -16384, 32767, 32767};

// The drawing area, with a margin: points outside it are never seen.
point_clip window_clip()
{
    const int w = pixmap_width > 0 ? pixmap_width : 32767, h = pixmap_height > 0 ? pixmap_height : 32767;
    return {-2, -2, std::min(w + 1, 32767), std::min(h + 1, 32767)};
}

int round_half_up(double v) { return int(std::floor(v + 0.5)); }

short to_x(double v) { return short(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0)); }

// A segment for XDrawSegments, cut to what 16-bit coordinates can hold.
void add_segment(std::vector<XSegment> *out, double x0, double y0, double x1, double y1)
{
    if (!clip_segment(XCOORD_CLIP, &x0, &y0, &x1, &y1)) return;
    out->push_back(XSegment{to_x(x0), to_x(y0), to_x(x1), to_x(y1)});
}

// The four corners of the rectangle `width` wide around the line: both ends
// moved across it by half the width less one.
struct corners {
    int x[4], y[4];
};

corners thick_corners(int x0, int y0, int x1, int y1, int width)
{
    double s = 0.0, c = 1.0;  // a vertical line
    if (y0 == y1) {
        s = 1.0;
        c = 0.0;
    } else if (x0 != x1) {
        sin_cos(std::atan2(double(x0) - x1, double(y1) - y0), &s, &c);
    }
    const double h = (width - 1) / 2.0;
    corners k;
    k.x[0] = round_half_up(x0 + h * c), k.y[0] = round_half_up(y0 + h * s);
    k.x[1] = round_half_up(x1 + h * c), k.y[1] = round_half_up(y1 + h * s);
    k.x[2] = round_half_up(x1 - h * c), k.y[2] = round_half_up(y1 - h * s);
    k.x[3] = round_half_up(x0 - h * c), k.y[3] = round_half_up(y0 - h * s);
    return k;
}

// One arc of diameter d with its corner at the rounded (cx - d / 2, cy - d / 2);
// false when X cannot take it (the caller then uses points).
bool arc_fits(double cx, double cy, double d)
{
    return d > 0 && d <= 65535 && std::fabs(cx) + d < 32000 && std::fabs(cy) + d < 32000;
}

void draw_circle_arc(Display *dpy, Drawable dr, GC gc, double cx, double cy, double d)
{
    XDrawArc(dpy, dr, gc, round_half_up(cx - d / 2), round_half_up(cy - d / 2), unsigned(d), unsigned(d), 0,
             360 * 64);
}

// The restore buffer's pixel at window point (x, y): the shown image's pixel
// there, or colour level 0 outside it.
struct pixel_source {
    const unsigned char *buffer;
    int width, height, bpp, ox, oy;
    unsigned long level0;
    unsigned long at(int x, int y) const
    {
        const int bx = x - ox, by = y - oy;
        if (!buffer || bx < 0 || by < 0 || bx >= width || by >= height) return level0;
        const unsigned char *p = buffer + (size_t(by) * size_t(width) + size_t(bx)) * size_t(bpp);
        if (bpp == 1) return *p;
        if (bpp == 2) {
            uint16_t v;
            memcpy(&v, p, 2);
            if (swap_pixel_bytes) v = uint16_t((v >> 8) | (v << 8));
            return v;
        }
        uint32_t v;
        memcpy(&v, p, 4);
        if (swap_pixel_bytes) v = __builtin_bswap32(v);
        return v;
    }
};

std::vector<XPoint> scratch_a, scratch_b;  // reused: no allocation per pointer event

unsigned long gc_foreground(GC gc)
{
    XGCValues v;
    if (XGetGCValues(display, gc, GCForeground, &v)) return v.foreground;
    return foreground_pixel;
}

void draw_points(Display *dpy, Drawable d, GC gc, const XPoint *p, size_t n)
{
    if (n == 1)
        XDrawPoint(dpy, d, gc, p[0].x, p[0].y);
    else if (n > 1)
        XDrawPoints(dpy, d, gc, const_cast<XPoint *>(p), int(n), CoordModeOrigin);
}

// Puts back the shown image's pixels under the points.
void restore_points(Drawable d, GC gc, const std::vector<XPoint> &points, const unsigned char *buffer, int bw,
                    int bh)
{
    if (points.empty() || !display || !gc) return;
    const pixel_source src{buffer, bw, bh, bytes_per_pixel, image_offset_x, image_offset_y, colors[0].pixel};
    const unsigned long saved = gc_foreground(gc);
    if (bytes_per_pixel == 1) {
        // One request per colour: the points sorted into buckets by pixel value.
        size_t count[257] = {};
        for (const XPoint &p : points) count[(src.at(p.x, p.y) & 0xff) + 1]++;
        for (int v = 0; v < 256; v++) count[v + 1] += count[v];
        scratch_a.resize(points.size());
        size_t fill[256];
        std::copy(count, count + 256, fill);
        for (const XPoint &p : points) scratch_a[fill[src.at(p.x, p.y) & 0xff]++] = p;
        for (int v = 0; v < 256; v++) {
            const size_t n = count[v + 1] - count[v];
            if (n == 0) continue;
            XSetForeground(display, gc, static_cast<unsigned long>(v));
            draw_points(display, d, gc, scratch_a.data() + count[v], n);
        }
    } else {
        // Runs of one pixel value, the foreground changed only between runs.
        size_t start = 0;
        unsigned long run = src.at(points[0].x, points[0].y);
        for (size_t i = 1; i <= points.size(); i++) {
            const unsigned long v = i < points.size() ? src.at(points[i].x, points[i].y) : ~run;
            if (v == run) continue;
            XSetForeground(display, gc, run);
            draw_points(display, d, gc, points.data() + start, i - start);
            start = i;
            run = v;
        }
    }
    XSetForeground(display, gc, saved);
}

// A shape drawn as points: dashed, the points kept for the erase.
void dash_and_keep(Drawable d, GC gc, std::vector<XPoint> *kept, size_t from, unsigned long a, unsigned long b)
{
    if (kept->size() > from)
        draw_dashed_points(display, d, gc, kept->data() + from, int(kept->size() - from), b, a, DASH);
}

// The tiled fill repaints from the pixmap what a shape covered.
struct tiled_fill {
    GC gc;
    explicit tiled_fill(GC g) : gc(g) { XSetFillStyle(display, gc, FillTiled); }
    ~tiled_fill() { XSetFillStyle(display, gc, FillSolid); }
};

bool drawing_ready(Drawable d, GC gc) { return display && d && gc; }

// ----- The image window's line and circle ---------------------------------

struct image_band {
    bool remembered = false;
    int a = 0, b = 0, c = 0, e = 0;  // line: x0, y0, x1, y1; circle: cx, cy, r
    int width = 1;
    float scale = 0.0f;
    int ox = 0, oy = 0;
    bool by_points = false;            // drawn as points (no pixmap, or too large for X)
    std::vector<XPoint> outer, inner;  // the points drawn
};

image_band line_band, circle_band;

int rescaled(int v, int old_offset, int new_offset, double ratio)
{
    return new_offset + round_half_up(double(v - old_offset) * ratio);
}

// The remembered position in the present scale and offsets.
void follow_display(image_band *band, bool circle)
{
    const float s = float(scale_factor);
    if (band->scale != 0.0f && (band->scale != s || band->ox != image_offset_x || band->oy != image_offset_y)) {
        const double ratio = double(s) / band->scale;
        band->a = rescaled(band->a, band->ox, image_offset_x, ratio);
        band->b = rescaled(band->b, band->oy, image_offset_y, ratio);
        if (circle) {
            band->c = int(std::clamp(std::floor(band->c * ratio + 0.5), 0.0, double(1 << 30)));
        } else {
            band->c = rescaled(band->c, band->ox, image_offset_x, ratio);
            band->e = rescaled(band->e, band->oy, image_offset_y, ratio);
        }
    }
    band->scale = s;
    band->ox = image_offset_x;
    band->oy = image_offset_y;
}

void erase_points(image_band *band, Drawable d, GC gc, const unsigned char *buffer, int bw, int bh)
{
    if (use_pixmap) {
        tiled_fill tiled(gc);
        draw_points(display, d, gc, band->outer.data(), band->outer.size());
        draw_points(display, d, gc, band->inner.data(), band->inner.size());
    } else {
        restore_points(d, gc, band->outer, buffer, bw, bh);
        restore_points(d, gc, band->inner, buffer, bw, bh);
    }
    band->outer.clear();
    band->inner.clear();
}

void line_shape_points(int x0, int y0, int x1, int y1, int width, Drawable d, GC gc, std::vector<XPoint> *out)
{
    const point_clip clip = window_clip();
    out->clear();
    if (width < 3) {
        append_line_points(x0, y0, x1, y1, clip, out);
        dash_and_keep(d, gc, out, 0, foreground_pixel, background_pixel);
        return;
    }
    const corners k = thick_corners(x0, y0, x1, y1, width);
    for (int i = 0; i < 4; i++) {
        const size_t from = out->size();
        append_line_points(k.x[i], k.y[i], k.x[(i + 1) % 4], k.y[(i + 1) % 4], clip, out);
        dash_and_keep(d, gc, out, from, foreground_pixel, background_pixel);
    }
}

void circle_shape_points(int cx, int cy, int r, std::vector<XPoint> *out)
{
    out->clear();
    append_circle_points(cx, cy, r, window_clip(), out);
    set_circle_order_centre(cx, cy);
    std::sort(out->begin(), out->end(),
              [](const XPoint &p, const XPoint &q) { return compare_circle_order(&p, &q) < 0; });
}

// ----- The box and the cross -----------------------------------------------

struct marker_state {
    bool remembered = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<XPoint> points;
};
marker_state box_marker, cross_marker;

// ----- The Magnify window's shapes -------------------------------------------

struct magnify_band {
    bool remembered = false;
    int a = 0, b = 0, c = 0, e = 0;         // window position as drawn: line x0, y0, x1, y1; circle cx, cy, r
    double ia = 0, ib = 0, ic = 0, ie = 0;  // the same in image coordinates (circle: centre only)
    int width = 1;
    int mag = 1;
};
magnify_band mag_line, mag_circle, mag_cross;

void to_magnify(double ix, double iy, int *mx, int *my)
{
    double x = 0, y = 0;
    image_to_magnify(ix + 0.5, iy + 0.5, &x, &y);
    *mx = int(std::clamp(std::floor(x + 0.5), -1e6, 1e6));
    *my = int(std::clamp(std::floor(y + 0.5), -1e6, 1e6));
}

int circle_order_cx = 0, circle_order_cy = 0;

}  // namespace

// ----- Drawing helpers --------------------------------------------------------

void draw_thick_line(Display *dpy, Drawable d, GC gc, int x0, int y0, int x1, int y1, int width)
{
    if (!dpy || !d || !gc) return;
    std::vector<XSegment> segs;
    if (width < 3) {
        add_segment(&segs, x0, y0, x1, y1);
    } else {
        const corners k = thick_corners(x0, y0, x1, y1, width);
        // The two long sides, then the two end caps.
        add_segment(&segs, k.x[0], k.y[0], k.x[1], k.y[1]);
        add_segment(&segs, k.x[3], k.y[3], k.x[2], k.y[2]);
        add_segment(&segs, k.x[0], k.y[0], k.x[3], k.y[3]);
        add_segment(&segs, k.x[1], k.y[1], k.x[2], k.y[2]);
    }
    if (!segs.empty()) XDrawSegments(dpy, d, gc, segs.data(), int(segs.size()));
}

void draw_thick_circle(Display *dpy, Drawable d, GC gc, int cx, int cy, int r, int width)
{
    if (!dpy || !d || !gc || r < 0) return;
    if (width < 3) {
        if (arc_fits(cx, cy, 2.0 * r)) draw_circle_arc(dpy, d, gc, cx, cy, 2.0 * r);
        return;
    }
    const double inner = 2.0 * r - width + 1, outer = 2.0 * r + width - 1;
    if (inner > 0 && arc_fits(cx, cy, inner)) draw_circle_arc(dpy, d, gc, cx, cy, inner);
    if (outer > 0 && arc_fits(cx, cy, outer)) draw_circle_arc(dpy, d, gc, cx, cy, outer);
}

void draw_cross_segments(Display *dpy, Drawable d, GC gc, int x, int y, int size, int width)
{
    if (!dpy || !d || !gc) return;
    const int half = size / 2;
    std::vector<XSegment> segs;
    if (width < 3) {
        add_segment(&segs, x - half, y, x + half, y);
        add_segment(&segs, x, y - half, x, y + half);
    } else {
        const int h = width / 2;
        // The outline of a plus sign with arms 2h wide, clockwise from the top.
        const int px[12] = {x - h, x + h, x + h, x + half, x + half, x + h,
                            x + h, x - h, x - h, x - half, x - half, x - h};
        const int py[12] = {y - half, y - half, y - h, y - h, y + h, y + h,
                            y + half, y + half, y + h, y + h, y - h, y - h};
        for (int i = 0; i < 12; i++) add_segment(&segs, px[i], py[i], px[(i + 1) % 12], py[(i + 1) % 12]);
    }
    XDrawSegments(dpy, d, gc, segs.data(), int(segs.size()));
}

void draw_dashed_points(Display *dpy, Drawable d, GC gc, const XPoint *points, int n, unsigned long colour_b,
                        unsigned long colour_a, int dash)
{
    if (!dpy || !d || !gc || !points || n <= 0) return;
    if (dash < 1) dash = n;
    // Each colour's points in one request.
    std::vector<XPoint> &a = scratch_a, &b = scratch_b;
    a.clear();
    b.clear();
    for (int i = 0; i < n; i++) ((i / dash) % 2 == 0 ? a : b).push_back(points[i]);
    XSetForeground(dpy, gc, colour_a);
    draw_points(dpy, d, gc, a.data(), a.size());
    XSetForeground(dpy, gc, colour_b);
    draw_points(dpy, d, gc, b.data(), b.size());
    XSetForeground(dpy, gc, foreground_pixel);
}

void set_circle_order_centre(int cx, int cy)
{
    circle_order_cx = cx;
    circle_order_cy = cy;
}

int compare_circle_order(const void *pv, const void *qv)
{
    const XPoint &p = *static_cast<const XPoint *>(pv), &q = *static_cast<const XPoint *>(qv);
    // The angle about the centre, y pointing down: the lower half (below the
    // centre) first, then the rest up to the point straight right of it.
    auto half = [](int64_t dx, int64_t dy) { return dy > 0 ? 0 : 1; };
    const int64_t px = p.x - circle_order_cx, py = p.y - circle_order_cy;
    const int64_t qx = q.x - circle_order_cx, qy = q.y - circle_order_cy;
    const int hp = half(px, py), hq = half(qx, qy);
    if (hp != hq) return hp < hq ? -1 : 1;
    // Within the upper half the point straight right of the centre comes last.
    const bool p_last = hp == 1 && py == 0 && px > 0, q_last = hq == 1 && qy == 0 && qx > 0;
    if (p_last != q_last) return p_last ? 1 : -1;
    const int64_t cross = px * qy - py * qx;
    if (cross > 0) return -1;
    if (cross < 0) return 1;
    const int64_t rp = px * px + py * py, rq = qx * qx + qy * qy;
    return rp < rq ? -1 : rp > rq ? 1 : 0;
}

const unsigned char *band_restore_buffer(int *width, int *height)
{
    // The pixels of the XImage on the screen: the full-size display image at
    // scale 1, the enlarged, reduced or smoothed one otherwise.
    if (width) *width = shown_ximage ? shown_width : 0;
    if (height) *height = shown_ximage ? shown_height : 0;
    return shown_ximage ? reinterpret_cast<const unsigned char *>(shown_ximage->data) : nullptr;
}

// ----- Image-window line and circle --------------------------------------------

namespace {

// What the line and the circle do first: forget the shape (false), or, with
// something to draw on, take the remembered shape into the present scale and
// offsets (false when there is none), or note them for a new shape. The
// restore buffer defaults to the shown image.
bool band_start(image_band *band, bool circle, int mode, int draw, Drawable d, GC gc, const unsigned char **buffer,
                int *buffer_width, int *buffer_height)
{
    if (mode == BAND_FORGET) {
        band->remembered = false;
        band->outer.clear();
        band->inner.clear();
        return false;
    }
    if (!drawing_ready(d, gc)) return false;
    if (!*buffer) *buffer = band_restore_buffer(buffer_width, buffer_height);
    if (mode == BAND_REMEMBERED || !draw) {
        if (!band->remembered) return false;
        follow_display(band, circle);
    } else {
        band->scale = float(scale_factor);
        band->ox = image_offset_x;
        band->oy = image_offset_y;
    }
    return true;
}

}  // namespace

void draw_line_points(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw,
                      const unsigned char *buffer, int buffer_width, int buffer_height, int mode)
{
    image_band &band = line_band;
    if (!band_start(&band, false, mode, draw, d, gc, &buffer, &buffer_width, &buffer_height)) return;
    if (mode == BAND_REMEMBERED || !draw) x0 = band.a, y0 = band.b, x1 = band.c, y1 = band.e;
    width = std::max(width, 1);
    if (!draw) {
        if (band.by_points) {
            erase_points(&band, d, gc, buffer, buffer_width, buffer_height);
        } else {
            tiled_fill tiled(gc);
            draw_thick_line(display, d, gc, x0, y0, x1, y1, band.width);
        }
        return;
    }
    band.remembered = true;
    band.a = x0, band.b = y0, band.c = x1, band.e = y1;
    band.width = width;
    band.by_points = !use_pixmap;
    if (band.by_points) {
        line_shape_points(x0, y0, x1, y1, width, d, gc, &band.outer);
    } else {
        XSetForeground(display, gc, foreground_pixel);
        draw_thick_line(display, d, gc, x0, y0, x1, y1, width);
    }
}

void draw_circle_points(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw,
                        const unsigned char *buffer, int buffer_width, int buffer_height)
{
    image_band &band = circle_band;
    if (!band_start(&band, true, mode, draw, d, gc, &buffer, &buffer_width, &buffer_height)) return;
    if (mode == BAND_REMEMBERED || !draw) cx = band.a, cy = band.b, r = band.c;
    width = std::max(width, 1);
    if (!draw) {
        if (band.by_points) {
            erase_points(&band, d, gc, buffer, buffer_width, buffer_height);
        } else {
            tiled_fill tiled(gc);
            draw_thick_circle(display, d, gc, cx, cy, r, band.width);
        }
        return;
    }
    r = std::max(r, 0);
    band.remembered = true;
    band.a = cx, band.b = cy, band.c = r;
    band.width = width;
    // A circle too large for one X arc is drawn as points even over the pixmap.
    const double reach = 2.0 * r + width;
    band.by_points = !use_pixmap || !arc_fits(cx, cy, reach);
    if (!band.by_points) {
        XSetForeground(display, gc, foreground_pixel);
        draw_thick_circle(display, d, gc, cx, cy, r, width);
        return;
    }
    circle_shape_points(cx, cy, r + width / 2, &band.outer);
    dash_and_keep(d, gc, &band.outer, 0, foreground_pixel, background_pixel);
    band.inner.clear();
    if (width >= 2 && r - width / 2 >= 0) {
        circle_shape_points(cx, cy, r - width / 2, &band.inner);
        dash_and_keep(d, gc, &band.inner, 0, foreground_pixel, background_pixel);
    }
}

// ----- Box and cross -------------------------------------------------------------

void draw_box_points(Drawable d, GC gc, int x, int y, int width, int height, int draw, const unsigned char *buffer,
                     int buffer_width, int buffer_height)
{
    marker_state &box = box_marker;
    if (!drawing_ready(d, gc)) return;
    if (!buffer) buffer = band_restore_buffer(&buffer_width, &buffer_height);
    if (!draw) {
        if (!box.remembered) return;
        box.remembered = false;
        if (box.points.empty()) {
            tiled_fill tiled(gc);
            XDrawRectangle(display, d, gc, box.x, box.y, unsigned(box.w), unsigned(box.h));
        } else {
            restore_points(d, gc, box.points, buffer, buffer_width, buffer_height);
            box.points.clear();
        }
        return;
    }
    const int x0 = x - width / 2, y0 = y - height / 2, x1 = x0 + width, y1 = y0 + height;
    box.remembered = true;
    box.points.clear();
    if (use_pixmap && x0 > -16000 && y0 > -16000 && x1 < 32000 && y1 < 32000 && width >= 0 && height >= 0) {
        box.x = x0, box.y = y0, box.w = width, box.h = height;
        XSetForeground(display, gc, red_pixel);
        XDrawRectangle(display, d, gc, x0, y0, unsigned(width), unsigned(height));
        XSetForeground(display, gc, foreground_pixel);
        return;
    }
    // Top, right, bottom, left.
    const point_clip clip = window_clip();
    append_line_points(x0, y0, x1, y0, clip, &box.points);
    append_line_points(x1, y0, x1, y1, clip, &box.points);
    append_line_points(x1, y1, x0, y1, clip, &box.points);
    append_line_points(x0, y1, x0, y0, clip, &box.points);
    dash_and_keep(d, gc, &box.points, 0, red_pixel, background_pixel);
}

void draw_cross_points(Drawable d, GC gc, int x, int y, int draw)
{
    marker_state &cross = cross_marker;
    if (!drawing_ready(d, gc)) return;
    const float s = float(scale_factor);
    // The arms' areas of the window, which the server repaints from the pixmap.
    auto show_arms = [&]() {
        if (!use_pixmap || d == image_xwindow || !image_xwindow || cross.points.empty()) return;
        const int L = cross.w;
        XClearArea(display, image_xwindow, cross.x - L / 2, cross.y, unsigned(L), 1, False);
        XClearArea(display, image_xwindow, cross.x, cross.y - L / 2, 1, unsigned(L), False);
    };
    if (!draw) {
        if (!cross.remembered) return;
        cross.remembered = false;
        int bw = 0, bh = 0;
        const unsigned char *buffer = band_restore_buffer(&bw, &bh);
        restore_points(d, gc, cross.points, buffer, bw, bh);
        show_arms();
        cross.points.clear();
        return;
    }
    // The centre falls in the middle of the window pixels that show the beam's
    // pixel (the second of the two middle ones at even scales); at 100 % and
    // below one window pixel shows the pixel, and the centre is that one.
    const int k = int(s / 2);
    int L = 51;
    if (!(s > 2.0f)) {
        L = int(std::nearbyint(25.0 * s));
        if (L % 2 == 0) L += 1;
    }
    cross.remembered = true;
    cross.x = x + k, cross.y = y + k, cross.w = L;
    cross.points.clear();
    const point_clip clip = window_clip();
    append_line_points(cross.x - L / 2, cross.y, cross.x + L / 2, cross.y, clip, &cross.points);
    append_line_points(cross.x, cross.y - L / 2, cross.x, cross.y + L / 2, clip, &cross.points);
    if (s < 1.0f) {
        XSetForeground(display, gc, red_pixel);
        draw_points(display, d, gc, cross.points.data(), cross.points.size());
        XSetForeground(display, gc, foreground_pixel);
    } else {
        dash_and_keep(d, gc, &cross.points, 0, red_pixel, background_pixel);
    }
    show_arms();
}

// ----- Magnify window ---------------------------------------------------------

void rubber_line(Drawable d, GC gc, int x0, int y0, int x1, int y1, int width, int draw, const unsigned char *,
                 int, int, int mode)
{
    magnify_band &band = mag_line;
    if (mode == BAND_FORGET) {
        band.remembered = false;
        return;
    }
    if (magnify_mode == MAGNIFY_VALUES || !drawing_ready(d, gc)) return;
    if (mode == BAND_REMEMBERED || !draw) {
        if (!band.remembered) return;
        if (mode == BAND_REMEMBERED) {
            to_magnify(band.ia, band.ib, &band.a, &band.b);
            to_magnify(band.ic, band.ie, &band.c, &band.e);
        }
        x0 = band.a, y0 = band.b, x1 = band.c, y1 = band.e;
    }
    if (!draw) {
        tiled_fill tiled(gc);
        draw_thick_line(display, d, gc, x0, y0, x1, y1, band.width);
        return;
    }
    band.remembered = true;
    band.a = x0, band.b = y0, band.c = x1, band.e = y1;
    magnify_to_image(x0, y0, &band.ia, &band.ib);
    magnify_to_image(x1, y1, &band.ic, &band.ie);
    band.width = std::max(width, 1);
    band.mag = magnification;
    XSetForeground(display, gc, foreground_pixel);
    draw_thick_line(display, d, gc, x0, y0, x1, y1, band.width);
}

void rubber_circle(Drawable d, GC gc, int cx, int cy, int r, int width, int mode, int draw)
{
    magnify_band &band = mag_circle;
    if (mode == BAND_FORGET) {
        band.remembered = false;
        return;
    }
    if (magnify_mode == MAGNIFY_VALUES || !drawing_ready(d, gc)) return;
    const int mag = magnification > 0 ? magnification : 1;
    if (mode == BAND_REMEMBERED || !draw) {
        if (!band.remembered) return;
        if (mode == BAND_REMEMBERED) {
            to_magnify(band.ia, band.ib, &band.a, &band.b);
            if (band.mag > 0 && band.mag != mag) {
                band.c = int(std::min(double(band.c) * mag / band.mag, 1e6));
                band.mag = mag;
            }
        }
        cx = band.a, cy = band.b, r = band.c;
    }
    if (!draw) {
        tiled_fill tiled(gc);
        draw_thick_circle(display, d, gc, cx, cy, r, band.width);
        return;
    }
    band.remembered = true;
    band.a = cx, band.b = cy, band.c = std::max(r, 0);
    magnify_to_image(cx, cy, &band.ia, &band.ib);
    band.width = width <= 1 ? 1 : width * mag;
    band.mag = mag;
    XSetForeground(display, gc, foreground_pixel);
    draw_thick_circle(display, d, gc, cx, cy, band.c, band.width);
}

void rubber_cross(Drawable d, GC gc, int x, int y, int draw)
{
    magnify_band &band = mag_cross;
    if (!drawing_ready(d, gc)) return;
    const int cell = magnify_mode == MAGNIFY_VALUES ? value_font_width * value_cell_chars
                                                    : (magnification > 0 ? magnification : 1);
    if (!draw) {
        if (!band.remembered) return;
        band.remembered = false;
        tiled_fill tiled(gc);
        draw_cross_segments(display, d, gc, band.a, band.b, band.c, band.width);
        return;
    }
    band.remembered = true;
    band.a = x, band.b = y, band.c = 25 * cell, band.width = cell;
    XSetForeground(display, gc, red_pixel);
    draw_cross_segments(display, d, gc, x, y, band.c, band.width);
    XSetForeground(display, gc, foreground_pixel);
}
