// The Properties window on other screens: the number of colour levels on an
// 8-bit PseudoColor server whose cells another client holds (also when the
// cells vanish between the free and the new allocation), and the window's
// pictures and label pixmaps on a visual deeper than the screen's default.
#include "settings_properties_fixture.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"

#include <X11/Xutil.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test_settings_properties_visuals {

using loadtest::scratch_dir;

namespace {

// A small 16-bit SMV frame to have an image on the screen.
void write_frame(const std::string &path)
{
    loadtest::write_smv_frame(path, 256, 256, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n",
                              [](int x, int y) { return 100 + (y * 256 + x) % 1000; });
}

// ---- 8-bit PseudoColor ----------------------------------------------------------

class ColourLevels : public viewer_suite {
protected:
    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        dir = scratch_dir();
        write_frame(dir.file("frame.img"));
        start_viewer({}, 8);
    }
    static void TearDownTestSuite() { end_viewer(); }
    void SetUp() override { require_viewer(); }
};

// Another client takes every free cell of the default colormap but `leave`.
struct cell_hog {
    Display *dpy = nullptr;
    std::vector<unsigned long> cells;

    explicit cell_hog(const std::string &name, int leave)
    {
        dpy = XOpenDisplay(name.c_str());
        if (!dpy) return;
        const Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
        unsigned long cell;
        while (XAllocColorCells(dpy, cmap, False, nullptr, 0, &cell, 1)) cells.push_back(cell);
        const int give_back = std::min<int>(leave, int(cells.size()));
        XFreeColors(dpy, cmap, cells.data() + cells.size() - give_back, give_back, 0);
        cells.resize(cells.size() - give_back);
        XSync(dpy, False);
    }
    ~cell_hog()
    {
        if (dpy) XCloseDisplay(dpy);  // the cells go with the connection
    }
};

// The cells of the viewer's colormap that can still be had (none is kept).
int free_cells()
{
    std::vector<unsigned long> cells;
    unsigned long cell;
    while (cells.size() < 1024 && XAllocColorCells(display, colormap, False, nullptr, 0, &cell, 1))
        cells.push_back(cell);
    if (!cells.empty()) XFreeColors(display, colormap, cells.data(), int(cells.size()), 0);
    XSync(display, False);
    return int(cells.size());
}

// Fails the first `failures` calls, then asks the server.
int failures_left = 0;
int failing_obtain(Colormap cmap, int n, unsigned long *cells)
{
    if (failures_left > 0) {
        failures_left--;
        return 0;
    }
    return init_colormap(cmap, n, cells);
}

TEST_F(ColourLevels, MaxTakesWhatTheServerGrantsAndLostCellsNeverCrash)
{
    ASSERT_EQ(direct_pixels, 0);
    ASSERT_EQ(ncolors, 64);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_image_file(dir.file("frame.img").c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(viewer->show(propertyWindow));

    {
        // Few free cells besides the viewer's 64: "Max" gets those and its own.
        cell_hog hog(viewer->server.display_name, 136);
        ASSERT_NE(hog.dpy, nullptr);
        // (the toolkit takes a few cells of its own as the pointer comes: count once it is there)
        int mx, my;
        running_viewer::centre_of(child(propertyWindow, "toggleButton12"), &mx, &my);
        ASSERT_TRUE(viewer->move(mx, my));
        const int grantable = free_cells() + ncolors;
        ASSERT_GT(grantable, 100);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton12")));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ncolors, grantable);
        EXPECT_NE(said.find(std::to_string(grantable) + " Colors."), std::string::npos) << said;
        // Choosing the number in use does nothing; 32 frees and takes again.
        ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton9")));
        EXPECT_EQ(ncolors, 32);
    }

    // The new cells went elsewhere between the free and the allocation: the
    // count before is taken again, with a message.
    failures_left = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(change_colour_levels(16, failing_obtain), 32);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not get 16 colours; using 32"), std::string::npos) << said;

    // None at all: two levels on the fixed white and black cells, still drawn.
    failures_left = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(change_colour_levels(64, failing_obtain), 2);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no colour cells left"), std::string::npos) << said;
    EXPECT_EQ(pixels[0], background_pixel);
    EXPECT_EQ(pixels[1], foreground_pixel);
    viewer->settle();

    // And back: the borrowed cells are not freed, new ones are taken.
    ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton10")));
    EXPECT_EQ(ncolors, 64);
    EXPECT_NE(pixels[0], background_pixel);
    viewer->settle();
}

// ---- A visual deeper than the screen's default ---------------------------------

class DeeperVisual : public viewer_suite {
protected:
    static bool have_visual;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        // The 24-bit server offers a 32-bit TrueColor visual besides its default one.
        xvfb_server probe;
        std::string why;
        if (!probe.start(&why)) return;
        Display *dpy = XOpenDisplay(probe.display_name.c_str());
        XVisualInfo info;
        have_visual = dpy && XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &info);
        if (dpy) XCloseDisplay(dpy);
        probe.stop();
        if (!have_visual) return;
        char id[32];
        snprintf(id, sizeof id, "0x%lx", info.visualid);
        start_viewer({"-visual", id});
    }
    static void TearDownTestSuite() { end_viewer(); }
    void SetUp() override
    {
        if (xvfb_available() && !have_visual) GTEST_SKIP() << "no 32-bit visual on this server";
        require_viewer();
    }

    // Pixels of the widget's window that are black.
    static int black_pixels(Widget w)
    {
        Dimension width = 0, height = 0;
        XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
        XImage *img = XGetImage(display, XtWindow(w), 0, 0, width, height, AllPlanes, ZPixmap);
        if (!img) return -1;
        int n = 0;
        const unsigned long rgb = red_mask | green_mask | blue_mask;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) n += (XGetPixel(img, x, y) & rgb) == 0;
        XDestroyImage(img);
        return n;
    }
};
bool DeeperVisual::have_visual = false;

TEST_F(DeeperVisual, PicturesAndLabelPixmapsShowAtTheVisualsDepth)
{
    ASSERT_EQ(depth, 32);
    ASSERT_NE(visual, default_visual);
    ASSERT_TRUE(viewer->show(propertyWindow));
    viewer->settle();
    for (int i = 0; i < PLOT_TYPE_PICTURES; i++) {
        Window root;
        int x, y;
        unsigned int w, h, border, pixmap_depth;
        ASSERT_TRUE(XGetGeometry(display, plot_type_pixmap(i), &root, &x, &y, &w, &h, &border, &pixmap_depth));
        EXPECT_EQ(pixmap_depth, 32u);
        EXPECT_EQ(w, 32u);
    }
    // The pictures and the labels (drawn from their pixmaps) show their black strokes.
    for (const char *name :
         {"pushButton1", "pushButton", "pushButton3", "pushButton4", "label4", "pushButton22"}) {
        SCOPED_TRACE(name);
        Widget w = child(propertyWindow, name);
        ASSERT_NE(w, nullptr);
        EXPECT_GT(black_pixels(w), 20);
    }
}

}  // namespace

}  // namespace test_settings_properties_visuals
