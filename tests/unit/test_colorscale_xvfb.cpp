// The colour scale drawn into a plain 80 x 187 window on a private Xvfb and read
// back: band positions (highest level at the top), the rounding of band tops,
// the rule for more levels than rows, and nothing drawn without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/display_init.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/visuals.h"
#include "xvfb_fixture.h"

namespace test_colorscale_xvfb {

namespace {

constexpr int scale_w = 80, scale_h = 187;
// The window's background colour, so a pixel that reads back as this value was not painted.
constexpr unsigned long untouched = 0x123456;

// Owns the server, the window and the viewer's drawing globals for one test. The globals outlive
// the object, so open() sets them for the new display and the destructor resets what a later test
// could trip over.
struct scale_session {
    xvfb_server server;
    Window window = 0;

    bool open(std::string *why)
    {
        if (!server.start(why, 320, 240, "/usr/share/fonts/X11/misc", 24)) return false;
        display = XOpenDisplay(server.display_name.c_str());
        if (!display) {
            *why = "cannot open " + server.display_name;
            return false;
        }
        visual_class = -1;
        visual_id = 0;
        private_colormap = 0;
        if (getvisual(display) != 0 || visual_class != TrueColor) {
            *why = "no TrueColor visual";
            return false;
        }
        // With this set, a band is drawn in colors[].pixel; with 0 it takes the level's entry of
        // pixels instead.
        direct_pixels = 1;
        window = XCreateSimpleWindow(display, RootWindow(display, DefaultScreen(display)), 0, 0, scale_w, scale_h,
                                     0, 0, untouched);
        // XGetImage fails on a window that is not viewable, so the window is mapped and the server
        // caught up before rows() reads it.
        XMapWindow(display, window);
        XSync(display, False);
        image_gc = XCreateGC(display, window, 0, nullptr);
        // A new GC has foreground 0, so a value of 1 shows whether the drawing code really set the
        // foreground.
        foreground_pixel = 0x000001;
        colorscale_window = window;
        return true;
    }

    // The pixel of every row at columns 0 and 79 (which must agree).
    std::vector<unsigned long> rows()
    {
        XSync(display, False);
        XImage *img = XGetImage(display, window, 0, 0, scale_w, scale_h, AllPlanes, ZPixmap);
        std::vector<unsigned long> out;
        if (!img) return out;
        for (int y = 0; y < scale_h; y++) {
            unsigned long left = XGetPixel(img, 0, y), right = XGetPixel(img, scale_w - 1, y);
            EXPECT_EQ(left, right) << "row " << y;
            out.push_back(left);
        }
        XDestroyImage(img);
        return out;
    }

    void clear()
    {
        XClearWindow(display, window);
        XSync(display, False);
    }

    ~scale_session()
    {
        // The GC is freed while its connection is still open, and the server stops only after the
        // client has disconnected.
        colorscale_window = 0;
        if (display) {
            XFreeGC(display, image_gc);
            image_gc = nullptr;
            XCloseDisplay(display);
            display = nullptr;
        }
        direct_pixels = 0;
        ncolors = 0;
        server.stop();
    }
};

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which must be the test itself. It declares why in the caller's scope, so it can be
// used once per scope.
#define OPEN_SCALE(s)                                                                                             \
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";                                               \
    std::string why;                                                                                              \
    ASSERT_TRUE((s).open(&why)) << why

unsigned long foreground_of_gc()
{
    XGCValues v;
    XGetGCValues(display, image_gc, GCForeground, &v);
    return v.foreground;
}

TEST(ColorScale, HeatRampBandsHighestLevelOnTop)
{
    scale_session s;
    OPEN_SCALE(s);
    ncolors = 16;
    init_colors(colors, ncolors, pixels, 1.3, 1.0, 0);
    draw_colorscale();
    std::vector<unsigned long> r = s.rows();
    ASSERT_EQ(r.size(), size_t(scale_h));
    // 187 / 16 = 11.6875: band tops 0, 12, 23, 35, ...; the lowest level's band starts at 175.
    const int tops[16] = {0, 12, 23, 35, 47, 58, 70, 82, 94, 105, 117, 129, 140, 152, 164, 175};
    // Bands are counted from the top and levels from the bottom: i = 1 is level 14, on rows 12 to
    // 22 (11.6875 rounds to 12, 23.375 to 23). The last band has no successor and runs to the
    // bottom row.
    for (int i = 0; i < 16; i++) {
        const int level = 15 - i;
        const int end = i < 15 ? tops[i + 1] : scale_h;
        for (int y = tops[i]; y < end; y++)
            ASSERT_EQ(r[y], colors[level].pixel) << "row " << y << " level " << level;
    }
    // If the ramp were flat, the band checks above would pass in any order.
    EXPECT_NE(colors[15].pixel, colors[14].pixel);
    EXPECT_EQ(foreground_of_gc(), foreground_pixel);
}

TEST(ColorScale, BandTopsRoundHalfToEvenAndUseCellsOnColormapVisuals)
{
    scale_session s;
    OPEN_SCALE(s);
    // 187 / 22 = 8.5 exactly: the second band starts at row 8 (half to even),
    // the third at 17, the last at 178 (178.5).
    ncolors = 22;
    direct_pixels = 0;  // the level's entry of pixels is drawn, not colors[].pixel
    // The two tables share no value, so a band drawn from the wrong one cannot match.
    for (int i = 0; i < ncolors; i++) {
        pixels[i] = 0x010000UL * unsigned(i + 1);
        colors[i].pixel = 0x0000ffUL;
    }
    draw_colorscale();
    std::vector<unsigned long> r = s.rows();
    ASSERT_EQ(r.size(), size_t(scale_h));
    EXPECT_EQ(r[0], pixels[21]);
    EXPECT_EQ(r[7], pixels[21]);
    // Rounding halves up would start this band at row 9 and the last one at 179; rows 8 and 178
    // tell the two rules apart.
    EXPECT_EQ(r[8], pixels[20]);
    EXPECT_EQ(r[16], pixels[20]);
    EXPECT_EQ(r[17], pixels[19]);
    EXPECT_EQ(r[177], pixels[1]);
    EXPECT_EQ(r[178], pixels[0]);
    EXPECT_EQ(r[186], pixels[0]);
}

TEST(ColorScale, MoreLevelsThanRowsKeepTheHighestLevelOfEachRow)
{
    scale_session s;
    OPEN_SCALE(s);
    // 400 levels: 187 / 400 = 0.4675 rows each, bands of height 0 + 1.
    ncolors = 400;
    // Pixels rise with the level, so the level seen in a row can be read off as its pixel less 1.
    for (int i = 0; i < ncolors; i++) colors[i].pixel = unsigned(i + 1);
    draw_colorscale();
    std::vector<unsigned long> r = s.rows();
    ASSERT_EQ(r.size(), size_t(scale_h));
    EXPECT_EQ(r[0], colors[399].pixel);  // levels 399 and 398 share row 0
    // Level 397 starts at 2 * 0.4675 = 0.935 and level 396 at 1.4025; both round to row 1, and the
    // higher one must remain.
    EXPECT_EQ(r[1], colors[397].pixel);
    EXPECT_EQ(r[2], colors[395].pixel);
    EXPECT_EQ(r[186], colors[2].pixel);  // 397 * 0.4675 = 185.6
    for (int y = 1; y < scale_h; y++) EXPECT_LT(r[y], r[y - 1]) << "row " << y;
}

TEST(ColorScale, NothingDrawnWithoutTheScaleWindow)
{
    scale_session s;
    OPEN_SCALE(s);
    ncolors = 16;
    init_colors(colors, ncolors, pixels, 1.3, 1.0, 2);
    // Only the global is cleared; the session keeps its own window handle, so rows() can still
    // read the real window.
    colorscale_window = 0;
    s.clear();
    draw_colorscale();
    for (unsigned long p : s.rows()) ASSERT_EQ(p, untouched);
}

}  // namespace

}  // namespace test_colorscale_xvfb
