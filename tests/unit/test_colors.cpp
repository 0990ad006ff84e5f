// Colour ramps, pixel packing and the stretch functions (no X server needed).
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/colors.h"
#include "scoped_global.h"

#include <vector>

namespace test_colors {

namespace {

// Resets the colour globals that the ramp and packing code reads: a colormap visual at first, with
// 8-8-8 masks and shifts ready for tests that switch direct_pixels on. The saved values return
// when the object goes out of scope, so tests may assign the globals freely.
struct ramp_setup {
    scoped_global<int> direct{direct_pixels, 0};
    scoped_global<int> inv{invert_colors, 0};
    scoped_global<int> n{ncolors, 64};
    scoped_global<unsigned long> rm{red_mask, 0xff0000}, gm{green_mask, 0x00ff00}, bm{blue_mask, 0x0000ff};
    scoped_global<int> rs{red_shift, 16}, gs{green_shift, 8}, bs{blue_shift, 0};
    std::vector<XColor> table = std::vector<XColor>(MAX_COLORS + 1);
    std::vector<unsigned long> cells = std::vector<unsigned long>(MAX_COLORS);
    ramp_setup()
    {
        // Recognisable cell numbers: a pixel of 1005 can only have come from cell 5.
        for (int i = 0; i < MAX_COLORS; i++) cells[i] = 1000 + i;
    }
};

// Leaves out pixel and flags, so colours compare equal whichever cell they belong to.
std::vector<int> rgb(const XColor &c) { return {c.red, c.green, c.blue}; }
const std::vector<int> BLACK = {0, 0, 0}, WHITE = {65535, 65535, 65535}, RED = {65535, 0, 0};

}  // namespace

TEST(ColorRamp, HeatRunsBlackRedYellowWhite)
{
    ramp_setup r;
    init_colors(r.table.data(), 64, r.cells.data(), 1.3, 1.0, 0);
    EXPECT_EQ(rgb(r.table[0]), BLACK);
    EXPECT_EQ(rgb(r.table[21]), RED);
    EXPECT_EQ(rgb(r.table[42]), (std::vector<int>{65535, 65535, 0}));
    EXPECT_EQ(rgb(r.table[63]), WHITE);
    // XStoreColors changes only the channels whose flags are set, so an entry lacking one would
    // keep an old value in its cell.
    EXPECT_EQ(r.table[10].flags, DoRed | DoGreen | DoBlue);
    EXPECT_EQ(ramp_red[21], 65535.0);
    EXPECT_EQ(r.table[5].pixel, 1005u);  // the cells on colormap visuals

    // Direct visuals divide by n / 3 as a real number and pack the pixels.
    direct_pixels = 1;
    init_colors(r.table.data(), 64, r.cells.data(), 1.3, 1.0, 0);
    EXPECT_EQ(rgb(r.table[0]), BLACK);
    // A third is now 64 / 3 = 21.33 levels, so level 21 falls just short of full red, unlike the
    // whole-number case above.
    EXPECT_EQ(r.table[21].red, 64511);  // rounded 21 x 65535 / 21.33
    EXPECT_EQ(rgb(r.table[63]), WHITE);
    EXPECT_EQ(r.table[63].pixel, 0xffffffu);
    // 64511 is 0xfbff; packing keeps its top byte, 0xfb, in the red field.
    EXPECT_EQ(r.table[21].pixel, 0xfb0000u);
}

// With 1 or 2 levels the whole-number n / 3 is 0, so the ramp cannot be divided into thirds and
// needs its own result. Both kinds of visual must agree on it.
TEST(ColorRamp, HeatWithFewerThanThreeLevelsIsBlackThenWhite)
{
    ramp_setup r;
    for (int direct : {0, 1}) {
        direct_pixels = direct;
        init_colors(r.table.data(), 1, r.cells.data(), 1.3, 1.0, 0);
        EXPECT_EQ(rgb(r.table[0]), BLACK);
        init_colors(r.table.data(), 2, r.cells.data(), 1.3, 1.0, 0);
        EXPECT_EQ(rgb(r.table[0]), BLACK);
        EXPECT_EQ(rgb(r.table[1]), WHITE);
    }
}

TEST(ColorRamp, GrayRunsWhiteToBlackAndAlphaBelowOneSaturates)
{
    ramp_setup r;
    // Eleven levels put level i at x = i / 10, so the alpha limit of 0.5 used below falls exactly
    // on level 5.
    init_colors(r.table.data(), 11, r.cells.data(), 1.3, 1.0, 1);
    EXPECT_EQ(rgb(r.table[0]), WHITE);
    EXPECT_EQ(rgb(r.table[10]), BLACK);
    for (int i = 1; i < 11; i++) EXPECT_LE(r.table[i].red, r.table[i - 1].red);
    // alpha 0.5: every level at or beyond x = 0.5 is black.
    init_colors(r.table.data(), 11, r.cells.data(), 0.5, 1.0, 1);
    EXPECT_EQ(r.table[0].red, 65535);
    EXPECT_GT(r.table[4].red, 0);
    for (int i = 5; i < 11; i++) EXPECT_EQ(rgb(r.table[i]), BLACK) << i;
}

TEST(ColorRamp, RainbowEndsAndInversion)
{
    ramp_setup r;
    ncolors = 64;
    init_colors(r.table.data(), 64, r.cells.data(), 1.3, 1.0, 2);
    EXPECT_EQ(rgb(r.table[0]), BLACK);
    EXPECT_EQ(rgb(r.table[63]), RED);
    EXPECT_GT(r.table[6].blue, r.table[6].red);      // low levels blue
    EXPECT_GT(r.table[32].green, r.table[32].blue);  // the middle green
    EXPECT_GT(r.table[55].red, r.table[55].blue);    // high levels red
    // Inversion mirrors the colours only: level i takes the colour of level n - 1 - i, while each
    // entry keeps its own pixel. Entry 0 therefore turns red but still names cell 1000.
    invert_colors = 1;
    init_colors(r.table.data(), 64, r.cells.data(), 1.3, 1.0, 2);
    EXPECT_EQ(rgb(r.table[63]), BLACK);
    EXPECT_EQ(rgb(r.table[0]), RED);
    EXPECT_EQ(r.table[0].pixel, 1000u);  // the pixels stay in place

    // An odd count leaves the middle level unchanged.
    invert_colors = 0;
    // With 5 levels, 0 swaps with 4 and 1 with 3, while 2 is its own mirror image.
    init_colors(r.table.data(), 5, r.cells.data(), 1.3, 1.0, 1);
    const std::vector<int> middle = rgb(r.table[2]), first = rgb(r.table[0]);
    invert_colors = 1;
    init_colors(r.table.data(), 5, r.cells.data(), 1.3, 1.0, 1);
    EXPECT_EQ(rgb(r.table[2]), middle);
    EXPECT_EQ(rgb(r.table[4]), first);
}

TEST(ColorPacking, TruecolorPixelFollowsTheMasks)
{
    ramp_setup r;
    XColor c{};
    c.red = 65535;
    c.green = 0x8000;
    c.blue = 0x00ff;
    // Packing is plain arithmetic on the masks and shifts, so a null display will do.
    EXPECT_EQ(truecolor_pixel(nullptr, 0, &c), 1);
    // Each channel is cut to its top byte, not rounded: blue 0x00ff becomes 0x00, and green 0x8000
    // becomes 0x80.
    EXPECT_EQ(c.pixel, 0xff8000u);
    // 16-bit 5-6-5.
    red_mask = 0xf800;
    green_mask = 0x07e0;
    blue_mask = 0x001f;
    red_shift = 11;
    green_shift = 5;
    blue_shift = 0;
    c.red = c.green = c.blue = 65535;
    truecolor_pixel(nullptr, 0, &c);
    EXPECT_EQ(c.pixel, 0xffffu);
    c.red = 0;
    truecolor_pixel(nullptr, 0, &c);
    // Without red, the full green and blue fields remain: 0x07e0 + 0x001f.
    EXPECT_EQ(c.pixel, 0x07ffu);
    // Direct visuals take any count without cells.
    direct_pixels = 1;
    // The null cell array shows that no pixels are written on a direct visual.
    EXPECT_EQ(init_colormap(0, 64, nullptr), 64);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_colormap(0, 0, nullptr), 1024);
    // Requests above 1024 are cut to 1024 and print the same message as a request for 0.
    EXPECT_EQ(init_colormap(0, 2000, nullptr), 1024);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1024 Colors.\n1024 Colors.\n");
}

TEST(ColorStretch, KneeMapAndInterpolation)
{
    // The knee sits at x = 10, y = 20. Below it the line starts at the origin, so 5 gives 10;
    // above it the line runs to (100, 100), the last of 101 levels, so 55, halfway along, gives
    // 60.
    EXPECT_DOUBLE_EQ(knee_map(10, 20, 5, 101), 10.0);
    EXPECT_DOUBLE_EQ(knee_map(10, 20, 10, 101), 20.0);
    EXPECT_DOUBLE_EQ(knee_map(10, 20, 100, 101), 100.0);
    EXPECT_DOUBLE_EQ(knee_map(10, 20, 55, 101), 100.0 - 80.0 * 45.0 / 90.0);
    const double t[4] = {0, 10, 20, 40};
    EXPECT_DOUBLE_EQ(interp_table(t, -1, 4), 0.0);
    // Halfway between entries 2 and 3: (20 + 40) / 2. Positions outside the table take the nearest
    // end value, and position 3 is already the last entry, with no right neighbour to blend with.
    EXPECT_DOUBLE_EQ(interp_table(t, 2.5, 4), 30.0);
    EXPECT_DOUBLE_EQ(interp_table(t, 3, 4), 40.0);
    EXPECT_DOUBLE_EQ(interp_table(t, 9, 4), 40.0);
}

}  // namespace test_colors
