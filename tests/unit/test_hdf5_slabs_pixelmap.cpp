// Slab combining kernels and the pixel map: estimate, index, and the reader's
// remapping through it.
#include "hdf5_test_support.h"

#include "imagefiles/hdf5/hdf5_pixelmap.h"
#include "imagefiles/hdf5/hdf5_slabs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace test_hdf5_slabs_pixelmap {

using namespace hdf5_test;

namespace {

struct slab_state {
    int saved = slab_combine_sum;
    ~slab_state() { slab_combine_sum = saved; }
};

// Frame k of `frames` folded into out as the reader folds it: the sum or
// average the user chose, spread over the cores.
void fold_as_read(hdf5_element kind, int32_t *out, double *acc, const void *frame, size_t n, int k, int frames,
                  double scale, int offset)
{
    frame_fold how;
    how.scale = scale;
    how.offset = offset;
    how.sum = slab_combine_sum != 0;
    widen_frame(kind, how, out, acc, frame, n, k, frames);
}

}  // namespace

TEST(SlabCombine, EdgeCases)
{
    slab_state keep;
    int32_t out[2];
    // One unsigned 16-bit frame: 65535 stays or becomes -1 as signed.
    const uint16_t u16[1] = {65535};
    slab_combine_u16(out, u16, 1, 1, 1.0, 0);
    EXPECT_EQ(out[0], 65535);
    slab_combine_i16(out, reinterpret_cast<const int16_t *>(u16), 1, 1, 1.0, 0);
    EXPECT_EQ(out[0], -1);
    // Averages round halves to even.
    slab_combine_sum = 0;
    const int32_t frames_a[6] = {1, 2, -1, 2, 3, -2};  // two frames of 3: means 1.5, 2.5, -1.5
    int32_t out3[3];
    slab_combine_i32(out3, frames_a, 3, 2, 1.0, 0);
    EXPECT_EQ(out3[0], 2);
    EXPECT_EQ(out3[1], 2);
    EXPECT_EQ(out3[2], -2);
    // 32-bit sums wrap.
    slab_combine_sum = 1;
    const int32_t wrap[2] = {2147483647, 1};
    slab_combine_i32(out, wrap, 1, 2, 1.0, 0);
    EXPECT_EQ(out[0], int32_t(-2147483647 - 1));
    // Scale truncates toward zero; the offset comes before the scale for one frame.
    const int32_t three[2] = {3, -3};
    slab_combine_i32(out, three, 2, 1, 0.5, 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -1);
    const int32_t five[2] = {5, 5};
    slab_combine_i32(out, five, 1, 1, 2.0, 10);
    EXPECT_EQ(out[0], 30);
    slab_combine_i32(out, five, 1, 2, 2.0, 10);  // (5*2+10) + (5*2+10)
    EXPECT_EQ(out[0], 40);
    slab_combine_sum = 0;
    slab_combine_i32(out, five, 1, 2, 2.0, 10);  // mean of 20 and 20
    EXPECT_EQ(out[0], 20);
    slab_combine_sum = 1;
    // Floats truncate; frames 0 behaves as one.
    const float f[2] = {2.9f, -2.9f};
    slab_combine_f32(out, f, 2, 0, 1.0, 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    const double d[2] = {1.6, 1.6};
    slab_combine_f64(out, d, 1, 2, 1.0, 0);  // (int)1.6 = 1, then (int)(1.0 + 1.6) = 2
    EXPECT_EQ(out[0], 2);
    // 64-bit values keep their low 32 bits; beyond-range floats saturate.
    const int64_t big[1] = {4294967297LL};
    slab_combine_i64(out, big, 1, 1, 1.0, 0);
    EXPECT_EQ(out[0], 1);
    const double huge[2] = {1e12, -1e12};
    slab_combine_f64(out, huge, 2, 1, 1.0, 0);
    EXPECT_EQ(out[0], 2147483647);
    EXPECT_EQ(out[1], int32_t(-2147483647 - 1));
    // Small types widen by their sign.
    const int8_t i8[1] = {-5};
    const uint8_t u8[1] = {250};
    slab_combine_i8(out, i8, 1, 1, 1.0, 0);
    EXPECT_EQ(out[0], -5);
    slab_combine_u8(out, u8, 1, 1, 1.0, 0);
    EXPECT_EQ(out[0], 250);
}

TEST(SlabCombine, ManyFramesAndLargeFramesMatchAPlainSum)
{
    slab_state keep;
    const int n = 3000, frames = 20;
    std::vector<uint16_t> src(size_t(n) * frames);
    for (size_t i = 0; i < src.size(); i++) src[i] = uint16_t((i * 2654435761u) >> 20);
    std::vector<int32_t> out(n);
    slab_combine_sum = 1;
    slab_combine_u16(out.data(), src.data(), n, frames, 1.0, 0);
    for (int i = 0; i < n; i++) {
        int32_t s = 0;
        for (int k = 0; k < frames; k++) s += src[size_t(k) * n + i];
        ASSERT_EQ(out[size_t(i)], s) << i;
    }
    slab_combine_sum = 0;
    slab_combine_u16(out.data(), src.data(), n, frames, 1.0, 0);
    for (int i = 0; i < n; i++) {
        double s = 0;
        for (int k = 0; k < frames; k++) s += src[size_t(k) * n + i];
        ASSERT_EQ(out[size_t(i)], int32_t(std::nearbyint(s / frames))) << i;
    }
}

// Sums read frame by frame fold each frame into the image by the same rule:
// the edge cases above, frame after frame.
TEST(SlabCombine, FramesFoldedOneAtATimeFollowTheSameRule)
{
    slab_state keep;
    struct fold_case {
        const char *what;
        int sum;
        double scale;
        int offset;
        std::vector<double> frames;  // one pixel per frame
        bool floating;               // the frames are doubles, else 32-bit integers
        int32_t expected;
    };
    const fold_case cases[] = {
        {"mean 1.5 goes to 2", 0, 1.0, 0, {1, 2}, false, 2},
        {"mean 2.5 goes to 2", 0, 1.0, 0, {2, 3}, false, 2},
        {"mean -1.5 goes to -2", 0, 1.0, 0, {-1, -2}, false, -2},
        {"32-bit sums wrap", 1, 1.0, 0, {2147483647, 1}, false, int32_t(-2147483647 - 1)},
        {"one frame: offset then scale", 1, 2.0, 10, {5}, false, 30},
        {"sum: offset per frame after the scale", 1, 2.0, 10, {5, 5}, false, 40},
        {"average of scaled frames", 0, 2.0, 10, {5, 5}, false, 20},
        {"one frame scaled by 0.5 truncates", 1, 0.5, 0, {-3}, false, -1},
        {"double sum truncates after each frame", 1, 1.0, 0, {1.6, 1.6}, true, 2},
        {"three frames summed", 1, 1.0, 0, {7, 11, 13}, false, 31},
    };
    for (const fold_case &c : cases) {
        slab_combine_sum = c.sum;
        int32_t out = 12345;
        double acc = 0.0;
        const int frames = int(c.frames.size());
        for (int k = 0; k < frames; k++) {
            if (c.floating) {
                const double v = c.frames[size_t(k)];
                fold_as_read(hdf5_element::f64, &out, &acc, &v, 1, k, frames, c.scale, c.offset);
            } else {
                const int32_t v = int32_t(int64_t(c.frames[size_t(k)]));
                fold_as_read(hdf5_element::i32, &out, &acc, &v, 1, k, frames, c.scale, c.offset);
            }
        }
        EXPECT_EQ(out, c.expected) << c.what;
    }
    // Frames large enough to be spread over the cores.
    const size_t n = (size_t(1) << 20) + 7;
    const int frames = 5;
    std::vector<uint16_t> frame(n);
    std::vector<int32_t> out(n);
    std::vector<double> acc(n);
    for (int sum = 1; sum >= 0; sum--) {
        slab_combine_sum = sum;
        for (int k = 0; k < frames; k++) {
            for (size_t i = 0; i < n; i++) frame[i] = uint16_t((i * 2654435761u + size_t(k) * 977u) >> 16);
            fold_as_read(hdf5_element::u16, out.data(), acc.data(), frame.data(), n, k, frames, 1.0, 0);
        }
        size_t wrong = 0;
        for (size_t i = 0; i < n; i++) {
            int64_t s = 0;
            for (int k = 0; k < frames; k++) s += uint16_t((i * 2654435761u + size_t(k) * 977u) >> 16);
            const int32_t want = sum ? int32_t(s) : int32_t(std::nearbyint(double(s) / frames));
            if (out[i] != want) wrong++;
        }
        EXPECT_EQ(wrong, 0u) << (sum ? "sum" : "average") << " of large frames";
    }
}

namespace {

// A regular grid of positions, step in metres, with an optional extra offset
// (in steps) for the columns from gap_col on.
void grid(std::vector<float> &x, std::vector<float> &y, int w, int h, double sx, double sy, int gap_col = -1,
          double gap = 0)
{
    x.resize(size_t(w) * h);
    y.resize(size_t(w) * h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            x[size_t(r) * w + c] = float((c + (gap_col >= 0 && c >= gap_col ? gap : 0)) * sx);
            y[size_t(r) * w + c] = float(r * sy);
        }
}

struct pixel_size_state {
    double saved = pixel_size;
    ~pixel_size_state() { pixel_size = saved; }
};

}  // namespace

TEST(PixelMap, EstimatesTheSpacingOfSmallAndLargePixels)
{
    std::vector<float> x, y;
    struct Case {
        double sx, sy, expect;
    } cases[] = {{75e-6, 75e-6, 0.075},
                 {172e-6, 172e-6, 0.172},
                 {195e-6, 195e-6, 0.195},
                 {200e-6, 200e-6, 0.2},
                 {320e-6, 320e-6, 0.32}};
    for (const auto &c : cases) {
        grid(x, y, 20, 16, c.sx, c.sy);
        EXPECT_NEAR(estimate_pixel_size(x.data(), 20, 16), c.expect, 1e-3) << c.expect;
        EXPECT_NEAR(estimate_pixel_size(y.data(), 20, 16), c.expect, 1e-3) << c.expect;
    }
    // Every step at most 5 um: the extent divided by the width.
    grid(x, y, 10, 4, 1e-6, 1e-6);
    EXPECT_NEAR(estimate_pixel_size(x.data(), 10, 4), 9e-3 / 10, 1e-9);
}

TEST(PixelMap, IndexOfARegularGridAndOfTwoModulesWithAGap)
{
    pixel_size_state keep;
    std::vector<float> x, y;
    grid(x, y, 20, 16, 75e-6, 75e-6);
    pixel_size = 0.0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(build_pixelmap_index(x.data(), y.data(), 16, 20, 0.0), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Setting pixelsize to 0.075"), std::string::npos) << err;
    EXPECT_NEAR(pixel_size, 0.075, 1e-6);
    EXPECT_EQ(pixel_map_out_width, 20);
    EXPECT_EQ(pixel_map_out_height, 16);
    for (int i = 0; i < 20 * 16; i++) ASSERT_EQ(pixel_map_index[i], i);

    // Gap of five steps after column 10: the gap's cells stay -1.
    grid(x, y, 20, 16, 75e-6, 75e-6, 10, 5);
    ASSERT_EQ(build_pixelmap_index(x.data(), y.data(), 16, 20, 75e-6), 1);
    EXPECT_EQ(pixel_map_out_width, 25);
    for (int c = 10; c < 15; c++) EXPECT_EQ(pixel_map_index[3 * 25 + c], -1) << c;
    EXPECT_EQ(pixel_map_index[3 * 25 + 15], 3 * 20 + 10);

    // 0.05 mm across and 0.2 mm down: 0.05 mm.
    grid(x, y, 20, 16, 50e-6, 200e-6);
    pixel_size = 0.0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(build_pixelmap_index(x.data(), y.data(), 16, 20, 0.0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(pixel_size, 0.05, 1e-6);

    // Two stored pixels in one cell: the later one wins.
    grid(x, y, 4, 2, 75e-6, 75e-6);
    x[5] = x[4];
    ASSERT_EQ(build_pixelmap_index(x.data(), y.data(), 2, 4, 75e-6), 1);
    EXPECT_EQ(pixel_map_index[4], 5);

    // Too large to remap: a failure with no index.
    grid(x, y, 4, 2, 75e-6, 75e-6);
    x[0] = y[0] = 10.0f;  // ten metres away on both axes
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_pixelmap_index(x.data(), y.data(), 2, 4, 75e-6), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Transformed image too large"), std::string::npos);
    EXPECT_EQ(pixel_map_index, nullptr);
    EXPECT_EQ(pixel_map_out_width, 0);
}

TEST(PixelMap, ReaderRemapsThroughTheMapAndFailsOnAHugeOne)
{
    fixture_dir();
    reset_reader_state();
    load_pixelmap(fixture("map_gap.h5").c_str());
    EXPECT_EQ(pixel_map_width, 20);
    EXPECT_EQ(pixel_map_height, 16);
    snprintf(pixel_map_path, OPTION_PATH_SIZE, "%s", fixture("map_gap.h5").c_str());
    pixel_map_type = 20;
    pixel_map_index_built = 0;
    pixel_size = 0.075;
    ASSERT_EQ(read_file(fixture("img_16x20.h5")), 1);
    EXPECT_EQ(marimage.total_pixels_x, 25);
    EXPECT_EQ(marimage.total_pixels_y, 16);
    EXPECT_EQ(pixel_map_out_width, 25);  // the map's grid, which the record took
    EXPECT_EQ(marimage.data[0], 1);
    EXPECT_EQ(marimage.data[12], -1);  // in the gap
    EXPECT_EQ(marimage.data[2 * 25 + 15], 2 * 20 + 10 + 1);

    reset_reader_state();
    load_pixelmap(fixture("map_huge.h5").c_str());
    snprintf(pixel_map_path, OPTION_PATH_SIZE, "%s", fixture("map_huge.h5").c_str());
    pixel_map_type = 20;
    pixel_map_index_built = 0;
    pixel_size = 0.075;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("img_16x20.h5")), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Transformed image too large"), std::string::npos);
    EXPECT_EQ(hdf5_kept.id.get(), -1);
    reset_reader_state();
    pixel_size = 0.0;
}

TEST(PixelMapDeathTest, MissingMapEndsTheProcess)
{
    fixture_dir();
    EXPECT_EXIT(load_pixelmap(fixture("map_no_y.h5").c_str()), testing::ExitedWithCode(255),
                "Vesk: can not open HDF5 dataset /y");
}

}  // namespace test_hdf5_slabs_pixelmap
