// Display pipeline at detector size (4150 x 4371): the automatic contrast
// (histogram and both thresholds) with the value-to-pixel conversion, each
// step alone, the reduction for a smaller view, and the in-process part of
// the batch JPEG conversion. The whole batch conversion against fabio + PIL
// is timed by scripts/bench-peer-jpeg.py.
#include <benchmark/benchmark.h>

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "bench/bench_common.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagedisplay/smoothing.h"

#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_display {

using namespace bench;

namespace {

// Times the display steps on one synthetic frame that is built on first use and then shared. Each
// benchmark first takes a saved_globals, then calls prepare() to point the global image record at
// the frame and fill the statistics and colour table, then sets the globals of its own case. That
// order matters, because the saved values must be those from before prepare(). Output buffers are
// allocated ahead of the timed loops, so the loops measure the conversion work and not the setup.
constexpr int FRAME_W = 4150, FRAME_H = 4371;

// A diffraction-like frame: Poisson background, spots, a few overloads and
// masked module gaps.
std::vector<int32_t> &frame()
{
    // Filled by the first call and handed out by reference, so the frame() calls inside the timed
    // loops cost only the empty() test.
    static std::vector<int32_t> img;
    if (!img.empty()) return img;
    img.resize(size_t(FRAME_W) * FRAME_H);
    std::mt19937 rng(42);
    std::poisson_distribution<int> bg(30);
    for (auto &v : img) v = bg(rng);
    // Centres stay at least 3 pixels from each edge, so the 5 x 5 patch below needs no bounds
    // test: x runs from 3 to 4146, and the patch reaches 1 to 4148 of 0 to 4149.
    std::uniform_int_distribution<int> px(3, FRAME_W - 4), py(3, FRAME_H - 4), amp(200, 70000);
    for (int s = 0; s < 4000; s++) {
        const int x = px(rng), y = py(rng), a = amp(rng);
        // Intensity falls with squared distance and replaces the background. An amplitude of 70000
        // gives 65535 (clamped) at the centre, 35000 beside it and 7777 at the corners.
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                img[size_t(y + dy) * FRAME_W + x + dx] = std::min(65535, a / (1 + dx * dx + dy * dy));
    }
    // Comes after the spots so that the gaps cut through them. Bands of 37 rows start at rows 0,
    // 514, and so on to 4112.
    for (int y = 0; y < FRAME_H; y += 514)
        for (int k = 0; k < 37 && y + k < FRAME_H; k++)
            for (int x = 0; x < FRAME_W; x++) img[size_t(y + k) * FRAME_W + x] = -1;
    return img;
}

// The globals prepare() and the benchmarks below set; the record's pixels
// point at the frame only while one of them runs.
saved_globals keep_display_globals()
{
    // A further scalar global set by prepare() or a benchmark belongs in this list too.
    return saved_globals(marimage.data, marimage.total_pixels_x, marimage.total_pixels_y, image_width,
                         image_height, standalone, direct_pixels, ncolors, bytes_per_pixel, contrast_min,
                         contrast_max, padsmooth, data_min, data_max, data_mean);
}

void prepare()
{
    auto &img = frame();
    float sigma = 0.0f;
    image_statistics(img.data(), static_cast<int64_t>(img.size()), &data_min, &data_max, &data_mean, &sigma);
    marimage.data = img.data();
    marimage.total_pixels_x = image_width = FRAME_W;
    marimage.total_pixels_y = image_height = FRAME_H;
    standalone = 1;
    direct_pixels = 0;
    ncolors = 255;
    init_colors(colors, ncolors, pixels, 1.3, 1.0, 1);
    // Gives colour i the pixel value i, 0 to 254.
    for (int i = 0; i < ncolors; i++) colors[i].pixel = i;
}

void BM_contrast_and_pixels(benchmark::State &state)
{
    saved_globals keep = keep_display_globals();
    prepare();
    // Set before the buffer is sized from it: with 4 bytes the 18,139,650 pixels need 72,558,600
    // bytes.
    bytes_per_pixel = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(frame().size() * bytes_per_pixel);
    for (auto _ : state) {
        // Reset in each pass, so that no pass starts from the limits the previous one left.
        contrast_min = contrast_max = CONTRAST_AUTO;
        auto_contrast(&marimage, data_max, data_mean, 1);
        data_to_pixel(frame().data(), out.data(), FRAME_W, FRAME_H, contrast_min, contrast_max, ncolors);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}
BENCHMARK(BM_contrast_and_pixels)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_histogram_image(benchmark::State &state)
{
    saved_globals keep = keep_display_globals();
    prepare();
    for (auto _ : state) {
        histogram_image(frame().data(), static_cast<int64_t>(frame().size()), image_histogram);
        benchmark::DoNotOptimize(image_histogram);
    }
}
BENCHMARK(BM_histogram_image)->Unit(benchmark::kMillisecond);

void BM_data_to_pixel_t8(benchmark::State &state)
{
    saved_globals keep = keep_display_globals();
    prepare();
    std::vector<unsigned char> out(frame().size());
    bytes_per_pixel = 1;
    for (auto _ : state) {
        // Fixed limits of 10 and 120 keep the contrast search out of this figure.
        data_to_pixel(frame().data(), out.data(), FRAME_W, FRAME_H, 10, 120, ncolors);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_data_to_pixel_t8)->Unit(benchmark::kMillisecond);

void BM_z_filter3_quarter(benchmark::State &state)
{
    saved_globals keep = keep_display_globals();
    prepare();
    padsmooth = static_cast<int>(state.range(0));
    // Drops block statistics left by an earlier run. It is done once, ahead of the loop, so its
    // cost is not timed.
    invalidate_block_statistics();
    // Both sides come from scaled_side() because a quarter of 4150 is 1037.5, and the buffer has
    // to follow its rounding.
    std::vector<int32_t> out(size_t(scaled_side(FRAME_W, 0.25)) * scaled_side(FRAME_H, 0.25));
    for (auto _ : state) {
        z_filter3(frame().data(), FRAME_W, FRAME_H, out.data(), 0.25);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_z_filter3_quarter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The batch conversion after the read: statistics, contrast, colours,
// conversion and the JPEG file.
void BM_batch_jpeg_after_read(benchmark::State &state)
{
    saved_globals keep = keep_display_globals();
    prepare();
    bytes_per_pixel = 1;
    // The process id keeps benchmark processes running at the same time from writing to one file.
    const std::string path = "/tmp/vesk_bench_display_" + std::to_string(getpid()) + ".jpg";
    std::vector<unsigned char> out(frame().size());
    for (auto _ : state) {
        // prepare() has already computed these statistics, but the conversion pays for them per
        // image, so they are repeated inside the timed loop.
        float sigma = 0.0f;
        image_statistics(frame().data(), static_cast<int64_t>(frame().size()), &data_min, &data_max, &data_mean,
                         &sigma);
        contrast_min = contrast_max = CONTRAST_AUTO;
        auto_contrast(&marimage, data_max, data_mean, 0);
        init_colors(colors, ncolors, pixels, 1.3, 1.0, 1);
        for (int i = 0; i < ncolors; i++) colors[i].pixel = i;
        data_to_pixel(frame().data(), out.data(), FRAME_W, FRAME_H, contrast_min, contrast_max, ncolors);
        if (FILE *f = fopen(path.c_str(), "wb")) {
            write_jpeg_image(out.data(), FRAME_W, FRAME_H, f, path.c_str());
            fclose(f);
        }
    }
    unlink(path.c_str());
}
BENCHMARK(BM_batch_jpeg_after_read)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_display
