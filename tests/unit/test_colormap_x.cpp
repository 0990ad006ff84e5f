// Colour cells and the start-up colormap on real X servers: an 8-bit
// PseudoColor screen (writable cells) and a 24-bit TrueColor screen.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"
#include "scoped_global.h"
#include "xvfb_fixture.h"

#include <string>
#include <vector>

namespace test_colormap_x {

namespace {

// Counts the zero bits below the lowest set bit, which gives the left shift of a colour mask:
// 0xff0000 gives 16 and 0x0000ff gives 0. The test on m in the loop is needed because an empty
// mask has no set bit to stop at; it returns 0.
int trailing_zeros(unsigned long m)
{
    int t = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        t++;
    }
    return t;
}

// Display and colour globals for one test, put back afterwards.
struct x_colour_state {
    // The initial values clear the X and colour globals, so display stays null until open()
    // connects. The two tests that never set direct_pixels rely on the 0 given here.
    scoped_global<Display *> d{display, nullptr};
    scoped_global<Visual *> v{visual, nullptr};
    scoped_global<Visual *> dv{default_visual, nullptr};
    scoped_global<Colormap> cm{colormap, 0};
    scoped_global<Colormap> dcm{default_colormap, 0};
    scoped_global<int> pc{private_colormap, 0};
    scoped_global<int> dp{direct_pixels, 0};
    scoped_global<unsigned long> rm{red_mask, 0}, gm{green_mask, 0}, bm{blue_mask, 0};
    scoped_global<int> rs{red_shift, 0}, gs{green_shift, 0}, bs{blue_shift, 0};
    scoped_global<int> inv{invert_colors, 0};
    scoped_global<int> nc{ncolors, 64};
    // Declared last, so it is destroyed before the saved globals above are put back.
    xvfb_server server;
    // Starts a server whose screen has the given depth and connects to it. False means that no
    // server started or no connection was made; display is then null, which the destructor allows
    // for. Both visual globals are set here because setup_colormap() is called without arguments
    // and works on globals.
    bool open(int depth)
    {
        std::string why;
        if (!server.start(&why, 640, 480, "/usr/share/fonts/X11/misc", depth)) return false;
        display = XOpenDisplay(server.display_name.c_str());
        if (!display) return false;
        visual = default_visual = DefaultVisual(display, DefaultScreen(display));
        return true;
    }
    ~x_colour_state()
    {
        // The destructor body runs before any member is destroyed, so the connection closes while
        // server still exists and display still holds this test's connection.
        if (display) XCloseDisplay(display);
    }
};

// Asks the server what a pixel shows, so the answer includes stores still waiting in Xlib's
// buffer: requests are handled in order. X channels have 16 bits and the top byte is kept, so
// 65535 comes back as 255.
std::vector<int> query(Colormap cmap, unsigned long pixel)
{
    XColor c{};
    c.pixel = pixel;
    XQueryColor(display, cmap, &c);
    return {c.red >> 8, c.green >> 8, c.blue >> 8};
}

}  // namespace

TEST(ColormapX, PseudoColorCellsFixedColoursAndRamp)
{
    // Constructed before the skip below; this only resets globals, as the server is started in
    // open().
    x_colour_state x;
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.open(8)) << "no 8-bit Xvfb";
    ASSERT_EQ(visual->c_class, PseudoColor);

    setup_colormap();
    EXPECT_EQ(colormap, DefaultColormap(display, DefaultScreen(display)));
    EXPECT_EQ(query(colormap, yellow_pixel), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(query(colormap, orange_pixel), (std::vector<int>{255, 204, 0}));
    EXPECT_EQ(query(colormap, foreground_pixel), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(overload_pixel, yellow_pixel);
    // The overload and underload markers share the cells of plain yellow and red, so recolouring
    // one of those cells would change its marker too.
    EXPECT_EQ(underload_pixel, red_pixel);
    EXPECT_NE(red_pixel, overlay_red_pixel);  // separate cells for the overlays
    // The shared default colormap still gives the interface colours.
    EXPECT_EQ(query(colormap, peach_puff_pixel), (std::vector<int>{255, 218, 185}));

    // Ramp cells, coloured by init_colors and stored by the caller.
    ASSERT_EQ(init_colormap(colormap, 64, pixels), 64);
    // init_colors only fills the table. The pixels show the ramp once XStoreColors has sent it to
    // the cells. With 64 levels a third is 64 / 3 = 21 whole levels, so entry 21 is pure red.
    init_colors(colors, 64, pixels, 1.3, 1.0, 0);
    XStoreColors(display, colormap, colors, 64);
    EXPECT_EQ(query(colormap, pixels[21]), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(query(colormap, pixels[63]), (std::vector<int>{255, 255, 255}));

    // As many as possible from a fresh colormap: the bisection finds all 256.
    const Window root = RootWindow(display, DefaultScreen(display));
    // AllocNone leaves every cell free, so nothing allocated in the default colormap lowers the
    // count. A request for 0 colours means as many as possible.
    Colormap fresh = XCreateColormap(display, root, visual, AllocNone);
    std::vector<unsigned long> cells(MAX_COLORS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_colormap(fresh, 0, cells.data()), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "256 Colors.\n");

    // A server that grants 56: 64 asked, 56 returned without a message.
    Colormap partly = XCreateColormap(display, root, visual, AllocNone);
    // 200 of the 256 cells are taken, which leaves the 56 expected below.
    std::vector<unsigned long> taken(200);
    ASSERT_TRUE(XAllocColorCells(display, partly, False, nullptr, 0, taken.data(), 200));
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_colormap(partly, 64, cells.data()), 56);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Only one cell left: nothing can be kept.
    Colormap full = XCreateColormap(display, root, visual, AllocNone);
    // 255 of 256 cells are taken. The smallest ramp has 2 colours, so the single free cell is not
    // used and the result is 0, with an error message.
    std::vector<unsigned long> most(255);
    ASSERT_TRUE(XAllocColorCells(display, full, False, nullptr, 0, most.data(), 255));
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_colormap(full, 0, cells.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: could not allocate 2 colors\n");
}

TEST(ColormapX, TrueColorPacksPixelsWithoutCells)
{
    x_colour_state x;
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.open(24)) << "no 24-bit Xvfb";
    ASSERT_EQ(visual->c_class, TrueColor);
    // On a direct visual a pixel is packed from the colour itself, so the flag, masks and shifts
    // must be in place before setup_colormap() works out the fixed pixels. They were cleared to 0
    // when x was constructed.
    direct_pixels = 1;
    red_mask = visual->red_mask;
    green_mask = visual->green_mask;
    blue_mask = visual->blue_mask;
    red_shift = trailing_zeros(red_mask);
    green_shift = trailing_zeros(green_mask);
    blue_shift = trailing_zeros(blue_mask);

    setup_colormap();
    // Red 0xff shifted by 16 joined with green 0xff shifted by 8.
    EXPECT_EQ(yellow_pixel, 0xffff00u);
    EXPECT_EQ(overload_pixel, 0xffff00u);
    EXPECT_EQ(query(colormap, orange_pixel), (std::vector<int>{255, 204, 0}));
    EXPECT_EQ(query(colormap, light_blue_pixel), (std::vector<int>{0x72, 0x9f, 0xff}));

    testing::internal::CaptureStderr();
    // No cells are used up here, so the count is the fixed 1024 and not what a colormap could
    // grant. The output is captured only to keep it out of the test log.
    EXPECT_EQ(init_colormap(colormap, 0, pixels), 1024);
    testing::internal::GetCapturedStderr();
    ncolors = 64;
    init_colors(colors, 64, pixels, 1.3, 1.0, 2);
    // The server must decode each packed pixel to the top byte of every channel in the table. No
    // XStoreColors is needed, since the pixel value carries the colour.
    for (int i : {0, 10, 32, 50, 63})
        EXPECT_EQ(query(colormap, colors[i].pixel),
                  (std::vector<int>{colors[i].red >> 8, colors[i].green >> 8, colors[i].blue >> 8}))
            << i;
    EXPECT_EQ(colors[63].pixel, 0xff0000u);
}

TEST(ColormapX, FullDefaultColormapGivesAPrivateOne)
{
    x_colour_state x;
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.open(8)) << "no 8-bit Xvfb";
    // Another client has taken every free cell of the default colormap.
    const Colormap shared = DefaultColormap(display, DefaultScreen(display));
    // One variable is enough: the pixel numbers are not needed, only that the cells are gone.
    // Cells from XAllocColorCells are read/write and cannot be shared, so later requests cannot
    // reuse them. The loop ends at the first refusal.
    unsigned long cell;
    int taken = 0;
    while (XAllocColorCells(display, shared, False, nullptr, 0, &cell, 1)) taken++;
    // Guards against a loop that stopped at once, which would leave the case untested.
    ASSERT_GT(taken, 100);

    testing::internal::CaptureStderr();
    setup_colormap();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't Allocate 18 colors. Creating New colormap.\n");
    // The flag was 0 at the start, so setup_colormap() itself must have set it.
    EXPECT_EQ(private_colormap, 1);
    EXPECT_NE(colormap, shared);
    EXPECT_EQ(query(colormap, yellow_pixel), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(query(colormap, papaya_whip_pixel), (std::vector<int>{255, 239, 213}));
    // The cells taken above belong to the shared colormap, so the new one has room for a full ramp
    // beside the fixed colours.
    EXPECT_EQ(init_colormap(colormap, 64, pixels), 64);
}

}  // namespace test_colormap_x
