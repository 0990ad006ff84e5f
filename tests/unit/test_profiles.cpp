// The profiles' sampling and its edge cases, the interpolations, q, the
// reflection picker's maximum, the spot spacing along a line, the histogram's
// plotted range, and the rubber bands' clipped point lists and perimeter order.
#include <gtest/gtest.h>

#include "analysis/plot_values.h"
#include "analysis/profiles_math.h"
#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/points.h"
#include "imagedisplay/rubber_bands.h"
#include "scoped_global.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace test_profiles {

namespace {

// An image held in marimage for the length of a test.
struct test_image {
    std::vector<int32_t> pixels;
    scoped_global<int32_t *> data;
    scoped_global<int> w, h;
    test_image(int width, int height, int32_t (*value)(int, int))
        : pixels(size_t(width) * size_t(height)), data(marimage.data, nullptr), w(image_width, width),
          h(image_height, height)
    {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) pixels[size_t(y) * width + x] = value(x, y);
        marimage.data = pixels.data();
    }
};

int32_t by_column(int x, int) { return 10 * x; }
int32_t plane(int x, int y) { return 3 * x + 7 * y + 11; }

// No Line window in these tests: the profiles are sampled, not drawn.
struct no_window {
    scoped_global<Window> w{line_xwindow, Window(0)};
    scoped_global<int> interp{lineinterp, INTERP_BILINEAR};
    scoped_global<int> width{linewidth, 1};
    scoped_global<int> q{q_axis, 0};
};

TEST(Interpolation, NearestBilinearAndSpline)
{
    test_image img(20, 10, plane);
    const int32_t *d = marimage.data;
    // Nearest: halves to even in single precision; outside the image 0.
    EXPECT_EQ(interp_nearest(10.5, 3.5, 20, 10, d), plane(10, 4));
    EXPECT_EQ(interp_nearest(11.5, 2.5, 20, 10, d), plane(12, 2));
    EXPECT_EQ(interp_nearest(-0.6, 3, 20, 10, d), 0);
    EXPECT_EQ(interp_nearest(19.4, 9.4, 20, 10, d), plane(19, 9));
    EXPECT_EQ(interp_nearest(1e300, 0, 20, 10, d), 0);
    // Bilinear reproduces a plane inside; the last column and row hold their values.
    EXPECT_NEAR(interp_bilinear(3.25, 4.75, 20, 10, d), 3 * 3.25 + 7 * 4.75 + 11, 1e-9);
    EXPECT_NEAR(interp_bilinear(19.0, 4.5, 20, 10, d), 3 * 19 + 7 * 4.5 + 11, 1e-9);
    EXPECT_NEAR(interp_bilinear(19.6, 4.5, 20, 10, d), 3 * 19 + 7 * 4.5 + 11, 1e-9);
    EXPECT_NEAR(interp_bilinear(5.5, 9.0, 20, 10, d), 3 * 5.5 + 7 * 9 + 11, 1e-9);
    EXPECT_EQ(interp_bilinear(19.7, 9.7, 20, 10, d), plane(19, 9));
    // Before the first column the values fade to the zero outside, never beyond.
    const double edge = interp_bilinear(-0.5, 4, 20, 10, d);
    EXPECT_NEAR(edge, 0.5 * plane(0, 4), 1e-9);
    EXPECT_EQ(interp_bilinear(-3, 4, 20, 10, d), 0);
    EXPECT_EQ(interp_bilinear(25, 40, 20, 10, d), 0);
    // The spline reproduces the plane (and is 0 outside).
    EXPECT_NEAR(interp_spline(7.3, 4.6, 20, 10, d), 3 * 7.3 + 7 * 4.6 + 11, 1e-3);
    EXPECT_NEAR(interp_spline(0.2, 0.1, 20, 10, d), 3 * 0.2 + 7 * 0.1 + 11,
                2.0);  // boxes reach outside: zeros there
    EXPECT_EQ(interp_spline(-0.1, 4, 20, 10, d), 0);
    EXPECT_EQ(interp_spline(19.1, 4, 20, 10, d), 0);
    // No image: 0.
    EXPECT_EQ(interp_bilinear(1, 1, 0, 0, nullptr), 0);
}

TEST(Interpolation, SplineFollowsACubicRidge)
{
    test_image img(40, 40, [](int x, int) { return int32_t(x * x * x / 10 - 4 * x * x + 30 * x); });
    auto f = [](double x) { return x * x * x / 10 - 4 * x * x + 30 * x; };
    for (double x = 10.1; x < 30; x += 1.37)
        EXPECT_NEAR(interp_spline(x, 20, 40, 40, marimage.data), f(x), 2.0) << x;
}

TEST(LineProfile, SampleCountsAndTooShortLines)
{
    struct Case {
        double length;
        int sampling, points;
    } cases[] = {
        {3, 1, 4}, {3.9, 1, 4}, {10, 2, 21}, {10.5, 4, 41}, {0, 1, 1},
    };
    for (auto &c : cases) EXPECT_EQ(line_profile_points(c.length, c.sampling), c.points) << c.length;
    EXPECT_EQ(azimuthal_points(10, 1), 63);
    EXPECT_EQ(azimuthal_points(10, 2), 126);

    test_image img(50, 50, by_column);
    no_window nw;
    last_profile.count = -7;
    plot_line_profile(5, 5, 7.5, 5, 1, 1, PLOT_STEPS);  // 2.5 pixels: nothing
    EXPECT_EQ(last_profile.count, -7);
    plot_line_profile(5, 5, 5, 5, 1, 1, PLOT_STEPS);  // equal ends: nothing, and no division by zero
    EXPECT_EQ(last_profile.count, -7);
    plot_line_profile(5, 5, 8, 5, 1, 1, PLOT_STEPS);
    ASSERT_EQ(last_profile.count, 4);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(last_profile.values[size_t(i)], 10.0f * (5 + i)) << i;
    EXPECT_EQ(last_profile.start_x, 5);
    EXPECT_EQ(last_profile.end_x, 8);
    EXPECT_EQ(last_profile.width, 1);
    EXPECT_EQ(last_profile.sampling, 1);

    // Bad sampling or width: a message, the last profile kept.
    testing::internal::CaptureStderr();
    plot_line_profile(1, 1, 30, 30, 1, 0, PLOT_STEPS);
    plot_line_profile(1, 1, 30, 30, 0, 1, PLOT_STEPS);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error sample = 0"), std::string::npos) << err;
    EXPECT_NE(err.find("Error linewidth = 0"), std::string::npos) << err;
    EXPECT_EQ(last_profile.count, 4);

    // Recomputing takes the remembered geometry with the present settings.
    plot_line_profile(PLOT_RECOMPUTE, PLOT_RECOMPUTE, PLOT_RECOMPUTE, PLOT_RECOMPUTE, 1, 2, PLOT_STEPS);
    EXPECT_EQ(last_profile.count, 7);
    EXPECT_FLOAT_EQ(last_profile.values[1], 55.0f);
}

TEST(LineProfile, WideLinesAverageAcrossTheLine)
{
    // A horizontal line of width 3 at sampling 2 averages the 7 rows y0 - 1.5 .. y0 + 1.5.
    test_image img(60, 60, [](int, int y) { return int32_t(y * y); });
    no_window nw;
    plot_line_profile(10, 20, 40, 20, 3, 2, PLOT_STEPS);
    double expect = 0;
    for (int j = 0; j < 7; j++) {
        const double y = 18.5 + 0.5 * j;
        const int y0 = int(std::floor(y));
        const double f = y - y0;
        expect += (1 - f) * y0 * y0 + f * (y0 + 1) * (y0 + 1);
    }
    expect /= 7;
    ASSERT_EQ(last_profile.count, 61);
    for (int i = 0; i < 61; i++) EXPECT_NEAR(last_profile.values[size_t(i)], expect, 1e-3) << i;
    // A vertical one averages across columns, a diagonal one across its normal.
    test_image img2(60, 60, by_column);
    plot_line_profile(30, 5, 30, 50, 5, 1, PLOT_STEPS);
    EXPECT_NEAR(last_profile.values[3], 300.0, 1e-3);
    plot_line_profile(10, 10, 40, 40, 3, 1, PLOT_STEPS);
    // Along (1, 1) the normal is (1, -1)/sqrt(2): symmetric offsets keep the mean of x.
    EXPECT_NEAR(last_profile.values[0], 100.0, 1e-3);
}

TEST(CircleProfiles, AnnulusMeansAndCounts)
{
    test_image img(200, 200, [](int x, int y) { return int32_t(std::lround(std::hypot(x - 100, y - 100) * 10)); });
    no_window nw;
    plot_azimuthal_profile(100, 100, 10, 1, PLOT_STEPS);
    ASSERT_EQ(last_profile.count, 63);
    for (int k = 0; k < 63; k++) EXPECT_NEAR(last_profile.values[size_t(k)], 100.0, 6.0) << k;
    EXPECT_EQ(last_profile.start_x, 100);
    EXPECT_EQ(last_profile.end_x, 10);
    // Width 3: the radii 9, 10, 11.
    scoped_global<int> lw(linewidth, 3);
    plot_azimuthal_profile(100, 100, 10, 1, PLOT_STEPS);
    EXPECT_EQ(last_profile.count, azimuthal_points(11, 1));
    EXPECT_EQ(last_profile.end_x, 9);
    EXPECT_NEAR(last_profile.values[0], 100.0, 1e-3);

    // Radius 0 draws nothing.
    last_profile.count = -3;
    plot_azimuthal_profile(100, 100, 0, 1, PLOT_STEPS);
    EXPECT_EQ(last_profile.count, -3);
}

TEST(CircleProfiles, RadialProfileFromTheCentre)
{
    test_image img(200, 200, [](int x, int y) { return int32_t(std::lround(std::hypot(x - 80, y - 90) * 10)); });
    no_window nw;
    plot_radial_profile(80, 90, 10, 2, PLOT_STEPS);
    ASSERT_EQ(last_profile.count, 22);
    for (int i = 2; i < 22; i++) EXPECT_NEAR(last_profile.values[size_t(i)], 10.0 * i / 2, 2.0) << i;
    EXPECT_EQ(last_profile.end_x, 10);
    EXPECT_EQ(last_profile.end_y, 0);
    plot_radial_profile(80, 90, 30, 1, PLOT_STEPS);
    ASSERT_EQ(last_profile.count, 31);
    for (int i = 1; i < 31; i++) EXPECT_NEAR(last_profile.values[size_t(i)], 10.0 * i, 1.5) << i;

    // A profile of a single sample (radius below 1 at sampling 1).
    plot_radial_profile(80, 90, 0.4, 1, PLOT_STEPS);
    ASSERT_EQ(last_profile.count, 1);
    EXPECT_TRUE(std::isfinite(last_profile.values[0]));

    testing::internal::CaptureStderr();
    plot_radial_profile(80, 90, 10, 0, PLOT_STEPS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: sample = 0"), std::string::npos);

    // The radial sampler writes sampling x m + 1 values, no more.
    std::vector<float> out(2 * 5 + 1 + 1, -1.0f);
    radius(marimage.data, 200, 200, 80, 90, 5, 2, out.data());
    EXPECT_EQ(out.back(), -1.0f);
    EXPECT_NE(out[10], -1.0f);
}

TEST(CircleProfiles, UnknownInterpolationFallsBackToBilinear)
{
    test_image img(50, 50, plane);
    no_window nw;
    scoped_global<int> bad(lineinterp, 7);
    testing::internal::CaptureStderr();
    plot_line_profile(10.5, 10, 20.5, 10, 1, 1, PLOT_STEPS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vesk: bad lineinterp: 7"), std::string::npos);
    EXPECT_NEAR(last_profile.values[0], 3 * 10.5 + 70 + 11, 1e-3);
}

TEST(Geometry, QAtTheBeamCentreAndAwayFromIt)
{
    scoped_global<double> d(crystal_distance, 100.0), p(pixel_size, 0.1), l(wavelength, 1.0), t(two_theta, 0.0),
        bx(beam_x_px, 500.0), by(beam_y_px, 400.0);
    EXPECT_EQ(q_at(500, 400), 0.0);
    const double r = 300;  // pixels: 30 mm at 100 mm
    const double expect = 4 * M_PI * std::sin(std::atan(30.0 / 100.0) / 2) / 1.0;
    EXPECT_NEAR(q_at(500 + r, 400), expect, 1e-9);
    EXPECT_NEAR(q_at(500, 400 - r), expect, 1e-9);
    scoped_global<double> nol(wavelength, 0.0);
    EXPECT_EQ(q_at(800, 400), 0.0);
}

TEST(ReflectionPicker, BrightestPixelOfTheBox)
{
    std::vector<int32_t> d(100, 0);
    auto at = [&](int x, int y) -> int32_t & { return d[size_t(y) * 10 + x]; };
    at(6, 5) = 50;
    int mx = 0, my = 0;
    find_max_pixel(d.data(), 10, 10, 4, 4, &mx, &my);
    EXPECT_EQ(mx, 6);
    EXPECT_EQ(my, 5);
    at(2, 5) = 50;  // a tie: the mean position
    find_max_pixel(d.data(), 10, 10, 4, 4, &mx, &my);
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(my, 5);
    std::fill(d.begin(), d.end(), -20000);  // nothing above -10000: the point stays
    find_max_pixel(d.data(), 10, 10, 4, 4, &mx, &my);
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(my, 4);
    find_max_pixel(d.data(), 10, 10, -50, -50, &mx, &my);  // no pixel of the box in the image
    EXPECT_EQ(mx, -50);
}

TEST(LineLattice, SpacingOfRegularSpots)
{
    float slope = 0, intercept = 0;
    const float xs[] = {0, 1, 2, 3}, ys[] = {1, 3, 5, 7};
    fit_line(4, xs, ys, &slope, &intercept);
    EXPECT_FLOAT_EQ(slope, 2.0f);
    EXPECT_FLOAT_EQ(intercept, 1.0f);
    const float same_x[] = {4, 4, 4};
    fit_line(3, same_x, ys, &slope, &intercept);
    EXPECT_EQ(slope, 0.0f);

    // Spots 20 pixels apart along a row, far from the beam: the spacing is 20.
    for (int spots : {2, 5}) {
        test_image img(300, 100, [](int, int) { return int32_t(10); });
        for (int k = 0; k < spots; k++)
            for (int y = -2; y <= 2; y++)
                for (int x = -2; x <= 2; x++)
                    img.pixels[size_t(50 + y) * 300 + size_t(60 + 20 * k + x)] +=
                        int32_t(2000 * std::exp(-(x * x + y * y) / 2.0));
        scoped_global<double> d(crystal_distance, 1e6), p(pixel_size, 0.1), bx(beam_x_px, 0), by(beam_y_px, 0);
        no_window nw;
        plot_line_profile(30, 50, 60 + 20 * (spots - 1) + 30, 50, 1, 1, PLOT_STEPS);
        float pixels = 0;
        const double arc = line_lattice(last_profile.values.data(), last_profile.count, 1, 30, 50,
                                        60 + 20 * (spots - 1) + 30, 50, &pixels);
        EXPECT_NEAR(arc, 20.0, 0.6) << spots << " spots";
        EXPECT_NEAR(pixels, 20.0, 0.6) << spots << " spots";
    }
    // A flat line: no peaks, no spacing.
    test_image flat(100, 100, [](int, int) { return int32_t(10); });
    std::vector<float> v(80, 10.0f);
    float px = -1;
    EXPECT_EQ(line_lattice(v.data(), 80, 1, 10, 10, 89, 10, &px), 0.0);
    EXPECT_EQ(px, 0.0f);
}

TEST(HistogramRange, PlottedBinsFollowTheContrast)
{
    scoped_global<int> lo(data_min, 0), hi(data_max, 60000);
    scoped_global<double> off(hist_offset, 0.0), fac(hist_factor, 1.0);
    struct Case {
        int cmin, cmax, last;
    } cases[] = {{0, 40, 240}, {0, 80, 240}, {0, 1000, 1500}, {0, 99, 297}};
    int first = -1;
    for (auto &c : cases) {
        EXPECT_EQ(hist_plot_last_bin(c.cmin, c.cmax), c.last) << c.cmax;
        EXPECT_EQ(hist_plot_first_value(c.cmin, c.cmax, &first), 0);
        EXPECT_EQ(first, 0);
    }
    // Negative data start the plot below the contrast window.
    scoped_global<int> neg(data_min, -50);
    scoped_global<double> off2(hist_offset, 1000.0);
    EXPECT_EQ(hist_plot_first_value(-10, 90, &first), -210);
    EXPECT_EQ(first, 790);
    EXPECT_EQ(hist_plot_last_bin(-10, 90), 200 + 90 + 1000);
}

TEST(BandPoints, ClippedListsGrowAsNeeded)
{
    const point_clip clip{0, 0, 99, 49};
    std::vector<XPoint> pts;
    append_line_points(-1000000, 20, 1000000, 20, clip, &pts);  // far beyond 16 bits: cut first
    ASSERT_EQ(pts.size(), 100u);
    for (const XPoint &p : pts) {
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 99);
        EXPECT_EQ(p.y, 20);
    }
    pts.clear();
    append_line_points(200, 200, 300, 300, clip, &pts);  // misses the rectangle
    EXPECT_TRUE(pts.empty());
    // A thick band needs more points than its length: the list grows.
    pts.clear();
    for (int i = 0; i < 4; i++) append_line_points(0, i, 99, i, clip, &pts);
    EXPECT_EQ(pts.size(), 400u);

    pts.clear();
    append_circle_points(50, 25, 10, clip, &pts);
    std::vector<XPoint> all(200);
    EXPECT_EQ(int(pts.size()), circle_points(50, 25, 10, all.data(), 200));
    pts.clear();
    append_circle_points(50, 25, 200000, clip, &pts);  // the rectangle lies inside: nothing
    EXPECT_TRUE(pts.empty());
    pts.clear();
    append_circle_points(0, 0, 30, clip, &pts);  // partly outside: only the points inside
    for (const XPoint &p : pts) EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= 99 && p.y <= 49);
    EXPECT_FALSE(pts.empty());
}

TEST(BandPoints, CirclePointsSortIntoOneWalkAroundTheCircle)
{
    for (int r : {1, 2, 5, 17, 60}) {
        std::vector<XPoint> pts(size_t(8 * r + 8));
        pts.resize(size_t(circle_points(30, 40, r, pts.data(), int(pts.size()))));
        set_circle_order_centre(30, 40);
        std::sort(pts.begin(), pts.end(),
                  [](const XPoint &a, const XPoint &b) { return compare_circle_order(&a, &b) < 0; });
        // Neighbours in the list are neighbours on the circle, the walk closes.
        for (size_t i = 0; i < pts.size(); i++) {
            const XPoint &a = pts[i], &b = pts[(i + 1) % pts.size()];
            EXPECT_LE(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 1) << "r " << r << " at " << i;
        }
        // The lower half first, from right to left.
        EXPECT_GT(pts.front().y, 40) << r;
        EXPECT_GE(pts.front().x, 30) << r;
        EXPECT_EQ(pts.back().y, 40) << r;  // the point straight right of the centre ends the walk
        EXPECT_GT(pts.back().x, 30) << r;
        XPoint p{35, 40}, q{35, 40};
        EXPECT_EQ(compare_circle_order(&p, &q), 0);
    }
}

}  // namespace

}  // namespace test_profiles
