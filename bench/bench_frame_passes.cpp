// The passes the reading ahead makes over a decoded frame after its decode,
// at detector size: the statistics with the histogram (make_statistics_apart)
// and the reduction to the shown size (box_filter_counting, with the sums of
// 32 bits the frame's extremes allow, and with 64-bit sums), on a frame of
// diffraction-like counts (mostly 0 to 3, some rings and hot pixels of 10^6).
#include <benchmark/benchmark.h>

#include "imagedisplay/contrast.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace bench_frame_passes {

namespace {

std::vector<int32_t> counts_frame(int w, int h)
{
    std::vector<int32_t> f(size_t(w) * size_t(h));
    std::mt19937 rng(7);
    std::poisson_distribution<int> background(0.7);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            int v = background(rng);
            if (std::fmod(r, 300.0) < 6.0) v += 40;
            f[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    for (size_t i = 0; i < f.size(); i += 9973) f[i] = 1000000;
    return f;
}

void frame_statistics_pass(benchmark::State &state, int w, int h)
{
    const std::vector<int32_t> f = counts_frame(w, h);
    frame_statistics s;
    for (auto _ : state) {
        make_statistics_apart(f.data(), f.size(), &s);
        benchmark::DoNotOptimize(s.maximum);
    }
    state.counters["maximum"] = s.maximum;
}

// largest: the largest magnitude the sums are told of (INT64_MAX: unknown,
// 64-bit sums).
void frame_reduction_pass(benchmark::State &state, int w, int h, int64_t largest)
{
    const std::vector<int32_t> f = counts_frame(w, h);
    const double scale = 600.0 / h;
    const int n = int(1.0 / scale + 1.5) | 1, out_w = int(w * scale), out_h = int(h * scale);
    std::vector<int32_t> out(size_t(out_w) * size_t(out_h));
    for (auto _ : state) {
        box_filter_counting(f.data(), w, h, out.data(), scale, n, out_w, out_h, 1000000, false, largest);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_frame_statistics_eiger16m(benchmark::State &state) { frame_statistics_pass(state, 4150, 4371); }
BENCHMARK(BM_frame_statistics_eiger16m)->Unit(benchmark::kMillisecond);
void BM_frame_statistics_pilatus6m(benchmark::State &state) { frame_statistics_pass(state, 2463, 2527); }
BENCHMARK(BM_frame_statistics_pilatus6m)->Unit(benchmark::kMillisecond);
void BM_frame_reduction_eiger16m(benchmark::State &state) { frame_reduction_pass(state, 4150, 4371, 1000000); }
BENCHMARK(BM_frame_reduction_eiger16m)->Unit(benchmark::kMillisecond);
void BM_frame_reduction_wide_eiger16m(benchmark::State &state)
{
    frame_reduction_pass(state, 4150, 4371, INT64_MAX);
}
BENCHMARK(BM_frame_reduction_wide_eiger16m)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_frame_passes
