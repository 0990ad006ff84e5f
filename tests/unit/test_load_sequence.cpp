// The load sequence, the post-load step and group sums, headless.
#include <gtest/gtest.h>

#include "generated_fixtures.h"
#include "load_test_support.h"

#include "analysis/measurements.h"

#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "common/file_types.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/image_store.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "imagefiles/readers.h"
#include "imagefiles/smv.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/smoothing.h"
#include "common/histogram.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

extern int32_t *pixel_mask;
extern int pixel_mask_width, pixel_mask_height;

namespace test_load_sequence {

using namespace loadtest;

namespace {

// One unsigned 16-bit raw frame of w x h whose pixels are base + index.
std::vector<uint16_t> frame_values(int w, int h, int base)
{
    std::vector<uint16_t> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>(base + i);
    return v;
}

void use_raw_ushort(int w, int h)
{
    reset_load_state();
    raw_unsigned_short = 1;
    image_width = w;
    image_height = h;
}

int load_quietly(const std::string &path, std::string *err = nullptr)
{
    testing::internal::CaptureStderr();
    int r = load_image_file(path.c_str(), &marimage);
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return r;
}

std::vector<int32_t> current_pixels()
{
    return std::vector<int32_t>(marimage.data, marimage.data + size_t(image_width) * image_height);
}

}  // namespace

TEST(GroupSum, SeriesEdgeContinuesBackwardsAndStops)
{
    // Frames 1..4 exist; a group of 5 from frame 3 reads 3, 4, then 2, 1.
    scratch_dir dir;
    const int w = 3, h = 2;
    for (int f = 1; f <= 4; f++)
        write_values(dir.file("frame_000" + std::to_string(f) + ".raw"), frame_values(w, h, f * 100));
    use_raw_ushort(w, h);
    group_count = 5;
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("frame_0003.raw"), &err), 1) << err;
    EXPECT_EQ(group_files_read, 4);
    std::vector<int32_t> want(size_t(w) * h);
    for (size_t i = 0; i < want.size(); i++) want[i] = int32_t(300 + 400 + 200 + 100 + 4 * i);
    EXPECT_EQ(current_pixels(), want);
    EXPECT_NE(err.find("Loading " + dir.file("frame_0004.raw")), std::string::npos);
    EXPECT_NE(err.find("error: reading file: " + dir.file("frame_0005.raw")), std::string::npos);
    EXPECT_NE(err.find("error: reading file: " + dir.file("frame_0000.raw")), std::string::npos);
    EXPECT_EQ(std::string(main_window_title), "Vesk - " + dir.file("frame_0003.raw") + " (4)");
    // The missing neighbour's failed read leaves the sum's header text alone.
    EXPECT_EQ(std::string(saved_header_text),
              dir.file("frame_0003.raw") + "\n\nBinary Unsigned Short, 3 x 2 pixels.\n");
}

// The members of a group are read into the spare image buffer, which is the
// spare again after the sum: a group sum holds no more image buffers than a
// single read (the one shown and the spare), and the next loads use those two.
TEST(GroupSum, HoldsNoMoreImageBuffersThanASingleRead)
{
    scratch_dir dir;
    const int w = 32, h = 16;
    for (int f = 1; f <= 3; f++)
        write_values(dir.file("m_000" + std::to_string(f) + ".raw"), frame_values(w, h, f));
    std::vector<const int32_t *> shown;
    for (int load = 0; load < 4; load++) {
        use_raw_ushort(w, h);
        group_count = load % 2 ? 3 : 1;
        std::string err;
        ASSERT_EQ(load_quietly(dir.file("m_0001.raw"), &err), 1) << err;
        EXPECT_EQ(group_files_read, load % 2 ? 3 : 0);
        EXPECT_EQ(mar2.data, nullptr) << "the group's buffer is the spare again";
        EXPECT_EQ(record_data_capacity(&mar2), 0u);
        shown.push_back(marimage.data);
    }
    // Loads take the shown buffer and the spare in turn.
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_EQ(shown[2], shown[0]);
    EXPECT_EQ(shown[3], shown[1]);
    std::vector<int32_t> sum(size_t(w) * h);
    for (size_t i = 0; i < sum.size(); i++) sum[i] = int32_t(1 + 2 + 3 + 3 * i);
    EXPECT_EQ(current_pixels(), sum);
}

TEST(GroupSum, SingleFileWithoutNeighboursShowsItself)
{
    scratch_dir dir;
    write_values(dir.file("only_0007.raw"), frame_values(2, 2, 5));
    use_raw_ushort(2, 2);
    group_count = 3;
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("only_0007.raw"), &err), 1);
    EXPECT_EQ(group_files_read, 1);
    EXPECT_EQ(current_pixels(), (std::vector<int32_t>{5, 6, 7, 8}));
    size_t errors = 0;
    for (size_t p = err.find("error: reading file:"); p != std::string::npos;
         p = err.find("error: reading file:", p + 1))
        errors++;
    EXPECT_EQ(errors, 2u) << err;
    EXPECT_EQ(std::string(main_window_title), "Vesk - " + dir.file("only_0007.raw"));

    // A name without a frame number has no neighbours: it is not added to itself.
    write_values(dir.file("plain.raw"), frame_values(2, 2, 5));
    use_raw_ushort(2, 2);
    group_count = 3;
    ASSERT_EQ(load_quietly(dir.file("plain.raw")), 1);
    EXPECT_EQ(group_files_read, 1);
    EXPECT_EQ(current_pixels(), (std::vector<int32_t>{5, 6, 7, 8}));
}

TEST(GroupSum, RotatedAndFlippedMembersAddInTheSameOrientation)
{
    scratch_dir dir;
    const int w = 3, h = 2;
    write_values(dir.file("r_001.raw"), frame_values(w, h, 10));
    write_values(dir.file("r_002.raw"), frame_values(w, h, 1000));
    write_values(dir.file("r_003.raw"), frame_values(w, h, 50000));
    for (int angle : {90, -90, 180}) {
        for (int flip : {0, 1, 2}) {
            use_raw_ushort(w, h);
            group_count = 3;
            rotate_angle = angle;
            flip_flags = flip;
            // Twice: the second load must read the raw size given, not the rotated one.
            for (int pass = 0; pass < 2; pass++) {
                std::string err;
                ASSERT_EQ(load_quietly(dir.file("r_001.raw"), &err), 1) << angle << " " << flip << "\n" << err;
                EXPECT_EQ(group_files_read, 3);
                std::vector<int32_t> sum = {0, 0, 0, 0, 0, 0};
                for (int i = 0; i < 6; i++) sum[i] = 10 + 1000 + 50000 + 3 * i;
                rotate_image_int(sum.data(), w, h, angle);
                int rw = angle == 180 ? w : h, rh = angle == 180 ? h : w;
                if (flip & 1) flip_image_int(sum.data(), rw, rh, 1);
                if (flip & 2) flip_image_int(sum.data(), rw, rh, 2);
                EXPECT_EQ(image_width, rw);
                EXPECT_EQ(image_height, rh);
                EXPECT_EQ(current_pixels(), sum) << angle << " " << flip << " pass " << pass;
            }
        }
    }
}

TEST(LoadSequence, RotatedRawSeriesKeepsTheGivenSize)
{
    scratch_dir dir;
    write_values(dir.file("a_001.raw"), frame_values(4, 2, 1));
    write_values(dir.file("a_002.raw"), frame_values(4, 2, 101));
    use_raw_ushort(4, 2);
    rotate_angle = -90;
    ASSERT_EQ(load_quietly(dir.file("a_001.raw")), 1);
    EXPECT_EQ(image_width, 2);
    EXPECT_EQ(image_height, 4);
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("a_002.raw"), &err), 1) << err;
    EXPECT_EQ(image_width, 2);
    EXPECT_EQ(image_height, 4);
    std::vector<int32_t> want(8);
    for (int i = 0; i < 8; i++) want[i] = 101 + i;
    rotate_image_int(want.data(), 4, 2, -90);
    EXPECT_EQ(current_pixels(), want);
}

// Each read fills the buffer the image before last was shown from (the one
// on screen stays whole until the read is): two buffers, used in turn.
TEST(LoadSequence, SteppingThroughASeriesReusesTheBuffer)
{
    scratch_dir dir;
    write_values(dir.file("s_001.raw"), frame_values(64, 64, 1));
    write_values(dir.file("s_002.raw"), frame_values(64, 64, 2));
    write_values(dir.file("s_003.raw"), frame_values(32, 32, 3));
    write_values(dir.file("s_004.raw"), frame_values(32, 32, 4));
    use_raw_ushort(64, 64);
    ASSERT_EQ(load_quietly(dir.file("s_001.raw")), 1);
    const int32_t *first = marimage.data;
    use_raw_ushort(64, 64);
    ASSERT_EQ(load_quietly(dir.file("s_002.raw")), 1);
    const int32_t *second = marimage.data;
    EXPECT_NE(second, first);
    use_raw_ushort(32, 32);
    ASSERT_EQ(load_quietly(dir.file("s_003.raw")), 1);
    EXPECT_EQ(marimage.data, first);  // smaller: no new buffer
    EXPECT_GE(record_data_capacity(&marimage), size_t(64 * 64));
    use_raw_ushort(32, 32);
    ASSERT_EQ(load_quietly(dir.file("s_004.raw")), 1);
    EXPECT_EQ(marimage.data, second);
    const std::vector<uint16_t> fourth = frame_values(32, 32, 4);
    EXPECT_EQ(current_pixels(), std::vector<int32_t>(fourth.begin(), fourth.end()));
}

// Work made ahead for the display belongs to the read it was made in: a later
// read into the same buffer, or a failed one, never takes it, whatever lies
// at the pixels' address.
TEST(LoadSequence, AReadIntoTheSameBufferNeverTakesAnotherFramesWork)
{
    scratch_dir dir;
    write_values(dir.file("w_001.raw"), frame_values(64, 64, 1));
    write_values(dir.file("w_002.raw"), frame_values(64, 64, 2000));
    const size_t n = 64 * 64;
    // The fixture's own figures: base + index for index 0..4095.
    struct figures {
        int min, max;
        double mean;
    };
    const figures second{2000, 2000 + 4095, 2000 + 4095 / 2.0};
    use_raw_ushort(64, 64);
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(dir.file("w_001.raw").c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    const int32_t *buffer = marimage.data;
    // Kept in the first read, as a reader decoding ahead keeps it.
    stage_statistics_ahead(marimage.data, n);
    int lo = 0, hi = 0;
    ASSERT_TRUE(statistics_ahead_extremes(marimage.data, n, &lo, &hi)) << "nothing was kept at all";
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 1 + 4095);

    // Reads take the two buffers in turn: one between puts the next into
    // the first read's buffer.
    write_values(dir.file("w_000.raw"), frame_values(64, 64, 7));
    use_raw_ushort(64, 64);
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(dir.file("w_000.raw").c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    use_raw_ushort(64, 64);
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(dir.file("w_002.raw").c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(marimage.data, buffer) << "the second frame must reuse the buffer for this test to mean anything";
    EXPECT_FALSE(statistics_ahead_extremes(marimage.data, n, &lo, &hi));
    const long taken = statistics_ahead_taken();
    static int32_t hist[HIST_BINS];
    int min = 0, max = 0;
    float mean = 0.0f;
    statistics_and_histogram_ahead(marimage.data, int64_t(n), true, &min, &max, &mean, hist);
    EXPECT_EQ(statistics_ahead_taken(), taken);
    EXPECT_EQ(min, second.min);
    EXPECT_EQ(max, second.max);
    EXPECT_NEAR(mean, second.mean, 1e-3);

    // Kept in the second read, then a read that fails: the frame on screen
    // (the second, in the same buffer) does not take the failed read's work.
    stage_statistics_ahead(marimage.data, n);
    testing::internal::CaptureStderr();
    EXPECT_NE(read_image(dir.file("missing.raw").c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(marimage.data, buffer);
    ASSERT_FALSE(statistics_ahead_extremes(marimage.data, n, &lo, &hi));
}

TEST(LoadSequence, FailedGrowthLeavesAConsistentRecord)
{
    reset_load_state();
    ASSERT_EQ(alloc_idata(16), 1);
    marimage.total_pixels_x = 4;
    marimage.total_pixels_y = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_idata(size_t(MAX_IMAGE_PIXELS) + 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: not enough memory for"), std::string::npos);
    EXPECT_EQ(marimage.data, nullptr);
    EXPECT_EQ(marimage.total_pixels_x, 0);
    EXPECT_EQ(marimage.total_pixels_y, 0);
    EXPECT_EQ(record_data_capacity(&marimage), 0u);
    ASSERT_EQ(alloc_idata(16), 1);
    EXPECT_EQ(record_data_capacity(&marimage), 16u);
}

TEST(LoadSequence, FailedLoadEndsAtTheCommonEnd)
{
    scratch_dir dir;
    use_raw_ushort(2, 2);
    loaded_before = 0;
    std::string err;
    EXPECT_EQ(load_quietly(dir.file("nothing.raw"), &err), -1);
    EXPECT_EQ(loaded_before, 1);
    EXPECT_NE(err.find("Loading " + dir.file("nothing.raw")), std::string::npos);
    loaded_before = 0;
    EXPECT_EQ(load_image_file(nullptr, &marimage), -1);
    EXPECT_EQ(loaded_before, 1);
}

TEST(LoadSequence, PixelSizeAndBeamCentreRules)
{
    scratch_dir dir;
    write_values(dir.file("big.raw"), std::vector<uint8_t>(1001 * 1001, 3));
    reset_load_state();
    raw_unsigned_char = 1;
    image_width = image_height = 1001;
    pixel_size = 172.0;  // micrometres, typed by the user
    current_image.read.pixel_size_from = VALUE_FROM_USER;
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("big.raw"), &err), 1) << err;
    EXPECT_DOUBLE_EQ(pixel_size, 0.172);
    EXPECT_EQ(beam_x_px, 500.0);
    EXPECT_EQ(beam_y_px, 500.0);
    EXPECT_NE(err.find("1001 x 1001 pixels"), std::string::npos);
    EXPECT_NE(err.find("Distance: 100 mm, Lambda: 1.542 A"), std::string::npos);

    // Without any pixel size the raw default applies.
    reset_load_state();
    raw_unsigned_char = 1;
    image_width = image_height = 1001;
    ASSERT_EQ(load_quietly(dir.file("big.raw")), 1);
    EXPECT_NEAR(pixel_size, 0.0707, 1e-6);

    // A fixed value in micrometres is converted too.
    reset_load_state();
    raw_unsigned_char = 1;
    image_width = image_height = 1001;
    pixel_size = 75.0;
    pixel_size_fixed = 1;
    ASSERT_EQ(load_quietly(dir.file("big.raw")), 1);
    EXPECT_DOUBLE_EQ(pixel_size, 0.075);
}

TEST(LoadSequence, HeaderCentreFollowsRotationAndFlips)
{
    // A header centre on a marker pixel must land on the same pixel after the
    // image is rotated and flipped.
    scratch_dir dir;
    const int w = 5, h = 3;
    std::vector<uint16_t> v(w * h, 1);
    v[1 * w + 3] = 999;  // header centre (3, 1)
    write_values(dir.file("c.raw"), v);
    for (int angle : {0, 90, -90, 180}) {
        for (int flip : {0, 1, 2, 3}) {
            use_raw_ushort(w, h);
            rotate_angle = angle;
            flip_flags = flip;
            testing::internal::CaptureStderr();
            ASSERT_EQ(read_image(dir.file("c.raw").c_str(), &marimage), 1);
            testing::internal::GetCapturedStderr();
            int mx = -1, my = -1;
            for (int y = 0; y < image_height; y++)
                for (int x = 0; x < image_width; x++)
                    if (marimage.data[y * image_width + x] == 999) mx = x, my = y;
            beam_x_px = 3;  // as a reader would leave the header's centre
            beam_y_px = 1;
            beam_center_known = 1;
            beam_center_file_enabled = 0;
            apply_beam_center_rule();
            EXPECT_EQ(beam_x_px, mx) << angle << " " << flip;
            EXPECT_EQ(beam_y_px, my) << angle << " " << flip;
        }
    }

    // A centre fixed in mm is turned into the pixels of that mm position.
    reset_load_state();
    image_width = image_height = 1000;
    beam_center_fixed = 1;
    beam_center_in_pixels = 0;
    pixel_size = 0.1;
    beam_x_mm = 10.05;
    beam_y_mm = 20.05;
    beam_x_px = beam_y_px = -1;
    apply_beam_center_rule();
    double x_mm = 0, y_mm = 0;
    pixel_to_mm(beam_x_px, beam_y_px, &x_mm, &y_mm);
    EXPECT_NEAR(x_mm, 10.05, 1e-9);
    EXPECT_NEAR(y_mm, 20.05, 1e-9);
    EXPECT_GT(beam_x_px, 0);
}

TEST(PostLoad, MinValidRuleAndOverflowMessages)
{
    scratch_dir dir;
    std::vector<uint16_t> v = {0, 10, 20, 65500, 30, 40};
    write_values(dir.file("o.raw"), v);

    struct row {
        int overload;
        int expect_min_valid;
        const char *message;
    };
    const row rows[] = {
        {65000, 0, "MaxI: 65500, AvgI: 10933\n1 Overflow (1 Spot)"},
        {70000, -1, "MaxI: 65500, AvgI: 10933\n0 Overflows"},
        {20, 0, "MaxI: 65500, AvgI: 10933\n4 Overflows (2 Spots)"},
    };
    for (const row &r : rows) {
        use_raw_ushort(3, 2);
        overload_value = r.overload;
        overload_fixed = 1;  // as -overload does
        std::string err;
        ASSERT_EQ(load_quietly(dir.file("o.raw"), &err), 1);
        EXPECT_EQ(min_valid_value, r.expect_min_valid) << r.overload;
        EXPECT_NE(err.find(r.message), std::string::npos) << r.overload << "\n" << err;
        EXPECT_EQ(data_min, 0);
        EXPECT_EQ(data_max, 65500);
    }

    // Negative data give -1; a fixed value stays.
    std::vector<int16_t> s = {-5, 3, 4, 5};
    write_values(dir.file("neg.raw"), s);
    reset_load_state();
    raw_signed_short = 1;
    image_width = image_height = 2;
    ASSERT_EQ(load_quietly(dir.file("neg.raw")), 1);
    EXPECT_EQ(min_valid_value, -1);
    reset_load_state();
    raw_signed_short = 1;
    image_width = image_height = 2;
    min_valid_fixed = 1;
    min_valid_value = 7;
    ASSERT_EQ(load_quietly(dir.file("neg.raw")), 1);
    EXPECT_EQ(min_valid_value, 7);

    // With -verbose the sigma form of the message.
    use_raw_ushort(3, 2);
    verbose_mode = 1;
    overload_value = 70000;
    overload_fixed = 1;
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("o.raw"), &err), 1);
    EXPECT_NE(err.find("AvgI: 10933, Sigma: "), std::string::npos) << err;
    EXPECT_NE(err.find("\n0 Overflows"), std::string::npos) << err;
}

TEST(PostLoad, MaskedImageGetsFreshStatistics)
{
    reset_load_state();
    ASSERT_EQ(alloc_idata(4), 1);
    image_width = image_height = 2;
    marimage.total_pixels_x = marimage.total_pixels_y = 2;
    int32_t values[] = {5, 60000, 7, 8};
    memcpy(marimage.data, values, sizeof values);
    // A reader's fast path made the statistics of the unmasked values.
    stats_from_reader = 1;
    data_min = 5;
    data_max = 60000;
    data_mean = 15005.0f;
    static int32_t mask[] = {0, 1, 0, 0};
    pixel_mask = mask;
    pixel_mask_width = pixel_mask_height = 2;
    pixel_mask_loaded = 1;
    testing::internal::CaptureStderr();
    show_loaded_image(&marimage, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(marimage.data[1], -1);
    EXPECT_EQ(data_max, 8);
    EXPECT_EQ(data_min, -1);
    EXPECT_EQ(stats_from_reader, 0);

    // A mask of another size is not applied.
    marimage.data[1] = 60000;
    pixel_mask_width = 3;
    testing::internal::CaptureStderr();
    show_loaded_image(&marimage, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(marimage.data[1], 60000);
    EXPECT_NE(err.find("Warning: Image size: 2 x 2, Mask size: 3 x 2\n"), std::string::npos);
    EXPECT_NE(err.find("Warning: Not applying pixel mask.\n"), std::string::npos);
    pixel_mask = nullptr;
    pixel_mask_loaded = 0;
}

TEST(PostLoad, LogScaleOfLoadedValues)
{
    int32_t v[] = {1, -1, 0, 2, -2, 3, 2147483647, -2147483647 - 1};
    log_scale_data(v, 8);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 693);
    EXPECT_EQ(v[4], -693);
    EXPECT_EQ(v[5], 1099);
    EXPECT_EQ(v[6], 21488);
    EXPECT_EQ(v[7], -21488);

    scratch_dir dir;
    write_values(dir.file("l.raw"), std::vector<uint16_t>{1, 20, 300, 4000});
    use_raw_ushort(2, 2);
    log_scale = 1;
    ASSERT_EQ(load_quietly(dir.file("l.raw")), 1);
    EXPECT_EQ(current_pixels(), (std::vector<int32_t>{0, 2996, 5704, 8294}));
    EXPECT_EQ(data_max, 8294);
}

TEST(PostLoad, PrintHeaderOncePerName)
{
    scratch_dir dir;
    write_values(dir.file("p.raw"), std::vector<uint16_t>{1, 2});
    use_raw_ushort(2, 1);
    print_header_flag = 1;
    std::string err;
    ASSERT_EQ(load_quietly(dir.file("p.raw"), &err), 1);
    std::string name = dir.file("p.raw");
    EXPECT_NE(err.find("Begin Header for " + name + "\n" + name +
                       "\n\nBinary Unsigned Short, 2 x 1 pixels.\n\nEnd Header for " + name + "\n"),
              std::string::npos)
        << err;
    testing::internal::CaptureStderr();
    print_read_header(name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    print_shown_header();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + "\n\nBinary Unsigned Short, 2 x 1 pixels.\n\n");

    // The batch header print reads without the post-load step: the header of
    // the file just read is printed.
    use_raw_ushort(2, 1);
    write_values(dir.file("q.raw"), std::vector<uint16_t>{1, 2});
    saved_header_text[0] = '\0';
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image_group(dir.file("q.raw").c_str(), &marimage), 1);
    print_read_header(dir.file("q.raw").c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Begin Header for " + dir.file("q.raw") + "\n" + dir.file("q.raw") +
                       "\n\nBinary Unsigned Short, 2 x 1 pixels.\n\nEnd Header for "),
              std::string::npos)
        << err;

    // A failed read prints the header of the name it was given, once.
    use_raw_ushort(2, 1);
    print_header_flag = 1;
    ASSERT_EQ(load_quietly(dir.file("gone.raw"), &err), -1);
    EXPECT_NE(err.find("Begin Header for " + dir.file("gone.raw")), std::string::npos) << err;
}

TEST(PixelStats, HistogramUshortWidensAndCounts)
{
    std::vector<int32_t> hist(65537, 77);
    int32_t buf[2];
    uint16_t raw[] = {1, 3};
    memcpy(buf, raw, sizeof raw);
    int lo = -1, hi = -1;
    float mean = -1;
    hist_offset = 5;
    hist_factor = 2;
    histogram_ushort(buf, 2, &lo, &hi, &mean, hist.data());
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    EXPECT_FLOAT_EQ(mean, 2.0f);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 3);
    EXPECT_EQ(hist[1], 1);
    EXPECT_EQ(hist[3], 1);
    EXPECT_EQ(hist[0], 0);
    EXPECT_EQ(hist[65535], 0);
    EXPECT_EQ(hist[65536], -1);
    EXPECT_EQ(hist_offset, 0.0);
    EXPECT_EQ(hist_factor, 1.0);

    // Full range, widened in place without overwriting values still to be read.
    std::vector<uint16_t> u = {65535, 0, 40000, 7, 65535};
    std::vector<int32_t> wide(u.size());
    memcpy(wide.data(), u.data(), u.size() * 2);
    histogram_ushort(wide.data(), u.size(), &lo, &hi, &mean, hist.data());
    EXPECT_EQ(wide, (std::vector<int32_t>{65535, 0, 40000, 7, 65535}));
    EXPECT_EQ(hist[65535], 2);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 65535);
    EXPECT_FLOAT_EQ(mean, 34215.4f);

    histogram_ushort(wide.data(), 0, &lo, &hi, &mean, hist.data());
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(mean, 0.0f);
}

TEST(PixelStats, CountOverflowsAndSpots)
{
    struct row {
        int w, h;
        std::vector<int32_t> v;
        int count, spots;
    };
    const int T = 65000;
    const std::vector<row> rows = {
        {3, 1, {70000, 70000, 0}, 2, 1},
        {1, 1, {65000}, 1, 1},
        {3, 3, {0, 0, T, 0, T, 0, 0, 0, 0}, 2, 1},  // upper-right neighbour joins them
        {3, 3, {T, 0, 0, 0, T, 0, 0, 0, 0}, 2, 1},  // upper-left neighbour
        {3, 3, {0, T, 0, 0, T, 0, 0, 0, T}, 3, 1},  // last column: upper-left is a neighbour
        {3, 2, {0, 0, 0, 0, 0, T}, 1, 1},           // last column: nothing beyond the edge
        {2, 3, {0, T, T, 0, 0, 0}, 2, 1},           // first column: upper-right
        {1, 3, {T, 0, T}, 2, 2},
        {3, 2, {0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const row &r : rows) {
        int c = -1, s = -1;
        count_overflows(r.v.data(), r.w, r.h, T, &c, &s);
        EXPECT_EQ(c, r.count) << r.w << "x" << r.h;
        EXPECT_EQ(s, r.spots) << r.w << "x" << r.h;
    }
}

// A detector-sized frame is counted in parts on several cores: spots that
// straddle the parts' first rows are counted once, as by one pass.
TEST(PixelStats, CountOverflowsInPartsMatchesOnePass)
{
    const int w = 2463, h = 2527, T = 1000;
    std::vector<int32_t> v(size_t(w) * h, 5);
    uint32_t seed = 7;
    for (auto &p : v) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 24) < 3) p = T + int(seed & 7);
    }
    // Vertical runs across every row, so every part boundary splits some.
    for (int y = 0; y < h; y++) v[size_t(y) * w + 100] = T;
    int count = 0, spots = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (v[size_t(y) * w + x] < T) continue;
            count++;
            auto over = [&](int xx, int yy) {
                return xx >= 0 && xx < w && yy >= 0 && v[size_t(yy) * w + xx] >= T;
            };
            if (!over(x - 1, y) && !over(x, y - 1) && !over(x - 1, y - 1) && !over(x + 1, y - 1)) spots++;
        }
    int c = -1, s = -1;
    count_overflows(v.data(), w, h, T, &c, &s);
    EXPECT_EQ(c, count);
    EXPECT_EQ(s, spots);
}

// ---- A failed read leaves the image on screen as it was ----------------------

namespace {

std::map<std::string, std::string> cut_meta(const std::string &path)
{
    std::map<std::string, std::string> m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) m[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return m;
}

std::vector<int32_t> expected_pixels(const std::string &path)
{
    const std::vector<unsigned char> b = read_bytes(path);
    std::vector<int32_t> v(b.size() / 4);
    memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

std::string header_printed()
{
    testing::internal::CaptureStderr();
    print_shown_header();
    return testing::internal::GetCapturedStderr();
}

// The image saved as SMV (as File > Save, Binary does) and read back: its
// width, height and unsigned 16-bit values.
struct saved_smv {
    int width = 0, height = 0;
    std::vector<int32_t> values;
};

int smv_number(const std::string &text, const std::string &key)
{
    const size_t at = text.find("\n" + key + "=");
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size() + 2);
}

saved_smv save_and_read_back(const std::string &path)
{
    saved_smv s;
    if (file_type != FT_SMV) make_smv_header();
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || write_smv_image(path.c_str(), out, &marimage) != 1) return s;
    const std::vector<unsigned char> b = read_bytes(path);
    const std::string text(b.begin(), b.begin() + std::min<size_t>(b.size(), 512));
    const int header = smv_number(text, "HEADER_BYTES");
    s.width = smv_number(text, "SIZE1");
    s.height = smv_number(text, "SIZE2");
    if (header < 0 || s.width < 0 || s.height < 0 || text.find("TYPE=unsigned_short;") == std::string::npos ||
        b.size() != size_t(header) + 2 * size_t(s.width) * size_t(s.height))
        return saved_smv();
    for (size_t i = size_t(header); i + 1 < b.size(); i += 2) s.values.push_back(b[i] | (b[i + 1] << 8));
    return s;
}

// Count, mean, smallest and largest of a box, from the fixture's pixels.
box_values box_of(const std::vector<int32_t> &v, int width, int x0, int y0, int w, int h)
{
    box_values b{0, 0.0, 0.0, INT32_MAX, INT32_MIN};
    double sum = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const int32_t p = v[size_t(y) * width + x];
            sum += p;
            b.count++;
            b.minimum = std::min(b.minimum, p);
            b.maximum = std::max(b.maximum, p);
        }
    b.average = sum / double(b.count);
    return b;
}

// Where the box of output index i starts, before clipping (truncated toward 0).
int i_start(int i, double scale, int n) { return int(i / scale - n / 2 + 0.5); }

}  // namespace

// A frame of each format, then the same frame cut at half its pixel data: the
// read fails and the image on screen keeps its pixels, size, header text,
// statistics of a box and what Save as SMV writes, all as the fixture's
// generator wrote them.
TEST(FailedRead, EveryFormatLeavesTheImageOnScreenAsItWas)
{
    const std::string folder = generated::fixtures("cut");
    const char *formats[] = {"smv",  "mar345", "marip", "raxis", "marccd",  "edf", "bruker",
                             "tiff", "numpy",  "mrc",   "raw",   "minicbf", "cbf", "hdf5"};
    scratch_dir dir;
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const std::string stem = folder + "/" + format;
        std::map<std::string, std::string> meta = cut_meta(stem + ".meta");
        const int w = atoi(meta["width"].c_str()), h = atoi(meta["height"].c_str());
        const std::vector<int32_t> want = expected_pixels(stem + ".expect");
        ASSERT_EQ(want.size(), size_t(w) * h);
        // The options of the read (the raw size is the image's own).
        reset_load_state();
        auto options = [&] {
            if (meta.count("auto_rotate")) auto_rotate = atoi(meta["auto_rotate"].c_str());
            if (meta.count("raw_ushort")) {
                raw_unsigned_short = 1;
                image_width = w;
                image_height = h;
            }
        };
        options();
        std::string err;
        ASSERT_EQ(load_quietly(stem + meta["ext"], &err), 1) << err;
        ASSERT_EQ(image_width, w);
        ASSERT_EQ(image_height, h);
        ASSERT_EQ(current_pixels(), want) << "the whole frame reads as written";
        const std::string header = header_printed();
        EXPECT_NE(header.find(meta["header"]), std::string::npos) << header;
        const int shown_type = file_type;

        options();
        EXPECT_EQ(load_quietly(stem + "_cut" + meta["ext"], &err), -1) << err;

        EXPECT_EQ(image_width, w);
        EXPECT_EQ(image_height, h);
        EXPECT_EQ(marimage.total_pixels_x, w);
        EXPECT_EQ(marimage.total_pixels_y, h);
        EXPECT_EQ(file_type, shown_type);
        EXPECT_EQ(image_file_name, stem + meta["ext"]);
        std::vector<int32_t> now = current_pixels();
        if (now != want) {
            size_t differ = 0;
            for (size_t i = 0; i < want.size() && i < now.size(); i++) differ += now[i] != want[i];
            ADD_FAILURE() << differ << " of " << want.size() << " pixels changed";
        }
        EXPECT_EQ(header_printed(), header);
        const std::vector<std::vector<int>> boxes = {{0, 0, 40, 30}, {w / 3, h / 3, 64, 48}};
        for (const std::vector<int> &box : boxes) {
            const box_values b =
                box_statistics_of(marimage.data, image_width, image_height, box[0], box[1], box[2], box[3], false);
            const box_values e = box_of(want, w, box[0], box[1], box[2], box[3]);
            EXPECT_EQ(b.count, e.count);
            EXPECT_EQ(b.minimum, e.minimum);
            EXPECT_EQ(b.maximum, e.maximum);
            EXPECT_NEAR(b.average, e.average, 1e-6 * e.average);
        }
        // A redraw reduces the frame to a tenth, 11 x 11 box means: those of
        // the frame's own pixels (no pixel is 0; overloads are not marked).
        show_overload = 0;
        const double scale = 0.1;
        const int n = box_width_z_filter3(scale), ow = scaled_side(w, scale), oh = scaled_side(h, scale);
        ASSERT_EQ(n, 11);
        std::vector<int32_t> reduced(size_t(ow) * oh);
        z_filter3(marimage.data, image_width, image_height, reduced.data(), scale);
        int wrong = 0;
        for (int k = 0; k < oh; k++)
            for (int l = 0; l < ow; l++) {
                const int y0 = std::max(0, i_start(k, scale, n)), x0 = std::max(0, i_start(l, scale, n));
                const int64_t y1 = std::min(int64_t(i_start(k, scale, n)) + n, int64_t(h));
                const int64_t x1 = std::min(int64_t(i_start(l, scale, n)) + n, int64_t(w));
                int64_t sum = 0, count = 0;
                for (int64_t y = y0; y < y1; y++)
                    for (int64_t x = x0; x < x1; x++, count++) sum += want[size_t(y) * w + size_t(x)];
                wrong += count > 0 && reduced[size_t(k) * ow + l] != (sum + count / 2) / count;
            }
        EXPECT_EQ(wrong, 0) << "box means of the frame on screen";
        const saved_smv saved = save_and_read_back(dir.file(std::string(format) + ".img"));
        EXPECT_EQ(saved.width, w);
        EXPECT_EQ(saved.height, h);
        EXPECT_TRUE(saved.values == want) << "Save as SMV writes the frame on screen";
    }
}

}  // namespace test_load_sequence
