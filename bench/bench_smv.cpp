// SMV reading and the CCP4 packed-image decoder at detector size: a 4096 x
// 4096 unsigned 16-bit SMV file through the reader dispatch, and the decoding
// of 3450 x 3450 (MAR345 size) and 4096 x 4096 packed images, from memory and
// from a file. scripts/bench-peer-smv.py times fabio on the same files.
//
// The files are taken from $VESK_BENCH_DIR (smv_u16_4096.img, pack_3450.pck,
// pack_4096.pck) when it is set; otherwise they are made in a temporary
// directory.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/readers.h"
#include "imagefiles/smv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_smv {

using namespace bench;

namespace {

// A diffraction-like frame: background around 20..50 with noise, a slow
// gradient and rare bright pixels up to the 16-bit limit.
std::vector<uint16_t> frame(int side)
{
    std::vector<uint16_t> v(size_t(side) * side);
    uint32_t seed = 4242;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t value = 20 + (seed >> 28) + (seed >> 29) + uint32_t(x + y) / 400;
            if ((seed & 0x3FFF) == 5) value = 1000 + (seed >> 16);
            v[size_t(y) * side + x] = static_cast<uint16_t>(value > 65535 ? 65535 : value);
        }
    return v;
}

std::string smv_fixture()
{
    std::string path = bench_dir() + "/smv_u16_4096.img";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::vector<uint16_t> v = frame(4096);
    std::string h = "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
                    "SIZE1=4096;\nSIZE2=4096;\nPIXEL_SIZE=0.075;\nDISTANCE=200;\nWAVELENGTH=0.98;\n"
                    "BEAM_CENTER_X=153.6;\nBEAM_CENTER_Y=153.6;\n}\f\n";
    h.resize(512, ' ');
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(h.data(), 1, h.size(), f);
        fwrite(v.data(), 2, v.size(), f);
        fclose(f);
    }
    return path;
}

std::string pack_fixture(int side)
{
    std::string path = bench_dir() + "/pack_" + std::to_string(side) + ".pck";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::vector<uint16_t> v = frame(side);
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        write_ccp4_pack_stream(reinterpret_cast<const int16_t *>(v.data()), side, side, f);
        fclose(f);
    }
    return path;
}

// The packed stream of a fixture without its identifier line.
std::vector<unsigned char> pack_body(int side)
{
    std::string path = pack_fixture(side);
    std::vector<unsigned char> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    unsigned char buf[1 << 16];
    size_t r;
    while ((r = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + r);
    fclose(f);
    int newlines = 0;
    size_t i = 0;
    while (i < bytes.size() && newlines < 2)
        if (bytes[i++] == '\n') ++newlines;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(i));
    return bytes;
}

void BM_read_smv_u16_4096(benchmark::State &state)
{
    std::string path = smv_fixture();
    saved_globals keep(standalone);
    standalone = 1;
    for (auto _ : state) {
        if (read_image(path.c_str(), &marimage) != 1) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(marimage.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 2);
}
BENCHMARK(BM_read_smv_u16_4096)->Unit(benchmark::kMillisecond);

void decode16(benchmark::State &state, int side)
{
    std::vector<unsigned char> body = pack_body(side);
    std::vector<uint16_t> out(size_t(side) * side);
    for (auto _ : state) {
        size_t used = 0;
        if (ccp4_unpack_v1(body.data(), body.size(), side, side, out.data(), out.size(), &used) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void BM_ccp4_decode_3450(benchmark::State &state) { decode16(state, 3450); }
BENCHMARK(BM_ccp4_decode_3450)->Unit(benchmark::kMillisecond);

void BM_ccp4_decode_4096(benchmark::State &state) { decode16(state, 4096); }
BENCHMARK(BM_ccp4_decode_4096)->Unit(benchmark::kMillisecond);

void BM_ccp4_decode_int32_3450(benchmark::State &state)
{
    std::vector<unsigned char> body = pack_body(3450);
    std::vector<int32_t> out(size_t(3450) * 3450);
    for (auto _ : state) {
        if (unpack_ccp4_buffer(body.data(), body.size(), 3450, 3450, out.data(), out.size()) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ccp4_decode_int32_3450)->Unit(benchmark::kMillisecond);

// From the file: the identifier search, reading the stream and decoding.
void BM_read_ccp4_pack_file_3450(benchmark::State &state)
{
    std::string path = pack_fixture(3450);
    std::vector<uint16_t> out(size_t(3450) * 3450);
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f || read_ccp4_pack(out.data(), out.size(), f) != 1) state.SkipWithError("read failed");
        if (f) fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_read_ccp4_pack_file_3450)->Unit(benchmark::kMillisecond);

void BM_ccp4_encode_3450(benchmark::State &state)
{
    std::vector<uint16_t> v = frame(3450);
    for (auto _ : state) {
        FILE *null_out = fopen("/dev/null", "wb");
        if (!null_out) state.SkipWithError("no /dev/null");
        write_ccp4_pack_stream(reinterpret_cast<const int16_t *>(v.data()), 3450, 3450, null_out);
        fclose(null_out);
    }
}
BENCHMARK(BM_ccp4_encode_3450)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_smv
