// Whole-image statistics, spot strength, circle tables, centroids and the mask.
// The statistics and centroids are checked against numpy / scipy.ndimage
// results stored by scripts/make-fixtures-statistics.py.
// gtest first: the X headers define None and Bool.
#include <gtest/gtest.h>

#include "analysis/measurements.h"
#include "analysis/statistics.h"
#include "common/histogram.h"
#include "imagedisplay/contrast.h"
#include "imagefiles/pixel_stats.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/points.h"
#include "scoped_global.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_statistics {

namespace {

std::vector<int32_t> read_raw(const std::string &name, int width, int height)
{
    std::vector<int32_t> v(size_t(width) * height);
    std::ifstream f(std::string(VESK_SOURCE_DIR) + "/tests/data/statistics/" + name, std::ios::binary);
    f.read(reinterpret_cast<char *>(v.data()), std::streamsize(v.size() * sizeof(int32_t)));
    EXPECT_TRUE(f.good()) << name;
    return v;
}

std::vector<std::string> expected_lines(const char *kind)
{
    std::ifstream f(std::string(VESK_SOURCE_DIR) + "/tests/data/statistics/expected.txt");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(kind, 0) == 0) out.push_back(line);
    return out;
}

// A flat image of `background` with a square block of `peak` centred on (cx, cy).
std::vector<int32_t> flat_with_block(int w, int h, int background, int peak, int cx, int cy, int half)
{
    std::vector<int32_t> img(size_t(w) * h, background);
    for (int y = cy - half; y <= cy + half; y++)
        for (int x = cx - half; x <= cx + half; x++)
            if (x >= 0 && y >= 0 && x < w && y < h) img[size_t(y) * w + x] = peak;
    return img;
}

}  // namespace

TEST(ImageStatistics, MatchesNumpyOnFixtureImages)
{
    scoped_global<int> quiet(verbose_mode, 0);
    scoped_global<int> no_pad(padsmooth, 0);
    auto lines = expected_lines("stats ");
    ASSERT_EQ(lines.size(), 5u);
    for (const auto &line : lines) {
        std::istringstream in(line);
        std::string kind, name;
        int w, h, min_valid, emin, emax;
        double emean, esigma;
        in >> kind >> name >> w >> h >> min_valid >> emin >> emax >> emean >> esigma;
        ASSERT_FALSE(in.fail()) << line;
        scoped_global<int> floor(min_valid_value, min_valid);
        auto img = read_raw(name, w, h);
        int lo = 7, hi = 7;
        float mean = 7, sigma = 1.0f;  // non-zero: compute it
        image_statistics(img.data(), int64_t(img.size()), &lo, &hi, &mean, &sigma);
        EXPECT_EQ(lo, emin) << name;
        EXPECT_EQ(hi, emax) << name;
        EXPECT_FLOAT_EQ(mean, float(emean)) << name;
        if (esigma == 0.0)
            EXPECT_EQ(sigma, 0.0f) << name;
        else
            EXPECT_NEAR(sigma, esigma, esigma * 2e-7) << name;
    }
}

TEST(ImageStatistics, EmptyImageAndSigmaOnRequest)
{
    scoped_global<int> quiet(verbose_mode, 0);
    int lo = 5, hi = 5;
    float mean = 5, sigma = 5;
    int32_t one = 42;
    image_statistics(&one, 0, &lo, &hi, &mean, &sigma);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(sigma, 0.0f);

    // Sigma 0 on entry: not computed.
    std::vector<int32_t> img = {1, 2, 3, 4, 5};
    sigma = 0;
    image_statistics(img.data(), 5, &lo, &hi, &mean, &sigma);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 5);
    EXPECT_FLOAT_EQ(mean, 3.0f);
    EXPECT_EQ(sigma, 0.0f);

    // With padded smoothing the cached sigma of the smoothing is taken.
    scoped_global<int> pad(padsmooth, 1);
    scoped_global<float> cached(cached_image_sigma, 12.5f);
    sigma = 1;
    image_statistics(img.data(), 5, &lo, &hi, &mean, &sigma);
    EXPECT_EQ(sigma, 12.5f);
}

TEST(ImageStatistics, VerboseReportsFirstExtremesAndMaskedCounts)
{
    scoped_global<int> verbose(verbose_mode, 1);
    scoped_global<int> no_pad(padsmooth, 0);
    scoped_global<int> width(image_width, 2);
    struct Case {
        std::vector<int32_t> img;
        const char *first, *second;
    } cases[] = {
        {{0, 3, 3, 0}, "MinI: 0 at 0,0\nMaxI: 3 at 1,0", "# of -1 pixels: 0\n# of -2 pixels: 0"},
        {{5, -1, -2, -1, -2, -2}, "MinI: -2 at 0,1\nMaxI: 5 at 0,0", "# of -1 pixels: 2\n# of -2 pixels: 3"},
    };
    for (auto &c : cases) {
        int lo, hi;
        float mean, sigma = 0;
        testing::internal::CaptureStderr();
        image_statistics(c.img.data(), int64_t(c.img.size()), &lo, &hi, &mean, &sigma);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.first), std::string::npos) << err;
        EXPECT_NE(err.find(c.second), std::string::npos) << err;
        EXPECT_LT(err.find(c.first), err.find(c.second));
    }
}

TEST(ImageSigma, CountsOnlyValuesAboveTheFloor)
{
    struct Case {
        std::vector<int32_t> v;
        int floor;
        float expected;
    } cases[] = {
        {{0, -5, 2, 4, 0, 6}, 0, 2.0f},                         // zeros and negatives ignored
        {{0, -5, 2, 4, 0, 6}, -10, std::sqrt(437.0f / 30.0f)},  // all six count
        {{0, 0, 7}, 0, 0.0f},                                   // one valid value
        {{0, -1, -2}, 0, 0.0f},                                 // none
        {{3}, -10, 0.0f},                                       // count 1
        {{INT_MAX, INT_MAX - 2}, 0, std::sqrt(2.0f)},           // squares beyond 64-bit sums
    };
    for (auto &c : cases) {
        scoped_global<int> floor(min_valid_value, c.floor);
        float s = -1;
        image_sigma(c.v.data(), int64_t(c.v.size()), &s);
        EXPECT_NEAR(s, c.expected, 1e-5) << c.v.size() << " values, floor " << c.floor;
    }
}

TEST(ImageStatistics, ConstantSixteenMegapixelFrameHasZeroSigma)
{
    scoped_global<int> quiet(verbose_mode, 0);
    scoped_global<int> no_pad(padsmooth, 0);
    scoped_global<int> floor(min_valid_value, -1);
    for (int32_t value : {65535, 2000000000}) {
        std::vector<int32_t> img(size_t(4096) * 4096, value);
        int lo, hi;
        float mean, sigma = 1;
        image_statistics(img.data(), int64_t(img.size()), &lo, &hi, &mean, &sigma);
        EXPECT_EQ(lo, value);
        EXPECT_EQ(hi, value);
        EXPECT_EQ(mean, float(value));
        EXPECT_FALSE(std::isnan(sigma));
        EXPECT_EQ(sigma, 0.0f);
    }
}

TEST(SpotStrength, HandDerivedValues)
{
    scoped_global<int> floor(min_valid_value, -1);
    scoped_global<int> exact(auto_sigma, 0);
    const int W = 40, H = 40;
    auto block = flat_with_block(W, H, 100, 1000, 20, 20, 1);   // 3 x 3 spot
    auto single = flat_with_block(W, H, 100, 1000, 20, 20, 0);  // one bright pixel
    auto corner = flat_with_block(W, H, 100, 1000, 0, 0, 1);    // spot at the corner
    std::vector<int32_t> zeros(size_t(W) * H, 0);

    struct Case {
        const char *what;
        const std::vector<int32_t> *img;
        int x, y, small;
        double expected;
    } cases[] = {
        // Level 100: the 5 x 5 square holds the 9 bright pixels; background 336 x 100.
        {"block", &block, 20, 20, 0, 8100.0 / double(float(std::sqrt(9900.0)))},
        {"block small", &block, 20, 20, 1, 8100.0 / double(float(std::sqrt(9900.0)))},
        // The 3 x 3 square is taken: refused unless small spots are allowed.
        {"single", &single, 20, 20, 0, 0.0},
        {"single small", &single, 20, 20, 1, 900.0 / double(float(std::sqrt(1100.0)))},
        // Outside pixels read 0: 261 zeros, 96 x 100 and 4 x 1000 in the box.
        {"corner", &corner, 0, 0, 0,
         (4000.0 - 4.0 * 9100.0 / 336.0) / double(float(std::sqrt(4000.0 + 4.0 * 9100.0 / 336.0)))},
        {"zeros", &zeros, 20, 20, 1, 0.0},
        {"flat", &block, 5, 5, 1, 0.0},
    };
    for (auto &c : cases)
        EXPECT_NEAR(spot_i_over_sigma(c.img->data(), W, H, c.x, c.y, c.small), c.expected, 1e-9) << c.what;
}

TEST(SpotStrength, BackgroundSpreadCapWhenTheBoxTouchesEmptyPixels)
{
    // A box with zeros (rank 0 is 0) and a wildly varying background: the
    // background spread is capped at 50, so the level stays near the mean.
    scoped_global<int> floor(min_valid_value, -1);
    const int W = 19, H = 19;
    std::vector<int32_t> img(size_t(W) * H);
    for (int i = 0; i < W * H; i++) img[i] = (i % 2) ? 100 : 400;
    img[0] = 0;
    for (int y = 8; y <= 10; y++)
        for (int x = 8; x <= 10; x++) img[size_t(y) * W + x] = 5000;
    // Ranks: 0 is the zero, then 176 x 100, 175 x 400 and 9 x 5000 (k = 1).
    // Level: mean of ranks 91..269 = (86*100 + 93*400) / 179 rounded = 256,
    // plus 2 x 50 (uncapped, 2 x 143 would put the 400s below the level).
    // The 3 x 3 centre square is all above 356; the 5 x 5 square holds values of 100.
    double s = spot_i_over_sigma(img.data(), W, H, 9, 9, 0);
    float peak = 9 * 5000.0f + 8 * 400.0f;  // pixels of the 5 x 5 square above the level
    int n_peak = 9 + 8;
    float outer = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (x < 7 || x > 11 || y < 7 || y > 11) outer += float(img[size_t(y) * W + x]);
    double b = double(n_peak) * outer / 336.0;
    EXPECT_NEAR(s, (peak - b) / double(float(std::sqrt(peak + b))), 1e-6);
}

TEST(SpotStrength, QuickFormSkipsOutsideAndZeroPixels)
{
    scoped_global<int> exact(auto_sigma, 0);
    const int W = 40, H = 40;
    auto block = flat_with_block(W, H, 100, 1000, 20, 20, 1);
    auto corner = flat_with_block(W, H, 100, 1000, 0, 0, 1);
    // 9 x 9: 9 x 1000 + 72 x 100; border of the 11 x 11 square: 40 x 100.
    EXPECT_NEAR(spot_i_over_sigma_quick(block.data(), W, H, 20, 20), 8100.0 / std::sqrt(24300.0), 1e-9);
    // Corner: 25 pixels inside the 9 x 9 square, 11 inside the border.
    EXPECT_NEAR(spot_i_over_sigma_quick(corner.data(), W, H, 0, 0), 3600.0 / std::sqrt(8600.0), 1e-9);
    // Zeros do not count: the spot on an empty background has no border pixels.
    auto bare = flat_with_block(W, H, 0, 1000, 20, 20, 1);
    EXPECT_EQ(spot_i_over_sigma_quick(bare.data(), W, H, 20, 20), 0.0);
    // With auto_sigma it is the 19 x 19 form with small spots allowed.
    scoped_global<int> full(auto_sigma, 1);
    EXPECT_EQ(spot_i_over_sigma_quick(block.data(), W, H, 20, 20),
              spot_i_over_sigma(block.data(), W, H, 20, 20, 1));
}

TEST(CircleTables, HoldTheCirclePointsOfEachRadius)
{
    init_vesk_circles();
    const int known[] = {1, 4, 12, 16, 24, 28};
    for (int r = 0; r < VESK_CIRCLE_COUNT; r++) {
        const int room = int(r * 6.283185307179586 + 2.0);
        ASSERT_NE(vesk_circle[r], nullptr);
        std::vector<XPoint> pts(size_t(8 * r + 8));
        int n = circle_points(0, 0, r, pts.data(), int(pts.size()));
        EXPECT_EQ(vesk_ncircle[r], n) << r;
        EXPECT_LE(n, room) << r;
        if (r < 6) {
            EXPECT_EQ(n, known[r]) << r;
        }
        for (int i = 0; i < vesk_ncircle[r]; i++) {
            EXPECT_EQ(vesk_circle[r][i].x, pts[i].x);
            EXPECT_EQ(vesk_circle[r][i].y, pts[i].y);
            EXPECT_LT(std::fabs(std::hypot(pts[i].x, pts[i].y) - r), 1.0) << r;
        }
    }
    XPoint *first = vesk_circle[3];
    init_vesk_circles();  // built once
    EXPECT_EQ(vesk_circle[3], first);
}

TEST(BoxCentroid, MatchesScipyCenterOfMass)
{
    auto lines = expected_lines("centroid ");
    ASSERT_EQ(lines.size(), 8u);
    for (const auto &line : lines) {
        std::istringstream in(line);
        std::string kind, name;
        int w, h, x, y, bw, bh;
        double ecx, ecy;
        in >> kind >> name >> w >> h >> x >> y >> bw >> bh >> ecx >> ecy;
        ASSERT_FALSE(in.fail()) << line;
        auto img = read_raw(name, w, h);
        double cx = -1, cy = -1;
        box_centroid(img.data(), w, h, x, y, &cx, &cy, bw, bh);
        EXPECT_NEAR(cx, ecx, 1e-9) << line;
        EXPECT_NEAR(cy, ecy, 1e-9) << line;
    }
}

TEST(BoxCentroid, ZeroBoxAndSizesFromTheMagnifiedRegion)
{
    std::vector<int32_t> img(size_t(20) * 20, 0);
    double cx, cy;
    box_centroid(img.data(), 20, 20, 7, 9, &cx, &cy, 5, 5);
    EXPECT_EQ(cx, 7.0);
    EXPECT_EQ(cy, 9.0);

    // A positive and a negative weight that cancel: T = 0, the start pixel.
    img[size_t(9) * 20 + 6] = 10;
    img[size_t(9) * 20 + 8] = -10;
    box_centroid(img.data(), 20, 20, 7, 9, &cx, &cy, 5, 5);
    EXPECT_EQ(cx, 7.0);

    // No box given and no fields: the magnified region's size (5 x 5 here)
    // reaches the pixel at (10, 9) only when it is at least 7 wide.
    img.assign(img.size(), 0);
    img[size_t(9) * 20 + 10] = 50;
    img[size_t(9) * 20 + 7] = 50;
    scoped_global<int> mw(mag_region_width, 5), mh(mag_region_height, 5);
    box_centroid(img.data(), 20, 20, 7, 9, &cx, &cy, -1, -1);
    EXPECT_EQ(cx, 7.0);
    scoped_global<int> mw7(mag_region_width, 7);
    box_centroid(img.data(), 20, 20, 7, 9, &cx, &cy, 0, 0);
    EXPECT_EQ(cx, 8.5);  // rounds to 8 (halves to even): second pass around (8, 9) sees both
}

TEST(PixelMask, MarksMaskedPixels)
{
    std::vector<int32_t> img = {5, 6, 7, 8}, mask = {0, 1, 0, -3};
    apply_pixel_mask(img.data(), mask.data(), 4);
    EXPECT_EQ(img, (std::vector<int32_t>{5, -1, 7, -1}));
}

// A frame of several million pixels is measured in parts on several cores:
// the extremes at the parts' edges and a sum beyond 32 bits come out as from
// one pass.
TEST(ImageStatistics, LargeFrameInPartsMatchesOnePass)
{
    const int64_t n = 9 * (int64_t(1) << 20) + 17;
    std::vector<int32_t> v(static_cast<size_t>(n));
    uint32_t seed = 3;
    for (auto &p : v) {
        seed = seed * 1664525u + 1013904223u;
        p = int32_t(seed >> 8) - (1 << 23);
    }
    v[size_t(n / 8)] = INT_MIN;
    v[size_t(n - 1)] = INT_MAX;
    for (int64_t i = 0; i < n; i += 3) v[size_t(i)] = 2000000000;
    int64_t sum = 0;
    int lo = INT_MAX, hi = INT_MIN;
    for (int32_t p : v) {
        sum += p;
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    scoped_global<int> quiet(verbose_mode, 0);
    int got_lo = 0, got_hi = 0;
    float mean = 0, sigma = 0;
    image_statistics(v.data(), n, &got_lo, &got_hi, &mean, &sigma);
    EXPECT_EQ(got_lo, INT_MIN);
    EXPECT_EQ(got_hi, INT_MAX);
    EXPECT_EQ(lo, INT_MIN);
    EXPECT_EQ(mean, float(double(sum) / double(n)));
}

// A frame of 32-bit values near both ends of their range: the whole image's
// statistics and histogram, the deviation, the statistics and centroid of a
// box, the spot strengths and the overflow count add them up without
// overflow (the sanitizer build stops at any) and agree with the frame's own
// numbers.
TEST(ImageStatistics, ValuesNearTheLimitsOf32Bits)
{
    scoped_global<int> mv(min_valid_value, INT32_MIN);
    const int W = 512, H = 400;
    std::vector<int32_t> img(size_t(W) * H);
    long double sum = 0, squares = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int32_t step = (x * 5 + y * 11) % 640;
            const int32_t v = y < H / 2 ? 2147483000 + step : -2147483000 - step;
            img[size_t(y) * W + x] = v;
            sum += v;
            squares += (long double)v * v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const double n = double(img.size());
    const double mean = double(sum / n);
    const double sigma = double(std::sqrt((squares - sum * sum / n) / (n - 1)));

    int mn = 0, mx = 0;
    float avg = 0.0f, sg = 1.0f;
    image_statistics(img.data(), int64_t(img.size()), &mn, &mx, &avg, &sg);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
    EXPECT_NEAR(avg, mean, 1.0);
    EXPECT_NEAR(sg, sigma, 1e-5 * sigma);
    static int32_t hist[HIST_BINS];
    const bool binned =
        statistics_and_histogram_ahead(img.data(), int64_t(img.size()), false, &mn, &mx, &avg, hist);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
    EXPECT_NEAR(avg, mean, 1.0);
    int64_t counted = 0;
    for (int b = 0; b < HIST_BINS; b++) counted += hist[b];
    if (binned) {
        EXPECT_EQ(counted, int64_t(img.size()));
    }

    // A box across the two halves.
    const int x0 = 100, y0 = H / 2 - 20, bw = 60, bh = 40;
    long double bsum = 0;
    int32_t blo = INT32_MAX, bhi = INT32_MIN;
    for (int y = y0; y < y0 + bh; y++)
        for (int x = x0; x < x0 + bw; x++) {
            const int32_t v = img[size_t(y) * W + x];
            bsum += v;
            blo = std::min(blo, v);
            bhi = std::max(bhi, v);
        }
    const box_values b = box_statistics_of(img.data(), W, H, x0, y0, bw, bh, false);
    EXPECT_EQ(b.count, int64_t(bw) * bh);
    EXPECT_EQ(b.minimum, blo);
    EXPECT_EQ(b.maximum, bhi);
    EXPECT_NEAR(b.average, double(bsum / (bw * bh)), 1.0);

    // The spot strength and centroid in each half, and the overflows.
    init_vesk_circles();
    for (int y : {H / 4, 3 * H / 4}) {
        EXPECT_TRUE(std::isfinite(spot_i_over_sigma(img.data(), W, H, W / 2, y, 0)));
        EXPECT_TRUE(std::isfinite(spot_i_over_sigma_quick(img.data(), W, H, W / 2, y)));
        double cx = 0, cy = 0;
        box_centroid(img.data(), W, H, W / 2, y, &cx, &cy, 21, 21);
        EXPECT_TRUE(std::isfinite(cx) && std::isfinite(cy));
    }
    int count = 0, spots = 0;
    count_overflows(img.data(), W, H, 2147483000, &count, &spots);
    EXPECT_EQ(count, W * H / 2);
}

}  // namespace test_statistics
