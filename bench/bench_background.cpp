// Local and radial background of a detector-sized frame: 4150 x 4371 pixels
// with 2000 Gaussian spots and module gaps, on a normal background and on a
// low one (mean below 2 counts, where peak boxes fall back to the spline).
// The second argument is the number of threads (0: every core), so that the
// cores' gain shows beside one thread.
#include "analysis/background.h"
#include "analysis/linalg.h"
#include "bench/bench_common.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace bench_background {

using namespace bench;

namespace {

constexpr int W = 4150, H = 4371;

// level(r): the mean background at distance r from the centre.
std::vector<int32_t> make_frame(double base, double halo, unsigned seed)
{
    std::vector<int32_t> data(static_cast<size_t>(W) * H);
    std::mt19937 rng(seed);
    const double bx = W / 2.0, by = H / 2.0;
    // Poisson noise from a table of distributions per tenth of a count.
    std::vector<std::poisson_distribution<int>> noise;
    for (int i = 0; i <= 2000; i++) noise.emplace_back(std::max(0.05, i / 10.0));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double level = base + halo * std::exp(-std::hypot(x - bx, y - by) / 900.0);
            data[static_cast<size_t>(y) * W + x] = noise[std::min(2000, static_cast<int>(level * 10 + 0.5))](rng);
        }
    for (int y = 0; y < H; y++)
        for (int x = 1030; x < W; x += 1040)
            for (int k = 0; k < 10 && x + k < W; k++) data[static_cast<size_t>(y) * W + x + k] = -1;
    std::uniform_real_distribution<double> ux(20, W - 20), uy(20, H - 20), ui(100, 5000);
    for (int s = 0; s < 2000; s++) {
        const double cx = ux(rng), cy = uy(rng), amp = ui(rng);
        for (int dy = -6; dy <= 6; dy++)
            for (int dx = -6; dx <= 6; dx++) {
                const int x = static_cast<int>(cx) + dx, y = static_cast<int>(cy) + dy;
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                int32_t &v = data[static_cast<size_t>(y) * W + x];
                if (v >= 0) v += static_cast<int32_t>(amp * std::exp(-d2 / (2 * 1.3 * 1.3)));
            }
    }
    return data;
}

const std::vector<int32_t> &normal_frame()
{
    static std::vector<int32_t> f = make_frame(8.0, 40.0, 7);
    return f;
}

const std::vector<int32_t> &low_frame()
{
    static std::vector<int32_t> f = make_frame(1.0, 0.8, 9);
    return f;
}

void set_up(bool low)
{
    standalone = 1;
    overload_value = 65000;
    // On the low frame zeros are counts (-minval -1): with 0 as no data every
    // spot there sits next to no-data pixels and the peak search keeps none.
    min_valid_value = low ? -1 : 0;
    beam_x_px = W / 2.0;
    beam_y_px = H / 2.0;
}

template <int (*estimate)(const int32_t *, int, int, int32_t *, double, int)>
void run(benchmark::State &state, bool low)
{
    saved_globals keep(standalone, overload_value, min_valid_value, beam_x_px, beam_y_px);
    set_up(low);
    const std::vector<int32_t> &src = low ? low_frame() : normal_frame();
    std::vector<int32_t> dst(src.size());
    set_parallel_threads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        fflush(stderr);
        int r = estimate(src.data(), W, H, dst.data(), 1.0, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(r);
    }
    set_parallel_threads(0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}

void BM_local_background(benchmark::State &state) { run<local_background>(state, false); }
void BM_local_background_low(benchmark::State &state) { run<local_background>(state, true); }
void BM_radial_background(benchmark::State &state) { run<radial_background>(state, false); }
void BM_radial_background_low(benchmark::State &state) { run<radial_background>(state, true); }
BENCHMARK(BM_local_background)
    ->Args({0, 0})
    ->Args({BACKGROUND_SUBTRACT, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_local_background_low)->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_radial_background)->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_radial_background_low)->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(2);

// The largest spline system: order 2604 through DGESV.
void BM_dgesv_2604(benchmark::State &state)
{
    const int n = 2604, nrhs = 1;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a0(static_cast<size_t>(n) * n), b0(n);
    for (double &v : a0) v = u(rng);
    for (double &v : b0) v = u(rng);
    std::vector<int> ipiv(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> a = a0, b = b0;
        state.ResumeTiming();
        int info = 0;
        DGESV(&n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_dgesv_2604)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace bench_background
