// Histograms, their value mapping, the threshold functions and the automatic
// contrast window.
#include <gtest/gtest.h>

#include "analysis/statistics.h"
#include "app/options.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/contrast.h"
#include "scoped_global.h"

#include <climits>
#include <numeric>
#include <random>
#include <vector>

namespace test_contrast {

namespace {

struct contrast_setup {
    scoped_global<int> dmin{data_min, 0};
    scoped_global<int> dmax{data_max, 0};
    scoped_global<float> mean{data_mean, 0.0f};
    scoped_global<double> off{hist_offset, 0.0};
    scoped_global<double> fac{hist_factor, 1.0};
    scoped_global<int> h32{hist_32bits, 0};
    scoped_global<int> cmin{contrast_min, CONTRAST_AUTO};
    scoped_global<int> cmax{contrast_max, CONTRAST_AUTO};
    scoped_global<int> fix{fix_contrast, 0};
    scoped_global<int> sa{standalone, 1};
    scoped_global<int> sfr{stats_from_reader, 0};
    scoped_global<int> oldc{old_contrast, 0};
    scoped_global<int> slab{slab_combine_sum, 0};
};

// Sets the statistics the histogram relies on.
void describe(const std::vector<int32_t> &v)
{
    float sigma = 0.0f;
    image_statistics(v.data(), static_cast<int64_t>(v.size()), &data_min, &data_max, &data_mean, &sigma);
}

int64_t total(const int32_t *h)
{
    int64_t t = 0;
    for (int i = 0; i < HIST_BINS; i++) t += h[i];
    return t;
}

// auto_contrast on a w x h image held in marimage for the call.
void contrast_of(std::vector<int32_t> &v, int w, int h)
{
    scoped_global<int32_t *> data(marimage.data, v.data());
    scoped_global<int32_t> width(marimage.total_pixels_x, w);
    scoped_global<int32_t> height(marimage.total_pixels_y, h);
    describe(v);
    auto_contrast(&marimage, data_max, data_mean, 1);
}

}  // namespace

TEST(Histogram, MappingFollowsTheDataRange)
{
    contrast_setup c;
    std::vector<int32_t> h(HIST_BINS);
    struct mapping_case {
        std::vector<int32_t> values;
        float mean;
        int hist32;
        double offset, factor;
    };
    const mapping_case cases[] = {
        {{0, 1, 65535, 65536}, 100.0f, 0, 0.0, 1.0},      // unsigned 16-bit (and 65536)
        {{-1, 0, 5, 20000}, 100.0f, 0, 1.0, 1.0},         // shifted by -min
        {{-1, 10, 1000000}, 3000.0f, 0, 1000.0, 1.0},     // wide, small mean
        {{-5000, 10, 1000000}, 3000.0f, 0, 1000.0, 1.0},  // wide, clipped below -1000
    };
    for (const auto &mc : cases) {
        data_min = *std::min_element(mc.values.begin(), mc.values.end());
        data_max = *std::max_element(mc.values.begin(), mc.values.end());
        data_mean = mc.mean;
        hist_32bits = mc.hist32;
        ASSERT_EQ(histogram_image(mc.values.data(), mc.values.size(), h.data()), 0);
        EXPECT_EQ(hist_offset, mc.offset) << data_min << ".." << data_max;
        EXPECT_EQ(hist_factor, mc.factor) << data_min << ".." << data_max;
    }
    // 65536 falls in the last bin.
    EXPECT_EQ(h[HIST_BINS - 1], 0);
    data_min = 0;
    data_max = 65536;
    const std::vector<int32_t> top = {65536};
    histogram_image(top.data(), 1, h.data());
    EXPECT_EQ(h[65536], 1);

    // Offset 1000: values above 64536 are not counted.
    const std::vector<int32_t> wide = {-1, 10, 64536, 64537, 1000000};
    data_min = -1;
    data_max = 1000000;
    data_mean = 3000.0f;
    histogram_image(wide.data(), wide.size(), h.data());
    EXPECT_EQ(total(h.data()), 3);
    EXPECT_EQ(h[999], 1);
    EXPECT_EQ(h[65536], 1);

    EXPECT_EQ(histogram_image(nullptr, 5, h.data()), -1);
    EXPECT_EQ(histogram_image(wide.data(), 0, h.data()), -1);
}

// A detector-sized frame is counted on several cores, each part into a
// histogram of its own: the counts must be those of one plain pass, values
// outside the bins left out, on both unscaled mappings.
TEST(Histogram, LargeFramesCountEveryValueOnce)
{
    contrast_setup c;
    const size_t n = 5'000'017;
    std::vector<int32_t> v(n);
    uint32_t seed = 99;
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = int32_t(seed >> 12) % 70000 - 1000;  // -1000 .. 68999
    }
    std::vector<int32_t> h(HIST_BINS);
    for (int shifted : {0, 1}) {
        data_min = shifted ? -1000 : 0;
        data_max = shifted ? 60000 : 65536;
        data_mean = 100.0f;
        std::vector<int64_t> want(HIST_BINS, 0);
        const int64_t shift = shifted ? 1000 : 0;
        for (int32_t x : v)
            if (x + shift >= 0 && x + shift < HIST_BINS) want[size_t(x + shift)]++;
        ASSERT_EQ(histogram_image(v.data(), int64_t(n), h.data()), 0);
        EXPECT_EQ(hist_offset, double(shift));
        int bad = 0;
        for (int b = 0; b < HIST_BINS && bad < 5; b++)
            if (h[size_t(b)] != want[size_t(b)]) {
                ADD_FAILURE() << "shift " << shift << " bin " << b << ": " << h[size_t(b)]
                              << " != " << want[size_t(b)];
                bad++;
            }
    }
    // The kernels add to what the histogram holds.
    std::fill(h.begin(), h.end(), 1);
    hist_bin_direct(v.data(), int64_t(n), h.data());
    int64_t sum = 0;
    for (int32_t x : h) sum += x;
    int64_t in_range = 0;
    for (int32_t x : v) in_range += x >= 0 && x <= 65536;
    EXPECT_EQ(sum, in_range + HIST_BINS);
}

TEST(Histogram, ScaledMappingForWideDataAndExtremeRanges)
{
    contrast_setup c;
    std::vector<int32_t> h(HIST_BINS);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(0, 20000);
    std::vector<int32_t> v(50000);
    for (auto &x : v) x = d(rng);
    v[0] = -1;
    v[1] = 1000000;
    describe(v);
    data_mean = 10000.0f;  // a large mean leaves the offset-1000 form
    ASSERT_EQ(histogram_image(v.data(), v.size(), h.data()), 0);
    EXPECT_FALSE(hist_factor == 1.0 && hist_offset == 1000.0);
    EXPECT_LE(total(h.data()), static_cast<int64_t>(v.size()));
    EXPECT_GT(total(h.data()), static_cast<int64_t>(v.size()) * 9 / 10);

    // The whole int range: every difference and bin is formed without overflow.
    const std::vector<int32_t> extreme = {INT_MIN, -1, 0, 7, INT_MAX};
    describe(extreme);
    for (int h32 : {0, 1}) {
        hist_32bits = h32;
        data_mean = h32 ? 0.0f : 1e9f;
        ASSERT_EQ(histogram_image(extreme.data(), extreme.size(), h.data()), 0);
        EXPECT_LE(total(h.data()), 5);
        EXPECT_GE(hist_upper_threshold(h.data(), 65536, 0.0008), INT_MIN);
        hist_lower_threshold(h.data(), 65536);
    }
}

TEST(Histogram, RegionIsClampedOrderedAndUsesTheMapping)
{
    contrast_setup c;
    std::vector<int32_t> img(10 * 8);
    std::iota(img.begin(), img.end(), 0);  // value = 10 y + x
    std::vector<int32_t> h(HIST_BINS, 77);
    histogram_region(img.data(), 10, 8, 12, 9, 7, 6, h.data(), 65536);  // corners reversed, beyond the image
    // Columns 7..9 of rows 6..7.
    EXPECT_EQ(region_min, 67);
    EXPECT_EQ(region_max, 79);
    EXPECT_EQ(total(h.data()), 6);
    EXPECT_EQ(h[67], 1);
    EXPECT_EQ(h[79], 1);

    hist_offset = 5.0;
    hist_factor = 0.5;
    histogram_region(img.data(), 10, 8, 0, 0, 2, 0, h.data(), 65536);  // values 0, 1, 2
    EXPECT_EQ(h[3], 2);                                                // round(2.5) and 3
    EXPECT_EQ(h[4], 1);                                                // round(3.5)
    EXPECT_EQ(h[2], 0);
}

TEST(Histogram, ThresholdsIgnoreMaskedBinsAndRestoreThem)
{
    contrast_setup c;
    std::mt19937 rng(11);
    std::poisson_distribution<int> bg(200);
    std::vector<int32_t> v(200 * 200);
    for (auto &x : v) x = bg(rng);
    for (int i = 0; i < 4000; i++) v[i * 7] = -1;     // masked pixels
    for (int i = 0; i < 3000; i++) v[i * 9 + 1] = 0;  // gaps
    describe(v);
    std::vector<int32_t> h(HIST_BINS);
    ASSERT_EQ(histogram_image(v.data(), v.size(), h.data()), 0);
    EXPECT_EQ(hist_offset, 1.0);  // range -1..~270
    const std::vector<int32_t> before = h;
    const int hi = hist_upper_threshold(h.data(), 65536, 0.0008);
    const int lo = hist_lower_threshold(h.data(), 65536);
    EXPECT_EQ(h, before);
    // The window brackets the background and is not pulled to 0 by the masked pixels.
    EXPECT_GT(lo, 100);
    EXPECT_LT(lo, 200);
    EXPECT_GT(hi, 200);
    EXPECT_LT(hi, 400);
}

// The exact bounds of the default automatic contrast (upper at fraction
// 0.0008, lower at 1 %) on hand-made histograms, worked out from the rules:
// start bins, noise levels, totals, the top bin kept at data_max, the masked
// bins of 0 and -1, the small-mean answers and the scaled mapping's values.
TEST(Histogram, ExactThresholdsOnFixedHistograms)
{
    contrast_setup c;
    struct bins {
        int first, last, count;
    };
    struct threshold_case {
        const char *what;
        double offset;
        int dmin, dmax;
        float mean;
        std::vector<bins> fill;
        int upper, lower;
    } cases[] = {
        // Start bin of the lower bound at data_min + 2 (bin 51 left out); the
        // upper bound's scan from the top bin, which equals data_max.
        // clang-format off
        {"peak and tail", 0, 50, 1000, 105,
         {{50, 50, 5000}, {51, 51, 2000}, {60, 60, 300}, {80, 80, 1500}, {100, 100, 100000},
          {500, 500, 2000}, {1000, 1000, 5000}},
         1001, 79},
        // clang-format on
        // The same with data_max above the top bin: that bin is left out.
        // clang-format off
        {"top bin below data_max", 0, 50, 1001, 105,
         {{50, 50, 5000}, {51, 51, 2000}, {60, 60, 300}, {80, 80, 1500}, {100, 100, 100000},
          {500, 500, 2000}, {1000, 1000, 5000}},
         501, 79},
        // clang-format on
        // A plateau: the fraction is reached after four of the small top bins,
        // the lower 1 % after eleven plateau bins from data_min + 2.
        {"plateau", 0, 100, 1099, 600, {{100, 1094, 1000}, {500, 500, 5000}, {1095, 1099, 200}}, 1097, 110},
        // A mean below 2 with the bound in the first ten bins: 5; lower 0.
        {"small mean", 0, 0, 50, 1.5f, {{0, 0, 10000}, {1, 1, 3000}, {2, 2, 500}, {3, 3, 100}, {50, 50, 1}}, 5, 0},
        // The scaled mapping (offset 1000) of wide data: the upper scan starts
        // 30 bins above the first filled one, values are bins less the offset,
        // and the masked bin of value 0 (bin 1000) does not count.
        // clang-format off
        {"offset 1000", 1000, 0, 70000, 3000,
         {{1000, 1000, 40000}, {1100, 2094, 1000}, {1500, 1500, 5000}, {2095, 2099, 250}},
         1096, 109},
        // clang-format on
    };
    std::vector<int32_t> h(HIST_BINS);
    for (const threshold_case &tc : cases) {
        std::fill(h.begin(), h.end(), 0);
        for (const bins &b : tc.fill)
            for (int i = b.first; i <= b.last; i++) h[size_t(i)] = b.count;
        hist_offset = tc.offset;
        hist_factor = 1.0;
        data_min = tc.dmin;
        data_max = tc.dmax;
        data_mean = tc.mean;
        const std::vector<int32_t> before = h;
        EXPECT_EQ(hist_upper_threshold(h.data(), 65536, 0.0008), tc.upper) << tc.what;
        EXPECT_EQ(hist_lower_threshold(h.data(), 65536), tc.lower) << tc.what;
        EXPECT_EQ(h, before) << tc.what;
    }
}

TEST(AutoContrast, DegenerateImagesAndKeptWindows)
{
    contrast_setup c;
    std::vector<int32_t> sevens(64 * 64, 7), zeros(64 * 64, 0);
    contrast_of(sevens, 64, 64);
    EXPECT_EQ(contrast_min, 6);
    EXPECT_EQ(contrast_max, 8);
    contrast_of(zeros, 64, 64);
    EXPECT_EQ(contrast_min, 0);
    EXPECT_EQ(contrast_max, 1);

    // A mean between -2 and 2 gives a lower bound of 0.
    std::vector<int32_t> sparse(64 * 64, 0);
    for (int i = 0; i < 100; i++) sparse[i * 37] = 50;
    contrast_of(sparse, 64, 64);
    EXPECT_EQ(contrast_min, 0);

    // With fix_contrast a window set by hand survives the next load.
    fix_contrast = 1;
    contrast_min = 123;
    contrast_max = 4567;
    contrast_of(sevens, 64, 64);
    EXPECT_EQ(contrast_min, 123);
    EXPECT_EQ(contrast_max, 4567);
}

TEST(AutoContrast, DiffractionLikeFrameGetsAUsefulWindow)
{
    contrast_setup c;
    const int w = 512, hgt = 512;
    std::mt19937 rng(5);
    std::poisson_distribution<int> bg(40);
    std::vector<int32_t> img(size_t(w) * hgt);
    for (auto &x : img) x = bg(rng);
    for (int s = 0; s < 300; s++) {
        const int cx = 5 + (s * 97) % (w - 10), cy = 5 + (s * 61) % (hgt - 10);
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) img[size_t(cy + dy) * w + cx + dx] = 5000 + s * 10;
    }
    img[0] = 65535;
    for (int oldc : {0, 1}) {
        old_contrast = oldc;
        contrast_min = contrast_max = CONTRAST_AUTO;
        contrast_of(img, w, hgt);
        EXPECT_LT(contrast_min, 40) << oldc;
        EXPECT_GT(contrast_max, 40) << oldc;
        EXPECT_LE(contrast_max, 65535 * 3) << oldc;
        EXPECT_EQ(shown_histogram, image_histogram);
    }
}

TEST(AutoContrast, ReaderStatisticsWithoutItsHistogramStillGiveAWindow)
{
    contrast_setup c;
    std::mt19937 rng(9);
    std::poisson_distribution<int> bg(100);
    std::vector<int32_t> img(128 * 128);
    for (auto &x : img) x = bg(rng);
    // A reader that made the statistics but no histogram: a stale one is left.
    std::fill_n(static_cast<int32_t *>(image_histogram), HIST_BINS, 0);
    stats_from_reader = 1;
    scoped_global<int32_t *> data(marimage.data, img.data());
    scoped_global<int32_t> width(marimage.total_pixels_x, 128);
    scoped_global<int32_t> height(marimage.total_pixels_y, 128);
    describe(img);
    auto_contrast(&marimage, data_max, data_mean, 0);
    EXPECT_GT(contrast_min, 50);
    EXPECT_LT(contrast_min, 100);
    EXPECT_GT(contrast_max, 100);

    // A reader's own histogram (end mark in the last bin) is used as it is.
    std::fill_n(static_cast<int32_t *>(image_histogram), HIST_BINS, 0);
    image_histogram[HIST_BINS - 1] = -1;
    image_histogram[500] = 100000;
    image_histogram[900] = 1000;
    hist_offset = 0.0;
    hist_factor = 1.0;
    data_min = 500;
    data_max = 900;
    data_mean = 504.0f;
    auto_contrast(&marimage, data_max, data_mean, 0);
    EXPECT_EQ(image_histogram[500], 100000);
    EXPECT_EQ(image_histogram[HIST_BINS - 1], -1);
}

}  // namespace test_contrast
