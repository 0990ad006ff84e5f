// Header values on their way into the record (an option-fixed value always
// stays), the start-up table of the globals, and what a read reports to the
// windows.
#include <gtest/gtest.h>

#include "flat_smv.h"
#include "load_test_support.h"
#include "mrc_stack.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/header_values.h"
#include "imagefiles/readers.h"

#include <cstring>
#include <sys/stat.h>

namespace test_header_values {

using namespace loadtest;

namespace {

// One header value: how to give it, fix it, and read where it went.
struct value_case {
    const char *name;
    void (*give)(header_values *v);  // the header's value
    int *fixed;                      // the option's fixed flag
    void (*set_current)();           // the option's value (or the record's old one)
    // Takes the record for the rows whose value lands there. The other rows ignore it and read a
    // global, so one loop can check both kinds.
    double (*result)(const image_record &rec);
    // Held as double for the comparison. A row whose value passes through a float field gives
    // double(0.172f) rather than 0.172, since the two differ by far more than EXPECT_DOUBLE_EQ
    // allows.
    double header_value, kept_value;
};

// clang-format off
const value_case value_cases[] = {
    {"distance", [](header_values *v) { v->distance = 250.0f; }, &distance_fixed,
     [] { marimage.distance = 100.0f; }, [](const image_record &r) { return double(r.distance); }, 250.0, 100.0},
    {"wavelength", [](header_values *v) { v->wavelength = 0.5f; }, &wavelength_fixed,
     [] { marimage.lambda = 1.5f; }, [](const image_record &r) { return double(r.lambda); }, 0.5, 1.5},
    {"pixel size", [](header_values *v) { v->pixel_size = 0.172f; }, &pixel_size_fixed,
     [] { marimage.p_x = 0.1f; }, [](const image_record &r) { return double(r.p_x); }, double(0.172f), double(0.1f)},
    {"current pixel size", [](header_values *v) { v->current_pixel_size = 0.075; }, &pixel_size_fixed,
     [] { pixel_size = 0.1; }, [](const image_record &) { return pixel_size; }, 0.075, 0.1},
    {"two-theta", [](header_values *v) { v->two_theta = 12.5; }, &two_theta_fixed, [] { two_theta = 3.0; },
     [](const image_record &) { return two_theta; }, 12.5, 3.0},
    {"overload", [](header_values *v) { v->overload = 1048500; }, &overload_fixed, [] { overload_value = 1234; },
     [](const image_record &) { return double(overload_value); }, 1048500, 1234},
    {"beam x", [](header_values *v) { v->beam_x = 1231.5; }, &beam_center_fixed, [] { beam_x_px = 10.0; },
     [](const image_record &) { return beam_x_px; }, 1231.5, 10.0},
    {"beam y in mm", [](header_values *v) { v->beam_y = 42.25; v->beam_in_mm = true; }, &beam_center_fixed,
     [] { beam_y_mm = 7.0; }, [](const image_record &) { return beam_y_mm; }, 42.25, 7.0},
};
// clang-format on

}  // namespace

// Runs each row twice, with its option flag off and then on. The same header value must replace
// the current one in the first pass and leave it alone in the second: for distance, 100 becomes
// 250 with the flag at 0 and stays 100 with it at 1.
TEST(HeaderValues, AFixedValueIsNeverReplaced)
{
    for (const value_case &c : value_cases) {
        for (int fixed = 0; fixed <= 1; fixed++) {
            // Rows share flags and globals: both pixel size rows use pixel_size_fixed and both
            // beam rows use beam_center_fixed. Each pass therefore starts from reset state, before
            // its own flag and old value are set.
            reset_load_state();
            // Starts at 0 so that a 1 found below can only come from apply_header_values.
            beam_center_known = 0;
            *c.fixed = fixed;
            c.set_current();
            // A fresh object for each pass, so that the row's one value is the only one the header
            // gives.
            header_values v;
            c.give(&v);
            const header_values_taken taken = apply_header_values(v, &marimage);
            EXPECT_DOUBLE_EQ(c.result(marimage), fixed ? c.kept_value : c.header_value)
                << c.name << " fixed " << fixed;
            // Each beam row gives a single coordinate, so this also shows that one coordinate is
            // enough for the centre to count as taken and known.
            if (v.beam_x || v.beam_y) {
                EXPECT_EQ(taken.beam, !fixed) << c.name;
                EXPECT_EQ(beam_center_known, fixed ? 0 : 1) << c.name;
            }
            if (v.two_theta) {
                EXPECT_EQ(taken.two_theta, !fixed) << c.name;
            }
        }
    }
    reset_load_state();
}

// Sets the targets to recognisable values and applies a header that gives nothing. The two pixel
// sizes differ, as do the two beam coordinates, so that a mix-up of the axes would show as well.
TEST(HeaderValues, AbsentValuesLeaveEverythingAsItWas)
{
    reset_load_state();
    marimage.distance = 120.0f;
    marimage.lambda = 0.9f;
    marimage.p_x = 0.05f;
    marimage.p_y = 0.06f;
    two_theta = 2.0;
    overload_value = 777;
    beam_x_px = 3.0;
    beam_y_px = 4.0;
    beam_center_known = 0;
    const header_values_taken taken = apply_header_values(header_values(), &marimage);
    EXPECT_FLOAT_EQ(marimage.distance, 120.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.05f);
    EXPECT_FLOAT_EQ(marimage.p_y, 0.06f);
    EXPECT_EQ(two_theta, 2.0);
    EXPECT_EQ(overload_value, 777);
    EXPECT_EQ(beam_x_px, 3.0);
    EXPECT_EQ(beam_y_px, 4.0);
    EXPECT_FALSE(taken.beam);
    EXPECT_FALSE(taken.two_theta);
    EXPECT_EQ(beam_center_known, 0);

    // A centre taken without marking it known (the HDF5 listing's).
    header_values v;
    // Only x is given, and the centre must still be reported as taken.
    v.beam_x = 9.0;
    // Splits the two results that go together by default: taken.beam becomes true while
    // beam_center_known stays 0.
    v.beam_marks_known = false;
    EXPECT_TRUE(apply_header_values(v, &marimage).beam);
    EXPECT_EQ(beam_x_px, 9.0);
    EXPECT_EQ(beam_center_known, 0);
    reset_load_state();
}

TEST(HeaderValues, StartValuesAndTheFixedPixelSizeOfTheSecondAxis)
{
    reset_load_state();
    crystal_distance = 300.0;
    distance_fixed = 1;
    // 5 is neither the option's 300 nor the cleared 0, so each check below tells which of the
    // three a field ended with.
    marimage.distance = marimage.lambda = marimage.p_x = 5.0f;
    // With true, the fields without a fixed option are cleared to 0, while the distance comes from
    // crystal_distance because its flag is set.
    start_header_values(&marimage, true);
    EXPECT_FLOAT_EQ(marimage.distance, 300.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.0f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.0f);
    // The call above cleared both fields, so they need a nonzero value again to show that the next
    // call leaves them alone.
    marimage.lambda = marimage.p_x = 5.0f;
    start_header_values(&marimage, false);  // only the fixed values
    EXPECT_FLOAT_EQ(marimage.lambda, 5.0f);
    EXPECT_FLOAT_EQ(marimage.p_x, 5.0f);

    // The second axis takes a fixed pixel size rather than the header's.
    pixel_size = 0.2;
    pixel_size_fixed = 1;
    header_values v;
    // The header gives only the second axis. p_y must become 0.2 while the flag is set and 0.172
    // once it is lifted, with the same header values applied again.
    v.pixel_size_y = 0.172f;
    apply_header_values(v, &marimage);
    EXPECT_FLOAT_EQ(marimage.p_y, 0.2f);
    pixel_size_fixed = 0;
    apply_header_values(v, &marimage);
    EXPECT_FLOAT_EQ(marimage.p_y, 0.172f);
    reset_load_state();
}

// Forgetting is tried first with both flags set, then without. A fixed centre keeps its
// coordinates but still loses its known mark; an unfixed one goes to -1 on both axes, and an
// unfixed two-theta goes to 0.
TEST(HeaderValues, ForgettingKeepsWhatOptionsFixed)
{
    reset_load_state();
    beam_x_px = beam_y_px = 50.0;
    beam_center_known = 1;
    two_theta = 8.0;
    beam_center_fixed = 1;
    two_theta_fixed = 1;
    forget_beam_center();
    forget_two_theta();
    EXPECT_EQ(beam_x_px, 50.0);
    EXPECT_EQ(beam_center_known, 0);
    EXPECT_EQ(two_theta, 8.0);
    beam_center_fixed = two_theta_fixed = 0;
    forget_beam_center();
    forget_two_theta();
    EXPECT_EQ(beam_x_px, -1.0);
    EXPECT_EQ(beam_y_px, -1.0);
    EXPECT_EQ(two_theta, 0.0);
    reset_load_state();
}

TEST(StartupValues, EveryRowComesBack)
{
    // A few of every kind of row: plain values of each type, texts, the
    // -hdf5dataset slot (the other slots keep theirs).
    char slot0[HDF5_DATASET_NAME_SIZE];
    // The reset leaves slot 0 as it finds it, so the test has to save the text here and put it
    // back itself at the end.
    memcpy(slot0, hdf5_dataset_names[0], sizeof slot0);
    // Each value set here differs from its start-up value checked below, so a row that the reset
    // skipped would fail.
    overload_value = 1;
    pixel_iscale = 3.5;
    jpeg_scale = 50.0f;
    spindle_horizontal = 0;
    visual_id = 99;
    contrast_min = 5;
    rb_mode = 1;
    snprintf(pixel_mask_dataset, sizeof pixel_mask_dataset, "/elsewhere");
    snprintf(pred_filename, sizeof pred_filename, "a.x");
    snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "/given");
    snprintf(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, "/picked");

    reset_startup_values();
    EXPECT_EQ(overload_value, 65000);
    EXPECT_EQ(pixel_iscale, 1.0);
    EXPECT_EQ(jpeg_scale, 100.0f);
    EXPECT_EQ(spindle_horizontal, 1);
    EXPECT_EQ(visual_id, 0);
    EXPECT_EQ(contrast_min, CONTRAST_AUTO);
    EXPECT_EQ(rb_mode, 4);
    EXPECT_STREQ(pixel_mask_dataset, "/entry/instrument/detector/detectorSpecific/pixel_mask");
    EXPECT_STREQ(pred_filename, "");
    EXPECT_STREQ(hdf5_dataset_names[1], "");
    EXPECT_STREQ(hdf5_dataset_names[0], "/picked");
    memcpy(hdf5_dataset_names[0], slot0, sizeof slot0);
}

namespace {

// A little-endian MRC file of nz sections of 4 x 3 signed 16-bit values.
void write_mrc_stack(const std::string &path, int nz)
{
    const std::string h = mrc_header_bytes(4, 3, nz);
    // One vector holds the sections one after another: 3 sections of 4 x 3 make 36 values. The
    // cast comes first so that the whole product is computed as size_t.
    std::vector<int16_t> values(size_t(4) * 3 * nz, 7);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(h.data(), 1, h.size(), f);
    fwrite(values.data(), sizeof(int16_t), values.size(), f);
    fclose(f);
}

// Reads into marimage, drops the return value and the messages, and hands back the report by
// value. A caller can therefore keep one report while later reads replace last_read_report.
read_report read_quietly(const std::string &path)
{
    testing::internal::CaptureStderr();
    read_image_group(path.c_str(), &marimage);
    testing::internal::GetCapturedStderr();
    return last_read_report;
}

}  // namespace

TEST(ReadReport, SlabControlsFollowTheFramesOfTheFile)
{
    scratch_dir dir;
    reset_load_state();
    write_mrc_stack(dir.file("stack.mrc"), 3);
    write_mrc_stack(dir.file("single.mrc"), 1);
    // Twelve values fill the 4 x 3 frame whose width and height are set below, just before it is
    // read.
    write_values(dir.file("frame.raw"), std::vector<uint16_t>(12, 3));

    EXPECT_EQ(read_quietly(dir.file("stack.mrc")).slab_controls, SLAB_CONTROLS_SHOW);
    EXPECT_EQ(total_slabs, 3);
    EXPECT_EQ(read_quietly(dir.file("single.mrc")).slab_controls, SLAB_CONTROLS_HIDE);
    // The raw frame's type and size are set only after the two MRC reads, and the type flag is
    // taken off again before the stack is read once more.
    raw_unsigned_short = 1;
    image_width = 4;
    image_height = 3;
    EXPECT_EQ(read_quietly(dir.file("frame.raw")).slab_controls, SLAB_CONTROLS_HIDE);
    // A read that ends before the type is known leaves the controls alone.
    const read_report missing = read_quietly(dir.file("missing.raw"));
    EXPECT_EQ(missing.slab_controls, SLAB_CONTROLS_KEEP);
    EXPECT_FALSE(missing.raise_load_window);
    EXPECT_FALSE(missing.show_header);
    // A slab beyond the stack: the MRC reader fails and asks for its header.
    current_slab = 5;
    raw_unsigned_short = 0;
    const read_report bad_slab = read_quietly(dir.file("stack.mrc"));
    // The stack has 3 sections, so slab 5 cannot be read. The failed read asks for the header but
    // must not touch the slab controls, although the same file gave SHOW above.
    EXPECT_TRUE(bad_slab.show_header);
    EXPECT_EQ(bad_slab.slab_controls, SLAB_CONTROLS_KEEP);
    reset_load_state();
}

// A group sum whose members' headers differ: the summed image carries the
// first member's distance, centre, overload and oscillation, and its header
// text, while every member's pixels are added.
TEST(GroupSum, TheFirstMembersHeaderValuesStay)
{
    scratch_dir dir;
    reset_load_state();
    const int w = 200, h = 120;
    // Centres in mm at pixel centres of a 0.125 mm pixel: x (px + 0.5) * 0.125,
    // y from the top edge, so the first member's is pixel (100, 119 - 50).
    struct member {
        const char *name;
        const char *lines;
        // With 1, 2 and 4 the sum tells which member is missing: 7 is complete, 6 lacks the first,
        // 5 the second and 3 the third.
        uint16_t value;
    } members[] = {
        {"g_001.img",
         "PIXEL_SIZE=0.125;\nDISTANCE=150;\nBEAM_CENTER_X=12.5625;\nBEAM_CENTER_Y=6.3125;\n"
         "CCD_IMAGE_SATURATION=50000;\nOSC_START=10;\nOSC_RANGE=0.5;\n",
         1},
        {"g_002.img",
         "PIXEL_SIZE=0.125;\nDISTANCE=200;\nBEAM_CENTER_X=8.8125;\nBEAM_CENTER_Y=3.8125;\n"
         "CCD_IMAGE_SATURATION=60000;\nOSC_START=10.5;\nOSC_RANGE=1.5;\n",
         2},
        {"g_003.img",
         "PIXEL_SIZE=0.125;\nDISTANCE=250;\nBEAM_CENTER_X=1.0625;\nBEAM_CENTER_Y=1.0625;\n"
         "CCD_IMAGE_SATURATION=40000;\nOSC_START=12;\nOSC_RANGE=2;\n",
         4},
    };
    for (const member &m : members) {
        ASSERT_TRUE(
            write_smv_pixels(dir.file(m.name), w, h, m.lines, std::vector<uint16_t>(size_t(w) * h, m.value)));
    }
    // Only the first member's name is passed to the read; this count makes it a group of three.
    group_count = 3;
    testing::internal::CaptureStderr();
    const int r = read_image_group(dir.file("g_001.img").c_str(), &marimage);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 1) << err;
    EXPECT_EQ(group_files_read, 3) << err;
    ASSERT_EQ(marimage.total_pixels_x, w);
    ASSERT_EQ(marimage.total_pixels_y, h);
    EXPECT_EQ(marimage.data[0], 1 + 2 + 4);
    // The last pixel is checked too, so a sum that stopped partway through the image would fail.
    EXPECT_EQ(marimage.data[size_t(w) * h - 1], 1 + 2 + 4);

    EXPECT_FLOAT_EQ(marimage.distance, 150.0f);
    // The members' centres lie at x = 100, 70 and 8, so a value taken from a later header would be
    // plain to see. The pixel size 0.125 is exact in binary, which lets the check ask for a whole
    // number.
    EXPECT_DOUBLE_EQ(beam_x_px, 100.0);
    // The header counts y from the top edge and the global from the other one: 6.3125 / 0.125 -
    // 0.5 = 50, and 120 - 1 - 50 = 69.
    EXPECT_DOUBLE_EQ(beam_y_px, double(h - 1 - 50));
    EXPECT_EQ(overload_value, 50000);
    EXPECT_FLOAT_EQ(marimage.phi_start, 10.0f);
    // The first member's start plus its own range, 10 + 0.5. The end is not stretched to the last
    // member's 12 + 2 = 14.
    EXPECT_FLOAT_EQ(marimage.phi_end, 10.5f);
    const std::string text = header_text;
    EXPECT_NE(text.find("DISTANCE=150;"), std::string::npos) << text;
    EXPECT_EQ(text.find("DISTANCE=200;"), std::string::npos) << text;
    EXPECT_EQ(text.find("DISTANCE=250;"), std::string::npos) << text;
    group_count = 1;
    reset_load_state();
}

namespace {

// A PILATUS mini-CBF of w x h pixels, all of value v (below 128: each
// byte-offset difference is one byte), naming the detector given.
void write_pilatus_minicbf(const std::string &path, const char *detector, int w, int h, int v)
{
    // Each byte is the difference from the pixel before, and the first counts from 0. One byte v
    // followed by zeros therefore gives v everywhere: for 6 x 4 pixels of 5, a 5 and 23 zeros.
    std::string blob(size_t(w) * size_t(h), '\0');
    blob[0] = char(v);
    std::string text = "###CBF: VERSION 1.5\r\ndata_frame\r\n\r\n_array_data.header_convention \"PILATUS_1.2\"\r\n"
                       "_array_data.header_contents\r\n;\r\n# Detector: ";
    text += detector;
    // The binary section's sizes must agree with the blob. At one byte per pixel, a 6 x 4 frame
    // has 24 bytes and 24 elements, with 6 along the fastest dimension and 4 along the second.
    text += "\r\n# Pixel_size 172e-6 m x 172e-6 m\r\n# Wavelength 1.0000 A\r\n# Detector_distance 0.30000 m\r\n"
            "# Beam_xy (2.00, 1.00) pixels\r\n;\r\n\r\n_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
            "Content-Type: application/octet-stream;\r\n     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
            "Content-Transfer-Encoding: BINARY\r\nX-Binary-Size: " +
            std::to_string(blob.size()) +
            "\r\nX-Binary-ID: 1\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
            "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\nX-Binary-Number-of-Elements: " +
            std::to_string(w * h) + "\r\nX-Binary-Size-Fastest-Dimension: " + std::to_string(w) +
            "\r\nX-Binary-Size-Second-Dimension: " + std::to_string(h) + "\r\nX-Binary-Size-Padding: 0\r\n\r\n";
    // This marker separates the text headers from the binary data and is not counted in
    // X-Binary-Size.
    text += "\x0c\x1a\x04\xd5";
    text += blob;
    text += "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n";
    // The blob contains zero bytes, so the length is passed along; taking the text as a C string
    // would cut it at the first of them.
    write_bytes(path, text.data(), text.size());
}

}  // namespace

// A flag one frame's header sets (the PILATUS 12M geometry) belongs to that
// frame: the next frame, of another detector, starts without it.
TEST(DetectorFlags, AFrameOfAnotherDetectorStartsWithoutThem)
{
    scratch_dir dir;
    reset_load_state();
    write_pilatus_minicbf(dir.file("p12m.cbf"), "PILATUS 12M, S/N 120-0100", 6, 4, 5);
    write_pilatus_minicbf(dir.file("p6m.cbf"), "PILATUS 6M, S/N 60-0001", 6, 4, 7);
    ASSERT_TRUE(write_flat_smv(dir.file("plain.img"), 8, 3));
    // The order matters: the 12M frame comes before and after both an SMV frame and a CBF of
    // another PILATUS, so the flag has to go on, off and on again across formats and within one.
    struct step {
        const char *file;
        int pilatus12m;
        // Differs from file to file, which proves that the pixels are this step's and not left
        // over from the step before.
        int first_value;
    } steps[] = {
        {"p12m.cbf", 1, 5}, {"plain.img", 0, 0x303}, {"p12m.cbf", 1, 5}, {"p6m.cbf", 0, 7}, {"p12m.cbf", 1, 5},
    };
    // No reset between the steps, because what one read leaves behind for the next is the thing
    // under test.
    for (const step &s : steps) {
        testing::internal::CaptureStderr();
        const int r = read_image_group(dir.file(s.file).c_str(), &marimage);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 1) << s.file << ": " << err;
        EXPECT_EQ(marimage.data[0], s.first_value) << s.file;
        EXPECT_EQ(pilatus12m, s.pilatus12m) << s.file << " after the frame before";
    }
    reset_load_state();
}

TEST(ReadReport, ADirectoryRaisesTheLoadWindowTheFirstTimeOnly)
{
    scratch_dir dir;
    reset_load_state();
    standalone = 0;  // the viewer (no window exists: nothing is touched)
    // Kept here and put back at the end, since the test changes it twice.
    const int warned = directory_warned;
    directory_warned = 0;

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image_group(dir.path().c_str(), &marimage), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(last_read_report.raise_load_window);
    // The first time, the report asks for the load window in place of the message on standard
    // error.
    EXPECT_EQ(err.find("is a directory"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_image_group(dir.path().c_str(), &marimage), -1);
    err = testing::internal::GetCapturedStderr();
    // directory_warned is not cleared between the two reads, so the second gives the message
    // instead of raising the window.
    EXPECT_FALSE(last_read_report.raise_load_window);
    EXPECT_EQ(err, "error: " + dir.path() + " is a directory.\n");  // once

    // In batch mode the message goes to standard error only, every time.
    standalone = 1;
    // Cleared so that this counts as a first time again; even then, batch mode must not ask for
    // the window.
    directory_warned = 0;
    testing::internal::CaptureStderr();
    read_image_group(dir.path().c_str(), &marimage);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(last_read_report.raise_load_window);
    // The whole text is compared, and here it ends without the newline that the viewer's message
    // has.
    EXPECT_EQ(err, "error: " + dir.path() + " is a directory.");
    directory_warned = warned;
    reset_load_state();
}

}  // namespace test_header_values
