// Statistics and spot strength on a 16-megapixel frame (4150 x 4371, the size
// of a large pixel-array detector), against one plain read of the frame.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "analysis/statistics.h"
#include "common/globals.h"
#include "common/image_record.h"

#include <cstdint>
#include <random>
#include <vector>

namespace bench_statistics {

using namespace bench;

namespace {

void set_bytes(benchmark::State &state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixel_array_frame().size()) * 4);
}

// One read of the frame: the floor for any single pass.
void BM_frame_read(benchmark::State &state)
{
    const auto &img = pixel_array_frame();
    for (auto _ : state) {
        uint32_t acc = 0;
        for (int32_t v : img) acc |= uint32_t(v);
        benchmark::DoNotOptimize(acc);
    }
    set_bytes(state);
}
BENCHMARK(BM_frame_read)->Unit(benchmark::kMillisecond);

void BM_image_statistics(benchmark::State &state)
{
    const auto &img = pixel_array_frame();
    verbose_mode = 0;
    padsmooth = 0;
    min_valid_value = 0;
    for (auto _ : state) {
        int lo, hi;
        float mean, sigma = 0.0f;  // as after a load: no sigma
        image_statistics(img.data(), int64_t(img.size()), &lo, &hi, &mean, &sigma);
        benchmark::DoNotOptimize(mean);
    }
    set_bytes(state);
}
BENCHMARK(BM_image_statistics)->Unit(benchmark::kMillisecond);

void BM_image_sigma(benchmark::State &state)
{
    const auto &img = pixel_array_frame();
    min_valid_value = 0;
    for (auto _ : state) {
        float sigma;
        image_sigma(img.data(), int64_t(img.size()), &sigma);
        benchmark::DoNotOptimize(sigma);
    }
    set_bytes(state);
}
BENCHMARK(BM_image_sigma)->Unit(benchmark::kMillisecond);

// Spot strength at positions spread over the frame, as during pointer motion.
template <bool quick> void BM_spot_strength(benchmark::State &state)
{
    const auto &img = pixel_array_frame();
    min_valid_value = 0;
    auto_sigma = 0;
    std::mt19937 rng(3);
    std::vector<std::pair<int, int>> at(1024);
    for (auto &p : at) p = {int(rng() % FRAME_W), int(rng() % FRAME_H)};
    for (auto _ : state) {
        double total = 0;
        for (auto [x, y] : at)
            total += quick ? spot_i_over_sigma_quick(img.data(), FRAME_W, FRAME_H, x, y)
                           : spot_i_over_sigma(img.data(), FRAME_W, FRAME_H, x, y, 1);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(at.size()));
}
BENCHMARK_TEMPLATE(BM_spot_strength, false)->Name("BM_spot_i_over_sigma_19x19")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_spot_strength, true)->Name("BM_spot_i_over_sigma_quick")->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_statistics
