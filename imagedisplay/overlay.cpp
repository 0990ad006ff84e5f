// The spot overlay: boxes, circles, spot-shape outlines and centre crosses of
// the spot list over the image and Magnify windows.
#include "imagedisplay/overlay.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/rubber_bands.h"
#include "imagedisplay/spot_outline.h"
#include "imagefiles/predictions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shapes collected for one request. Kept between calls: a list of 20,000
// spots is drawn on every redraw.
std::vector<XRectangle> boxes;
std::vector<XArc> circles;
std::vector<XSegment> outline_segments;

// Window coordinates go to the server as 16-bit numbers. A shape is sent only
// when it lies within the drawing area, whose sides stay far below that range,
// so a spot far off the image (or a removed one) never wraps round onto it.
constexpr double COORD_LIMIT = 30000.0;

// Geometry that is not set yet (a zero pixel size before the first image)
// gives no number: it becomes a place far outside every window, which the
// range checks drop, and never an undefined conversion.
constexpr double NO_PLACE = -1e6;
double placeable(double v) { return std::isfinite(v) ? std::clamp(v, NO_PLACE, -NO_PLACE) : NO_PLACE; }
int rounded_coord(double v) { return int(std::nearbyint(placeable(v))); }  // halves to even
int truncated_coord(double v) { return int(placeable(v)); }

bool placeable_coord(double v) { return std::isfinite(v) && v > -COORD_LIMIT && v < COORD_LIMIT; }

// The area a shape must touch to be drawn: the image window's drawing area.
struct area {
    int width, height;
    bool touches(double left, double top, double w, double h) const
    {
        return placeable_coord(left) && placeable_coord(top) && w >= 0 && h >= 0 && w < COORD_LIMIT &&
               h < COORD_LIMIT && left + w >= -1 && top + h >= -1 && left <= width && top <= height;
    }
};

area image_area()
{
    return {pixmap_width > 0 ? pixmap_width : int(COORD_LIMIT),
            pixmap_height > 0 ? pixmap_height : int(COORD_LIMIT)};
}

void add_box(double left, double top, double w, double h, const area &a)
{
    if (!a.touches(left, top, w, h)) return;
    boxes.push_back({short(left), short(top), static_cast<unsigned short>(w), static_cast<unsigned short>(h)});
}

void add_circle(double left, double top, double diameter, const area &a)
{
    if (diameter <= 0 || !a.touches(left, top, diameter, diameter)) return;
    const auto d = static_cast<unsigned short>(diameter);
    circles.push_back({short(left), short(top), d, d, 0, 360 * 64});
}

void flush_boxes(Drawable d, GC gc)
{
    if (!boxes.empty()) XDrawRectangles(display, d, gc, boxes.data(), int(boxes.size()));
    boxes.clear();
}

void flush_circles(Drawable d, GC gc)
{
    if (!circles.empty()) XDrawArcs(display, d, gc, circles.data(), int(circles.size()));
    circles.clear();
}

void begin_lines(GC gc) { XSetLineAttributes(display, gc, 1, LineSolid, CapProjecting, JoinMiter); }
// The rings drawn after the overlay rely on the double dashes left here.
void end_lines(GC gc) { XSetLineAttributes(display, gc, 1, LineDoubleDash, CapProjecting, JoinMiter); }

bool socket_list() { return predictions_kind == PREDICTIONS_SOCKET; }

// A socket list's item types index the spot-type table; a type outside it
// has no colour or radius there and is drawn in orange without a circle.
bool known_type(int type) { return type >= 0 && type < SPOT_TYPE_COUNT; }
unsigned long type_pixel(int type) { return known_type(type) ? spot_types[type].pixel : orange_pixel; }
int type_radius(int type) { return known_type(type) ? rounded_coord(spot_types[type].radius) : 0; }

// Genfile classes in drawing order and their colours.
unsigned long genfile_pixel(int type)
{
    switch (type) {
    case 0: return blue_pixel;
    case 1: return orange_pixel;
    case 2: return red_pixel;
    default: return green_pixel;
    }
}

bool image_window_ready()
{
    return display && image_gc && image_drawable &&
           (hooks.image_window_shown ? hooks.image_window_shown() != 0 : image_xwindow != 0);
}

bool magnify_window_ready()
{
    return display && magnify_gc && magnify_drawable && hooks.magnify_shown && hooks.magnify_shown();
}

void show_image_pixmap()
{
    if (use_pixmap && image_xwindow) XClearWindow(display, image_xwindow);
}

void show_magnify_pixmap()
{
    if (magnify_pixmap && magnify_xwindow) XClearWindow(display, magnify_xwindow);
}

// ---- Image window --------------------------------------------------------

struct image_map {
    double s;
    int ox, oy;
    double wx(double x) const { return rounded_coord(x * s) + ox; }
    double wy(double y) const { return rounded_coord(y * s) + oy; }
};

image_map current_image_map() { return {double(float(scale_factor)), image_offset_x, image_offset_y}; }

}  // namespace

void draw_predictions_image(int index)
{
    if (socket_list()) {
        draw_socket_spots_image();
        return;
    }
    const prediction_list &list = predictions;
    if (list.count <= 0 || !list.items || !image_window_ready()) return;
    const Drawable d = image_drawable;
    const GC gc = image_gc;
    const image_map m = current_image_map();
    const area a = image_area();
    begin_lines(gc);

    const bool list_box = list.box_x >= 1 && list.box_y >= 1;
    const double w = list_box ? list.box_x : 28, h = list_box ? list.box_y : 28;
    const int r =
        rounded_coord(double((list.spot_ellipse_a + list.spot_ellipse_b) / float(2.0 * pixel_size) - 1.0f));
    const double bw = rounded_coord(w * m.s), bh = rounded_coord(h * m.s);

    if (index >= 0) {
        if (index < list.count) {
            const prediction &p = list.items[index];
            XSetForeground(display, gc, blue_pixel);
            add_box(m.wx(p.x - w / 2), m.wy(p.y - h / 2), bw, bh, a);
            flush_boxes(d, gc);
            if (r > 0) {
                XSetForeground(display, gc, red_pixel);
                add_circle(m.wx(p.x - r), m.wy(p.y - r), rounded_coord(2.0 * r * m.s), a);
                flush_circles(d, gc);
            }
        }
    } else {
        if (predictions_kind == PREDICTIONS_GENFILE) {
            for (int type = 0; type < 4; type++) {
                for (int i = 0; i < list.count; i++) {
                    const prediction &p = list.items[i];
                    if (p.type == type) add_box(m.wx(p.x - w / 2), m.wy(p.y - h / 2), bw, bh, a);
                }
                XSetForeground(display, gc, genfile_pixel(type));
                flush_boxes(d, gc);
            }
        } else {
            // Each box at least 2 x 2 window pixels, so that a zoomed-out list stays visible.
            const double mw = bw < 2 ? 2 : bw, mh = bh < 2 ? 2 : bh;
            for (int i = 0; i < list.count; i++) {
                const prediction &p = list.items[i];
                add_box(m.wx(p.x - w / 2), m.wy(p.y - h / 2), mw, mh, a);
            }
            XSetForeground(display, gc, blue_pixel);
            flush_boxes(d, gc);
        }
        if (r > 0) {
            const double diameter = rounded_coord(2.0 * r * m.s);
            for (int i = 0; i < list.count; i++) {
                const prediction &p = list.items[i];
                add_circle(m.wx(p.x - r), m.wy(p.y - r), diameter, a);
            }
            XSetForeground(display, gc, red_pixel);
            flush_circles(d, gc);
        }
    }
    end_lines(gc);
    show_image_pixmap();
}

void draw_socket_spots_image()
{
    const prediction_list &list = predictions;
    if (list.count <= 0 || !list.items || !image_window_ready()) return;
    const Drawable d = image_drawable;
    const GC gc = image_gc;
    const image_map m = current_image_map();
    const area a = image_area();
    begin_lines(gc);

    double w = 0, h = 0;
    if (list.box_x < 0 || list.box_y < 0) {
        w = h = 28;
    } else if (list.box_x >= 1 && list.box_y >= 1) {
        w = list.box_x;
        h = list.box_y;
    }
    // Runs of one colour go out in one request; the colour is set when it changes.
    unsigned long colour = 0;
    bool colour_set = false;
    auto switch_colour = [&](unsigned long pixel, void (*flush)(Drawable, GC)) {
        if (colour_set && pixel == colour) return;
        flush(d, gc);
        XSetForeground(display, gc, pixel);
        colour = pixel;
        colour_set = true;
    };
    if (w > 0 && h > 0) {
        const double bw = rounded_coord(m.s * w), bh = rounded_coord(m.s * h);
        for (int i = 0; i < list.count; i++) {
            const prediction &p = list.items[i];
            switch_colour(type_pixel(p.type), flush_boxes);
            add_box(m.wx(p.x - w / 2), m.wy(p.y - h / 2), bw, bh, a);
        }
        flush_boxes(d, gc);
    }
    colour_set = false;
    for (int i = 0; i < list.count; i++) {
        const prediction &p = list.items[i];
        const int R = type_radius(p.type);
        if (R <= 0) continue;
        switch_colour(type_pixel(p.type), flush_circles);
        add_circle(m.wx(p.x - R), m.wy(p.y - R), rounded_coord(2.0 * R * m.s), a);
    }
    flush_circles(d, gc);
    end_lines(gc);
    show_image_pixmap();
}

// ---- Magnify window ------------------------------------------------------

namespace {

struct magnify_place {
    int M;          // magnification
    double W, H;    // box size in window pixels
    double bw, bh;  // box size in image pixels
    area a;

    // The box's corner in the window; false when the box is not visible.
    bool corner(const prediction &p, double *mx, double *my) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        image_to_magnify(double(truncated_coord(p.x - bw / 2 + 1)), double(truncated_coord(p.y - bh / 2 + 1)), mx,
                         my);
        return visible(*mx, *my);
    }
    // The spot centre in the window; false when it is not visible.
    bool centre(const prediction &p, double *cx, double *cy) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        image_to_magnify(double(p.x) + 0.5, double(p.y) + 0.5, cx, cy);
        return visible(*cx, *cy);
    }
    bool visible(double x, double y) const
    {
        return -W < x && x < W + magnify_width && -H < y && y < H + magnify_height;
    }
    void add_box_at(double mx, double my)
    {
        add_box(truncated_coord(mx + 0.5), truncated_coord(my + 0.5), W, H, a);
    }
};

magnify_place magnify_geometry(double bw, double bh, double W, double H)
{
    const int M = magnification > 0 ? magnification : 1;
    return {M, W, H, bw, bh, {magnify_width, magnify_height}};
}

// Boxes, outlines and circles are drawn with lines 2 pixels wide below a
// magnification of 12, 3 from there on.
void magnify_line_width(GC gc, int M)
{
    const int width = M < 12 ? 2 : 3;
    XSetLineAttributes(display, gc, unsigned(width), LineSolid, CapProjecting, JoinMiter);
}

// The cross on a spot's centre, in the cell of the spot's pixel (at
// magnification 1 the rounding alone would take it to the next one).
void magnify_cross(Drawable d, GC gc, const prediction &p, double cx, double cy, int M)
{
    int x = truncated_coord(cx + 0.5), y = truncated_coord(cy + 0.5);
    magnify_mark_in_cell(p.x, p.y, &x, &y);
    draw_cross_segments(display, d, gc, x, y, 2 * M, 1);
}

// The outline of the mask cells equal to value around every item whose box is
// visible, in one request; the number of segments of one outline.
int draw_mask_outline(const magnify_place &g, Drawable d, GC gc, int value)
{
    const prediction_list &list = predictions;
    static XSegment outline[OUTLINE_MAX_SEGMENTS];
    const int n = trace_spot_outline(list.shape_mask, list.box_x, list.box_y, outline, value);
    if (n <= 0) return 0;
    for (int i = 0; i < list.count; i++) {
        double mx, my;
        if (!g.corner(list.items[i], &mx, &my)) continue;
        for (int k = 0; k < n; k++) {
            const XSegment &s = outline[k];
            outline_segments.push_back(
                {short(truncated_coord(g.M * s.x1 + mx + 0.5)), short(truncated_coord(g.M * s.y1 + my + 0.5)),
                 short(truncated_coord(g.M * s.x2 + mx + 0.5)), short(truncated_coord(g.M * s.y2 + my + 0.5))});
        }
    }
    if (!outline_segments.empty())
        XDrawSegments(display, d, gc, outline_segments.data(), int(outline_segments.size()));
    outline_segments.clear();
    return n;
}

}  // namespace

void draw_predictions_magnify(int index)
{
    if (socket_list()) {
        draw_socket_spots_magnify();
        return;
    }
    const prediction_list &list = predictions;
    if (list.count <= 0 || !list.items || !magnify_window_ready()) return;
    const Drawable d = magnify_drawable;
    const GC gc = magnify_gc;
    const bool list_box = list.box_x >= 1 && list.box_y >= 1;
    const int M = magnification > 0 ? magnification : 1;
    const double bw = list_box ? list.box_x : 7, bh = list_box ? list.box_y : 7;
    const double W = list_box ? double(list.box_x) * M : truncated_coord(7.0 * M);
    const double H = list_box ? double(list.box_y) * M : truncated_coord(7.0 * M);
    magnify_place g = magnify_geometry(bw, bh, W, H);
    begin_lines(gc);
    magnify_line_width(gc, M);

    double mx, my, cx, cy;
    if (index >= 0) {
        if (index < list.count) {
            const prediction &p = list.items[index];
            if (g.corner(p, &mx, &my)) {
                g.add_box_at(mx, my);
                XSetForeground(display, gc, blue_pixel);
                flush_boxes(d, gc);
            }
            begin_lines(gc);
            XSetForeground(display, gc, red_pixel);
            if (g.centre(p, &cx, &cy)) magnify_cross(d, gc, p, cx, cy, M);
        }
    } else {
        const bool genfile = predictions_kind == PREDICTIONS_GENFILE;
        for (int type = 0; type < (genfile ? 4 : 1); type++) {
            for (int i = 0; i < list.count; i++) {
                const prediction &p = list.items[i];
                if (genfile && p.type != type) continue;
                if (g.corner(p, &mx, &my)) g.add_box_at(mx, my);
            }
            XSetForeground(display, gc, genfile ? genfile_pixel(type) : blue_pixel);
            flush_boxes(d, gc);
        }
        XSetForeground(display, gc, green_pixel);
        draw_mask_outline(g, d, gc, 0);
        XSetForeground(display, gc, red_pixel);
        if (draw_mask_outline(g, d, gc, 2) == 0) {
            // No cells of the spot itself: its size from the spot ellipse.
            const float R = (list.spot_ellipse_a + list.spot_ellipse_b) / float(2.0 * pixel_size);
            if (R > 2) {
                for (int i = 0; i < list.count; i++) {
                    if (!g.centre(list.items[i], &cx, &cy)) continue;
                    add_circle(truncated_coord(cx - double(R) * M + 0.5),
                               truncated_coord(cy - double(R) * M + 0.5),
                               truncated_coord(2.0 * double(R) * M + 0.5), g.a);
                }
                flush_circles(d, gc);
            }
        }
        begin_lines(gc);
        for (int i = 0; i < list.count; i++)
            if (g.centre(list.items[i], &cx, &cy)) magnify_cross(d, gc, list.items[i], cx, cy, M);
    }
    end_lines(gc);
    show_magnify_pixmap();
}

void draw_socket_spots_magnify()
{
    const prediction_list &list = predictions;
    if (list.count <= 0 || !list.items || !magnify_window_ready()) return;
    const Drawable d = magnify_drawable;
    const GC gc = magnify_gc;
    const int M = magnification > 0 ? magnification : 1;
    const bool default_box = list.box_x < 0 || list.box_y < 0;
    const double W = default_box ? truncated_coord(7.0 * M) : double(list.box_x) * M;
    const double H = default_box ? truncated_coord(7.0 * M) : double(list.box_y) * M;
    magnify_place g = magnify_geometry(default_box ? 7 : list.box_x, default_box ? 7 : list.box_y, W, H);
    begin_lines(gc);
    magnify_line_width(gc, M);

    bool colour_set = false;
    unsigned long colour = 0;
    for (int i = 0; i < list.count; i++) {
        const prediction &p = list.items[i];
        const unsigned long pixel = type_pixel(p.type);
        if (!colour_set || pixel != colour) {
            XSetForeground(display, gc, pixel);
            colour = pixel;
            colour_set = true;
        }
        const int R = type_radius(p.type);
        double cx, cy, mx, my;
        if (R > 0 && g.centre(p, &cx, &cy)) {
            add_circle(truncated_coord(cx - double(R) * M + 0.5), truncated_coord(cy - double(R) * M + 0.5),
                       truncated_coord(2.0 * R * M + 0.5), g.a);
            flush_circles(d, gc);
        }
        if (W > 0 && H > 0 && g.corner(p, &mx, &my)) {
            g.add_box_at(mx, my);
            flush_boxes(d, gc);
        }
    }
    end_lines(gc);
    show_magnify_pixmap();
}

void draw_spots(int index)
{
    if (predictions.count <= 0) return;
    if (image_window_ready()) {
        if (socket_list())
            draw_socket_spots_image();
        else
            draw_predictions_image(index);
    }
    if (magnify_window_ready() && magnify_mode % 2 == 1) {
        if (socket_list())
            draw_socket_spots_magnify();
        else
            draw_predictions_magnify(index);
    }
}

int spots_off_image()
{
    int n = 0;
    for (int i = 0; i < predictions.count && predictions.items; i++) {
        const prediction &p = predictions.items[i];
        if (p.x == SPOT_REMOVED && p.y == SPOT_REMOVED) continue;
        if (!(p.x >= -0.5f && p.y >= -0.5f && p.x < image_width && p.y < image_height)) n++;
    }
    return n;
}
