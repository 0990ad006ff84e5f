// The refusals of the program's own byte-offset decoder of full CBF files:
// each file of scripts/make-cbf-refusal-frames.py differs from one the
// decoder takes by the one thing a single rule refuses. Whatever the decoder
// refuses is CBFlib's to read, so every read is compared with CBFlib's read
// of the same bytes gzip-compressed (which CBFlib always decodes), and the
// files it takes give the fixture's own pixels.
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/cbf.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/image_file.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include "file_contents.h"
#include "generated_fixtures.h"
#include "timeout_factor.h"

#include <cbf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace test_cbf_own_refusals {

namespace {

scratch_dir frames_dir(scratch_dir::none);

std::string fx(const std::string &name) { return frames_dir.file(name); }

std::vector<int32_t> pixels(const image_record &rec)
{
    if (!rec.data) return {};
    return std::vector<int32_t>(rec.data, rec.data + size_t(rec.total_pixels_x) * size_t(rec.total_pixels_y));
}

// What a read left: its status, the image's size and pixels.
struct read_result {
    int status = 0;
    int width = 0, height = 0;
    std::vector<int32_t> values;
};

class CbfOwnRefusals : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames_dir = generated::scratch_fixtures("cbf_refusal", "make-cbf-refusal-frames.py");
        ASSERT_TRUE(frames_dir);
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    void SetUp() override
    {
        ASSERT_TRUE(frames_dir);
        reset_startup_values();
        header_text[0] = 0;
    }

    // The CBFlib reader as the dispatcher runs it: the text header, then the read.
    read_result read_cbf(const std::string &path)
    {
        read_result r;
        image_file f;
        f.file = fopen(path.c_str(), "rb");
        if (!f.file) {
            r.status = -2;
            return r;
        }
        f.kind = 1;
        f.head_len = fread(f.head, 1, IMAGE_HEAD_SIZE, f.file);
        f.head[f.head_len] = 0;
        char line[CBF_LINE_SIZE];
        testing::internal::CaptureStderr();
        read_cbf_header(&f, header_text, line);
        close_image_file(path.c_str(), &f);
        r.status = read_cbf_image(path.c_str(), &marimage, header_text);
        last_stderr = testing::internal::GetCapturedStderr();
        if (r.status == 1) {
            r.width = marimage.total_pixels_x;
            r.height = marimage.total_pixels_y;
            r.values = pixels(marimage);
        }
        return r;
    }

    // The reader's own buffer made ready for the section of path, so that a
    // read of it would decode while CBFlib parses.
    static bool decode_ahead_ready(const cbf_own_section &s)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(30 * timeout_factor());
        while (!own_cbf_decode_ahead(s)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string last_stderr;
};

TEST_F(CbfOwnRefusals, EachRuleRefusesItsFileAndTheReadIsCbflibs)
{
    const std::vector<int32_t> base = file_contents<int32_t>(fx("base.bin"));
    ASSERT_EQ(base.size(), size_t(37) * 23);
    struct refusal_case {
        const char *file;
        bool section_found;  // the decoder takes the file's section as its own
        bool decodes;        // its bytes give exactly its elements
    } cases[] = {
        {"base.cbf", true, true},
        {"third1.cbf", true, true},              // a third dimension of 1 is none
        {"third2.cbf", false, false},            // a third dimension
        {"behind.cbf", false, false},            // a binary section behind the first
        {"behind_canonical.cbf", false, false},  // one in canonical form
        {"short.cbf", true, false},              // a stream shorter than its elements
    };
    for (const refusal_case &c : cases) {
        // CBFlib's read of the same bytes, then the file read as the viewer
        // reads it: first decoded after CBFlib's verdict, then (the decoder's
        // buffer made ready by that read) while CBFlib parses.
        const read_result by_cbflib = read_cbf(fx(std::string(c.file) + ".gz"));
        cbf_own_section s;
        EXPECT_EQ(find_own_cbf_section(fx(c.file).c_str(), &s), c.section_found) << c.file;
        for (int round = 0; round < 2; round++) {
            if (round == 1 && c.section_found) {
                EXPECT_EQ(s.width, 37) << c.file;
                EXPECT_EQ(s.height, 23) << c.file;
                ASSERT_TRUE(decode_ahead_ready(s)) << c.file;
                // The decoder alone: exactly its elements, or a refusal.
                EXPECT_EQ(decode_own_cbf_section(fx(c.file).c_str(), s), c.decodes) << c.file;
                size_t n = 0;
                const int32_t *decoded = own_cbf_decoded_pixels(&n);
                if (c.decodes) {
                    ASSERT_EQ(n, base.size()) << c.file;
                    EXPECT_TRUE(std::vector<int32_t>(decoded, decoded + n) == base) << c.file;
                }
                ASSERT_TRUE(decode_ahead_ready(s)) << c.file;
            }
            const read_result r = read_cbf(fx(c.file));
            EXPECT_EQ(r.status == 1, by_cbflib.status == 1) << c.file << " round " << round << ": " << last_stderr;
            EXPECT_EQ(r.width, by_cbflib.width) << c.file << " round " << round;
            EXPECT_EQ(r.height, by_cbflib.height) << c.file << " round " << round;
            EXPECT_TRUE(r.values == by_cbflib.values) << c.file << " round " << round;
            if (c.decodes) {
                EXPECT_TRUE(r.values == base) << c.file << " round " << round;
            }
        }
    }
}

TEST_F(CbfOwnRefusals, AnotherFileUnderTheSameNameIsNeverTheSectionFound)
{
    const std::vector<int32_t> base = file_contents<int32_t>(fx("base.bin"));
    const std::string name = fx("swapped.cbf");
    std::filesystem::copy_file(fx("base.cbf"), name, std::filesystem::copy_options::overwrite_existing);
    // A read first, which makes the decoder's buffer ready for this size.
    ASSERT_EQ(read_cbf(name).status, 1) << last_stderr;
    cbf_own_section found;
    ASSERT_TRUE(find_own_cbf_section(name.c_str(), &found));
    struct stat before {};
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    EXPECT_TRUE(cbflib_array_is_own_section(found, before, CBF_BYTE_OFFSET, 4, 0, base.size(), 37, 23, 37, 23,
                                            found.data_offset, found.data_size));

    // The same bytes put in its place (a new file under the same name): the
    // section found is not that file's, whoever decodes or parses it.
    const std::string fresh = fx("swapped.cbf.new");
    std::filesystem::copy_file(fx("base.cbf"), fresh, std::filesystem::copy_options::overwrite_existing);
    // Its modification time that of the first: only the file differs.
    const struct timespec first_times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, fresh.c_str(), first_times, 0), 0);
    ASSERT_EQ(rename(fresh.c_str(), name.c_str()), 0);
    struct stat after {};
    ASSERT_EQ(stat(name.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(cbflib_array_is_own_section(found, after, CBF_BYTE_OFFSET, 4, 0, base.size(), 37, 23, 37, 23,
                                             found.data_offset, found.data_size));
    ASSERT_TRUE(decode_ahead_ready(found));
    EXPECT_FALSE(decode_own_cbf_section(name.c_str(), found));

    // The same file rewritten in place (another modification time).
    cbf_own_section again;
    ASSERT_TRUE(find_own_cbf_section(name.c_str(), &again));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {after.st_mtim.tv_sec + 5, after.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    struct stat touched {};
    ASSERT_EQ(stat(name.c_str(), &touched), 0);
    EXPECT_FALSE(cbflib_array_is_own_section(again, touched, CBF_BYTE_OFFSET, 4, 0, base.size(), 37, 23, 37, 23,
                                             again.data_offset, again.data_size));
    EXPECT_FALSE(decode_own_cbf_section(name.c_str(), again));

    // Read afresh, it is the fixture's image as CBFlib reads it.
    const read_result r = read_cbf(name);
    ASSERT_EQ(r.status, 1) << last_stderr;
    EXPECT_TRUE(r.values == base);
    unlink(name.c_str());
}

}  // namespace

}  // namespace test_cbf_own_refusals
