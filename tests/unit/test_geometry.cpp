// Resolution at a pixel against independent vector geometry, the user pixel
// and millimetre conventions, and the line and circle point generators.
#include <gtest/gtest.h>

#include "analysis/statistics.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/points.h"
#include "scoped_global.h"

#include <array>
#include <set>
#include <cmath>
#include <vector>

namespace test_geometry {

namespace {

using vec3 = std::array<double, 3>;
double dot(const vec3 &a, const vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const vec3 &a) { return std::sqrt(dot(a, a)); }

// Geometry of a test: detector in pixels, wavelength 1.2 A.
struct geometry {
    scoped_global<double> dist, pix, lam, swing, bx, by;
    scoped_global<int> rot, flip, axis, pil, w, h;
    geometry(double distance_mm, double pixel_mm, double two_theta_deg, int cyl_axis, int pilatus)
        : dist(crystal_distance, distance_mm), pix(pixel_size, pixel_mm), lam(wavelength, 1.2),
          swing(two_theta, two_theta_deg), bx(beam_x_px, 1200.0), by(beam_y_px, 1300.0), rot(rotate_angle, 0),
          flip(flip_flags, 0), axis(cylinder_axis, cyl_axis), pil(pilatus12m, pilatus), w(image_width, 2463),
          h(image_height, 2527)
    {
    }
};

// Scattered ray of the flat detector built by rotating the detector: the beam
// runs along z and meets the detector at its beam centre, at distance L; the
// detector is swung by two-theta about the axis across the swing direction, so
// that its perpendicular distance from the crystal is D.
vec3 flat_ray(double X, double Y, double D, double swing_rad, int axis)
{
    const double L = D / std::cos(swing_rad);
    const double c = std::cos(swing_rad), s = std::sin(swing_rad);
    const vec3 ex = axis == 1 ? vec3{1, 0, 0} : vec3{c, 0, s};
    const vec3 ey = axis == 1 ? vec3{0, c, s} : vec3{0, 1, 0};
    return {X * ex[0] + Y * ey[0], X * ex[1] + Y * ey[1], L + X * ex[2] + Y * ey[2]};
}

// d from the scattering vector: q = |k_out - k_in| with |k| = 2 pi / lambda.
double d_from_ray(const vec3 &ray, double lambda)
{
    const double k = 2 * M_PI / lambda;
    const double n = norm(ray);
    const vec3 q = {k * ray[0] / n, k * ray[1] / n, k * ray[2] / n - k};
    return 2 * M_PI / norm(q);
}

}  // namespace

TEST(Resolution, FlatDetectorWithoutSwingDependsOnRadiusOnly)
{
    geometry g(200.0, 0.1, 0.0, 0, 0);
    const double D = 2000.0;
    for (auto [dx, dy] : {std::pair{100.0, 0.0}, {0.0, -100.0}, {60.0, 80.0}, {-1000.0, 733.0}, {1.0, 0.0}}) {
        const double r = std::hypot(dx, dy);
        const double expected = 1.2 / (2 * std::sin(std::atan(r / D) / 2));
        EXPECT_NEAR(resolution_at(dx, dy), expected, expected * 1e-9) << dx << "," << dy;
    }
    EXPECT_EQ(resolution_at(0, 0), 9999.0);
}

TEST(Resolution, SwungFlatDetectorMatchesVectorGeometry)
{
    for (int axis : {0, 1})
        for (double swing : {-35.0, 12.5, 30.0}) {
            geometry g(150.0, 0.172, swing, axis, 0);
            const double D = 150.0 / 0.172;
            for (auto [dx, dy] : {std::pair{300.0, 0.0},
                                  {-300.0, 0.0},
                                  {0.0, 250.0},
                                  {0.0, -250.0},
                                  {123.0, -456.0},
                                  {-800.0, 900.0}}) {
                const double expected = d_from_ray(flat_ray(dx, dy, D, swing * M_PI / 180, axis), 1.2);
                const double got = resolution_at(dx, dy);
                EXPECT_NEAR(got, expected, expected * 1e-9)
                    << "axis " << axis << " swing " << swing << " at " << dx << "," << dy;
                // q from the ray times d from the viewer is 2 pi.
                const double k = 2 * M_PI / 1.2;
                vec3 ray = flat_ray(dx, dy, D, swing * M_PI / 180, axis);
                double n = norm(ray);
                double q = norm(vec3{k * ray[0] / n, k * ray[1] / n, k * ray[2] / n - k});
                EXPECT_NEAR(q * got, 2 * M_PI, 1e-9);
            }
            // The beam centre is the direct beam, even on a swung detector.
            EXPECT_EQ(resolution_at(0, 0), 9999.0) << swing;
        }
}

TEST(Resolution, OrientationTurnsTheOffsetBeforeTheGeometry)
{
    geometry g(100.0, 0.1, 20.0, 0, 0);  // a swing makes the direction matter
    struct Case {
        int rotate, flip;
        double dx, dy, ux, uy;
    } cases[] = {
        {90, 0, 10, 0, 0, 10},                                                 // (-dy, dx)
        {90, 0, 3, 7, -7, 3},   {-90, 0, 3, 7, 7, -3},                         // (dy, -dx)
        {180, 0, 3, 7, -3, -7}, {-180, 0, 3, 7, -3, -7}, {45, 0, 3, 7, 3, 7},  // other angles: unchanged
        {0, 1, 3, 7, 3, -7},                                                   // bit 0 negates Y
        {0, 2, 3, 7, -3, 7},                                                   // bit 1 negates X
        {90, 3, 3, 7, 7, -3},
    };
    for (auto &c : cases) {
        double expected;
        {
            scoped_global<int> r(rotate_angle, 0), f(flip_flags, 0);
            expected = resolution_at(c.ux, c.uy);
        }
        scoped_global<int> r(rotate_angle, c.rotate), f(flip_flags, c.flip);
        EXPECT_DOUBLE_EQ(resolution_at(c.dx, c.dy), expected) << c.rotate << " " << c.flip;
    }
    // And the direction does matter with a swing.
    EXPECT_GT(std::fabs(resolution_at(300, 0) - resolution_at(-300, 0)), 0.01);
}

TEST(Resolution, CylindricalPilatus12M)
{
    for (int axis : {0, 1})
        for (double swing : {0.0, 10.0}) {
            geometry g(250.0, 0.172, swing, axis, 1);
            const double D = 250.0 / 0.172;
            const double t = D * std::tan(swing * M_PI / 180);
            for (auto [dx, dy] :
                 {std::pair{0.0, 500.0}, {0.0, -1500.0}, {700.0, 0.0}, {-400.0, 900.0}, {100.0, 2400.0}}) {
                // Roll the arc length around the cylinder (radius D, axis along
                // x) with a rotation about x, then move along the axis.
                const double arc = axis == 1 ? dy + t : dy;
                const double along = axis == 1 ? dx : dx + t;
                const double phi = std::min(M_PI, arc / D);
                const vec3 ray = {along, D * std::sin(phi), D * std::cos(phi)};
                const double expected = d_from_ray(ray, 1.2);
                EXPECT_NEAR(resolution_at(dx, dy), expected, expected * 1e-9)
                    << "axis " << axis << " swing " << swing << " at " << dx << "," << dy;
            }
            // Far outside the image (more than half its size beyond an edge): 0.
            EXPECT_EQ(resolution_at(2463 * 1.5 - 1200 + 1, 0), 0.0);
            EXPECT_EQ(resolution_at(0, -1300 - 2527 * 0.5 - 2), 0.0);
        }
}

TEST(Resolution, NoDistanceOrPixelSizeGivesZeroNotNaN)
{
    {
        geometry g(0.0, 0.1, 0.0, 0, 0);
        EXPECT_EQ(resolution_at(10, 10), 0.0);
    }
    {
        geometry g(100.0, 0.0, 15.0, 0, 0);
        EXPECT_EQ(resolution_at(10, 10), 0.0);
    }
}

TEST(Geometry, NearImageAndDegrees)
{
    scoped_global<int> w(image_width, 100), h(image_height, 40);
    EXPECT_EQ(is_near_image(-50, -20), 1);
    EXPECT_EQ(is_near_image(149, 59), 1);
    EXPECT_EQ(is_near_image(150, 0), 0);
    EXPECT_EQ(is_near_image(0, -21), 0);
    EXPECT_DOUBLE_EQ(deg_to_rad(180.0), M_PI);
    EXPECT_DOUBLE_EQ(deg_to_rad(-90.0), -M_PI / 2);
    EXPECT_DOUBLE_EQ(two_pi, 6.283185307179586);  // valid before any display set-up
}

TEST(UserCoordinates, PixelConventions)
{
    scoped_global<int> w(image_width, 100), h(image_height, 50);
    struct Case {
        int origin, fast;
        double x, y, ux, uy;
    } cases[] = {
        {1, 1, 10, 20, 10, 20}, {2, 1, 10, 20, 89, 20}, {3, 1, 10, 20, 10, 29},      {4, 1, 10, 20, 89, 29},
        {1, 2, 10, 20, 20, 10}, {4, 2, 10, 20, 29, 89}, {3, 0, 0.5, 1.5, 47.5, 0.5},
    };
    for (auto &c : cases) {
        scoped_global<int> o(scan_origin_px, c.origin), f(fast_scan_px, c.fast);
        double ux = -1, uy = -1, x = -1, y = -1;
        pixel_to_user_pixel(c.x, c.y, &ux, &uy);
        EXPECT_DOUBLE_EQ(ux, c.ux) << c.origin << "/" << c.fast;
        EXPECT_DOUBLE_EQ(uy, c.uy) << c.origin << "/" << c.fast;
        user_pixel_to_pixel(ux, uy, &x, &y);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
    // An unknown origin or a missing output leaves everything alone.
    scoped_global<int> o(scan_origin_px, 7);
    double ux = -1, uy = -1;
    pixel_to_user_pixel(3, 4, &ux, &uy);
    EXPECT_EQ(ux, -1);
    scoped_global<int> o1(scan_origin_px, 1);
    pixel_to_user_pixel(3, 4, &ux, nullptr);
    EXPECT_EQ(ux, -1);
}

TEST(UserCoordinates, Millimetres)
{
    scoped_global<int> w(image_width, 100), h(image_height, 100);
    scoped_global<double> p(pixel_size, 0.1);
    struct Case {
        int origin, fast;
        double x, y, mx, my;
    } cases[] = {
        {3, 1, 0, 0, 0.05, 9.95},   {1, 1, 0, 0, 0.05, 0.05},   {2, 1, 0, 0, 9.95, 0.05},
        {4, 1, 10, 20, 8.95, 7.95}, {1, 2, 10, 20, 2.05, 1.05},
    };
    for (auto &c : cases) {
        scoped_global<int> o(scan_origin_mm, c.origin), f(fast_scan_mm, c.fast);
        double mx = -1, my = -1, x = -1, y = -1;
        pixel_to_mm(c.x, c.y, &mx, &my);
        EXPECT_NEAR(mx, c.mx, 1e-12) << c.origin << "/" << c.fast;
        EXPECT_NEAR(my, c.my, 1e-12) << c.origin << "/" << c.fast;
        mm_to_pixel(mx, my, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
    // Without a pixel size the inverse takes 0.1 mm.
    scoped_global<double> p0(pixel_size, 0.0);
    scoped_global<int> o(scan_origin_mm, 1), f(fast_scan_mm, 1);
    double x, y;
    mm_to_pixel(1.05, 2.05, &x, &y);
    EXPECT_NEAR(x, 10.0, 1e-9);
    EXPECT_NEAR(y, 20.0, 1e-9);
}

TEST(PointGenerators, BresenhamLines)
{
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    } cases[] = {
        {10, 10, 14, 12, {{10, 10}, {11, 11}, {12, 11}, {13, 12}, {14, 12}}},
        {5, 5, 5, 5, {{5, 5}}},
        {0, 0, 0, -3, {{0, 0}, {0, -1}, {0, -2}, {0, -3}}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
        {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {0, 0, -3, -3, {{0, 0}, {-1, -1}, {-2, -2}, {-3, -3}}},
    };
    for (auto &c : cases) {
        std::vector<XPoint> pts(16);
        int n = line_points(c.x0, c.y0, c.x1, c.y1, pts.data(), 16);
        ASSERT_EQ(n, int(c.points.size())) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(pts[i].x, c.points[i].first) << i;
            EXPECT_EQ(pts[i].y, c.points[i].second) << i;
        }
    }
    // A short list: the count says how many were needed, nothing beyond is written.
    std::vector<XPoint> pts(4, XPoint{-99, -99});
    EXPECT_EQ(line_points(0, 0, 9, 0, pts.data(), 3), 10);
    EXPECT_EQ(pts[2].x, 2);
    EXPECT_EQ(pts[3].x, -99);
}

TEST(PointGenerators, Circles)
{
    const int counts[] = {1, 4, 12, 16, 24, 28};
    for (int r = 0; r <= 5; r++) {
        std::vector<XPoint> pts(64);
        EXPECT_EQ(circle_points(0, 0, r, pts.data(), 64), counts[r]) << r;
    }
    std::vector<XPoint> pts(64);
    ASSERT_EQ(circle_points(50, 60, 2, pts.data(), 64), 12);
    // Top and bottom first, then the walk mirrored.
    EXPECT_EQ(pts[0].x, 50);
    EXPECT_EQ(pts[0].y, 62);
    EXPECT_EQ(pts[1].y, 58);
    EXPECT_EQ(pts[2].x, 51);
    EXPECT_EQ(pts[2].y, 62);
    EXPECT_EQ(pts[3].x, 49);
    for (int r : {7, 24, 100}) {
        std::vector<XPoint> big(size_t(8 * r + 8));
        int n = circle_points(0, 0, r, big.data(), int(big.size()));
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < n; i++) {
            EXPECT_LT(std::fabs(std::hypot(big[i].x, big[i].y) - r), 0.75) << r;
            EXPECT_TRUE(seen.insert({big[i].x, big[i].y}).second) << "repeated point, r " << r;
        }
        // Mirror symmetric in both axes.
        for (auto [x, y] : seen) {
            EXPECT_TRUE(seen.count({-x, y})) << r;
            EXPECT_TRUE(seen.count({x, -y})) << r;
        }
    }
    EXPECT_EQ(circle_points(0, 0, -3, pts.data(), 64), 0);
    double s, c;
    sin_cos(M_PI / 6, &s, &c);
    EXPECT_NEAR(s, 0.5, 1e-15);
    EXPECT_NEAR(c, std::sqrt(3.0) / 2, 1e-15);
}

}  // namespace test_geometry
