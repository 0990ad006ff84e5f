// Raw image reading at detector size: 4096 x 4096 unsigned 16-bit and signed
// 32-bit files through the reader dispatch and the whole load, against a plain
// read of the same bytes.
//
// The files are taken from $VESK_BENCH_DIR (raw_u16_4096.bin, raw_i32_4096.bin)
// when it is set, so that other tools can read the same files; otherwise they
// are made in a temporary directory.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "app/load_sequence.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench_load {

using namespace bench;

namespace {

constexpr int SIDE = 4096;

// The file of that name in the bench directory, written when missing: a
// smooth background with a few bright pixels, like a diffraction frame.
std::string fixture(const char *name, size_t value_size)
{
    std::string path = bench_dir() + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
    const size_t n = size_t(SIDE) * SIDE;
    std::vector<unsigned char> bytes(n * value_size);
    uint32_t seed = 12345;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t v = 20 + (seed >> 28) + ((seed & 0xFFFF) == 7 ? 60000 : 0);
        for (size_t b = 0; b < value_size; b++) bytes[i * value_size + b] = (v >> (8 * b)) & 0xFF;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

void set_raw_options(int *flag)
{
    standalone = 1;
    raw_unsigned_short = raw_int = 0;
    *flag = 1;
    rotate_angle = flip_flags = 0;
    pixel_iscale = 1.0;
    pixel_offset = 0;
    group_count = 1;
    image_width = image_height = SIDE;
}

// The options set_raw_options sets.
saved_globals keep_raw_options()
{
    return saved_globals(standalone, raw_unsigned_short, raw_int, rotate_angle, flip_flags, pixel_iscale,
                         pixel_offset, group_count, image_width, image_height);
}

void read_raw(benchmark::State &state, const char *name, size_t value_size, int *flag)
{
    saved_globals keep = keep_raw_options();
    std::string path = fixture(name, value_size);
    quiet_stderr quiet;
    for (auto _ : state) {
        set_raw_options(flag);
        if (read_image(path.c_str(), &marimage) != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(marimage.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * int64_t(value_size));
}

void BM_read_image_raw_u16(benchmark::State &state)
{
    read_raw(state, "raw_u16_4096.bin", 2, &raw_unsigned_short);
}
void BM_read_image_raw_i32(benchmark::State &state) { read_raw(state, "raw_i32_4096.bin", 4, &raw_int); }

// The whole load of a 16-bit frame: read, widening, statistics, overflow
// count, header text.
void BM_load_image_raw_u16(benchmark::State &state)
{
    saved_globals keep = keep_raw_options();
    std::string path = fixture("raw_u16_4096.bin", 2);
    quiet_stderr quiet;
    for (auto _ : state) {
        set_raw_options(&raw_unsigned_short);
        if (load_image_file(path.c_str(), &marimage) != 1) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(data_max);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 2);
}

// The floor: the same bytes read into a buffer, nothing else.
void plain_read(benchmark::State &state, const char *name, size_t value_size)
{
    std::string path = fixture(name, value_size);
    std::vector<unsigned char> buffer(size_t(SIDE) * SIDE * value_size);
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        size_t got = f ? fread(buffer.data(), 1, buffer.size(), f) : 0;
        if (f) fclose(f);
        if (got != buffer.size()) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

void BM_plain_read_u16(benchmark::State &state) { plain_read(state, "raw_u16_4096.bin", 2); }
void BM_plain_read_i32(benchmark::State &state) { plain_read(state, "raw_i32_4096.bin", 4); }

}  // namespace

BENCHMARK(BM_read_image_raw_u16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_image_raw_i32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_image_raw_u16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read_u16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_read_i32)->Unit(benchmark::kMillisecond);

}  // namespace bench_load
