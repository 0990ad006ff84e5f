// The spot overlay and the resolution rings drawn into pixmaps on a private
// Xvfb (24-bit TrueColor and 8-bit PseudoColor), read back and compared with
// where the list and the detector geometry put them.
#include <gtest/gtest.h>

#include "scoped_global.h"
#include "xvfb_fixture.h"

#include "app/options.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/overlay.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/rubber_bands.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/predictions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test_overlay_xvfb {

namespace {

const char *const pinned_font_path =
    "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi";
constexpr int AREA_W = 400, AREA_H = 300;

int shown_yes() { return 1; }

// A display with the overlay colours and two pixmaps standing for the image
// window's and the Magnify window's drawables, filled with a grey that no
// overlay uses.
struct overlay_screen {
    Pixmap image = 0, magnify = 0;
    unsigned long grey = 0;

    bool open(int screen_depth, std::string *why)
    {
        xvfb_server *server = shared_xvfb_server(why, 640, 480, pinned_font_path, screen_depth);
        if (!server) return false;
        display = XOpenDisplay(server->display_name.c_str());
        if (!display) {
            *why = "cannot open " + server->display_name;
            return false;
        }
        reset_startup_values();
        visual_class = -1;
        visual_id = 0;
        private_colormap = 0;
        if (getvisual(display) != 0) {
            *why = "no visual";
            return false;
        }
        direct_pixels = (visual_class == TrueColor || visual_class == StaticGray || visual_class == StaticColor);
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        setup_colormap();
        XColor g = {};
        g.red = g.green = g.blue = 0x8000;
        g.flags = DoRed | DoGreen | DoBlue;
        if (!XAllocColor(display, colormap, &g)) {
            *why = "no grey";
            return false;
        }
        grey = g.pixel;
        const Window root = RootWindow(display, DefaultScreen(display));
        image = XCreatePixmap(display, root, AREA_W, AREA_H, unsigned(depth));
        magnify = XCreatePixmap(display, root, AREA_W, AREA_H, unsigned(depth));
        image_gc = XCreateGC(display, image, 0, nullptr);
        magnify_gc = XCreateGC(display, magnify, 0, nullptr);
        image_drawable = image;
        image_xwindow = 0;
        use_pixmap = 0;
        magnify_drawable = magnify_pixmap = magnify;
        magnify_xwindow = 0;
        pixmap_width = AREA_W;
        pixmap_height = AREA_H;
        magnify_width = AREA_W;
        magnify_height = AREA_H;
        hooks.image_window_shown = shown_yes;
        hooks.magnify_shown = shown_yes;
        clear();
        return true;
    }

    void clear()
    {
        for (Pixmap p : {image, magnify}) {
            XSetForeground(display, image_gc, grey);
            XFillRectangle(display, p, image_gc, 0, 0, AREA_W, AREA_H);
        }
    }

    ~overlay_screen()
    {
        hooks.image_window_shown = nullptr;
        hooks.magnify_shown = nullptr;
        if (display) {
            XCloseDisplay(display);
            display = nullptr;
        }
        image_gc = magnify_gc = nullptr;
        image_drawable = magnify_drawable = 0;
        magnify_pixmap = 0;
        image_shown = 0;
        free(predictions.items);
        predictions = prediction_list{};
    }
};

// The pixels of a drawable read back.
struct readback {
    XImage *img;
    explicit readback(Drawable d) : img(XGetImage(display, d, 0, 0, AREA_W, AREA_H, AllPlanes, ZPixmap)) {}
    ~readback()
    {
        if (img) XDestroyImage(img);
    }
    unsigned long at(int x, int y) const { return XGetPixel(img, x, y); }
    // Bounding box and count of the pixels of one colour inside a rectangle.
    struct found {
        int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    };
    found find(unsigned long pixel, int rx0 = 0, int ry0 = 0, int rx1 = AREA_W - 1, int ry1 = AREA_H - 1) const
    {
        found f;
        for (int y = std::max(0, ry0); y <= std::min(AREA_H - 1, ry1); y++)
            for (int x = std::max(0, rx0); x <= std::min(AREA_W - 1, rx1); x++)
                if (at(x, y) == pixel) {
                    f.count++;
                    f.x0 = std::min(f.x0, x);
                    f.y0 = std::min(f.y0, y);
                    f.x1 = std::max(f.x1, x);
                    f.y1 = std::max(f.y1, y);
                }
        return f;
    }
};

void set_list(const std::vector<prediction> &items, int kind, int box = 0)
{
    free(predictions.items);
    free(predictions.shape_mask);
    predictions = prediction_list{};
    predictions.capacity = int(std::max<size_t>(items.size(), 1));
    predictions.items = static_cast<prediction *>(calloc(size_t(predictions.capacity), sizeof(prediction)));
    for (const prediction &p : items) predictions.items[predictions.count++] = p;
    predictions.box_x = predictions.box_y = box;
    predictions_kind = kind;
    predictions_loaded = predictions_shown = 1;
}

prediction at(float x, float y, int type = 0) { return prediction{x, y, 0, 0, 0, type, 0}; }

class OverlayOnDepth : public testing::TestWithParam<int> {
protected:
    overlay_screen screen;
    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(screen.open(GetParam(), &why)) << why;
    }
};

}  // namespace

TEST_P(OverlayOnDepth, BoxesSurroundTheSpotsAtTheirWindowPositions)
{
    struct zoom {
        double scale;
        int ox, oy;
        int side;  // box side on screen
    };
    for (const zoom &z : {zoom{1.0, 5, 7, 7}, zoom{2.0, -3, 11, 14}, zoom{0.25, 40, 20, 2}}) {
        SCOPED_TRACE(z.scale);
        screen.clear();
        scale_factor = z.scale;
        image_offset_x = z.ox;
        image_offset_y = z.oy;
        const std::vector<prediction> spots = {at(40, 30), at(100, 80), at(150.5f, 20.25f)};
        set_list(spots, PREDICTIONS_DPS, 7);
        draw_spots(-1);
        readback shot(screen.image);
        for (const prediction &p : spots) {
            const double wx = p.x * z.scale + z.ox, wy = p.y * z.scale + z.oy;
            if (wx < 0 || wy < 0 || wx >= AREA_W || wy >= AREA_H) continue;
            const int reach = z.side + 4;
            const auto f =
                shot.find(blue_pixel, int(wx) - reach, int(wy) - reach, int(wx) + reach, int(wy) + reach);
            ASSERT_GT(f.count, 0) << p.x << "," << p.y;
            // The box's outline: side + 1 pixels from corner to corner, centred on the spot.
            EXPECT_EQ(f.x1 - f.x0, z.side) << p.x;
            EXPECT_EQ(f.y1 - f.y0, z.side) << p.y;
            EXPECT_NEAR((f.x0 + f.x1) / 2.0, wx, 1.0) << p.x;
            EXPECT_NEAR((f.y0 + f.y1) / 2.0, wy, 1.0) << p.y;
            if (z.side > 2) {
                EXPECT_NE(shot.at(int(std::lround(wx)), int(std::lround(wy))), blue_pixel);
            }
        }
    }
}

TEST_P(OverlayOnDepth, ListsWithoutABoxGetTwentyEightPixelsAndCirclesFromTheSpotSize)
{
    scale_factor = 1.0;
    image_offset_x = image_offset_y = 0;
    set_list({at(100, 100)}, PREDICTIONS_DENZO, 0);
    pixel_size = 0.1;
    predictions.spot_ellipse_a = predictions.spot_ellipse_b = 1.0f;  // r = 10 - 1 = 9 pixels
    draw_spots(-1);
    readback shot(screen.image);
    const auto box = shot.find(blue_pixel);
    EXPECT_EQ(box.x1 - box.x0, 28);
    const auto circle = shot.find(red_pixel);
    ASSERT_GT(circle.count, 20);
    EXPECT_EQ(circle.x1 - circle.x0, 18);
    EXPECT_NEAR((circle.x0 + circle.x1) / 2.0, 100, 1.0);
}

TEST_P(OverlayOnDepth, GenfileClassesAndSocketTypesHaveTheirColours)
{
    scale_factor = 1.0;
    image_offset_x = image_offset_y = 0;
    set_list({at(50, 50, 0), at(100, 50, 1), at(150, 50, 2), at(200, 50, 3), at(250, 50, 7)}, PREDICTIONS_GENFILE,
             7);
    draw_spots(-1);
    {
        readback shot(screen.image);
        EXPECT_GT(shot.find(blue_pixel, 40, 40, 60, 60).count, 0);
        EXPECT_GT(shot.find(orange_pixel, 90, 40, 110, 60).count, 0);
        EXPECT_GT(shot.find(red_pixel, 140, 40, 160, 60).count, 0);
        EXPECT_GT(shot.find(green_pixel, 190, 40, 210, 60).count, 0);
        // A class of its own gets no box.
        EXPECT_EQ(shot.find(screen.grey, 240, 40, 260, 60).count, 21 * 21);
    }

    // A socket list: each type's colour and radius; a type beyond the table
    // (or below it) is drawn in orange without a circle instead of reading
    // past the table.
    screen.clear();
    spot_types[3] = {green_pixel, 6.0f};
    set_list({at(50, 150, 3), at(150, 150, 300), at(250, 150, -2)}, PREDICTIONS_SOCKET, 7);
    draw_spots(0);  // a socket list draws all whatever the index
    readback shot(screen.image);
    const auto typed = shot.find(green_pixel, 30, 130, 70, 170);
    EXPECT_EQ(typed.x1 - typed.x0, 12);  // the circle of radius 6 around the 7-pixel box
    EXPECT_EQ(shot.find(orange_pixel, 130, 130, 170, 170).x1 - shot.find(orange_pixel, 130, 130, 170, 170).x0, 7);
    EXPECT_GT(shot.find(orange_pixel, 230, 130, 270, 170).count, 0);
    EXPECT_EQ(shot.find(red_pixel).count, 0);
}

TEST_P(OverlayOnDepth, SpotsFarOffTheImageOrNotNumbersDrawNothing)
{
    scale_factor = 1.0;
    image_offset_x = image_offset_y = 0;
    const float nan = std::nanf("");
    set_list({at(1e9f, 5), at(-1e9f, -1e9f), at(nan, 10), at(30000, 30000), at(SPOT_REMOVED, SPOT_REMOVED),
              at(60, 60), at(std::numeric_limits<float>::infinity(), 3)},
             PREDICTIONS_VSK, 7);
    draw_spots(-1);
    readback shot(screen.image);
    const auto f = shot.find(blue_pixel);
    EXPECT_EQ(f.count, 4 * 7);  // one 8 x 8 outline
    EXPECT_EQ(f.x0, int(std::nearbyint(60 - 3.5)));
    // Far-off spots in the Magnify window as well.
    magnification = 8;
    mag_center_x = mag_center_y = 60;
    magnify_mode = MAGNIFY_PIXELS_VALUES;
    draw_predictions_magnify(-1);
    readback mag(screen.magnify);
    EXPECT_EQ(mag.find(blue_pixel).x1 - mag.find(blue_pixel).x0, 7 * 8 + 1);  // 2-pixel lines
}

TEST_P(OverlayOnDepth, MagnifiedBoxesAndOutlinesSitOnTheSpot)
{
    magnification = 8;
    mag_center_x = 50;
    mag_center_y = 40;
    magnify_mode = MAGNIFY_PIXELS_VALUES;
    set_list({at(50, 40), at(60, 50)}, PREDICTIONS_DENZO, 7);
    // A spot-shape mask: background (0) all round a 3 x 3 spot (2).
    predictions.shape_mask = static_cast<unsigned char *>(calloc(49, 1));
    for (int y = 2; y <= 4; y++)
        for (int x = 2; x <= 4; x++) predictions.shape_mask[y * 7 + x] = 2;
    draw_spots(-1);
    readback shot(screen.magnify);
    // The first spot's pixel centre is the window's centre.
    double cx, cy;
    image_to_magnify(50.5, 40.5, &cx, &cy);
    // The box and, over it, the outline of the background cells (the whole
    // 7 x 7 mask once filled) in green.
    const auto box = shot.find(green_pixel, int(cx) - 40, int(cy) - 40, int(cx) + 31, int(cy) + 31);
    ASSERT_GT(box.count, 0);
    EXPECT_NEAR((box.x0 + box.x1) / 2.0, cx, 1.5);
    EXPECT_NEAR((box.y0 + box.y1) / 2.0, cy, 1.5);
    EXPECT_NEAR(box.x1 - box.x0, 56, 2);
    // The spot cells' outline, three cells wide, around the centre in red.
    const auto outline = shot.find(red_pixel, int(cx) - 20, int(cy) - 20, int(cx) + 20, int(cy) + 20);
    ASSERT_GT(outline.count, 0);
    EXPECT_NEAR((outline.x0 + outline.x1) / 2.0, cx, 1.5);
    EXPECT_NEAR(outline.x1 - outline.x0, 24, 2);
    // Without a mask the boxes show in blue.
    screen.clear();
    free(predictions.shape_mask);
    predictions.shape_mask = nullptr;
    draw_spots(-1);
    {
        readback plain(screen.magnify);
        const auto blue = plain.find(blue_pixel, int(cx) - 40, int(cy) - 40, int(cx) + 31, int(cy) + 31);
        EXPECT_NEAR((blue.x0 + blue.x1) / 2.0, cx, 1.5);
        EXPECT_NEAR(blue.x1 - blue.x0, 56, 2);
    }

    // Not in the table of values, and not while the Magnify window is hidden.
    screen.clear();
    magnify_mode = MAGNIFY_VALUES;
    draw_spots(-1);
    {
        readback table(screen.magnify);
        EXPECT_EQ(table.find(blue_pixel).count, 0);
    }
    magnify_mode = MAGNIFY_PIXELS;
    hooks.magnify_shown = nullptr;
    draw_spots(-1);
    readback hidden(screen.magnify);
    EXPECT_EQ(hidden.find(blue_pixel).count, 0);
}

namespace {

// Where the ray from the beam centre at angle a (degrees, 90 up the screen)
// meets scattering angle two_theta_deg on a detector at D pixels swung by
// swing degrees about its vertical axis (a positive swing turns the image's
// +x side away along the beam): the detector plane in the laboratory, beam
// along z, by bisection. Independent of the viewer's resolution code.
bool geometry_crossing(double D, double swing, double two_theta_deg, double a, double *dx, double *dy)
{
    const double tau = swing * M_PI / 180.0, target = two_theta_deg * M_PI / 180.0;
    const double L = D / std::cos(tau);  // beam to the plane along the beam
    auto angle_at = [&](double rho) {
        const double X = rho * std::cos(a * M_PI / 180.0), Y = -rho * std::sin(a * M_PI / 180.0);
        const double px = X * std::cos(tau), py = Y, pz = L + X * std::sin(tau);
        return std::acos(pz / std::sqrt(px * px + py * py + pz * pz));
    };
    double lo = 0, hi = 5000;
    if (angle_at(hi) < target) return false;
    for (int i = 0; i < 80; i++) {
        const double mid = (lo + hi) / 2;
        (angle_at(mid) < target ? lo : hi) = mid;
    }
    *dx = lo * std::cos(a * M_PI / 180.0);
    *dy = -lo * std::sin(a * M_PI / 180.0);
    return true;
}

// The image filling the area at scale 1, the detector 300 pixels of 0.1 mm
// from the crystal at 1 A and swung by swing degrees, and rings at 3 A
// (radius 104 pixels unswung) and 2 A (166 pixels); no beam-centre file.
void two_rings_on_flat_detector(double swing)
{
    image_shown = 1;
    image_width = AREA_W;
    image_height = AREA_H;
    scale_factor = 1.0;
    image_offset_x = image_offset_y = 0;
    crystal_distance = 30.0;
    pixel_size = 0.1;
    wavelength = 1.0;
    two_theta = swing;
    cylinder_axis = CYLINDER_HORIZONTAL;
    pilatus12m = 0;
    beam_center_file_enabled = 0;
    ring_mode = RINGS_ON;
    rings_given = 1;
    ring_count = 2;
    ring_resolutions[0] = 3.0;
    ring_resolutions[1] = 2.0;
}

}  // namespace

TEST_P(OverlayOnDepth, RingsCrossThePixelsOfTheirResolution)
{
    for (double swing : {0.0, 20.0}) {
        SCOPED_TRACE(swing);
        screen.clear();
        two_rings_on_flat_detector(swing);
        beam_x_px = 170;
        beam_y_px = 150;
        rings_no_labels = 1;
        // The lines the overlays leave: double dashes of black and white.
        XSetLineAttributes(display, image_gc, 1, LineDoubleDash, CapProjecting, JoinMiter);
        draw_rings();
        readback shot(screen.image);
        const unsigned long black = fixed_colors[0].pixel, white = fixed_colors[1].pixel;
        auto ring_near = [&](double x, double y, int tol) {
            for (int yy = int(y) - tol; yy <= int(y) + tol; yy++)
                for (int xx = int(x) - tol; xx <= int(x) + tol; xx++) {
                    if (xx < 0 || yy < 0 || xx >= AREA_W || yy >= AREA_H) continue;
                    const unsigned long p = shot.at(xx, yy);
                    if (p == black || p == white) return true;
                }
            return false;
        };
        int checked = 0;
        for (int r = 0; r < 2; r++) {
            const double d = ring_resolutions[r];
            const double t = 2 * std::asin(wavelength / (2 * d)) * 180 / M_PI;
            for (double a = 0; a < 360; a += 15) {
                double dx, dy;
                ASSERT_TRUE(geometry_crossing(300, swing, t, a, &dx, &dy));
                const double x = beam_x_px + dx + 0.5, y = beam_y_px + dy + 0.5;
                if (x < 3 || y < 3 || x > AREA_W - 4 || y > AREA_H - 4) continue;
                EXPECT_TRUE(ring_near(x, y, 2)) << "ring " << d << " at " << a << " degrees: " << x << "," << y;
                // Halfway between the rings (and inside the first) nothing is drawn.
                const double inner = r == 0 ? 0.8 : 0.5;
                double ix, iy;
                const double t_in = r == 0 ? t * inner : (t + 2 * std::asin(wavelength / 6.0) * 180 / M_PI) / 2;
                ASSERT_TRUE(geometry_crossing(300, swing, t_in, a, &ix, &iy));
                EXPECT_FALSE(ring_near(beam_x_px + ix + 0.5, beam_y_px + iy + 0.5, 1)) << d << " " << a;
                checked++;
            }
        }
        EXPECT_GT(checked, 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, OverlayOnDepth, testing::Values(24, 8),
                         [](const testing::TestParamInfo<int> &p) { return "Depth" + std::to_string(p.param); });

// Remote-control spots with a box wider than it is tall (and one taller than
// wide): each box is centred on its spot in both directions.
TEST_P(OverlayOnDepth, RemoteBoxesOfUnequalSidesAreCentredOnTheSpot)
{
    const unsigned long saved_pixel = spot_types[0].pixel;
    const float saved_radius = spot_types[0].radius;
    spot_types[0].pixel = blue_pixel;
    spot_types[0].radius = 0;
    struct shape {
        int w, h;
        double scale;
    };
    for (const shape &b : {shape{20, 6, 1.0}, shape{6, 20, 1.0}, shape{12, 8, 2.0}}) {
        SCOPED_TRACE(std::to_string(b.w) + "x" + std::to_string(b.h) + " at scale " + std::to_string(b.scale));
        screen.clear();
        scale_factor = b.scale;
        image_offset_x = 3;
        image_offset_y = 5;
        const std::vector<prediction> spots = {at(50, 40), at(120, 90)};
        set_list(spots, PREDICTIONS_SOCKET, 0);
        predictions.box_x = b.w;
        predictions.box_y = b.h;
        draw_spots(-1);
        readback shot(screen.image);
        for (const prediction &p : spots) {
            const double wx = p.x * b.scale + 3, wy = p.y * b.scale + 5;
            const int reach = int(std::max(b.w, b.h) * b.scale) + 4;
            const auto f =
                shot.find(blue_pixel, int(wx) - reach, int(wy) - reach, int(wx) + reach, int(wy) + reach);
            ASSERT_GT(f.count, 0) << p.x << "," << p.y;
            EXPECT_NEAR(f.x1 - f.x0, b.w * b.scale, 1.0) << p.x;
            EXPECT_NEAR(f.y1 - f.y0, b.h * b.scale, 1.0) << p.y;
            EXPECT_NEAR((f.x0 + f.x1) / 2.0, wx, 1.0) << p.x;
            EXPECT_NEAR((f.y0 + f.y1) / 2.0, wy, 1.0) << p.y;
        }
    }
    spot_types[0].pixel = saved_pixel;
    spot_types[0].radius = saved_radius;
}

// The ring labels run from the beam towards the corner of highest resolution
// (the corner farthest from the beam on a flat detector): with the beam near
// the top right corner they lie below and left of it.
TEST_P(OverlayOnDepth, RingLabelsRunTowardsTheCornerOfHighestResolution)
{
    two_rings_on_flat_detector(0);
    XSetLineAttributes(display, image_gc, 1, LineSolid, CapButt, JoinMiter);
    XFontStruct *font = XLoadQueryFont(display, "fixed");
    ASSERT_NE(font, nullptr) << "no font 'fixed'";
    ring_font = font;
    // Glyphs of an earlier server are gone with it: start from none.
    glyphs_rings = label_glyph_set{};
    make_label_pixmaps(display, RootWindow(display, DefaultScreen(display)), "A0123456789-.", &glyphs_rings, font);
    struct place {
        double bx, by;  // the beam
        int sx, sy;     // the side of the beam the labels must be on (-1 left/up, +1 right/down)
    };
    // The beam near the top right: the farthest corner is the bottom left;
    // near the bottom left: the top right.
    for (const place &b : {place{330, 50, -1, +1}, place{60, 250, +1, -1}}) {
        SCOPED_TRACE(std::to_string(b.bx) + "," + std::to_string(b.by));
        beam_x_px = b.bx;
        beam_y_px = b.by;
        screen.clear();
        rings_no_labels = 1;
        draw_rings();
        std::vector<unsigned long> bare;
        {
            readback shot(screen.image);
            for (int y = 0; y < AREA_H; y++)
                for (int x = 0; x < AREA_W; x++) bare.push_back(shot.at(x, y));
        }
        screen.clear();
        rings_no_labels = 0;
        draw_rings();
        readback shot(screen.image);
        double sum_x = 0, sum_y = 0;
        int n = 0;
        for (int y = 0; y < AREA_H; y++)
            for (int x = 0; x < AREA_W; x++)
                if (shot.at(x, y) != bare[size_t(y) * AREA_W + size_t(x)]) {
                    sum_x += x;
                    sum_y += y;
                    n++;
                }
        ASSERT_GT(n, 10) << "no labels drawn";
        const double lx = sum_x / n - b.bx, ly = sum_y / n - b.by;
        EXPECT_GT(lx * b.sx, 40) << "labels' centre " << lx << "," << ly << " from the beam";
        EXPECT_GT(ly * b.sy, 25) << "labels' centre " << lx << "," << ly << " from the beam";
    }
    rings_no_labels = 1;
    ring_font = nullptr;
    XFreeFont(display, font);
    glyphs_rings = label_glyph_set{};  // its pixmaps end with this server
}

namespace {

// The crossing of a cross drawn in colours a and b (the only such pixels in
// the area): the row and the column holding most of them, and the lengths of
// the runs of those colours along each through the crossing; false when the
// two do not halve each other.
struct cross_found {
    int x = -1, y = -1, across = 0, down = 0;
};
bool find_cross(const readback &shot, unsigned long a, unsigned long b, cross_found *c)
{
    auto in = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= AREA_W || y >= AREA_H) return false;
        const unsigned long p = shot.at(x, y);
        return p == a || p == b;
    };
    int best_row = 0, best_col = 0;
    for (int y = 0; y < AREA_H; y++) {
        int n = 0;
        for (int x = 0; x < AREA_W; x++) n += in(x, y);
        if (n > best_row) best_row = n, c->y = y;
    }
    for (int x = 0; x < AREA_W; x++) {
        int n = 0;
        for (int y = 0; y < AREA_H; y++) n += in(x, y);
        if (n > best_col) best_col = n, c->x = x;
    }
    if (c->x < 0 || c->y < 0 || !in(c->x, c->y)) return false;
    int l = c->x, r = c->x, t = c->y, d = c->y;
    while (in(l - 1, c->y)) l--;
    while (in(r + 1, c->y)) r++;
    while (in(c->x, t - 1)) t--;
    while (in(c->x, d + 1)) d++;
    c->across = r - l + 1;
    c->down = d - t + 1;
    return l + r == 2 * c->x && t + d == 2 * c->y;
}

// The window pixels, from the image's corner, that show image row or column
// i at scale s (from 100 % on), as the display enlarges the image.
std::vector<int> shown_on(int i, float s)
{
    const int n = i + 3;
    std::vector<uint32_t> index(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) index[size_t(k)] = uint32_t(k);
    const int out = int(std::nearbyint(float(n) * s));
    std::vector<uint32_t> shown(static_cast<size_t>(out));
    enlarge_pixels(reinterpret_cast<const unsigned char *>(index.data()), n, 1, 4,
                   reinterpret_cast<unsigned char *>(shown.data()), out, 1, s);
    std::vector<int> at;
    for (int k = 0; k < out; k++)
        if (shown[size_t(k)] == uint32_t(i)) at.push_back(k);
    return at;
}

}  // namespace

// The beam-centre cross at every zoom: from 100 % on its centre is the middle
// window pixel of those that show the beam's pixel (one of the two middle
// ones of an even number), below 100 % within one window pixel of the
// pixel's centre; the beam on several pixels at each scale, so that whole
// and fractional scales meet the pixel at every phase.
TEST_P(OverlayOnDepth, TheBeamCrossIsCentredOnTheBeamPixelAtEveryScale)
{
    beam_center_file_enabled = 0;
    image_shown = 1;
    image_width = image_height = 20000;
    image_offset_x = 3;
    image_offset_y = -2;
    const unsigned long dash = fixed_colors[1].pixel;  // the cross's second colour
    for (float s : {0.195f, 0.25f, 0.5f, 1.0f, 1.232f, 1.5f, 1.758f, 2.0f, 2.5f, 3.0f, 3.7f, 4.0f, 5.0f}) {
        for (int j = 0; j < 8; j++) {
            const int bx = int(150 / s) + j, by = int(110 / s) + 2 * j;
            SCOPED_TRACE("scale " + std::to_string(s) + ", beam on " + std::to_string(bx) + "," +
                         std::to_string(by));
            scale_factor = s;
            beam_x_px = bx;
            beam_y_px = by;
            draw_cross_points(screen.image, image_gc, 0, 0, 0);  // the last case's cross forgotten
            screen.clear();
            draw_beam_center(1);
            readback shot(screen.image);
            cross_found c;
            ASSERT_TRUE(find_cross(shot, red_pixel, dash, &c)) << "no cross whose arms halve each other";
            const int arm = s > 2 ? 51 : (int(std::nearbyint(25.0 * s)) | 1);
            EXPECT_EQ(c.across, arm);
            EXPECT_EQ(c.down, arm);
            if (s < 1) {
                EXPECT_LT(std::fabs(c.x + 0.5 - (image_offset_x + (bx + 0.5) * s)), 1.0) << c.x;
                EXPECT_LT(std::fabs(c.y + 0.5 - (image_offset_y + (by + 0.5) * s)), 1.0) << c.y;
                continue;
            }
            for (const auto &[at, b, origin] :
                 {std::tuple{c.x, bx, image_offset_x}, std::tuple{c.y, by, image_offset_y}}) {
                const std::vector<int> pixels = shown_on(b, s);
                ASSERT_FALSE(pixels.empty());
                const double middle = origin + (pixels.front() + pixels.back() + 1) / 2.0;
                EXPECT_LE(std::fabs(at + 0.5 - middle), 0.5)
                    << "centre " << at << ", pixel " << b << " on window pixels " << origin + pixels.front()
                    << ".." << origin + pixels.back();
            }
        }
    }
    draw_cross_points(screen.image, image_gc, 0, 0, 0);
}

// The Magnify window's marks in zoomed pixels stay in the cell of their
// pixel: the beam-centre cross and the crosses on spot centres, at
// magnification 1 (where a cell is one window pixel), 2 and 8, for whole and
// fractional positions (a position belongs to the pixel whose centre is
// nearest, pixel centres at whole numbers).
TEST_P(OverlayOnDepth, MagnifyMarksStayInTheCellOfTheirPixel)
{
    beam_center_file_enabled = 0;
    magnify_mode = MAGNIFY_PIXELS;
    mag_center_x = 50;
    mag_center_y = 40;
    // The cell of the pixel holding (x, y) against the bounding box of the red mark around (near x, near y).
    auto expect_in_cell = [&](const readback &shot, double x, double y, int reach, const char *what) {
        double cx, cy;
        image_to_magnify(std::floor(x + 0.5), std::floor(y + 0.5), &cx, &cy);
        const auto f = shot.find(red_pixel, int(cx) - reach, int(cy) - reach, int(cx) + reach, int(cy) + reach);
        ASSERT_GT(f.count, 0) << what << " at " << x << "," << y;
        const int mx = (f.x0 + f.x1) / 2, my = (f.y0 + f.y1) / 2;
        EXPECT_TRUE(mx >= cx && mx <= cx + magnification - 1 && my >= cy && my <= cy + magnification - 1)
            << what << " at " << x << "," << y << ": centre " << mx << "," << my << ", cell from " << cx << ","
            << cy << " " << magnification << " wide";
    };
    for (int M : {1, 2, 8}) {
        magnification = M;
        for (const auto &[bx, by] :
             {std::pair{50.0, 40.0}, std::pair{53.3, 41.45}, std::pair{47.6, 38.5}, std::pair{52.0, 43.49}}) {
            SCOPED_TRACE("magnification " + std::to_string(M));
            beam_x_px = bx;
            beam_y_px = by;
            rubber_cross(screen.magnify, magnify_gc, 0, 0, 0);  // the last case's cross forgotten
            screen.clear();
            // The beam-centre marker draws on the Magnify window itself: here the pixmap.
            magnify_xwindow = screen.magnify;
            draw_beam_center(0);
            magnify_xwindow = 0;
            readback shot(screen.magnify);
            expect_in_cell(shot, bx, by, 30 * M, "beam-centre cross");
        }
        screen.clear();
        const std::vector<prediction> spots = {at(50, 40), at(56.45f, 44.3f), at(44.0f, 36.6f)};
        set_list(spots, PREDICTIONS_DENZO, 7);
        draw_spots(-1);
        readback shot(screen.magnify);
        for (const prediction &p : spots) expect_in_cell(shot, p.x, p.y, M + 1, "spot cross");
    }
    rubber_cross(screen.magnify, magnify_gc, 0, 0, 0);
}

}  // namespace test_overlay_xvfb
