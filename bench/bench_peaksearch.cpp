// Peak search on a detector-sized frame: 4150 x 4371 pixels of Poisson
// background with module gaps and a few thousand Gaussian spots.
#include "analysis/peaksearch.h"
#include "analysis/statistics.h"
#include "bench/bench_common.h"
#include "common/globals.h"
#include "common/image_record.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_peaksearch {

using namespace bench;

namespace {

constexpr int W = 4150, H = 4371;

// Builds the frame on the first call and returns the same 18,139,650 pixels (about 73 MB)
// afterwards. The benchmarks call it before their timed loops, so the building is not measured.
const std::vector<int32_t> &frame()
{
    static std::vector<int32_t> data;
    if (!data.empty()) return data;
    data.resize(static_cast<size_t>(W) * H);
    std::mt19937 rng(7);
    const double bx = W / 2.0, by = H / 2.0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double r = std::hypot(x - bx, y - by);
            // The mean background falls from 48 counts at the centre to 8 + 40 / e = 22.7 at 900
            // pixels and about 9.4 in the corners.
            std::poisson_distribution<int> noise(8.0 + 40.0 * std::exp(-r / 900.0));
            data[static_cast<size_t>(y) * W + x] = noise(rng);
        }
    // Module gaps.
    for (int y = 0; y < H; y++)
        for (int x = 1030; x < W; x += 1040)
            for (int k = 0; k < 10 && x + k < W; k++) data[static_cast<size_t>(y) * W + x + k] = -1;
    // Centres stay 20 pixels from the edges, so the 13 x 13 box drawn around each spot needs no
    // bounds check.
    std::uniform_real_distribution<double> ux(20, W - 20), uy(20, H - 20), ui(200, 20000);
    for (int s = 0; s < 3000; s++) {
        const double cx = ux(rng), cy = uy(rng), amp = ui(rng);
        for (int dy = -6; dy <= 6; dy++)
            for (int dx = -6; dx <= 6; dx++) {
                const int x = static_cast<int>(cx) + dx, y = static_cast<int>(cy) + dy;
                // Measured from the fractional centre, so spots do not all peak exactly on a
                // pixel.
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                int32_t &v = data[static_cast<size_t>(y) * W + x];
                // Gap pixels keep their -1, and overlapping spots add up. With amplitude 1000, a
                // pixel 3 away from the centre gains 1000 * exp(-9 / 3.38), cut to 69.
                if (v >= 0) v += static_cast<int32_t>(amp * std::exp(-d2 / (2 * 1.3 * 1.3)));
            }
    }
    return data;
}

// The search writes its files into the current directory: run in a scratch
// folder, with the search's globals set; both are put back by the caller's
// search_state.
struct search_state {
    // Must be constructed before enter_scratch, while the folder and globals still have the
    // caller's values.
    saved_cwd cwd;
    saved_globals keep{find_peaks_mode, standalone, min_valid_value, overload_value, beam_x_px, beam_y_px};
};

void enter_scratch()
{
    static std::string scratch;
    if (scratch.empty()) {
        // A writable array, since mkdtemp replaces the X's in place. The folder is made once and
        // shared by later benchmarks.
        char tmpl[] = "/tmp/vesk_bench_peaks_XXXXXX";
        if (mkdtemp(tmpl)) scratch = tmpl;
    }
    if (scratch.empty() || chdir(scratch.c_str()) != 0) perror("scratch folder");
    find_peaks_mode = 1;
    standalone = 1;
    // Puts the gaps' -1 below the valid range, while the overload limit of 1,073,741,824 lies far
    // above any sum of 3000 spots of at most 20,000.
    min_valid_value = 0;
    overload_value = 1 << 30;
    beam_x_px = W / 2.0;
    beam_y_px = H / 2.0;
    init_vesk_circles();
}

void BM_fast_search(benchmark::State &state)
{
    search_state state_kept;
    enter_scratch();
    const auto &data = frame();
    int n = 0;
    for (auto _ : state) n = dps_peaksearch(data.data(), W, H, 300, 5.0, 6);
    // The count from the last iteration; a change in it shows that the search's result changed
    // along with its time.
    state.counters["spots"] = n;
}
BENCHMARK(BM_fast_search)->Unit(benchmark::kMillisecond);

void BM_full_search(benchmark::State &state)
{
    search_state state_kept;
    enter_scratch();
    const auto &data = frame();
    int n = 0;
    // Takes the same frame and the same 300, 5.0 and 6 as the fast search, so the times and spot
    // counts can be set side by side.
    for (auto _ : state) n = dps_peaksearch_full(data.data(), W, H, 300, 5.0, 6, 1, nullptr);
    state.counters["spots"] = n;
}
BENCHMARK(BM_full_search)->Unit(benchmark::kMillisecond);

void BM_ice_rings(benchmark::State &state)
{
    search_state state_kept;
    enter_scratch();
    const auto &data = frame();
    for (auto _ : state) find_ice_rings(data.data(), W, H);
}
BENCHMARK(BM_ice_rings)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_peaksearch
