// CBF files written by CBFlib itself with every compression it writes and
// every integer element type (8, 16 and 32 bits, signed and unsigned) read
// exactly as CBFlib reads them back (the pixels pycbf gave when the files
// were written); a byte-offset stream that ends before the last pixel is a
// failed read with a message, plain or compressed, and changes no pixel. The
// files are written by scripts/make-cbflib-frames.py (/usr/bin/python3,
// pycbf, numpy) into a folder of this test's own.
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include "file_contents.h"
#include "generated_fixtures.h"

#include <fstream>
#include <string>
#include <vector>

namespace test_cbflib_element_types {

namespace {

scratch_dir frames_dir(scratch_dir::none);

std::string fx(const std::string &name) { return frames_dir.file(name); }

std::vector<int32_t> pixels()
{
    return std::vector<int32_t>(marimage.data,
                                marimage.data + size_t(marimage.total_pixels_x) * size_t(marimage.total_pixels_y));
}

class CbflibElementTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames_dir = generated::scratch_fixtures("cbflib", "make-cbflib-frames.py");
        ASSERT_TRUE(frames_dir);
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    void SetUp() override { reset_startup_values(); }
    // The reader dispatch, as the viewer's load and the batch modes run it.
    int read(const std::string &path)
    {
        testing::internal::CaptureStderr();
        const int r = read_image(path.c_str(), &marimage);
        last_stderr = testing::internal::GetCapturedStderr();
        return r;
    }
    std::string last_stderr;
};

TEST_F(CbflibElementTypes, EveryCompressionAndElementTypeReadsAsCbflibReadsIt)
{
    std::ifstream list(fx("list.txt"));
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name);)
        if (!name.empty()) names.push_back(name);
    // Five compressions, three element sizes, both signs.
    ASSERT_EQ(names.size(), 30u);
    int wrong_files = 0;
    for (const std::string &name : names) {
        const std::vector<int32_t> expected = file_contents<int32_t>(fx(name + ".bin"));
        ASSERT_EQ(expected.size(), size_t(640) * 480) << name;
        if (read(fx(name + ".cbf")) != 1) {
            ADD_FAILURE() << name << ": the read failed: " << last_stderr;
            wrong_files++;
            continue;
        }
        EXPECT_EQ(marimage.total_pixels_x, 640) << name;
        EXPECT_EQ(marimage.total_pixels_y, 480) << name;
        const std::vector<int32_t> got = pixels();
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < expected.size() && i < got.size(); i++) {
            if (got[i] != expected[i] && wrong++ == 0) first = i;
        }
        if (got.size() != expected.size() || wrong) {
            wrong_files++;
            ADD_FAILURE() << name << ": " << wrong << " pixels differ from CBFlib's, the first at " << first
                          << ": " << got[first] << " for " << expected[first];
        }
    }
    EXPECT_EQ(wrong_files, 0);
}

TEST_F(CbflibElementTypes, AByteOffsetStreamOneValueShortFailsWithAMessage)
{
    const std::vector<int32_t> good = file_contents<int32_t>(fx("byte_offset_16u.bin"));
    for (const char *name : {"short_stream.cbf", "short_stream.cbf.gz"}) {
        // A good image first: the failed read must leave it as it is.
        ASSERT_EQ(read(fx("byte_offset_16u.cbf")), 1) << last_stderr;
        ASSERT_EQ(pixels(), good);
        EXPECT_EQ(read(fx(name)), -1) << name << " was read with an invented last pixel";
        EXPECT_NE(last_stderr.find("end after 390 of 391 pixels"), std::string::npos)
            << name << ": " << last_stderr;
        EXPECT_EQ(marimage.total_pixels_x, 640) << name;
        EXPECT_EQ(pixels(), good) << name;
    }
}

}  // namespace

}  // namespace test_cbflib_element_types
