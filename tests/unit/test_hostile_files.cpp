// Hostile and broken files (scripts/make-fixtures-hostile.py): dimensions that
// disagree with the data, sections that claim more than the file holds,
// endless inputs and special files, damaged HDF5 structures, and what the
// batch modes tell a script about them. Run under the sanitizers too, where an
// access outside a buffer ends the test.
#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/image_record.h"
#include "generated_fixtures.h"
#include "imagefiles/cbf.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/image_file.h"
#include "imagefiles/readers.h"
#include "load_test_support.h"

#include <cbf.h>
#include <hdf5.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace test_hostile_files {

namespace {

std::string hostile(const std::string &name) { return generated::fixtures("hostile") + "/" + name; }

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::vector<int32_t> expected_cbf_rows(int rows)
{
    const std::string all = read_text(hostile("cbf64_expected.bin"));
    std::vector<int32_t> v(size_t(64) * size_t(rows));
    memcpy(v.data(), all.data(), v.size() * 4);
    return v;
}

std::vector<int32_t> pixels()
{
    return std::vector<int32_t>(marimage.data,
                                marimage.data + size_t(marimage.total_pixels_x) * size_t(marimage.total_pixels_y));
}

class HostileFiles : public ::testing::Test {
protected:
    scratch_dir scratch{scratch_dir::none};
    std::string dir;
    void SetUp() override
    {
        hostile("");
        scratch = scratch_dir("/tmp/vesk_hostile_XXXXXX");
        ASSERT_TRUE(scratch);
        dir = scratch.path();
        loadtest::reset_load_state();
        no_own_cbf_reader = slow_cbf = force_minicbf = 0;
        beam_x_px = beam_y_px = -1;
    }
    void TearDown() override
    {
        slow_cbf = 0;
        hdf5_close_file();
        scratch.remove();
    }

    // read_image with its standard error; the result of the read.
    int read_capturing(const std::string &path, std::string *err)
    {
        testing::internal::CaptureStderr();
        const int r = read_image(path.c_str(), &marimage);
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

// ---------------------------------------------------------------------------
// CBF

TEST_F(HostileFiles, CbfRowsThatDisagreeWithTheDataNeverOverflow)
{
    // Through CBFlib: the rows stated in the structure list, the MIME header
    // and the element count together; CBFlib decodes all the data hold.
    struct row_case {
        int rows;
        int result;
    } cases[] = {{63, 1}, {1, 1}, {65, -1}, {0, -1}, {1000000, -1}};
    for (int slow : {0, 1}) {
        for (const row_case &c : cases) {
            slow_cbf = slow;
            std::string err;
            const std::string name = (slow ? "mini_rows" : "cbf_rows") + std::to_string(c.rows) + ".cbf";
            const int r = read_capturing(hostile(name), &err);
            EXPECT_EQ(r, c.result) << name << "\n" << err;
            if (r == 1) {
                EXPECT_EQ(pixels(), expected_cbf_rows(c.rows)) << name;
            }
        }
    }
}

// A packed (CCP4-style) CBF written by CBFlib itself, with its second
// dimension then stated as `rows`.
std::string packed_cbf(const std::string &dir, unsigned compression, int rows)
{
    const std::vector<int32_t> values = expected_cbf_rows(64);
    cbf_handle h = nullptr;
    cbf_make_handle(&h);
    cbf_new_datablock(h, "image_1");
    cbf_new_category(h, "array_data");
    cbf_new_column(h, "array_id");
    cbf_set_value(h, "ARRAY1");
    cbf_new_column(h, "binary_id");
    cbf_set_integervalue(h, 1);
    cbf_new_column(h, "data");
    cbf_set_integerarray_wdims_fs(h, compression, 1, const_cast<int32_t *>(values.data()), 4, 1, values.size(),
                                  "little_endian", 64, 64, 0, 0);
    const std::string path = dir + "/packed" + std::to_string(compression) + "_" + std::to_string(rows) + ".cbf";
    FILE *f = fopen(path.c_str(), "wb");
    cbf_write_file(h, f, 1, CBF, MSG_DIGEST | MIME_HEADERS, 0);  // closes the file
    cbf_free_handle(h);
    std::string text = read_text(path);
    const std::string from = "X-Binary-Size-Second-Dimension: 64";
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), "X-Binary-Size-Second-Dimension: " + std::to_string(rows));
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST_F(HostileFiles, PackedCbfWithAnotherElementCountIsRefused)
{
    for (unsigned compression : {unsigned(CBF_PACKED), unsigned(CBF_PACKED_V2)}) {
        std::string err;
        ASSERT_EQ(read_capturing(packed_cbf(dir, compression, 64), &err), 1) << err;
        EXPECT_EQ(pixels(), expected_cbf_rows(64));
        for (int rows : {63, 65, 1}) {
            EXPECT_EQ(read_capturing(packed_cbf(dir, compression, rows), &err), -1) << rows;
            EXPECT_NE(err.find("holds 4096 elements, not 64 x " + std::to_string(rows) + " pixels"),
                      std::string::npos)
                << err;
        }
    }
}

TEST_F(HostileFiles, CbflibCrashIsAFailedRead)
{
    // A binary section that claims more bytes than the decompressed file
    // holds makes CBFlib's parser read through a null pointer.
    slow_cbf = 1;
    std::string err;
    EXPECT_EQ(read_capturing(hostile("claims_more.cbf.gz"), &err), -1);
    EXPECT_NE(err.find("CBFlib could not read"), std::string::npos) << err;
    // The viewer goes on: the next file reads.
    EXPECT_EQ(read_capturing(hostile("cbf_rows63.cbf"), &err), 1) << err;
}

// ---------------------------------------------------------------------------
// Endless inputs and special files

TEST_F(HostileFiles, HeaderSearchesStopAtTheHeaderLimit)
{
    // An input that never ends (as a decompressor fed a bomb would give).
    image_file f;
    f.file = fopen("/dev/zero", "rb");
    ASSERT_NE(f.file, nullptr);
    f.kind = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_pck_image("zero.pck", &marimage, &f), -1);
    // Zero bytes are no CBF text: the scan stops at the first.
    char line[CBF_LINE_SIZE];
    cbf_header_scan scan;
    const long before = ftell(f.file);
    EXPECT_EQ(scan_cbf_header(&f, header_text, line, &scan), CBF_HEADER_NOT_TEXT);
    EXPECT_LE(ftell(f.file) - before, long(CBF_LINE_SIZE));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not find PACKIDENTIFIER"), std::string::npos) << err;
    fclose(f.file);
    // Text without the header's end stops at the limit.
    std::string text;
    while (text.size() < 3 * HEADER_TEXT_SIZE) text += "# a comment line of a header that never ends\r\n";
    image_file g;
    g.file = fmemopen(text.data(), text.size(), "rb");
    ASSERT_NE(g.file, nullptr);
    g.kind = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan_cbf_header(&g, header_text, line, &scan), CBF_HEADER_TRUNCATED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CBF header > 80000 bytes"), std::string::npos);
    fclose(g.file);
    std::string read_err;
    EXPECT_EQ(read_capturing(hostile("no_identifier.pck"), &read_err), -1);
}

TEST_F(HostileFiles, SpecialFilesAreNotOpened)
{
    const std::string fifo = dir + "/fifo.img";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {fifo, std::string("/dev/null"), fifo + ".gz"}) {
        if (name == fifo + ".gz") {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        image_file f;
        EXPECT_EQ(open_image_file(name.c_str(), &f), -1) << name;
        EXPECT_EQ(f.not_regular, 1) << name;
        EXPECT_EQ(f.file, nullptr);
        std::string err;
        EXPECT_EQ(read_capturing(name, &err), -1);
        EXPECT_NE(err.find(name + ": not a regular file"), std::string::npos) << err;
    }
}

// ---------------------------------------------------------------------------
// SMV

TEST_F(HostileFiles, SmvSizesAreCheckedBeforeUse)
{
    std::string err;
    EXPECT_EQ(read_capturing(hostile("size2_min.img"), &err), -1);
    EXPECT_NE(err.find("is 8 x -2147483648 pixels"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// HDF5

TEST_F(HostileFiles, Hdf5FilesOpenWithTheLibrarysChecks)
{
    std::string err;
    ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
    unsigned intent = 0;
    ASSERT_GE(H5Fget_intent(hdf5_kept.id.get(), &intent), 0);
    EXPECT_EQ(intent & H5F_ACC_SWMR_READ, 0u);

    // A continuation chunk of 4 GiB more than the file holds, and a link
    // message that makes the library free an unset pointer: the reading
    // process ends by a fault, which the file may have caused.
    EXPECT_EQ(read_capturing(hostile("damaged_header.h5"), &err), -1);
    EXPECT_EQ(read_capturing(hostile("damaged_link.h5"), &err), -1);
    EXPECT_NE(err.find("HDF5 could not read the structure of"), std::string::npos) << err;
    EXPECT_NE(err.find("the file may be damaged"), std::string::npos) << err;
    EXPECT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
}

TEST_F(HostileFiles, Hdf5FileHeldByAWriterOpensForSingleWriterReading)
{
    // The plain open is refused for such a file; the reader asks for the
    // access a writer's live file needs.
    std::string err;
    ASSERT_EQ(read_capturing(hostile("swmr_held.h5"), &err), 1) << err;
    unsigned intent = 0;
    ASSERT_GE(H5Fget_intent(hdf5_kept.id.get(), &intent), 0);
    EXPECT_NE(intent & H5F_ACC_SWMR_READ, 0u);
    EXPECT_EQ(marimage.total_pixels_x, 32);
    ASSERT_NE(hdf5_header_listing(), nullptr);
    EXPECT_NE(std::string(hdf5_header_listing()).find("/entry/data/data = 3 x 32 x 32"), std::string::npos);
}

TEST_F(HostileFiles, DamagedFileHeldByAWriterFailsWithoutWaiting)
{
    // A metadata block whose checksum fails is read again with growing
    // pauses; on a damaged file that must end, and soon.
    const char *bound = getenv("VESK_TEST_TIMEOUT_FACTOR");
    const double factor = bound && atof(bound) > 0 ? atof(bound) : 1.0;
    const auto start = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_EQ(read_capturing(hostile("swmr_damaged_index.h5"), &err), -1) << err;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 10.0 * factor) << "the damaged file held the read for " << took << " s";
}

TEST_F(HostileFiles, EigerMasterWithoutItsFramesFails)
{
    for (const char *master : {"master_missing.h5", "master_truncated.h5"}) {
        std::string err;
        EXPECT_EQ(read_capturing(hostile(master), &err), -1) << master;
        // Not there, or there but not an HDF5 file libhdf5 opens: said as found.
        const std::string said = std::string(master) == "master_missing.h5"
                                     ? "missing_data_000001.h5 is missing."
                                     : "truncated_data_000001.h5 is there, but HDF5 cannot open it.";
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
    }
    std::string err;
    ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
    EXPECT_EQ(marimage.total_pixels_x, 32);
}

// ---------------------------------------------------------------------------
// The batch modes, as a script runs them

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs the viewer with these arguments (after the words of `runner`, a
// program that runs it, such as taskset), its output in files of dir.
run_result run_vesk(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &runner = {})
{
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::vector<std::string> words = runner;
    words.push_back(VESK_BINARY_DIR "/vesk");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setenv("NO_VESK_BEAM_CENTER", "1", 1);
    pid_t pid = -1;
    run_result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("NO_VESK_BEAM_CENTER");
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

TEST_F(HostileFiles, BatchFailuresEndWithAFailureStatus)
{
    const std::string in = hostile("marked.img");
    struct status_case {
        std::vector<std::string> args;
        int status;
        const char *message;  // in standard error, or null
    } cases[] = {
        {{"-sa", in, dir + "/out.png"}, 255, nullptr},                    // no known ending: usage
        {{"-sa", in, "tif"}, 255, nullptr},                               // too short for an ending
        {{"-sa", in, in}, 255, "Vesk will not overwrite existing file"},  // refused overwrite
        {{"-sa", in, dir + "/no/such/out.img"}, 255, "vesk: can not open output file "},
        {{"-sa", in, dir + "/" + std::string(1100, 'x') + ".tif"}, 255, "is too long"},
        {{"-sa", "-printheader", dir + "/missing.img"}, 255, "Begin Header"},  // printed, and a failure
        {{"-sa", "-printheader", in}, 0, "Begin Header"},
        {{"-sa", dir + "/fifo.img", dir + "/out.tif"}, 255, "not a regular file"},
        {{"-sa", hostile("master_missing.h5"), dir + "/m.tif"}, 255, "missing_data_000001.h5 is missing"},
    };
    ASSERT_EQ(mkfifo((dir + "/fifo.img").c_str(), 0600), 0);
    for (const status_case &c : cases) {
        const run_result r = run_vesk(dir, c.args);
        std::string what;
        for (const std::string &a : c.args) what += a.substr(0, 60) + " ";
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        }
        if (c.status == 255 && !c.message) {
            EXPECT_NE(r.out.find("sage"), std::string::npos) << what;
        }
    }
    // The message of an output that cannot be opened ends its line.
    const run_result r = run_vesk(dir, {"-sa", in, dir + "/no/such/out.img"});
    EXPECT_NE(
        r.err.find("vesk: can not open output file " + dir + "/no/such/out.img: No such file or directory\n"),
        std::string::npos);
}

TEST_F(HostileFiles, BatchJpegToStandardOutput)
{
    const run_result r = run_vesk(dir, {"-sa", hostile("marked.img"), "stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 3u);
    EXPECT_EQ(r.out.substr(0, 3), std::string("\xff\xd8\xff"));
    struct stat st {};
    EXPECT_NE(stat((dir + "/stdout").c_str(), &st), 0);
}

TEST_F(HostileFiles, DamagedHdf5HeaderLeavesTheLibraryClosable)
{
    // The file as it is and as a decompression command hands it over: the
    // damaged header is refused before HDF5 reads it, and the library then
    // closes at exit without complaint.
    const std::string plain = hostile("damaged_header.h5");
    const std::string packed = dir + "/damaged_header.h5.gz";
    {
        FILE *in = fopen(plain.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        gzFile out = gzopen(packed.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) ASSERT_EQ(gzwrite(out, buffer, unsigned(n)), int(n));
        fclose(in);
        ASSERT_EQ(gzclose(out), Z_OK);
    }
    for (const std::string &name : {plain, packed}) {
        const run_result r = run_vesk(dir, {"-sa", name, dir + "/damaged.tif"});
        EXPECT_EQ(r.status, 255) << name << "\n" << r.err;
        EXPECT_NE(r.err.find("damaged object header for entry/data"), std::string::npos) << name << "\n" << r.err;
        EXPECT_EQ(r.err.find("infinite loop"), std::string::npos) << name << "\n" << r.err;
    }
}

// The header text of an SMV file and its 16-bit pixels.
struct smv_file {
    std::string header;
    int width = 0, height = 0;
    std::vector<uint16_t> values;
};

smv_file read_smv_file(const std::string &path)
{
    smv_file s;
    const std::string text = read_text(path);
    s.header = text.substr(0, std::min(text.size(), text.find('}')));
    auto number = [&](const char *key) {
        const size_t at = s.header.find(std::string("\n") + key + "=");
        return at == std::string::npos ? -1.0 : atof(s.header.c_str() + at + strlen(key) + 2);
    };
    s.width = int(number("SIZE1"));
    s.height = int(number("SIZE2"));
    const size_t bytes = size_t(number("HEADER_BYTES"));
    if (s.width > 0 && s.height > 0 && text.size() >= bytes + size_t(s.width) * s.height * 2) {
        s.values.resize(size_t(s.width) * s.height);
        memcpy(s.values.data(), text.data() + bytes, s.values.size() * 2);
    }
    return s;
}

double header_number(const std::string &header, const char *key)
{
    const size_t at = header.find(std::string("\n") + key + "=");
    return at == std::string::npos ? -1.0 : atof(header.c_str() + at + strlen(key) + 2);
}

TEST_F(HostileFiles, SmvOutputHoldsEachKeyOnceAndTheCentreOfItsPixels)
{
    const std::string in = hostile("marked.img");
    struct centre_case {
        std::vector<std::string> options;
        int marker_x, marker_y;  // where the marked pixel (100, 50) goes
    } cases[] = {
        {{}, 100, 50},
        {{"-rotate", "90"}, 149, 100},
        {{"-rotate", "270"}, 50, 199},
        {{"-flip", "H"}, 100, 149},
        {{"-mosflm"}, 50, 100},
        {{"-sa_crop", "50x40+80+30"}, 20, 20},
    };
    int k = 0;
    for (const centre_case &c : cases) {
        const std::string out = dir + "/c" + std::to_string(k++) + ".img";
        std::vector<std::string> args = {"-sa"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(in);
        args.push_back(out);
        const run_result r = run_vesk(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const smv_file s = read_smv_file(out);
        for (const char *key : {"\nSIZE1=", "\nSIZE2=", "\nBEAM_CENTER_X=", "\nBEAM_CENTER_Y=", "\nTYPE=",
                                "\nDISTANCE=", "\nPIXEL_SIZE="})
            EXPECT_EQ(count_of(s.header, key), 1u) << key << " in\n" << s.header;
        ASSERT_FALSE(s.values.empty());
        size_t peak = 0;
        for (size_t i = 0; i < s.values.size(); i++)
            if (s.values[i] > s.values[peak]) peak = i;
        EXPECT_EQ(int(peak % size_t(s.width)), c.marker_x);
        EXPECT_EQ(int(peak / size_t(s.width)), c.marker_y);
        // The header's convention: millimetres from the lower-left corner.
        const double p = header_number(s.header, "PIXEL_SIZE");
        EXPECT_NEAR(header_number(s.header, "BEAM_CENTER_X") / p - 0.5, c.marker_x, 0.06) << s.header;
        EXPECT_NEAR((s.height - 1) - (header_number(s.header, "BEAM_CENTER_Y") / p - 0.5), c.marker_y, 0.06)
            << s.header;
    }

    // 32-bit output from HDF5 data: the built header's TYPE is replaced.
    const std::string out = dir + "/slab.img";
    const run_result r = run_vesk(dir, {"-sa", "-slab", "2", "-smv32bits", hostile("master_ok.h5"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = read_smv_file(out).header;
    EXPECT_EQ(count_of(header, "\nTYPE="), 1u) << header;
    EXPECT_NE(header.find("\nTYPE=long_integer;"), std::string::npos) << header;
}

// ---------------------------------------------------------------------------
// HDF5 chunks that do not hold what a chunk must, and files as writers make
// them, through the batch mode

std::vector<std::string> lines_of_file(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// A gzip chunk stored with its filter skipped and shorter than a chunk, at
// both sizes, and chunks of every filter mutated: each read fails with a
// message, never reading outside a buffer (the sanitizer build ends the test
// where it would), and the batch mode ends with status 255.
TEST_F(HostileFiles, DamagedChunksFailWithoutReadingOutsideTheirBuffers)
{
    const std::vector<std::string> names = lines_of_file(hostile("damaged_chunks.txt"));
    ASSERT_GE(names.size(), 15u);
    for (const std::string &name : names) {
        snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "/%s", name.c_str());
        // Frame 1 (whole) first, unless it shares the damaged chunk; then frame
        // 0 with frame 1, then frame 0 alone: both fail, the image stays.
        const bool shared = name.find("two_frames") != std::string::npos;
        std::string err;
        current_slab = 1;
        slab_thickness = 1;
        EXPECT_EQ(read_capturing(hostile("damaged_chunks.h5"), &err), shared ? -1 : 1) << name << "\n" << err;
        const std::vector<int32_t> before = pixels();
        for (int thickness : {2, 1}) {
            current_slab = 0;
            slab_thickness = thickness;
            const int r = read_capturing(hostile("damaged_chunks.h5"), &err);
            EXPECT_EQ(r, -1) << name << "\n" << err;
            EXPECT_NE(err.find("the file is damaged"), std::string::npos) << name << "\n" << err;
            EXPECT_EQ(pixels(), before) << name << ": the image changed in a failed read";
        }
    }
    hdf5_dataset_names[1][0] = '\0';
    current_slab = 0;
    slab_thickness = 1;
    std::string err;
    EXPECT_EQ(read_capturing(hostile("short_gzip_big.h5"), &err), -1) << err;
    EXPECT_EQ(read_capturing(hostile("short_gzip_small.h5"), &err), -1) << err;
    current_slab = 2;
    ASSERT_EQ(read_capturing(hostile("short_gzip_small.h5"), &err), 1) << err;
    EXPECT_EQ(pixels(), std::vector<int32_t>(64 * 48, 7));
    current_slab = 0;

    struct batch_case {
        std::vector<std::string> args;
    } cases[] = {
        {{"-sa", hostile("short_gzip_small.h5"), dir + "/small.img"}},
        {{"-sa", hostile("short_gzip_big.h5"), dir + "/big.img"}},
        {{"-sa", "-hdf5dataset", "/gzip_two_frames_skipped", hostile("damaged_chunks.h5"), dir + "/two.img"}},
        {{"-sa", "-hdf5dataset", "/shuffle_gzip_be_skipped", hostile("damaged_chunks.h5"), dir + "/be.img"}},
    };
    for (const batch_case &c : cases) {
        const run_result r = run_vesk(dir, c.args);
        EXPECT_EQ(r.status, 255) << c.args[c.args.size() - 2] << "\n" << r.err;
        EXPECT_NE(r.err.find("the file is damaged"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

// Values that are not numbers never reach the SMV header of the batch mode,
// nor a storage ring's energy its wavelength.
TEST_F(HostileFiles, Hdf5ValuesThatAreNoNumbersNeverReachTheSmvHeader)
{
    const std::string folder = generated::fixtures("hdf5");
    for (const char *name : {"x_values_nan.h5", "x_values_inf.h5", "x_values_neginf.h5", "x_ring.h5"}) {
        const std::string out = dir + "/" + name + ".img";
        const run_result r = run_vesk(dir, {"-sa", folder + "/" + name, out});
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        std::string header = read_smv_file(out).header;
        for (char &ch : header) ch = char(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(header.find("nan"), std::string::npos) << name << "\n" << header;
        EXPECT_EQ(header.find("inf"), std::string::npos) << name << "\n" << header;
        EXPECT_GE(header_number(read_smv_file(out).header, "WAVELENGTH"), 0.01) << name << "\n" << header;
    }
}

// The data set chosen does not depend on the machine's load: a file of 9,002
// objects (a group sorting before /entry with a flat field and 9,000
// scalars) read by a viewer pinned to one core beside two busy loops, at a
// lower priority than theirs, gives what it gives alone.
TEST_F(HostileFiles, Hdf5ChoiceDoesNotDependOnTheMachinesLoad)
{
    if (access("/usr/bin/taskset", X_OK) != 0 || access("/usr/bin/nice", X_OK) != 0)
        GTEST_SKIP() << "taskset or nice missing";
    const std::string file = generated::fixtures("hdf5") + "/many_objects.h5";
    const run_result alone = run_vesk(dir, {"-sa", file, dir + "/alone.img"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    const smv_file expected = read_smv_file(dir + "/alone.img");
    // The fixture's own numbers: /entry/data/data frame 0 (7, 8, ...) and 0.25 m.
    ASSERT_EQ(expected.width, 20);
    ASSERT_EQ(expected.height, 16);
    ASSERT_EQ(expected.values.size(), 320u);
    for (size_t i = 0; i < expected.values.size(); i++) ASSERT_EQ(expected.values[i], 7 + i) << i;
    EXPECT_NEAR(header_number(expected.header, "DISTANCE"), 250.0, 1e-3);

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &allowed)) cpu = c;
    ASSERT_GE(cpu, 0);
    std::vector<pid_t> loops;
    for (int k = 0; k < 2; k++) {
        const pid_t pid = fork();
        if (pid == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
        ASSERT_GT(pid, 0);
        loops.push_back(pid);
    }
    const run_result loaded =
        run_vesk(dir, {"-sa", file, dir + "/loaded.img"},
                 {"/usr/bin/taskset", "-c", std::to_string(cpu), "/usr/bin/nice", "-n", "7"});
    for (pid_t pid : loops) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("listing stopped"), std::string::npos) << loaded.err;
    EXPECT_EQ(read_text(dir + "/loaded.img"), read_text(dir + "/alone.img")) << loaded.err;
}

}  // namespace

}  // namespace test_hostile_files
