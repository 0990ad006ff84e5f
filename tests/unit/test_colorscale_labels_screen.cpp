// The Control window's colour scale on a 24-bit and an 8-bit screen, with the
// whole viewer running and a Pilatus 6M sized frame on the screen: after the
// user types a contrast range (0 to 140 on a linear scale; 1 to 1000 on a
// logarithmic one, whose round values crowd at each decade's top), the value
// labels on the scale stand at least one line of the scale's font apart, each
// whole (none cut at the scale's edges). Read back from the server; the line
// height and glyph heights come from the server's own font metrics.
#include "settings_properties_fixture.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "windows/control_window.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <vector>

namespace test_colorscale_labels_screen {

namespace {

// Rows of the window holding at least one pixel of the ink: runs of
// consecutive rows as (first, last).
std::vector<std::pair<int, int>> ink_runs(Window window, int width, int height, unsigned long ink)
{
    std::vector<std::pair<int, int>> runs;
    XImage *shot = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!shot) return runs;
    for (int y = 0; y < height; y++) {
        bool inked = false;
        for (int x = 0; x < width && !inked; x++) inked = XGetPixel(shot, x, y) == ink;
        if (!inked) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    XDestroyImage(shot);
    return runs;
}

class ColourScaleLabelsOnScreen : public viewer_suite {
protected:
    // A Pilatus 6M sized frame of counts from 0 to 149, then the viewer.
    static void start(int screen_depth, std::vector<std::string> options = {})
    {
        if (!xvfb_available()) return;
        dir = scratch_dir();
        loadtest::write_smv_frame(dir.file("frame.img"), 2463, 2527,
                                  "PIXEL_SIZE=0.172;\nDISTANCE=200;\nWAVELENGTH=1.0;\n",
                                  [](int x, int y) { return (3 * x + 7 * y) % 150; });
        start_viewer(options, screen_depth);
    }
    void SetUp() override { require_viewer(); }

    // Types the range into the Control window's fields (top first).
    void check_range(int low, int high)
    {
        ASSERT_TRUE(viewer->show(controlWindow));
        testing::internal::CaptureStderr();
        const int loaded = load_image_file(dir.file("frame.img").c_str(), &marimage);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded, 1);
        ASSERT_TRUE(viewer->pump_until([] { return image_shown != 0; }));
        ASSERT_NE(color_drawingArea, nullptr);
        Window root;
        int x, y;
        unsigned int width = 0, height = 0, border, window_depth;
        ASSERT_TRUE(XGetGeometry(display, XtWindow(color_drawingArea), &root, &x, &y, &width, &height, &border,
                                 &window_depth));

        // The font the scale is written in, as the server gives it.
        XFontStruct *font = XLoadQueryFont(display, "*courier-bold-r-*-14-*");
        ASSERT_NE(font, nullptr) << "no 14-point courier bold on the font path";
        const int line = font->ascent + font->descent;
        int shortest = 1000, tallest = 0;  // a whole digit's ink, from its own metrics
        for (char c = '0'; c <= '9'; c++) {
            int direction, ascent, descent;
            XCharStruct ink;
            XTextExtents(font, &c, 1, &direction, &ascent, &descent, &ink);
            shortest = std::min(shortest, ink.ascent + ink.descent);
            tallest = std::max(tallest, ink.ascent + ink.descent);
        }
        XFreeFont(display, font);

        ASSERT_TRUE(viewer->type_into(cmax_textField, std::to_string(high)));
        ASSERT_TRUE(viewer->type_into(cmin_textField, std::to_string(low)));
        std::vector<std::pair<int, int>> runs;
        const bool drawn = viewer->pump_until([&] {
            runs = ink_runs(XtWindow(color_drawingArea), int(width), int(height), green_pixel);
            // Once the new range is in use and drawn.
            return runs.size() >= 3 && contrast_max == high && contrast_min == low;
        });
        ASSERT_TRUE(drawn) << runs.size() << " label rows on the scale";
        viewer->settle();
        runs = ink_runs(XtWindow(color_drawingArea), int(width), int(height), green_pixel);

        // No more than whole lines allow.
        EXPECT_LE(int(runs.size()), int(height) / line + 1);
        for (size_t i = 0; i < runs.size(); i++) {
            const int rows = runs[i].second - runs[i].first + 1;
            SCOPED_TRACE("label rows " + std::to_string(runs[i].first) + ".." + std::to_string(runs[i].second));
            // Whole: as tall as its digits, neither cut nor run into another label.
            EXPECT_GE(rows, shortest);
            EXPECT_LE(rows, tallest);
            // A line of the font apart from the label above (the digits' tops
            // differ by no more than their heights do).
            if (i > 0) {
                EXPECT_GE(runs[i].first - runs[i - 1].first, line - (tallest - shortest));
            }
        }
    }
};

class ColourScaleLabels24 : public ColourScaleLabelsOnScreen {
protected:
    static void SetUpTestSuite() { start(24); }
    static void TearDownTestSuite() { end_viewer(); }
};

class ColourScaleLabels8 : public ColourScaleLabelsOnScreen {
protected:
    static void SetUpTestSuite() { start(8); }
    static void TearDownTestSuite() { end_viewer(); }
};

class ColourScaleLogLabels24 : public ColourScaleLabelsOnScreen {
protected:
    static void SetUpTestSuite() { start(24, {"-log"}); }
    static void TearDownTestSuite() { end_viewer(); }
};

class ColourScaleLogLabels8 : public ColourScaleLabelsOnScreen {
protected:
    static void SetUpTestSuite() { start(8, {"-log"}); }
    static void TearDownTestSuite() { end_viewer(); }
};

TEST_F(ColourScaleLabels24, WholeLabelsALineApart) { check_range(0, 140); }

TEST_F(ColourScaleLabels8, WholeLabelsALineApart) { check_range(0, 140); }

TEST_F(ColourScaleLogLabels24, WholeLabelsALineApart) { check_range(1, 1000); }

TEST_F(ColourScaleLogLabels8, WholeLabelsALineApart) { check_range(1, 1000); }

}  // namespace

}  // namespace test_colorscale_labels_screen
