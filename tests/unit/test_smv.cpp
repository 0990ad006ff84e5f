// SMV reading and writing, ASCII output: files written by fabio and by hand
// (big-endian, 8/16/32-bit, packed), round trips, and the header edits.
// gtest before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "analysis/statistics.h"
#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/strings.h"
#include "imagedisplay/contrast.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"
#include "imagefiles/smv.h"
#include "load_test_support.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test_smv {

namespace {

std::string data_path(const std::string &name) { return std::string(VESK_SOURCE_DIR) + "/tests/data/smv/" + name; }

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Expected values of a fixture: "w h" then the values row by row.
std::vector<int64_t> read_values(const std::string &path, int *w, int *h)
{
    std::ifstream in(path);
    in >> *w >> *h;
    std::vector<int64_t> v(size_t(*w) * *h);
    for (auto &x : v) in >> x;
    return v;
}

// An SMV header: "{", HEADER_BYTES as a 5-wide field, the lines, "}", padded with blanks.
std::string smv_text_header(const std::string &lines, size_t bytes = 512)
{
    char first[64];
    snprintf(first, sizeof first, "{\nHEADER_BYTES=%5zu;\n", bytes);
    std::string h = first + lines + "}\f\n";
    if (h.size() < bytes) h.append(bytes - h.size(), ' ');
    return h;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class Smv : public ::testing::Test {
protected:
    scratch_dir folder{scratch_dir::none};
    std::string dir;

    void SetUp() override
    {
        folder = scratch_dir("/tmp/vesk_smv_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();
        // The options and the image's values as the program starts, then the
        // geometry a header without keys is read against.
        loadtest::reset_load_state();
        crystal_distance = 100;
        wavelength = 1;
        header_text[0] = '\0';
    }
    void TearDown() override { folder.remove(); }

    std::string write_file(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Reads path as SMV into marimage; 1 or -1.
    int read(const std::string &path)
    {
        image_file f;
        f.file = fopen(path.c_str(), "rb");
        if (!f.file) return -99;
        int r = read_smv_image(path.c_str(), &marimage, &f);
        fclose(f.file);
        return r;
    }

    std::vector<int32_t> pixels() const
    {
        return std::vector<int32_t>(marimage.data,
                                    marimage.data + size_t(marimage.total_pixels_x) * marimage.total_pixels_y);
    }

    // Writes marimage as SMV to a file and returns its path.
    std::string write_smv(const std::string &name, int expect = 1)
    {
        std::string path = dir + "/" + name;
        FILE *out = fopen(path.c_str(), "wb");
        EXPECT_EQ(write_smv_image(path.c_str(), out, &marimage), expect);
        return path;
    }

    void set_image(int w, int h, const std::vector<int32_t> &values)
    {
        ASSERT_EQ(alloc_record_data(&marimage, values.size()), 1);
        marimage.total_pixels_x = image_width = w;
        marimage.total_pixels_y = image_height = h;
        memcpy(marimage.data, values.data(), values.size() * 4);
    }
};

std::string bytes_of(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

}  // namespace

TEST_F(Smv, ReadsFabioAdscFile)
{
    int w, h;
    std::vector<int64_t> expect = read_values(data_path("fabio_adsc_u16.txt"), &w, &h);
    ASSERT_EQ(read(data_path("fabio_adsc_u16.img")), 1);
    EXPECT_EQ(file_type, 3);
    EXPECT_EQ(marimage.total_pixels_x, w);
    EXPECT_EQ(marimage.total_pixels_y, h);
    std::vector<int32_t> got = pixels();
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i;
    EXPECT_FLOAT_EQ(marimage.distance, 150.5f);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.979f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.1f);
    EXPECT_FLOAT_EQ(marimage.phi_start, 10.0f);
    EXPECT_FLOAT_EQ(marimage.phi_end, 10.5f);
    // 0.35 mm / 0.1 - 0.5 = 3; row 4 - (0.25 / 0.1 - 0.5 = 2) = 2.
    EXPECT_EQ(beam_x_px, 3);
    EXPECT_EQ(beam_y_px, 2);
    EXPECT_NE(strstr(header_text, "DISTANCE= 150.5;\n"), nullptr);
}

TEST_F(Smv, ReadsFabioDtrek32BitFile)
{
    int w, h;
    std::vector<int64_t> expect = read_values(data_path("fabio_dtrek_s32.txt"), &w, &h);
    ASSERT_EQ(read(data_path("fabio_dtrek_s32.img")), 1);
    std::vector<int32_t> got = pixels();
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i;
    EXPECT_FLOAT_EQ(marimage.distance, 200.0f);
    EXPECT_EQ(beam_x_px, -1);  // no centre in the header
}

// Element types and byte orders; swaps follow the element size.
TEST_F(Smv, TypesAndByteOrders)
{
    const uint16_t u16[3] = {0x0102, 0xFFFE, 7};
    const int32_t s32[3] = {0x01020304, -2, 65536};
    const uint8_t u8[4] = {1, 2, 250, 4};
    struct Case {
        const char *type, *order;
        std::string data;
        std::vector<int32_t> expect;
    } cases[] = {
        {"unsigned_short", "little_endian", bytes_of(u16, 6), {0x0102, 0xFFFE, 7}},
        {"unsigned_short", "big_endian", bytes_of(u16, 6), {0x0201, 0xFEFF, 0x0700}},
        {"signed_short", "little_endian", bytes_of(u16, 6), {0x0102, -2, 7}},
        {"signed_integer", "little_endian", bytes_of(s32, 12), {0x01020304, -2, 65536}},
        {"unsigned_integer", "little_endian", bytes_of(s32, 12), {0x01020304, -2, 65536}},
        {"signed_int", "big_endian", bytes_of(s32, 12), {0x04030201, int32_t(0xFEFFFFFF), 0x00000100}},
        // 8-bit values have no byte order: never swapped.
        {"unsigned_char", "big_endian", bytes_of(u8, 3), {1, 2, 250}},
        {"signed_char", "big_endian", bytes_of(u8, 3), {1, 2, -6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.order);
        std::string lines =
            std::string("DIM=2;\nSIZE1=3;\nSIZE2=1;\nTYPE=") + c.type + ";\nBYTE_ORDER=" + c.order + ";\n";
        std::string path = write_file("t.img", smv_text_header(lines) + c.data);
        ASSERT_EQ(read(path), 1);
        EXPECT_EQ(pixels(), c.expect);
    }
    // The -swap option acts on 16-bit data, not on bytes.
    swap_bytes = 1;
    for (const char *type : {"unsigned_short", "unsigned_char"}) {
        SCOPED_TRACE(type);
        std::string lines = std::string("SIZE1=3;\nSIZE2=1;\nTYPE=") + type + ";\n";
        ASSERT_EQ(read(write_file("s.img", smv_text_header(lines) + bytes_of(u16, 6))), 1);
        if (type[9] == 's')
            EXPECT_EQ(pixels(), (std::vector<int32_t>{0x0201, 0xFEFF, 0x0700}));
        else
            EXPECT_EQ(pixels(), (std::vector<int32_t>{2, 1, 0xFE}));
    }
    swap_bytes = 0;
    ASSERT_EQ(read(write_file("t.img",
                              smv_text_header("SIZE1=3;\nSIZE2=1;\nBYTE_ORDER=big_endian;\n") + bytes_of(u16, 6))),
              1);
    // A big-endian header is kept saying little_endian, the order written back.
    char value[64];
    smv_get_header_value("BYTE_ORDER", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "little_endian");
}

// A type it does not know is read as unsigned 16-bit, with a warning that
// names the header's line escaped, never as a command to the terminal.
TEST_F(Smv, AnUnknownTypeIsWarnedOfEscaped)
{
    const uint16_t u16[3] = {5, 6, 7};
    const std::string lines = "SIZE1=3;\nSIZE2=1;\nTYPE=q\x1b]0;pwned\x07\x1b[2J;\n";
    testing::internal::CaptureStderr();
    const int read_result = read(write_file("q.img", smv_text_header(lines) + bytes_of(u16, 6)));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(read_result, 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_NE(err.find("Warning: TYPE=q\\x1b]0;pwned\\x07\\x1b[2J;\n"), std::string::npos) << err;
    EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
}

TEST_F(Smv, RefusesWhatItCannotRead)
{
    const std::string lines = "SIZE1=2;\nSIZE2=2;\n";
    // 8-byte elements.
    EXPECT_EQ(
        read(write_file("a.img", smv_text_header(lines + "TYPE=long_long_integer;\n") + std::string(32, '\0'))),
        -1);
    // No "{" or no HEADER_BYTES.
    EXPECT_EQ(read(write_file("b.img", std::string(600, ' '))), -1);
    EXPECT_EQ(read(write_file("c.img", "{\nSIZE1=2;\n}" + std::string(600, ' '))), -1);
    // Shorter than one header block; data short of the image.
    EXPECT_EQ(read(write_file("d.img", "{\nHEADER_BYTES=  512;\n}")), -1);
    EXPECT_EQ(read(write_file("e.img", smv_text_header(lines) + std::string(7, '\0'))), -1);
    // No size, a negative size, an absurd size.
    EXPECT_EQ(read(write_file("f.img", smv_text_header("DIM=2;\n") + std::string(8, '\0'))), -1);
    EXPECT_EQ(read(write_file("g.img", smv_text_header("SIZE1=-2;\nSIZE2=-2;\n") + std::string(8, '\0'))), -1);
    EXPECT_EQ(read(write_file("h.img", smv_text_header("SIZE1=1000000;\nSIZE2=1000000;\n"))), -1);
    // A packed header without its identifier line.
    EXPECT_EQ(read(write_file("i.img", smv_text_header(lines + "DATA_FORMAT=PCK;\n") + std::string(64, 'x'))), -1);
}

TEST_F(Smv, LongHeadersAreParsedAndSkipped)
{
    // Keys between bytes 512 and 1024 count.
    std::string lines = "SIZE1=2;\nSIZE2=1;\n" + std::string(520, '\n') + "DISTANCE=333;\nTYPE=signed_short;\n";
    const int16_t v[2] = {-3, 4};
    ASSERT_EQ(read(write_file("a.img", smv_text_header(lines, 1024) + bytes_of(v, 4))), 1);
    EXPECT_FLOAT_EQ(marimage.distance, 333.0f);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{-3, 4}));

    // Above 80000 bytes: the rest of the header is skipped, the data found.
    std::string big = smv_text_header("SIZE1=2;\nSIZE2=1;\nHEADER_BYTES=  512;\n", 90112);
    ASSERT_EQ(read(write_file("b.img", big + bytes_of(v, 4))), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{0xFFFD, 4}));
}

// The wavelength keys: SOURCE_WAVELENGTH gives its number after the first
// blank (d*TREK writes a count, then the wavelength), or the value itself.
TEST_F(Smv, WavelengthKeys)
{
    struct wavelength_case {
        const char *line;
        int fixed;
        float lambda;
    } cases[] = {
        {"WAVELENGTH=0.979;", 0, 0.979f},
        {"SCAN_WAVELENGTH=1.2;", 0, 1.2f},
        {"SOURCE_WAVELENGTH=1 1.5418;", 0, 1.5418f},
        {"SOURCE_WAVELENGTH=3 0.8 0.9 1.0;", 0, 0.8f},
        {"SOURCE_WAVELENGTH=0.7749;", 0, 0.7749f},
        {"source_wavelength=2 1.1;", 0, 1.1f},
        {"SOURCE_WAVELENGTH=1 1.5418;", 1, 0.5f},  // -wavelength 0.5 given
    };
    const int16_t v[2] = {1, 2};
    for (const wavelength_case &c : cases) {
        wavelength_fixed = c.fixed;
        wavelength = 0.5;
        const std::string lines = std::string("SIZE1=2;\nSIZE2=1;\nTYPE=signed_short;\n") + c.line + "\n";
        ASSERT_EQ(read(write_file("w.img", smv_text_header(lines) + bytes_of(v, 4))), 1) << c.line;
        EXPECT_FLOAT_EQ(marimage.lambda, c.lambda) << c.line;
    }
}

// Only the first HEADER_BYTES line sets the header size: a later one, in the
// first block or in the rest of the header, reads nothing more.
TEST_F(Smv, RepeatedHeaderBytesCountsOnce)
{
    struct repeat_case {
        size_t size;        // the first HEADER_BYTES
        const char *lines;  // after it
    } cases[] = {
        {512, "HEADER_BYTES= 1024;\n"},
        {512, "header_bytes=90112;\n"},
        {1024, "HEADER_BYTES= 4096;\n"},
        {1024, "PAD=x;\n"},  // the repeat in the second block, below
    };
    const int16_t v[2] = {-3, 4};
    for (const repeat_case &c : cases) {
        std::string lines = std::string("SIZE1=2;\nSIZE2=1;\nTYPE=signed_short;\n") + c.lines;
        if (c.size > 512) lines += std::string(520, '\n') + "HEADER_BYTES= 2048;\nDISTANCE=250;\n";
        const std::string file = smv_text_header(lines, c.size) + bytes_of(v, 4) + std::string(8, '\x7f');
        ASSERT_EQ(read(write_file("r.img", file)), 1) << c.size << " " << c.lines;
        EXPECT_EQ(pixels(), (std::vector<int32_t>{-3, 4})) << c.size << " " << c.lines;
        if (c.size > 512) {
            EXPECT_FLOAT_EQ(marimage.distance, 250.0f);
        }  // the second block was parsed
    }
}

TEST_F(Smv, BeamCentreFromHeader)
{
    // 10.0 / 0.125 - 0.5 = 79.5 -> 80; 20.0 / 0.125 - 0.5 = 159.5 -> 160; 999 - 160 = 839.
    std::string lines = "SIZE1=1;\nSIZE2=1000;\nPIXEL_SIZE=0.125;\nBEAM_CENTER_X=10.0;\nBEAM_CENTER_Y=20.0;\n";
    ASSERT_EQ(read(write_file("a.img", smv_text_header(lines) + std::string(2000, '\0'))), 1);
    EXPECT_EQ(beam_x_px, 80);
    EXPECT_EQ(beam_y_px, 839);
    EXPECT_EQ(beam_center_known, 1);

    // Pixel size too small to convert: the image centre.
    lines = "SIZE1=10;\nSIZE2=20;\nBEAM_CENTER_X=10.0;\nBEAM_CENTER_Y=20.0;\n";
    ASSERT_EQ(read(write_file("b.img", smv_text_header(lines) + std::string(400, '\0'))), 1);
    EXPECT_EQ(beam_x_px, 5);
    EXPECT_EQ(beam_y_px, 10);
}

TEST_F(Smv, TwoThetaCorrectionWithoutPixelSizeOrCentre)
{
    standalone = 0;  // the correction applies only with windows
    std::string lines = "SIZE1=2;\nSIZE2=2;\nDISTANCE=100;\nDETECTOR_GONIO_VALUES=0 20 0 0 0 100;\n";
    ASSERT_EQ(read(write_file("a.img", smv_text_header(lines) + std::string(8, '\0'))), 1);
    EXPECT_DOUBLE_EQ(two_theta, -20.0);
    EXPECT_NEAR(marimage.distance, 100 * cos(20 * M_PI / 180), 1e-3);
    EXPECT_EQ(beam_x_px, -1);  // unknown centre stays unknown, no NaN
    EXPECT_FALSE(std::isnan(beam_x_px));

    // With a known centre and pixel size the centre moves by the swing.
    pixel_size = 0.1;
    lines += "PIXEL_SIZE=0.1;\nBEAM_CENTER_X=0.1;\nBEAM_CENTER_Y=0.1;\n";
    ASSERT_EQ(read(write_file("b.img", smv_text_header(lines) + std::string(8, '\0'))), 1);
    double d = 100 * cos(20 * M_PI / 180);
    EXPECT_NEAR(beam_x_px, 0 + d / 0.1 * tan(-20 * M_PI / 180), 1e-3);
    EXPECT_EQ(cylinder_axis, 0);
}

// A line two rows of the key table match goes to the first of them: the
// crystal's goniostat values end in _GONIO_VALUES as the detector's do, but
// move neither the distance nor the two-theta swing.
TEST_F(Smv, ALineTwoKeyRowsMatchGoesToTheFirst)
{
    standalone = 0;  // the two-theta correction applies only with windows
    struct gonio_case {
        const char *line;
        double two_theta;  // degrees, as the detector's line gives it (negated)
        float distance;    // mm: the DISTANCE line's, swung by the detector's two-theta
    } cases[] = {
        {"CRYSTAL_GONIO_VALUES=0 20 0 0 0 150;", 0.0, 100.0f},
        {"crystal_gonio_values=0 20 0 0 0 150;", 0.0, 100.0f},
        {"DETECTOR_GONIO_VALUES=0 20 0 0 0 150;", -20.0, float(100 * cos(20 * M_PI / 180))},
    };
    for (const gonio_case &c : cases) {
        two_theta = 0;
        const std::string lines = std::string("SIZE1=2;\nSIZE2=2;\nDISTANCE=100;\n") + c.line + "\n";
        ASSERT_EQ(read(write_file("g.img", smv_text_header(lines) + std::string(8, '\0'))), 1) << c.line;
        EXPECT_DOUBLE_EQ(two_theta, c.two_theta) << c.line;
        EXPECT_NEAR(marimage.distance, c.distance, 1e-3) << c.line;
    }
}

TEST_F(Smv, MakeHeaderAndEdits)
{
    image_width = 100;
    image_height = 200;
    make_smv_header();
    EXPECT_EQ(strlen(smv_header), 512u);
    char value[64];
    smv_get_header_value("SIZE1", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "100");
    smv_get_header_value("SIZE2", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "200");
    smv_get_header_value("HEADER_BYTES", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "  512");
    EXPECT_EQ(std::string(smv_header).rfind("}\f\n", 200) != std::string::npos, true);

    // A key set twice: the later value replaces the line, so the key is there once.
    ASSERT_EQ(smv_set_header_value("DISTANCE", "12.5", smv_header), 1);
    ASSERT_EQ(smv_set_header_value("DISTANCE", "13.5", smv_header), 1);
    smv_get_header_value("DISTANCE", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "13.5");
    EXPECT_EQ(count_of(std::string(smv_header), "\nDISTANCE="), 1u);
    ASSERT_EQ(smv_pad_header(smv_header, 512), 1);
    EXPECT_EQ(strlen(smv_header), 512u);
    EXPECT_TRUE(ends_with_nocase("DETECTOR_GONIO_VALUES", "_gonio_values"));
    EXPECT_TRUE(ends_with_nocase("abc", ""));
    EXPECT_FALSE(ends_with_nocase("bc", "abc"));

    // Edits never overflow: the header fills, refuses, and still pads in bounds.
    std::string long_value(1000, 'v');
    int added = 0;
    while (smv_set_header_value(("K" + std::to_string(added)).c_str(), long_value.c_str(), smv_header) == 1)
        ++added;
    EXPECT_GT(added, 70);
    EXPECT_LE(strlen(smv_header), SMV_HEADER_SIZE);
    int padded = smv_pad_header(smv_header, 512);
    EXPECT_LE(strlen(smv_header), SMV_HEADER_SIZE);
    if (padded == 1) {
        EXPECT_EQ(strlen(smv_header) % 512, 0u);
        smv_get_header_value("HEADER_BYTES", value, sizeof value, smv_header);
        EXPECT_EQ(size_t(atoi(value)), strlen(smv_header));
    }
}

TEST_F(Smv, HeaderNearMaximumStaysInBoundsWhenRewritten)
{
    // A header read at the maximum size whose "}" is at its very end.
    std::string lines = "SIZE1=2;\nSIZE2=1;\n";
    std::string h = smv_text_header(lines, 80000);
    size_t close = h.find('}');
    std::string filler = "COMMENT=" + std::string(79985 - close - 10, 'c') + ";\n";
    h = h.substr(0, close) + filler + "}\f\n";
    h.resize(80000, ' ');
    h.replace(15, 5, "80000");
    const uint16_t v[2] = {1, 2};
    ASSERT_EQ(read(write_file("a.img", h + bytes_of(v, 4))), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{1, 2}));
    // Rewriting cannot add its keys in the room left: a reported failure, no overflow.
    std::string out = write_smv("b.img", -1);
    EXPECT_LE(strlen(smv_header), SMV_HEADER_SIZE);
}

TEST_F(Smv, RoundTripWithClampingAndKeptKeys)
{
    image_width = 3;
    image_height = 2;
    make_smv_header();
    set_image(3, 2, {-5, 70000, 0, 65535, 1, 40000});
    crystal_distance = 250;
    pixel_size = 0.172;
    wavelength = 0.9;
    std::string path = write_smv("a.img");
    std::string text = read_text(path);
    ASSERT_GE(text.size(), 512u);
    EXPECT_EQ(text.size(), 512u + 12u);
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{0, 65535, 0, 65535, 1, 40000}));
    EXPECT_FLOAT_EQ(marimage.distance, 250.0f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.172f);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9f);
    EXPECT_NE(text.find("COMMENT=Written by vesk;"), std::string::npos);

    // Writing the kept header again adds DISTANCE only when it changed by more than 0.001.
    std::string again = read_text(write_smv("b.img"));
    EXPECT_EQ(count_of(again, "\nDISTANCE="), 1u);
    crystal_distance = 250.0005;
    again = read_text(write_smv("c.img"));
    EXPECT_EQ(count_of(again, "\nDISTANCE="), 1u);
    crystal_distance = 251;
    again = read_text(write_smv("d.img"));
    EXPECT_EQ(count_of(again, "\nDISTANCE="), 1u);
    EXPECT_NE(again.find("\nDISTANCE=251.000;"), std::string::npos);
    ASSERT_EQ(read(dir + "/d.img"), 1);
    EXPECT_FLOAT_EQ(marimage.distance, 251.0f);
}

TEST_F(Smv, TypeWrittenMatchesTheData)
{
    // Read as signed 16-bit, written as 16-bit: the file must say unsigned_short.
    const int16_t v[2] = {-3, 30000};
    ASSERT_EQ(
        read(write_file("a.img", smv_text_header("SIZE1=2;\nSIZE2=1;\nTYPE=signed_short;\n") + bytes_of(v, 4))),
        1);
    ASSERT_EQ(read(write_smv("b.img")), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{0, 30000}));
    char value[64];
    smv_get_header_value("TYPE", value, sizeof value, smv_header);
    EXPECT_STREQ(value, "unsigned_short");

    // A 32-bit header keeps 32-bit data, also under fabio's data_type key.
    ASSERT_EQ(read(data_path("fabio_dtrek_s32.img")), 1);
    std::vector<int32_t> before = pixels();
    ASSERT_EQ(read(write_smv("c.img")), 1);
    EXPECT_EQ(pixels(), before);

    // -smv32bits writes 32-bit data under TYPE=long_integer.
    smv_32bits = 1;
    set_image(2, 1, {-7, 100000});
    std::string path = write_smv("d.img");
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{-7, 100000}));
    EXPECT_NE(read_text(path).find("TYPE=long_integer;"), std::string::npos);
}

TEST_F(Smv, HeaderWithoutSizeFieldLayoutIsRewrittenSafely)
{
    // HEADER_BYTES without the 5-character field: edits must not overwrite DIM or SIZE1.
    std::string h = "{\nHEADER_BYTES=512;\nDIM=2;\nSIZE1=2;\nSIZE2=1;\nTYPE=unsigned_short;\n}\n";
    h.resize(512, ' ');
    const uint16_t v[2] = {9, 8};
    ASSERT_EQ(read(write_file("a.img", h + bytes_of(v, 4))), 1);
    std::string path = write_smv("b.img");
    std::string text = read_text(path);
    EXPECT_NE(text.find("\nDIM=2;"), std::string::npos);
    EXPECT_NE(text.find("\nSIZE1=2;"), std::string::npos);
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{9, 8}));
    EXPECT_EQ(text.size(), 512u + 4u);
}

TEST_F(Smv, PackedFilesReadAndWriteBack)
{
    // A packed SMV file made by hand: header, then the identifier line and stream.
    std::vector<int16_t> px(40 * 30);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int16_t>((i * 37) % 5000);
    px[5] = static_cast<int16_t>(60000);  // stored as the same 16 bits
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_EQ(write_ccp4_pack_stream(px.data(), 40, 30, mem), 1);
    fclose(mem);
    std::string stream(buf, len);
    free(buf);
    // A big-endian order on packed data does not swap the decoded values again.
    std::string lines = "SIZE1=40;\nSIZE2=30;\nTYPE=unsigned_short;\nBYTE_ORDER=big_endian;\nDATA_FORMAT=PCK;\n";
    ASSERT_EQ(read(write_file("a.img", smv_text_header(lines) + stream)), 1);
    EXPECT_EQ(smv_packed, 1);
    std::vector<int32_t> got = pixels();
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(got[i], int32_t(uint16_t(px[i]))) << i;

    // Written back packed, under its own header, and read again.
    std::string path = write_smv("b.img");
    EXPECT_NE(read_text(path).find("CCP4 packed image, X: 0040, Y: 0030"), std::string::npos);
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), got);

    // A fresh header afterwards describes plain data and is written plain.
    image_width = 40;
    image_height = 30;
    make_smv_header();
    path = write_smv("c.img");
    EXPECT_EQ(read_text(path).size(), 512u + 2400u);
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), got);
}

TEST_F(Smv, WritingWithoutAKeptHeaderBuildsOne)
{
    smv_header[0] = '\0';
    set_image(2, 2, {1, 2, 3, 4});
    std::string path = write_smv("a.img");
    ASSERT_EQ(read(path), 1);
    EXPECT_EQ(pixels(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Smv, AsciiOutput)
{
    set_image(3, 2, {1, -2, 3, 40000, 0, -70000});
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_EQ(write_ascii_image("", mem, &marimage), 1);
    fclose(mem);
    EXPECT_EQ(std::string(buf, len), "1 -2 3 \n40000 0 -70000 \n");
    free(buf);
}

TEST_F(Smv, WriteFailuresAreReported)
{
    image_width = 2;
    image_height = 1;
    make_smv_header();
    set_image(2, 1, {1, 2});
    FILE *full = fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(write_smv_image("/dev/full", full, &marimage), -1);
    full = fopen("/dev/full", "wb");
    EXPECT_EQ(write_ascii_image("/dev/full", full, &marimage), -1);
    fclose(full);
    // No image to write is no system error: the reason says so, never the
    // error an earlier call left.
    image_record none{};
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    errno = ENOENT;
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_ascii_image("none.asc", mem, &none), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(": write error on none.asc: no image to write\n"),
              std::string::npos);
    fclose(mem);
    free(buf);
}

// fabio reads what the writer writes (16-bit and 32-bit), when it is installed.
TEST_F(Smv, FabioReadsWrittenFiles)
{
    if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import fabio' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with fabio not available";
    image_width = 4;
    image_height = 3;
    make_smv_header();
    set_image(4, 3, {0, 1, 2, 3, 65535, 5, 6, 7, 8, 9, 10, 11});
    std::string p16 = write_smv("a16.img");
    // 32-bit data under fabio's own data-type key, as fabio wrote them.
    ASSERT_EQ(read(data_path("fabio_dtrek_s32.img")), 1);
    set_image(4, 3, {-1, 1, 2, 3, 100000, 5, 6, 7, 8, 9, 10, -2147483647});
    std::string p32 = write_smv("a32.img");
    std::string script = dir + "/check.py";
    std::ofstream(script) << "import sys, fabio, numpy as np\n"
                             "a = fabio.open(sys.argv[1]).data\n"
                             "b = fabio.open(sys.argv[2]).data\n"
                             "assert a.shape == (3, 4), a.shape\n"
                             "assert a.ravel().tolist() == [0,1,2,3,65535,5,6,7,8,9,10,11], a\n"
                             "assert b.ravel().tolist() == [-1,1,2,3,100000,5,6,7,8,9,10,-2147483647], b\n";
    std::string cmd = "/usr/bin/python3 '" + script + "' '" + p16 + "' '" + p32 + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Through the reader dispatch: detection picks SMV by its header and ".pck" by its name.
TEST_F(Smv, ReadThroughDispatch)
{
    int w, h;
    std::vector<int64_t> expect = read_values(data_path("fabio_adsc_u16.txt"), &w, &h);
    ASSERT_EQ(read_image(data_path("fabio_adsc_u16.img").c_str(), &marimage), 1);
    EXPECT_EQ(file_type, 3);
    std::vector<int32_t> got = pixels();
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i;
    EXPECT_NE(strstr(header_text, "SIZE1= 7;\n"), nullptr);

    std::ifstream raw(data_path("pack_full_range.raw"), std::ios::binary);
    std::vector<int16_t> values(33 * 31);
    raw.read(reinterpret_cast<char *>(values.data()), std::streamsize(values.size() * 2));
    std::string pck = write_file("frame.pck", read_text(data_path("pack_full_range.pck")));
    ASSERT_EQ(read_image(pck.c_str(), &marimage), 1);
    raw_packed = 0;
    EXPECT_EQ(marimage.total_pixels_x, 31);
    EXPECT_EQ(marimage.total_pixels_y, 33);
    EXPECT_EQ(image_width, 31);
    got = pixels();
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(got[i], values[i]) << i;
    EXPECT_NE(strstr(header_text, "CCP4 packed image, X: 0031, Y: 0033\n"), nullptr);

    // Through a decompression pipe: an oversized header skipped and packed data read.
    std::vector<int16_t> px(20 * 10);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int16_t>(i * 3);
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_EQ(write_ccp4_pack_stream(px.data(), 20, 10, mem), 1);
    fclose(mem);
    std::string packed(buf, len);
    free(buf);
    std::string gz =
        write_file("p.img", smv_text_header("SIZE1=20;\nSIZE2=10;\nDATA_FORMAT=PCK;\n", 81920) + packed);
    ASSERT_EQ(system(("gzip -f '" + gz + "'").c_str()), 0);
    ASSERT_EQ(read_image((gz + ".gz").c_str(), &marimage), 1);
    got = pixels();
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(got[i], px[i]) << i;

    // A ".pck" file without its identifier line is a failed read.
    std::string bad = write_file("bad.pck", std::string(100, 'z'));
    EXPECT_EQ(read_image(bad.c_str(), &marimage), -1);
    raw_packed = 0;
}

// An unscaled 16-bit frame is widened together with its statistics and
// histogram; what the load then shows is what a separate pass would give.
TEST_F(Smv, SixteenBitFrameBringsItsStatistics)
{
    const int w = 61, h = 47;
    std::vector<uint16_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint16_t>((i * 7919u) % 900u + (i % 97 == 0 ? 64000u : 20u));
    px[5] = 0;
    px[6] = 65535;
    std::string body(reinterpret_cast<const char *>(px.data()), px.size() * 2);
    std::string path = write_file(
        "f16.img",
        smv_text_header("DIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=61;\nSIZE2=47;\n") + body);

    ASSERT_EQ(read_image(path.c_str(), &marimage), 1);
    EXPECT_EQ(stats_from_reader, 1);
    std::vector<int32_t> got = pixels();
    ASSERT_EQ(got.size(), px.size());
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(got[i], px[i]) << i;
    int lo = 0, hi = 0;
    float mean = 0, sigma = 0;
    image_statistics(got.data(), int64_t(got.size()), &lo, &hi, &mean, &sigma);
    EXPECT_EQ(data_min, lo);
    EXPECT_EQ(data_max, hi);
    EXPECT_FLOAT_EQ(data_mean, mean);

    // The whole load, once with the reader's statistics and once (-verbose)
    // with those of the post-load step: the same contrast.
    int contrast[2][2];
    for (int verbose = 0; verbose < 2; ++verbose) {
        verbose_mode = verbose;
        contrast_min = contrast_max = -9999;
        testing::internal::CaptureStderr();
        ASSERT_EQ(load_image_file(path.c_str(), &marimage), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(data_min, lo);
        EXPECT_EQ(data_max, hi);
        EXPECT_FLOAT_EQ(data_mean, mean);
        contrast[verbose][0] = contrast_min;
        contrast[verbose][1] = contrast_max;
    }
    verbose_mode = 0;
    EXPECT_EQ(contrast[0][0], contrast[1][0]);
    EXPECT_EQ(contrast[0][1], contrast[1][1]);
    EXPECT_GT(contrast[0][1], contrast[0][0]);

    // Scaling, an offset, -verbose or a group sum take the ordinary widening.
    struct {
        const char *what;
        double iscale;
        int offset, verbose;
    } plain[] = {{"iscale", 2.0, 0, 0}, {"offset", 1.0, 5, 0}, {"verbose", 1.0, 0, 1}};
    for (const auto &c : plain) {
        pixel_iscale = c.iscale;
        pixel_offset = c.offset;
        verbose_mode = c.verbose;
        testing::internal::CaptureStderr();
        ASSERT_EQ(read_image(path.c_str(), &marimage), 1) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(stats_from_reader, 0) << c.what;
    }
    pixel_iscale = 1.0;
    pixel_offset = 0;
    verbose_mode = 0;
}

// The saturation value of the header, under either key (any case), becomes
// the overload value of the frame; without one the option's value stays; a
// fixed -overload wins over the header.
TEST_F(Smv, HeaderSaturationValueSetsTheOverload)
{
    const std::string lines = "DIM=2;\nSIZE1=2;\nSIZE2=1;\nTYPE=unsigned_short;\nBYTE_ORDER=little_endian;\n";
    const std::string data("\x01\x00\x02\x00", 4);
    struct row {
        const char *key_line;
        int fixed;
        int expect;
    } rows[] = {
        {"SATURATED_VALUE=1234;\n", 0, 1234},      {"saturated_value=40000;\n", 0, 40000},
        {"CCD_IMAGE_SATURATION=5000;\n", 0, 5000}, {"", 0, 65000},
        {"SATURATED_VALUE=1234;\n", 1, 65000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.key_line) + (r.fixed ? " with -overload" : ""));
        overload_value = 65000;
        overload_fixed = r.fixed;
        ASSERT_EQ(read(write_file("sat.img", smv_text_header(lines + r.key_line) + data)), 1);
        EXPECT_EQ(overload_value, r.expect);
    }
    overload_fixed = 0;
    overload_value = 65000;
}

}  // namespace test_smv
