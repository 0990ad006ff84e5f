// Axis labels of the Line window's plots are written whole: a label at the
// last tick of the x axis (the circle profile's "360" at the right edge) or
// at the top of the y axis moves inside the window instead of being cut.
// Checked by the pixels written into a pixmap on a private Xvfb, at depths
// 24 and 8.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "xvfb_fixture.h"

#include "imagedisplay/plot_canvas.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace test_plot_labels_xvfb {

namespace {

constexpr int W = 160, H = 80;

// Lit pixels of the pixmap.
long lit(Display *dpy, Pixmap p, unsigned long background)
{
    XImage *img = XGetImage(dpy, p, 0, 0, W, H, AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) n += XGetPixel(img, x, y) != background;
    XDestroyImage(img);
    return n;
}

class PlotLabels : public testing::TestWithParam<int> {};

TEST_P(PlotLabels, LabelsAtTheEdgesAreWrittenWhole)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 320, 200, "/usr/share/fonts/X11/misc", GetParam())) << why;
    Display *dpy = XOpenDisplay(server.display_name.c_str());
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);
    const unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    Pixmap p = XCreatePixmap(dpy, RootWindow(dpy, screen), W, H, unsigned(DefaultDepth(dpy, screen)));
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XFontStruct *font = XLoadQueryFont(dpy, "fixed");
    ASSERT_NE(font, nullptr);
    XSetFont(dpy, gc, font->fid);

    plot_canvas c;
    c.dpy = dpy, c.window = p, c.gc = gc, c.font = font, c.width = W, c.height = H;
    const auto written = [&](int x, int y, const char *text) {
        XSetForeground(dpy, gc, black);
        XFillRectangle(dpy, p, gc, 0, 0, W, H);
        XSetForeground(dpy, gc, white);
        c.label(x, y, text);
        return lit(dpy, p, black);
    };
    const int tw = c.text_width("360");
    // In the middle: the whole label, the reference.
    const long whole = written(W / 2, H / 2, "360");
    ASSERT_GT(whole, 0);
    // The last x tick sits at the right edge, the label centred on it.
    EXPECT_EQ(written(W - 2 - tw / 2, H - 4, "360"), whole) << "the last x label is cut";
    // The top y tick at row 0, the baseline half an ascent below it.
    EXPECT_EQ(written(1, font->ascent / 2, "360"), whole) << "the top y label is cut";
    // Beyond the left and bottom edges too.
    EXPECT_EQ(written(-tw, H + 10, "360"), whole) << "a label beyond the bottom left corner is cut";

    XFreeFont(dpy, font);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, p);
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Depths, PlotLabels, testing::Values(24, 8));

}  // namespace

}  // namespace test_plot_labels_xvfb
