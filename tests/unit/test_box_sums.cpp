// The reduction made ahead for a frame that is not yet the current image sums
// its boxes in 32 bits when the frame's extremes allow it and in 64 bits
// otherwise. A frame of one value v has the box mean v everywhere, whatever
// the box and its clipping at the edges: values just inside and well beyond
// the 32-bit bound, of either sign, must come back as they went in (sums
// that overflowed would not).
#include <gtest/gtest.h>

#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test_box_sums {

namespace {

constexpr int W = 613, H = 487;  // boxes clipped at the right and bottom edges
constexpr double SCALE = 1.0 / 7.3;
constexpr int BOX = 9;
constexpr int OUT_W = int(W * SCALE), OUT_H = int(H * SCALE);
// The largest magnitude whose 81 values add up within 32 bits.
constexpr int32_t BOUND = int32_t(2147483647LL / (BOX * BOX));

int differing(const std::vector<int32_t> &out, int32_t v)
{
    return int(std::count_if(out.begin(), out.end(), [v](int32_t o) { return o != v; }));
}

struct value_case {
    int32_t value;
    const char *what;
} const VALUES[] = {
    {1, "small counts"},
    {BOUND - 1, "just within 32-bit sums"},
    {BOUND, "at the bound"},
    {2 * BOUND, "beyond 32-bit sums"},
    {-2 * BOUND, "negative, beyond 32-bit sums"},
    {2147483647, "the largest value"},
    {-2147483647, "the most negative value but one"},
};

}  // namespace

TEST(BoxSums, AFrameOfOneValueKeepsItWhateverTheSumsNeed)
{
    std::vector<int32_t> out(size_t(OUT_W) * OUT_H);
    for (const value_case &c : VALUES) {
        const std::vector<int32_t> frame(size_t(W) * H, c.value);
        std::fill(out.begin(), out.end(), 0);
        box_filter_counting(frame.data(), W, H, out.data(), SCALE, BOX, OUT_W, OUT_H, 2147483647, false,
                            c.value < 0 ? -int64_t(c.value) : int64_t(c.value));
        EXPECT_EQ(differing(out, c.value), 0) << c.what << ": " << c.value;
    }
}

TEST(BoxSums, TheReductionAheadIsBoundedByBothExtremesOfTheFrame)
{
    reduction_request ask;
    ask.width = W;
    ask.height = H;
    ask.scale = SCALE;
    ask.box = BOX;
    ask.out_w = OUT_W;
    ask.out_h = OUT_H;
    ask.overload = 2147483647;
    ask.show_overload = false;
    for (const value_case &c : VALUES) {
        // One pixel of 0 with the value: the minimum or the maximum is the
        // value, the other 0; a box holding the zero is only one pixel off.
        std::vector<int32_t> frame(size_t(W) * H, c.value);
        frame[0] = 0;
        frame_reduction made;
        make_reduction_apart(frame.data(), std::min(c.value, 0), std::max(c.value, 0), ask, &made);
        ASSERT_EQ(made.values.size(), size_t(OUT_W) * OUT_H) << c.what;
        EXPECT_TRUE(made.made_for.same(ask)) << c.what;
        std::vector<int32_t> away(made.values.begin() + OUT_W + 1, made.values.end());
        EXPECT_EQ(differing(away, c.value), 0) << c.what << ": " << c.value;
    }
}

}  // namespace test_box_sums
