// Raw binary images through the reader dispatch, checked against numpy.
#include "load_test_support.h"

#include "imagefiles/dispatch.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace test_raw_read {

// The raw type, size and swap options a case sets would make every later read
// in the same program a raw read: each case ends with the start-up values.
class RawRead : public ::testing::Test {
protected:
    void TearDown() override { loadtest::reset_load_state(); }
};

using namespace loadtest;

namespace {

// The name is used twice: make_values chooses its branch by it, and the script reads it from the
// case list.
struct raw_type {
    const char *name;
    int size;
    // Points at the global option that selects this type. A case sets it to 1 after
    // reset_load_state(), so that the previous case's type is not still chosen.
    int *flag;
};

const raw_type RAW_TYPES[] = {
    {"u8", 1, &raw_unsigned_char}, {"i8", 1, &raw_signed_char},   {"u16", 2, &raw_unsigned_short},
    {"i16", 2, &raw_signed_short}, {"u32", 4, &raw_unsigned_int}, {"i32", 4, &raw_int},
    {"i64", 8, &raw_long},         {"f32", 4, &raw_float},        {"f64", 8, &raw_double},
};

// The options that turn a big-endian value of this size into a little-endian one.
int reversal_swaps(int size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 3 : 7; }

// Bytes of n values of one type: extremes first, then random values; for the
// scaled cases values stay small enough that the results fit in 32 bits.
std::vector<unsigned char> make_values(const raw_type &t, size_t n, bool scaled, std::mt19937 &rng)
{
    std::vector<unsigned char> out(n * t.size);
    std::uniform_int_distribution<int64_t> any(INT64_MIN, INT64_MAX);
    std::uniform_real_distribution<double> real(-1.0e6, 1.0e6);
    for (size_t i = 0; i < n; i++) {
        unsigned char *p = out.data() + i * t.size;
        std::string name = t.name;
        // Drawn before the branch, so floating-point types use up a draw as well. Moving it would
        // change the values that follow from the seed.
        int64_t r = any(rng);
        if (name == "f32") {
            float f = static_cast<float>(real(rng));
            // This pair tells the conversions apart: cutting off the fraction gives -2 and 2,
            // rounding down -3 and 2, rounding to nearest -3 and 3.
            if (i == 0) f = -2.75f;
            if (i == 1) f = 2.75f;
            memcpy(p, &f, 4);
        } else if (name == "f64") {
            // Unscaled values stay within 1e9 and scaled ones within 1e6, so the results fit in 32
            // bits even with the largest factor used, 2.0.
            double d = real(rng) * (scaled ? 1.0 : 1000.0);
            if (i == 0) d = -0.999;
            if (i == 1) d = 123456789.5;
            memcpy(p, &d, 8);
        } else if (name == "i64") {
            // The remainder keeps scaled values below 1e9 in size, so doubling them stays under
            // 2147483647. Unscaled values use the full 64 bits: 0x123456789 needs 33, so it shows
            // what becomes of the high part.
            int64_t v = scaled ? r % 1000000000 : r;
            if (i == 0) v = scaled ? -5 : INT64_MIN;
            if (i == 1) v = scaled ? 999999999 : int64_t(0x123456789);
            memcpy(p, &v, 8);
        } else {
            if (scaled && t.size == 4) r %= 100000000;  // 32-bit values with room for the offset
            if (i == 0) r = -1;                         // all bits set
            if (i == 1) r = 0;
            // With r = -1 the copied bytes are all 0xFF, which reads as 255 for u8, 65535 for u16
            // and -1 for the signed types.
            memcpy(p, &r, t.size);  // little-endian host: the low bytes
        }
    }
    return out;
}

// Reverses the bytes within each value and leaves the order of the values alone: the 16-bit value
// 1 goes from 01 00 to 00 01.
std::vector<unsigned char> to_big_endian(const std::vector<unsigned char> &le, int size)
{
    std::vector<unsigned char> be(le);
    for (size_t i = 0; i + size <= be.size(); i += size) std::reverse(be.begin() + i, be.begin() + i + size);
    return be;
}

// One read, described once and used twice: as a line of the script's case list and as the option
// values set before read_image.
struct raw_case {
    const raw_type *type;
    std::string order;
    // Bit 0 swaps bytes, bit 1 16-bit words and bit 2 32-bit words, as unpacked before the read.
    int swaps;
    int skip, w, h;
    double iscale;
    int offset;
    int rotate, flip;
    std::string path, out;
};

}  // namespace

// Works in three passes: write every input file, run the script once over the whole list, then
// read each file back and compare it with the script's result.
TEST_F(RawRead, EveryTypeOrderAndOptionMatchesNumpy)
{
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(12345);

    struct options {
        int skip, w, h;
        double iscale;
        int offset, rotate, flip;
    };
    // Covers oblong, square and single-column images, each turn and each flip value from 0 to 3.
    // The skips of 7 and 3 make the pixels start at an odd offset in the file.
    const options OPTION_ROWS[] = {
        {0, 5, 3, 1.0, 0, 0, 0},      {1000, 5, 3, 1.0, 0, 90, 0}, {7, 5, 3, 0.5, 0, -90, 1},
        {512, 5, 3, 1.0, 10, 180, 2}, {0, 4, 4, 2.0, -3, 90, 3},   {3, 4, 4, 1.0, 0, -90, 0},
        {0, 1, 6, 1.0, 0, 90, 1},
    };

    // Nine types and seven option rows give 63 little-endian cases, 49 big-endian ones (no
    // one-byte types) and 35 with a single swap (four and eight bytes only), 147 in all.
    std::vector<raw_case> cases;
    int id = 0;
    for (const raw_type &t : RAW_TYPES) {
        for (const options &o : OPTION_ROWS) {
            for (int order = 0; order < 3; order++) {
                raw_case c;
                c.type = &t;
                c.skip = o.skip;
                c.w = o.w;
                c.h = o.h;
                c.iscale = o.iscale;
                c.offset = o.offset;
                c.rotate = o.rotate;
                c.flip = o.flip;
                bool scaled = o.iscale != 1.0 || o.offset != 0;
                std::vector<unsigned char> le = make_values(t, size_t(o.w) * o.h, scaled, rng);
                std::vector<unsigned char> bytes;
                if (order == 0) {  // little-endian as written
                    c.order = "le";
                    c.swaps = 0;
                    bytes = le;
                } else if (order == 1) {  // big-endian, read back with the swap options
                    if (t.size == 1) continue;
                    c.order = "be";
                    c.swaps = reversal_swaps(t.size);
                    bytes = to_big_endian(le, t.size);
                } else {  // a single -swap over a wider type: every 16-bit word of the buffer
                    if (t.size < 4) continue;
                    c.order = "le";
                    c.swaps = 1;
                    bytes = le;
                }
                // The filler is not zero, so a reader that started too early would bring visible
                // wrong values into the image.
                std::vector<unsigned char> file(o.skip, 0xA5);
                file.insert(file.end(), bytes.begin(), bytes.end());
                c.path = dir.file("raw_" + std::to_string(id) + ".bin");
                c.out = dir.file("expect_" + std::to_string(id) + ".bin");
                id++;
                write_bytes(c.path, file.data(), file.size());
                cases.push_back(c);
            }
        }
    }

    // Fields are separated by single spaces, and their order is the format that raw_oracle.py is
    // given. A path with a space in it would shift the fields after it.
    std::ostringstream list;
    for (const raw_case &c : cases)
        list << c.path << ' ' << c.type->name << ' ' << c.order << ' ' << c.swaps << ' ' << c.skip << ' ' << c.w
             << ' ' << c.h << ' ' << c.iscale << ' ' << c.offset << ' ' << c.rotate << ' ' << c.flip << ' '
             << c.out << '\n';
    std::string list_path = dir.file("cases.txt");
    // The temporary stream is closed at the end of this statement, so the list is fully on disk
    // before the script starts.
    std::ofstream(list_path) << list.str();
    std::string cmd = std::string("/usr/bin/python3 ") + VESK_SOURCE_DIR + "/scripts/raw_oracle.py " + list_path;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

    for (const raw_case &c : cases) {
        // The reset comes first because it would wipe the options set below. The size has to be
        // given anew for each case, since a read with a quarter turn leaves the turned size in
        // image_width and image_height.
        reset_load_state();
        *c.type->flag = 1;
        header_skip = c.skip;
        image_width = c.w;
        image_height = c.h;
        pixel_iscale = c.iscale;
        pixel_offset = c.offset;
        rotate_angle = c.rotate;
        flip_flags = c.flip;
        // For a four-byte value the setting 3 turns bytes A B C D into B A D C and then, by
        // swapping words, into D C B A. Setting 1 alone stops at B A D C.
        swap_bytes = c.swaps & 1;
        swap_words = (c.swaps >> 1) & 1;
        swap_dwords = (c.swaps >> 2) & 1;
        std::string what = std::string(c.type->name) + " " + c.order + " swaps=" + std::to_string(c.swaps) +
                           " skip=" + std::to_string(c.skip) + " " + std::to_string(c.w) + "x" +
                           std::to_string(c.h) + " iscale=" + std::to_string(c.iscale) +
                           " offset=" + std::to_string(c.offset) + " rotate=" + std::to_string(c.rotate) +
                           " flip=" + std::to_string(c.flip);
        testing::internal::CaptureStderr();
        int r = read_image(c.path.c_str(), &marimage);
        // Ends the capture before the assertion, which may leave the function.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 1) << what;

        // A quarter turn exchanges the sides, so a 5 x 3 file must give a 3 x 5 image.
        bool quarter = c.rotate == 90 || c.rotate == -90;
        int ew = quarter ? c.h : c.w, eh = quarter ? c.w : c.h;
        ASSERT_EQ(marimage.total_pixels_x, ew) << what;
        ASSERT_EQ(marimage.total_pixels_y, eh) << what;
        EXPECT_EQ(image_width, ew) << what;
        EXPECT_EQ(image_height, eh) << what;
        std::vector<unsigned char> expect = read_bytes(c.out);
        // The copy below takes its length from the file, so the size must be right before it
        // writes into want.
        ASSERT_EQ(expect.size(), size_t(ew) * eh * 4) << what;
        std::vector<int32_t> want(size_t(ew) * eh);
        memcpy(want.data(), expect.data(), expect.size());
        std::vector<int32_t> got(marimage.data, marimage.data + want.size());
        EXPECT_EQ(got, want) << what;
    }
}

TEST_F(RawRead, HeaderLineAndDefaultsOfARawRead)
{
    scratch_dir dir;
    reset_load_state();
    std::vector<uint16_t> v = {1, 2, 3, 4, 5, 6};
    std::string path = dir.file("img.raw");
    write_values(path, v);
    raw_unsigned_short = 1;
    image_width = 3;
    image_height = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Input is Binary Unsigned Short.\n"), std::string::npos) << err;
    EXPECT_EQ(std::string(header_text), path + "\n\nBinary Unsigned Short, 3 x 2 pixels.\n");
    EXPECT_FLOAT_EQ(marimage.distance, 100.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 1.5418f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.0707f);
    EXPECT_EQ(marimage.unsubtracted_data, nullptr);

    // Values the user gave replace the defaults (those of an earlier image do not).
    crystal_distance = 250.0;
    wavelength = 0.9792;
    pixel_size = 0.172;
    // The values alone are not enough: these marks are what tells the reader that they come from
    // the user and not from an earlier image.
    current_image.read.distance_from = current_image.read.wavelength_from = current_image.read.pixel_size_from =
        VALUE_FROM_USER;
    testing::internal::CaptureStderr();
    // There is no reset before this second read, so the raw type and the size set above still
    // apply.
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(marimage.distance, 250.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9792f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.172f);
}

TEST_F(RawRead, UnsignedIntAllBitsSetWithAndWithoutScaling)
{
    scratch_dir dir;
    reset_load_state();
    std::vector<uint32_t> v = {4294967295u, 7u};
    std::string path = dir.file("u.raw");
    write_values(path, v);
    raw_unsigned_int = 1;
    image_width = 2;
    image_height = 1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    // Without scaling the 32 bits are kept as they are, so 4294967295 shows up as -1 in the signed
    // image.
    EXPECT_EQ(marimage.data[0], -1);
    image_width = 2;
    image_height = 1;
    pixel_iscale = 0.5;
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    // With scaling the value is taken as unsigned: 4294967295 x 0.5 = 2147483647.5, which becomes
    // the largest int32_t. The fraction is dropped, as 7 x 0.5 = 3.5 giving 3 also shows.
    EXPECT_EQ(marimage.data[0], 2147483647);
    EXPECT_EQ(marimage.data[1], 3);
}

TEST_F(RawRead, FujiTableAndFujiRawData)
{
    // The result is ten to the power v / 256, so 256 steps make a factor of ten: 0 gives 1, 256
    // gives 10, 512 gives 100. Inputs above 1023 get the value of 1023, so 65535 gives 9910 too.
    uint16_t src[] = {0, 256, 512, 1022, 1023, 65535};
    int32_t dst[6];
    fuji_log_to_linear(src, dst, 6);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 10);
    EXPECT_EQ(dst[2], 100);
    EXPECT_EQ(dst[3], 9822);
    EXPECT_EQ(dst[4], 9910);
    EXPECT_EQ(dst[5], 9910);

    // In place over a widened buffer, as the raw reader uses it.
    scratch_dir dir;
    reset_load_state();
    // 2000 lies above the table's last entry, so the limit at 1023 is tested through the reader as
    // well.
    std::vector<uint16_t> v = {1022, 512, 0, 2000};
    std::string path = dir.file("fuji.raw");
    write_values(path, v);
    raw_unsigned_short = 1;
    fuji_mode = 1;
    image_width = 2;
    image_height = 2;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<int32_t>(marimage.data, marimage.data + 4), (std::vector<int32_t>{9822, 100, 1, 9910}));
}

TEST_F(RawRead, RotationsAndFlipsOfSmallImages)
{
    // -rotate 90 on 3 x 2: first row is the first column read from bottom to top.
    int32_t a[] = {1, 2, 3, 4, 5, 6};
    // The sizes passed are those before the turn. The result replaces the input in the same buffer
    // and is read as 2 x 3: rows 4 1, 5 2 and 6 3.
    rotate_image_int(a, 3, 2, 90);
    EXPECT_EQ(std::vector<int32_t>(a, a + 6), (std::vector<int32_t>{4, 1, 5, 2, 6, 3}));
    int32_t b[] = {1, 2, 3, 4, 5, 6};
    // The other way round, the first row is the last column read from top to bottom: 3 6.
    rotate_image_int(b, 3, 2, -90);
    EXPECT_EQ(std::vector<int32_t>(b, b + 6), (std::vector<int32_t>{3, 6, 2, 5, 1, 4}));
    int32_t c[] = {1, 2, 3, 4, 5, 6};
    rotate_image_int(c, 3, 2, 180);
    EXPECT_EQ(std::vector<int32_t>(c, c + 6), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
    // Square in place: four quarter turns give the start back, one matches the copy.
    int32_t s[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    rotate_image_int(s, 3, 3, 90);
    EXPECT_EQ(std::vector<int32_t>(s, s + 9), (std::vector<int32_t>{7, 4, 1, 8, 5, 2, 9, 6, 3}));
    // Three more turns on top of the one above make the full circle.
    for (int i = 0; i < 3; i++) rotate_image_int(s, 3, 3, 90);
    EXPECT_EQ(std::vector<int32_t>(s, s + 9), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    rotate_image_int(s, 3, 3, -90);
    EXPECT_EQ(std::vector<int32_t>(s, s + 9), (std::vector<int32_t>{3, 6, 9, 2, 5, 8, 1, 4, 7}));

    uint16_t u[] = {1, 2, 3, 4, 5, 6};
    // The 16-bit version must give the same order of pixels as the 32-bit one.
    rotate_image_short(u, 3, 2, 90);
    EXPECT_EQ(std::vector<uint16_t>(u, u + 6), (std::vector<uint16_t>{4, 1, 5, 2, 6, 3}));
    uint16_t u2[] = {1, 2, 3, 4, 5, 6};
    rotate_image_short(u2, 3, 2, -90);
    EXPECT_EQ(std::vector<uint16_t>(u2, u2 + 6), (std::vector<uint16_t>{3, 6, 2, 5, 1, 4}));

    int32_t h[] = {1, 2, 3, 4, 5, 6};
    flip_image_int(h, 3, 2, 1);  // H: rows change places
    EXPECT_EQ(std::vector<int32_t>(h, h + 6), (std::vector<int32_t>{4, 5, 6, 1, 2, 3}));
    int32_t v[] = {1, 2, 3, 4, 5, 6};
    flip_image_int(v, 3, 2, 2);  // V: columns change places
    EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{3, 2, 1, 6, 5, 4}));
}

TEST_F(RawRead, AddImageValuesWrapsAround)
{
    int32_t sum[] = {1, 2147483647, -5};
    int32_t add[] = {2, 1, 5};
    add_image_values(sum, add, 3);
    EXPECT_EQ(sum[0], 3);
    // 2147483647 + 1 must wrap to the smallest value. Signed overflow is undefined in C++, so a
    // plain int32_t addition cannot be relied on for this.
    EXPECT_EQ(sum[1], INT32_MIN);
    EXPECT_EQ(sum[2], 0);
}

TEST_F(RawRead, BadSizesAndShortFilesFailCleanly)
{
    scratch_dir dir;
    // Six 16-bit values make 12 bytes, exactly a 3 x 2 image. A 4 x 2 image would need 16, and a
    // skip of 2 leaves only 10.
    std::vector<uint16_t> v(6, 9);
    std::string path = dir.file("short.raw");
    write_values(path, v);

    struct bad_case {
        int w, h, skip;
        const char *message;
    };
    const bad_case cases[] = {
        {0, 0, 0, "is not valid"},              // no -nx/-ny
        {-3, 2, 0, "is not valid"},             // negative
        {1 << 20, 1 << 20, 0, "is not valid"},  // beyond any detector
        {4, 2, 0, "Read error on"},             // file shorter than the image
        {3, 2, 1000, "Read error on"},          // skip beyond the end
        {3, 2, 2, "Read error on"},             // skip leaves too few bytes
    };
    for (const bad_case &c : cases) {
        reset_load_state();
        raw_unsigned_short = 1;
        image_width = c.w;
        image_height = c.h;
        header_skip = c.skip;
        // Taken after the reset and just before the read, so the comparison holds whatever image
        // the record contains at this point.
        const int before_x = marimage.total_pixels_x, before_y = marimage.total_pixels_y;
        const int32_t *before_data = marimage.data;
        testing::internal::CaptureStderr();
        int r = read_image(path.c_str(), &marimage);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1) << c.w << "x" << c.h << " skip " << c.skip;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Nothing of the failed read is left behind: the record describes
        // the image it held before, in the buffer it held before.
        EXPECT_EQ(marimage.total_pixels_x, before_x);
        EXPECT_EQ(marimage.total_pixels_y, before_y);
        EXPECT_EQ(marimage.data, before_data);
    }

    reset_load_state();
    raw_unsigned_short = 1;
    image_width = image_height = 2;
    // One capture spans both failing reads, so both messages are looked for in the same text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image(dir.file("missing.raw").c_str(), &marimage), -1);
    EXPECT_EQ(read_image(dir.path().c_str(), &marimage), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find("is a directory."), std::string::npos) << err;
}

TEST_F(RawRead, BeamCentreOfThePreviousImageIsNotInherited)
{
    scratch_dir dir;
    std::vector<uint8_t> v(4, 1);
    std::string path = dir.file("b.raw");
    write_values(path, v);
    reset_load_state();
    raw_unsigned_char = 1;
    image_width = image_height = 2;
    beam_x_px = 812.0;
    beam_y_px = 790.0;
    // Known but not fixed: the centre belongs to the image before, so a successful read must drop
    // it and go back to -1.
    beam_center_known = 1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    EXPECT_EQ(beam_x_px, -1.0);
    EXPECT_EQ(beam_y_px, -1.0);
    EXPECT_EQ(beam_center_known, 0);

    // A centre fixed by an option stays.
    beam_center_fixed = 1;
    beam_x_px = 812.0;
    beam_y_px = 790.0;
    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    EXPECT_EQ(beam_x_px, 812.0);
    EXPECT_EQ(beam_y_px, 790.0);

    // A failed read leaves the centre of the image still shown.
    beam_center_fixed = 0;
    beam_center_known = 1;
    EXPECT_EQ(read_image(dir.file("missing.raw").c_str(), &marimage), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(beam_x_px, 812.0);
    EXPECT_EQ(beam_y_px, 790.0);
    EXPECT_EQ(beam_center_known, 1);
}

}  // namespace test_raw_read
