// Subsampling zoom and rectangle crop.
#include <gtest/gtest.h>

#include "imagedisplay/zoom.h"

#include <numeric>
#include <string>
#include <vector>

namespace test_zoom {

namespace {
// Each value equals its own index, so a wrong value in a result tells which source pixel was read
// instead.
std::vector<int32_t> ramp(int w, int h)
{
    std::vector<int32_t> v(size_t(w) * h);
    std::iota(v.begin(), v.end(), 0);  // value = y * w + x
    return v;
}
}  // namespace

TEST(Zoom, PicksTheNearestSourcePixel)
{
    // At scale 0.5 the 4 x 4 source gives 2 x 2, packed without gaps: row 0 takes 0 and 2, row 2
    // takes 8 and 10. The buffer is larger than that, so dst[4] is the first element past the
    // result and shows an overrun.
    auto src = ramp(4, 4);
    std::vector<int32_t> dst(16, -7);
    ASSERT_EQ(zoom_image_int(src.data(), 4, 4, dst.data(), 0.5), 0);
    // Columns and rows 0 and 2.
    EXPECT_EQ(std::vector<int32_t>(dst.begin(), dst.begin() + 4), (std::vector<int32_t>{0, 2, 8, 10}));
    EXPECT_EQ(dst[4], -7);

    // Scale 1.0 is the largest accepted, and dst still holds 12 elements of -7, so equality needs
    // all 16 to be written.
    ASSERT_EQ(zoom_image_truecolor(src.data(), 4, 4, dst.data(), 1.0), 0);
    EXPECT_EQ(dst, src);

    // 1 x 1 at 0.1: the shown size rounds to 0 but one element is written.
    int32_t one = 42, out[2] = {0, -1};
    ASSERT_EQ(zoom_image_int(&one, 1, 1, out, 0.1), 0);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(out[1], -1);

    // 7 x 3 at 0.3: out 2 x 1 (2.1 and 0.9 rounded), columns 0 and trunc(1/0.3+0.5) = 3.
    auto src7 = ramp(7, 3);
    std::vector<int32_t> d7(21, -1);
    ASSERT_EQ(zoom_image_int(src7.data(), 7, 3, d7.data(), 0.3), 0);
    EXPECT_EQ(d7[0], 0);
    EXPECT_EQ(d7[1], 3);
    EXPECT_EQ(d7[2], -1);
}

TEST(Zoom, NarrowPixelsKeepTheirWidth)
{
    std::vector<uint8_t> b(36);
    std::vector<uint16_t> s(36);
    for (int i = 0; i < 36; i++) {
        // The picked values reach 28 * 7 = 196, above the signed 8-bit range, and no product
        // wraps: the largest are 245 and 35000.
        b[i] = uint8_t(i * 7);
        s[i] = uint16_t(i * 1000);
    }
    std::vector<uint8_t> bd(9, 0);
    std::vector<uint16_t> sd(9, 0);
    ASSERT_EQ(zoom_image_byte(b.data(), 6, 6, bd.data(), 0.5), 0);
    ASSERT_EQ(zoom_image_short(s.data(), 6, 6, sd.data(), 0.5), 0);
    // Columns and rows 0, 2, 4.
    const int picks[] = {0, 2, 4, 12, 14, 16, 24, 26, 28};
    // For i = 4, the middle of the 3 x 3 result, the pick is row 2, column 2: index 2 * 6 + 2 =
    // 14, so 98 and 14000.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(bd[i], uint8_t(picks[i] * 7));
        EXPECT_EQ(sd[i], uint16_t(picks[i] * 1000));
    }
}

TEST(Zoom, RefusesBadScalesAndTooLargeResults)
{
    auto src = ramp(4, 4);
    std::vector<int32_t> dst(16, -7);
    struct Case {
        double scale;
        const char *message;
    } cases[] = {
        {0.0, "Error: scale = 0.000000\n"},
        {1.5, "Error: scale = 1.500000\n"},
        {-0.5, "Error: scale = -0.500000\n"},
    };
    for (auto &c : cases) {
        // Capture must begin before the call and be collected before the next case, since only one
        // stderr capture can be active.
        testing::internal::CaptureStderr();
        EXPECT_EQ(zoom_image_int(src.data(), 4, 4, dst.data(), c.scale), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // Only the width breaks the limit here. The refusal has to come before any write, because dst
    // has room for just 16 elements.
    std::vector<int32_t> wide(size_t(40000) * 100, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zoom_image_int(wide.data(), 40000, 100, dst.data(), 0.5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: zoomed image too large: 20000 x 50, max = 16384 x 16384\n");
    EXPECT_EQ(dst[0], -7);  // untouched
}

TEST(ExtractBox, FillsWhatLiesOutsideTheSource)
{
    auto src = ramp(10, 10);
    // 5 x 5 at (-2, -2): two rows and two columns of 0, then the top-left 3 x 3.
    std::vector<int32_t> box(25, -9);
    extract_box(src.data(), 10, 10, box.data(), 5, 5, -2, -2);
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(box[r * 5 + c], (r < 2 || c < 2) ? 0 : (r - 2) * 10 + (c - 2)) << r << "," << c;

    struct Case {
        int w, h, x0, y0;
    } cases[] = {
        {3, 3, 2, 4},     // inside: block copy
        {4, 2, 8, 3},     // over the right edge
        {12, 3, -1, 8},   // wider than the source, over three edges
        {2, 2, 10, 0},    // just beyond the right edge
        {3, 3, -50, 40},  // entirely outside
        {10, 10, 0, 0},   // the whole source
    };
    for (auto &c : cases) {
        // 1234 is neither a source value (0 to 99) nor the fill, so an element left unwritten
        // fails the comparison.
        std::vector<int32_t> got(size_t(c.w) * c.h, 1234);
        extract_box_fill(src.data(), 10, 10, got.data(), c.w, c.h, c.x0, c.y0, -77);
        for (int r = 0; r < c.h; r++)
            for (int i = 0; i < c.w; i++) {
                // For the 4 x 2 box at (8, 3), i = 1 in row 0 is source (9, 3), value 39, while i
                // = 2 is x = 10 and expects the fill.
                int x = c.x0 + i, y = c.y0 + r;
                int32_t expected = (x >= 0 && x < 10 && y >= 0 && y < 10) ? y * 10 + x : -77;
                ASSERT_EQ(got[size_t(r) * c.w + i], expected) << c.w << "x" << c.h << "@" << c.x0 << "," << c.y0;
            }
    }
}

TEST(ExtractBox, NarrowFormsFillWithTheLowBits)
{
    std::vector<uint8_t> b(16);
    std::vector<uint16_t> s(16);
    for (int i = 0; i < 16; i++) {
        b[i] = uint8_t(i);
        s[i] = uint16_t(i + 1000);
    }
    uint8_t bd[9];
    uint16_t sd[9];
    extract_box_byte(b.data(), 4, 4, bd, 3, 3, 2, -1, 0x1ff);
    extract_box_short(s.data(), 4, 4, sd, 3, 3, 2, -1, 0x12345);
    // -1 marks a filled element. The box covers x 2 to 4 and y -1 to 1, so its first row and last
    // column lie outside; the rest are pixels 2, 3, 6 and 7.
    const int expected[] = {-1, -1, -1, 2, 3, -1, 6, 7, -1};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(bd[i], expected[i] < 0 ? 0xff : expected[i]) << i;
        EXPECT_EQ(sd[i], expected[i] < 0 ? 0x2345 : expected[i] + 1000) << i;
    }
}

}  // namespace test_zoom
