// The block statistics of the padded smoothing follow the image: computed at
// once for a large image when padded smoothing is on, marked missing otherwise
// and then computed by the smoothing itself from the image it smooths.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/smoothing.h"
#include "scoped_global.h"

#include <cstdint>
#include <vector>

namespace test_block_statistics {

TEST(BlockStatistics, FollowTheImageAndThePaddedSmoothing)
{
    scoped_global<int> pad{padsmooth, 1};
    scoped_global<int> st{smooth_threshold, 50};
    scoped_global<int> mv{min_valid_value, 0};
    scoped_global<int> ov{overload_value, 65000};
    scoped_global<bool> valid{block_statistics_valid, false};
    // Constant images: every block's mean is the constant.
    std::vector<int32_t> tens(480 * 480, 10), thousands(480 * 480, 1000), small(256 * 480, 77);

    refresh_block_statistics(tens.data(), 480, 480);
    EXPECT_TRUE(block_statistics_valid);
    EXPECT_FLOAT_EQ(block_means[0], 10.0f);
    EXPECT_FLOAT_EQ(block_means[136], 10.0f);
    EXPECT_FLOAT_EQ(block_means[255], 10.0f);

    // Without padded smoothing, and for an image of 256 rows or columns, the
    // statistics of the last image are no longer taken for valid.
    padsmooth = 0;
    refresh_block_statistics(thousands.data(), 480, 480);
    EXPECT_FALSE(block_statistics_valid);
    EXPECT_FLOAT_EQ(block_means[136], 10.0f);  // not computed at this point
    padsmooth = 1;
    refresh_block_statistics(small.data(), 256, 480);
    EXPECT_FALSE(block_statistics_valid);

    // The smoothing of a large image computes the missing statistics from the
    // image it is given, and leaves valid ones alone.
    std::vector<int32_t> out(size_t(scaled_side(480, 0.5)) * scaled_side(480, 0.5));
    z_filter3(thousands.data(), 480, 480, out.data(), 0.5);
    EXPECT_TRUE(block_statistics_valid);
    EXPECT_FLOAT_EQ(block_means[136], 1000.0f);
    z_filter3(tens.data(), 480, 480, out.data(), 0.5);
    EXPECT_FLOAT_EQ(block_means[136], 1000.0f);

    invalidate_block_statistics();
    EXPECT_FALSE(block_statistics_valid);
}

}  // namespace test_block_statistics
