// Cubic spline and axis rounding.
#include <gtest/gtest.h>

#include "analysis/profiles_math.h"

#include <cmath>
#include <vector>

namespace test_profiles_math {

TEST(AxisRounding, NiceCeilFloorAndMagnitude)
{
    // From 1 upwards the leading digit is rounded up, so 101 gives 200 while 100 stays; the
    // fractions here go to the next power of ten, 0.037 to 0.1. Negative values move towards zero,
    // -370 to -300.
    struct Ceil {
        double x, expected;
    } ceils[] = {
        {3.7, 4},  {37, 40},  {0.05, 0.1},  {1001, 2000}, {100, 100},   {101, 200},
        {9.2, 10}, {0.37, 1}, {0.037, 0.1}, {-3.7, -3},   {-370, -300}, {123456, 200000},
    };
    for (auto &c : ceils) EXPECT_NEAR(nice_ceil(c.x), c.expected, std::fabs(c.expected) * 1e-12) << c.x;
    EXPECT_EQ(nice_ceil(0.0), 0.0);
    EXPECT_EQ(nice_ceil_nonzero(0.0), 1.0);
    // The two functions part only at zero here: 37 gives 40 from both.
    EXPECT_EQ(nice_ceil_nonzero(37.0), 40.0);

    // clang-format off
    struct Floor { int a, b, expected; } floors[] = {
        {1234, 5000, 1000}, {-1234, 100, -1000}, {57, 57, 57}, {57, 50, 57},
        {57, 70, 50}, {0, 100000, 0}, {-2000000000, 2000000000, -2000000000},
        // clang-format on
    };
    // The second argument decides whether rounding happens: 57 becomes 50 against 70, but stays 57
    // against 50 or 57.
    for (auto &c : floors) EXPECT_EQ(nice_floor(c.a, c.b), c.expected) << c.a << " " << c.b;

    struct Mag {
        double x;
        int expected;
    } mags[] = {
        {1234, 1000}, {1834, 2000}, {95, 100}, {0.3, 0}, {7, 7}, {-5, -4}, {65535, 70000},
    };
    // Rounds to the nearest leading digit, which can carry into the next power: 95 gives 100.
    for (auto &c : mags) EXPECT_EQ(round_to_magnitude(c.x), c.expected) << c.x;
}

TEST(Spline, ReproducesCubicsAndInterpolatesKnots)
{
    // The second derivative, 12x - 2, is not zero at the end knots, so a spline with natural ends
    // would miss this curve.
    auto f = [](double x) { return 2 * x * x * x - x * x + 3 * x - 5; };
    std::vector<float> x = {-2.0f, -1.2f, 0.0f, 0.5f, 1.7f, 2.0f, 3.1f};
    std::vector<float> y(x.size()), b(x.size()), c(x.size()), d(x.size());
    // Knot values are stored in single precision, hence the tolerance below that grows with the
    // size of f(u).
    for (size_t i = 0; i < x.size(); i++) y[i] = float(f(x[i]));
    spline_setup(int(x.size()), x.data(), y.data(), b.data(), c.data(), d.data());
    for (double u = -2.5; u <= 3.5; u += 0.05)  // beyond the ends: the end cubics
        EXPECT_NEAR(spline_eval(int(x.size()), u, x.data(), y.data(), b.data(), c.data(), d.data()), f(u),
                    2e-3 * (1 + std::fabs(f(u))))
            << u;

    // Two points: the straight line.
    float x2[] = {1, 3}, y2[] = {10, 20}, b2[2], c2[2], d2[2];
    spline_setup(2, x2, y2, b2, c2, d2);
    EXPECT_FLOAT_EQ(spline_eval(2, 2.0, x2, y2, b2, c2, d2), 15.0f);
    // Slope 5 carried past the last knot: 10 + 5 * (5 - 1) = 30.
    EXPECT_FLOAT_EQ(spline_eval(2, 5.0, x2, y2, b2, c2, d2), 30.0f);

    // Three points: through every knot, smooth in between.
    float x3[] = {0, 1, 2}, y3[] = {0, 1, 0}, b3[3], c3[3], d3[3];
    spline_setup(3, x3, y3, b3, c3, d3);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(spline_eval(3, x3[i], x3, y3, b3, c3, d3), y3[i], 1e-6);
    // Straight segments would give exactly 0.5 here, so the strict comparison demands curvature.
    EXPECT_GT(spline_eval(3, 0.5, x3, y3, b3, c3, d3), 0.5f);

    // The remembered interval of one point set does not mislead the next.
    EXPECT_NEAR(spline_eval(int(x.size()), 3.0, x.data(), y.data(), b.data(), c.data(), d.data()), f(3.0), 0.1);
    // An interval index kept from the seven-knot set at 3.0 would lie outside these two-element
    // arrays.
    EXPECT_FLOAT_EQ(spline_eval(2, 1.5, x2, y2, b2, c2, d2), 12.5f);
    EXPECT_NEAR(spline_eval(3, 0.0, x3, y3, b3, c3, d3), 0.0, 1e-6);

    // A short set leaves the coefficients alone.
    float one_b = 7;
    spline_setup(1, x2, y2, &one_b, c2, d2);
    EXPECT_EQ(one_b, 7.0f);
}

}  // namespace test_profiles_math
