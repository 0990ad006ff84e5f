// HDF5 reading speed: one Eiger 16M frame (4150 x 4371, uint32) stored with
// bitshuffle-LZ4, with LZ4 and with deflate (whole and in tiles), read and decoded into the image store on one
// thread, and the bitshuffle decode alone. The frame file is written once by
// scripts/make-fixtures-hdf5.py --eiger16m into $VESK_BENCH_DIR (default
// /tmp/vesk-bench-hdf5). Compare with scripts/bench-peer-hdf5.py on the same file.
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/hdf5_filters.h"
#include "imagefiles/hdf5_reader.h"
#include "imagefiles/image_file.h"

#include <H5PLpublic.h>
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace bench_hdf5 {

namespace {

std::string bench_file()
{
    static std::string path;
    if (!path.empty()) return path;
    const char *env = getenv("VESK_BENCH_DIR");
    const std::string dir = env && env[0] ? env : "/tmp/vesk-bench-hdf5";
    mkdir(dir.c_str(), 0755);
    path = dir + "/eiger16m.h5";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (!bench::run_fixture_script("make-fixtures-hdf5.py", {"--eiger16m", path}))
            fprintf(stderr, "could not write %s\n", path.c_str());
    }
    return path;
}

void read_frame(benchmark::State &state, const char *dataset)
{
    H5PLset_loading_state(0);
    const std::string path = bench_file();
    bench::saved_globals keep(standalone, hdf5_dataset_names[1], current_slab, slab_thickness);
    standalone = 1;
    snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "%s", dataset);
    current_slab = 0;
    slab_thickness = 1;
    hdf5_close_file();
    // The first read opens the file and lists it; the timed reads step through
    // frames of the open file, as the viewer does.
    // The reader reopens the file by name; the record stands for a plain file
    // whose stream it has already taken over.
    image_file first;
    first.kind = 1;
    if (read_hdf5_image(path.c_str(), &marimage, &first) != 1) {
        state.SkipWithError("cannot read the benchmark file");
        return;
    }
    for (auto _ : state) {
        image_file f;
        f.kind = 1;
        if (read_hdf5_image(path.c_str(), &marimage, &f) != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(marimage.data[12345]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4150 * 4371 * 4);
    hdf5_close_file();
}

void BM_Eiger16M_BitshuffleLZ4_Read(benchmark::State &state) { read_frame(state, "/entry/data/data"); }
void BM_Eiger16M_LZ4_Read(benchmark::State &state) { read_frame(state, "/entry/data/data_lz4"); }
void BM_Eiger16M_Deflate_Read(benchmark::State &state) { read_frame(state, "/entry/data/data_gzip"); }
void BM_Eiger16M_DeflateTiles_Read(benchmark::State &state) { read_frame(state, "/entry/data/data_gzip_tiles"); }

void BM_Eiger16M_BitshuffleLZ4_DecodeOnly(benchmark::State &state)
{
    const std::string path = bench_file();
    H5PLset_loading_state(0);
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t ds = file >= 0 ? H5Dopen2(file, "/entry/data/data", H5P_DEFAULT) : -1;
    hsize_t offset[3] = {0, 0, 0}, size = 0;
    if (ds < 0 || H5Dget_chunk_storage_size(ds, offset, &size) < 0) {
        state.SkipWithError("cannot open the benchmark file");
        return;
    }
    std::vector<unsigned char> chunk(size), out(size_t(4150) * 4371 * 4);
    uint32_t mask = 0;
    H5Dread_chunk(ds, H5P_DEFAULT, offset, &mask, chunk.data());
    H5Dclose(ds);
    H5Fclose(file);
    for (auto _ : state) {
        const int64_t got = bitshuffle_chunk_decode(chunk.data(), chunk.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(),
                                                    out.size());
        if (got != int64_t(out.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

}  // namespace

BENCHMARK(BM_Eiger16M_BitshuffleLZ4_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_LZ4_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Deflate_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_DeflateTiles_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_BitshuffleLZ4_DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace bench_hdf5
