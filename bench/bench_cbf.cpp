// Mini-CBF reading: the byte-offset decoder on a PILATUS 6M-sized frame, and
// the whole read of a 16-megapixel frame (header scan, file read, decoding).
// scripts/bench-peer-cbf.py times fabio on the same file for comparison.
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/image_file.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/readers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A diffraction-like frame: low background, some spots, a few saturated and
// masked (-1) pixels, so all three difference widths occur.
std::vector<int32_t> synthetic_frame(int width, int height)
{
    std::vector<int32_t> v(size_t(width) * height);
    std::mt19937 rng(12345);
    std::poisson_distribution<int> background(6);
    std::uniform_int_distribution<int> pick(0, 999);
    for (size_t i = 0; i < v.size(); i++) {
        int r = pick(rng);
        v[i] = r == 0 ? 1048500 : r < 15 ? 200 + pick(rng) * 40 : r == 999 ? -1 : background(rng);
    }
    return v;
}

std::vector<unsigned char> byte_offset_encode(const std::vector<int32_t> &values)
{
    std::vector<unsigned char> out;
    out.reserve(values.size() * 2);
    int32_t prev = 0;
    for (int32_t v : values) {
        int64_t d = int64_t(v) - prev;
        if (d > -128 && d < 128) {
            out.push_back(static_cast<unsigned char>(int8_t(d)));
        } else if (d > -32768 && d < 32768) {
            out.push_back(0x80);
            out.push_back(static_cast<unsigned char>(d & 0xFF));
            out.push_back(static_cast<unsigned char>((d >> 8) & 0xFF));
        } else {
            out.insert(out.end(), {0x80, 0x00, 0x80});
            for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>((uint32_t(d) >> (8 * i)) & 0xFF));
        }
        prev = v;
    }
    return out;
}

std::string write_minicbf(int width, int height)
{
    std::string path = "/tmp/vesk_bench_" + std::to_string(width) + "x" + std::to_string(height) + ".cbf";
    std::vector<unsigned char> blob = byte_offset_encode(synthetic_frame(width, height));
    std::string text = "###CBF: VERSION 1.5, benchmark frame\r\ndata_bench\r\n\r\n"
                       "_array_data.header_convention \"PILATUS_1.2\"\r\n_array_data.header_contents\r\n;\r\n"
                       "# Detector: PILATUS 6M, S/N 60-0000\r\n# Pixel_size 172e-6 m x 172e-6 m\r\n"
                       "# Wavelength 1.0000 A\r\n# Detector_distance 0.20000 m\r\n"
                       "# Beam_xy (1231.50, 1263.50) pixels\r\n# Count_cutoff 1048500 counts\r\n;\r\n\r\n"
                       "_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
                       "Content-Type: application/octet-stream;\r\n     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
                       "Content-Transfer-Encoding: BINARY\r\nX-Binary-Size: " + std::to_string(blob.size()) +
                       "\r\nX-Binary-ID: 1\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
                       "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
                       "X-Binary-Number-of-Elements: " + std::to_string(size_t(width) * height) +
                       "\r\nX-Binary-Size-Fastest-Dimension: " + std::to_string(width) +
                       "\r\nX-Binary-Size-Second-Dimension: " + std::to_string(height) +
                       "\r\nX-Binary-Size-Padding: 4095\r\n\r\n\x0c\x1a\x04\xd5";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return "";
    fwrite(text.data(), 1, text.size(), fp);
    fwrite(blob.data(), 1, blob.size(), fp);
    std::vector<char> pad(4095, 0);
    fwrite(pad.data(), 1, pad.size(), fp);
    fputs("\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n", fp);
    fclose(fp);
    return path;
}

void BM_byte_offset_decode_6M(benchmark::State &state)
{
    const int w = 2463, h = 2527;
    std::vector<unsigned char> blob = byte_offset_encode(synthetic_frame(w, h));
    std::vector<int32_t> out(size_t(w) * h);
    for (auto _ : state) {
        size_t n = uncompress_byte_offset(blob.data(), blob.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_byte_offset_decode_6M)->Unit(benchmark::kMillisecond);

void BM_read_minicbf_16M(benchmark::State &state)
{
    static const std::string path = write_minicbf(4096, 4096);
    if (path.empty()) {
        state.SkipWithError("cannot write the frame");
        return;
    }
    for (auto _ : state) {
        image_file f;
        f.file = fopen(path.c_str(), "rb");
        f.kind = 1;
        f.head_len = fread(f.head, 1, IMAGE_HEAD_SIZE, f.file);
        int r = read_minicbf_image(path.c_str(), &marimage, &f);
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
