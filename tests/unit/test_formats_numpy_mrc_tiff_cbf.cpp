// numpy, MRC, TIFF, CBF (CBFlib) and mini-CBF readers, against files written
// by numpy, PIL, fabio and hand-made headers (scripts/make-fixtures-fmt2.py).
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/cbf.h"
#include "imagefiles/image_file.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/numpy_mrc_tiff.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include "file_contents.h"

#include "generated_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// CBFlib's parser leaks the half-built tree of a damaged file; that is the
// library's, not ours, and must not fail the sanitizer build.
extern "C" const char *__lsan_default_suppressions() { return "leak:libcbf.so\n"; }

namespace test_formats_numpy_mrc_tiff_cbf {

namespace {

// The function-local static makes generated::fixtures run once per process, on the first call;
// later calls only copy the stored path.
std::string fixture_dir()
{
    static const std::string dir = generated::fixtures("fmt2");
    return dir;
}

// Every test names its fixture relative to this directory, so the first use of fx can also be what
// triggers the generation.
std::string fx(const char *name) { return fixture_dir() + "/" + name; }

// Opens a file as the dispatcher hands it on: stream plus up to 512 head bytes.
bool open_for_reader(const std::string &path, image_file *f)
{
    *f = image_file();
    // Starting from a fresh image_file above means that nothing from an earlier open survives. On
    // failure the function returns false with no stream to close.
    f->file = fopen(path.c_str(), "rb");
    if (!f->file) return false;
    f->kind = 1;
    // The read moves the stream past the head bytes, so a reader must take those bytes from head
    // before it continues from file. A file shorter than IMAGE_HEAD_SIZE simply gives a smaller
    // head_len, and an empty one gives 0.
    f->head_len = fread(f->head, 1, IMAGE_HEAD_SIZE, f->file);
    // The terminator goes behind the last byte read, so head needs room for IMAGE_HEAD_SIZE + 1
    // bytes when the file fills it.
    f->head[f->head_len] = 0;
    return true;
}

std::vector<int32_t> pixels(const image_record &rec)
{
    // Both dimensions are widened to size_t before they are multiplied, so a large image cannot
    // overflow int. The result is a copy, which stays valid when the next read overwrites the
    // record's data.
    return std::vector<int32_t>(rec.data, rec.data + size_t(rec.total_pixels_x) * size_t(rec.total_pixels_y));
}

// The readers take their options from program globals and leave much of their result there
// (file_type, overload_value, the beam centre, header_text). The fixture therefore sets that state
// before each test and puts the options back afterwards.
class FormatReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Called for its side effect: the fixtures exist before the test body begins to capture
        // stderr or to open files.
        fixture_dir();
        reset_startup_values();
        total_slabs = 1;
        overload_value = 0;
        header_text[0] = 0;
        // With a zero size, the dimensions left by an earlier test cannot pass for the result of
        // this one.
        marimage.total_pixels_x = marimage.total_pixels_y = 0;
    }
    // Undoes the options that tests in this class change, so that tests outside it, which do not
    // run SetUp, do not inherit a scale, a byte swap or a slab choice.
    void TearDown() override
    {
        pixel_iscale = 1.0;
        pixel_offset = 0;
        swap_bytes = 0;
        verbose_mode = 0;
        current_slab = 0;
        slab_thickness = 1;
    }

    // Runs one reader the way the dispatcher would: open, read, close, with the stream closed
    // whatever the reader answers. Passing &mar2 as rec reads a further group member, while
    // marimage keeps the first.
    int read_with(int (*reader)(const char *, image_record *, image_file *), const char *name,
                  image_record *rec = &marimage)
    {
        image_file f;
        std::string path = fx(name);
        // A fixture that cannot be opened gives -2, not the readers' own -1, so a missing file
        // cannot pass as a correct refusal.
        if (!open_for_reader(path, &f)) return -2;
        int r = reader(path.c_str(), rec, &f);
        close_image_file(path.c_str(), &f);
        return r;
    }
    // The same open, read and close steps for the TIFF reader, again with -2 for a file that does
    // not open.
    int read_tiff(const char *name)
    {
        image_file f;
        std::string path = fx(name);
        if (!open_for_reader(path, &f)) return -2;
        int r = read_tiff_image(path.c_str(), &marimage, &f);
        close_image_file(path.c_str(), &f);
        return r;
    }
    // CBF takes two steps: the header text is collected from the open stream, then the stream is
    // closed and the image is read again by path. header_text carries the comment lines from the
    // first step to the second, so the order matters.
    int read_cbf(const std::string &path)
    {
        image_file f;
        if (!open_for_reader(path, &f)) return -2;
        char line[CBF_LINE_SIZE];
        read_cbf_header(&f, header_text, line);
        close_image_file(path.c_str(), &f);
        return read_cbf_image(path.c_str(), &marimage, header_text);
    }
};

// ---------------------------------------------------------------------------
// numpy

TEST_F(FormatReaders, NumpyShowsTheArrayAsNumpyIndexesIt)
{
    // The last axis of the array becomes the width and the one before it the height. For shape (3,
    // 5) that is w = 5 and h = 3, with pixel (x, y) at values[y * 5 + x].
    struct Case {
        const char *file;
        int w, h;
        std::vector<int32_t> values;
    } cases[] = {
        // C order (3, 5): five pixels per row.
        {"c_u2.npy", 5, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        // Fortran order: stored column by column, shown like the C-order array.
        {"f_i4.npy", 5, 3, {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}},
        // (2, 3, 4): the first 3 x 4 frame.
        {"c_3d_u1.npy", 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // Format versions 2 and 3 carry a 32-bit header length.
        {"v2_f4.npy", 3, 2, {1, 2, 3, 4, 5, -6}},
        {"v3_u2.npy", 3, 2, {10, 11, 12, 13, 14, 15}},
    };
    for (const auto &c : cases) {
        // ASSERT, not EXPECT, because the size and pixel checks below would otherwise look at the
        // image of the previous case.
        ASSERT_EQ(read_with(read_numpy_image, c.file), 1) << c.file;
        EXPECT_EQ(file_type, 16);
        EXPECT_EQ(marimage.total_pixels_x, c.w) << c.file;
        EXPECT_EQ(marimage.total_pixels_y, c.h) << c.file;
        EXPECT_EQ(pixels(marimage), c.values) << c.file;
    }
}

TEST_F(FormatReaders, NumpyElementTypesAndScaling)
{
    // Integers are scaled as (value + offset) * iscale: 70000 gives (70000 + 1) * 2 = 140002, and
    // -2 gives (-2 + 1) * 2 = -2. The float rows give 5 where the integer rows give 4, because the
    // fraction takes part in the scaling and is dropped only afterwards.
    struct Case {
        const char *file;
        std::vector<int32_t> plain, scaled;  // scaled: -offset 1 -iscale 2
    } cases[] = {
        {"t_f8.npy", {1, -2, 3, -40000, 70000, 6}, {5, -3, 8, -79998, 140003, 14}},
        {"t_f4.npy", {1, -2, 3, -40000, 70000, 6}, {5, -3, 8, -79998, 140003, 14}},
        {"t_i8.npy", {1, -2, 3, -40000, 70000, 6}, {4, -2, 8, -79998, 140002, 14}},
        {"t_i4.npy", {1, -2, 3, -40000, 70000, 6}, {4, -2, 8, -79998, 140002, 14}},
        {"t_i2.npy", {1, -2, 3, -4, 100, 6}, {4, -2, 8, -6, 202, 14}},
        {"t_i1.npy", {1, -2, 3, -4, 100, 6}, {4, -2, 8, -6, 202, 14}},
        {"t_u8.npy", {1, 2, 3, 40000, 70000, 6}, {4, 6, 8, 80002, 140002, 14}},
        {"t_u4.npy", {1, 2, 3, 40000, 70000, 6}, {4, 6, 8, 80002, 140002, 14}},
        {"t_u2.npy", {1, 2, 3, 4, 200, 6}, {4, 6, 8, 10, 402, 14}},
        {"t_u1.npy", {1, 2, 3, 4, 200, 6}, {4, 6, 8, 10, 402, 14}},
    };
    for (const auto &c : cases) {
        // The previous round left a scale of 2 and an offset of 1 behind, so the plain read has to
        // start by clearing them.
        pixel_iscale = 1.0;
        pixel_offset = 0;
        ASSERT_EQ(read_with(read_numpy_image, c.file), 1) << c.file;
        EXPECT_EQ(pixels(marimage), c.plain) << c.file;
        pixel_iscale = 2.0;
        pixel_offset = 1;
        ASSERT_EQ(read_with(read_numpy_image, c.file), 1) << c.file;
        EXPECT_EQ(pixels(marimage), c.scaled) << c.file;
    }
}

TEST_F(FormatReaders, NumpyBigEndianIsReversedPerElementAndSwapInvertsIt)
{
    ASSERT_EQ(read_with(read_numpy_image, "be_i2.npy"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{1, -2, 300, -32768}));
    ASSERT_EQ(read_with(read_numpy_image, "be_i4.npy"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{70000, -70000, 1, -1}));
    ASSERT_EQ(read_with(read_numpy_image, "be_f4.npy"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{1, -2, 1000000, 3}));
    // With -swap the big-endian '>i2' bytes are taken as they stand.
    swap_bytes = 1;
    // Each value is the one above with its two bytes exchanged: 1 is 00 01 and reads as 0x0100 =
    // 256, -2 is FF FE and reads as 0xFEFF = -257, and 300 is 01 2C and reads as 0x2C01 = 11265.
    ASSERT_EQ(read_with(read_numpy_image, "be_i2.npy"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{256, -257, 11265, 128}));
}

TEST_F(FormatReaders, NumpyHeaderListingReplacesTheHeaderText)
{
    // The old text must be gone after the read. The check below uses rfind with position 0, which
    // can match only at the very start, so a listing appended behind "name" would fail.
    strcpy(header_text, "name\n\n");
    ASSERT_EQ(read_with(read_numpy_image, "c_u2.npy"), 1);
    EXPECT_EQ(
        std::string(header_text)
            .rfind("NUMPY 1.0\n118\n{\n'descr': '<u2',\n 'fortran_order': False,\n 'shape': (3, 5), }    \n", 0),
        0u)
        << header_text;
}

TEST_F(FormatReaders, NumpyRefusesBrokenFiles)
{
    // The list ends with an MRC file, which is not a numpy file at all. Each refusal must also say
    // something on stderr, since -1 alone would leave the user without a reason.
    for (const char *file : {"short_data.npy", "complex.npy", "huge_shape.npy", "large_shape_short_file.npy",
                             "no_shape.npy", "f4.mrc"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_with(read_numpy_image, file), -1) << file;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()) << file;
    }
    // A group member of another size is refused with the "file1" message.
    ASSERT_EQ(read_with(read_numpy_image, "c_u2.npy"), 1);
    testing::internal::CaptureStderr();
    // marimage holds the 5 x 3 array from the line above and serves as the reference size; the 3 x
    // 2 array read into mar2 does not match it.
    EXPECT_EQ(read_with(read_numpy_image, "t_i4.npy", &mar2), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vesk: error: file1: 5 x 3, file2: 3 x 2"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// MRC

TEST_F(FormatReaders, MrcFloatsRoundHalvesToEvenAndHeaderIsListed)
{
    // A slab choice that is out of range for a file with one section. It must be dropped without
    // an error, as the checks after the read show.
    current_slab = 3;
    slab_thickness = 5;
    ASSERT_EQ(read_with(read_mrc_image, "f4.mrc"), 1);
    EXPECT_EQ(file_type, 22);
    EXPECT_EQ(marimage.total_pixels_x, 4);
    EXPECT_EQ(marimage.total_pixels_y, 3);
    // The first two stored values are 2.5 and 3.5: they become 2 and 4, each going to its even
    // neighbour. Rounding halves upwards would give 3 for the first.
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{2, 4, -2, 1, 0, 2, 100, -8, 9, 10, 11, 12}));
    // A single section resets the slab choice.
    EXPECT_EQ(current_slab, 0);
    EXPECT_EQ(slab_thickness, 1);
    EXPECT_EQ(total_slabs, 1);
    std::string h = header_text;
    EXPECT_EQ(h.rfind("\n         NX     4\n         NY     3\n", 0), 0u) << h;
    EXPECT_NE(h.find("      CELLA    10.000    20.000    30.000 \n"), std::string::npos) << h;
    EXPECT_NE(h.find("        MAP   MAP \n"), std::string::npos) << h;
    EXPECT_NE(h.find("     MACHST  0x44 0x44 0 0\n"), std::string::npos) << h;
    EXPECT_NE(h.find("      NLABL     2\nfirst label\nsecond\n"), std::string::npos) << h;
    // With scaling: 2.5 x 2 = 5.
    pixel_iscale = 2.0;
    // The scale is applied before the rounding: 2.5 * 2 = 5 and 3.5 * 2 = 7. Rounding first would
    // give 4 and 8.
    ASSERT_EQ(read_with(read_mrc_image, "f4.mrc"), 1);
    EXPECT_EQ(marimage.data[0], 5);
    EXPECT_EQ(marimage.data[1], 7);
}

TEST_F(FormatReaders, MrcSlabsAreCheckedAndSummed)
{
    // Slabs count from 0 and the range must end within the file's 10 sections: 8 + 3 = 11 is
    // refused, while 8 + 2 = 10 below is just accepted.
    current_slab = 8;
    slab_thickness = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_with(read_mrc_image, "stack_i2.mrc"), -1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("WARNING: current_slab + slab_thickness > total_slabs\n"),
        std::string::npos);
    slab_thickness = 2;
    ASSERT_EQ(read_with(read_mrc_image, "stack_i2.mrc"), 1);
    EXPECT_EQ(total_slabs, 10);
    // Slabs 8 and 9 are added pixel by pixel. Their first pixels are 800 and 900, which gives
    // 1700, and each further pixel is one higher in both sections, so the sums rise by 2.
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{1700, 1702, 1704, 1706, 1708, 1710}));
    // With ten sections the last valid index is 9, so 10 is one past the end. The message counts
    // from 1 for the user, hence its range of 1 - 10.
    current_slab = 10;
    slab_thickness = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_with(read_mrc_image, "stack_i2.mrc"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: Bad slab value. Range is 1 - 10\n"),
              std::string::npos);
    // Float sections add up before rounding: (0.5 + i) + (1.5 + i).
    current_slab = 0;
    slab_thickness = 2;
    ASSERT_EQ(read_with(read_mrc_image, "stack_f4.mrc"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{2, 4, 6, 8, 10, 12}));
    // Integer sections with scaling round halves to even: 0, 0.5, 1, 1.5, 2, 2.5.
    slab_thickness = 1;
    pixel_iscale = 0.5;
    ASSERT_EQ(read_with(read_mrc_image, "stack_i2.mrc"), 1);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{0, 0, 1, 2, 2, 2}));
}

TEST_F(FormatReaders, MrcByteOrderFollowsTheStampAndTheElementSize)
{
    // The 16-bit rows hold values that tell signed from unsigned: 40000 and 65535 would turn
    // negative if read as signed, and -5 would become 65531 if read as unsigned. The one-byte row
    // is signed as well, hence -128.
    struct Case {
        const char *file;
        std::vector<int32_t> values;
    } cases[] = {
        {"be_u2.mrc", {1, 40000, 65535, 2, 3, 4}},
        {"be_f4.mrc", {1, -3, 100000, 2, 3, 4}},
        {"be_nostamp_i2.mrc", {-5, 300, 7, 8, 9, -32768}},
        // The 512-byte extended header is skipped.
        {"ext_i1.mrc", {-1, -128, 127, 0, 5, 6}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(read_with(read_mrc_image, c.file), 1) << c.file;
        EXPECT_EQ(marimage.total_pixels_x, 3) << c.file;
        EXPECT_EQ(pixels(marimage), c.values) << c.file;
    }
    // header_text still holds the listing of the last case, so this check depends on ext_i1.mrc
    // staying at the end of the table.
    EXPECT_NE(std::string(header_text).find("     NSYMBT   512\n"), std::string::npos);
}

TEST_F(FormatReaders, MrcRefusesWhatTheFileCannotHold)
{
    // The numpy file at the end stands for input that is not MRC at all; like the damaged ones, it
    // has to give -1 and a message.
    for (const char *file : {"short.mrc", "complex.mrc", "bad_nsymbt.mrc", "c_u2.npy"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_with(read_mrc_image, file), -1) << file;
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << file;
    }
}

// ---------------------------------------------------------------------------
// TIFF

TEST_F(FormatReaders, TiffSampleLayouts)
{
    ASSERT_EQ(read_tiff("u16.tif"), 1);
    EXPECT_EQ(file_type, 12);
    ASSERT_EQ(marimage.total_pixels_x, 40);
    ASSERT_EQ(marimage.total_pixels_y, 30);
    EXPECT_EQ(marimage.data[0], 0);
    // Index 41 is the second pixel of the second row (1 * 40 + 1), so a wrong row length would
    // show here.
    EXPECT_EQ(marimage.data[41], 41 * 50);
    // 1199 * 50 = 59950 is above 32767, so a reader that took the samples as signed would give
    // -5586.
    EXPECT_EQ(marimage.data[1199], 1199 * 50);

    // The rows include the ends of the ranges: 255 for 8 bits, -32768 and 32767 for signed 16
    // bits, 2147483647 for 32 bits. Float samples lose their fraction towards zero, so 1.75 is
    // stored as 1.
    struct Case {
        const char *file;
        int w;
        std::vector<int32_t> values;
    } cases[] = {
        {"u8.tif", 3, {0, 128, 255, 1, 2, 3}},
        {"s16.tif", 3, {-1, -32768, 32767, 5, -300, 0}},
        {"i32.tif", 2, {-70000, 2147483647, 1, -1}},
        {"f32.tif", 3, {1, -1, 2, 100, 0, 0}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(read_tiff(c.file), 1) << c.file;
        EXPECT_EQ(marimage.total_pixels_x, c.w) << c.file;
        EXPECT_EQ(pixels(marimage), c.values) << c.file;
    }
    // A float TIFF with scaling 2 turns 1.75 into 3.
    pixel_iscale = 2.0;
    ASSERT_EQ(read_tiff("f32.tif"), 1);
    // 1.75 * 2 = 3.5, cut to 3. Dropping the fraction before scaling would give 2.
    EXPECT_EQ(marimage.data[0], 3);
    // Integer samples are scaled after reading.
    ASSERT_EQ(read_tiff("s16.tif"), 1);
    // The unscaled value in the table above is -300, so the scale of 2 that is still set gives
    // -600.
    EXPECT_EQ(marimage.data[4], -600);
}

TEST_F(FormatReaders, TiffRowsWiderThanTheFixedRowBuffer)
{
    ASSERT_EQ(read_tiff("wide_u16.tif"), 1);
    ASSERT_EQ(marimage.total_pixels_x, 20000);
    ASSERT_EQ(marimage.total_pixels_y, 2);
    // The last pixel of each row is checked, since those are the ones lost or misplaced when a row
    // is handled in pieces or cut at a buffer's end.
    EXPECT_EQ(marimage.data[19999], 19999);
    EXPECT_EQ(marimage.data[39999], 39999 % 60000);
    EXPECT_NE(std::string(header_text).find("Image Width: 20000"), std::string::npos) << header_text;
}

TEST_F(FormatReaders, TiffRefusals)
{
    testing::internal::CaptureStderr();
    // Two samples per pixel cannot be mapped to one intensity, so the file is refused and the
    // message names the count that was found.
    EXPECT_EQ(read_tiff("gray_alpha.tif"), -1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Error: Samples/Pixel=2 (must be 1 to display with Vesk).\n"),
        std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_tiff("truncated.tif"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TIFF read error"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Byte-offset decoding and the mini-CBF header

TEST(ByteOffset, DecodesEveryDifferenceWidth)
{
    // The bytes hold differences, low byte first: 05 is +5; 80 announces 16 bits, E8 03 = +1000;
    // 80 00 80 announces 32 bits, A0 86 01 00 = +100000; FF is -1. The running sums are 5, 1005,
    // 101005 and 101004.
    const unsigned char stream[] = {0x05, 0x80, 0xE8, 0x03, 0x80, 0x00, 0x80, 0xA0, 0x86, 0x01, 0x00, 0xFF};
    int32_t out[8] = {};
    EXPECT_EQ(uncompress_byte_offset(stream, sizeof stream, out, 8), 4u);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{5, 1005, 101005, 101004}));

    // 0x7FFF and 0x8001 are ordinary 16-bit differences.
    const unsigned char s16[] = {0x80, 0xFF, 0x7F, 0x80, 0x01, 0x80};
    // Only 0x8000 leads on to the 32-bit form. 0x8001 is -32767, which brings the sum from 32767
    // back to 0.
    EXPECT_EQ(uncompress_byte_offset(s16, sizeof s16, out, 8), 2u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 0);

    // The 64-bit form: 0x80, 0x8000, 0x80000000, then eight bytes.
    std::vector<unsigned char> s64 = {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80};
    const int64_t diff = -3000000000LL;
    for (int i = 0; i < 8; i++) s64.push_back(static_cast<unsigned char>(uint64_t(diff) >> (8 * i)));
    s64.push_back(0x02);
    EXPECT_EQ(uncompress_byte_offset(s64.data(), s64.size(), out, 8), 2u);
    // Sums are kept modulo 2^32: -3000000000 is stored as 1294967296, and the next value, 2
    // higher, as 1294967298. The conversions through unsigned types express that wrap without
    // signed overflow.
    EXPECT_EQ(out[0], int32_t(uint32_t(uint64_t(diff))));
    EXPECT_EQ(out[1], int32_t(uint32_t(uint64_t(diff)) + 2));

    // Never more values than asked; an escape cut short ends the decoding.
    EXPECT_EQ(uncompress_byte_offset(stream, sizeof stream, out, 2), 2u);
    // Six bytes hold 05, the whole form 80 E8 03, and then 80 00, which stops inside its 16-bit
    // field: two values. The next line cuts the 64-bit form after three of its eight bytes, so it
    // gives none.
    EXPECT_EQ(uncompress_byte_offset(stream, 6, out, 8), 2u);
    EXPECT_EQ(uncompress_byte_offset(s64.data(), 10, out, 8), 0u);

    size_t decoded = 0;
    // This variant returns the bytes consumed and reports the number of values through the
    // pointer. Three values take 1 + 3 + 7 = 11 bytes; asking for nine uses up all 12 bytes but
    // finds only four.
    EXPECT_EQ(uncompress_byte_offset_count(stream, sizeof stream, 3, out, &decoded), 11u);
    EXPECT_EQ(decoded, 3u);
    EXPECT_EQ(uncompress_byte_offset_count(stream, sizeof stream, 9, out, &decoded), 12u);
    EXPECT_EQ(decoded, 4u);
}

// A stream cut at every byte, its last forms of each width (16, 32 and 64
// bits) behind twenty one-byte differences, so that the cut falls in the
// checked tail after the unchecked loop: only the whole forms before the cut
// are values, never one completed from the bytes behind it.
TEST(ByteOffset, AStreamCutInsideAFormEndsBeforeIt)
{
    // One encoded difference together with the number it stands for, so the expected pixels come
    // from the plain numbers and not from the decoder under test.
    struct form {
        std::vector<unsigned char> bytes;
        int64_t difference;
    };
    auto one_byte = [](int d) { return form{{static_cast<unsigned char>(d)}, d}; };
    const form d16{{0x80, 0xE8, 0x03}, 1000};
    const form d32{{0x80, 0x00, 0x80, 0xA0, 0x86, 0x01, 0x00}, 100000};
    form d64{{0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}, -3000000000LL};
    // Appends the eight bytes of the difference, lowest first, behind the seven-byte escape; the
    // whole form is 15 bytes long.
    for (int i = 0; i < 8; i++)
        d64.bytes.push_back(static_cast<unsigned char>(uint64_t(d64.difference) >> (8 * i)));
    // The order of the wide forms varies so that each width is once the last or nearly the last,
    // where the space left in the stream is smallest.
    const std::vector<std::vector<form>> tails = {
        {d16, d32, d64, one_byte(-1)},
        {d64, d16, d32},  // the last form a 32-bit one
        {d32, d64},
    };
    for (size_t t = 0; t < tails.size(); t++) {
        std::vector<form> forms;
        // The differences run 1, 2, 3, 1, 2, 3 and so on; as they are never 0, every value differs
        // from its neighbour and a decoder that is off by one shows.
        for (int i = 0; i < 20; i++) forms.push_back(one_byte(1 + i % 3));
        forms.insert(forms.end(), tails[t].begin(), tails[t].end());
        std::vector<unsigned char> stream;
        std::vector<size_t> ends;  // where each form ends
        std::vector<int32_t> values;
        int64_t v = 0;
        for (const form &f : forms) {
            stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
            ends.push_back(stream.size());
            v += f.difference;
            // The sum is kept in 64 bits and only its low 32 bits are expected as the pixel, the
            // same wrap the decoder has to produce.
            values.push_back(int32_t(uint32_t(uint64_t(v))));
        }
        // The whole stream stays readable behind each cut: a check that lets a
        // form run past the cut takes its value from there.
        for (size_t cut = 0; cut <= stream.size(); cut++) {
            const std::string what = "tail " + std::to_string(t) + " cut at " + std::to_string(cut);
            // Counts the forms that end at or before the cut. In the first tail the 16-bit form
            // ends at byte 23 and the 32-bit one at byte 30, so a cut at 25 leaves 21 whole forms.
            size_t whole = 0;
            while (whole < ends.size() && ends[whole] <= cut) whole++;
            // The output has room for one value more than the stream holds, so the decoder can
            // stop only because the input ends, never because the output is full.
            std::vector<int32_t> out(forms.size() + 1, -12345);
            EXPECT_EQ(uncompress_byte_offset(stream.data(), cut, out.data(), out.size()), whole) << what;
            EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + long(whole)),
                      std::vector<int32_t>(values.begin(), values.begin() + long(whole)))
                << what;
            size_t decoded = 0;
            // The bytes consumed must end at the last whole form, not at the cut: with the cut at
            // 25 the answer is 23. If no form fits, it is 0.
            EXPECT_EQ(uncompress_byte_offset_count(stream.data(), cut, out.size(), out.data(), &decoded),
                      whole ? ends[whole - 1] : 0)
                << what;
            EXPECT_EQ(decoded, whole) << what;
            // Counting without decoding must agree with the decoder at every cut.
            EXPECT_EQ(count_byte_offset_values(stream.data(), cut, out.size()), whole) << what;
        }
    }
}

TEST(ByteOffset, ContentMd5IsBase64OfTheDigest)
{
    char out[32];
    // The 16-byte digest takes 24 base64 characters and a terminator, which fits in the 32 bytes.
    // The return value 0 means success.
    EXPECT_EQ(compute_content_md5(reinterpret_cast<const unsigned char *>("abc"), 3, out), 0);
    EXPECT_STREQ(out, "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(PilatusHeader, KeysFromCommentLines)
{
    const char *text =
        "# Detector: PILATUS 12M, S/N 120-0100\r\n# Pixel_size 172e-6 m x 172e-6 m\r\n"
        "# Wavelength 0.9795 A\r\n# Detector_distance 0.25000 m\r\n# Beam_xy (1231.50, 1263.50) pixels\r\n"
        "# Count_cutoff 1048576 counts\r\n# Start_angle 10.0000 deg.\r\n# Angle_increment 0.1000 deg.\r\n"
        "# Detector_2theta 2.5000 deg.\r\nX-Binary-Size-Fastest-Dimension: 2463\r\n"
        "X-Binary-Size-Second-Dimension: 2527\r\n";
    cbf_header_values v;
    // The parser sets this global from the detector line, so it is cleared first to show that the
    // text turned it on, and again after the checks so that it does not leak into the second
    // parse.
    pilatus12m = 0;
    parse_pilatus_header(text, &v);
    // Lengths in the comment lines are in metres and the values are in millimetres: 172e-6 m
    // becomes 0.172 and 0.25 m becomes 250.
    EXPECT_DOUBLE_EQ(v.pixel_x, 0.172);
    EXPECT_DOUBLE_EQ(v.pixel_y, 0.172);
    EXPECT_DOUBLE_EQ(v.wavelength, 0.9795);
    EXPECT_DOUBLE_EQ(v.distance, 250.0);
    EXPECT_DOUBLE_EQ(v.beam_x, 1231.5);
    EXPECT_DOUBLE_EQ(v.beam_y, 1263.5);
    // The overload limit comes out somewhat below the stated cutoff of 1048576.
    EXPECT_EQ(v.overload, 1048500);
    EXPECT_DOUBLE_EQ(v.phi_start, 10.0);
    // The end angle is the start plus the increment, 10.0 + 0.1. The sum is not exact in binary,
    // hence the tolerance here and exact comparisons elsewhere.
    EXPECT_NEAR(v.phi_end, 10.1, 1e-12);
    EXPECT_DOUBLE_EQ(v.two_theta, 2.5);
    EXPECT_EQ(v.width, 2463);
    EXPECT_EQ(v.height, 2527);
    EXPECT_EQ(pilatus12m, 1);
    pilatus12m = 0;

    // With only the separate beam keys given, the other fields show their defaults: wavelength 1,
    // distance 100 and pixel size 0.1.
    cbf_header_values d;
    parse_pilatus_header("# Beam_x 12.5\r\n# Beam_y 30\r\n", &d);
    EXPECT_DOUBLE_EQ(d.beam_x, 12.5);
    EXPECT_DOUBLE_EQ(d.beam_y, 30.0);
    EXPECT_DOUBLE_EQ(d.wavelength, 1.0);
    EXPECT_DOUBLE_EQ(d.distance, 100.0);
    EXPECT_DOUBLE_EQ(d.pixel_x, 0.1);
    EXPECT_EQ(pilatus12m, 0);
}

// ---------------------------------------------------------------------------
// Mini-CBF

std::vector<int32_t> expected_minicbf() { return file_contents<int32_t>(fx("minicbf_expected.bin")); }

// at() throws if the expected file is empty, so a bad fixture stops the test instead of giving a
// random first pixel.
int32_t expected_first_minicbf() { return expected_minicbf().at(0); }

TEST_F(FormatReaders, MiniCbfDecodesEveryHeaderLayout)
{
    const std::vector<int32_t> expected = expected_minicbf();
    ASSERT_EQ(expected.size(), 37u * 23u);
    for (const char *file : {"pilatus.cbf", "fabio_pilatus.cbf", "pilatus_lf.cbf", "pilatus_nosize.cbf"}) {
        // The width is cleared before each file, so the size of the previous one cannot satisfy
        // the checks below.
        marimage.total_pixels_x = 0;
        ASSERT_EQ(read_with(read_minicbf_image, file), 1) << file;
        // The program's own decoder must have handled these files; a fallback to CBFlib could give
        // the same pixels and hide a fault in it.
        EXPECT_EQ(minicbf_read_by_cbflib, 0) << file;
        EXPECT_EQ(file_type, 19);
        ASSERT_EQ(marimage.total_pixels_x, 37) << file;
        ASSERT_EQ(marimage.total_pixels_y, 23) << file;
        EXPECT_EQ(pixels(marimage), expected) << file;
        EXPECT_EQ(marimage.total_pixels_y, 23);
        EXPECT_FLOAT_EQ(marimage.distance, 250.0f) << file;
        EXPECT_FLOAT_EQ(marimage.p_x, 0.172f) << file;
        EXPECT_FLOAT_EQ(marimage.lambda, 0.9795f) << file;
        EXPECT_FLOAT_EQ(marimage.phi_end, 10.1f) << file;
        EXPECT_DOUBLE_EQ(beam_x_px, 1231.5) << file;
        EXPECT_DOUBLE_EQ(beam_y_px, 1263.5) << file;
        EXPECT_EQ(overload_value, 1048500) << file;
        // The header text ends with the MIME header.
        std::string h = header_text;
        EXPECT_NE(h.find("X-Binary-Size-Second-Dimension: 23"), std::string::npos) << file;
        // A form feed is the first byte of the marker in front of the binary data, so its absence
        // shows that the header text stops before that data.
        EXPECT_EQ(h.find('\x0c'), std::string::npos) << file;
    }

    // MIME header and data both inside the first 512 bytes of a small image.
    ASSERT_EQ(read_with(read_minicbf_image, "small_in_head.cbf"), 1);
    std::vector<int32_t> small(16);
    for (int i = 0; i < 16; i++) small[i] = 3 * i;
    EXPECT_EQ(pixels(marimage), small);
    // The closing boundary lies behind the pixel data but still within the head bytes. Finding it
    // in the header text would mean that the data had been copied along.
    EXPECT_EQ(std::string(header_text).find("--CIF-BINARY-FORMAT-SECTION----"), std::string::npos);

    // 64-bit escapes, one per value.
    ASSERT_EQ(read_with(read_minicbf_image, "pilatus_64.cbf"), 1);
    // The fifth value does not fit in 32 bits and wraps: 3000000000 - 4294967296 = -1294967296.
    // The last one is written as -2147483647 - 1 because 2147483648 is not an int, so the literal
    // with a minus sign would have a wider type.
    EXPECT_EQ(pixels(marimage),
              (std::vector<int32_t>{5, 1005, 101005, 101004, int32_t(3000000000LL - 4294967296LL), -7, 2147483647,
                                    -2147483647 - 1}));
}

TEST_F(FormatReaders, MiniCbfWithoutBeamKeysGivesAKnownZeroCentre)
{
    ASSERT_EQ(read_with(read_minicbf_image, "pilatus_nobeam.cbf"), 1);
    // A header without beam keys counts as stating the centre (0, 0): the flag is set even though
    // the file gave no position.
    EXPECT_EQ(beam_center_known, 1);
    EXPECT_DOUBLE_EQ(beam_x_px, 0.0);
    EXPECT_DOUBLE_EQ(beam_y_px, 0.0);
    // A fixed beam centre is left alone.
    beam_center_fixed = 1;
    beam_center_known = 0;
    beam_x_px = 5;
    ASSERT_EQ(read_with(read_minicbf_image, "pilatus.cbf"), 1);
    EXPECT_DOUBLE_EQ(beam_x_px, 5.0);
    EXPECT_EQ(beam_center_known, 0);
}

TEST_F(FormatReaders, MiniCbfFailsRatherThanKeepingStalePixels)
{
    // The record's pixel buffer outlives a read, so a partial decode reported as success would
    // show the previous image in the part not filled. Each of these files must therefore give -1
    // and a message.
    for (const char *file :
         {"pilatus_fewer.cbf", "pilatus_fewer_nosize.cbf", "pilatus_truncated.cbf", "pilatus_hugedims.cbf"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_with(read_minicbf_image, file), -1) << file;
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << file;
    }
}

TEST_F(FormatReaders, MiniCbfChecksTheDigestOnlyWhenAsked)
{
    testing::internal::CaptureStderr();
    // A wrong digest never refuses the image: the read gives 1 here and again below with
    // verbose_mode set, where the only difference is the warning.
    EXPECT_EQ(read_with(read_minicbf_image, "pilatus_badmd5.cbf"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("MD5sum"), std::string::npos);
    verbose_mode = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_with(read_minicbf_image, "pilatus_badmd5.cbf"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: MD5sum error: "), std::string::npos) << err;
    EXPECT_NE(err.find(" != AAAAAAAAAAAAAAAAAAAAAA==\n"), std::string::npos) << err;
    // Still in verbose mode, files without a wrong digest must stay silent, or the warning would
    // mean nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_with(read_minicbf_image, "pilatus.cbf"), 1);
    EXPECT_EQ(read_with(read_minicbf_image, "pilatus_nosize.cbf"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("MD5sum"), std::string::npos);
}

TEST_F(FormatReaders, MiniCbfOfOtherElementTypesGoesThroughCbflib)
{
    ASSERT_EQ(read_with(read_minicbf_image, "pilatus_int16.cbf"), 1);
    // The flag tells which path decoded the file; here it must be the library, the opposite of the
    // 32-bit files above.
    EXPECT_EQ(minicbf_read_by_cbflib, 1);
    EXPECT_EQ(marimage.total_pixels_x, 4);
    EXPECT_EQ(marimage.total_pixels_y, 3);
    EXPECT_EQ(pixels(marimage), (std::vector<int32_t>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6}));
    // PILATUS-convention comment lines give the geometry.
    EXPECT_FLOAT_EQ(marimage.distance, 250.0f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.172f);
}

// ---------------------------------------------------------------------------
// CBF through CBFlib

TEST_F(FormatReaders, CbfGeometryFromCategories)
{
    ASSERT_EQ(read_cbf(fx("full.cbf")), 1);
    ASSERT_EQ(marimage.total_pixels_x, 5);
    ASSERT_EQ(marimage.total_pixels_y, 4);
    std::vector<int32_t> expected(20);
    // The pixels run from -30 to 7 * 19 - 30 = 103, so negative values are covered as well.
    for (int i = 0; i < 20; i++) expected[i] = 7 * i - 30;
    EXPECT_EQ(pixels(marimage), expected);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9f);
    EXPECT_FLOAT_EQ(marimage.distance, 180.5f);
    EXPECT_FLOAT_EQ(marimage.phi_start, 10.0f);
    EXPECT_FLOAT_EQ(marimage.phi_end, 10.5f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.172f);
    EXPECT_FLOAT_EQ(marimage.p_y, 0.15f);
    EXPECT_EQ(overload_value, 65000);
    EXPECT_EQ(beam_center_known, 1);
    EXPECT_DOUBLE_EQ(beam_x_px, 12.5);
    EXPECT_DOUBLE_EQ(beam_y_px, 7.25);
    EXPECT_DOUBLE_EQ(two_theta, 3.5);

    // Fixed values win over the header.
    distance_fixed = wavelength_fixed = overload_fixed = 1;
    crystal_distance = 333;
    wavelength = 1.25;
    overload_value = 7;
    ASSERT_EQ(read_cbf(fx("full.cbf")), 1);
    EXPECT_FLOAT_EQ(marimage.distance, 333.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 1.25f);
    EXPECT_EQ(overload_value, 7);
}

// A CBF whose categories describe a detector CBFlib can build: the beam
// centre is where the beam meets its face, x along the fast axis and y along
// the slow one, and the "# Beam_xy" comment line is not used. The geometry is
// the fixture's (scripts/make-fixtures-fmt2.py): pixel (0, 0) at (-0.43,
// 0.1875) mm, fast axis along +x in steps of 0.172 mm, slow axis along -y in
// steps of 0.15 mm, the beam along z through the origin.
TEST_F(FormatReaders, CbfBeamCentreFromTheDetectorGeometry)
{
    // With these numbers the beam meets the face at 0.43 / 0.172 = 2.5 pixels along the fast axis
    // and 0.1875 / 0.15 = 1.25 along the slow one.
    const double x0 = -0.43, y0 = 0.1875, fast_step = 0.172, slow_step = 0.15;
    // Pixel (s, f) lies at (x0 + f * fast_step, y0 - s * slow_step): the beam
    // (x = y = 0) meets the face at these indices.
    const double fast = -x0 / fast_step, slow = y0 / slow_step;
    ASSERT_NE(fast, slow);  // a swap of x and y shows
    ASSERT_EQ(read_cbf(fx("full_geometry.cbf")), 1);
    ASSERT_EQ(marimage.total_pixels_x, 5);
    ASSERT_EQ(marimage.total_pixels_y, 4);
    EXPECT_EQ(beam_center_known, 1);
    // The centre is computed from the geometry in floating point, so it is compared with a small
    // tolerance, while the centre from the comment line further down is compared exactly.
    EXPECT_NEAR(beam_x_px, fast, 1e-9);
    EXPECT_NEAR(beam_y_px, slow, 1e-9);
    EXPECT_FLOAT_EQ(marimage.phi_start, 10.0f);
    EXPECT_FLOAT_EQ(marimage.phi_end, 10.5f);

    // The same frame without the geometry: the comment line's centre.
    ASSERT_EQ(read_cbf(fx("full.cbf")), 1);
    EXPECT_DOUBLE_EQ(beam_x_px, 12.5);
    EXPECT_DOUBLE_EQ(beam_y_px, 7.25);
}

TEST_F(FormatReaders, CbfDistanceFromCommentLines)
{
    // A distance in metres is converted, giving 250 mm. The second file ends at 100, the same
    // value the mini-CBF parser shows when no distance is given.
    ASSERT_EQ(read_cbf(fx("full_comment_m.cbf")), 1);
    EXPECT_FLOAT_EQ(marimage.distance, 250.0f);
    ASSERT_EQ(read_cbf(fx("full_comment_big.cbf")), 1);
    EXPECT_FLOAT_EQ(marimage.distance, 100.0f);
}

TEST_F(FormatReaders, CbfCompressedNamesGoThroughTheirDecompressor)
{
    std::vector<int32_t> expected(20);
    for (int i = 0; i < 20; i++) expected[i] = 7 * i - 30;
    for (const char *file : {"full.cbf.gz", "full.cbf.lz4", "full.gz.cbf"}) {
        // These reads skip read_cbf_header, so header_text is emptied to keep comment lines of an
        // earlier file out of this one.
        header_text[0] = 0;
        ASSERT_EQ(read_cbf_image(fx(file).c_str(), &marimage, header_text), 1) << file;
        EXPECT_EQ(pixels(marimage), expected) << file;
    }
    // Only the end of the name counts and case matters: "a.gz.cbf" and "a.cbf.GZ" need no
    // decompressor, which is why full.gz.cbf above is read as a plain file.
    struct Case {
        const char *name, *suffix;
    } names[] = {{"a.cbf.gz", ".gz"}, {"a.cbf.bz2", ".bz2"}, {"a.cbf.bz", ".bz"},   {"a.cbf.lz4", ".lz4"},
                 {"a.cbf.Z", ".Z"},   {"a.cbf.xz", ".xz"},   {"a.gz.cbf", nullptr}, {"a.cbf.GZ", nullptr}};
    for (const auto &c : names) {
        // A null result means that no decompressor applies; it is turned into text so that a
        // failure prints something readable.
        const char *s = cbf_decompressor_suffix(c.name);
        EXPECT_STREQ(s ? s : "(none)", c.suffix ? c.suffix : "(none)") << c.name;
    }
    // Both the compressed and the plain path must answer a missing file with something other than
    // 1. The messages are captured only to keep the test output quiet.
    testing::internal::CaptureStderr();
    EXPECT_NE(read_cbf_image(fx("missing.cbf.gz").c_str(), &marimage, header_text), 1);
    EXPECT_NE(read_cbf_image(fx("missing.cbf").c_str(), &marimage, header_text), 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(FormatReaders, CbfArraySmallerThanTheImageIsRefusedBeforeFetching)
{
    testing::internal::CaptureStderr();
    // The stated size asks for 6 * 4 = 24 pixels while the array has 20 elements, so fetching it
    // as an image would run past what the file holds.
    EXPECT_NE(read_cbf(fx("full_wrongdims.cbf")), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds 20 elements, not 6 x 4 pixels"),
              std::string::npos);
}

TEST(CbfHelpers, PrefixSearchAndErrorReport)
{
    const char *t = "_array_data.header_convention \"PILATUS_1.2\"";
    // The tag is 29 characters long, so after points at the space in front of the quoted value.
    // PILATUS begins two characters further on and ends at the ninth, which is why a limit of 16
    // finds it and a limit of 8 does not.
    const char *after = t + 29;
    EXPECT_NE(find_in_prefix(after, "PILATUS", 16), nullptr);
    EXPECT_EQ(find_in_prefix(after, "PILATUS", 8), nullptr);
    EXPECT_EQ(find_in_prefix(after, "SLS", 16), nullptr);
    testing::internal::CaptureStderr();
    // CBFlib error codes are bit sets: 1 | 64 = 65 gives one line per bit, and each line shows the
    // whole code.
    report_cbflib_error(1 | 64);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " Warning, CBFlib error 65: The file format is invalid.\n"
              " Warning, CBFlib error 65: The end of the data was reached before the end of the array.\n");
}

// ---------------------------------------------------------------------------
// Through the real opener and type detection, plain and through gunzip.

TEST_F(FormatReaders, ReadersContinueFromTheDetectedStream)
{
    // Each file appears plain and compressed with the same expected first pixel, so the two
    // streams must behave alike. Slab 8 of the MRC stack starts with 800, which shows that the
    // reader moved on to the right section.
    struct Case {
        const char *file;
        int code;
        int slab;
        int32_t first;
    } cases[] = {
        {"pilatus.cbf", 19, 0, expected_first_minicbf()},
        {"pilatus.cbf.gz", 19, 0, expected_first_minicbf()},
        {"stack_i2.mrc", 22, 8, 800},
        {"stack_i2.mrc.gz", 22, 8, 800},
        {"big_u2.npy", 16, 0, 7},
        {"big_u2.npy.gz", 16, 0, 7},
    };
    for (const auto &c : cases) {
        std::string path = fx(c.file);
        image_file f;
        ASSERT_EQ(open_image_file(path.c_str(), &f), 1) << c.file;
        // Detection works on the open stream before the reader sees it, so whatever it has
        // consumed must still be available to the reader through f.
        ASSERT_EQ(detect_file_type(path.c_str(), &f), 1) << c.file;
        EXPECT_EQ(file_type, c.code) << c.file;
        current_slab = c.slab;
        slab_thickness = 1;
        int r = c.code == 19   ? read_minicbf_image(path.c_str(), &marimage, &f)
                : c.code == 22 ? read_mrc_image(path.c_str(), &marimage, &f)
                               : read_numpy_image(path.c_str(), &marimage, &f);
        // Closed before the result is asserted, since a failing ASSERT leaves the test at once and
        // would keep the stream open.
        close_image_file(path.c_str(), &f);
        ASSERT_EQ(r, 1) << c.file;
        EXPECT_EQ(marimage.data[0], c.first) << c.file;
    }
}

// ---------------------------------------------------------------------------
// Truncated and damaged copies: every reader answers, none crashes.

TEST_F(FormatReaders, TruncatedAndDamagedFilesNeverCrash)
{
    struct Case {
        const char *file;
        int kind;  // 0 numpy, 1 MRC, 2 TIFF, 3 mini-CBF, 4 CBF
    } cases[] = {{"c_u2.npy", 0},          {"f_i4.npy", 0},       {"stack_i2.mrc", 1},
                 {"ext_i1.mrc", 1},        {"u16.tif", 2},        {"pilatus.cbf", 3},
                 {"small_in_head.cbf", 3}, {"pilatus_lf.cbf", 3}, {"full.cbf", 4}};
    // The process id keeps test processes running at the same time from overwriting each other's
    // damaged copy.
    std::string tmp = fixture_dir() + "/damaged-" + std::to_string(getpid());
    for (const auto &c : cases) {
        std::vector<char> bytes = file_contents<char>(fx(c.file));
        const size_t n = bytes.size();
        // The cuts lie on both sides of the 512 head bytes and of byte 1024, then at the middle
        // and near the end. For a file shorter than 100 bytes n - 100 wraps to a huge size_t,
        // which the check against n below skips.
        std::vector<size_t> cuts = {0, 1, 9, 11, 100, 300, 511, 512, 513, 1023, 1024, 1025, n / 2, n - 100, n - 1};
        for (int variant = 0; variant < 2; variant++) {
            for (size_t cut : cuts) {
                if (cut >= n) continue;
                // Variant 0 keeps only the bytes before the cut; variant 1 keeps the full length
                // and is damaged in place below.
                std::vector<char> damaged(bytes.begin(), bytes.begin() + (variant == 0 ? cut : n));
                if (variant == 1) {
                    // Same length, a run of 0xFF bytes from the cut on.
                    for (size_t i = cut; i < n && i < cut + 40; i++) damaged[i] = char(0xFF);
                }
                std::string path = tmp + (c.kind == 2 ? ".tif" : c.kind >= 3 ? ".cbf" : ".bin");
                // The stream is a temporary, destroyed at the end of this statement, so the bytes
                // are flushed and the file closed before it is opened for reading.
                std::ofstream(path, std::ios::binary).write(damaged.data(), std::streamsize(damaged.size()));
                image_file f;
                ASSERT_TRUE(open_for_reader(path, &f));
                testing::internal::CaptureStderr();
                testing::internal::CaptureStdout();
                int r = 0;
                // Cleared so that a size left by the previous copy cannot influence how this one
                // is read.
                marimage.total_pixels_x = marimage.total_pixels_y = 0;
                switch (c.kind) {
                case 0: r = read_numpy_image(path.c_str(), &marimage, &f); break;
                case 1: r = read_mrc_image(path.c_str(), &marimage, &f); break;
                case 2: r = read_tiff_image(path.c_str(), &marimage, &f); break;
                case 3: r = read_minicbf_image(path.c_str(), &marimage, &f); break;
                default: {
                    char line[CBF_LINE_SIZE];
                    read_cbf_header(&f, header_text, line);
                    // The CBF path is read again by name, so the stream is closed first. The
                    // common close after the switch then runs a second time on the same
                    // image_file, which close_image_file has to accept.
                    close_image_file(path.c_str(), &f);
                    // A failing read_cbf_image may return values other than -1, so the answer is
                    // reduced to the 1 or -1 that the check below expects of every kind.
                    r = read_cbf_image(path.c_str(), &marimage, header_text) == 1 ? 1 : -1;
                }
                }
                close_image_file(path.c_str(), &f);
                testing::internal::GetCapturedStdout();
                testing::internal::GetCapturedStderr();
                EXPECT_TRUE(r == 1 || r == -1) << c.file << " cut " << cut << " variant " << variant;
                // A file that has lost more than half its bytes cannot hold its image and must be
                // refused. Damage in place may fall on pixel data alone and still read as an
                // image, so for variant 1 either answer is accepted.
                if (variant == 0 && cut < n / 2) {
                    EXPECT_EQ(r, -1) << c.file << " cut " << cut;
                }
            }
        }
        // Each case writes just one of the three names; removing the other two fails without
        // effect.
        remove((tmp + ".tif").c_str());
        remove((tmp + ".cbf").c_str());
        remove((tmp + ".bin").c_str());
    }
}

}  // namespace

}  // namespace test_formats_numpy_mrc_tiff_cbf
