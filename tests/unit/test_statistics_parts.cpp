// The statistics pass in parts, as threads that follow a decode make it:
// parts of any length (short ones, long ones whose length is no multiple of
// four) made in any order into counts of their own, put together, give the
// extremes, mean and histogram of the values counted one by one here; values
// on both sides of every place where the counting changes its way (bin 4095
// and 4096, the masked -1, the last bins) are among them.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/histogram.h"
#include "imagedisplay/contrast.h"

#include <algorithm>
#include <cstdint>
#include <random>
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

TEST(StatisticsParts, PartsInAnyOrderGiveTheValuesCountedOneByOne)
{
    const struct {
        const char *what;
        int lo, hi;
        double offset;  // the histogram's mapping
    } cases[] = {
        {"counts 0..65535", 0, 65535, 0.0},
        {"masked -1 and low counts", -1, 5000, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = 3 * 65536 + 70001;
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
        // Parts of 3, 65536 + 1, 65536 + 2, 65536 + 3 values and the rest,
        // made last part first, two of them into the same counts.
        const size_t bounds[] = {0, 3, 65540, 131078, 196617, n};
        std::vector<std::vector<int32_t>> counts(4, std::vector<int32_t>(HIST_BINS, 0));
        std::vector<statistics_part> parts(4);
        const int into[] = {0, 1, 2, 3, 1};
        for (int k = 4; k >= 0; k--)
            add_statistics_part(v.data(), int64_t(bounds[k]), int64_t(bounds[k + 1]), counts[size_t(into[k])].data(),
                                &parts[size_t(into[k])]);
        int32_t *tables[] = {counts[0].data(), counts[1].data(), counts[2].data(), counts[3].data()};
        std::vector<int32_t> hist(HIST_BINS, -7);
        int got_lo = 0, got_hi = 0;
        float got_mean = 0.0f;
        double offset = -5, factor = -5;
        ASSERT_TRUE(finish_statistics_parts(parts.data(), tables, 4, int64_t(n), &got_lo, &got_hi, &got_mean,
                                            hist.data(), &offset, &factor));
        EXPECT_EQ(got_lo, lo);
        EXPECT_EQ(got_hi, hi);
        EXPECT_FLOAT_EQ(got_mean, float(double(sum) / double(n)));
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(factor, 1.0);
        long differ = 0;
        for (int b = 0; b < 65536; b++) differ += hist[size_t(b)] != want[size_t(b)];
        EXPECT_EQ(differ, 0);
    }
}

}  // namespace test_statistics_parts
