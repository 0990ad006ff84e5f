// Detector formats at detector size through the reader dispatch: a
// 4096 x 4096 (16-megapixel) unsigned 16-bit EDF frame and a 3450 x 3450
// MAR345 frame with overflow pixels (CCP4 packed).
//
// The files are taken from $VESK_BENCH_DIR (edf_u16_4096.edf,
// mar345_3450.mar3450) when it is set, so that bench/run can time fabio on
// the same files; otherwise they are made in a temporary directory. The MAR345
// file is written by fabio (scripts/make-fixtures-detectors.py).
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_detectors {

using namespace bench;

namespace {

std::string edf_fixture()
{
    constexpr int SIDE = 4096;
    std::string path = bench_dir() + "/edf_u16_4096.edf";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nImage = 1 ;\nByteOrder = LowByteFirst ;\n"
                         "DataType = UnsignedShort ;\nDim_1 = 4096 ;\nDim_2 = 4096 ;\nSize = 33554432 ;\n"
                         "SampleDistance = 0.25 ;\nWaveLength = 1e-10 ;\nPsize_1 = 7.5e-05 ;\n"
                         "Center_1 = 2048.5 ;\nCenter_2 = 2040.25 ;\n";
    header.append(1024 - header.size() - 2, ' ');
    header += "}\n";
    const size_t n = size_t(SIDE) * SIDE;
    std::vector<uint16_t> pixels(n);
    uint32_t seed = 4096;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        pixels[i] = uint16_t(20 + (seed >> 28) + ((seed & 0xFFFF) == 7 ? 60000 : 0));
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(header.data(), 1, header.size(), f);
        fwrite(pixels.data(), 2, n, f);
        fclose(f);
    }
    return path;
}

// Asks fabio (through the fixture script, run without a shell) for the frame.
std::string mar345_fixture()
{
    std::string path = bench_dir() + "/mar345_3450.mar3450";
    if (access(path.c_str(), R_OK) == 0) return path;
    run_fixture_script("make-fixtures-detectors.py", {"--mar345-bench", path});
    return path;
}

void read_detector_frame(benchmark::State &state, const std::string &path, int64_t pixels)
{
    if (access(path.c_str(), R_OK) != 0) {
        state.SkipWithError("fixture missing");
        return;
    }
    saved_globals keep(standalone, pixel_iscale, pixel_offset, rotate_angle, flip_flags, group_count);
    standalone = 1;
    pixel_iscale = 1.0;
    pixel_offset = 0;
    rotate_angle = flip_flags = 0;
    group_count = 1;
    quiet_stderr quiet;
    for (auto _ : state) {
        if (read_image(path.c_str(), &marimage) != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(marimage.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
}

void BM_read_edf_u16_4096(benchmark::State &state)
{
    read_detector_frame(state, edf_fixture(), int64_t(4096) * 4096);
}

void BM_read_mar345_3450(benchmark::State &state)
{
    read_detector_frame(state, mar345_fixture(), int64_t(3450) * 3450);
}

}  // namespace

BENCHMARK(BM_read_edf_u16_4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_mar345_3450)->Unit(benchmark::kMillisecond);

}  // namespace bench_detectors
