// The measurements of the Statistics window without a display: box statistics,
// the three-point measurement and its printout, the distance between marked
// centres, the magnification setter and the Info window's pick of a path.
#include <gtest/gtest.h>

#include "analysis/measurements.h"
#include "analysis/statistics.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "scoped_global.h"
#include "windows/info_window.h"
#include "windows/statistics_window.h"

#include <climits>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

namespace test_measurements {

namespace {

std::vector<int32_t> ramp(int w, int h)
{
    std::vector<int32_t> v(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) v[size_t(y) * w + x] = 100 * y + x;
    return v;
}

TEST(BoxStatistics, ClippedBoxesAndSmallCounts)
{
    const int W = 30, H = 20;
    const std::vector<int32_t> img = ramp(W, H);
    struct box_case {
        const char *what;
        int64_t x0, y0, w, h;
        int64_t count;
        double average;
        int32_t minimum, maximum;
    } cases[] = {
        // 11 x 11 about the corner pixel (0, 0): 6 x 6 of it inside.
        {"corner", -5, -5, 11, 11, 36, 252.5, 0, 505},
        {"far corner", 24, 14, 11, 11, 36, 1676.5, 1424, 1929},
        {"inside", 10, 5, 3, 2, 6, 561.0, 510, 612},
        {"one pixel", 7, 3, 1, 1, 1, 307.0, 307, 307},
        {"outside", 40, 40, 5, 5, 0, 0.0, 0, 0},
        {"no size", 3, 3, 0, 5, 0, 0.0, 0, 0},
        {"whole image and more", -1000000000, -1000000000, 3000000000LL, 3000000000LL, W * H, 964.5, 0, 1929},
    };
    for (const box_case &c : cases) {
        const box_values b = box_statistics_of(img.data(), W, H, c.x0, c.y0, c.w, c.h, false);
        EXPECT_EQ(b.count, c.count) << c.what;
        EXPECT_DOUBLE_EQ(b.average, c.average) << c.what;
        EXPECT_EQ(b.minimum, c.minimum) << c.what;
        EXPECT_EQ(b.maximum, c.maximum) << c.what;
        if (c.count <= 1) {
            EXPECT_EQ(b.sdev, 0.0) << c.what;
        }
    }
    // Sample deviation of the 2 x 3 box {510, 511, 512, 610, 611, 612}.
    const box_values b = box_statistics_of(img.data(), W, H, 10, 5, 3, 2, false);
    EXPECT_NEAR(b.sdev, std::sqrt((2 * 2601.0 + 2 * 2500.0 + 2 * 2401.0) / 5.0), 1e-9);
}

TEST(BoxStatistics, ExtremesComeFromTheDataAndSumsAreExact)
{
    // Every value below -1e9: a minimum starting at 1e9 and a maximum at -1e9
    // would report neither.
    std::vector<int32_t> low(9, -2000000000);
    low[4] = -1500000000;
    box_values b = box_statistics_of(low.data(), 3, 3, 0, 0, 3, 3, false);
    EXPECT_EQ(b.minimum, -2000000000);
    EXPECT_EQ(b.maximum, -1500000000);
    // Sums beyond 32 bits, squares beyond 64: equal values give their value and
    // a deviation of exactly 0.
    std::vector<int32_t> high(10000, INT32_MAX);
    b = box_statistics_of(high.data(), 100, 100, 0, 0, 100, 100, false);
    EXPECT_EQ(b.average, double(INT32_MAX));
    EXPECT_EQ(b.sdev, 0.0);
    EXPECT_EQ(b.minimum, INT32_MAX);
    // Two values far apart: the deviation of {a, b} is |a - b| / sqrt(2).
    std::vector<int32_t> pair = {INT32_MIN, INT32_MAX};
    b = box_statistics_of(pair.data(), 2, 1, 0, 0, 2, 1, false);
    EXPECT_NEAR(b.sdev, 4294967295.0 / std::sqrt(2.0), 1e-3);
    // Positive values only.
    std::vector<int32_t> mixed = {-1, 0, 5, 7};
    b = box_statistics_of(mixed.data(), 2, 2, 0, 0, 2, 2, true);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.average, 6.0);
    EXPECT_EQ(b.minimum, 5);
}

TEST(ThreePoints, AnglesAndRotations)
{
    auto eval = [](std::vector<double> x, std::vector<double> y, double distance = 100.0) {
        return evaluate_three_points(x.data(), y.data(), 0.1, 20.0, 30.0, distance);
    };
    three_point_result r = eval({10, 50, 50}, {20, 20, 80});
    ASSERT_TRUE(r.is_angle);
    EXPECT_NEAR(r.angle, 90.0, 1e-9);
    r = eval({0, 40, 80}, {0, 30, 60});  // a straight line: the cosine rounds past -1
    ASSERT_TRUE(r.is_angle);
    EXPECT_FALSE(std::isnan(r.angle));
    EXPECT_NEAR(r.angle, 180.0, 1e-6);
    r = eval({100, 0, 200}, {0.1, 0.1, 0.1});  // doubling back: 0 degrees
    EXPECT_NEAR(r.angle, 0.0, 1e-6);
    // Two coincident points and a third 10 pixels to the right.
    r = eval({50, 50, 60}, {50, 50, 50});
    ASSERT_FALSE(r.is_angle);
    EXPECT_NEAR(r.horizontal, 0.573, 0.0005);
    EXPECT_NEAR(r.vertical, 0.0, 1e-12);
    // Each close pair in turn; the single point against the pair's midpoint.
    r = eval({10, 50, 51}, {10, 50, 50});
    EXPECT_NEAR(r.horizontal, std::atan((10 - 50.5) * 0.1 / 100.0) * 180 / M_PI, 1e-9);
    r = eval({10, 30, 11}, {10, 40, 10});
    EXPECT_NEAR(r.vertical, std::atan((40 - 10) * 0.1 / 100.0) * 180 / M_PI, 1e-9);
    // All three together: the beam centre against their mean.
    r = eval({100, 101, 102}, {100, 100, 101});
    EXPECT_NEAR(r.horizontal, std::atan((20.0 - 101 * 0.1) / 100.0) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(r.vertical, std::atan((30.0 - (301.0 / 3) * 0.1) / 100.0) * 180 / M_PI, 1e-9);
    // No distance: a right angle instead of a number that is none.
    r = eval({50, 51, 61}, {50, 50, 50}, 0.0);
    EXPECT_NEAR(r.horizontal, 90.0, 1e-9);
    EXPECT_EQ(r.vertical, 0.0);
}

TEST(ThreePoints, ThirdClickPrintsAndStartsAgain)
{
    scoped_global<int> h(image_height, 200), count(measure_point_count, 0);
    scoped_global<double> ps(pixel_size, 0.1), d(crystal_distance, 100.0);
    testing::internal::CaptureStderr();
    measure_three_points(10, 20);
    measure_three_points(50, 20);
    measure_three_points(50, 80);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Point #1 (10.00,20.00)\nPoint #2 (50.00,20.00)\nPoint #3 (50.00,80.00)\nAngle = 90.000000\n");
    // y is stored counted upwards from the bottom row.
    EXPECT_EQ(measure_points[0][1], 179.0);
    EXPECT_EQ(measure_point_count, 0);
    testing::internal::CaptureStderr();
    measure_three_points(50, 50);
    measure_three_points(50, 50);
    measure_three_points(60, 50);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Point #1 (50.00,50.00)\nPoint #2 (50.00,50.00)\nPoint #3 (60.00,50.00)\n"
              "Horizontal Rotation = 0.573\nVertical Rotation   = 0.000\n");

    // Any angle: the one between the two arms at the second point.
    const double p[3][2] = {{12, 31}, {75, 44}, {103, 161}};
    const double a1 = std::atan2(p[0][1] - p[1][1], p[0][0] - p[1][0]);
    const double a2 = std::atan2(p[2][1] - p[1][1], p[2][0] - p[1][0]);
    double expected = std::fabs(a1 - a2) * 180.0 / M_PI;
    if (expected > 180.0) expected = 360.0 - expected;
    testing::internal::CaptureStderr();
    for (const auto &q : p) measure_three_points(q[0], q[1]);
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t at = out.find("Angle = ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(atof(out.c_str() + at + 8), expected, 1e-5);
}

TEST(MarkedCentres, SecondMarkPrintsTheDistance)
{
    // Without the window, the box falls back to the (empty) Magnify region,
    // so each centre of mass is the marked pixel itself.
    std::vector<int32_t> img(100 * 80, 10);
    scoped_global<int> w(image_width, 100), h(image_height, 80), sa(standalone, 1);
    scoped_global<int> mw(mag_region_width, 0), mh(mag_region_height, 0);
    scoped_global<double> ps(pixel_size, 0.2), first(prev_cmass_px_x, NO_MARKED_CENTRE);
    scoped_global<int> lx(stats_last_x, STATISTICS_LAST_PIXEL), ly(stats_last_y, STATISTICS_LAST_PIXEL);
    testing::internal::CaptureStdout();
    update_statistics_window(img.data(), 10, 10, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    update_statistics_window(img.data(), 13, 14, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Delta = 5.0 (px), 1.00 (mm) Cmass = 13.0 14.0 (px)\n");
    // Unmarked updates print nothing; -1000 measures the last pixel again.
    testing::internal::CaptureStdout();
    update_statistics_window(img.data(), 50, 50, 0);
    update_statistics_window(img.data(), STATISTICS_LAST_PIXEL, STATISTICS_LAST_PIXEL, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stats_last_x, 50);
    EXPECT_EQ(stats_last_y, 50);
}

TEST(Magnification, ClampedPowersOfTwoAndTheTableOfValues)
{
    scoped_global<int> mag(magnification, 8), mode(magnify_mode, MAGNIFY_PIXELS_VALUES), sa(standalone, 1);
    EXPECT_EQ(set_magnification(16), 1);
    EXPECT_EQ(magnification, 16);
    EXPECT_EQ(set_magnification(16), 0);
    EXPECT_EQ(set_magnification(1000), 1);
    EXPECT_EQ(magnification, 128);
    EXPECT_EQ(set_magnification(256), 0);  // doubling from 128
    EXPECT_EQ(set_magnification(1), 1);
    EXPECT_EQ(set_magnification(0), 0);  // halving from 1
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_magnification(3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unknown magnification: 3\n");
    EXPECT_EQ(magnification, 3);
    scoped_global<int> table(magnify_mode, MAGNIFY_VALUES);
    EXPECT_EQ(set_magnification(8), 0);
    EXPECT_EQ(magnification, 3);
}

TEST(InfoPick, PathOfAListingEntry)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/entry/data/data = 1 x 4371 x 4150, H5T_STD_U32LE", "/entry/data/data"},
        // An external link: the link itself, which the reader follows beside the file.
        {"/entry/data/data_000003 -> data_000003.h5 ( /entry/data/data )", "/entry/data/data_000003"},
        {"/entry/data/data_000001 -> data_000001.h5", "/entry/data/data_000001"},
        {"/entry/data/link -> /entry/instrument/detector/data", "/entry/instrument/detector/data"},
        // "-> " ends the line: the whole line up to its first " =".
        {"/entry/odd -> ", "/entry/odd -> "},
        {"/entry/x = a -> b = c", "/entry/x"},
        {"/entry/", "/entry/"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(info_pick_path(c.first), c.second) << c.first;
}

}  // namespace

}  // namespace test_measurements
