// What the viewer says of the image on screen after a read that failed: the
// remote "print_header" prints the header of the frame on screen after a CBF
// cut in half (read through CBFlib, and by the viewer's own mini-CBF reader)
// and after an HDF5 file without an image; and a mini-CBF header whose
// numbers lie past their field fails, naming the key, instead of being read
// modulo 2^32. The files and what is expected of them come from
// scripts/make-failed-read-frames.py.
#include <gtest/gtest.h>

#include "generated_fixtures.h"
#include "load_test_support.h"

#include "app/socket_commands.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/image_store.h"
#include "imagefiles/hdf5/hdf5_listing.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_failed_read_header {

namespace {

scratch_dir frames(scratch_dir::none);

std::map<std::string, std::string> meta()
{
    std::map<std::string, std::string> m;
    std::ifstream in(frames.file("meta.txt"));
    for (std::string key, value; in >> key >> value;) m[key] = value;
    return m;
}

// A socket command as a client sends it; what it printed on standard error.
std::string run(const std::string &line)
{
    testing::internal::CaptureStderr();
    parse_input((line + "\n").c_str());
    return testing::internal::GetCapturedStderr();
}

struct FailedReadHeader : testing::Test {
    static void SetUpTestSuite()
    {
        frames = generated::scratch_fixtures("failed_header", "make-failed-read-frames.py");
    }
    static void TearDownTestSuite() { frames.remove(); }
    void SetUp() override
    {
        ASSERT_TRUE(frames) << "the frames could not be made";
        loadtest::reset_load_state();
    }
    std::string at(const std::string &name) { return frames.file(name); }
};

}  // namespace

// A CBF on screen, then another cut in half: the read fails and print_header
// (a line asked for, and the whole header) still gives the frame on screen,
// for the CBF read through CBFlib and for the mini-CBF the viewer decodes
// itself; the next CBF read whole replaces it.
TEST_F(FailedReadHeader, PrintHeaderAfterAFailedCbfReadIsTheFrameOnScreen)
{
    const auto m = meta();
    const std::string shown_text = "# Comment VESKID=" + m.at("shown_id"), shown_line = shown_text + "\n";
    const std::string failed_id = "VESKID=" + m.at("failed_id");
    struct kind {
        const char *shown, *failed;
        int type;  // how the shown file is read
    } kinds[] = {
        {"shown_cbf.cbf", "failed_cbf.cbf", FT_CBF},
        {"shown_minicbf.cbf", "failed_minicbf.cbf", FT_MINICBF},
    };
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.failed);
        loadtest::reset_load_state();
        run("load_image " + at(k.shown));
        ASSERT_EQ(std::string(image_file_name), at(k.shown));
        ASSERT_EQ(file_type, k.type);
        ASSERT_EQ(run("print_header VESKID"), shown_line);
        const std::string whole = run("print_header");
        ASSERT_NE(whole.find(shown_text), std::string::npos) << whole;

        const std::string err = run("load_image " + at(k.failed));
        EXPECT_NE(err.find("Read error on CBF file: " + at(k.failed)), std::string::npos) << err;
        EXPECT_EQ(std::string(image_file_name), at(k.shown));
        EXPECT_EQ(run("print_header VESKID"), shown_line);
        EXPECT_EQ(run("print_header"), whole);
        EXPECT_EQ(std::string(saved_header_text).find(failed_id), std::string::npos);

        // The other kind, read whole, is the header from then on.
        const std::string other = k.type == FT_CBF ? "shown_minicbf.cbf" : "shown_cbf.cbf";
        run("load_image " + at(other));
        ASSERT_EQ(std::string(image_file_name), at(other));
        EXPECT_EQ(run("print_header VESKID"), shown_line);
        EXPECT_NE(run("print_header"), whole);
    }
}

// An HDF5 image on screen, then an HDF5 file that holds no image: the failed
// file's listing is kept for the Info window, print_header still prints the
// listing of the image on screen.
TEST_F(FailedReadHeader, PrintHeaderAfterAFailedHdf5ReadIsTheFrameOnScreen)
{
    const auto m = meta();
    const std::string shown_key = "vesk_id_" + m.at("shown_id"), failed_key = "vesk_id_" + m.at("failed_id");
    run("load_image " + at("shown.h5"));
    ASSERT_EQ(std::string(image_file_name), at("shown.h5"));
    ASSERT_EQ(file_type, FT_HDF5);
    const std::string line = run("print_header vesk_id");
    ASSERT_NE(line.find("/entry/" + shown_key + " ="), std::string::npos) << line;
    const std::string whole = run("print_header");
    ASSERT_NE(whole.find(shown_key), std::string::npos) << whole;

    const std::string err = run("load_image " + at("failed.h5"));
    EXPECT_NE(err.find("read error on: " + at("failed.h5")), std::string::npos) << err;
    EXPECT_EQ(std::string(image_file_name), at("shown.h5"));
    // The listing left for the Info window is the failed file's ...
    const char *listing = hdf5_header_listing();
    ASSERT_NE(listing, nullptr);
    EXPECT_NE(std::string(listing).find(failed_key), std::string::npos) << listing;
    // ... and what is printed is the image's on screen.
    EXPECT_EQ(run("print_header vesk_id"), line);
    EXPECT_EQ(run("print_header"), whole);
}

// Header numbers past their field, each in a mini-CBF of its own: the read
// fails naming the key and the number; a count cutoff above the counter's
// top, however large, is held just below it; the same frame within range
// reads whole. Each failure leaves the frame on screen.
TEST_F(FailedReadHeader, MiniCbfNumbersPastTheirFieldFailNamingTheKey)
{
    std::ifstream in(frames.file("cases.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    int refused = 0;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string file, what;
        words >> file >> what;
        loadtest::reset_load_state();
        run("load_image " + at("shown_minicbf.cbf"));
        ASSERT_EQ(std::string(image_file_name), at("shown_minicbf.cbf"));
        const int shown_width = image_width, shown_height = image_height;
        const std::string err = run("load_image " + at(file));
        if (what == "refused") {
            std::string key, number;
            words >> key >> number;
            EXPECT_NE(err.find("the header's " + key + " " + number + " does not fit its field"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("Read error on CBF file: " + at(file)), std::string::npos) << err;
            EXPECT_EQ(std::string(image_file_name), at("shown_minicbf.cbf"));
            EXPECT_EQ(image_width, shown_width);
            EXPECT_EQ(image_height, shown_height);
            refused++;
            continue;
        }
        ASSERT_EQ(std::string(image_file_name), at(file)) << err;
        EXPECT_EQ(file_type, FT_MINICBF);
        if (what == "overload") {
            int overload = 0;
            words >> overload;
            EXPECT_EQ(overload_value, overload);
        } else {
            int w = 0, h = 0;
            words >> w >> h;
            EXPECT_EQ(image_width, w);
            EXPECT_EQ(image_height, h);
            // Frame values: (x * 7 + y * 3) % 400 + 20.
            int wrong = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) wrong += marimage.data[y * w + x] != (x * 7 + y * 3) % 400 + 20;
            EXPECT_EQ(wrong, 0);
        }
    }
    EXPECT_GE(refused, 6);
}

}  // namespace test_failed_read_header
