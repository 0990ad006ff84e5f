// The current-image record through whole loads, headless: each read fills it
// afresh from its file and the user's fixed or typed values, a failed read
// leaves it as it was, and the SMV writer uses the centre in use.
#include <gtest/gtest.h>

#include "load_test_support.h"

#include "app/load_sequence.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/readers.h"
#include "imagefiles/smv.h"

#include <cmath>
#include <cstring>

namespace test_current_image_record {

using namespace loadtest;

namespace {

// An SMV frame with the given header lines after the size lines.
void write_smv(const std::string &path, int w, int h, const std::string &keys, uint16_t fill = 100,
               int saturated = 0)
{
    std::vector<uint16_t> v(size_t(w) * h, fill);
    for (int k = 0; k < saturated && k < int(v.size()); k++) v[size_t(k) * 7 % v.size()] = 65535;
    ASSERT_TRUE(write_smv_pixels(path, w, h, keys, v)) << path;
}

int load_quietly(const std::string &path)
{
    testing::internal::CaptureStderr();
    const int r = load_image_file(path.c_str(), &marimage);
    testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace

TEST(CurrentImageRecord, NothingOfThePreviousImageSurvivesALoad)
{
    scratch_dir dir;
    // The first frame gives everything; the second gives only its size.
    write_smv(dir.file("full_001.img"), 64, 48,
              "PIXEL_SIZE=0.2;\nDISTANCE=250;\nWAVELENGTH=0.9;\nBEAM_CENTER_X=4.1;\nBEAM_CENTER_Y=5.1;\n"
              "SATURATED_VALUE=30000;\nTWOTHETA=12;\n",
              100, 3);
    write_smv(dir.file("bare_001.img"), 40, 30, "", 100, 3);
    reset_load_state();
    beam_center_file_enabled = 0;
    ASSERT_EQ(load_quietly(dir.file("full_001.img")), 1);
    EXPECT_DOUBLE_EQ(crystal_distance, 250.0);
    EXPECT_NEAR(wavelength, 0.9, 1e-6);
    EXPECT_NEAR(pixel_size, 0.2, 1e-6);
    EXPECT_EQ(overload_value, 30000);
    EXPECT_EQ(marimage.overflow_pixels, 3);
    EXPECT_EQ(current_image.read.beam_from, VALUE_FROM_HEADER);

    ASSERT_EQ(load_quietly(dir.file("bare_001.img")), 1);
    // The SMV default distance; a header without wavelength or pixel size
    // keeps the ones the Settings window shows (the first frame's), not the
    // built-in 1.5418 and 0.0707.
    EXPECT_DOUBLE_EQ(crystal_distance, 100.0);
    EXPECT_NEAR(wavelength, 0.9, 1e-6);
    EXPECT_NEAR(pixel_size, 0.2, 1e-6);
    EXPECT_EQ(two_theta, 0.0);
    EXPECT_EQ(overload_value, 65000);  // the start value: the saturated pixels count again
    EXPECT_EQ(marimage.overflow_pixels, 3);
    EXPECT_EQ(beam_x_px, 20.0);  // the image centre
    EXPECT_EQ(beam_y_px, 15.0);
    EXPECT_EQ(current_image.read.beam_from, VALUE_FROM_DEFAULT);
}

TEST(CurrentImageRecord, FixedAndTypedValuesAreTheUsers)
{
    scratch_dir dir;
    write_smv(dir.file("full_001.img"), 64, 48,
              "PIXEL_SIZE=0.2;\nDISTANCE=250;\nWAVELENGTH=0.9;\nSATURATED_VALUE=30000;\n");
    write_smv(dir.file("bare_001.img"), 40, 30, "");
    reset_load_state();
    beam_center_file_enabled = 0;

    // Fixed: the header's value does not replace it.
    crystal_distance = 180.0;
    distance_fixed = 1;
    overload_value = 1000;
    overload_fixed = 1;
    ASSERT_EQ(load_quietly(dir.file("full_001.img")), 1);
    EXPECT_DOUBLE_EQ(crystal_distance, 180.0);
    EXPECT_EQ(overload_value, 1000);
    EXPECT_NEAR(wavelength, 0.9, 1e-6);

    // Typed (not fixed): kept for raw data, which have no header, replaced
    // by a header's value.
    distance_fixed = overload_fixed = 0;
    wavelength = 1.1;
    current_image.read.wavelength_from = VALUE_FROM_USER;
    const std::vector<uint16_t> raw(6 * 4, 7);
    write_bytes(dir.file("raw_001.raw"), raw.data(), raw.size() * 2);
    auto load_raw = [&] {
        raw_unsigned_short = 1;
        image_width = 6;
        image_height = 4;
        const int r = load_quietly(dir.file("raw_001.raw"));
        raw_unsigned_short = 0;
        return r;
    };
    ASSERT_EQ(load_raw(), 1);
    EXPECT_NEAR(wavelength, 1.1, 1e-6);
    EXPECT_DOUBLE_EQ(crystal_distance, 180.0);  // released, but still the user's value
    ASSERT_EQ(load_quietly(dir.file("full_001.img")), 1);
    EXPECT_NEAR(wavelength, 0.9, 1e-6);
    ASSERT_EQ(load_raw(), 1);
    EXPECT_NEAR(wavelength, 1.5418, 1e-6);  // the header's 0.9 was not the user's
}

TEST(CurrentImageRecord, AFailedLoadChangesNothing)
{
    scratch_dir dir;
    write_smv(dir.file("good_001.img"), 64, 48,
              "PIXEL_SIZE=0.2;\nDISTANCE=250;\nWAVELENGTH=0.9;\nBEAM_CENTER_X=4.1;\nBEAM_CENTER_Y=5.1;\n"
              "SATURATED_VALUE=30000;\nTWOTHETA=12;\n");
    // A header that promises more pixels than the file holds.
    write_smv(dir.file("short_001.img"), 64, 48, "PIXEL_SIZE=0.1;\nDISTANCE=90;\nSATURATED_VALUE=500;\n");
    {
        std::vector<unsigned char> b = read_bytes(dir.file("short_001.img"));
        b.resize(600);
        write_bytes(dir.file("short_001.img"), b.data(), b.size());
    }
    reset_load_state();
    beam_center_file_enabled = 0;
    ASSERT_EQ(load_quietly(dir.file("good_001.img")), 1);
    const current_image_record before = current_image;
    for (const char *bad : {"short_001.img", "missing_001.img"}) {
        ASSERT_EQ(load_quietly(dir.file(bad)), -1) << bad;
        const current_image_record &c = current_image;
        EXPECT_EQ(c.width, before.width) << bad;
        EXPECT_EQ(c.height, before.height) << bad;
        EXPECT_EQ(c.read.distance, before.read.distance) << bad;
        EXPECT_EQ(c.read.wavelength, before.read.wavelength) << bad;
        EXPECT_EQ(c.read.pixel_size, before.read.pixel_size) << bad;
        EXPECT_EQ(c.read.two_theta, before.read.two_theta) << bad;
        EXPECT_EQ(c.read.beam_x_px, before.read.beam_x_px) << bad;
        EXPECT_EQ(c.read.beam_y_px, before.read.beam_y_px) << bad;
        EXPECT_EQ(c.beam_x_mm, before.beam_x_mm) << bad;
        EXPECT_EQ(c.read.beam_center_known, before.read.beam_center_known) << bad;
        EXPECT_EQ(c.read.overload, before.read.overload) << bad;
        EXPECT_EQ(c.read.header_overload, before.read.header_overload) << bad;
        EXPECT_EQ(c.file_type, before.file_type) << bad;
        EXPECT_EQ(c.total_slabs, before.total_slabs) << bad;
        EXPECT_EQ(c.settled, 1) << bad;
        EXPECT_EQ(std::string(image_file_name), dir.file("good_001.img"));
    }
}

TEST(CurrentImageRecord, SavedSmvHeaderHoldsTheCentreInUse)
{
    scratch_dir dir;
    write_smv(dir.file("img_001.img"), 100, 80, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1;\n");
    // A beam-centre file for this size, but the user moved the centre since.
    const std::string beam_file = dir.file(".vesk_beam_center");
    write_bytes(beam_file, "30 40 100 80", 12);
    reset_load_state();
    ASSERT_EQ(load_quietly(dir.file("img_001.img")), 1);
    EXPECT_EQ(beam_x_px, 30.0);
    EXPECT_EQ(beam_y_px, 40.0);
    beam_x_px = 55;
    beam_y_px = 25;
    pixel_to_mm(beam_x_px, beam_y_px, &beam_x_mm, &beam_y_mm);
    const std::string out = dir.file("out.img");
    FILE *f = fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_smv_image(out.c_str(), f, &marimage), 1);
    testing::internal::GetCapturedStderr();
    char value[64];
    smv_get_header_value("BEAM_CENTER_X", value, sizeof value, smv_header);
    EXPECT_NEAR(atof(value), (55 + 0.5) * 0.1, 0.006);
    smv_get_header_value("BEAM_CENTER_Y", value, sizeof value, smv_header);
    EXPECT_NEAR(atof(value), (79 - 25 + 0.5) * 0.1, 0.006);
}

// The SMV header kept for Save as SMV and the histogram a 16-bit reader makes
// while it widens belong to the image on screen: a background read, the
// further members of a group sum and a failed read leave them alone.
TEST(CurrentImageRecord, SavedSmvHeaderAndHistogramAreTheShownImages)
{
    scratch_dir dir;
    const int w = 64, h = 48;
    // The shown frame: every pixel 100; the others have their own keys and values.
    write_smv(dir.file("frame_001.img"), w, h, "OSC_START=10;\nDETECTOR_SN=111;\nWAVELENGTH=1;\n", 100);
    write_smv(dir.file("frame_002.img"), w, h, "OSC_START=11;\nDETECTOR_SN=222;\nWAVELENGTH=1;\n", 300);
    write_smv(dir.file("bg_001.img"), w, h, "OSC_START=77;\nDETECTOR_SN=999;\nWAVELENGTH=1;\n", 200);
    write_smv(dir.file("short_001.img"), w, h, "OSC_START=55;\nDETECTOR_SN=555;\n", 400);
    {
        std::vector<unsigned char> b = read_bytes(dir.file("short_001.img"));
        b.resize(700);  // the header whole, the pixels cut short
        write_bytes(dir.file("short_001.img"), b.data(), b.size());
    }
    struct step {
        const char *what;
        int (*after)(const scratch_dir &);
        int result;
    };
    const step steps[] = {
        {"a background read",
         [](const scratch_dir &d) {
             testing::internal::CaptureStderr();
             const int r = read_image_group_aside(d.file("bg_001.img").c_str(), &bg_image);
             testing::internal::GetCapturedStderr();
             return r;
         },
         1},
        {"a failed read", [](const scratch_dir &d) { return load_quietly(d.file("short_001.img")); }, -1},
        {"nothing else", [](const scratch_dir &) { return 1; }, 1},
    };
    for (int group : {1, 2}) {
        for (const step &s : steps) {
            const std::string what = std::string(s.what) + (group == 2 ? " after a group of two" : "");
            reset_load_state();
            beam_center_file_enabled = 0;
            group_count = group;
            ASSERT_EQ(load_quietly(dir.file("frame_001.img")), 1) << what;
            ASSERT_EQ(group_files_read, group == 2 ? 2 : 0) << what;
            EXPECT_EQ(s.after(dir), s.result) << what;

            // The header written is the first frame's.
            const std::string out =
                dir.file("out_" + std::to_string(group) + "_" + std::to_string(&s - steps) + ".img");
            FILE *f = fopen(out.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            testing::internal::CaptureStderr();
            EXPECT_EQ(write_smv_image(out.c_str(), f, &marimage), 1) << what;
            testing::internal::GetCapturedStderr();
            const std::vector<unsigned char> written = read_bytes(out);
            const std::string head(written.begin(), written.begin() + std::min<size_t>(written.size(), 512));
            EXPECT_NE(head.find("\nOSC_START=10;"), std::string::npos) << what << ": " << head;
            EXPECT_NE(head.find("\nDETECTOR_SN=111;"), std::string::npos) << what << ": " << head;
            for (const char *other : {"=11;", "=222;", "=77;", "=999;", "=55;", "=555;"})
                EXPECT_EQ(head.find(other), std::string::npos) << what << " wrote " << other << ": " << head;
            // The pixels written are those shown: the first frame's, or the sum.
            ASSERT_EQ(written.size(), 512 + size_t(w) * h * 2) << what;
            const int expected = group == 1 ? 100 : 100 + 300;
            if (s.result == 1) {
                EXPECT_EQ(written[512] | (written[513] << 8), expected) << what;
            }

            // The histogram of the shown pixels: all of them in the bin of their value.
            if (group == 1) {
                EXPECT_EQ(image_histogram[100], w * h) << what;
                EXPECT_EQ(image_histogram[200], 0) << what;
                EXPECT_EQ(image_histogram[400], 0) << what;
            }
        }
    }
    group_count = 1;
}

}  // namespace test_current_image_record
