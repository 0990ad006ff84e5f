// Box-mean reduction, padded smoothing and the block background.
#include <gtest/gtest.h>

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/smoothing.h"
#include "scoped_global.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace test_smoothing {

namespace {

struct smooth_setup {
    scoped_global<int> st{smooth_threshold, 50};
    scoped_global<int> pad{padsmooth, 0};
    scoped_global<int> so{show_overload, 1};
    scoped_global<int> ov{overload_value, 65000};
    scoped_global<int> dmin{data_min, 0};
    scoped_global<int> dmax{data_max, 1000};
    scoped_global<float> dmean{data_mean, 0.0f};
    scoped_global<float> sig{cached_image_sigma, 0.0f};
    scoped_global<int> mv{min_valid_value, 0};
};

}  // namespace

TEST(Smoothing, BoxWidthsFromTheScale)
{
    smooth_setup s;
    struct width_case {
        double scale;
        int doubled, z3, z2;
    } cases[] = {{0.5, 0, 3, 3}, {0.5, 1, 7, 5}, {0.25, 0, 5, 5}, {0.3, 0, 5, 3}, {1.0, 1, 3, 3}};
    for (const auto &c : cases) {
        smooth_threshold = c.doubled ? 100 : 50;
        EXPECT_EQ(box_width_z_filter3(c.scale), c.z3) << c.scale;
        EXPECT_EQ(box_width_z_filter2(c.scale), c.z2) << c.scale;
    }
    EXPECT_EQ(scaled_side(101, 0.5), 50);  // ties to even
    EXPECT_EQ(scaled_side(1000, 0.5), 500);
    EXPECT_EQ(scaled_side(10, 1e-7), 1);  // never an empty side
}

TEST(Smoothing, PlainBoxMeansGapsAndOverloads)
{
    smooth_setup s;
    // Constant 7 at s = 0.5.
    std::vector<int32_t> seven(20 * 20, 7), out(100, -1);
    z_filter3(seven.data(), 20, 20, out.data(), 0.5);
    for (int i = 0; i < 100; i++) EXPECT_EQ(out[i], 7) << i;

    // One 3 x 3 box (s = 1, n = 3) around the first pixel of a 3 x 3 image.
    auto box = [](std::vector<int32_t> v) {
        int32_t r = -99;
        box_filter(v.data(), 3, 3, &r, 1.0, 3, 1, 1, overload_value);
        return r;
    };
    EXPECT_EQ(box({0, 0, 0, 9, 9, 9, 9, 9, 9}), 0);  // three zeros: a gap
    EXPECT_EQ(box({0, 0, 9, 9, 9, 9, 9, 9, 9}), 7);  // two zeros: (63 + 4) / 9
    data_max = 65535;
    EXPECT_GE(box({65000, 65535, 65100, 65200, 0, 0, 10, 10, 10}), 65000);  // four overloads, two zeros

    // A clipped box of two pixels: -5 gives -3, 5 gives 3.
    int32_t r = 0;
    const int32_t neg[2] = {-2, -3}, pos[2] = {2, 3};
    box_filter(neg, 2, 1, &r, 1.0, 3, 1, 1, 65000);
    EXPECT_EQ(r, -3);
    box_filter(pos, 2, 1, &r, 1.0, 3, 1, 1, 65000);
    EXPECT_EQ(r, 3);
}

TEST(Smoothing, WideSumsDoNotOverflow)
{
    smooth_setup s;
    for (int32_t v : {2000000000, -2000000000}) {
        std::vector<int32_t> img(8 * 8, v), out(16, 0);
        data_min = data_max = v;
        z_filter3(img.data(), 8, 8, out.data(), 0.5);
        for (int32_t o : out) EXPECT_EQ(o, v);
    }
    // A tiny scale gives a single output pixel and finishes.
    std::vector<int32_t> img(300 * 300, 5);
    int32_t one[2] = {-1, -7};
    data_min = data_max = 5;
    z_filter3(img.data(), 300, 300, one, 1e-7);
    EXPECT_EQ(one[1], -7);
}

namespace {

// The box mean of one output pixel added up pixel by pixel, as the rule reads.
int32_t reference_box(const std::vector<int32_t> &img, int W, int H, double s, int n, int k, int l, int overload)
{
    auto start = [&](int i) { return static_cast<int64_t>(i / s - n / 2 + 0.5); };
    const int64_t row0 = std::max<int64_t>(start(k), 0), col0 = std::max<int64_t>(start(l), 0);
    const int64_t row1 = std::min<int64_t>(start(k) + n, H), col1 = std::min<int64_t>(start(l) + n, W);
    if (row0 >= row1 || col0 >= col1) return 0;
    int64_t S = 0, Z = 0, O = 0;
    for (int64_t y = row0; y < row1; y++)
        for (int64_t x = col0; x < col1; x++) {
            const int32_t v = img[size_t(y * W + x)];
            S += v;
            Z += v == 0;
            O += v >= overload;
        }
    const bool count_over = show_overload != 0 && data_max >= overload;
    if (!count_over) O = 0;
    const int64_t N = (row1 - row0) * (col1 - col0);
    const int64_t M = S >= 0 ? (S + N / 2) / N : (S - N / 2) / N;
    if (Z < n && (!count_over || O < n)) return static_cast<int32_t>(M);
    if (count_over && Z < O) return static_cast<int32_t>(std::max<int64_t>(M, overload));
    return 0;
}

}  // namespace

// Detector-sized frames are reduced on several cores from column sums; every
// output pixel must still be the mean of its own box (clipped to the image on
// every side), at the edges too.
TEST(Smoothing, BoxMeansOfLargeFramesEqualThePixelByPixelSums)
{
    smooth_setup s;
    const int W = 1031, H = 1065;
    std::vector<int32_t> img(size_t(W) * H);
    uint32_t seed = 12345;
    for (auto &v : img) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = seed >> 8;
        v = r % 97 == 0 ? 0 : r % 89 == 0 ? 65535 : r % 83 == 0 ? -1 : int32_t(r % 3000);
    }
    data_min = -1;
    data_max = 65535;
    overload_value = 65000;
    for (int doubled : {0, 1})
        for (double scale : {0.97, 0.5, 0.3, 0.237, 0.06, 0.011}) {
            smooth_threshold = doubled ? 100 : 50;
            for (int wide : {0, 1}) {
                const int n = box_width_z_filter3(scale);
                const int ow = scaled_side(W, scale), oh = scaled_side(H, scale);
                std::vector<int32_t> out(size_t(ow) * oh, -77);
                if (wide)
                    box_filter_wide(img.data(), W, H, out.data(), scale, n, ow, oh, overload_value);
                else
                    box_filter(img.data(), W, H, out.data(), scale, n, ow, oh, overload_value);
                int bad = 0;
                for (int k = 0; k < oh && bad < 5; k++)
                    for (int l = 0; l < ow && bad < 5; l++) {
                        const int32_t want = reference_box(img, W, H, scale, n, k, l, overload_value);
                        if (out[size_t(k) * ow + l] != want) {
                            ADD_FAILURE() << "scale " << scale << " n " << n << " wide " << wide << " at " << l
                                          << "," << k << ": " << out[size_t(k) * ow + l] << " != " << want;
                            bad++;
                        }
                    }
            }
        }
    // A strip a few pixels high reduced to one row shows its values, not a
    // blank row: its boxes start above the image.
    {
        const int sw = 20000, sh = 10;
        std::vector<int32_t> strip(size_t(sw) * sh);
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) strip[size_t(y) * sw + x] = 100 + x / 2000 * 10;
        data_min = 100;
        data_max = 190;
        const double scale = 0.05;
        const int ow = scaled_side(sw, scale), oh = scaled_side(sh, scale);
        ASSERT_EQ(oh, 1);
        std::vector<int32_t> out(size_t(ow) * oh);
        z_filter3(strip.data(), sw, sh, out.data(), scale);
        EXPECT_EQ(out[0], 100);
        EXPECT_EQ(out[size_t(ow) / 2 + 10], 150);
        EXPECT_EQ(out[size_t(ow) - 1], 190);
        data_min = -1;
        data_max = 65535;
    }
    // Without overload counting the overloads are ordinary values.
    show_overload = 0;
    const double scale = 0.25;
    const int n = box_width_z_filter3(scale), ow = scaled_side(W, scale), oh = scaled_side(H, scale);
    std::vector<int32_t> out(size_t(ow) * oh);
    box_filter(img.data(), W, H, out.data(), scale, n, ow, oh, overload_value);
    for (int k = 0; k < oh; k += 7)
        for (int l = 0; l < ow; l += 5)
            ASSERT_EQ(out[size_t(k) * ow + l], reference_box(img, W, H, scale, n, k, l, overload_value))
                << l << "," << k;
}

TEST(Smoothing, PaddedSmoothingShowsStrongPixelsAndMaskedBoxes)
{
    smooth_setup s;
    padsmooth = 1;
    cached_image_sigma = 25.0f;
    data_mean = 50.0f;  // threshold trunc(2 x 25 + 50 + 0.5) = 100
    auto box = [](std::vector<int32_t> v) {
        int32_t r = -99;
        z_filter3_padsmooth_small(v.data(), 3, 3, &r, 1.0, 3, 1, 1);
        return r;
    };
    EXPECT_EQ(box({0, 0, 0, 0, 200, 0, 0, 300, 0}), 8000);  // (32 x 500 + 1) / 2
    EXPECT_EQ(box({0, 0, 0, 0, 300, 0, 0, 0, 0}), 0);       // one strong pixel is noise
    EXPECT_EQ(box({-1, -1, -1, -1, -1, -1, -1, -1, -1}), -32);

    // Boxes starting above and left of a 200 x 200 image at 0.25 (n = 5) take
    // the source values times 32.
    std::vector<int32_t> img(200 * 200);
    for (int i = 0; i < 200 * 200; i++) img[i] = (i * 7) % 50;
    std::vector<int32_t> out(50 * 50);
    data_max = 49;
    z_filter3(img.data(), 200, 200, out.data(), 0.25);
    for (int l = 0; l < 50; l++) EXPECT_EQ(out[l], 32 * img[l * 4]) << l;
    for (int k = 1; k < 50; k++) {
        const int row0 = static_cast<int>(k / 0.25 - 2 + 0.5);
        EXPECT_EQ(out[k * 50], 32 * img[row0 * 200]) << k;
    }
}

TEST(BlockBackground, RobustMeansAndNoDataBelowTheFloor)
{
    smooth_setup s;
    float sigmas[256], means[256];
    // 480 x 480: blocks of 30 x 30 = 900 values.
    std::vector<int32_t> img(480 * 480, 10);
    img[5 * 480 + 5] = 100000;    // one outlier in block 0
    for (int y = 0; y < 30; y++)  // block 1: identical values 42
        for (int x = 30; x < 60; x++) img[y * 480 + x] = 42;
    // Block 2: half no-data zeros, half 8: the zeros do not count.
    for (int y = 0; y < 30; y++)
        for (int x = 60; x < 90; x++) img[y * 480 + x] = (x % 2) ? 8 : 0;
    block_background(img.data(), 480, 480, sigmas, means);
    EXPECT_FLOAT_EQ(means[0], 10.0f);
    EXPECT_FLOAT_EQ(sigmas[0], 0.3f);
    EXPECT_FLOAT_EQ(means[1], 42.0f);
    EXPECT_FLOAT_EQ(sigmas[1], 0.3f);
    EXPECT_FLOAT_EQ(means[2], 8.0f);
    EXPECT_FLOAT_EQ(sigmas[2], 0.3f);

    // Narrower than 16 pixels: every block is empty.
    std::vector<int32_t> narrow(10 * 100, 5);
    block_background(narrow.data(), 10, 100, sigmas, means);
    for (int b = 0; b < 256; b++) {
        EXPECT_FLOAT_EQ(sigmas[b], 0.3f);
        EXPECT_FLOAT_EQ(means[b], 0.0f);
    }
}

// A frame of 32-bit values near both ends of their range (a long exposure of
// an integrating detector, or a group sum): the box means, the padded
// smoothing and the block background add them up without overflow (the
// sanitizer build stops at any), and the box means and block means are those
// of the frame's own numbers.
TEST(Smoothing, ValuesNearTheLimitsOf32BitsSumWithoutOverflow)
{
    smooth_setup s;
    const int W = 640, H = 528;
    const int32_t top = 2147483000, bottom = -2147483000;
    std::vector<int32_t> img(size_t(W) * H);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int32_t step = (x * 7 + y * 3) % 600;
            // The right third holds values near -2^31, the rest near 2^31 - 1.
            const int32_t v = x >= 2 * W / 3 ? bottom - step : top + step;
            img[size_t(y) * W + x] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    data_min = lo;
    data_max = hi;
    data_mean = 0.0f;
    overload_value = 65000;
    for (int show : {0, 1})
        for (double scale : {0.5, 0.25, 0.1}) {
            show_overload = show;
            padsmooth = 0;
            const int n = box_width_z_filter3(scale), ow = scaled_side(W, scale), oh = scaled_side(H, scale);
            std::vector<int32_t> out(size_t(ow) * oh, -77);
            z_filter3(img.data(), W, H, out.data(), scale);
            int bad = 0;
            for (int k = 0; k < oh && bad < 5; k++)
                for (int l = 0; l < ow && bad < 5; l++) {
                    const int32_t want = reference_box(img, W, H, scale, n, k, l, overload_value);
                    if (out[size_t(k) * ow + l] != want) {
                        ADD_FAILURE() << "scale " << scale << " at " << l << "," << k << ": "
                                      << out[size_t(k) * ow + l] << " != " << want;
                        bad++;
                    }
                }
            // Padded smoothing: means times 32 saturate at the 32-bit range.
            padsmooth = 1;
            invalidate_block_statistics();
            z_filter3(img.data(), W, H, out.data(), scale);
            for (int k = 0; k < oh; k++)
                for (int l = 0; l < ow; l++) {
                    const int32_t v = out[size_t(k) * ow + l];
                    ASSERT_TRUE(v == 0 || v == INT32_MAX || v == INT32_MIN) << l << "," << k << ": " << v;
                }
        }

    // The block background: each block's mean is that of its values.
    float sigmas[256], means[256];
    min_valid_value = INT32_MIN;
    block_background(img.data(), W, H, sigmas, means);
    const int bw = W / 16, bh = H / 16;
    for (int b = 0; b < 256; b++) {
        const int bx = b % 16, by = b / 16;
        double sum = 0;
        for (int y = by * bh; y < (by + 1) * bh; y++)
            for (int x = bx * bw; x < (bx + 1) * bw; x++) sum += img[size_t(y) * W + x];
        const double mean = sum / (double(bw) * bh);
        // Blocks of one third alone are near one end; the ones across the
        // border mix both and their robust mean lies between.
        if (bx * bw + bw <= 2 * W / 3 || bx * bw >= 2 * W / 3) {
            EXPECT_NEAR(means[b], mean, 1e-6 * std::fabs(mean)) << "block " << b;
        }
        EXPECT_GE(sigmas[b], 0.3f) << "block " << b;
    }
}

}  // namespace test_smoothing
