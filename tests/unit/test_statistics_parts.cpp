// The statistics pass, counted in parts on the cores and four ways in long
// ranges: frames of any length (short ones, long ones whose length is no
// multiple of four, several parts with bounds anywhere) give the extremes,
// mean and histogram of the values counted one by one here; values on both
// sides of every place where the counting changes its way (bin 4095 and
// 4096, the masked -1, the last bins) are among them.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/histogram.h"
#include "imagedisplay/contrast.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_statistics_parts {

namespace {

std::vector<int32_t> values_for(int lo, int hi, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> pick(lo, hi);
    // Runs of one value among the random ones: neighbours counted in the
    // same bin.
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (i / 7) % 5 == 0 ? int32_t(4094 + (i / 35) % 4) : pick(rng);
    const int32_t edges[] = {-1, 0, 4093, 4094, 4095, 4096, 65534, 65535};
    for (size_t k = 0; k < sizeof edges / sizeof edges[0]; k++)
        if (edges[k] >= lo && edges[k] <= hi) v[(k * 7919 + 13) % n] = edges[k];
    return v;
}

}  // namespace

TEST(StatisticsParts, PartsOfAnyLengthGiveTheValuesCountedOneByOne)
{
    const struct {
        const char *what;
        int lo, hi;
        double offset;  // the histogram's mapping
    } cases[] = {
        {"counts 0..65535", 0, 65535, 0.0},
        {"masked -1 and low counts", -1, 5000, 1.0},
    };
    // Lengths around the shortest range counted four ways (65536), and one of
    // several parts on the cores whose bounds fall anywhere in a group of four.
    const size_t lengths[] = {11, 65535, 65537, 65539, 3 * 65536 + 70001, 3 * (size_t(1) << 20) + 70001};
    for (const auto &c : cases) {
        for (const size_t n : lengths) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " values");
            const std::vector<int32_t> v = values_for(c.lo, c.hi, n, 99);
            // The figures counted here, one value at a time.
            int32_t lo = v[0], hi = v[0];
            int64_t sum = 0;
            std::vector<int32_t> want(HIST_BINS, 0);
            for (int32_t x : v) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
                sum += x;
                want[size_t(x + int32_t(c.offset))]++;
            }
            std::vector<int32_t> hist(HIST_BINS, -7);
            int got_lo = 0, got_hi = 0;
            float got_mean = 0.0f;
            hist_offset = hist_factor = -5;
            ASSERT_TRUE(statistics_and_histogram(v.data(), int64_t(n), &got_lo, &got_hi, &got_mean, hist.data()));
            EXPECT_EQ(got_lo, lo);
            EXPECT_EQ(got_hi, hi);
            EXPECT_FLOAT_EQ(got_mean, float(double(sum) / double(n)));
            EXPECT_EQ(hist_offset, c.offset);
            EXPECT_EQ(hist_factor, 1.0);
            long differ = 0;
            for (int b = 0; b < 65536; b++) differ += hist[size_t(b)] != want[size_t(b)];
            EXPECT_EQ(differ, 0);
        }
    }
}

}  // namespace test_statistics_parts
