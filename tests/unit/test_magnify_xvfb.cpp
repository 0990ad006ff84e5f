// The Magnify window in the running viewer on a private Xvfb (24-bit
// TrueColor and 8-bit PseudoColor), driven through XTest: a typed pixel
// position centres it; the table of values read back from the window holds
// the image's values; the wheel zooms about the pixel under the pointer and a
// button-2 drag pans; the keys' help, the predictions toggle; the 3-D view as
// an OpenGL surface and as a wire mesh turns with a drag and comes back with
// "r".
#include "scratch_dir.h"
#include "flat_smv.h"
#include "viewer_session.h"

#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/view3d.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/magnify_window.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace test_magnify_xvfb {

namespace {

// A 16-bit SMV image of w x h pixels with the value f(x, y).
std::string write_smv(const std::string &dir, const char *name, int w, int h, int (*f)(int, int))
{
    const std::string path = dir + "/" + name;
    // The result is the full path of the new file, or an empty string when write_smv_frame reports
    // failure.
    return write_smv_frame(path, w, h, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n", f) ? path : "";
}

// Every pixel a different value, up to four digits.
int varied(int x, int y) { return (x * 37 + y * 101) % 4000 + 10; }
// A spot on a flat ground, to give the 3-D view some relief.
int spot(int x, int y)
{
    // The peak lies at 100,75, where the exponential is 1 and the value is 100 + 3000 + 100 % 7 =
    // 3102. At a squared distance of 30 the spot has fallen to 3000 / e, about 1103 above the
    // ground. The x % 7 term puts a ripple of 0 to 6 on the ground.
    const double r2 = (x - 100.0) * (x - 100.0) + (y - 75.0) * (y - 75.0);
    return 100 + int(3000.0 * std::exp(-r2 / 30.0)) + (x % 7);
}

// Serves as the condition for v.until, since a window becomes visible some time after the request.
// Being managed is not enough: IsViewable is the server's word that the window and its ancestors
// are mapped, so that its pixels can be read.
bool magnify_shown()
{
    // The order matters: the null test must come before XtIsManaged looks into the widget, and the
    // window id must exist before the server is asked about it.
    if (!magnifyWindow || !XtIsManaged(magnifyWindow) || !magnify_xwindow) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display, magnify_xwindow, &a) && a.map_state == IsViewable;
}

// Reads the viewer's own copy of the image, row by row: in an image 200 wide, pixel 30,40 is
// element 40 * 200 + 30 = 8030. Positions beyond the edges give 0, the same value the table and
// the zoomed picture are expected to use there.
int value_of(int x, int y)
{
    if (x < 0 || y < 0 || x >= image_width || y >= image_height) return 0;
    return marimage.data[size_t(y) * size_t(image_width) + size_t(x)];
}

// The glyphs of the characters a table cell can hold, as ink masks, in a font.
struct glyph_bitmaps {
    // Each mask holds width * height flags, row after row from the top of the ascent down. The
    // pairs stay in the order in which the characters were drawn, which decides ties in read_cell.
    int width = 0, height = 0, ascent = 0;
    std::vector<std::pair<char, std::vector<bool>>> glyphs;
};

// Lets the X server draw each character with the viewer's font and reads the result back, so the
// masks have the same shapes as the text in the window. The caller needs an open display and a
// loaded font.
glyph_bitmaps glyphs_of(XFontStruct *font)
{
    glyph_bitmaps g;
    g.width = font->max_bounds.width;
    g.ascent = font->ascent;
    g.height = font->ascent + font->descent;
    // A depth of 1 makes each pixel plain ink or no ink, whatever the depth of the screen. The
    // graphics context is created on this pixmap because a context only fits drawables of its own
    // depth.
    Pixmap p = XCreatePixmap(display, DefaultRootWindow(display), unsigned(g.width), unsigned(g.height), 1);
    GC gc = XCreateGC(display, p, 0, nullptr);
    XSetFont(display, gc, font->fid);
    for (char c : std::string("0123456789- ")) {
        // XDrawString paints only the ink, so without this clearing each character would be drawn
        // over the ones before it.
        XSetForeground(display, gc, 0);
        XFillRectangle(display, p, gc, 0, 0, unsigned(g.width), unsigned(g.height));
        XSetForeground(display, gc, 1);
        // The baseline is put g.ascent rows down, which makes row 0 the top of the ascent.
        // read_cell subtracts the same ascent from the cell's baseline to line the two up.
        XDrawString(display, p, gc, 0, g.ascent, &c, 1);
        // This waits for the server's reply, and requests are handled in order, so the clearing
        // and drawing above are complete in the picture returned.
        XImage *im = XGetImage(display, p, 0, 0, unsigned(g.width), unsigned(g.height), 1, XYPixmap);
        std::vector<bool> ink;
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++) ink.push_back(XGetPixel(im, x, y) != 0);
        // The image is memory on the client side and must be released once per character, apart
        // from the pixmap.
        XDestroyImage(im);
        g.glyphs.emplace_back(c, ink);
    }
    XFreeGC(display, gc);
    XFreePixmap(display, p);
    return g;
}

// Reads the number a table cell shows: each character cell matched against
// the glyphs of both value fonts (the one with fewest differing pixels wins).
std::string read_cell(const std::vector<unsigned long> &window, int window_w, int x0, int baseline,
                      const std::vector<glyph_bitmaps> &fonts, int chars)
{
    std::string text;
    // The first font's width sets the step from one character to the next for all fonts, so a bold
    // glyph is tried at the same places as a medium one.
    const glyph_bitmaps &g0 = fonts[0];
    for (int i = 0; i < chars; i++) {
        // The question mark is not among the glyphs, so it remains only when nothing could be
        // matched, and check_table counts such a cell as wrong.
        char best = '?';
        long best_diff = 1L << 30;
        for (const glyph_bitmaps &g : fonts) {
            for (const auto &glyph : g.glyphs) {
                long diff = 0;
                for (int y = 0; y < g.height; y++)
                    for (int x = 0; x < g.width; x++) {
                        const int wx = x0 + i * g0.width + x, wy = baseline - g.ascent + y;
                        bool ink = false;
                        // Points outside the picture count as no ink. The test against window_w is
                        // needed besides the one against the size, because a column past the right
                        // edge would otherwise be read from the start of the next row. The size
                        // test also covers an empty grab.
                        if (wx >= 0 && wy >= 0 && wx < window_w && size_t(wy) * window_w + wx < window.size())
                            ink = window[size_t(wy) * size_t(window_w) + size_t(wx)] == foreground_pixel;
                        if (ink != glyph.second[size_t(y) * size_t(g.width) + size_t(x)]) diff++;
                    }
                // A strict comparison keeps the earlier candidate on a tie, so the first font in
                // the list goes before the second.
                if (diff < best_diff) {
                    best_diff = diff;
                    best = glyph.first;
                }
            }
        }
        text.push_back(best);
    }
    return text;
}

// The table of values in the window against the image around the centre.
void check_table(viewer_driver &v, int cx, int cy)
{
    v.check(mag_center_x == cx && mag_center_y == cy,
            "table centre " + std::to_string(mag_center_x) + "," + std::to_string(mag_center_y));
    std::vector<glyph_bitmaps> fonts = {glyphs_of(value_font)};
    // The bold font may be absent or be the very same font; a second set of equal masks would only
    // repeat the work.
    if (value_font_bold && value_font_bold != value_font) fonts.push_back(glyphs_of(value_font_bold));
    const std::vector<unsigned long> window = v.grab(magnify_xwindow, magnify_width, magnify_height);
    v.check(!window.empty(), "no picture of the Magnify window");
    // The cells are square: w is the step across and also the step down. With 5 characters of 7
    // pixels, for example, a cell would be 35 pixels and a window 400 wide would hold 400 / 35 =
    // 11 columns.
    const int w = value_cell_chars * value_font_width;
    v.check(value_table_columns == magnify_width / w && value_table_rows == magnify_height / w,
            "table size " + std::to_string(value_table_columns) + " x " + std::to_string(value_table_rows));
    int wrong = 0;
    std::string first;
    for (int r = 0; r < value_table_rows; r++)
        for (int k = 0; k < value_table_columns; k++) {
            // The centre pixel is in column columns / 2. With 11 columns that is k = 5, five cells
            // on either side; with 10 columns it is also k = 5, which leaves five cells to the
            // left and four to the right.
            const int x = cx - value_table_columns / 2 + k, y = cy - value_table_rows / 2 + r;
            // value_table_x0 is used as the left edge of the first column, but value_table_y0 as
            // the text baseline of the first row, not as its top.
            const std::string text = read_cell(window, magnify_width, value_table_x0 + k * w,
                                               value_table_y0 + r * w, fonts, value_cell_chars);
            const int want = value_of(x, y);
            // atoi skips the blanks in front of a number, so the comparison does not depend on how
            // the value is padded within its cell.
            if (atoi(text.c_str()) != want || text.find('?') != std::string::npos) {
                // Only the first wrong cell is described, while the count goes on, so that one
                // shifted table does not fill the report with hundreds of lines.
                if (wrong++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") shows '" + text +
                            "', the image holds " + std::to_string(want);
            }
        }
    v.check(wrong == 0, std::to_string(wrong) + " cells differ from the image, first " + first);
    // The region variables are shared by all the modes, so after drawing the table they have to
    // describe the table's columns and not those of a zoomed picture.
    v.check(mag_region_width == value_table_columns && mag_region_x == cx - value_table_columns / 2,
            "the region is the table's");
}

// Presses one of the Control window's Magnify-mode toggles ("toggle_values",
// "toggle_pixels", "toggle_pixels1" for 3-D) as a user would.
void choose_magnify_mode(viewer_driver &v, const char *toggle)
{
    // The leading asterisk is a loose binding, which finds the toggle at any depth below the
    // Control window, so the test does not depend on the nesting of its containers.
    const Widget w = controlWindow ? XtNameToWidget(controlWindow, (std::string("*") + toggle).c_str()) : nullptr;
    v.check(w && XtIsRealized(w), std::string("no toggle ") + toggle + " in the Control window");
    // An unrealized widget has no X window yet, so there would be nothing to click on.
    if (!w || !XtIsRealized(w)) return;
    Dimension width = 0, height = 0;
    // The size is asked for at run time because it depends on fonts and layout; half of each gives
    // a point well inside the toggle.
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    v.click(XtWindow(w), width / 2, height / 2, 1);
}

// The parameter is the depth of the screen. Each test writes an image into dir, hands it to
// run_viewer with a function that runs inside the viewer, where it can read the viewer's globals
// directly, and judges the returned report and error output.
class MagnifyViewer : public ::testing::TestWithParam<int> {
protected:
    // The depth's server, shared by the tests (each viewer is a process of
    // its own, and all it made there goes with it); this names it and stops nothing.
    xvfb_server server;
    // The test framework builds a new fixture for each test, so tests that use the same file name
    // do not meet in one directory.
    scratch_dir dir{"/tmp/vesk_magnify_XXXXXX"};

    void SetUp() override
    {
        // Skipping here, or a failed assertion below, also keeps the body of the test from
        // running, so the bodies can rely on a server and a directory.
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        const xvfb_server *shared = shared_xvfb_server(&why, 1280, 1024, VIEWER_FONT_PATH, GetParam());
        ASSERT_NE(shared, nullptr) << why;
        server.display_name = shared->display_name;
        ASSERT_FALSE(dir.path().empty());
    }

    // Three separate conditions: the session ran to its end, no v.check left a message, and Xlib
    // printed no protocol error. The last is needed because an X error can be printed without any
    // check failing.
    void expect_ok(const viewer_result &r)
    {
        EXPECT_TRUE(r.finished) << r.report;
        EXPECT_EQ(r.report, "") << r.err;
        EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    }
};

TEST_P(MagnifyViewer, TypedPositionShowsTheImageValuesInTheTable)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    expect_ok(run_viewer(server, {image}, [](viewer_driver &v) {
        choose_magnify_mode(v, "toggle_values");
        v.check(magnify_mode == MAGNIFY_VALUES, "the Values toggle did not choose the table");
        // Digits, a comma and Return typed into the image window.
        v.type_in(image_xwindow, 40, 40, "30,40\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        // Being viewable says nothing about the contents, so the viewer is given time to draw
        // before the pixels are read.
        v.settle();
        check_table(v, 30, 40);
        // At the image's corner the cells beyond the edge show 0.
        v.type_in(image_xwindow, 40, 40, "1 2\r");
        // Around 1,2 the left columns and upper rows fall outside the image: with 11 columns the
        // first one stands for x = 1 - 5 = -4, for which value_of gives 0.
        check_table(v, 1, 2);
    }));
}

TEST_P(MagnifyViewer, PixelsFollowTheImageAndTheWheelZoomsAboutThePointer)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    expect_ok(run_viewer(server, {image}, [](viewer_driver &v) {
        // The mode is set directly in the viewer's memory, before the typed position brings the
        // window up, so that the first picture is already drawn in it.
        magnify_mode = MAGNIFY_PIXELS;
        v.type_in(image_xwindow, 40, 40, "100 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        v.settle();
        v.check(mag_center_x == 100 && mag_center_y == 75, "centre not at the typed pixel");
        // The number of columns follows from the window width and the magnification, so the
        // expectation is computed and not fixed to one window size.
        v.check(magnification == 8 && mag_region_width == magnify_cells(magnify_width, 8),
                "region of " + std::to_string(mag_region_width) + " columns");

        // Each cell shows the colour of its image pixel.
        const std::vector<unsigned long> window = v.grab(magnify_xwindow, magnify_width, magnify_height);
        // The offset is the part of the first cell cut off by the window's edge. Cell j begins at
        // j * 8 - ox: with an offset of 3, cell 2 begins at 13 and is sampled at its middle, 17.
        const int ox = magnify_cell_offset(magnify_width, 8), oy = magnify_cell_offset(magnify_height, 8);
        int wrong = 0;
        for (int i = 0; i < mag_region_height; i++)
            for (int j = 0; j < mag_region_width; j++) {
                const int wx = j * 8 - ox + 4, wy = i * 8 - oy + 4;
                // The outer cells may be only partly visible; one whose middle lies outside the
                // window cannot be sampled.
                if (wx < 0 || wy < 0 || wx >= magnify_width || wy >= magnify_height) continue;
                const int32_t value = value_of(mag_region_x + j, mag_region_y + i);
                unsigned char px[4] = {0, 0, 0, 0};
                // The expected colour comes from the viewer's own mapping with its present
                // contrast limits, so this compares which image pixel is drawn where, not the
                // choice of colours.
                data_to_pixel(&value, px, 1, 1, contrast_min, contrast_max, ncolors);
                // With one byte per pixel the first byte is the whole pixel value. With four, the
                // bytes are joined with the lowest first, and the last one is made unsigned before
                // its shift so that it cannot run into a sign bit.
                unsigned long want = px[0];
                if (bytes_per_pixel == 4)
                    want = uint32_t(px[0] | px[1] << 8 | px[2] << 16 | uint32_t(px[3]) << 24);
                // A 24-bit pixel leaves one byte of the four without colour. Masking both sides
                // keeps that byte out of the comparison.
                if (bytes_per_pixel == 4) want &= red_mask | green_mask | blue_mask;
                unsigned long got = window[size_t(wy) * size_t(magnify_width) + size_t(wx)];
                if (bytes_per_pixel == 4) got &= red_mask | green_mask | blue_mask;
                if (got != want) wrong++;
            }
        v.check(wrong == 0, std::to_string(wrong) + " cells not in their pixel's colour");

        // The wheel about the middle of a cell two columns right, four rows down.
        const int px = magnify_width / 2 + 2 * 8, py = magnify_height / 2 + 4 * 8;
        // In these coordinates a whole number is the middle of a pixel, so adding 0.5 and rounding
        // down names the pixel: 101.6 and 102.4 both give 102. It uses the current magnification
        // and centre, so it must be called anew after each zoom.
        auto pixel_under_pointer = [&](int *x, int *y) {
            double fx = 0, fy = 0;
            magnify_to_image(px, py, &fx, &fy);
            *x = int(std::floor(fx + 0.5));
            *y = int(std::floor(fy + 0.5));
        };
        int x0 = 0, y0 = 0;
        pixel_under_pointer(&x0, &y0);
        // The pointer is 16 pixels right of and 32 below the window's middle. At 8 pixels per cell
        // that is 2 columns and 4 rows, hence 100 + 2 and 75 + 4.
        v.check(x0 == 102 && y0 == 79, "pixel under the pointer " + std::to_string(x0) + "," + std::to_string(y0));
        v.click(magnify_xwindow, px, py, 4);
        int x1 = 0, y1 = 0;
        pixel_under_pointer(&x1, &y1);
        // One click doubles the magnification. The pointer's 16 and 32 pixels are now worth only 1
        // column and 2 rows, so the centre has to move to about 101,77 to keep pixel 102,79 in its
        // place.
        v.check(magnification == 16, "wheel up: magnification " + std::to_string(magnification));
        v.check(x1 == x0 && y1 == y0,
                "zoom in moved the pixel under the pointer to " + std::to_string(x1) + "," + std::to_string(y1));
        v.click(magnify_xwindow, px, py, 5);
        pixel_under_pointer(&x1, &y1);
        v.check(magnification == 8, "wheel down: magnification " + std::to_string(magnification));
        v.check(x1 == x0 && y1 == y0, "zoom out moved the pixel under the pointer");
        // The centre is compared with whole pixels, so the two moves must cancel exactly, without
        // a rounding step left over.
        v.check(mag_center_x == 100 && mag_center_y == 75, "in and out again did not come back to the centre");

        // Button 2 drags the picture: three cells to the right shows three
        // pixels further left.
        v.drag(magnify_xwindow, 100, 100, 100 + 3 * 8, 100 - 2 * 8, 2);
        // The picture goes with the pointer and the centre goes the other way: 24 pixels right is
        // 3 cells, 100 - 3 = 97, and 16 pixels up is 2 cells, 75 + 2 = 77.
        v.check(mag_center_x == 97 && mag_center_y == 77,
                "pan to " + std::to_string(mag_center_x) + "," + std::to_string(mag_center_y));
    }));
}

// Cells of the zoomed picture that are not one colour: the ones with a value
// written in.
int cells_with_text(const std::vector<unsigned long> &window)
{
    // The layout is taken from the viewer's present magnification and region, so the picture
    // passed in must have been grabbed in that same state.
    const int mag = magnification, ox = magnify_cell_offset(magnify_width, mag),
              oy = magnify_cell_offset(magnify_height, mag);
    int marked = 0;
    for (int i = 0; i < mag_region_height; i++)
        for (int j = 0; j < mag_region_width; j++) {
            // Cells at the border are cut to the part inside the window, which keeps the indexes
            // below within the picture.
            const int x0 = std::max(0, j * mag - ox), y0 = std::max(0, i * mag - oy);
            const int x1 = std::min(magnify_width, (j + 1) * mag - ox),
                      y1 = std::min(magnify_height, (i + 1) * mag - oy);
            if (x1 <= x0 || y1 <= y0) continue;
            const unsigned long first = window[size_t(y0) * size_t(magnify_width) + size_t(x0)];
            bool uniform = true;
            // Both loops end at the first pixel that differs, so only the plain cells are read in
            // full.
            for (int y = y0; y < y1 && uniform; y++)
                for (int x = x0; x < x1 && uniform; x++)
                    uniform = window[size_t(y) * size_t(magnify_width) + size_t(x)] == first;
            marked += uniform ? 0 : 1;
        }
    return marked;
}

TEST_P(MagnifyViewer, CellValuesAreWrittenOnceThePointerRests)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    expect_ok(run_viewer(server, {image}, [](viewer_driver &v) {
        v.check(magnify_mode == MAGNIFY_PIXELS_VALUES, "the start-up mode is not pixels with values");
        // The beam-centre cross off the region, so that it marks no cell.
        beam_x_px = beam_y_px = -100000.0;
        // The start-up mode is kept here, unlike in the other pixel tests, because writing values
        // into the cells belongs to it.
        v.type_in(image_xwindow, 40, 40, "100 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        v.settle();
        // At magnification 8 and 16 the cells are too small for values.
        v.check(cells_with_text(v.grab(magnify_xwindow, magnify_width, magnify_height)) == 0,
                "values written at magnification 8");
        // The clicks take 8 to 16, 32 and 64. They are made at the window's middle so that the
        // centre stays at 100,75, which the drag below counts from.
        for (int i = 0; i < 3; i++) v.click(magnify_xwindow, magnify_width / 2, magnify_height / 2, 4);
        v.check(magnification == 64, "three wheel clicks up gave " + std::to_string(magnification));
        int shown = cells_with_text(v.grab(magnify_xwindow, magnify_width, magnify_height));
        // Half of the cells is enough, since a cell cut by the window's edge may show only a plain
        // part of itself.
        v.check(shown >= mag_region_width * mag_region_height / 2,
                "values not written at once at 64: " + std::to_string(shown) + " cells");
        // While the region is dragged the values wait for the pointer to rest.
        v.move_to(magnify_xwindow, 100, 100);
        // The drag is made step by step because the picture has to be read while the button is
        // still down.
        v.button(2, true);
        v.move_to(magnify_xwindow, 100 + 64, 100);
        // At magnification 64 a move of 64 pixels is a single cell, so the centre goes from 100 to
        // 99.
        v.check(mag_center_x == 99, "the drag moved the centre to " + std::to_string(mag_center_x));
        shown = cells_with_text(v.grab(magnify_xwindow, magnify_width, magnify_height));
        v.check(shown == 0, std::to_string(shown) + " cells with values during the drag");
        // The window is grabbed again on each try, for up to 10 seconds. The button is still held,
        // so it is the resting pointer and not the release that brings the values back.
        v.check(
            v.until([&] { return cells_with_text(v.grab(magnify_xwindow, magnify_width, magnify_height)) > 0; },
                    10.0),
            "the values never came after the pointer rested");
        v.button(2, false);
    }));
}

// A flat left half, varied values on the right.
int half_flat(int x, int y) { return x < 100 ? 20000 : varied(x, y) * 10; }

TEST_P(MagnifyViewer, HistogramKeysSetTheContrastOfWhatIsShown)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, half_flat);
    // -iscale 10: the flat half at 200000, beyond what the fields show as integers.
    expect_ok(run_viewer(server, {"-iscale", "10", image}, [](viewer_driver &v) {
        v.check(cmin_textField && cmax_textField, "the Control window has no contrast fields");
        magnify_mode = MAGNIFY_PIXELS;
        // Column 40 is 60 columns away from the varied half, which at magnification 8 is 480
        // window pixels, so the region does not reach into it.
        v.type_in(image_xwindow, 40, 40, "40 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        // "h" over the Magnify window: its region, all 200000.
        v.type_in(magnify_xwindow, 50, 50, "h");
        // The flat value is 20000 * 10 = 200000, so the lowest and highest values are equal. The
        // limits are set one below and one above it, which leaves a range that is not zero.
        v.check(contrast_min == 199999 && contrast_max == 200001,
                "flat region gave " + std::to_string(contrast_min) + ".." + std::to_string(contrast_max));
        // With two significant digits 199999 and 200001 look alike, so the fields show the same
        // text although the limits differ.
        v.check(field_text(cmin_textField) == "2.0e+05" && field_text(cmax_textField) == "2.0e+05",
                "fields '" + field_text(cmin_textField) + "' '" + field_text(cmax_textField) + "'");
        v.check(mag_hist_offset == hist_offset && mag_hist_factor == hist_factor,
                "the region's mapping not noted");
        // "h" over the image window: the whole frame is shown, both halves count.
        v.type_in(image_xwindow, 40, 40, "h");
        // The flat region alone gave a span of exactly 2, so a wider one shows that values from
        // the other half were counted.
        v.check(contrast_max > contrast_min && contrast_max - contrast_min > 2,
                "the visible image gave " + std::to_string(contrast_min) + ".." + std::to_string(contrast_max));
        // "m" anywhere: the Magnify window's region again.
        v.type_in(image_xwindow, 40, 40, "m");
        // The pointer is over the image window, yet the limits must be those of the Magnify
        // region, the same pair as before.
        v.check(contrast_min == 199999 && contrast_max == 200001, "m did not take the region");
    }));
}

void pointer_at(int *x, int *y)
{
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    // The position is asked from the server and is relative to the root window, so it also shows
    // moves that the viewer itself made. The other results are demanded by the call and not used.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &wx, &wy, &mask);
}

TEST_P(MagnifyViewer, ShiftButton2SetsTheBeamCentreAndArrowsMoveTheCircle)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    const viewer_result r = run_viewer(server, {image}, [](viewer_driver &v) {
        // The loop goes over the addresses of the globals, so a field made here is the one the
        // viewer will write to. Fields that already exist are kept.
        for (Widget *w : {&beam_x_textField, &beam_y_textField})
            if (!*w) *w = XmCreateTextField(settingWindow, const_cast<char *>("beam"), nullptr, 0);
        magnify_mode = MAGNIFY_PIXELS;
        v.type_in(image_xwindow, 40, 40, "100 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        // Shift + button 2 at a quarter into the centre cell's right neighbour.
        const int x = magnify_width / 2 - 4 + 8 + 2, y = magnify_height / 2 - 4 + 6;
        // A cell at magnification 8 begins half a pixel before its whole number. The point is 2 /
        // 8 into column 101, so 101 - 0.5 + 0.25 = 100.75, and 6 / 8 into row 75, so 75 - 0.5 +
        // 0.75 = 75.25.
        v.move_to(magnify_xwindow, x, y);
        // Shift has to be down before the button, because the button event carries the modifiers
        // held at that moment. It is let go afterwards so that later keys and clicks are plain
        // ones.
        v.input().key_state(XK_Shift_L, true);
        v.button(2, true);
        v.button(2, false);
        v.input().key_state(XK_Shift_L, false);
        v.settle();
        v.check(std::fabs(beam_x_px - 100.75) < 1e-9 && std::fabs(beam_y_px - 75.25) < 1e-9,
                "beam centre " + std::to_string(beam_x_px) + "," + std::to_string(beam_y_px));
        // The fields show the whole part only: 100.75 reads 100, where rounding would have given
        // 101.
        v.check(field_text(beam_x_textField) == "100" && field_text(beam_y_textField) == "75",
                "beam fields '" + field_text(beam_x_textField) + "' '" + field_text(beam_y_textField) + "'");

        // A line band: an arrow key moves the pointer only.
        rb_mode = RB_LINE;
        v.move_to(magnify_xwindow, 100, 100);
        int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
        pointer_at(&px0, &py0);
        v.key(XK_Right);
        v.key(XK_Down);
        pointer_at(&px1, &py1);
        // Root coordinates grow to the right and downwards, so one press of each key adds one to
        // each.
        v.check(px1 == px0 + 1 && py1 == py0 + 1, "the arrows did not move the pointer by one pixel");

        // A circle band about its press point: the arrows move its centre too.
        rb_mode = RB_CIRCLE_ABOUT_PRESS;
        v.drag(magnify_xwindow, 120, 120, 150, 120, 1);
        // The press at 120,120 is the centre, and the release 30 pixels to its right gives the
        // radius.
        v.check(mag_circle_center_x == 120 && mag_circle_radius == 30, "circle band not drawn about the press");
        // Marks the place in the error output after which the text printed for the arrow keys
        // begins; what the drag printed before it is left out.
        fprintf(stderr, "--arrows--\n");
        v.key(XK_Left);
        v.key(XK_Up);
        v.check(mag_circle_center_x == 119 && mag_circle_center_y == 119, "the arrows did not move the circle");
        rb_mode = RB_LINE;
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "");
    // The new centre in image pixels, the radius in whole pixels (30 / 8).
    double cx = 0, cy = 0;
    const size_t at = r.err.find("--arrows--\n");
    // This has to stop the test, since the position is added to a pointer into the text below.
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(sscanf(r.err.c_str() + at, "--arrows--\nCenter: %lf %lf Radius: 3.0\nCenter:", &cx, &cy), 2)
        << r.err;
}

TEST_P(MagnifyViewer, TheMainWindowUnmappedIsIconified)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    expect_ok(run_viewer(server, {image}, [](viewer_driver &v) {
        const Window shell = XtWindow(main_shell);
        v.check(main_iconified == 0, "iconified at start");
        // Unmapping the shell's window directly gives the viewer the same event as being
        // iconified.
        XUnmapWindow(display, shell);
        // The flag changes only when the viewer handles the event from the server, so it is polled
        // for up to 10 seconds and not read at once.
        v.check(v.until([] { return main_iconified == 1; }, 10.0), "unmapping did not note the icon state");
        XMapWindow(display, shell);
        v.check(v.until([] { return main_iconified == 0; }, 10.0), "mapping again did not clear it");
    }));
}

TEST_P(MagnifyViewer, KeysPrintTheHelpAndTogglePredictions)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    const viewer_result r = run_viewer(server, {image}, [](viewer_driver &v) {
        v.check(showPredtoggleButton != nullptr, "the Predictions window has no show toggle");
        // The state at the start is read, not assumed, and the second key brings it back, so the
        // test holds whichever way the toggle begins.
        const bool before = XmToggleButtonGetState(showPredtoggleButton);
        v.type_in(image_xwindow, 40, 40, "p");
        v.check(XmToggleButtonGetState(showPredtoggleButton) != before, "p did not switch the toggle");
        v.type_in(image_xwindow, 40, 40, "P");
        v.check(XmToggleButtonGetState(showPredtoggleButton) == before, "P did not switch it back");

        fprintf(stderr, "--image--\n");
        v.type_in(image_xwindow, 40, 40, "?");
        // The second help needs the Magnify window, which a typed position brings up.
        v.type_in(image_xwindow, 40, 40, "100 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        fprintf(stderr, "--magnify--\n");
        v.type_in(magnify_xwindow, 20, 20, "?");
        fprintf(stderr, "--end--\n");
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "");
    const std::string image_help = "\nf - Raise File Load Window\nh - Adjust histogram contrast (Image Window)\n"
                                   "m - Adjust histogram contrast (Magnify Window)\n"
                                   "p - Toggle prediction display on / off\n"
                                   "r - Reset orientation of 3-D display \nArrow Keys - Adjust cursor\n";
    // Over the Magnify window "h" already means that window's region, so the list has one
    // histogram line where the image window's has two.
    const std::string magnify_help = "\nf - Raise File Load Window\nh - Adjust histogram contrast\n"
                                     "p - Toggle prediction display on / off\n"
                                     "r - Reset orientation of 3-D display \nArrow Keys - Adjust cursor\n";
    // The text is searched for as one piece, so nothing else may be printed between the marks, not
    // even while the position is typed and the window opens.
    EXPECT_NE(r.err.find("--image--\n" + image_help + "--magnify--\n" + magnify_help + "--end--"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("For 3-D with OpenGL"), std::string::npos);
}

// Window pixels of one colour.
size_t pixels_of(const std::vector<unsigned long> &window, unsigned long pixel)
{
    size_t n = 0;
    for (unsigned long p : window) n += p == pixel;
    return n;
}

TEST_P(MagnifyViewer, SpotsAreShownMagnifiedAndTheKeyPHidesThem)
{
    const std::string image = write_smv(dir.path(), "varied.img", 200, 150, varied);
    // A spot near the middle of the region, one at its edge, one far outside it.
    const std::string spots = dir.path() + "/spots.vsk";
    FILE *f = fopen(spots.c_str(), "w");
    ASSERT_TRUE(f);
    fprintf(f, "102 77 10\n95 70 10\n10 10 10\n");
    // Closing the file writes out the buffered lines, which must be on disk before the viewer is
    // started.
    fclose(f);
    expect_ok(run_viewer(server, {image, spots}, [](viewer_driver &v) {
        v.check(predictions.count == 3 && predictions_shown == 1, "the spot list was not loaded and shown");
        magnify_mode = MAGNIFY_PIXELS;
        v.type_in(image_xwindow, 40, 40, "100 75\r");
        v.check(v.until(magnify_shown), "the Magnify window did not show");
        v.settle();
        // Without a box size in the list each spot gets a box of 7 x 7 image
        // pixels, 56 window pixels at magnification 8, drawn 2 pixels wide.
        auto box_at = [](const prediction &p, int *left, int *top) {
            double mx = 0, my = 0;
            // The conversion to int drops the fraction: for a spot at 102,77 the corner is 99.5
            // and 74.5, cut to 99 and 74. Seven pixels from there end at 105 and 80, three on each
            // side of the spot.
            image_to_magnify(double(int(p.x - 3.5 + 1)), double(int(p.y - 3.5 + 1)), &mx, &my);
            *left = int(mx + 0.5);
            *top = int(my + 0.5);
        };
        auto box_drawn = [&](const std::vector<unsigned long> &window, const prediction &p) {
            int left = 0, top = 0;
            box_at(p, &left, &top);
            const int W = 7 * magnification;
            // The middles of the four sides, where the window shows them.
            const int points[4][2] = {
                {left + W / 2, top}, {left + W / 2, top + W}, {left, top + W / 2}, {left + W, top + W / 2}};
            int seen = 0, inside = 0;
            for (const auto &pt : points) {
                // A box at the region's edge may have sides outside the window; only the visible
                // ones are judged.
                if (pt[0] < 0 || pt[1] < 0 || pt[0] >= magnify_width || pt[1] >= magnify_height) continue;
                inside++;
                seen += window[size_t(pt[1]) * size_t(magnify_width) + size_t(pt[0])] == blue_pixel;
            }
            // At least one side must be visible, or a box wholly outside the window would pass
            // with nothing seen.
            return inside > 0 && seen == inside;
        };
        const auto with = v.grab(magnify_xwindow, magnify_width, magnify_height);
        v.check(box_drawn(with, predictions.items[0]), "no box about the spot in the middle");
        v.check(box_drawn(with, predictions.items[1]), "no box about the spot at the edge");
        const size_t blue = pixels_of(with, blue_pixel);
        // An outline one pixel wide and 56 to a side has about 4 * 56 = 224 pixels, so more than
        // that shows the wider lines or a second box.
        v.check(blue > size_t(4 * 56), "only " + std::to_string(blue) + " box pixels");

        // "p" hides them from the Magnify window, "p" again brings them back.
        v.type_in(magnify_xwindow, 20, 20, "p");
        v.check(predictions_shown == 0, "p did not hide the spots");
        const auto without = v.grab(magnify_xwindow, magnify_width, magnify_height);
        v.check(pixels_of(without, blue_pixel) == 0, "boxes left in the Magnify window after p");
        v.type_in(magnify_xwindow, 20, 20, "p");
        v.check(predictions_shown == 1, "p again did not show the spots");
        // The whole picture is compared, so switching the spots off and on must leave the centre,
        // the contrast and the rest of the drawing as they were.
        v.check(v.grab(magnify_xwindow, magnify_width, magnify_height) == with, "the boxes did not come back");

        // The table of values and the 3-D view show no spots.
        for (int mode : {MAGNIFY_VALUES, MAGNIFY_3D}) {
            // The new mode takes effect with the next typed position. The spots are still switched
            // on at this point, so their absence comes from the mode.
            magnify_mode = mode;
            v.type_in(image_xwindow, 40, 40, "100 75\r");
            v.check(pixels_of(v.grab(magnify_xwindow, magnify_width, magnify_height), blue_pixel) == 0,
                    "spots drawn in mode " + std::to_string(mode));
        }
    }));
}

// The 3-D view: its picture changes with a button-1 drag and comes back with "r".
void turn_and_reset(viewer_driver &v, bool surface)
{
    choose_magnify_mode(v, "toggle_pixels1");
    v.check(magnify_mode == MAGNIFY_3D, "the 3-D toggle did not choose the 3-D view");
    v.type_in(image_xwindow, 40, 40, "100 75\r");
    v.check(v.until(magnify_shown), "the Magnify window did not show");
    v.settle();
    // A surface or mesh needs at least two points each way. The first element is the region's
    // upper left pixel, which ties the heights to the right place in the image.
    v.check(mag_region_width > 1 && mag_region_height > 1 &&
                mag_region_data[0] == value_of(mag_region_x, mag_region_y),
            "the region's values were not taken");
    // This picture is the reference for all the comparisons below, so it is taken before anything
    // is turned or switched.
    const auto first = v.grab(magnify_xwindow, magnify_width, magnify_height);
    // A picture: neither empty nor one colour.
    size_t differing = 0;
    for (unsigned long p : first) differing += p != first[0];
    // More than a fiftieth of the pixels must differ from the one in the corner; a few stray
    // pixels would not count as a picture.
    v.check(differing > first.size() / 50, "the 3-D view drew nothing (" + std::to_string(differing) + " pixels)");
    if (!surface) {
        // The wire mesh: light lines on the dark ground.
        size_t lines = 0;
        for (unsigned long p : first) lines += p == background_pixel;
        // The lower bound rules out an almost empty view. The upper one rules out a window filled
        // with the line colour, as lines must leave most of the ground free.
        v.check(lines > 200 && lines < first.size() / 2, "wire mesh of " + std::to_string(lines) + " line pixels");
    }
    v.drag(magnify_xwindow, magnify_width / 2, magnify_height / 2, magnify_width / 2 + 60, magnify_height / 2 + 30,
           1);
    const auto turned = v.grab(magnify_xwindow, magnify_width, magnify_height);
    v.check(turned != first, "a drag did not turn the view");
    v.type_in(magnify_xwindow, 10, 10, "r");
    const auto reset = v.grab(magnify_xwindow, magnify_width, magnify_height);
    // The match is pixel for pixel, so "r" has to restore the first orientation completely and
    // drawing the same view twice must give the same picture.
    v.check(reset == first, "r did not bring the first view back");
    if (!surface) return;
    // The surface's switches: lines instead of cells, lighting; each back again.
    for (const char *key : {"w", "l"}) {
        // Each key is pressed twice before the next one is tried, so both start from the reference
        // picture and their effects do not mix.
        v.type_in(magnify_xwindow, 10, 10, key);
        v.check(v.grab(magnify_xwindow, magnify_width, magnify_height) != first,
                std::string(key) + " did not change the surface");
        v.type_in(magnify_xwindow, 10, 10, key);
        v.check(v.grab(magnify_xwindow, magnify_width, magnify_height) == first,
                std::string(key) + " twice did not bring the surface back");
    }
}

TEST_P(MagnifyViewer, WireMeshTurnsAndResets)
{
    const std::string image = write_smv(dir.path(), "spot.img", 200, 150, spot);
    expect_ok(run_viewer(server, {image}, [](viewer_driver &v) {
        v.check(use_gl == 0, "OpenGL in use without -gl");
        turn_and_reset(v, false);
    }));
}

// Each test of the fixture runs once per depth, and the function names the runs Depth24 and
// Depth8.
INSTANTIATE_TEST_SUITE_P(Depths, MagnifyViewer, ::testing::Values(24, 8),
                         [](const ::testing::TestParamInfo<int> &i) { return "Depth" + std::to_string(i.param); });

// This stands outside the fixture and starts its own 24-bit server, so the OpenGL surface is not
// run at depth 8.
TEST(MagnifyOpenGL, SurfaceTurnsAndResetsWithoutXErrors)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) << why;
    scratch_dir dir{"/tmp/vesk_magnify_XXXXXX"};
    const std::string image = write_smv(dir.path(), "spot.img", 200, 150, spot);
    const viewer_result r = run_viewer(server, {"-gl", image}, [](viewer_driver &v) {
        // The option alone does not prove that OpenGL is in use, so the flag is read after the
        // start; otherwise the surface checks below would be made on the wire mesh.
        v.check(use_gl == 1, "-gl is off after the start: no GLX");
        turn_and_reset(v, true);
        fprintf(stderr, "--help--\n");
        v.type_in(magnify_xwindow, 10, 10, "?");
    });
    EXPECT_TRUE(r.finished) << r.report;
    EXPECT_EQ(r.report, "") << r.err;
    EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("GLX Extension not supported"), std::string::npos) << r.err;
    // The OpenGL keys must follow directly after the common list, the counterpart of the test
    // without -gl, where this part must be absent.
    EXPECT_NE(r.err.find("Arrow Keys - Adjust cursor\n\nFor 3-D with OpenGL:\nl - Toggle lighting on / off\n"
                         "s - Toggle smoothing on / off\nw - Toggle wire mesh / surface\n"),
              std::string::npos)
        << r.err;
}

TEST(FontFallback, MissingFontsFallBackToFixedWithTheirMessages)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    // The font path holds a single directory, so "fixed" can be found while the other families
    // asked for below are missing.
    ASSERT_TRUE(server.start(&why, 320, 240, "/usr/share/fonts/X11/misc")) << why;
    Display *saved = display;
    // load_font_with_fallback takes only a name and works on the global display. This test runs
    // without a viewer, so the global is pointed at the small server for its duration and put back
    // at the end.
    display = XOpenDisplay(server.display_name.c_str());
    ASSERT_NE(display, nullptr);
    struct font_case {
        const char *name, *message;
    } cases[] = {
        {"fixed", ""},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", ""},
        {"no-such-font", "vesk: Unable to open font: \"no-such-font\" Trying: \"fixed\"...\n"},
        // A lucidatypewriter face whose stand-in the server lacks as well.
        {"-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1",
         "vesk: Unable to open font: \"-*-lucidatypewriter-bold-r-*-*-*-120-75-75-*-*-iso8859-1\" Trying: "
         "\"fixed\"...\n"},
        {nullptr, "vesk: unable To open font \"*courier-medium-r-*-10-*\", trying \"fixed\"...\n"},
    };
    // A font that is found prints nothing. A null name makes the function try a courier pattern of
    // its own, which has a message with different wording, and it needs the replacement text
    // because a null pointer cannot be printed.
    for (const font_case &c : cases) {
        // Capturing must end before it can begin again, so each round reads its text before the
        // next one starts.
        testing::internal::CaptureStderr();
        XFontStruct *font = load_font_with_fallback(c.name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << (c.name ? c.name : "(none)");
        // Even when the requested font is missing the result must be usable, since the fallback is
        // loaded in its place. It is freed while its display is still open.
        EXPECT_NE(font, nullptr);
        if (font) XFreeFont(display, font);
    }
    XCloseDisplay(display);
    display = saved;
}

}  // namespace

}  // namespace test_magnify_xvfb
