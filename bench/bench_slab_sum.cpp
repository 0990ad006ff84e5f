// Slab sums as a beamline makes them: N consecutive frames of an Eiger 9M
// stack (3110 x 3269, uint32, one frame per chunk) summed into one image,
// stored with bitshuffle-LZ4 and with deflate. Each benchmark times the sum
// in this process and reports beside it
//  - single_ms: the mean time of a single-frame read of the same frames, read
//    one by one between the sums;
//  - vs_single: the sum's time over N single-frame reads (the aim: at most 1.1);
//  - peak_frames: what the batch conversion (vesk -sa -tiff32 -slabs N) holds
//    at its peak beyond the same conversion of one frame, in frames of
//    32-bit pixels (its maximum resident size, from wait4).
// The stack is written once by scripts/make-fixtures-hdf5.py --eiger9m-stack
// into the benchmark folder.
#include "tests/unit/peak_memory.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/image_file.h"

#include <H5PLpublic.h>
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/remote_viewer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace bench_slab_sum {

namespace {

constexpr int STACK_FRAMES = 30;
constexpr int WIDTH = 3110, HEIGHT = 3269;
constexpr double FRAME_BYTES = double(WIDTH) * HEIGHT * 4.0;

std::string stack_file()
{
    static std::string path;
    if (!path.empty()) return path;
    path = bench::bench_dir() + "/eiger9m_stack.h5";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 &&
        !bench::run_fixture_script("make-fixtures-hdf5.py",
                                   {"--eiger9m-stack", std::to_string(STACK_FRAMES), path}))
        fprintf(stderr, "could not write %s\n", path.c_str());
    return path;
}

// One read of frames first .. first + count - 1, summed, from the open file.
bool read_frames(const std::string &path, int first, int count)
{
    current_slab = first;
    slab_thickness = count;
    image_file f;
    f.kind = 1;
    return read_hdf5_image(path.c_str(), &marimage, &f) == 1;
}

// The time of single-frame reads of frames 0 .. count - 1, one after another.
double single_reads_ms(const std::string &path, int count)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < count; k++)
        if (!read_frames(path, k, 1)) return 0.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The maximum resident size (bytes) of the batch conversion of `slabs`
// frames of the data set, measured from outside this large process; 0 when
// it did not run to its end.
double batch_peak_bytes(const std::string &path, const char *dataset, int slabs)
{
    const std::string out = bench::bench_dir() + "/slab_sum_" + std::to_string(slabs) + ".tif";
    unlink(out.c_str());
    const double peak = peak_memory::peak_resident_bytes({bench::viewer_path(), "-sa", "-tiff32", "-hdf5dataset",
                                                          dataset, "-slabs", std::to_string(slabs), path, out});
    unlink(out.c_str());
    return peak;
}

void slab_sum(benchmark::State &state, const char *dataset)
{
    H5PLset_loading_state(0);
    const int frames = int(state.range(0));
    const std::string path = stack_file();
    bench::saved_globals keep(standalone, hdf5_dataset_names[1], current_slab, slab_thickness, slab_combine_sum);
    standalone = 1;
    slab_combine_sum = 1;
    snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "%s", dataset);
    hdf5_close_file();
    // The single-frame reads of the same frames run between the sums, so
    // that both see the machine as it is at the time.
    double sum_ms = 0.0, singles_ms = 0.0;
    {
        bench::quiet_stderr quiet;
        if (single_reads_ms(path, 1) <= 0.0) {
            state.SkipWithError("cannot read the benchmark stack");
            return;
        }
    }
    for (auto _ : state) {
        bench::quiet_stderr quiet;
        const auto t0 = std::chrono::steady_clock::now();
        if (!read_frames(path, 0, frames)) {
            state.SkipWithError("the sum could not be read");
            break;
        }
        sum_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(marimage.data[12345]);
        state.PauseTiming();
        singles_ms += single_reads_ms(path, frames);
        state.ResumeTiming();
    }
    hdf5_close_file();
    const double single_ms = singles_ms / double(frames * std::max<int64_t>(1, state.iterations()));
    sum_ms /= double(std::max<int64_t>(1, state.iterations()));
    state.counters["single_ms"] = single_ms;
    state.counters["vs_single"] = single_ms > 0.0 ? sum_ms / (single_ms * frames) : -1.0;
    const double one = batch_peak_bytes(path, dataset, 1), many = batch_peak_bytes(path, dataset, frames);
    state.counters["peak_frames"] = one > 0.0 && many > 0.0 ? (many - one) / FRAME_BYTES : -1.0;
    state.counters["peak_MB"] = many / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames) * int64_t(FRAME_BYTES));
}

void BM_SlabSum_Eiger9M_BitshuffleLZ4(benchmark::State &state) { slab_sum(state, "/entry/data/data"); }
void BM_SlabSum_Eiger9M_Deflate(benchmark::State &state) { slab_sum(state, "/entry/data/data_gzip"); }

}  // namespace

BENCHMARK(BM_SlabSum_Eiger9M_BitshuffleLZ4)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SlabSum_Eiger9M_Deflate)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace bench_slab_sum
