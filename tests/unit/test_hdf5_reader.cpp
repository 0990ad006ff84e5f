// The HDF5 reader on files written by h5py (scripts/make-fixtures-hdf5.py):
// filters, types, shapes, slabs, data-set choice, Eiger master files, metadata,
// reuse of the open file, files arriving through a decompression command, and
// damaged chunks.
#include "hdf5_test_support.h"
#include "scratch_dir.h"

#include "app/load_sequence.h"
#include "common/safety.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_checked_read.h"
#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/image_store.h"
#include "imagefiles/readers.h"
#include "imagefiles/hdf5/hdf5_listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_hdf5_reader {

using namespace hdf5_test;

namespace {

class Hdf5Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture_dir();
        reset_reader_state();
    }
    void TearDown() override { reset_reader_state(); }
};

// Frame k of a (frames, h, w) array.
std::vector<double> frame_of(const std::vector<double> &all, size_t k, size_t n)
{
    return std::vector<double>(all.begin() + long(k * n), all.begin() + long((k + 1) * n));
}

std::vector<int32_t> as_int32_bits(const std::vector<double> &v)
{
    std::vector<int32_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++) out[i] = int32_t(uint32_t(uint64_t(v[i])));
    return out;
}

// The bytes of a file, or its first `keep` bytes, under another name.
bool copy_file(const std::string &from, const std::string &to, size_t keep = SIZE_MAX)
{
    FILE *in = fopen(from.c_str(), "rb");
    if (!in) return false;
    std::vector<char> bytes;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(in);
    if (bytes.size() > keep) bytes.resize(keep);
    FILE *out = fopen(to.c_str(), "wb");
    if (!out) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && ok;
}

// Runs f with the working directory changed, and changes it back.
template <typename F> void in_folder(const std::string &folder, F f)
{
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0) << folder;
    f();
    ASSERT_EQ(chdir(before), 0);
}

}  // namespace

TEST_F(Hdf5Reader, EveryFilterAndStorageGivesTheSameFramesWithoutPlugins)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u32.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const size_t n = shape[1] * shape[2];
    struct Case {
        const char *path;
        bool direct;
    } cases[] = {{"/f/bslz4", true},
                 {"/f/bslz4_small_blocks", true},
                 {"/f/lz4", true},
                 {"/f/lzf", true},
                 {"/f/plain_chunked", true},
                 {"/f/bslz4_4d", true},
                 {"/f/bslz4_two_frame_chunks", true},
                 {"/f/lzf_two_frame_chunks", true},
                 {"/f/contiguous", false}};
    for (const auto &c : cases) {
        reset_reader_state();
        current_slab = 3;
        const long before = hdf5_direct_chunk_reads;
        ASSERT_EQ(read_file(fixture("filters.h5"), c.path), 1) << c.path;
        EXPECT_EQ(total_slabs, 10) << c.path;
        EXPECT_EQ(marimage.total_pixels_x, int(shape[2]));
        EXPECT_EQ(marimage.total_pixels_y, int(shape[1]));
        EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(all, 3, n))) << c.path;
        EXPECT_EQ(hdf5_direct_chunk_reads - before, c.direct ? 1 : 0) << c.path;
        // Three frames summed: the direct path decodes each chunk in turn.
        current_slab = 2;
        slab_thickness = 3;
        ASSERT_EQ(read_file(fixture("filters.h5"), c.path), 1) << c.path;
        std::vector<int32_t> sum(n);
        for (size_t i = 0; i < n; i++)
            sum[i] =
                int32_t(uint32_t(uint64_t(all[2 * n + i]) + uint64_t(all[3 * n + i]) + uint64_t(all[4 * n + i])));
        EXPECT_EQ(pixels(marimage), sum) << c.path;
    }
}

// Boxes whose origin lies inside a chunk in every dimension: each chunk is
// walked from its own edge, whatever the box's start, as numpy slices them.
TEST_F(Hdf5Reader, BoxesStartingInsideChunksGiveNumpysValues)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u32.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const h5_handle file(H5Fopen(fixture("filters.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(file.valid());
    const h5_handle ds(H5Dopen2(file.get(), "/f/gzip_tiles", H5P_DEFAULT));
    ASSERT_TRUE(ds.valid());
    chunk_layout l;
    ASSERT_TRUE(read_chunk_layout(ds.get(), hdf5_process::viewer, &l));
    ASSERT_EQ(l.route, read_route::chunks_here);
    ASSERT_EQ(l.chunk[0], 3u);
    struct Box {
        hsize_t start[3], count[3];
    } boxes[] = {
        {{4, 5, 7}, {3, 12, 25}}, {{1, 13, 17}, {1, 11, 23}}, {{8, 0, 33}, {2, 24, 7}}, {{0, 9, 15}, {10, 2, 2}}};
    chunk_scratch scratch;
    for (const Box &b : boxes) {
        const h5_handle space(H5Dget_space(ds.get()));
        ASSERT_GE(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, b.start, nullptr, b.count, nullptr), 0);
        std::vector<double> want;
        for (hsize_t z = b.start[0]; z < b.start[0] + b.count[0]; z++)
            for (hsize_t y = b.start[1]; y < b.start[1] + b.count[1]; y++)
                for (hsize_t x = b.start[2]; x < b.start[2] + b.count[2]; x++)
                    want.push_back(all[(z * shape[1] + y) * shape[2] + x]);
        std::vector<uint32_t> got(want.size(), 0xdeadbeefu);
        ASSERT_EQ(read_box_of_chunks(ds.get(), l, space.get(), scratch,
                                     reinterpret_cast<unsigned char *>(got.data()), got.size() * 4),
                  read_result::done);
        std::vector<double> as_double(got.begin(), got.end());
        EXPECT_EQ(as_double, want) << "box at " << b.start[0] << ", " << b.start[1] << ", " << b.start[2];
        // The same box through the reader's read of a data set, by its route.
        std::vector<uint32_t> again(want.size(), 0);
        const h5_handle memory(H5Screate_simple(3, b.count, nullptr));
        ASSERT_GE(read_dataset_checked(ds.get(), l, H5T_NATIVE_UINT, memory.get(), space.get(), again.data()), 0);
        EXPECT_EQ(again, got);
    }
}

TEST_F(Hdf5Reader, LZ4WrittenByThePluginReadsThroughTheOwnFilter)
{
    FILE *probe = fopen(fixture("plugin_lz4.h5").c_str(), "rb");
    if (!probe) GTEST_SKIP() << "no LZ4 plugin to write the file with";
    fclose(probe);
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u32.npy"), &shape);
    current_slab = 7;
    ASSERT_EQ(read_file(fixture("plugin_lz4.h5")), 1);
    EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(all, 7, shape[1] * shape[2])));
}

TEST_F(Hdf5Reader, BitshuffleOfOtherElementSizesAndOddCounts)
{
    std::vector<size_t> shape;
    const auto u16 = load_npy(fixture("stack_u16.npy"), &shape);
    const size_t n = shape[1] * shape[2];
    current_slab = 1;
    ASSERT_EQ(read_file(fixture("filters.h5"), "/f/bslz4_u16"), 1);
    // Bitshuffle in the listing: unsigned 16-bit reads as signed, module gaps become -1.
    EXPECT_TRUE(hdf5_kept.signed16);
    auto got = pixels(marimage);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(got[i], int32_t(int16_t(uint16_t(u16[n + i])))) << i;

    reset_reader_state();
    current_slab = 4;
    ASSERT_EQ(read_file(fixture("filters.h5"), "/f/bslz4_f64"), 1);
    const auto u32 = load_npy(fixture("stack_u32.npy"));
    got = pixels(marimage);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(got[i], saturate_to_int32(u32[4 * n + i] * 0.5)) << i;

    reset_reader_state();
    ASSERT_EQ(read_file(fixture("filters.h5"), "/f/bslz4_odd"), 1);
    const auto odd = load_npy(fixture("odd_i32.npy"));
    EXPECT_EQ(marimage.total_pixels_x, 17);
    EXPECT_EQ(pixels(marimage), as_int32_bits(odd));
}

TEST_F(Hdf5Reader, DamagedChunksFailCleanlyAndCloseTheFile)
{
    const char *cases[] = {"bs_truncated",  "bs_garbage",  "bs_huge_total", "bs_bad_block", "bs_short_header",
                           "lz4_truncated", "lz4_garbage", "lz4_size_lie",  "lzf_garbage"};
    for (const char *c : cases) {
        reset_reader_state();
        const std::string path = std::string("/d/") + c;
        testing::internal::CaptureStderr();
        const int r = read_file(fixture("damaged.h5"), path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1) << c;
        EXPECT_EQ(hdf5_kept.id.get(), -1) << c;
        EXPECT_TRUE(hdf5_kept.name.empty()) << c;
        EXPECT_NE(err.find("12read error"), std::string::npos) << c << ": " << err;
    }
    // The next read opens afresh and works.
    reset_reader_state();
    EXPECT_EQ(read_file(fixture("filters.h5"), "/f/bslz4"), 1);
}

TEST_F(Hdf5Reader, EveryElementTypeConverts)
{
    std::vector<double> base(24 * 40);
    for (size_t i = 0; i < base.size(); i++) base[i] = double(int(i % 200) - 50);
    struct Case {
        const char *path;
        int kind;
    } cases[] = {// kind: 0 signed, 1 unsigned (abs), 2 floating point (+0.75, truncated)
                 {"/t/i8", 0},    {"/t/u8", 1},    {"/t/i16", 0},  {"/t/u16", 1}, {"/t/i32", 0},
                 {"/t/u32", 1},   {"/t/i64", 0},   {"/t/u64", 1},  {"/t/f32", 2}, {"/t/f64", 2},
                 {"/t/i32be", 0}, {"/t/f32be", 2}, {"/t/u16be", 1}};
    for (const auto &c : cases) {
        reset_reader_state();
        ASSERT_EQ(read_file(fixture("types.h5"), c.path), 1) << c.path;
        const auto got = pixels(marimage);
        ASSERT_EQ(got.size(), base.size());
        for (size_t i = 0; i < base.size(); i++) {
            double v = base[i];
            if (c.kind == 1) v = std::fabs(v);
            if (c.kind == 2) v = std::trunc(v + 0.75);
            if (std::string(c.path) == "/t/i8") v = double(int8_t(int(v)));
            ASSERT_EQ(got[i], int32_t(v)) << c.path << " " << i;
        }
    }
    struct Edge {
        const char *path;
        int32_t value;
    } edges[] = {{"/t/u16_max", 65535}, {"/t/u32_big", -1}, {"/t/i64_wide", 1}, {"/t/f64_huge", 2147483647}};
    for (const auto &e : edges) {
        reset_reader_state();
        ASSERT_EQ(read_file(fixture("types.h5"), e.path), 1) << e.path;
        EXPECT_EQ(marimage.data[0], e.value) << e.path;
    }
    // The user's scale and offset apply to every type.
    reset_reader_state();
    pixel_iscale = 2.0;
    pixel_offset = 10;
    ASSERT_EQ(read_file(fixture("types.h5"), "/t/i16"), 1);
    EXPECT_EQ(marimage.data[0], (-50 + 10) * 2);
}

TEST_F(Hdf5Reader, UnreadableDataSetsFailWithTheirMessages)
{
    struct Case {
        const char *path;
        const char *message;
    } cases[] = {{"/t/strings2d", "Warning: Vesk can not read H5T_STRING data.\n"},
                 {"/t/compound", "Warning: Can't read H5T_COMPOUND data type.\n"},
                 {"/t/enum8", "Warning: Unknown type.\n"},
                 {"/t/line", "Vesk: HDF5 dataset is 1 dimensional.\n"},
                 {"/t/five_d", "Vesk: HDF5 dataset is 5 dimensional.\n"},
                 {"/t/empty", "is 6 x 0 pixels.\n"}};
    for (const auto &c : cases) {
        reset_reader_state();
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_file(fixture("types.h5"), c.path), -1) << c.path;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.path << ": " << err;
        EXPECT_EQ(hdf5_kept.id.get(), -1);
    }
}

TEST_F(Hdf5Reader, ShapesOfOneFrameTrailingOneAndFourDimensions)
{
    const auto img = load_npy(fixture("img_i32.npy"));
    current_slab = 5;
    slab_thickness = 3;
    ASSERT_EQ(read_file(fixture("shapes.h5"), "/s/one_frame"), 1);
    EXPECT_EQ(current_slab, 0);
    EXPECT_EQ(slab_thickness, 1);
    EXPECT_EQ(total_slabs, 1);
    EXPECT_EQ(pixels(marimage), as_int32_bits(img));

    reset_reader_state();
    slab_thickness = 4;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("shapes.h5"), "/s/trailing_one"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: dims[2]: 1 Slab Thick: 4\n"), std::string::npos) << err;
    EXPECT_EQ(slab_thickness, 1);
    EXPECT_EQ(total_slabs, 1);
    EXPECT_EQ(marimage.total_pixels_x, 40);
    EXPECT_EQ(marimage.total_pixels_y, 24);
    EXPECT_EQ(pixels(marimage), as_int32_bits(img));

    reset_reader_state();
    current_slab = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("shapes.h5"), "/s/four_d"), 1);
    const std::string err4 = testing::internal::GetCapturedStderr();
    EXPECT_NE(err4.find("Dimensions: 1 x 5 x 24 x 40\n"), std::string::npos) << err4;
    EXPECT_EQ(total_slabs, 5);
    auto expect = as_int32_bits(img);
    for (auto &v : expect) v += 2;
    EXPECT_EQ(pixels(marimage), expect);
    // Averaging frames 1..4 of the 4-D set: the mean of img+1 .. img+4 is img+2.5, rounded to even.
    current_slab = 1;
    slab_thickness = 4;
    slab_combine_sum = 0;
    ASSERT_EQ(read_file(fixture("shapes.h5"), "/s/four_d"), 1);
    for (size_t i = 0; i < img.size(); i++) ASSERT_EQ(marimage.data[i], int32_t(std::nearbyint(img[i] + 2.5)));
}

TEST_F(Hdf5Reader, SlabRangeChecks)
{
    struct Case {
        int slab, thick;
        const char *message;
    } cases[] = {{9, 3, "WARNING: current_slab + slab_thickness > total_slabs\n"},
                 {10, 1, "WARNING: Bad slab value. Range is 1 - 10\n"},
                 {-1, 1, "WARNING: Bad slab value. Range is 1 - 10\n"},
                 {0, 0, "WARNING: Bad slab thickness. Range is 1 - 10\n"},
                 {0, 11, "WARNING: Bad slab thickness. Range is 1 - 10\n"}};
    for (const auto &c : cases) {
        reset_reader_state();
        current_slab = c.slab;
        slab_thickness = c.thick;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_file(fixture("stack_u16.h5")), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.slab << "/" << c.thick << ": " << err;
    }
}

TEST_F(Hdf5Reader, StackReadsAndReusesTheOpenFile)
{
    current_slab = 4;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("stack100.h5")), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Reading slab 5 of 100"), std::string::npos) << err;
    EXPECT_FLOAT_EQ(marimage.lambda, 1.25f);
    EXPECT_EQ(marimage.data[0], 4 * 24);
    const hid_t id = hdf5_kept.id.get();
    ASSERT_GE(id, 0);
    ASSERT_NE(hdf5_header_listing(), nullptr);
    const std::string listing = hdf5_header_listing();

    marimage.lambda = 0.5f;  // left in the record by another image
    current_slab = 5;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("stack100.h5")), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Reading slab 6 of 100"), std::string::npos) << err;
    EXPECT_EQ(hdf5_kept.id.get(), id);
    EXPECT_FLOAT_EQ(marimage.lambda, 1.25f);  // the metadata apply to the file kept open too
    EXPECT_EQ(marimage.data[0], 5 * 24);
    EXPECT_STREQ(hdf5_header_listing(), listing.c_str());

    slab_thickness = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("stack100.h5")), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Reading slabs 6-7 of 100"), std::string::npos) << err;
    EXPECT_EQ(marimage.data[1], 5 * 24 + 1 + 6 * 24 + 1);
}

// A file whose path is longer than any fixed name buffer is kept open and
// reused like any other, and its messages name it.
TEST_F(Hdf5Reader, AFileOfALongPathIsReusedAndNamed)
{
    scratch_dir root{"/tmp/vesk_h5_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    std::string folder = root.path();
    while (folder.size() < 1400) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << strerror(errno);
    }
    const std::string path = folder + "/stack100.h5";
    ASSERT_TRUE(copy_file(fixture("stack100.h5"), path));
    current_slab = 2;
    ASSERT_EQ(read_file(path), 1);
    EXPECT_EQ(marimage.data[0], 2 * 24);
    const hid_t id = hdf5_kept.id.get();
    ASSERT_GE(id, 0);
    EXPECT_EQ(hdf5_kept.name, path);
    current_slab = 3;
    ASSERT_EQ(read_file(path), 1);
    EXPECT_EQ(hdf5_kept.id.get(), id);  // not opened again
    EXPECT_EQ(marimage.data[0], 3 * 24);

    // A pick that cannot be read names the file it was picked in.
    snprintf(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, "/no/such/data");
    dataset_from_info_list = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(path), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("picked in the listing of " + path), std::string::npos) << err;
}

TEST_F(Hdf5Reader, UnsignedSixteenBitGapsAndTheDectrisOptions)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u16.npy"), &shape);
    const size_t w = shape[2];
    // Deflate only: 65535 stays.
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    EXPECT_EQ(marimage.data[10 * w], 65535);
    EXPECT_FALSE(hdf5_kept.signed16);
    reset_reader_state();
    dectris_kludge = 1;
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    EXPECT_EQ(marimage.data[10 * w], -1);
    reset_reader_state();
    no_dectris_kludge = 1;
    ASSERT_EQ(read_file(fixture("filters.h5"), "/f/bslz4_u16"), 1);
    EXPECT_EQ(marimage.data[10 * w], 65535);
    EXPECT_EQ(marimage.data[0], int32_t(all[0]));
}

TEST_F(Hdf5Reader, MetadataFromANexusFile)
{
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9762f);
    EXPECT_FLOAT_EQ(marimage.distance, 150.0f);  // metres below 1
    EXPECT_DOUBLE_EQ(pixel_size, 0.075);         // metres below 0.01
    EXPECT_DOUBLE_EQ(beam_x_px, 20.5);
    EXPECT_DOUBLE_EQ(beam_y_px, 11.25);

    // Fixed values are kept.
    reset_reader_state();
    wavelength_fixed = 1;
    wavelength = 1.54;
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    EXPECT_FLOAT_EQ(marimage.lambda, 1.54f);

    // A wavelength of 25 is refused and the energy in eV is used; a huge saturation saturates.
    reset_reader_state();
    ASSERT_EQ(read_file(fixture("metadata.h5")), 1);
    EXPECT_NEAR(marimage.lambda, 1.0, 1e-5);  // the listing shows 12398.4 ("%g")
    EXPECT_EQ(overload_value, 2147483647);
}

TEST_F(Hdf5Reader, EigerMasterReadsItsFirstDataFileNotTheFlatField)
{
    std::vector<size_t> shape;
    const auto frames = load_npy(fixture("eiger_frames.npy"), &shape);
    const size_t n = shape[1] * shape[2];
    current_slab = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("eiger_master.h5")), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Found Dataset /entry/data/data_000001"), std::string::npos) << err;
    EXPECT_EQ(total_slabs, 4);
    EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(frames, 2, n)));
    EXPECT_FLOAT_EQ(marimage.lambda, 1.0332f);
    EXPECT_FLOAT_EQ(marimage.distance, 200.0f);
    EXPECT_DOUBLE_EQ(pixel_size, 0.075);
    EXPECT_DOUBLE_EQ(beam_x_px, 19.0);
    EXPECT_DOUBLE_EQ(beam_y_px, 12.0);
    EXPECT_EQ(overload_value, 2147483647);  // 4294967295 saturates
    // The second data file through the listing's link line.
    reset_reader_state();
    current_slab = 1;
    ASSERT_EQ(read_file(fixture("eiger_master.h5"), "/entry/data/data_000002"), 1);
    EXPECT_EQ(total_slabs, 2);
    EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(frames, 5, n)));
}

TEST_F(Hdf5Reader, DataSetChoice)
{
    const auto img = as_int32_bits(load_npy(fixture("img_i32.npy")));
    // Only a soft link at a candidate path.
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("softlink.h5")), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Found Dataset /entry/data/data\n"), std::string::npos) << err;
    EXPECT_EQ(pixels(marimage), img);

    // No candidate: the first listed image-like data set.
    reset_reader_state();
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("shapes.h5")), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trying to open dataset: /s/four_d\n"), std::string::npos) << err;

    // A root-level data set in a file with nothing else image-like: still found.
    reset_reader_state();
    ASSERT_EQ(read_file(fixture("root_only.h5")), 1);
    EXPECT_EQ(pixels(marimage), img);

    // A candidate without its leading "/" is opened only directly, in debug
    // mode. Otherwise the listing never holds it: the data set named is not
    // in the file, and the read is refused, no other data set read in its
    // place (neither the guess nor a later candidate).
    reset_reader_state();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("types.h5"), "t/i32"), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Found Dataset"), std::string::npos) << err;
    EXPECT_EQ(err.find("Trying to open dataset: "), std::string::npos) << err;
    EXPECT_NE(err.find("Vesk: can not read the HDF5 dataset t/i32 named by -hdf5dataset in " +
                       fixture("types.h5") + ": it is not in the file (its paths begin with \"/\")."),
              std::string::npos)
        << err;
    reset_reader_state();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("softlink.h5"), "/entry/data/absent"), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Found Dataset"), std::string::npos) << err;
    EXPECT_NE(err.find("/entry/data/absent named by -hdf5dataset in " + fixture("softlink.h5") +
                       ": it is not in the file.\n"),
              std::string::npos)
        << err;
    reset_reader_state();
    debug_mode = 1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("types.h5"), "t/i32"), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Found Dataset t/i32\n"), std::string::npos) << err;

    // From the Info window's list, only slot 0 is tried among the candidates.
    reset_reader_state();
    dataset_from_info_list = 1;
    snprintf(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, "/f/lzf");
    snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "/f/lz4");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("filters.h5")), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Found Dataset /f/lzf\n"), std::string::npos) << err;
    reset_reader_state();
    dataset_from_info_list = 1;
    snprintf(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, "/no/such");
    snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "/f/lz4");
    // A pick that cannot be read fails, naming it: no other data set in its place.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("filters.h5")), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Found Dataset /f/lz4"), std::string::npos) << err;
    EXPECT_EQ(err.find("Trying to open dataset:"), std::string::npos) << err;
    EXPECT_NE(err.find("/no/such"), std::string::npos) << err;
    EXPECT_EQ(hdf5_kept.id.get(), -1);

    // Nothing to open at all.
    reset_reader_state();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("only_group.h5")), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vesk: can not open HDF5 dataset.\n"), std::string::npos) << err;
    EXPECT_EQ(hdf5_kept.id.get(), -1);
}

TEST_F(Hdf5Reader, GroupSumFileOfAnotherSizeIsRefused)
{
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture("img_16x20.h5"), nullptr, &mar2), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vesk: error: file1: 40 x 24, file2: 20 x 16\n"), std::string::npos) << err;
    reset_reader_state();
    ASSERT_EQ(read_file(fixture("stack_u16.h5")), 1);
    const auto first = pixels(marimage);
    current_slab = 0;
    EXPECT_EQ(read_file(fixture("stack_u16.h5"), nullptr, &mar2), 1);
    EXPECT_EQ(pixels(mar2), first);
}

TEST_F(Hdf5Reader, FileThroughADecompressionCommandOpensFromMemory)
{
    const std::string gz = fixture_dir() + "/stack_u16.h5.gz";
    const std::string cmd = "gzip -c '" + fixture("stack_u16.h5") + "' > '" + gz + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("gzip", "gzip", "-dc", gz.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    image_file f;
    f.file = fdopen(fds[0], "rb");
    f.kind = 2;
    f.child = child;
    // The dispatcher's detection has consumed the head already.
    f.head_len = fread(f.head, 1, 64, f.file);
    current_slab = 6;
    ASSERT_EQ(read_hdf5_image(gz.c_str(), &marimage, &f), 1);
    EXPECT_EQ(f.file, nullptr);
    const auto all = load_npy(fixture("stack_u16.npy"));
    const size_t n = 24 * 40;
    for (size_t i = 0; i < n; i++) ASSERT_EQ(marimage.data[i], int32_t(all[6 * n + i])) << i;
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9762f);
    // Stepping to the next frame reuses the file image in memory.
    current_slab = 7;
    image_file again;
    ASSERT_EQ(read_hdf5_image(gz.c_str(), &marimage, &again), 1);
    EXPECT_EQ(marimage.data[5 * 40 + 7], 1007);
}

TEST_F(Hdf5Reader, PackedImageInAnOpaqueDataSet)
{
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("ccp4_opaque.h5")), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trying to open dataset: /pck/image\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Read Opaque data here."), std::string::npos) << err;
    EXPECT_EQ(marimage.total_pixels_x, 2463);
    EXPECT_EQ(marimage.total_pixels_y, 2527);
    EXPECT_EQ(pixels(marimage), as_int32_bits(load_npy(fixture("ccp4_image.npy"))));
}

TEST_F(Hdf5Reader, MissingFileAndNonHdf5File)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file(fixture_dir() + "/does_not_exist.h5"), -1);
    EXPECT_EQ(read_file(fixture("stack_u16.npy")), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Vesk: can not open HDF5 file"), std::string::npos) << err;
    EXPECT_TRUE(hdf5_kept.name.empty());
    unsigned char h5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'}, h4[4] = {0x0e, 0x03, 0x13, 0x01};
    EXPECT_EQ(is_hdf5_signature(h5), 1);
    EXPECT_EQ(is_hdf4_signature(h4), 1);
    h5[3] = 'X';
    EXPECT_EQ(is_hdf5_signature(h5), 0);
    EXPECT_EQ(is_hdf4_signature(h5), 0);
}

TEST_F(Hdf5Reader, ThroughTheReaderDispatchPlainAndCompressed)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("stack_u32.npy"), &shape);
    const size_t n = shape[1] * shape[2];
    // An lz4-compressed Eiger-like file arrives through "lz4 -dc" and is opened from memory.
    const std::string src = fixture("dispatch_bslz4.h5");
    const std::string lz = src + ".lz4";
    ASSERT_EQ(system(("lz4 -q -f '" + src + "' '" + lz + "'").c_str()), 0);
    for (const std::string &name : {src, lz}) {
        reset_reader_state();
        current_slab = 8;
        const long before = hdf5_direct_chunk_reads;
        ASSERT_EQ(read_image(name.c_str(), &marimage), 1) << name;
        EXPECT_EQ(hdf5_direct_chunk_reads - before, 1) << name;
        EXPECT_EQ(total_slabs, 10);
        EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(all, 8, n))) << name;
    }
    EXPECT_GT(hdf5_kept.image.capacity(), 0u);  // the compressed one was opened from memory
    // The listing is the header the loader prints for HDF5 images, once
    // the post-load step has made it the image's on screen.
    hdf5_listing_shown();
    testing::internal::CaptureStderr();
    print_shown_header();
    const std::string header = testing::internal::GetCapturedStderr();
    EXPECT_NE(header.find("/entry/data/data = 10 x 24 x 40, H5T_STD_U32LE, H5Z_FILTER_BITSHUFFLE\n"),
              std::string::npos)
        << header;
}

// A file of megabytes arrives from its decompression command in many blocks;
// the memory it is opened from keeps every one of them as the buffer grows.
TEST_F(Hdf5Reader, ALargeCompressedFileIsKeptWholeInMemory)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("dispatch_large.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const size_t n = shape[1] * shape[2];
    const scratch_dir dir("/tmp/vesk_large_gz_XXXXXX");
    ASSERT_TRUE(dir);
    const std::string gz = dir.file("large.h5.gz");
    ASSERT_EQ(system(("gzip -1 -c '" + fixture("dispatch_large.h5") + "' > '" + gz + "'").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(fixture("dispatch_large.h5").c_str(), &st), 0);
    for (int frame : {3, 0}) {
        reset_reader_state();
        current_slab = frame;
        ASSERT_EQ(read_image(gz.c_str(), &marimage), 1) << frame;
        EXPECT_EQ(total_slabs, 4);
        EXPECT_EQ(marimage.total_pixels_x, int(shape[2]));
        EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(all, size_t(frame), n))) << frame;
    }
    EXPECT_GE(hdf5_kept.image.capacity(), size_t(st.st_size));  // opened from memory, all of it
    hdf5_close_file();
}

// A master's data files are looked for beside it, then in the working
// directory, as libhdf5 looks for them. The working directory holds a file
// of the same name with other frames (the collection's second data file):
// it is read where none is beside the master, as h5py reads it, and never
// taken for a damaged one there (the first file found is the link's).
TEST_F(Hdf5Reader, ExternalDataFromTheMastersFolderThenTheWorkingFolder)
{
    std::vector<size_t> shape;
    const auto frames = load_npy(fixture("eiger_frames.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const size_t n = shape[1] * shape[2];
    scratch_dir root{"/tmp/vesk_h5_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    const std::string elsewhere = root.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The second data file's frames under the first one's name.
    ASSERT_TRUE(copy_file(fixture("eiger_data_000002.h5"), elsewhere + "/eiger_data_000001.h5"));

    struct data_case {
        const char *what;
        long keep;         // bytes of the data file beside the master: -1 none, 0 all of it
        const char *text;  // written in its place when not null
    };
    const data_case cases[] = {
        {"a whole data file", 0, nullptr},
        {"a missing data file", -1, nullptr},
        {"a data file cut short", 3000, nullptr},
        {"a data file that is no HDF5 file", -1, "not an HDF5 file\n"},
    };
    int k = 0;
    for (const data_case &c : cases) {
        const std::string folder = root.path() + "/m" + std::to_string(k++);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(copy_file(fixture("eiger_master.h5"), folder + "/eiger_master.h5"));
        const std::string data = folder + "/eiger_data_000001.h5";
        if (c.keep >= 0) {
            ASSERT_TRUE(copy_file(fixture("eiger_data_000001.h5"), data, c.keep ? size_t(c.keep) : SIZE_MAX));
        }
        if (c.text) {
            FILE *f = fopen(data.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.text, f);
            fclose(f);
        }
        reset_reader_state();
        int result = 0;
        std::string err;
        in_folder(elsewhere, [&] {
            testing::internal::CaptureStderr();
            result = read_file(folder + "/eiger_master.h5");
            err = testing::internal::GetCapturedStderr();
        });
        if (c.keep == 0) {
            ASSERT_EQ(result, 1) << c.what << ": " << err;
            EXPECT_EQ(total_slabs, 4) << c.what;
            EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(frames, 0, n))) << c.what;
        } else if (c.keep < 0 && !c.text) {
            // The working directory's: frames 5 and 6 of the collection.
            ASSERT_EQ(result, 1) << c.what << ": " << err;
            EXPECT_EQ(total_slabs, 2) << c.what;
            EXPECT_EQ(pixels(marimage), as_int32_bits(frame_of(frames, 4, n))) << c.what;
        } else {
            EXPECT_EQ(result, -1) << c.what << ": the frames shown are another folder's";
            EXPECT_NE(err.find("eiger_data_000001.h5"), std::string::npos) << c.what << ": " << err;
        }
    }
}

// A value typed (without Fix) on an HDF5 master stays while the loads stay in
// that file; a file that comes after another takes its own metadata, also
// over values typed on the file before it; a file without geometry keeps the
// wavelength and pixel size in force and the distance of 100 mm a header
// without one is given. The expected numbers are the fixtures' own
// (scripts/make-fixtures-hdf5.py: the master's wavelength 1.0332 A, distance
// 0.2 m, pixel 75 um; stack_u16.h5's 0.9762 A and 0.15 m; softlink.h5 holds
// no geometry).
TEST_F(Hdf5Reader, TypedValuesStayWithinTheFileAndGeometryCarriesOver)
{
    scratch_dir root{"/tmp/vesk_h5_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    for (const char *name : {"eiger_master.h5", "eiger_data_000001.h5", "eiger_data_000002.h5", "softlink.h5"})
        ASSERT_TRUE(copy_file(fixture(name), root.path() + "/" + name)) << name;
    const std::string master = root.path() + "/eiger_master.h5", plain = root.path() + "/softlink.h5";
    const std::string stack = fixture("stack_u16.h5");
    const std::string smv = root.path() + "/other_001.img", bare = root.path() + "/bare_001.img";
    const auto write_smv = [](const std::string &path, const std::string &keys) {
        std::string header = "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
                             "SIZE1=8;\nSIZE2=6;\n" +
                             keys + "}\f\n";
        header.resize(512, ' ');
        header.append(8 * 6 * 2, '\1');
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(header.data(), 1, header.size(), f), header.size());
        fclose(f);
    };
    write_smv(smv, "WAVELENGTH=1.1;\nPIXEL_SIZE=0.1;\nDISTANCE=300;\n");
    write_smv(bare, "");

    reset_startup_values();
    reset_reader_state();
    beam_center_file_enabled = 0;
    struct step {
        const char *what;
        const std::string *file;
        int slab;                 // 0-based, -1: as it is
        double typed_wavelength;  // > 0: typed before the load
        double typed_distance;    // > 0: typed before the load
        double wavelength;        // expected after it
        double distance;
        double pixel;
    };
    const step steps[] = {
        {"the master", &master, 0, 0, 0, 1.0332, 200, 0.075},
        {"slab 2 after a typed wavelength", &master, 1, 0.8, 0, 0.8, 200, 0.075},
        {"slab 3 after a typed distance", &master, 2, 0, 250, 0.8, 250, 0.075},
        {"slab 4", &master, 3, 0, 0, 0.8, 250, 0.075},
        {"another HDF5 file after typed values", &stack, -1, 0, 260, 0.9762, 150, 0.075},
        {"the master after another HDF5 file", &master, 0, 0, 0, 1.0332, 200, 0.075},
        {"an SMV image", &smv, -1, 0, 0, 1.1, 300, 0.1},
        {"the master after the SMV", &master, 0, 0, 0, 1.0332, 200, 0.075},
        {"an HDF5 file without geometry", &plain, -1, 0, 0, 1.0332, 100, 0.075},
        {"an SMV without geometry", &bare, -1, 0, 0, 1.0332, 100, 0.075},
    };
    for (const step &s : steps) {
        if (s.slab >= 0) current_slab = s.slab;
        // As the Settings window takes a typed value.
        if (s.typed_wavelength > 0) {
            wavelength = s.typed_wavelength;
            current_image.read.wavelength_from = VALUE_FROM_USER;
        }
        if (s.typed_distance > 0) {
            crystal_distance = s.typed_distance;
            current_image.read.distance_from = VALUE_FROM_USER;
        }
        testing::internal::CaptureStderr();
        const int r = load_image_file(s.file->c_str(), &marimage);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 1) << s.what << ": " << err;
        EXPECT_NEAR(wavelength, s.wavelength, 1e-4) << s.what;
        EXPECT_NEAR(crystal_distance, s.distance, 1e-3) << s.what;
        EXPECT_NEAR(pixel_size, s.pixel, 1e-6) << s.what;
        if (s.slab >= 0 && s.file == &master) {
            EXPECT_EQ(current_slab, s.slab) << s.what;
        }
    }
    reset_startup_values();
}

}  // namespace test_hdf5_reader
