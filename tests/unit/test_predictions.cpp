// Prediction and spot files: each kind read back with its coordinate mapping,
// the ".x" spot mask and trailer, genfiles in both layouts, the outline tracer.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"

#include "analysis/peaksearch.h"
#include "app/prediction_files.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagedisplay/spot_outline.h"
#include "imagefiles/predictions.h"
#include "imagefiles/readers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_predictions {

namespace {

// Loading a prediction file writes to program-wide state: the trailer of a ".x" file, for one,
// sets the wavelength, distance and beam centre. The fixture therefore copies those globals before
// a test and puts them back after it, so that a later test does not see what a file left behind. A
// global newly written by the loaders or by a test here needs the same pair of lines in SetUp and
// TearDown.
struct PredictionsTest : ::testing::Test {
    // Starts without a directory; SetUp makes the real one, where a failure can be reported by an
    // assertion.
    scratch_dir folder{scratch_dir::none};
    std::string dir, old_cwd;
    int saved_type, saved_w, saved_h, saved_rotate, saved_flip, saved_mar_packed, saved_origin_mm, saved_fast_mm;
    double saved_wavelength, saved_distance, saved_bx, saved_by, saved_bxmm, saved_bymm, saved_pixel;
    char saved_name[IMAGE_NAME_SIZE];

    void SetUp() override
    {
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        folder = scratch_dir("/tmp/vesk_pred_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();
        // The tests write and load files by bare name, so the working directory has to be the
        // scratch one. The messages they match also contain just that bare name.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        saved_type = file_type;
        saved_w = image_width;
        saved_h = image_height;
        saved_rotate = rotate_angle;
        saved_flip = flip_flags;
        saved_mar_packed = mar_packed;
        saved_origin_mm = scan_origin_mm;
        saved_fast_mm = fast_scan_mm;
        saved_wavelength = wavelength;
        saved_distance = crystal_distance;
        saved_bx = beam_x_px;
        saved_by = beam_y_px;
        saved_bxmm = beam_x_mm;
        saved_bymm = beam_y_mm;
        saved_pixel = pixel_size;
        memcpy(saved_name, image_file_name, sizeof saved_name);
        // The list flags start at 0 so that a test finding predictions_loaded or predictions_shown
        // at 1 knows that the load itself set them.
        standalone = 1;
        image_shown = 0;
        auto_predictions = 0;
        predictions_loaded = predictions_shown = 0;
        predictions_kind = 0;
        file_type = FT_SMV;
        // The expected positions below are worked out for this 1000 x 1000 image without rotation
        // or flip. A test that needs another orientation sets it after this point.
        image_width = image_height = 1000;
        rotate_angle = flip_flags = mar_packed = 0;
        pixel_size = 0.1;
    }
    void TearDown() override
    {
        // Leaves the scratch directory before it is removed, so the process is not left in a
        // deleted working directory. The empty body only uses up the result of chdir.
        if (chdir(old_cwd.c_str()) != 0) {
        }
        folder.remove();
        file_type = saved_type;
        image_width = saved_w;
        image_height = saved_h;
        rotate_angle = saved_rotate;
        flip_flags = saved_flip;
        mar_packed = saved_mar_packed;
        scan_origin_mm = saved_origin_mm;
        fast_scan_mm = saved_fast_mm;
        wavelength = saved_wavelength;
        crystal_distance = saved_distance;
        beam_x_px = saved_bx;
        beam_y_px = saved_by;
        beam_x_mm = saved_bxmm;
        beam_y_mm = saved_bymm;
        pixel_size = saved_pixel;
        memcpy(image_file_name, saved_name, sizeof saved_name);
    }
};

// Returns void because the ASSERT macros need that, and a failed assertion leaves just this
// helper, not the calling test. The text goes through c_str(), so it is written up to its first
// zero byte.
void write_text(const char *name, const std::string &text)
{
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

// A ".x" reflection line: h k l in the first columns, x0 y0 from offset 49.
std::string x_line(int h, int k, int l, double x0, double y0)
{
    // Three fields of four columns make 12 characters, which resize pads with spaces to 49; the
    // two positions of eight columns follow. With 100.0 and 50.0 the tail is "   100.0     50.0".
    char head[64];
    snprintf(head, sizeof head, "%4d%4d%4d", h, k, l);
    std::string line = head;
    line.resize(49, ' ');
    char pos[64];
    snprintf(pos, sizeof pos, "%8.1f %8.1f\n", x0, y0);
    return line + pos;
}

// One title line, three lines of six numbers and one closing line come before the reflections. The
// title starts with 999, which would end the list if it stood among the reflections, so the reader
// must not look for the end mark this early.
const char *const x_header = "   999 first line of a denzo file\n"
                             " 0.0012 0.0002 -0.0031 0.0001 0.0040 0.0005\n"
                             " 0.0010 0.0020 0.0030 0.0040 0.0050 0.0060\n"
                             " 1.0 2.0 3.0 4.0 5.0 6.0\n"
                             " 0.1 0.2 0.3\n";

// Returns what the load printed on stdout, which is where the mask appears, and hands the load's
// own result back through the pointer. Anything on stderr is dropped. The same file is overwritten
// on each call, so a test can call this repeatedly.
std::string load_x(const std::string &body, int *result)
{
    write_text("frame_001.x", std::string(x_header) + body);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *result = load_predictions("frame_001.x");
    testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
}

// Genfile writers (little-endian, as the reader takes them).
void put16(std::vector<unsigned char> &b, size_t at, int v)
{
    // The value is cut to 16 bits and copied in the byte order of the host. Going through memcpy
    // lets a field start at any offset, aligned or not.
    const int16_t x = static_cast<int16_t>(v);
    memcpy(&b[at], &x, 2);
}
void put32(std::vector<unsigned char> &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }
void putf(std::vector<unsigned char> &b, size_t at, float v) { memcpy(&b[at], &v, 4); }

// One reflection as the tests state it, before it is packed into a record. A flag of 1 with cls 0
// is expected back as type 1, a partial; with flag 0, cls 0, 2 and 3 come back as types 0, 2 and
// 3, and cls 4 is left out of the list.
struct gen_spot {
    int h, k, l, flag, cls, x, y;
};

// Adds one frame's record behind those already in the buffer: a 180-byte head, then 36 bytes for
// each spot. Two spots thus take 180 + 72 = 252 bytes, the distance a reader has to step to reach
// the next frame.
void append_image(std::vector<unsigned char> &b, int frame, const std::vector<gen_spot> &spots, bool old_layout)
{
    const size_t at = b.size();
    // The start offset is taken before the buffer grows, and the new bytes are zero, so fields not
    // set below read as 0.
    b.resize(at + 180 + 36 * spots.size(), 0);
    put32(b, at, frame);
    put32(b, at + 4, static_cast<int32_t>(spots.size()));
    put32(b, at + 8, 1);
    putf(b, at + 36, 0.0f);  // xtofra 0 counts as 1
    for (size_t i = 0; i < spots.size(); i++) {
        const size_t r = at + 180 + 36 * i;
        const gen_spot &s = spots[i];
        put16(b, r, s.h);
        put16(b, r + 2, s.k);
        put16(b, r + 4, s.l);
        // The layouts differ in where flag and class lie. The old one packs them as single bytes,
        // class at 6 and flag at 7; the new one has a 16-bit flag at 6 and a 16-bit class at 12.
        // The indices and the position are at the same offsets in both.
        if (old_layout) {
            b[r + 6] = static_cast<unsigned char>(s.cls);
            b[r + 7] = static_cast<unsigned char>(s.flag);
            put16(b, r + 12, 4);  // read as the new layout, every record would be class 4
        } else {
            put16(b, r + 6, s.flag);
            put16(b, r + 12, s.cls);
        }
        put16(b, r + 8, s.x);
        put16(b, r + 10, s.y);
    }
}

// Puts a 720-byte file head in front of the records, zero except for the scale at offset 232.
// Positions are divided by that scale, so with the default of 2 a stored 40 becomes 20 pixels.
void write_genfile(const char *name, const std::vector<unsigned char> &images, float scale = 2.0f)
{
    std::vector<unsigned char> b(720, 0);
    putf(b, 232, scale);
    b.insert(b.end(), images.begin(), images.end());
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

}  // namespace

TEST_F(PredictionsTest, VskListInUserPixels)
{
    // Lines with fewer than two numbers are passed over, so four lines give two spots. A third
    // number alone is the value; five numbers are a position followed by h, k and l.
    write_text("peaks.vsk", "100.0 200.0 55.5\n"
                            "junk\n"
                            "7\n"
                            "1.5 2.5 3 4 5\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("peaks.vsk"), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Loading predictions from: peaks.vsk\n"), std::string::npos);
    EXPECT_NE(err.find("2 spots.\n"), std::string::npos);
    EXPECT_NE(err.find("Read 2 spots.\n"), std::string::npos);
    double x = 0, y = 0;
    // The expected position comes from the program's own conversion, so the test holds whatever
    // user pixel convention is in force.
    user_pixel_to_pixel(100.0, 200.0, &x, &y);
    ASSERT_EQ(predictions.count, 2);
    EXPECT_FLOAT_EQ(predictions.items[0].x, x);
    EXPECT_FLOAT_EQ(predictions.items[0].y, y);
    EXPECT_FLOAT_EQ(predictions.items[0].value, 55.5f);
    user_pixel_to_pixel(1.5, 2.5, &x, &y);
    EXPECT_FLOAT_EQ(predictions.items[1].x, x);
    EXPECT_EQ(predictions.items[1].h, 3);
    EXPECT_EQ(predictions.items[1].k, 4);
    EXPECT_EQ(predictions.items[1].l, 5);
    EXPECT_EQ(predictions_kind, PREDICTIONS_VSK);
    EXPECT_EQ(predictions_loaded, 1);
    EXPECT_EQ(predictions_shown, 1);
    EXPECT_STREQ(pred_filename, "peaks.vsk");
    // The file names no box, yet a width of 7 is expected after the load.
    EXPECT_EQ(predictions.box_x, 7);
}

// The peak search's own file read back: y first, image pixels as written.
TEST_F(PredictionsTest, DpsPeakFileRoundTrip)
{
    // The name ends in ".txt", so it is the "DPS-PF" first line that marks this as a peak file.
    // The blank line between the spots adds nothing to the list.
    write_text("spots.txt", "DPS-PF A1.0\n10.5 20.5\n\n30 40 1 2 3\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("spots.txt"), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(predictions.items[0].x, 20.5f);
    EXPECT_FLOAT_EQ(predictions.items[0].y, 10.5f);
    EXPECT_EQ(predictions.items[1].l, 3);
    EXPECT_EQ(predictions_kind, PREDICTIONS_DPS);

    const int saved = peaks_vsk;
    // With this setting off, the peaks are expected in "peaks.file" in the y-first form. The old
    // value goes back once the file is written.
    peaks_vsk = 0;
    peak list[2] = {{100.5f, 200.25f, 9, 0, 0}, {17.0f, 3.75f, 8, 0, 0}};
    ASSERT_EQ(write_peak_files(list, 2), 1);
    peaks_vsk = saved;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_pred_list("peaks.file", &predictions, PRED_LIST_DPS), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(predictions.items[0].y, 100.5f);
    // The file must keep at least two decimals for this to hold: one decimal would bring 200.25
    // back as 200.2 or 200.3.
    EXPECT_FLOAT_EQ(predictions.items[0].x, 200.25f);
    EXPECT_FLOAT_EQ(predictions.items[1].x, 3.75f);
}

TEST_F(PredictionsTest, MissingFileLeavesTheListAlone)
{
    write_text("a.vsk", "1 2\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_predictions("a.vsk"), 1);
    // A file that cannot be opened gives -1, which differs from the 0 of a file that opens but
    // yields no spots. The spot loaded just before must still be in the list after both failures.
    EXPECT_EQ(load_pred_list("nothing.vsk", &predictions, PRED_LIST_VSK), -1);
    EXPECT_EQ(load_predictions("nothing.x"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error: can not open nothing.vsk\nnothing.vsk: "), std::string::npos);
    EXPECT_NE(err.find("error: can not open: nothing.x\nbad prediction file: nothing.x\n"), std::string::npos);
    EXPECT_EQ(predictions.count, 1);
}

// Positions map by the image type; the mask is read, reversed and printed;
// the trailer sets wavelength, distance, beam and ellipses.
TEST_F(PredictionsTest, DenzoXFile)
{
    // The end line " 999   3   2" gives a mask 3 wide and 2 high, and each mask row starts with an
    // "x" that is not a cell. The named values after the rows form the trailer.
    const std::string body = x_line(1, 2, 3, 100.0, 50.0) + x_line(-4, 5, -6, 10.0, 20.0) +
                             " 999   3   2\n"
                             "x120\n"
                             "x021\n"
                             "wavelength 0.9792\n"
                             "distance 150.5\n"
                             "x beam  93.0 y beam  94.5\n"
                             "spot elliptical 0.30 0.25 0.10\n"
                             "background elliptical 0.50 0.45 0.20\n";
    int n = 0;
    const std::string out = load_x(body, &n);
    ASSERT_EQ(n, 2);
    EXPECT_FLOAT_EQ(predictions.items[0].x, 49.5f);  // SMV: (y0, x0) - 0.5
    EXPECT_FLOAT_EQ(predictions.items[0].y, 99.5f);
    EXPECT_EQ(predictions.items[1].h, -4);
    EXPECT_EQ(predictions.items[1].l, -6);
    ASSERT_NE(predictions.shape_mask, nullptr);
    EXPECT_EQ(predictions.box_x, 3);
    EXPECT_EQ(predictions.box_y, 2);
    // Each row is mirrored left to right while the order of the rows stays: "120" is stored as 0 2
    // 1 and "021" as 1 2 0. The printed mask shows the mirrored rows too.
    const unsigned char expect[6] = {0, 2, 1, 1, 2, 0};
    EXPECT_EQ(memcmp(predictions.shape_mask, expect, 6), 0);
    EXPECT_EQ(out, "021\n120\n\n");
    EXPECT_DOUBLE_EQ(wavelength, 0.9792);
    EXPECT_DOUBLE_EQ(crystal_distance, 150.5);
    EXPECT_DOUBLE_EQ(beam_x_mm, 93.0);
    EXPECT_DOUBLE_EQ(beam_y_mm, 94.5);
    EXPECT_EQ(scan_origin_mm, 1);
    EXPECT_EQ(fast_scan_mm, 0);
    double bx = 0, by = 0;
    // Called after the load so that the conversion runs with the same global settings the load
    // left behind; the beam in pixels must match the beam in millimetres from the trailer.
    mm_to_pixel(93.0, 94.5, &bx, &by);
    EXPECT_DOUBLE_EQ(beam_x_px, bx);
    EXPECT_DOUBLE_EQ(beam_y_px, by);
    EXPECT_FLOAT_EQ(predictions.spot_ellipse_a, 0.30f);
    EXPECT_FLOAT_EQ(predictions.spot_ellipse_c, 0.10f);
    EXPECT_FLOAT_EQ(predictions.bg_ellipse_b, 0.45f);
    EXPECT_EQ(predictions_kind, PREDICTIONS_DENZO);
    EXPECT_EQ(predictions_loaded, 1);
}

// The file position is always x0 = 100, y0 = 50. The type decides the first mapping, then rotation
// or flip is applied, and half a pixel comes off last. For SMV turned by -90, (50, 100) becomes
// (100, 1000 - 50) and then (99.5, 949.5); taking the half off first would give 950.5 for y.
TEST_F(PredictionsTest, DenzoPositionsByTypeRotationAndFlip)
{
    const struct {
        int type, rotate, flip;
        float x, y;
    } cases[] = {
        {FT_SMV, 0, 0, 49.5f, 99.5f},     {FT_BINARY_UNSIGNED_SHORT, 0, 0, 99.5f, 949.5f},  // (x0, H - y0)
        {FT_RAXIS4, 0, 0, 49.5f, 899.5f},                                                   // (y0, H - x0)
        {FT_SMV, -90, 0, 99.5f, 949.5f},                                                    // (y, H - x)
        {FT_SMV, 90, 0, 899.5f, 49.5f},                                                     // (W - y, x)
        {FT_SMV, 180, 0, 949.5f, 899.5f}, {FT_SMV, 0, 1, 49.5f, 899.5f},                    // flip bit 0: H - y
        {FT_SMV, 0, 2, 949.5f, 99.5f},                                                      // flip bit 1: W - x
    };
    for (const auto &c : cases) {
        file_type = c.type;
        rotate_angle = c.rotate;
        flip_flags = c.flip;
        int n = 0;
        load_x(x_line(1, 1, 1, 100.0, 50.0) + " 999 1 1\nx1\n", &n);
        ASSERT_EQ(n, 1);
        // The case is added to the message because a failing line number alone would not tell
        // which row of the table it was.
        EXPECT_FLOAT_EQ(predictions.items[0].x, c.x) << c.type << " " << c.rotate << " " << c.flip;
        EXPECT_FLOAT_EQ(predictions.items[0].y, c.y) << c.type << " " << c.rotate << " " << c.flip;
    }
}

// A first line starting with "HEADER" shifts the layout: two lines stand before the matrix instead
// of one, and two after it instead of one. The end mark is also accepted without a leading space.
TEST_F(PredictionsTest, DenzoHeaderVariantAndRotatedMask)
{
    rotate_angle = 90;
    const std::string text = std::string("HEADER something\nmore\n") +
                             " 1 2 3 4 5 6\n 1 2 3 4 5 6\n 1 2 3 4 5 6\nline\nline\n" + x_line(1, 1, 1, 10, 10) +
                             "999 3 2\nx120\nx021\n";
    write_text("h.x", text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("h.x"), 1);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Turning by 90 swaps the sides, so the 3 x 2 mask becomes 2 wide and 3 high.
    EXPECT_EQ(predictions.box_x, 2);
    EXPECT_EQ(predictions.box_y, 3);
    int sum = 0;
    for (int i = 0; i < 6; i++) sum += predictions.shape_mask[i];
    // The cells 1 2 0 0 2 1 add up to 6 before the turn and must do so after it. This shows that
    // no cell value is lost, not where each one lands.
    EXPECT_EQ(sum, 6);
}

TEST_F(PredictionsTest, MalformedDenzoFiles)
{
    int n = 0;
    // A matrix line with five numbers.
    write_text("bad.x", "first\n 1 2 3 4 5 6\n 1 2 3 4 5\n 1 2 3 4 5 6\nx\n");
    testing::internal::CaptureStderr();
    // All three matrix lines need six numbers; the second has five, so the file is refused.
    EXPECT_EQ(load_predictions("bad.x"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad prediction file: bad.x\n"), std::string::npos);

    // No end line: -1, reflections kept, not loaded.
    load_x(x_line(1, 2, 3, 100, 50) + x_line(1, 2, 4, 100, 50), &n);
    EXPECT_EQ(n, -1);
    // After a -1 the list may still hold reflections, so a caller has to go by the result or
    // predictions_loaded, not by the count.
    EXPECT_EQ(predictions.count, 2);
    EXPECT_EQ(predictions_loaded, 0);

    // A position that cannot be read ends the reflections; the trailer follows.
    load_x(x_line(1, 2, 3, 100, 50) + "   1   2   3 short\nwavelength 1.5\n", &n);
    // The short line ends before offset 49, where the position would start. Unlike a file that
    // simply stops after its reflections, this one counts as read, and the wavelength behind the
    // short line is taken.
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(wavelength, 1.5);

    // An end line naming a huge mask: no mask, no allocation, reflections kept.
    load_x(x_line(1, 2, 3, 100, 50) + "999 5000 5000\n", &n);
    EXPECT_EQ(n, 1);
    // The end line asks for 5000 x 5000, or 25 million cells. The size is refused but the
    // reflection stays, and box_x becomes 0 along with the null mask. A negative width, tried
    // next, is handled the same way.
    EXPECT_EQ(predictions.shape_mask, nullptr);
    EXPECT_EQ(predictions.box_x, 0);
    load_x(x_line(1, 2, 3, 100, 50) + "999 -3 2\n", &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(predictions.shape_mask, nullptr);

    // Mask rows shorter than the mask, and a file that ends inside the rows.
    load_x(x_line(1, 2, 3, 100, 50) + "999 4 3\nx1\n", &n);
    EXPECT_EQ(n, 1);
    ASSERT_NE(predictions.shape_mask, nullptr);
    // The only row holds one cell of four. Mirroring moves it from column 0 to column 3, the
    // missing cells are 0, and the two rows the file lacks stay 0 as well.
    const unsigned char expect[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(predictions.shape_mask, expect, 12), 0);
}

// The genfile: the current frame's spots, classes mapped to types, positions
// through the direction matrix, the scale and the beam centre.
TEST_F(PredictionsTest, GenfileNewLayout)
{
    // The frame is taken from the number in the image name, here 1. The record for frame 7 comes
    // first in the file, so the reader has to step over it and its two spots to find the right
    // one.
    copy_bounded(image_file_name, sizeof image_file_name, "/data/lyso_001.img");
    beam_x_px = 10;
    beam_y_px = 5;
    std::vector<unsigned char> images;
    append_image(images, 7, {{9, 9, 9, 0, 0, 1, 1}, {9, 9, 9, 0, 0, 1, 1}}, false);
    append_image(images, 1,
                 {{1, 2, 3, 0, 0, 100, 40},
                  {2, 0, 0, 1, 0, 10, 10},
                  {3, 0, 0, 0, 2, 10, 10},
                  {4, 0, 0, 0, 4, 10, 10},
                  {5, 0, 0, 0, 3, 10, 10}},
                 false);
    write_genfile("lyso.gen", images);
    testing::internal::CaptureStderr();
    // Five spots are stored but the one of class 4 is dropped, so the spot with h = 5 moves up to
    // index 3.
    EXPECT_EQ(load_predictions("lyso.gen"), 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("4 spots. (1 full, 1 partial, 1 overlap, 1 too wide)\n"
                       "Blue: fulls, Yellow: partials, Red: overlaps\nGreen: too wide in phi.\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(predictions.count, 4);
    // Upper-left origin, fast axis horizontal, spindle horizontal and
    // clockwise: x = Y / d + beam x, y = X / d + beam y.
    EXPECT_FLOAT_EQ(predictions.items[0].x, 30.0f);
    // With a scale of 2, the stored pair (100, 40) gives x = 40 / 2 + 10 = 30 and y = 100 / 2 + 5
    // = 55. The beam centre has two different values so that swapped axes would show.
    EXPECT_FLOAT_EQ(predictions.items[0].y, 55.0f);
    EXPECT_EQ(predictions.items[0].h, 1);
    EXPECT_EQ(predictions.items[0].type, 0);
    EXPECT_EQ(predictions.items[1].type, 1);
    EXPECT_EQ(predictions.items[2].type, 2);
    EXPECT_EQ(predictions.items[3].type, 3);
    EXPECT_EQ(predictions.items[3].h, 5);
    EXPECT_EQ(predictions_kind, PREDICTIONS_GENFILE);
}

TEST_F(PredictionsTest, GenfileOldLayoutEndMarkAndMissingFrame)
{
    copy_bounded(image_file_name, sizeof image_file_name, "x_002.img");
    beam_x_px = beam_y_px = 0;
    std::vector<unsigned char> images;
    append_image(images, 2, {{1, 1, 1, 0, 0, 20, 40}, {2, 2, 2, 1, 0, 20, 40}, {3, 3, 3, 0, 2, 20, 40}}, true);
    write_genfile("old.gen", images);
    testing::internal::CaptureStderr();
    // Getting all three spots shows that the old layout was recognised: the 4 stored at offset 12
    // would drop every one of them under the new layout.
    EXPECT_EQ(load_predictions("old.gen"), 3);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(predictions.items[0].type, 0);
    EXPECT_EQ(predictions.items[1].type, 1);
    EXPECT_EQ(predictions.items[2].type, 2);
    EXPECT_FLOAT_EQ(predictions.items[0].x, 20.0f);

    // h = 999 ends the list without the summary.
    images.clear();
    // The third spot is a normal one placed behind the end mark, so a count of 1 shows that
    // reading stopped at the mark although the record announces three spots.
    append_image(images, 2, {{1, 1, 1, 0, 0, 20, 40}, {999, 0, 0, 0, 0, 0, 0}, {3, 3, 3, 0, 0, 20, 40}}, false);
    write_genfile("end.gen", images);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("end.gen"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("spots. ("), std::string::npos);

    // No record for frame 2: a read error and an empty list.
    images.clear();
    append_image(images, 3, {{1, 1, 1, 0, 0, 20, 40}}, false);
    write_genfile("other.gen", images);
    testing::internal::CaptureStderr();
    // The file opened, so the result is 0 and not -1, even though the search for frame 2 ran out
    // of records.
    EXPECT_EQ(load_predictions("other.gen"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vesk: load_pred_file: read error.\n"),
              std::string::npos);
    EXPECT_EQ(predictions.count, 0);

    // A negative spot count in a skipped record and a zero scale stop the reading.
    images.clear();
    append_image(images, 5, {}, false);
    // Overwrites the spot count of the first record. Taken as it stands, -3 would make the step
    // over the record 180 - 3 * 36 = 72 bytes, landing inside the same record.
    put32(images, 4, -3);
    write_genfile("neg.gen", images);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("neg.gen"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read error"), std::string::npos);
    images.clear();
    append_image(images, 2, {{1, 1, 1, 0, 0, 20, 40}}, false);
    // The scale divides the positions, so a zero has to be refused before any spot is computed.
    write_genfile("zero.gen", images, 0.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_predictions("zero.gen"), 0);
    testing::internal::GetCapturedStderr();
}

TEST(PredictionsOutline, SingleCellAndFilledRing)
{
    unsigned char one[9] = {0, 0, 0, 0, 2, 0, 0, 0, 0};
    XSegment seg[OUTLINE_MAX_SEGMENTS];
    ASSERT_EQ(trace_spot_outline(one, 3, 3, seg, 2), 4);
    // Coordinates are cell corners, not centres: cell (1, 1) spans 1 to 2 on both axes. The walk
    // starts at its upper-left corner and goes right, down, left and back up.
    const short expect[4][4] = {{1, 1, 2, 1}, {2, 1, 2, 2}, {2, 2, 1, 2}, {1, 2, 1, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(seg[i].x1, expect[i][0]);
        EXPECT_EQ(seg[i].y1, expect[i][1]);
        EXPECT_EQ(seg[i].x2, expect[i][2]);
        EXPECT_EQ(seg[i].y2, expect[i][3]);
    }

    // A 5 x 5 ring of 2 around cells of 0: traced as the filled square.
    unsigned char ring[49] = {};
    // A margin of one empty cell surrounds the ring, so that its outer edges lie at 1 and 6 and
    // not on the border of the mask.
    for (int y = 1; y <= 5; y++)
        for (int x = 1; x <= 5; x++) ring[y * 7 + x] = (x == 1 || x == 5 || y == 1 || y == 5) ? 2 : 0;
    const int n = trace_spot_outline(ring, 7, 7, seg, 2);
    // The outer edge is 4 * 5 = 20 unit steps. The 3 x 3 hole has 12 edges of its own, which must
    // not be added.
    ASSERT_EQ(n, 20);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(std::abs(seg[i].x2 - seg[i].x1) + std::abs(seg[i].y2 - seg[i].y1), 1);
        if (i) {
            // Each segment starts where the last one ended, so the result is one closed path.
            // Together with the unit length above, this rules out a jump from the outer edge to
            // the hole.
            EXPECT_EQ(seg[i].x1, seg[i - 1].x2);
            EXPECT_EQ(seg[i].y1, seg[i - 1].y2);
        }
        // The start of each segment must lie on the outer square. A corner of the hole such as (2,
        // 2) would fail here.
        EXPECT_TRUE(seg[i].x1 == 1 || seg[i].x1 == 6 || seg[i].y1 == 1 || seg[i].y1 == 6);
    }
    EXPECT_EQ(seg[n - 1].x2, 1);
    EXPECT_EQ(seg[n - 1].y2, 1);
    // The hole itself is a region of value 0 that touches the mask's border cells.
    EXPECT_GT(trace_spot_outline(ring, 7, 7, seg, 0), 0);
}

TEST(PredictionsOutline, BoundsAndLargeMasks)
{
    XSegment seg[OUTLINE_MAX_SEGMENTS];
    unsigned char cell = 2;
    // A null mask, a zero or negative size and a value that does not occur in the mask all give 0
    // segments.
    EXPECT_EQ(trace_spot_outline(nullptr, 3, 3, seg, 2), 0);
    EXPECT_EQ(trace_spot_outline(&cell, 0, 1, seg, 2), 0);
    EXPECT_EQ(trace_spot_outline(&cell, 1, -1, seg, 2), 0);
    EXPECT_EQ(trace_spot_outline(&cell, 1, 1, seg, 5), 0);

    // 300 x 300 cells of the value: traced in place, cut at 1001 steps plus
    // the closing segment back to the start.
    std::vector<unsigned char> big(300 * 300, 2);
    const int n = trace_spot_outline(big.data(), 300, 300, seg, 2);
    // The full outline would be 4 * 300 = 1200 steps, more than the segment array holds. Walked as
    // in the one-cell case, 1001 steps end at (0, 199), so the closing segment is 199 long and not
    // a unit step.
    ASSERT_EQ(n, OUTLINE_MAX_SEGMENTS);
    EXPECT_EQ(seg[n - 1].x2, 0);
    EXPECT_EQ(seg[n - 1].y2, 0);
    EXPECT_EQ(seg[n - 1].x1, seg[n - 2].x2);

    // A wide, short mask (over 128 cells wide) is traced unfilled.
    std::vector<unsigned char> strip(200 * 3, 0);
    // Fills ten cells of the middle row, a bar of 10 x 1 whose outline is 2 * (10 + 1) = 22 steps.
    for (int x = 10; x < 20; x++) strip[200 + x] = 2;
    EXPECT_EQ(trace_spot_outline(strip.data(), 200, 3, seg, 2), 22);
}

TEST(PredictionsHelpers, WordsMatchesAndMaskPrint)
{
    // A null string gives -1 to tell it apart from an empty one, which has 0 words.
    EXPECT_EQ(count_words(nullptr), -1);
    EXPECT_EQ(count_words(""), 0);
    EXPECT_EQ(count_words("  a bb\tc \n"), 3);

    // These tests run without the fixture, so the file name they overwrite is saved and put back
    // by hand.
    char saved[PRED_FILENAME_SIZE];
    memcpy(saved, pred_filename, sizeof saved);
    copy_bounded(pred_filename, sizeof pred_filename, "/data/lyso_001.x");
    // The result is 1 where the image has the same base name as the current prediction file. The
    // directory and a trailing ".gz" make no difference, while another number, another name or an
    // empty string gives 0.
    EXPECT_EQ(next_pred_file("/data/lyso_001.img"), 1);
    EXPECT_EQ(next_pred_file("lyso_001.img.gz"), 1);
    EXPECT_EQ(next_pred_file("lyso_002.img"), 0);
    EXPECT_EQ(next_pred_file("a.x"), 0);
    EXPECT_EQ(next_pred_file(""), 0);
    memcpy(pred_filename, saved, sizeof saved);

    // Cells are printed as digits, one line per row and an empty line after the last. The 9 and
    // the 3 show that a value outside the usual 0 to 2 is printed as it is.
    const unsigned char mask[4] = {1, 0, 9, 3};
    testing::internal::CaptureStdout();
    print_spot_mask(mask, 2, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "10\n93\n\n");
}

// Truncated and scrambled files of every kind give a result or an error,
// never a crash or a read outside the data (run under the sanitizers too).
TEST_F(PredictionsTest, TruncatedAndScrambledFiles)
{
    // The name has to give frame 1, the frame stored below; otherwise the reader would step over
    // the record and its spots would not be exercised.
    copy_bounded(image_file_name, sizeof image_file_name, "lyso_001.img");
    std::string x = std::string(x_header) + x_line(1, 2, 3, 100, 50) + "999 3 2\nx120\nx021\nwavelength 1\n";
    std::vector<unsigned char> images;
    append_image(images, 1, {{1, 2, 3, 0, 0, 100, 40}, {2, 0, 0, 1, 0, 10, 10}}, false);
    std::vector<unsigned char> gen(720, 0);
    // Built in memory, since the loops need the bytes themselves to cut and damage: 720 for the
    // head and 252 for the record, 972 in all.
    putf(gen, 232, 2.0f);
    gen.insert(gen.end(), images.begin(), images.end());

    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (size_t cut = 0; cut <= x.size(); cut += 3) {
        write_text("t.x", x.substr(0, cut));
        load_predictions("t.x");
    }
    // Steps of 7 bytes place cuts in the file head, in the record head and within the spots,
    // starting with an empty file.
    for (size_t cut = 0; cut <= gen.size(); cut += 7) {
        FILE *f = fopen("t.gen", "wb");
        fwrite(gen.data(), 1, cut, f);
        fclose(f);
        load_predictions("t.gen");
    }
    for (int round = 0; round < 200; round++) {
        // Each round damages a fresh copy, so at most eight characters differ from the good file
        // and much of it still parses. A zero byte among them ends the file early, because
        // write_text stops there.
        std::string s = x;
        for (int k = 0; k < 8; k++) s[rng() % s.size()] = static_cast<char>(rng() % 256);
        write_text("s.x", s);
        load_predictions("s.x");
        std::vector<unsigned char> g = gen;
        // Only bytes from 720 on are changed. The scale in the head stays 2, so the reader gets
        // past it and meets the damage in the frame number, the counts and the spots.
        for (int k = 0; k < 8; k++) g[720 + rng() % (g.size() - 720)] = static_cast<unsigned char>(rng());
        FILE *f = fopen("s.gen", "wb");
        fwrite(g.data(), 1, g.size(), f);
        fclose(f);
        load_predictions("s.gen");
        std::string v(300, ' ');
        // The literal has 16 characters, so the index covers them all and leaves out its closing
        // zero. They are the ones numbers and line breaks are made of, which keeps many lines
        // close to valid.
        for (char &c : v) c = "0123456789.-e \n\t"[rng() % 16];
        write_text("s.vsk", v);
        load_predictions("s.vsk");
        // The first line makes the loader take the same random text as a peak file, so both list
        // formats see it.
        write_text("s.dps", "DPS-PF\n" + v);
        load_predictions("s.dps");
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // The results of the loads are not compared; getting this far is what is tested.
    SUCCEED();
}

}  // namespace test_predictions
