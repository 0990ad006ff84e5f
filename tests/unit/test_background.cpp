// Background estimation and subtraction: box means against scipy.ndimage
// sums, ground truth on synthetic frames (smooth background, spots, Poisson
// noise), the file-background formulas, the robust statistics and the
// failure paths.
#include <gtest/gtest.h>

#include "analysis/background.h"
#include "analysis/peak_removal.h"
#include "analysis/peaksearch.h"
#include "linalg_oracle_support.h"
#include "scoped_global.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/parallel.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace test_background {

namespace {

using loadtest::scratch_dir;

struct spot {
    double x, y, amplitude;
};

// A synthetic frame: a smooth background, Gaussian spots (sigma 1.2) and
// Poisson noise over both. truth receives the background, intensity of
// each spot its integral over the pixels.
struct frame {
    int width, height;
    std::vector<int32_t> data;
    std::vector<double> truth;
    std::vector<spot> spots;
    std::vector<double> intensity;
};

template <typename F> frame make_frame(int w, int h, F background, const std::vector<spot> &spots, unsigned seed)
{
    frame f{w, h, std::vector<int32_t>(size_t(w) * h), std::vector<double>(size_t(w) * h), spots, {}};
    std::vector<double> mean(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) mean[y * w + x] = f.truth[y * w + x] = background(x, y);
    for (const spot &s : spots) {
        double total = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                if (d2 > 100) continue;
                const double v = s.amplitude * std::exp(-d2 / (2 * 1.2 * 1.2));
                mean[y * w + x] += v;
                total += v;
            }
        f.intensity.push_back(total);
    }
    std::mt19937 rng(seed);
    for (size_t i = 0; i < mean.size(); i++) f.data[i] = std::poisson_distribution<int>(mean[i])(rng);
    return f;
}

std::vector<spot> spot_grid(int w, int h, int step, double amplitude)
{
    std::vector<spot> s;
    int k = 0;
    for (int y = 20; y < h - 18; y += step)
        for (int x = 20; x < w - 18; x += step, k++) s.push_back({x + 0.3, y - 0.2, amplitude * (1 + (k % 4))});
    return s;
}

// The estimation prints the average spot radius on standard error.
template <typename F> int quietly(F f)
{
    testing::internal::CaptureStderr();
    int r = f();
    testing::internal::GetCapturedStderr();
    return r;
}

struct estimation_state {
    scoped_global<int> batch{standalone, 1};
    scoped_global<int> minval{min_valid_value, 0};
    scoped_global<int> overload{overload_value, 65000};
    scoped_global<int> debug{debug_mode, 0};
    scoped_global<int> verbose{verbose_mode, 0};
    scoped_global<double> bx{beam_x_px, 0.0};
    scoped_global<double> by{beam_y_px, 0.0};
};

}  // namespace

TEST(Background, BoxMeansMatchNdimageSums)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(31);
    const int W = 37, H = 23;
    std::vector<int32_t> img(W * H);
    std::uniform_int_distribution<int> u(-5, 3000);
    for (int32_t &v : img) v = u(rng) < 100 ? -1 : u(rng);
    img[5] = 0;
    auto expected = [&](const std::string &name) {
        std::vector<double> sum = oracle::read<double>(dir.file(name) + ".sum"),
                            cnt = oracle::read<double>(dir.file(name) + ".cnt");
        std::vector<int32_t> want(img.size());
        for (size_t i = 0; i < img.size(); i++) {
            const int64_t s = static_cast<int64_t>(sum[i]), c = static_cast<int64_t>(cnt[i]);
            want[i] = img[i] > 0 ? static_cast<int32_t>((s + c / 2) / c) : img[i];
        }
        return want;
    };
    for (const char *name : {"b3", "b9", "b11"}) loadtest::write_values(dir.file(name) + ".img", img);
    ASSERT_TRUE(oracle::run(dir, "boxsum " + dir.file("b3") + " 37 23 3\n" + "boxsum " + dir.file("b9") +
                                     " 37 23 9\n" + "boxsum " + dir.file("b11") + " 37 23 11\n"));
    std::vector<int32_t> out(img.size());
    for (int box : {3, 9, 11}) {
        ASSERT_EQ(box_mean_positive(img.data(), W, H, out.data(), box), 1);
        EXPECT_EQ(out, expected("b" + std::to_string(box))) << "box " << box;
    }

    // Smoothing: without strong gradients the 11 x 11 mean; next to a strong
    // pixel (gradient above 49) the 3 x 3 mean.
    std::vector<int32_t> gradient(img.size(), 49);
    ASSERT_EQ(smooth_weak_pixels(img.data(), W, H, gradient.data(), out.data()), 1);
    EXPECT_EQ(out, expected("b11"));
    gradient[10 * W + 18] = 50;
    if (img[10 * W + 18] <= 0) img[10 * W + 18] = 77;  // strong pixels must be positive
    loadtest::write_values(dir.file("b3") + ".img", img);
    loadtest::write_values(dir.file("b11") + ".img", img);
    ASSERT_TRUE(
        oracle::run(dir, "boxsum " + dir.file("b3") + " 37 23 3\nboxsum " + dir.file("b11") + " 37 23 11\n"));
    ASSERT_EQ(smooth_weak_pixels(img.data(), W, H, gradient.data(), out.data()), 1);
    const std::vector<int32_t> near = expected("b3"), far = expected("b11");
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool in_window = std::abs(x - 18) <= 5 && std::abs(y - 10) <= 5;
            EXPECT_EQ(out[y * W + x], in_window ? near[y * W + x] : far[y * W + x]) << x << "," << y;
        }

    // Box sizes beyond the 8-bit column counts are refused with a plain copy.
    testing::internal::CaptureStderr();
    EXPECT_EQ(box_mean_positive(img.data(), W, H, out.data(), 257), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, img);
}

TEST(Background, RelativeGradientOfFlatAndRampImages)
{
    const int W = 40, H = 30;
    std::vector<int32_t> img(W * H, 200), out(W * H, -5);
    ASSERT_EQ(relative_gradient(img.data(), W, H, out.data()), 1);
    EXPECT_EQ(out, std::vector<int32_t>(W * H, 0));
    // A ramp 1000 + 10 x: away from the edges the box mean is the ramp, the
    // gradient 20 over 1000 + 10 x, per mille.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) img[y * W + x] = 1000 + 10 * x;
    ASSERT_EQ(relative_gradient(img.data(), W, H, out.data()), 1);
    for (int x = 6; x < W - 6; x++) EXPECT_EQ(out[15 * W + x], static_cast<int>(20000.0 / (1000 + 10 * x))) << x;
    // Pixels without data have no gradient.
    img[15 * W + 20] = -1;
    ASSERT_EQ(relative_gradient(img.data(), W, H, out.data()), 1);
    EXPECT_EQ(out[15 * W + 20], 0);
}

TEST(Background, FileBackgroundSubtractionAndDivision)
{
    struct row {
        const char *what;
        std::vector<int32_t> src, bg;
        double fraction;
        int mode;
        std::vector<int32_t> want;
    };
    // clang-format off
    const std::vector<row> ROWS = {
        {"fraction 1 subtracts in integers", {10, -1, 2147483647, -2147483647}, {3, 5, -10, 10}, 1.0, 9,
         {7, -6, 2147483647, -2147483647 - 1}},
        {"other fractions round halves to even", {3, 4, 10, -3}, {1, 1, 3, 1}, 0.5, 9, {2, 4, 8, -4}},
        {"fraction 0 copies", {3, 4, 5, 6}, {1, 1, 1, 1}, 0.0, 10, {3, 4, 5, 6}},
        {"mode 0 subtracts too", {30, 40, 50, 60}, {10, 10, 10, 10}, 0.25, 0, {28, 38, 48, 58}},
        // mean of bg = 4: src * 4 / bg; bg 0 keeps src.
        {"division by a scaled background", {10, 10, 7, 9}, {2, 8, 6, 0}, 1.0, 10, {20, 5, 5, 9}},
        // f = 0.5: (0.5 (4 / 2 - 1) + 1) 10 = 15; (0.5 (4/8 - 1) + 1) 10 = 7.5 -> 8.
        {"partial division", {10, 10, 7, 9}, {2, 8, 6, 0}, 0.5, 10, {15, 8, 6, 9}},
        // bg sums to 0: mean 1.
        {"a background of mean 0 counts as 1", {10, 10, 10, 10}, {2, -2, 5, -5}, 1.0, 10, {5, -5, 2, -2}},
    };
    // clang-format on
    for (const row &r : ROWS) {
        std::vector<int32_t> dst(4, 99);
        subtract_background(dst.data(), r.src.data(), r.bg.data(), 2, 2, r.fraction, r.mode);
        EXPECT_EQ(dst, r.want) << r.what;
        std::vector<int32_t> in_place = r.src;
        subtract_background(in_place.data(), in_place.data(), r.bg.data(), 2, 2, r.fraction, r.mode);
        EXPECT_EQ(in_place, r.want) << r.what << " (in place)";
    }
}

TEST(Background, LocalEstimateRecoversTheBackgroundWithoutTheSpots)
{
    estimation_state state;
    const int W = 170, H = 150;
    auto smooth = [](int x, int y) {
        return 40.0 + 0.15 * x +
               25.0 * std::exp(-((x - 90.0) * (x - 90.0) + (y - 70.0) * (y - 70.0)) / (2 * 50.0 * 50.0));
    };
    frame f = make_frame(W, H, smooth, spot_grid(W, H, 26, 400.0), 41);
    f.data[50 * W + 50] = -1;  // a masked pixel
    std::vector<int32_t> est(f.data.size());
    ASSERT_EQ(quietly([&] { return local_background(f.data.data(), W, H, est.data(), 1.0, 0); }), 1);
    EXPECT_EQ(est[50 * W + 50], -1);

    double err = 0;
    int n = 0;
    for (int y = 12; y < H - 12; y++)
        for (int x = 12; x < W - 12; x++) {
            const size_t i = size_t(y) * W + x;
            if (f.data[i] < 0) continue;
            err += std::fabs(est[i] - f.truth[i]) / f.truth[i];
            n++;
        }
    EXPECT_LT(err / n, 0.04) << "mean relative error of the background";
    // Spots do not leak into the estimate: near every spot it stays close to
    // the true background (an unmasked 11 x 11 mean would be 50 % or more high).
    for (const spot &s : f.spots)
        for (int dy = -4; dy <= 4; dy++)
            for (int dx = -4; dx <= 4; dx++) {
                const size_t i = size_t(int(s.y) + dy) * W + int(s.x) + dx;
                EXPECT_LT(std::fabs(est[i] - f.truth[i]), 0.15 * f.truth[i] + 3)
                    << "spot at " << s.x << "," << s.y << " offset " << dx << "," << dy;
            }

    // Subtraction keeps the integrated intensity of every spot.
    std::vector<int32_t> sub(f.data.size());
    ASSERT_EQ(quietly([&] { return local_background(f.data.data(), W, H, sub.data(), 1.0, 9); }), 1);
    EXPECT_EQ(sub[50 * W + 50], 0);  // a masked pixel becomes 0
    for (size_t k = 0; k < f.spots.size(); k++) {
        const spot &s = f.spots[k];
        double sum = 0, bg = 0;
        for (int dy = -5; dy <= 5; dy++)
            for (int dx = -5; dx <= 5; dx++) {
                const size_t i = size_t(int(s.y + 0.5) + dy) * W + int(s.x + 0.5) + dx;
                sum += sub[i];
                bg += f.truth[i];
            }
        EXPECT_NEAR(sum, f.intensity[k], 0.05 * f.intensity[k] + 3 * std::sqrt(bg + f.intensity[k]))
            << "spot " << k << " at " << s.x << "," << s.y;
    }

    // Division flattens the frame: away from spots and edges the result is
    // close to the mean background level.
    std::vector<int32_t> div(f.data.size());
    ASSERT_EQ(quietly([&] { return local_background(f.data.data(), W, H, div.data(), 1.0, 10); }), 1);
    double mean_bg = 0;
    for (int32_t v : est) mean_bg += v;
    mean_bg /= est.size();
    double dev = 0;
    int m = 0;
    for (int y = 12; y < H - 12; y += 2)
        for (int x = 12; x < W - 12; x += 2) {
            bool near_spot = false;
            for (const spot &s : f.spots) near_spot |= std::fabs(x - s.x) < 7 && std::fabs(y - s.y) < 7;
            if (near_spot || f.data[y * W + x] <= 0) continue;
            dev += div[y * W + x] - mean_bg;
            m++;
        }
    EXPECT_LT(std::fabs(dev / m), 0.03 * mean_bg);

    // Masked pixels become 0 for any fraction up to 1; fraction 0 with a
    // correcting mode returns the image without estimating anything.
    ASSERT_EQ(quietly([&] { return local_background(f.data.data(), W, H, sub.data(), 0.5, 9); }), 1);
    EXPECT_EQ(sub[50 * W + 50], 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(local_background(f.data.data(), W, H, sub.data(), 0.0, 9), 1);
    EXPECT_EQ(radial_background(f.data.data(), W, H, sub.data(), 0.0, 10), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sub, f.data);
}

TEST(Background, LowBackgroundFrame)
{
    // Mean below 2 counts: most pixels 0, 1 or 2; the estimate stays near the
    // true level and the spots do not leak into it. Zeros are counts here
    // (-minval -1), or the peak search would see every spot next to no-data
    // pixels and find none.
    estimation_state state;
    min_valid_value = -1;
    const int W = 120, H = 110;
    frame f = make_frame(
        W, H, [](int x, int) { return 1.2 + 0.004 * x; }, spot_grid(W, H, 28, 150.0), 43);
    std::vector<int32_t> est(f.data.size());
    ASSERT_EQ(quietly([&] { return local_background(f.data.data(), W, H, est.data(), 1.0, 0); }), 1);
    for (const spot &s : f.spots) {
        const size_t i = size_t(int(s.y + 0.5)) * W + int(s.x + 0.5);
        EXPECT_LE(est[i], 4) << "spot at " << s.x << "," << s.y;
    }
    double sum = 0;
    int n = 0;
    for (int y = 12; y < H - 12; y++)
        for (int x = 12; x < W - 12; x++)
            if (f.data[y * W + x] > 0) {
                sum += est[y * W + x];
                n++;
            }
    // Zero pixels carry no data, so the mean of positive pixels is the level:
    // the mean of a Poisson count given that it is positive.
    EXPECT_GT(sum / n, 1.0);
    EXPECT_LT(sum / n, 3.0);
}

TEST(Background, RadialEstimateFollowsTheRingsAroundTheBeam)
{
    estimation_state state;
    const int W = 160, H = 150;
    beam_x_px = 65.4;
    beam_y_px = 64.7;
    auto rings = [](int x, int y) {
        const double r = std::hypot(x - 65.0, y - 64.0);
        return 30.0 + 120.0 * std::exp(-r / 35.0);
    };
    frame f = make_frame(W, H, rings, spot_grid(W, H, 30, 500.0), 47);
    f.data[0] = 0;
    f.data[1] = -100;
    std::vector<int32_t> est(f.data.size());
    ASSERT_EQ(quietly([&] { return radial_background(f.data.data(), W, H, est.data(), 1.0, 0); }), 1);
    double err = 0;
    int n = 0;
    for (int y = 10; y < H - 10; y++)
        for (int x = 10; x < W - 10; x++) {
            if (std::hypot(x - 65.0, y - 64.0) < 6) continue;
            err += std::fabs(est[y * W + x] - f.truth[y * W + x]) / f.truth[y * W + x];
            n++;
        }
    EXPECT_LT(err / n, 0.04);
    // The estimate is the same all around a circle.
    EXPECT_EQ(est[64 * W + 65 + 40], est[64 * W + 65 - 40]);
    EXPECT_EQ(est[(64 + 40) * W + 65], est[(64 - 40) * W + 65]);

    // Subtraction zeroes pixels without data; the spots keep their intensity.
    std::vector<int32_t> sub(f.data.size());
    ASSERT_EQ(quietly([&] { return radial_background(f.data.data(), W, H, sub.data(), 1.0, 9); }), 1);
    EXPECT_EQ(sub[0], 0);
    EXPECT_EQ(sub[1], 0);
    for (size_t k = 0; k < f.spots.size(); k++) {
        const spot &s = f.spots[k];
        double sum = 0, bg = 0;
        for (int dy = -5; dy <= 5; dy++)
            for (int dx = -5; dx <= 5; dx++) {
                const size_t i = size_t(int(s.y + 0.5) + dy) * W + int(s.x + 0.5) + dx;
                sum += sub[i];
                bg += f.truth[i];
            }
        EXPECT_NEAR(sum, f.intensity[k], 0.05 * f.intensity[k] + 3 * std::sqrt(bg + f.intensity[k]))
            << "spot " << k;
    }
    // Division scales the pixels without data like the others.
    std::vector<int32_t> div(f.data.size());
    ASSERT_EQ(quietly([&] { return radial_background(f.data.data(), W, H, div.data(), 1.0, 10); }), 1);
    EXPECT_LT(div[1], 0);
    EXPECT_NE(div[1], -100);
}

TEST(Background, RadialEstimateRefusesABeamTooFarAway)
{
    estimation_state state;
    beam_x_px = -9000.0;
    beam_y_px = 0.0;
    std::vector<int32_t> img(160 * 150, 10), out(img.size(), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(radial_background(img.data(), 160, 150, out.data(), 1.0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Radius Too Large: 9162\nMAX_RAD = 8192\nImage = 160 x 150 pixels\n"
              "Beam Center = -9000.000000,0.000000\n");
}

TEST(Background, PeakRemovalReplacesOnlyTheSpotPixels)
{
    estimation_state state;
    const int W = 90, H = 80;
    // No peaks: the image comes back unchanged.
    std::vector<int32_t> flat(W * H, 10), out(W * H);
    EXPECT_EQ(quietly([&] { return remove_peaks(flat.data(), W, H, out.data()); }), 1);
    EXPECT_EQ(out, flat);
    testing::internal::CaptureStderr();
    EXPECT_EQ(peak_radii(flat.data(), W, H, nullptr, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Average Spot Radius: 1.0 pixels\n");

    frame f = make_frame(
        W, H, [](int, int) { return 60.0; }, {{45.2, 40.1, 3000.0}}, 53);
    f.data[40 * W + 46] = -1;  // a masked pixel inside the spot
    ASSERT_EQ(quietly([&] { return remove_peaks(f.data.data(), W, H, out.data()); }), 1);
    EXPECT_EQ(out[40 * W + 46], -1);
    int changed = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const size_t i = size_t(y) * W + x;
            if (out[i] == f.data[i]) continue;
            changed++;
            EXPECT_LE(std::hypot(x - 45.2, y - 40.1), 6.0) << x << "," << y;
            EXPECT_NEAR(out[i], 60.0, 20.0) << x << "," << y;
        }
    EXPECT_GE(changed, 9);
    ASSERT_NE(peak_list, nullptr);
    EXPECT_LE(peak_list[0].radius, 6);
}

TEST(Background, RobustStatisticsNeverGiveNaN)
{
    estimation_state state;
    double mean = -1, sigma = -1;
    // Equal large values: single-precision sums of squares lose the last
    // digits and can leave a negative variance; the exact sums give 0.
    std::vector<int32_t> same(2401, 16777217);
    mean_and_sigma(same.data(), 2401, &mean, &sigma);
    EXPECT_EQ(mean, 16777217.0);
    EXPECT_EQ(sigma, 0.0);
    std::vector<int32_t> wide = {2147483647, -2147483647 - 1, 2147483647, 5};
    mean_and_sigma(wide.data(), 4, &mean, &sigma);
    EXPECT_FALSE(std::isnan(sigma));
    long double lm = 0, lv = 0;
    for (int32_t v : wide) lm += v;
    lm /= 4;
    for (int32_t v : wide) lv += (v - lm) * (v - lm);
    EXPECT_NEAR(sigma, std::sqrt(static_cast<double>(lv / 3)), 1.0);
    mean_and_sigma(wide.data(), 1, &mean, &sigma);
    EXPECT_EQ(mean, 2147483647.0);
    EXPECT_EQ(sigma, 0.0);
    mean_and_sigma(wide.data(), 0, &mean, &sigma);
    EXPECT_EQ(mean + sigma, 0.0);

    // robust_mean_sigma: nothing valid gives 0 and 0; outliers are clipped.
    std::vector<int32_t> nodata(2401, 0);
    robust_mean_sigma(nodata.data(), 2401, &mean, &sigma);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(sigma, 0.0);
    std::mt19937 rng(3);
    std::poisson_distribution<int> p(100);
    std::vector<int32_t> box(2401);
    for (int32_t &v : box) v = p(rng);
    for (int i = 0; i < 60; i++) box[i * 40] = 5000 + i;  // a bright spot's pixels
    robust_mean_sigma(box.data(), 2401, &mean, &sigma);
    EXPECT_NEAR(mean, 100.0, 1.5);
    EXPECT_NEAR(sigma, 10.0, 1.5);
    // A level box has its level as mean; overloaded values never count.
    std::vector<int32_t> level(2401, 37);
    robust_mean_sigma(level.data(), 2401, &mean, &sigma);
    EXPECT_EQ(mean, 37.0);
    EXPECT_EQ(sigma, 0.0);
    std::vector<int32_t> over(2401, 70000);
    over[7] = 12;
    robust_mean_sigma(over.data(), 2401, &mean, &sigma);
    EXPECT_EQ(mean, 12.0);
    EXPECT_EQ(sigma, 0.0);
}

// gcc names an AddressSanitizer build by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VESK_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_TEST_UNDER_ASAN 1
#endif
#endif

// A suite of its own: the sanitizer build skips it, and a skipped test makes
// its whole ctest entry show as skipped.
TEST(BackgroundUnderMemoryLimit, AllocationFailureIsReportedAsFailure)
{
#ifdef VESK_TEST_UNDER_ASAN
    // AddressSanitizer's own allocator cannot live under an address-space
    // limit; the plain build runs this test.
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    // Under a small address-space limit the work images cannot be allocated:
    // every estimate reports -1 instead of handing back unwritten output.
    // Each case runs in a fresh process: a forked one would inherit the free
    // heap the tests before left, which no limit takes away.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    estimation_state state;
    const int W = 1500, H = 1500;
    std::vector<int32_t> img(size_t(W) * H, 10), out(img.size(), 7);
    auto limited = [&](auto call) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        struct rlimit lim = {now + (4u << 20), now + (4u << 20)};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        const int r = call();
        _exit(r == -1 ? 0 : 1);
    };
    EXPECT_EXIT(limited([&] { return local_background(img.data(), W, H, out.data(), 1.0, 0); }),
                testing::ExitedWithCode(0), "error: not enough memory");
    EXPECT_EXIT(limited([&] { return radial_background(img.data(), W, H, out.data(), 1.0, 9); }),
                testing::ExitedWithCode(0), "error: not enough memory");
    EXPECT_EXIT(limited([&] { return remove_peaks(img.data(), W, H, out.data()); }), testing::ExitedWithCode(0),
                "error: not enough memory");
    EXPECT_EXIT(limited([&] { return relative_gradient(img.data(), W, H, out.data()); }),
                testing::ExitedWithCode(0), "error: not enough memory");
    // Sizes beyond the accepted image size are refused the same way.
    testing::internal::CaptureStderr();
    EXPECT_EQ(local_background(img.data(), 1 << 20, 1 << 20, out.data(), 1.0, 0), -1);
    testing::internal::GetCapturedStderr();
}

// The estimate spreads its passes over the cores (bands of rows, spots, peak
// fits): any number of threads gives exactly the result of one, for a frame
// with a module gap and masked pixels and for a low one whose boxes need the
// spline.
TEST(Background, ManyThreadsGiveTheResultOfOne)
{
    estimation_state state;
    struct case_frame {
        const char *what;
        int minval, width, height;
        frame f;
    };
    std::vector<case_frame> frames;
    frames.push_back(
        {"normal", 0, 700, 650,
         make_frame(
             700, 650, [](int x, int y) { return 8.0 + 30.0 * std::exp(-std::hypot(x - 350, y - 300) / 250); },
             spot_grid(700, 650, 37, 400.0), 5)});
    for (int y = 0; y < 650; y++)  // a module gap and a masked corner
        for (int x = 0; x < 700; x++)
            if ((x >= 300 && x < 310) || (x < 30 && y < 40))
                frames.back().f.data[size_t(y) * 700 + x] = x < 30 ? -1 : 0;
    frames.push_back(
        {"low", -1, 200, 260,
         make_frame(
             200, 260, [](int x, int) { return 1.2 + 0.002 * x; }, spot_grid(200, 260, 45, 150.0), 11)});
    for (case_frame &c : frames) {
        min_valid_value = c.minval;
        const int W = c.width, H = c.height;
        beam_x_px = W / 2 - 10;
        beam_y_px = H / 2 + 10;
        const std::vector<int32_t> &src = c.f.data;
        struct estimate {
            const char *name;
            int (*run)(const int32_t *, int, int, int32_t *, double, int);
            int mode;
            double fraction;
        } estimates[] = {{"local", local_background, 0, 1.0},
                         {"local subtract", local_background, BACKGROUND_SUBTRACT, 0.7},
                         {"local divide", local_background, BACKGROUND_DIVIDE, 1.0},
                         {"radial", radial_background, 0, 1.0}};
        const std::vector<int> thread_counts = c.minval == -1 ? std::vector<int>{7} : std::vector<int>{2, 7};
        // The low frame's splines are slow: its local estimate alone.
        for (const estimate &e : estimates) {
            if (c.minval == -1 && e.mode != 0) continue;
            std::vector<int32_t> one(src.size()), many(src.size());
            set_parallel_threads(1);
            ASSERT_EQ(quietly([&] { return e.run(src.data(), W, H, one.data(), e.fraction, e.mode); }), 1);
            for (int threads : thread_counts) {
                set_parallel_threads(threads);
                ASSERT_EQ(quietly([&] { return e.run(src.data(), W, H, many.data(), e.fraction, e.mode); }), 1);
                EXPECT_TRUE(one == many) << c.what << ", " << e.name << ", " << threads << " threads";
            }
        }
        // The spots themselves, strongest first, as one thread finds them.
        std::vector<peak> one_list, many_list;
        set_parallel_threads(1);
        peak *list = nullptr;
        int n = dps_peaksearch_full(src.data(), W, H, 0, 5.0, 5, 0, &list);
        one_list.assign(list, list + n);
        set_parallel_threads(5);
        n = dps_peaksearch_full(src.data(), W, H, 0, 5.0, 5, 0, &list);
        many_list.assign(list, list + n);
        ASSERT_EQ(one_list.size(), many_list.size()) << c.what;
        EXPECT_GE(one_list.size(), 10u) << c.what;
        for (size_t i = 0; i < one_list.size(); i++)
            EXPECT_TRUE(one_list[i].x == many_list[i].x && one_list[i].y == many_list[i].y &&
                        one_list[i].strength == many_list[i].strength &&
                        one_list[i].background == many_list[i].background)
                << c.what << ", spot " << i;
    }
    set_parallel_threads(0);
}

}  // namespace test_background
