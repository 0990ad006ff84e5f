// HDF5 reading speed: one Eiger 16M frame (4150 x 4371, uint32) stored with
// bitshuffle-LZ4, with LZ4 and with deflate (whole and in tiles), read and decoded into the image store on one
// thread, and the bitshuffle decode alone. The frame file is written once by
// scripts/make-fixtures-hdf5.py --eiger16m into $VESK_BENCH_DIR (default
// /tmp/vesk-bench-hdf5). Compare with scripts/bench-peer-hdf5.py on the same file.
//
// Whole processes, as a batch user waits for them (vesk -sa -printheader
// reads the frame, prints the header and ends), each timed against its peer
// in turn so that the machine's load weighs on both alike; counters
// subject_ms, peer_ms (medians) and ratio (the median of the pairs' ratios):
//  - BM_Eiger16M_Process_Blosc_vs_BitshuffleLZ4: the frame in Blosc
//    (bitshuffle and LZ4 inside, written by the system's plugin) against the
//    bitshuffle-LZ4 frame, both decoded by vesk;
//  - BM_Eiger16M_Process_Virtual_vs_DataFile: a virtual data set over the
//    bitshuffle-LZ4 frame against the data file's frame read directly;
//  - BM_Pattern1000_Process_vs_Pattern10: frame 900 of a virtual data set
//    whose 1,000 block files (one 64 x 48 bitshuffle-LZ4 frame each) a "%b"
//    pattern names, against frame 9 of the same layout over 10 blocks
//    (make-fixtures-hdf5.py --pattern-blocks; goal at most 1.5);
//  - BM_Eiger16M_Process_Pattern_vs_DataFile: the 16M frame as block 0 of a
//    "%b" master against the data file's own read (goal at most 1.2);
//  - BM_Pattern1000_Step_vs_Stack: in the viewer (on Xvfb, driven over the
//    remote control), "slab N" through the 1,000-block master until the
//    viewer has run it and titles frame N, against the same step through
//    the plain stack of the same frames (stack.h5), in a second viewer,
//    alternating; each step to another block (goal at most 2);
//  - BM_Pattern5000_Process_vs_Pattern10 and
//    BM_Pattern5000Contiguous_Process_vs_Pattern10: frame 4,990 of 5,000
//    one-frame blocks against frame 9 of 10, the blocks bitshuffle-LZ4
//    chunks, or contiguous with each block's source selected whole (as
//    HDF5's own example of a "%b" master writes it) (goal at most 1.3);
//  - BM_Pattern5000_Step_vs_Stack and BM_Pattern5000Contiguous_Step_vs_Stack:
//    the viewer's step through the 5,000 blocks (bitshuffle-LZ4, or
//    contiguous) against its step through the plain stack of the same
//    frames, stored the same way (goal at most 2);
//  - BM_PatternCrowded_Process_vs_Plain: frame 9 of a 10-block master
//    (contiguous blocks) in a folder of 275,000 other files against frame 9
//    of the plain stack of the same frames in the same folder
//    (make-fixtures-hdf5.py --pattern-crowd; goal at most 2);
//  - BM_PatternCrowded_StepArriving_vs_Stack: the viewer's step through
//    that master against its step through that stack, a file arriving in
//    the folder before each pair of steps (goal at most 2);
//  - BM_Pattern50000Ahead_Step_vs_Past: the viewer's step through 50,000
//    blocks (--pattern-links) whose folder's time is an hour ahead of the
//    clock against the same step through another 50,000 whose folder's time
//    is an hour past, once the first step of each was 2 s past (goal at
//    most 2);
//  - BM_Pattern5000Int16_Sum50_Process_vs_H5py: a sum of 50 frames of a
//    "%b" master (uint32) over 5,000 contiguous int16 blocks (the conversion
//    libhdf5's, in the reading process), the whole process against h5py's
//    whole process reading and summing the same frames (goal at most 1.5);
//  - BM_StridedVirtual_Sum25_Process_vs_H5py: a sum of the 25 frames of a
//    virtual data set that takes every second frame of one that takes
//    every second frame of 100 deflate Eiger 1M frames (the part of each
//    source a read takes found by vesk, two levels down), the whole vesk
//    process against h5py's whole process reading and summing the same
//    frames (goal at most 1.5);
//  - BM_VirtualIrregular1000_Process_vs_H5py: the frame (8,001 x 8,192
//    int32) of a virtual data set of 1,000 mappings, each an irregular
//    selection (every second run of 8 columns in 16 rows, ORed with one
//    element of the last row: 8,193 blocks) taking the whole of a 1-D
//    source of its own (250 in each of four source files), the whole vesk
//    process against h5py's whole process reading that frame
//    (make-fixtures-hdf5.py --vds-irregular; goal at most 1.5);
//  - BM_Virtual66000_Process_vs_H5py: frame 65,001 of a virtual data set
//    of 66,000 one-frame mappings (16 x 16 int32) onto an LZ4 (32004) data
//    set of the same file (source "."), vesk with no plugins (its own LZ4
//    filter) against h5py with hdf5plugin (--vds-frames; goal at most 1.5);
//  - BM_VirtualMillionRuns_Process_vs_H5py: frame 1 of one mapping of a
//    million runs of one element on each side (checkerboards of two 1000 x
//    1000 int32 frames, make-fixtures-hdf5-vds-recipes.py 17), the whole
//    vesk process against h5py's whole process reading that frame (goal at
//    most 1.5: libhdf5's decode of the mapping, some 20 s, done once);
//  - BM_VirtualModules2100_Sum_Process_vs_H5py: the sum of all 2,100
//    frames of a virtual data set whose every frame is two modules' halves
//    (4,200 one-frame files of 512 x 1028 uint16, deflate), the whole vesk
//    process against h5py's whole process reading and summing the same
//    frames (--vds-modules; goal at most 1.5);
//  - BM_Virtual300_RemoteAnswer_vs_H5py: the viewer (on Xvfb, over the
//    remote control) sent "load_image" of the frame of 300 such irregular
//    mappings (2,401 x 8,192) and a marker at once behind it: the time until
//    it has answered the marker, against h5py's whole process reading that
//    frame; shown_ms, the time until its title named the file (goal at
//    most 1.5: the viewer's event loop held hardly longer than a read).
//    The four folders (vds_irregular1000, vds_frames66000,
//    vds_modules2100, vds_irregular300: 263 MB, 38 MB, 805 MB and 79 MB)
//    are written once, in about 20 s in all;
//  - BM_Eiger16M_Process_{BitshuffleLZ4,Deflate}_vs_Baseline: the frame
//    against the same read by another build of vesk named by
//    VESK_BENCH_BASELINE (skipped without it).
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/image_file.h"

#include <H5PLpublic.h>
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "bench/remote_viewer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench_hdf5 {

namespace {

// The folder of the benchmarks' files, $VESK_BENCH_DIR (default
// /tmp/vesk-bench-hdf5), made when missing.
std::string bench_folder()
{
    const char *env = getenv("VESK_BENCH_DIR");
    const std::string dir = env && env[0] ? env : "/tmp/vesk-bench-hdf5";
    mkdir(dir.c_str(), 0755);
    return dir;
}

std::string bench_file()
{
    static std::string path;
    if (!path.empty()) return path;
    path = bench_folder() + "/eiger16m.h5";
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
        const int64_t got =
            bitshuffle_chunk_decode(chunk.data(), chunk.size(), 4, BSHUF_COMPRESS_LZ4, 0, out.data(), out.size());
        if (got != int64_t(out.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// The frame files of the whole-process figures beside the frame file.
bool routes_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    if (stat((*dir + "/eiger16m_blosc.h5").c_str(), &st) == 0 &&
        stat((*dir + "/eiger16m_vds.h5").c_str(), &st) == 0)
        return true;
    return bench::run_fixture_script("make-fixtures-hdf5.py", {"--eiger16m-routes", frame});
}

const char *const system_plugins = "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins";

// One run of the program args[0] with its arguments, its outputs
// discarded, HDF5's plugins looked for in `plugins` (the system's folder;
// empty: none, so that vesk decodes with its own filters): its wall time
// in ms, or -1 when it did not end with status 0.
double command_ms(std::vector<std::string> args, const std::string &plugins = system_plugins)
{
    std::vector<std::string> env = {"HDF5_PLUGIN_PATH=" + plugins};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "HDF5_PLUGIN_PATH=", 17) != 0) env.emplace_back(*e);
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    for (std::string &e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// One run of `program -sa -printheader -hdf5dataset dataset [-slab slab
// [-slabs frames]] file` in dir (command_ms, plugins as there).
double process_ms(const std::string &program, const std::string &dir, const char *dataset, const char *file,
                  int slab = 0, int frames = 1, const std::string &plugins = system_plugins)
{
    std::vector<std::string> args = {program, "-sa", "-printheader", "-hdf5dataset", dataset, dir + "/" + file};
    if (frames > 1) args.insert(args.begin() + 2, {"-slabs", std::to_string(frames)});
    if (slab > 0) args.insert(args.begin() + 2, {"-slab", std::to_string(slab)});
    return command_ms(args, plugins);
}

// One run of h5py's whole process (scripts/bench-peer-hdf5.py with these
// arguments; it imports hdf5plugin where installed) (command_ms).
double h5py_ms(const std::vector<std::string> &args)
{
    const std::string source = __FILE__;
    std::vector<std::string> command = {"/usr/bin/python3",
                                        source.substr(0, source.rfind("/bench/")) + "/scripts/bench-peer-hdf5.py"};
    command.insert(command.end(), args.begin(), args.end());
    return command_ms(command);
}

struct process_read {
    std::string program;
    const char *dataset, *file;
    int slab = 0;
};

double median_of(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The times of a paired benchmark, one pair an iteration: the subject's
// time is the iteration's, and the medians of both and of their ratios are
// reported.
struct paired_figures {
    std::vector<double> subject, peer, ratio;

    // False (the benchmark ended with failed) when either did not finish.
    bool add(benchmark::State &state, double s, double p, const char *failed)
    {
        if (s < 0 || p <= 0) {
            state.SkipWithError(failed);
            return false;
        }
        state.SetIterationTime(s / 1000.0);
        subject.push_back(s);
        peer.push_back(p);
        ratio.push_back(s / p);
        return true;
    }

    void report(benchmark::State &state) const
    {
        state.counters["subject_ms"] = median_of(subject);
        state.counters["peer_ms"] = median_of(peer);
        state.counters["ratio"] = median_of(ratio);
    }
};

// The subject and its peer run in turn, one pair an iteration (the subject
// first), after one untimed pair: the files in the page cache, the
// programs loaded.
void paired_runs(benchmark::State &state, const std::function<double()> &subject,
                 const std::function<double()> &peer, const char *failed)
{
    subject();
    peer();
    paired_figures figures;
    for (auto _ : state) {
        const double s = subject();
        const double p = peer();
        if (!figures.add(state, s, p, failed)) return;
    }
    figures.report(state);
}

// The pattern-named masters beside the frame file: over 1,000, 5,000 and 10
// bitshuffle-LZ4 block files (folders blocks1000, blocks5000 and blocks10)
// and 5,000 and 10 contiguous ones, each selected whole (blocks5000c and
// blocks10c), and the 16M frame as a block.
bool pattern_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    struct pattern_folder {
        const char *name, *blocks, *storage;
    };
    for (const pattern_folder &p :
         {pattern_folder{"1000", "1000", "bslz4"}, pattern_folder{"10", "10", "bslz4"},
          pattern_folder{"5000", "5000", "bslz4"}, pattern_folder{"5000c", "5000", "contiguous"},
          pattern_folder{"10c", "10", "contiguous"}}) {
        const std::string folder = *dir + "/blocks" + p.name;
        if (stat((folder + "/pattern.h5").c_str(), &st) != 0 &&
            !bench::run_fixture_script("make-fixtures-hdf5.py",
                                       {"--pattern-blocks", p.blocks, folder, p.storage, "64x48", "all"}))
            return false;
    }
    return stat((*dir + "/eiger16m_pat.h5").c_str(), &st) == 0 ||
           bench::run_fixture_script("make-fixtures-hdf5.py", {"--pattern-16m", frame});
}

void paired_processes(benchmark::State &state, const process_read &subject, const process_read &peer,
                      bool (*files)(std::string *) = routes_files)
{
    std::string dir;
    if (subject.program.empty() || peer.program.empty() || !files(&dir)) {
        state.SkipWithError(peer.program.empty() ? "VESK_BENCH_BASELINE names no other build"
                                                 : "cannot write the benchmark files");
        return;
    }
    const auto first = [&] {
        return process_ms(subject.program, dir, subject.dataset, subject.file, subject.slab);
    };
    const auto second = [&] { return process_ms(peer.program, dir, peer.dataset, peer.file, peer.slab); };
    paired_runs(state, first, second, "a read failed");
}

std::string this_build() { return bench::viewer_path(); }

std::string baseline_build()
{
    const char *env = getenv("VESK_BENCH_BASELINE");
    return env && env[0] ? env : "";
}

void BM_Eiger16M_Process_Blosc_vs_BitshuffleLZ4(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/entry/data/data", "eiger16m_blosc.h5"},
                     {this_build(), "/entry/data/data", "eiger16m.h5"});
}

void BM_Eiger16M_Process_Virtual_vs_DataFile(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/entry/data/data", "eiger16m_vds.h5"},
                     {this_build(), "/entry/data/data", "eiger16m.h5"});
}

void BM_Pattern1000_Process_vs_Pattern10(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/data", "blocks1000/pattern.h5", 900},
                     {this_build(), "/data", "blocks10/pattern.h5", 9}, pattern_files);
}

void BM_Pattern5000_Process_vs_Pattern10(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/data", "blocks5000/pattern.h5", 4990},
                     {this_build(), "/data", "blocks10/pattern.h5", 9}, pattern_files);
}

void BM_Pattern5000Contiguous_Process_vs_Pattern10(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/data", "blocks5000c/pattern.h5", 4990},
                     {this_build(), "/data", "blocks10c/pattern.h5", 9}, pattern_files);
}

// The crowded folder beside the frame file: 10 contiguous blocks, their
// master and their stack among 275,000 other files (crowd275k).
bool crowded_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    return stat((*dir + "/crowd275k/pattern.h5").c_str(), &st) == 0 ||
           bench::run_fixture_script("make-fixtures-hdf5.py", {"--pattern-crowd", "275000", *dir + "/crowd275k"});
}

void BM_PatternCrowded_Process_vs_Plain(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/data", "crowd275k/pattern.h5", 9},
                     {this_build(), "/data", "crowd275k/stack.h5", 9}, crowded_files);
}

// A whole-process sum of `count` frames of /data of `file` (beside the frame
// file) from frame `first` (from 1), against h5py's whole process reading and
// summing the same frames (bench-peer-hdf5.py --sum), in turn.
void paired_sums(benchmark::State &state, const std::string &dir, const char *file, int first, int count)
{
    const std::string path = dir + "/" + file;
    const auto subject = [&] { return process_ms(this_build(), dir, "/data", file, first, count); };
    const auto peer = [&] { return h5py_ms({"--sum", path, std::to_string(first), std::to_string(count)}); };
    paired_runs(state, subject, peer, "a sum failed");
}

// The master of 5,000 int16 blocks under a uint32 master beside the frame
// file (folder blocks5000i16), contiguous, each block's source selected
// whole: the conversion is libhdf5's, in the reading process.
bool int16_blocks_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    const std::string folder = *dir + "/blocks5000i16";
    return stat((folder + "/pattern.h5").c_str(), &st) == 0 ||
           bench::run_fixture_script("make-fixtures-hdf5.py", {"--pattern-blocks", "5000", folder, "contiguous",
                                                               "64x48", "all", "1", "int16"});
}

// A sum of 50 frames (100-149) of the int16 blocks' master, the whole vesk
// process (-sa -printheader -slab 100 -slabs 50) against h5py's
// (bench-peer-hdf5.py --sum: the file opened, the same frames read and
// summed), in turn (goal at most 1.5).
void BM_Pattern5000Int16_Sum50_Process_vs_H5py(benchmark::State &state)
{
    std::string dir;
    if (!int16_blocks_files(&dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    paired_sums(state, dir, "blocks5000i16/pattern.h5", 100, 50);
}

// The strided virtual data sets beside the frame file (folder strided).
bool strided_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    return stat((*dir + "/strided/every4.h5").c_str(), &st) == 0 ||
           bench::run_fixture_script("make-fixtures-hdf5.py", {"--strided", *dir + "/strided"});
}

void BM_StridedVirtual_Sum25_Process_vs_H5py(benchmark::State &state)
{
    std::string dir;
    if (!strided_files(&dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    paired_sums(state, dir, "strided/every4.h5", 1, 25);
}

// The folders of large virtual data sets in the benchmarks' folder, each
// written whole by make-fixtures-hdf5.py (option, count, folder, and the
// frame's shape where it is not the script's own) when it is missing.
struct vds_fixture {
    const char *option;
    int count;
    const char *folder;
    std::vector<std::string> shape = {};
};

// 1,000 and 300 irregular mappings, each the whole of a 1-D source (four
// source files), irregular.h5, and plain.h5 beside them.
const vds_fixture irregular1000 = {"--vds-irregular", 1000, "vds_irregular1000"};
const vds_fixture irregular300 = {"--vds-irregular", 300, "vds_irregular300"};
// 66,000 one-frame mappings onto the LZ4 frames of the same file, frames.h5.
const vds_fixture frames66000 = {"--vds-frames", 66000, "vds_frames66000"};
// 2,100 frames of two modules' halves each (4,200 data files), master.h5.
const vds_fixture modules2100 = {"--vds-modules", 2100, "vds_modules2100"};
// The same with small frames, where what is not the decode shows: 70,000
// one-frame mappings of 4 x 4 frames, and 2,100 frames of 8 x 8 (two 4 x 8
// halves, 4,200 data files).
const vds_fixture frames70000small = {"--vds-frames", 70000, "vds_frames70000_4x4", {"4"}};
const vds_fixture modules2100small = {"--vds-modules", 2100, "vds_modules2100_8x8", {"4", "8"}};

// The benchmarks' folder in dir, the fixture's folder there; false when it
// cannot be written.
bool vds_files(const vds_fixture &fixture, std::string *dir)
{
    *dir = bench_folder();
    const std::string folder = *dir + "/" + fixture.folder;
    struct stat st;
    std::vector<std::string> args = {fixture.option, std::to_string(fixture.count), folder};
    args.insert(args.end(), fixture.shape.begin(), fixture.shape.end());
    return stat(folder.c_str(), &st) == 0 || bench::run_fixture_script("make-fixtures-hdf5.py", args);
}

// Frame `frame` (from 1) of /data of `file` in the fixture's folder, the
// whole vesk process (HDF5's plugins looked for in `plugins`) against
// h5py's whole process reading the same frame, in turn.
void frame_vs_h5py(benchmark::State &state, const vds_fixture &fixture, const char *file, int frame,
                   const std::string &plugins = system_plugins)
{
    std::string dir;
    if (!vds_files(fixture, &dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    const std::string name = std::string(fixture.folder) + "/" + file;
    const auto subject = [&] { return process_ms(this_build(), dir, "/data", name.c_str(), frame, 1, plugins); };
    const auto peer = [&] { return h5py_ms({"--frame", dir + "/" + name, std::to_string(frame)}); };
    paired_runs(state, subject, peer, "a read failed");
}

// The frame of 1,000 irregular mappings (8,001 x 8,192 int32) (goal at
// most 1.5).
void BM_VirtualIrregular1000_Process_vs_H5py(benchmark::State &state)
{
    frame_vs_h5py(state, irregular1000, "irregular.h5", 1);
}

// Frame 65,001 of 66,000 one-frame mappings onto LZ4 frames of the same
// file, vesk decoding LZ4 with its own filter (no plugins) (goal at most
// 1.5).
void BM_Virtual66000_Process_vs_H5py(benchmark::State &state)
{
    frame_vs_h5py(state, frames66000, "frames.h5", 65001, "");
}

// Frame 69,001 of 70,000 one-frame mappings of 4 x 4 LZ4 frames: nearly
// all of either process is opening the data set and its mappings (goal at
// most 1.5).
void BM_Virtual70000Small_Process_vs_H5py(benchmark::State &state)
{
    frame_vs_h5py(state, frames70000small, "frames.h5", 69001, "");
}

// The checkerboards of recipe 17 of the virtual data set recipes
// (make-fixtures-hdf5-vds-recipes.py 17: one mapping of a million runs of
// one element on each side over two 1000 x 1000 frames) in the folder
// vds_million_runs of the benchmarks' folder, written once (about a minute:
// the script reads each frame with h5py).
bool million_runs_files(std::string *dir)
{
    *dir = bench_folder();
    const std::string folder = *dir + "/vds_million_runs";
    struct stat st;
    return stat((folder + "/checkerboard/v.h5").c_str(), &st) == 0 ||
           bench::run_fixture_script("make-fixtures-hdf5-vds-recipes.py", {"17", folder});
}

// Frame 1 of the million runs: most of either process is libhdf5's decode
// of the mapping as it opens the data set, which vesk does once, in the
// reading process (goal at most 1.5).
void BM_VirtualMillionRuns_Process_vs_H5py(benchmark::State &state)
{
    std::string dir;
    if (!million_runs_files(&dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    const std::string name = "vds_million_runs/checkerboard/v.h5";
    const auto subject = [&] { return process_ms(this_build(), dir, "/data", name.c_str(), 1, 1, ""); };
    const auto peer = [&] { return h5py_ms({"--frame", dir + "/" + name, "1"}); };
    paired_runs(state, subject, peer, "a read failed");
}

// The sum of all frames of /data of `file` in the fixture's folder, the
// whole vesk process against h5py's.
void sum_vs_h5py(benchmark::State &state, const vds_fixture &fixture, const char *file)
{
    std::string dir;
    if (!vds_files(fixture, &dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    const std::string name = std::string(fixture.folder) + "/" + file;
    paired_sums(state, dir, name.c_str(), 1, fixture.count);
}

// The sum of all 2,100 frames of two modules' halves each (goal at most
// 1.5).
void BM_VirtualModules2100_Sum_Process_vs_H5py(benchmark::State &state)
{
    sum_vs_h5py(state, modules2100, "master.h5");
}

// The sum of all 2,100 frames of two 4 x 8 halves each: each of the 4,200
// files opened and read for a few bytes (goal at most 1.5).
void BM_VirtualModules2100Small_Sum_Process_vs_H5py(benchmark::State &state)
{
    sum_vs_h5py(state, modules2100small, "master.h5");
}

void BM_Eiger16M_Process_Pattern_vs_DataFile(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/data", "eiger16m_pat.h5"},
                     {this_build(), "/entry/data/data", "eiger16m.h5"}, pattern_files);
}

// ---- Stepping in the viewer ----

// A viewer on a display of its own, showing the frames (so many) of one
// file, stepped over the remote control.
struct stepping_viewer {
    bench::remote_viewer v;
    std::string path;
    int frames = 0;

    std::string title(int frame) const
    {
        return "Vesk - " + path + " (" + std::to_string(frame) + "/" + std::to_string(frames) + ")";
    }

    bool start(const std::string &file, int count, std::string *why)
    {
        path = file;
        frames = count;
        if (!v.start(why)) return false;
        v.send("load_image " + path + "\n");
        if (!bench::eventually([&] { return v.window_titled(title(1)) != 0; }, 120)) {
            *why = "the first frame of " + path + " never showed";
            return false;
        }
        return v.settle();
    }

    // Seconds from sending "slab N" until the viewer has run it and its main
    // window's title names frame N; negative when it never does (a refused
    // read leaves the title as it was).
    double step(int frame)
    {
        const std::string mark = v.marker(), wanted = title(frame);
        bool ran = false;
        const auto start = bench::clock_type::now();
        v.send("slab " + std::to_string(frame) + "\n" + mark + "\n");
        if (!bench::eventually([&] { return (ran = ran || v.ran(mark)) && v.window_titled(wanted) != 0; }, 120))
            return -1;
        return std::chrono::duration<double, std::milli>(bench::clock_type::now() - start).count();
    }
};

// Viewers stepped in turn, as a user waits for each step: each step to
// another block (frames 37 apart, so that no read ahead meets the next),
// which of the two first alternating, `before` run ahead of each pair
// (untimed). One untimed step of each first, the first read's buffers
// made, and again once `settled` seconds passed after it.
void paired_steps(benchmark::State &state, stepping_viewer &subject, stepping_viewer &peer, int frames,
                  const std::function<void(int)> &before = nullptr, double settled = 0)
{
    int frame = frames > 100 ? frames - 100 : frames / 2;
    if (subject.step(frame) < 0 || peer.step(frame) < 0) {
        state.SkipWithError("the first step never showed its frame");
        return;
    }
    if (settled > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settled));
        frame = (frame - 1 + 37) % frames + 1;
        if (subject.step(frame) < 0 || peer.step(frame) < 0) {
            state.SkipWithError("the settling step never showed its frame");
            return;
        }
    }
    paired_figures figures;
    bool subject_first = true;
    int pair = 0;
    for (auto _ : state) {
        if (before) before(pair++);
        frame = (frame - 1 + 37) % frames + 1;
        double s, p;
        if (subject_first) {
            s = subject.step(frame);
            p = peer.step(frame);
        } else {
            p = peer.step(frame);
            s = subject.step(frame);
        }
        subject_first = !subject_first;
        if (!figures.add(state, s, p, "a step never showed its frame")) return;
    }
    figures.report(state);
}

// "slab N" in a viewer showing frame 1 of a pattern-named master (blocks
// in `folder`, `frames` of them) against the same step in a viewer showing
// the plain stack of the same frames (same storage), as a user waits for
// it (paired_steps), `before` run ahead of each pair of steps.
void steps_vs_stack(benchmark::State &state, const char *folder, int frames,
                    bool (*files)(std::string *) = pattern_files, const std::function<void(int)> &before = nullptr)
{
    std::string dir, why;
    if (!files(&dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    stepping_viewer subject, peer;
    const std::string blocks = dir + "/" + folder;
    if (!subject.start(blocks + "/pattern.h5", frames, &why) || !peer.start(blocks + "/stack.h5", frames, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    paired_steps(state, subject, peer, frames, before);
}

// A file arriving in the crowded folder before each pair of steps (its
// time changed, as while a collection's other files are written there).
void BM_PatternCrowded_StepArriving_vs_Stack(benchmark::State &state)
{
    std::string dir;
    if (!crowded_files(&dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    const std::string folder = dir + "/crowd275k/";
    std::vector<std::string> arrived;
    steps_vs_stack(state, "crowd275k", 10, crowded_files, [&](int pair) {
        arrived.push_back(folder + "arrived_" + std::to_string(pair) + ".cbf");
        if (FILE *f = fopen(arrived.back().c_str(), "w")) fclose(f);
    });
    for (const std::string &name : arrived) unlink(name.c_str());
}

// Two folders of 50,000 blocks of one small frame (hard links), pattern.h5
// each: blocks50000ahead and blocks50000past.
bool linked_files(std::string *dir)
{
    const std::string frame = bench_file();
    *dir = frame.substr(0, frame.rfind('/'));
    struct stat st;
    for (const char *name : {"blocks50000ahead", "blocks50000past"})
        if (stat((*dir + "/" + name + "/pattern.h5").c_str(), &st) != 0 &&
            !bench::run_fixture_script("make-fixtures-hdf5.py", {"--pattern-links", "50000", *dir + "/" + name}))
            return false;
    return true;
}

// A folder's times set `seconds` from now.
bool set_folder_time(const std::string &folder, double seconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2];
    times[0].tv_sec = now.tv_sec + time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0;
}

void BM_Pattern50000Ahead_Step_vs_Past(benchmark::State &state)
{
    std::string dir, why;
    const int frames = 50000;
    if (!linked_files(&dir) || !set_folder_time(dir + "/blocks50000ahead", 3600) ||
        !set_folder_time(dir + "/blocks50000past", -3600)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    stepping_viewer subject, peer;
    if (!subject.start(dir + "/blocks50000ahead/pattern.h5", frames, &why) ||
        !peer.start(dir + "/blocks50000past/pattern.h5", frames, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    paired_steps(state, subject, peer, frames, nullptr, 2.5);
}

void BM_Pattern1000_Step_vs_Stack(benchmark::State &state) { steps_vs_stack(state, "blocks1000", 1000); }

// ---- The viewer's answer behind a load ----

// The times of one load in the viewer, in ms from sending "load_image
// PATH" and a marker behind it: until the viewer has answered the marker,
// and until its title names PATH. PATH is loaded over `other` (untimed), so
// that every timed load replaces another file on screen.
struct load_times {
    double answered = -1, shown = -1;
};

load_times load_then_answer(bench::remote_viewer &v, const std::string &path, const std::string &other)
{
    load_times t;
    v.send("load_image " + other + "\n");
    if (!bench::eventually([&] { return v.window_titled("Vesk - " + other) != 0; }, 120)) return t;
    const std::string mark = v.marker(), title = "Vesk - " + path;
    const auto start = bench::clock_type::now();
    const auto since = [&] {
        return std::chrono::duration<double, std::milli>(bench::clock_type::now() - start).count();
    };
    v.send("load_image " + path + "\n" + mark + "\n");
    bench::eventually(
        [&] {
            if (t.answered < 0 && v.ran(mark)) t.answered = since();
            if (t.shown < 0 && v.window_titled(title) != 0) t.shown = since();
            return t.answered >= 0 && t.shown >= 0;
        },
        300);
    return t;
}

// The viewer (on Xvfb, over the remote control) loads the frame of 300
// irregular mappings and is sent a marker at once: the time until it has
// answered the marker, against h5py's whole process reading the frame, in
// turn; shown_ms, the median time until its title named the file. A
// viewer that answered only once the read was long done held its event
// loop beyond the read (goal at most 1.5).
void BM_Virtual300_RemoteAnswer_vs_H5py(benchmark::State &state)
{
    std::string dir, why;
    if (!vds_files(irregular300, &dir)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    const std::string folder = dir + "/" + irregular300.folder;
    const std::string path = folder + "/irregular.h5", other = folder + "/plain.h5";
    bench::remote_viewer viewer;
    if (!viewer.start(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto peer = [&] { return h5py_ms({"--frame", path, "1"}); };
    // One untimed pair: the files in the page cache, the programs loaded.
    if (load_then_answer(viewer, path, other).shown < 0 || peer() < 0) {
        state.SkipWithError("the frame never showed");
        return;
    }
    paired_figures figures;
    std::vector<double> shown;
    for (auto _ : state) {
        const load_times t = load_then_answer(viewer, path, other);
        const double p = peer();
        if (!figures.add(state, t.shown < 0 ? -1 : t.answered, p, "a load never showed its frame")) return;
        shown.push_back(t.shown);
    }
    figures.report(state);
    state.counters["shown_ms"] = median_of(shown);
}

void BM_Pattern5000_Step_vs_Stack(benchmark::State &state) { steps_vs_stack(state, "blocks5000", 5000); }

void BM_Pattern5000Contiguous_Step_vs_Stack(benchmark::State &state)
{
    steps_vs_stack(state, "blocks5000c", 5000);
}

void BM_Eiger16M_Process_BitshuffleLZ4_vs_Baseline(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/entry/data/data", "eiger16m.h5"},
                     {baseline_build(), "/entry/data/data", "eiger16m.h5"});
}

void BM_Eiger16M_Process_Deflate_vs_Baseline(benchmark::State &state)
{
    paired_processes(state, {this_build(), "/entry/data/data_gzip", "eiger16m.h5"},
                     {baseline_build(), "/entry/data/data_gzip", "eiger16m.h5"});
}

}  // namespace

BENCHMARK(BM_Eiger16M_Process_Blosc_vs_BitshuffleLZ4)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Process_Virtual_vs_DataFile)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern1000_Process_vs_Pattern10)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Process_Pattern_vs_DataFile)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern1000_Step_vs_Stack)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern5000_Process_vs_Pattern10)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern5000Contiguous_Process_vs_Pattern10)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern5000Int16_Sum50_Process_vs_H5py)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StridedVirtual_Sum25_Process_vs_H5py)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualIrregular1000_Process_vs_H5py)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Virtual66000_Process_vs_H5py)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Virtual70000Small_Process_vs_H5py)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualMillionRuns_Process_vs_H5py)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualModules2100Small_Sum_Process_vs_H5py)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualModules2100_Sum_Process_vs_H5py)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Virtual300_RemoteAnswer_vs_H5py)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern5000_Step_vs_Stack)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern5000Contiguous_Step_vs_Stack)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternCrowded_Process_vs_Plain)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternCrowded_StepArriving_vs_Stack)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pattern50000Ahead_Step_vs_Past)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Process_BitshuffleLZ4_vs_Baseline)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Process_Deflate_vs_Baseline)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_BitshuffleLZ4_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_LZ4_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_Deflate_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_DeflateTiles_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eiger16M_BitshuffleLZ4_DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace bench_hdf5
