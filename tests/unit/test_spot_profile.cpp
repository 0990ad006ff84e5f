// Box background surfaces (plane against numpy.linalg.lstsq, thin-plate
// spline against scipy's RBFInterpolator) and the spot/background split.
#include "analysis/spot_profile.h"
#include "linalg_oracle_support.h"
#include "scoped_global.h"

#include "common/globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace test_spot_profile {

namespace {

using loadtest::scratch_dir;

// v rounded as the fits round: + 0.5, truncated toward zero.
long rounded(double v) { return static_cast<long>(v + 0.5); }

// True when got is the rounded oracle value, or one off where the oracle
// value lies within `slack` of a rounding boundary.
bool rounds_to(int got, double oracle, double slack)
{
    const long want = rounded(oracle);
    if (got == want) return true;
    const double frac = oracle + 0.5 - std::floor(oracle + 0.5);
    return std::abs(got - want) == 1 && (frac < slack || frac > 1 - slack);
}

// A box of noisy values on a tilted plane with a few no-data pixels.
std::vector<int32_t> tilted_box(int nx, int ny, double a, double b, double k, double noise, std::mt19937 &rng)
{
    std::normal_distribution<double> g(0.0, noise);
    std::vector<int32_t> box(size_t(nx) * ny);
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) box[y * nx + x] = static_cast<int32_t>(a * x + b * y + k + g(rng));
    std::uniform_int_distribution<int> pick(0, nx * ny - 1);
    for (int i = 0; i < nx * ny / 10; i++) box[pick(rng)] = (i % 2) ? 0 : -1;
    return box;
}

}  // namespace

TEST(SpotProfile, PlaneFitMatchesLeastSquares)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(11);
    struct box_case {
        int nx, ny;
        std::vector<int32_t> box;
    };
    std::vector<box_case> boxes = {
        {11, 11, tilted_box(11, 11, 3.5, -2.25, 200, 4.0, rng)},
        {21, 21, tilted_box(21, 21, -1.0, 0.5, 80, 9.0, rng)},
        {51, 51, tilted_box(51, 51, 0.1, 0.2, 1000, 30.0, rng)},
        {7, 13, tilted_box(7, 13, 10, 0, 500, 1.0, rng)},
    };
    std::string cases;
    for (size_t i = 0; i < boxes.size(); i++) {
        std::string p = dir.file("p" + std::to_string(i));
        loadtest::write_values(p + ".box", boxes[i].box);
        cases += "lstsq " + p + " " + std::to_string(boxes[i].nx) + " " + std::to_string(boxes[i].ny) + "\n";
    }
    ASSERT_TRUE(oracle::run(dir, cases));
    for (size_t i = 0; i < boxes.size(); i++) {
        const box_case &c = boxes[i];
        std::vector<double> coef = oracle::read<double>(dir.file("p" + std::to_string(i)) + ".coef");
        ASSERT_EQ(coef.size(), 3u);
        std::vector<int32_t> out(c.box.size());
        ASSERT_EQ(fit_plane(c.box.data(), c.nx, c.ny, out.data()), 1);
        for (int y = 0; y < c.ny; y++)
            for (int x = 0; x < c.nx; x++)
                ASSERT_TRUE(rounds_to(out[y * c.nx + x], coef[0] * x + coef[1] * y + coef[2], 1e-6))
                    << "box " << i << " at " << x << "," << y << ": " << out[y * c.nx + x] << " vs "
                    << coef[0] * x + coef[1] * y + coef[2];
    }

    // Positive pixels in a single row or column: no plane.
    std::vector<int32_t> row(9 * 9, 0), out(81);
    for (int x = 0; x < 9; x++) row[4 * 9 + x] = 10 + x;
    EXPECT_EQ(fit_plane(row.data(), 9, 9, out.data()), -1);
    std::vector<int32_t> col(9 * 9, -1);
    for (int y = 0; y < 9; y++) col[y * 9 + 2] = 5;
    EXPECT_EQ(fit_plane(col.data(), 9, 9, out.data()), -1);
}

TEST(SpotProfile, ThinPlateSplineMatchesRbfInterpolator)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(12);
    std::poisson_distribution<int> counts(40);
    struct box_case {
        int nx, ny;
        std::vector<int32_t> box;
        double smooth;
    };
    std::vector<box_case> boxes;
    for (int side : {5, 11, 21, 31}) {
        box_case c{side, side, std::vector<int32_t>(size_t(side) * side), 0.0};
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                c.box[y * side + x] =
                    counts(rng) + static_cast<int>(60 * std::exp(-((x - 3) * (x - 3) + (y - 2) * (y - 2)) / 20.0));
        c.box[side + 1] = -1;  // masked pixels are not control points
        c.box[2 * side + 3] = 0;
        boxes.push_back(c);
    }
    std::string cases;
    for (size_t i = 0; i < boxes.size(); i++) {
        box_case &c = boxes[i];
        // The regularisation: 0.1 alpha^2, alpha the mean distance over all
        // ordered pairs of control points.
        std::vector<std::pair<int, int>> pts;
        for (int y = 0; y < c.ny; y++)
            for (int x = 0; x < c.nx; x++)
                if (c.box[y * c.nx + x] > 0) pts.push_back({x, y});
        double sum = 0;
        for (size_t a = 0; a < pts.size(); a++)
            for (size_t b = 0; b < pts.size(); b++)
                sum += std::hypot(pts[a].first - pts[b].first, pts[a].second - pts[b].second);
        const double alpha = sum / (double(pts.size()) * pts.size());
        c.smooth = 0.1 * alpha * alpha;
        std::string p = dir.file("s" + std::to_string(i));
        loadtest::write_values(p + ".box", c.box);
        char line[512];
        snprintf(line, sizeof line, "tps %s %d %d %.17g\n", p.c_str(), c.nx, c.ny, c.smooth);
        cases += line;
    }
    ASSERT_TRUE(oracle::run(dir, cases));
    for (size_t i = 0; i < boxes.size(); i++) {
        const box_case &c = boxes[i];
        std::vector<double> fit = oracle::read<double>(dir.file("s" + std::to_string(i)) + ".fit");
        ASSERT_EQ(fit.size(), c.box.size());
        std::vector<int32_t> out(c.box.size(), -12345);
        ASSERT_EQ(tps_background(c.box.data(), c.nx, c.ny, out.data()), 0);
        int worst = 0;
        for (size_t k = 0; k < out.size(); k++) worst = std::max<int>(worst, std::abs(out[k] - rounded(fit[k])));
        EXPECT_LE(worst, 1) << "box side " << c.nx;
    }
}

TEST(SpotProfile, BoxBackgroundChoosesPlaneSplineFillOrNoFit)
{
    const int W = 60, H = 60;
    std::vector<int32_t> img(W * H);
    std::vector<int32_t> out(51 * 51, -7);
    double res = -1;

    // An exact plane: the plane is the result with a tiny residual.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) img[y * W + x] = 100 + 2 * x + y;
    fit_box_background(img.data(), W, H, 30, 30, out.data(), 11, 11, &res, 5);
    EXPECT_GE(res, 0.0);
    EXPECT_LE(res, 0.1);
    EXPECT_EQ(out[0], 100 + 2 * 25 + 25);  // origin (25, 25)
    EXPECT_EQ(out[120], 100 + 2 * 35 + 35);

    // A bumpy surface: the spline, marked by a negative residual.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) img[y * W + x] = 10 + ((x * 7 + y * 13) % 17) * 3;
    fit_box_background(img.data(), W, H, 30, 30, out.data(), 11, 11, &res, 5);
    EXPECT_LT(res, 0.0);

    // Data (values >= 0) only in one row: the fill value, residual 0.
    std::fill(img.begin(), img.end(), -1);
    for (int x = 0; x < W; x++) img[30 * W + x] = 50;
    fit_box_background(img.data(), W, H, 30, 30, out.data(), 11, 11, &res, 42);
    EXPECT_EQ(res, 0.0);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(out[120], 42);

    // Zeros count as data rows but not as control points: two positive pixels
    // and no plane, so the spline fails too and the residual says no fit.
    std::fill(img.begin(), img.end(), 0);
    img[30 * W + 30] = 9;
    img[31 * W + 32] = 9;
    fit_box_background(img.data(), W, H, 30, 30, out.data(), 11, 11, &res, 42);
    EXPECT_EQ(res, 100.0);

    // A box larger than the fixed work buffers is refused.
    testing::internal::CaptureStderr();
    out.assign(51 * 51, -7);
    fit_box_background(img.data(), W, H, 30, 30, out.data(), 53, 53, &res, 42);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too large"), std::string::npos);
    EXPECT_EQ(res, 9999.0);
    EXPECT_EQ(out[0], -7);
}

TEST(SpotProfile, FullLargestBoxStoresAllControlPointsAndWarnsOnce)
{
    const int W = 80, H = 80;
    std::vector<int32_t> img(W * H);
    std::mt19937 rng(5);
    std::poisson_distribution<int> counts(300);
    for (int32_t &v : img) v = counts(rng) + 1;
    std::vector<int32_t> box(51 * 51), out(51 * 51, -1);
    for (int y = 0; y < 51; y++)
        for (int x = 0; x < 51; x++) box[y * 51 + x] = img[(y + 10) * W + x + 10];
    testing::internal::CaptureStderr();
    EXPECT_EQ(tps_background(box.data(), 51, 51, out.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Too many control points.\n");
    EXPECT_EQ(tps_point_count, TPS_MAX_POINTS);
    // Smoothing through noisy counts stays near their level.
    for (int32_t v : out) {
        EXPECT_GT(v, 200);
        EXPECT_LT(v, 400);
    }
}

TEST(SpotProfile, SmallBoxHelpers)
{
    // smooth3x3_skip_missing: missing stays, the rest averages its non-missing block.
    const int32_t M = BOX_MISSING;
    std::vector<int32_t> in = {1, 2, 3, 4, M, 6, 7, 8, 10};
    std::vector<int32_t> s(9);
    smooth3x3_skip_missing(in.data(), s.data(), 3, 3);
    // (1+2+4 + 3/2) / 3 = 2; centre missing; (2+3+6+8+10 + 5/2) / 5 = 6; (6+8+10 + 3/2) / 3 = 8.
    EXPECT_EQ(s, (std::vector<int32_t>{2, 3, 4, 4, M, 6, 6, 7, 8}));

    // touches_peak and fill_peak_holes.
    std::vector<int> mask = {1, 2, 1, 2, 1, 2, 1, 2, 1};
    EXPECT_EQ(touches_peak(mask.data(), 3, 3, 1, 1), 1);
    std::vector<int> lonely = {1, 1, 1, 1, 2, 1, 1, 1, 1};
    EXPECT_EQ(touches_peak(lonely.data(), 3, 3, 1, 1), 0);
    EXPECT_EQ(touches_peak(lonely.data(), 3, 3, 0, 0), 1);
    fill_peak_holes(mask.data(), 3, 3);
    EXPECT_EQ(mask[4], 2);
    // neighbour_average counts missing markers as values, rounds half up.
    std::vector<int32_t> v = {1, 2, 3, 4, 100, 6, 7, 8, 9};
    peak_candidate c{1, 1, 100, 0};
    EXPECT_EQ(neighbour_average(v.data(), 3, 3, &c), 5);  // 40 / 8 = 5.0
    peak_candidate corner{0, 0, 1, 0};
    EXPECT_EQ(neighbour_average(v.data(), 3, 3, &corner), 35);  // (2+4+100)/3 = 35.3

    // mask_circle: radius 1 covers the 3 x 3 block; radius 2 the 5 x 5 less its corners.
    for (int radius : {1, 2}) {
        std::vector<int32_t> img(7 * 7, 5);
        mask_circle(img.data(), 7, 7, 3, 3, radius);
        int masked = 0;
        for (int32_t p : img) masked += p == -1;
        EXPECT_EQ(masked, radius == 1 ? 9 : 21);
    }
    std::vector<int32_t> edge(4 * 4, 5);
    mask_circle(edge.data(), 4, 4, 0, 0, 1);  // clipped at the corner
    EXPECT_EQ(edge[0] + edge[1] + edge[4] + edge[5], -4);
    EXPECT_EQ(edge[2], 5);

    // background_moments over the positive values only.
    double mean, skew, noise;
    std::vector<int32_t> m = {0, -3, 1, 2, 3};
    EXPECT_EQ(background_moments(m.data(), 5, &mean, &skew, &noise), 1);
    EXPECT_DOUBLE_EQ(mean, 2.0);
    EXPECT_DOUBLE_EQ(skew, 0.0);
    // sum (v-2)^4 (v + 2/3) over 1, 3: (1 + 2/3) + (3 + 2/3) = 16/3; 3 sqrt(16/3) / 3.
    EXPECT_NEAR(noise, std::sqrt(16.0 / 3.0), 1e-12);
    std::vector<int32_t> none = {0, -1};
    EXPECT_EQ(background_moments(none.data(), 2, &mean, &skew, &noise), -1);
    EXPECT_EQ(mean + skew + noise, 0.0);
}

TEST(SpotProfile, PeakMaskGrowsTheSpotAndRefusesFlatOrOversizedBoxes)
{
    std::mt19937 rng(21);
    std::normal_distribution<double> g(0.0, 4.0);
    const int N = 21;
    std::vector<int32_t> box(N * N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            const double d2 = (x - 10) * (x - 10) + (y - 10) * (y - 10);
            box[y * N + x] = static_cast<int32_t>(std::lround(g(rng) + 400 * std::exp(-d2 / (2 * 1.5 * 1.5))));
        }
    box[0] = BOX_MISSING;
    std::vector<int> mask(N * N, 0);
    ASSERT_EQ(find_peak_mask(box.data(), N, N, mask.data(), 0), 1);
    int peak = 0;
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            const int d2 = (x - 10) * (x - 10) + (y - 10) * (y - 10);
            if (d2 <= 2) {
                EXPECT_EQ(mask[y * N + x], MASK_PEAK) << x << "," << y;
            }
            if (d2 >= 49) {
                EXPECT_EQ(mask[y * N + x], MASK_BACKGROUND) << x << "," << y;
            }
            peak += mask[y * N + x] == MASK_PEAK;
        }
    EXPECT_GE(peak, 9);
    EXPECT_LE(peak, 80);

    // A symmetric pattern without a spot: nothing to separate, mask untouched.
    const int E = 20;
    std::vector<int32_t> checker(E * E);
    for (int y = 0; y < E; y++)
        for (int x = 0; x < E; x++) checker[y * E + x] = (x + y) % 2 ? 20 : 10;
    mask.assign(E * E, 0);
    EXPECT_EQ(find_peak_mask(checker.data(), E, E, mask.data(), 0), -1);
    EXPECT_EQ(mask, std::vector<int>(E * E, 0));

    // A level box: no pixel above level + 2 sigma_cut, so the centre alone is the seed.
    std::vector<int32_t> level(9 * 7, 5);
    std::vector<int> lmask(9 * 7, 0);
    EXPECT_EQ(find_peak_mask(level.data(), 9, 7, lmask.data(), 0), 1);
    std::vector<int> want(9 * 7, MASK_BACKGROUND);
    want[3 * 9 + 4] = MASK_PEAK;
    EXPECT_EQ(lmask, want);

    std::vector<int32_t> big(65 * 65, 1);
    std::vector<int> bigmask(65 * 65, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_peak_mask(big.data(), 65, 65, bigmask.data(), 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: background box too large (65 x 65). Max is 64 x 64.\n");
}

TEST(SpotProfile, SurfacesBeyondTheIntRangeSaturate)
{
    // A steep plane near the top of the int range: the rounded surface stops
    // at the largest int instead of wrapping.
    const int N = 11;
    std::vector<int32_t> box(N * N), out(N * N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) box[y * N + x] = x < 5 ? 2000000000 + 30000000 * x : 0;
    ASSERT_EQ(fit_plane(box.data(), N, N, out.data()), 1);
    EXPECT_EQ(out[0], 2000000000);
    EXPECT_EQ(out[N - 1], INT32_MAX);  // 2.3e9 by the plane
    for (int32_t v : out) EXPECT_GE(v, 2000000000);
}

}  // namespace test_spot_profile
