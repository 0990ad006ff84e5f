/*
 * Pins the edge cases of the guards for image sizes, number conversion and fixed buffers, and the
 * byte layout of the image record. The tests share no state; within BoundedText the steps run in
 * order on one buffer.
 */
#include "common/image_record.h"
#include "common/safety.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace test_safety {

TEST(CheckedPixelCount, AcceptsAndRefuses)
{
    // The accepted 16384 x 16384 is 2^28 pixels; 2^28 x 2 is 2^29 and refused.
    struct Case {
        int64_t w, h;
        bool ok;
        size_t n;
    } cases[] = {
        {1, 1, true, 1},
        {4096, 4096, true, 4096u * 4096u},
        {16384, 16384, true, size_t(16384) * 16384},
        {0, 10, false, 0},
        {10, 0, false, 0},
        {-5, 10, false, 0},
        {10, -5, false, 0},
        {int64_t(1) << 28, 2, false, 0},
        {int64_t(1) << 31, int64_t(1) << 31, false, 0},
        {std::numeric_limits<int64_t>::max(), 3, false, 0},
        {65536, 65536, false, 0},
    };
    for (const auto &c : cases) {
        // A refusal must leave the output untouched, so the 12345 has to survive it.
        size_t n = 12345;
        EXPECT_EQ(checked_pixel_count(c.w, c.h, &n), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(n, c.ok ? c.n : 12345u) << c.w << "x" << c.h;
    }
    EXPECT_EQ(checked_bytes(10, 4), 40u);
    EXPECT_EQ(checked_bytes(0, 4), 0u);
    // 0 means refused as well as empty: callers can't tell the two apart by the result.
    EXPECT_EQ(checked_bytes(MAX_IMAGE_PIXELS + 1, 1), 0u);
}

TEST(SaturatingConversion, HandlesNanInfinityAndRange)
{
    EXPECT_EQ(saturate_to_int32(std::nan("")), 0);
    EXPECT_EQ(saturate_to_int32(INFINITY), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturate_to_int32(-INFINITY), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturate_to_int32(3e9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturate_to_int32(-3e9), std::numeric_limits<int32_t>::min());
    // Conversion truncates toward zero; the rounding form takes halves away from zero, so 2.5
    // gives 3, not the even 2.
    EXPECT_EQ(saturate_to_int32(2.9), 2);
    EXPECT_EQ(saturate_to_int32(-2.9), -2);
    EXPECT_EQ(saturate_round_to_int32(2.5), 3);
    EXPECT_EQ(saturate_round_to_int32(-2.5), -3);
    EXPECT_EQ(saturate_to_int64(1e30), std::numeric_limits<int64_t>::max());
}

TEST(BoundedText, NeverOverflows)
{
    char buf[8];
    // With no zero byte left in the buffer, a missing terminator shows.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(copy_bounded(buf, sizeof buf, "0123456789"), 7u);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(copy_bounded(buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "");
    copy_bounded(buf, sizeof buf, "abc");
    // Returns the whole length now held, 3 + 4 = 7; "hij" is dropped.
    EXPECT_EQ(append_bounded(buf, sizeof buf, "defghij"), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    // Gives the length stored, not the 15 snprintf would return.
    EXPECT_EQ(format_bounded(buf, sizeof buf, "%d-%s", 12345, "long text"), 7u);
    EXPECT_STREQ(buf, "12345-l");
    EXPECT_EQ(string_printf("%s=%d", "key", 42), "key=42");
}

TEST(ImageRecord, HeaderIsMarLayout)
{
    // A field added or resized ahead of these members shifts their offsets.
    EXPECT_EQ(offsetof(image_record, pixel_image), MAR_HEADER_BYTES);
    EXPECT_EQ(offsetof(image_record, lambda), 76u);
}

}  // namespace test_safety
