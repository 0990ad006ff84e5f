// Mini-CBF reading: the byte-offset decoder on a PILATUS 6M-sized frame, and
// the whole read of a 16-megapixel frame (header scan, file read, decoding).
// scripts/bench-peer-cbf.py times fabio on the same file for comparison.
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/image_file.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/readers.h"

#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench_cbf {

namespace {

// Returns the path, or an empty string when the frame could not be written. The size is part of
// the name, so frames of different sizes do not overwrite each other, and the fixed seed gives the
// same pixels on every run.
std::string write_minicbf(int width, int height)
{
    std::string path = "/tmp/vesk_bench_" + std::to_string(width) + "x" + std::to_string(height) + ".cbf";
    return bench::write_minicbf_frame(path, width, height, 12345) ? path : "";
}

void BM_byte_offset_decode_6M(benchmark::State &state)
{
    const int w = 2463, h = 2527;
    // Encoded once, ahead of the loop, so that only decoding is timed.
    std::vector<unsigned char> blob = bench::byte_offset_encode(bench::synthetic_cbf_frame(w, h, 12345));
    std::vector<int32_t> out(size_t(w) * h);
    for (auto _ : state) {
        size_t n = uncompress_byte_offset(blob.data(), blob.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the decoded pixels as used, so the stores into out are not
        // dropped.
        benchmark::ClobberMemory();
    }
    // Items are pixels, 2463 x 2527 = 6224001 per pass; bytes are those of the compressed input.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_byte_offset_decode_6M)->Unit(benchmark::kMillisecond);

void BM_read_minicbf_16M(benchmark::State &state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the file is written on the first call only.
    static const std::string path = write_minicbf(4096, 4096);
    if (path.empty()) {
        state.SkipWithError("cannot write the frame");
        return;
    }
    for (auto _ : state) {
        // Opening and reading the head are inside the timed loop, as part of the whole read.
        image_file f;
        f.file = fopen(path.c_str(), "rb");
        f.kind = 1;
        f.head_len = fread(f.head, 1, IMAGE_HEAD_SIZE, f.file);
        int r = read_minicbf_image(path.c_str(), &marimage, &f);
        // Comes before the result check, so a failed read is closed too.
        close_image_file(path.c_str(), &f);
        if (r != 1) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4096 * 4096);
}
BENCHMARK(BM_read_minicbf_16M)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_cbf
