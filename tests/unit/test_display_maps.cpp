// Coordinate maps of the image and Magnify windows, the fitted scale and the
// shown size, the resolution/radius pair, and the readout's pure parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/readout.h"
#include "scoped_global.h"

namespace test_display_maps {

// The y offset and the row differ from the x offset and the column by fixed amounts, so a map that
// swapped the axes would fail. Negative columns and offsets force flooring instead of truncation:
// at scale 3 and offset -3, window x -8 gives -5/3, which must become pixel -2, not -1.
TEST(WindowMaps, EveryWindowPixelOverAnImagePixelNamesIt)
{
    // At integer enlargements every window pixel of an image pixel's cell maps
    // back to that pixel; the old half-to-even rounding sent the first window
    // pixel of every odd image pixel at full size to its left neighbour.
    for (int s : {1, 2, 3, 4, 7}) {
        for (int ox : {0, 5, -3}) {
            scoped_global<double> sf(scale_factor, s);
            scoped_global<int> x0(image_offset_x, ox), y0(image_offset_y, ox + 1);
            for (int ix = -2; ix < 40; ix++) {
                int wx, wy;
                image_to_window(ix, ix + 3, &wx, &wy);
                EXPECT_EQ(wx, ix * s + ox);
                for (int k = 0; k < s; k++) {
                    // The start values lie outside the tested range of pixels, so an output that
                    // the map leaves unwritten fails the comparison.
                    int bx = -999, by = -999;
                    window_to_image(wx + k, wy + k, &bx, &by);
                    ASSERT_EQ(bx, ix) << "scale " << s << " offset " << ox << " k " << k;
                    ASSERT_EQ(by, ix + 3) << "scale " << s << " offset " << ox << " k " << k;
                }
            }
        }
    }
}

// The trip starts from the window here because, below full size, several image pixels share one
// window pixel and an image-to-window-to-image trip could not return to its start. Whichever image
// pixel is picked must still fall back on the same window pixel.
TEST(WindowMaps, ReducedScalesRoundTripEveryWindowPixel)
{
    // Scales such as 0.3 and 0.237 have no exact binary form, so a product may land just beside a
    // whole number. These values catch rounding that slips to the neighbouring window pixel.
    for (double s : {1.0, 0.5, 0.25, 0.1, 0.3, 0.237, 0.01}) {
        scoped_global<double> sf(scale_factor, s);
        scoped_global<int> x0(image_offset_x, 17), y0(image_offset_y, 4);
        // The walk begins at the image's own corner on both axes: x starts at the offset 17, and
        // 17 - 13 gives the y offset 4.
        for (int wx = 17; wx < 17 + 300; wx++) {
            int ix, iy, bx, by;
            window_to_image(wx, wx - 13, &ix, &iy);
            image_to_window(ix, iy, &bx, &by);
            ASSERT_EQ(bx, wx) << "scale " << s;
            ASSERT_EQ(by, wx - 13) << "scale " << s;
        }
    }
}

// The fractional map subtracts half a pixel after dividing by the scale. Window x 12 gives (12 -
// 10) / 4 - 0.5 = 0, and x 30 gives 20 / 4 - 0.5 = 4.5, the edge between pixels 4 and 5.
TEST(WindowMaps, FractionalPositionHasPixelCentresAtIntegers)
{
    scoped_global<double> sf(scale_factor, 4.0);
    scoped_global<int> x0(image_offset_x, 10), y0(image_offset_y, 20);
    double x, y;
    window_to_image_frac(10 + 2, 20 + 2, &x, &y);  // middle of pixel (0, 0)
    EXPECT_DOUBLE_EQ(x, 0.0);
    EXPECT_DOUBLE_EQ(y, 0.0);
    window_to_image_frac(10 + 4 * 5, 20 + 4 * 3, &x, &y);  // corner of (5, 3)
    EXPECT_DOUBLE_EQ(x, 4.5);
    EXPECT_DOUBLE_EQ(y, 2.5);
}

// Unequal sides of 7 and 5 make a confusion of width and height visible. All eight combinations of
// origin and fast axis must be invertible, in pixels and in mm.
TEST(UserMaps, RoundTripForEveryOriginAndFastAxis)
{
    scoped_global<int> w(image_width, 7), h(image_height, 5);
    scoped_global<double> p(pixel_size, 0.172);
    for (int origin = 1; origin <= 4; origin++) {
        for (int fast : {1, 2}) {
            // Pixel and mm conventions are separate globals. They are set alike here because the
            // mm checks below derive their expected values from the user pixel.
            scoped_global<int> op(scan_origin_px, origin), fp(fast_scan_px, fast);
            scoped_global<int> om(scan_origin_mm, origin), fm(fast_scan_mm, fast);
            // One counter for each of the 7 x 5 pixels. Exactly one hit everywhere proves that no
            // two image pixels share a user pixel and none is left out.
            std::vector<int> seen(35, 0);
            for (int y = 0; y < 5; y++) {
                for (int x = 0; x < 7; x++) {
                    double ux, uy, bx, by, mx, my;
                    pixel_to_user_pixel(x, y, &ux, &uy);
                    // The user pixel is a permutation of the image pixels.
                    const int uw = fast == 1 ? 7 : 5;
                    // These are ASSERTs because ux goes into the index of seen next; the row
                    // length is 5 instead of 7 when the fast axis is vertical.
                    ASSERT_GE(ux, 0);
                    ASSERT_LT(ux, uw);
                    seen[size_t(uy * uw + ux)]++;
                    user_pixel_to_pixel(ux, uy, &bx, &by);
                    EXPECT_DOUBLE_EQ(bx, x);
                    EXPECT_DOUBLE_EQ(by, y);
                    pixel_to_mm(x, y, &mx, &my);
                    // The mm position is the user pixel's centre.
                    EXPECT_NEAR(mx, (ux + 0.5) * 0.172, 1e-12) << origin << "/" << fast;
                    EXPECT_NEAR(my, (uy + 0.5) * 0.172, 1e-12) << origin << "/" << fast;
                    mm_to_pixel(mx, my, &bx, &by);
                    EXPECT_NEAR(bx, x, 1e-9);
                    EXPECT_NEAR(by, y, 1e-9);
                }
            }
            for (int c : seen) EXPECT_EQ(c, 1);
        }
    }
    // Origin 4, fast axis vertical, 100 x 50 image: (10, 20) -> (29, 89).
    scoped_global<int> w2(image_width, 100), h2(image_height, 50);
    // These guards override the globals for a hand-worked case: both axes are reversed and
    // swapped, so ux = 50 - 1 - 20 = 29 and uy = 100 - 1 - 10 = 89.
    scoped_global<int> op(scan_origin_px, 4), fp(fast_scan_px, 2);
    double ux, uy;
    pixel_to_user_pixel(10, 20, &ux, &uy);
    EXPECT_EQ(ux, 29);
    EXPECT_EQ(uy, 89);
}

// Image coordinates are whole numbers at pixel centres, so a cell's top left corner maps back to x
// - 0.5, and adding half the magnification reaches x itself. Even and odd window sizes are both
// tried, since halving an odd size loses a half.
TEST(MagnifyMaps, CellCornersAndCentresRoundTrip)
{
    for (int M : {1, 2, 5, 8, 16}) {
        for (int size : {100, 101, 257}) {
            scoped_global<int> m(magnification, M);
            scoped_global<int> mw(magnify_width, size), mh(magnify_height, size - 7);
            scoped_global<int> cx(mag_center_x, 500), cy(mag_center_y, 40);
            // Steps of 3 from 480 pass over 500, so the centre pixel gets its own check after the
            // loop.
            for (int x = 480; x <= 520; x += 3) {
                double mx, my, bx, by;
                image_to_magnify(x, x - 460, &mx, &my);
                magnify_to_image(mx, my, &bx, &by);  // the cell's corner
                EXPECT_NEAR(bx, x - 0.5, 1e-9);
                EXPECT_NEAR(by, x - 460 - 0.5, 1e-9);
                magnify_to_image(mx + M / 2.0, my + M / 2.0, &bx, &by);  // its centre
                EXPECT_NEAR(bx, x, 1e-9);
                EXPECT_NEAR(by, x - 460, 1e-9);
            }
            // The centre pixel's cell covers the middle of the window.
            double mx, my;
            // The bounds are half open: with magnification 5 and size 101, the cell's left edge
            // may be at most 50 and its right edge must lie beyond 50.
            image_to_magnify(500, 40, &mx, &my);
            EXPECT_LE(mx, size / 2);
            EXPECT_GT(mx + M, size / 2);
        }
    }
}

// The pair follows Bragg's law with the detector at right angles to the beam. At wavelength 1 and
// resolution 1.0, sin(theta) is 0.5 and the ray leaves at 60 degrees; at 0.8 it leaves at about 77
// degrees, still short of the 90 where no radius exists.
TEST(ResolutionMaps, RadiusAndResolution)
{
    scoped_global<double> l(wavelength, 1.0), d(crystal_distance, 200.0), p(pixel_size, 0.1);
    for (double res : {50.0, 10.0, 3.0, 2.0, 1.5, 1.0, 0.8}) {
        const double r = resolution_to_radius(res);
        EXPECT_GT(r, 0);
        EXPECT_NEAR(radius_to_resolution(r), res, 1e-9 * res);
        // A negative radius counts by its magnitude.
        EXPECT_NEAR(radius_to_resolution(-r), res, 1e-9 * res);
    }
    // Zero stands for "no resolution" at the beam centre, where the true value would be infinite.
    // Callers must treat 0.0 as a marker, not as a very fine resolution.
    EXPECT_EQ(radius_to_resolution(0), 0.0);
    // Here sin(theta) is 0.833, so the ray is turned by about 113 degrees and never meets the
    // detector. The huge radius stands in for that.
    EXPECT_EQ(resolution_to_radius(0.6), 10000000000.0);  // beyond 90 degrees
    // A zero distance must also give the 0.0 marker, even for a radius that is otherwise valid.
    scoped_global<double> d0(crystal_distance, 0.0);
    EXPECT_EQ(radius_to_resolution(100), 0.0);
    scoped_global<int> ih(image_height, 10);
    EXPECT_EQ(row_in_image(0), 1);
    EXPECT_EQ(row_in_image(9), 1);
    EXPECT_EQ(row_in_image(10), 0);
    EXPECT_EQ(row_in_image(-1), 0);
}

// The scale is the smaller of the two window/image ratios, rounded to three decimals and kept at
// 0.01 or more. For 4150 x 4371 in 1000 x 1000 the ratios are 0.241 and 0.22878, giving 0.229.
// Rounding up makes the shown height 1000.96, hence 1001, one more than the window: code using the
// shown size must not assume that it fits.
TEST(DisplayScale, FittedScaleAndShownSize)
{
    struct Case {
        int iw, ih, ww, wh;
        float scale;
        int sw, sh;
    } cases[] = {
        {100, 100, 350, 200, 2.0f, 200, 200},        {4000, 3000, 400, 400, 0.1f, 400, 300},
        {100000, 10, 600, 600, 0.01f, 1000, 1},  // 0.006 is raised to 0.01
        {4150, 4371, 1000, 1000, 0.229f, 950, 1001}, {3, 3, 7, 7, 2.333f, 7, 7},
    };
    for (auto &c : cases) {
        scoped_global<int> w(image_window_width, c.ww), h(image_window_height, c.wh);
        const float s = fitted_scale(c.iw, c.ih);
        EXPECT_FLOAT_EQ(s, c.scale) << c.iw << "x" << c.ih;
        EXPECT_EQ(shown_side(c.iw, s), c.sw);
        EXPECT_EQ(shown_side(c.ih, s), c.sh);
    }
    // Halves go to the even neighbour; never below 1.
    EXPECT_EQ(shown_side(5, 0.5f), 2);
    EXPECT_EQ(shown_side(7, 0.5f), 4);
    EXPECT_EQ(shown_side(1, 0.1f), 1);
}

// The threshold is a percentage and the limit is inclusive: 25 holds at scale 0.25 but not at 0.3.
// A threshold of 0 does not hold even at 0.1.
TEST(DisplayScale, SmoothingRule)
{
    struct Case {
        int threshold;
        float scale;
        int holds;
    } cases[] = {
        {0, 0.1f, 0}, {25, 0.25f, 1}, {25, 0.3f, 0}, {50, 0.5f, 1}, {50, 0.6f, 0}, {100, 1.0f, 1},
    };
    for (auto &c : cases) {
        scoped_global<int> t(smooth_threshold, c.threshold);
        EXPECT_EQ(smoothing_threshold_holds(c.scale), c.holds) << c.threshold << " " << c.scale;
    }
}

// Each source pixel becomes a 3 x 3 block. For example, row 4, column 7 of the result comes from
// source row 1, column 2, which is 6. Distinct source values make a wrong row or column show up.
TEST(DisplayScale, EnlargementReplicatesPixels)
{
    const uint16_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    uint16_t dst[9 * 6];
    enlarge_pixels(reinterpret_cast<const unsigned char *>(src), 3, 2, 2, reinterpret_cast<unsigned char *>(dst),
                   9, 6, 3.0f);
    for (int r = 0; r < 6; r++)
        for (int k = 0; k < 9; k++) ASSERT_EQ(dst[r * 9 + k], src[(r / 3) * 3 + k / 3]) << r << "," << k;
}

// I/sigma loses its decimal only when the intensity has six digits and the ratio is at least 10:
// 99999 keeps [12.3], and 500000 with 9.99 keeps its decimal and prints as [10.0]. The glyph flag
// chooses between "^A" and " A" as the unit.
TEST(Readout, LineFormats)
{
    struct Case {
        int value;
        float isigma, resolution;
        int glyph;
        const char *line1;
    } cases[] = {
        {123456, 12.34f, 2.5f, 1, "I: 123456 [12], 2.50^A"},
        {99999, 12.34f, 2.5f, 1, "I: 99999 [12.3], 2.50^A"},
        {500000, 9.99f, 1.234f, 1, "I: 500000 [10.0], 1.23^A"},
        {123456, 12.34f, 2.5f, 0, "I: 123456 [12], 2.50 A"},
        {-1, 0.0f, 99.999f, 0, "I: -1 [0.0], 100.00 A"},
    };
    for (auto &c : cases) {
        char lines[3][READOUT_LINE_SIZE];
        format_readout_lines(c.value, c.isigma, c.resolution, 1.25, 300.04, 10, 21, c.glyph, lines);
        EXPECT_STREQ(lines[0], c.line1);
        // 1.25 is exact in binary, so printf rounds the tie to the even digit and prints 1.2.
        EXPECT_STREQ(lines[1], "   Mm: 1.2,300.0");
        EXPECT_STREQ(lines[2], "Pixel: 10,21");
    }
    // Extreme values stay inside the fixed lines.
    char lines[3][READOUT_LINE_SIZE];
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    // The user pixel 1e20 must be clamped before conversion, since converting an out-of-range
    // double to int is undefined in C++.
    format_readout_lines(-2147483647 - 1, 3e38f, 3e38f, 1e300, -1e300, 1e20, -1e20, 1, lines);
    for (auto &l : lines) EXPECT_LT(strlen(l), READOUT_LINE_SIZE);
    EXPECT_STREQ(lines[2], "Pixel: 2147483647,-2147483648");
    // Truncation toward zero of the user pixel.
    format_readout_lines(0, 0, 0, 0, 0, 3.9, -0.9, 1, lines);
    // -0.9 becomes a plain 0, without a minus sign.
    EXPECT_STREQ(lines[2], "Pixel: 3,0");
}

// Both results keep unchanged characters as blanks, so that they can be placed at the same origin
// as the full line. In "2.50^A" to "2.51^A" the caret after the changed digit is repeated although
// it is equal in both texts. When the lengths differ, each result follows its own text: "9,9" is
// erased and "10,9" drawn from column 7.
TEST(Readout, OnlyChangedCharactersAreRedrawn)
{
    struct Case {
        const char *old_text, *new_text, *draw, *erase;
    } cases[] = {
        {"Pixel: 10,20", "Pixel: 10,21", "           1", "           0"},
        {"I: 5 [1.0], 2.50^A", "I: 5 [1.0], 2.51^A", "               1^ ", "               0^ "},
        {"Pixel: 9,9", "Pixel: 10,9", "       10,9", "       9,9"},
        {"Pixel: 10,9", "Pixel: 9,9", "       9,9", "       10,9"},
        {"", "Pixel: 1,2", "Pixel: 1,2", ""},
    };
    for (auto &c : cases) {
        char draw[READOUT_LINE_SIZE], erase[READOUT_LINE_SIZE];
        readout_difference(c.old_text, c.new_text, draw, erase, sizeof draw);
        EXPECT_STREQ(draw, c.draw) << c.old_text << " -> " << c.new_text;
        EXPECT_STREQ(erase, c.erase) << c.old_text << " -> " << c.new_text;
    }
    // A small capacity cuts, never overflows.
    char draw[4], erase[4];
    readout_difference("abcdefgh", "ABCDEFGH", draw, erase, sizeof draw);
    EXPECT_STREQ(draw, "ABC");
    EXPECT_STREQ(erase, "abc");
}

// The offsets give the drawing area's origin relative to the visible area, so they are subtracted
// to get drawing coordinates. The results are then limited to the drawing area, as the cases with
// a shorter or shifted area show.
TEST(Readout, LinesStayInsideTheDrawingArea)
{
    const int widths[3] = {170, 140, 120};
    int x[3], y[3];
    // Drawing area at (0, 0) as large as the visible area.
    readout_positions(10, widths, 0, 0, 800, 600, 600, x, y);
    EXPECT_EQ(x[0], 5);
    EXPECT_EQ(y[0], 20);        // A + 10: the top line clears the corner
    EXPECT_EQ(y[1], 600 - 35);  // wh - 3.5A
    EXPECT_EQ(y[2], 600 - 20);  // wh - 2A
    // A visible area taller than the drawing area: the bottom lines are pulled up.
    readout_positions(10, widths, 0, 0, 800, 300, 600, x, y);
    EXPECT_EQ(y[2], 300 - 20);
    EXPECT_EQ(y[1], 300 - 35);
    // A drawing area scrolled right and down inside a larger visible area.
    readout_positions(10, widths, 300, 200, 300, 200, 800, x, y);
    // Unlimited, the last line would be at 800 - 20 - 200 = 580, far below a drawing area 200
    // high.
    for (int k = 0; k < 3; k++) {
        EXPECT_GE(x[k], 5);
        EXPECT_LE(x[k], 300 - widths[k] - 10);
        EXPECT_GE(y[k], 10 + 10);
    }
    // The drawing area moved left: the lines follow the visible area's edge.
    readout_positions(12, widths, -400, -100, 2000, 2000, 700, x, y);
    EXPECT_EQ(x[0], 405);
    // 100 + 12 already exceeds the corner minimum of A + 10 = 22, so the minimum has no effect
    // here.
    EXPECT_EQ(y[0], 112);
    EXPECT_EQ(y[1], int(700 - 3.5 * 12 + 100));
    EXPECT_EQ(y[2], 700 - 24 + 100);
}

// A client-side font with narrow "A" and wide "M", to size glyph cells without a server.
struct fake_font {
    XFontStruct fs;
    // One entry for each code from 32 to 127, indexed by the code minus 32.
    XCharStruct chars[96];
};

// per_char points into the same structure, so a fake_font must be filled in place and not copied
// afterwards: a copy would still point at the original's table.
static void make_fake_font(fake_font *f)
{
    memset(f, 0, sizeof *f);
    f->fs.min_char_or_byte2 = 32;
    f->fs.max_char_or_byte2 = 127;
    f->fs.default_char = 32;
    f->fs.all_chars_exist = True;
    f->fs.per_char = f->chars;
    f->fs.ascent = 11;
    f->fs.descent = 3;
    for (auto &c : f->chars) {
        c.lbearing = 0;
        c.rbearing = 6;
        c.width = 7;
        c.ascent = 9;
        c.descent = 0;
    }
    // The fields are left bearing, right bearing, advance, ascent, descent and attributes. "M"
    // sets the widest ink and advance, while "," sets the furthest reach to the left and below the
    // baseline.
    f->chars['M' - 32] = XCharStruct{0, 11, 12, 9, 0, 0};
    f->chars[',' - 32] = XCharStruct{-2, 2, 3, 2, 3, 0};
}

// The cell must hold the extremes of the whole string plus a margin of one pixel on each side. The
// height is thus 9 above the baseline, 3 below it for the comma, and 2 of margin; the baseline
// sits at 9 + 1.
TEST(LabelGlyphs, CellFitsTheWidestCharacter)
{
    fake_font f;
    make_fake_font(&f);
    glyph_cell c = glyph_cell_size(&f.fs, "A0123456789-:MmPixelsI.,[]");
    EXPECT_GE(c.width, 12 + 2);         // "M" is wider than "A"
    EXPECT_EQ(c.x0, 3);                 // "," reaches two pixels left of its origin
    EXPECT_GE(c.width, c.x0 + 11 + 1);  // "M"'s ink ends inside the cell
    EXPECT_EQ(c.height, 9 + 3 + 2);
    EXPECT_EQ(c.y0, 10);
    // A string of "A" alone keeps the first-character rule.
    c = glyph_cell_size(&f.fs, "A");
    EXPECT_EQ(c.width, 9);  // max(ink 6, advance 7) + 2
    EXPECT_EQ(c.x0, 1);
    // A cell 45 wide grows by twice W / 40.
    for (auto &ch : f.chars) ch = XCharStruct{0, 40, 43, 9, 0, 0};
    c = glyph_cell_size(&f.fs, "A");
    EXPECT_EQ(c.width, 47);
    EXPECT_EQ(c.height, 9 + 2 + 2);
    EXPECT_EQ(c.x0, 2);
    EXPECT_EQ(c.y0, 11);
}

// An empty mask has shift 0 and high bit -1, so high minus shift plus one gives the number of bits
// even then: 0 for the empty mask, 6 for 0x7e0.
TEST(Visuals, MaskHelpersAndFontNames)
{
    struct Case {
        unsigned long mask;
        int shift, high;
    } cases[] = {
        {0xff0000, 16, 23}, {0xf800, 11, 15}, {0x7e0, 5, 10}, {0x1f, 0, 4}, {0x80000000ul, 31, 31}, {0, 0, -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(mask_shift(c.mask), c.shift) << std::hex << c.mask;
        EXPECT_EQ(mask_shift_or_zero(c.mask), c.shift);
        EXPECT_EQ(mask_high_bit(c.mask), c.high);
    }
    // In an X font name the pixel size is the seventh field and the point size the eighth. A
    // numeric pixel size is scaled and the point size left alone; with "*" for pixels, the point
    // size is scaled instead. Results are rounded, 90 * 0.75 = 67.5 giving 68, and an alias such
    // as "fixed" has nothing to scale.
    struct font_case {
        const char *in;
        double factor;
        const char *out;
    } fonts[] = {
        {"-*-courier-bold-r-*-*-*-120-75-75-*-*-iso8859-1", 1.5,
         "-*-courier-bold-r-*-*-*-180-75-75-*-*-iso8859-1"},
        {"-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", 2.0,
         "-misc-fixed-medium-r-normal--26-120-75-75-c-70-iso8859-1"},
        {"fixed", 2.0, "fixed"},
        {"-*-lucida-bold-r-*-*-*-90-100-100-*-*-iso8859-1", 0.75,
         "-*-lucida-bold-r-*-*-*-68-100-100-*-*-iso8859-1"},
    };
    for (auto &f : fonts) {
        // The name is rewritten in place and may grow by a digit, so it needs a writable buffer
        // with room to spare.
        char name[128];
        strcpy(name, f.in);
        scale_font_name(name, sizeof name, f.factor);
        EXPECT_STREQ(name, f.out);
    }
    // Every font has ten choices ending in "fixed"; font 11 repeats font 4.
    for (int i = 0; i < FONT_COUNT; i++) {
        EXPECT_STREQ(font_choices[i][FONT_CHOICES - 1], "fixed") << i;
        for (int c = 0; c < FONT_CHOICES; c++) EXPECT_LT(strlen(font_choices[i][c]), FONT_CHOICE_SIZE);
    }
    for (int c = 0; c < FONT_CHOICES; c++) EXPECT_STREQ(font_choices[11][c], font_choices[4][c]);
    EXPECT_STREQ(visual_class_name(3), "PseudoColor");
    // X defines visual classes 0 to 5, so 9 is out of range.
    EXPECT_STREQ(visual_class_name(9), "Unknown");
}

TEST(Visuals, InterfaceColourNamesNeedNoToolkit)
{
    // The pixel values rise by one in the same order as the names below, which lets the loop
    // expect 10 + i. Keep both lists in step.
    scoped_global<unsigned long> p0(foreground_pixel, 10), p1(background_pixel, 11), p2(red_pixel, 12),
        p3(peach_puff_pixel, 13), p4(papaya_whip_pixel, 14), p5(gray40_pixel, 15), p6(gray65_pixel, 16),
        p7(light_blue_pixel, 17);
    const char *names[] = {"Black",       "White",  "#ff3232", "Peach Puff",
                           "Papaya Whip", "Gray40", "Gray65",  "#729fff"};
    for (int i = 0; i < 8; i++) {
        // ok starts as the opposite of the expected result, here and in the failing case below, so
        // a converter that never sets it is caught.
        Boolean ok = False;
        EXPECT_EQ(convert_resource_with_fallback(nullptr, names[i], "Pixel", 0, &ok), 10 + i) << names[i];
        EXPECT_TRUE(ok);
    }
    // Case matters; without a widget nothing else converts.
    Boolean ok = True;
    EXPECT_EQ(convert_resource_with_fallback(nullptr, "black", "Pixel", 0, &ok), 0);
    EXPECT_FALSE(ok);
}

// The null display shows that the handler works from the event alone, traced or not. The first
// call expects silence without setting debug_mode, so it relies on that global being 0 on entry.
TEST(Visuals, ErrorHandlerIgnoresAndTraces)
{
    XErrorEvent e = {};
    e.serial = 42;
    e.error_code = 8;
    e.request_code = 73;
    e.minor_code = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(x_error_handler(nullptr, &e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    scoped_global<int> d(debug_mode, 1);
    // Reading the captured text ends the capture, so the traced call needs a new one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(x_error_handler(nullptr, &e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: X Error (ignored)\nserial: 42 error_code: 8 request_code: 73 minor_code: 0\n");
}

}  // namespace test_display_maps
