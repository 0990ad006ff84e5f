// The load's one pass for statistics and histogram gives what the statistics
// and then histogram_image give, bin for bin, or leaves the histogram to it.
#include <gtest/gtest.h>

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "imagedisplay/contrast.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_statistics_histogram {

namespace {

// One range of values. frame_of plants both ends of it, so with more than one value the row alone
// decides whether the pass can make the histogram.
struct value_case {
    const char *what;
    int lo, hi;      // values drawn from lo..hi, both ends present
    // Holds for frames with both ends in them. A single value is c.hi alone: 65534 from the row
    // -1..65534 gets a histogram although the row says false, so the check of this field leaves n
    // = 1 out.
    bool histogram;  // whether the one pass makes the histogram
};

const value_case cases[] = {
    {"counts 0..1000", 0, 1000, true},
    {"full 16 bits", 0, 65535, true},
    {"masked -1 with counts", -1, 60000, true},
    {"masked -1 up to the last shifted bin", -1, 65533, true},
    {"masked -1 one above", -1, 65534, false},
    {"16 bits plus one", 0, 65536, false},
    {"negative values", -5, 100, false},
    {"large counts", 0, 1 << 20, false},
    {"a flat frame", 7, 7, true},
};

std::vector<int32_t> frame_of(const value_case &c, size_t n)
{
    // The fixed seed draws the same values on every run and for both thread settings.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> pick(c.lo, c.hi);
    std::vector<int32_t> v(n);
    for (auto &x : v) x = pick(rng);
    // The upper end goes in last: with n = 1 both indexes are 0 and c.hi stays; with n = 4099 they
    // are 1366 and 2049, and both ends are in.
    v[n / 3] = c.lo;
    v[n / 2] = c.hi;
    return v;
}

TEST(StatisticsAndHistogram, OnePassGivesTheTwoPassResult)
{
    saved_hist_offset = saved_hist_factor = 0;
    for (int threads : {1, 0}) {
        set_parallel_threads(threads);
        for (size_t n : {size_t(1), size_t(4099), size_t(3) << 20}) {
            for (const value_case &c : cases) {
                const std::string what = std::string(c.what) + ", " + std::to_string(n) + " values, " +
                                         (threads ? "one thread" : "all threads");
                const std::vector<int32_t> v = frame_of(c, n);
                // The expected result: the statistics, then histogram_image with them.
                int lo = 0, hi = 0;
                float mean = 0;
                image_statistics(v.data(), int64_t(n), &lo, &hi, &mean, nullptr);
                // histogram_image has no parameters for the extremes and the mean, so they go into
                // the globals before the call.
                data_min = lo;
                data_max = hi;
                data_mean = mean;
                std::vector<int32_t> want(HIST_BINS);
                ASSERT_EQ(histogram_image(v.data(), int64_t(n), want.data()), 0) << what;
                // Copied now, as the one pass writes the same two globals.
                const double want_offset = hist_offset, want_factor = hist_factor;

                // The mapping left by histogram_image is wiped out, or a pass that did not set its
                // own would still compare equal.
                hist_offset = -12345;
                hist_factor = -1;
                int got_lo = 0, got_hi = 0;
                float got_mean = 0;
                // No count is negative, so a bin the pass leaves unwritten differs from the
                // expected one.
                std::vector<int32_t> got(HIST_BINS, -7);
                const bool made =
                    statistics_and_histogram(v.data(), int64_t(n), &got_lo, &got_hi, &got_mean, got.data());
                EXPECT_EQ(got_lo, lo) << what;
                EXPECT_EQ(got_hi, hi) << what;
                EXPECT_EQ(got_mean, mean) << what;
                // Made wherever the mapping is known before the pass: direct
                // for 0..65535, shifted by one for -1..65533.
                const auto ends = std::minmax_element(v.begin(), v.end());
                const int mn = *ends.first, mx = *ends.second;
                EXPECT_EQ(made, (mn >= 0 && mx <= 65535) || (mn == -1 && mx <= 65533)) << what;
                if (n > 1) {
                    EXPECT_EQ(made, c.histogram) << what;
                }
                if (!made) continue;
                EXPECT_EQ(hist_offset, want_offset) << what;
                EXPECT_EQ(hist_factor, want_factor) << what;
                // Counted first, so that a wrong mapping gives one failure and not one for each
                // bin.
                int differing = 0;
                for (int b = 0; b < HIST_BINS; b++) differing += got[size_t(b)] != want[size_t(b)];
                EXPECT_EQ(differing, 0) << what << ": bins differ";
            }
        }
    }
    set_parallel_threads(0);
}

TEST(StatisticsAndHistogram, NoValuesGiveZeros)
{
    // Starting from 5, the zeros below must have been written by the call.
    int lo = 5, hi = 5;
    float mean = 5;
    std::vector<int32_t> h(HIST_BINS);
    EXPECT_FALSE(statistics_and_histogram(nullptr, 10, &lo, &hi, &mean, h.data()));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(mean, 0.0f);
    // A valid pointer with a count of 0 is refused like the null pointer with a count of 10.
    const int32_t one = 3;
    EXPECT_FALSE(statistics_and_histogram(&one, 0, &lo, &hi, &mean, h.data()));
}

}  // namespace

}  // namespace test_statistics_histogram
