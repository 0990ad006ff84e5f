// CBF files read through CBFlib whose byte-offset pixels the program decodes
// itself, while CBFlib parses the file (with its digest check) in the reading
// process: the pixels are fabio's, CBFlib's own decoding agrees, whatever
// CBFlib does not agree with goes its own way, and a file CBFlib refuses
// changes nothing. The frames are written by scripts/make-cbf-own-frames.py
// (/usr/bin/python3, fabio, numpy) into a folder of this test's own.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// (CBFlib's leaks on damaged files are suppressed for this test program by
// the format readers' test beside it.)

namespace test_cbf_own_decode {

namespace {

scratch_dir frames_dir(scratch_dir::none);

std::string fx(const char *name) { return frames_dir.file(name); }

std::vector<int32_t> load_bin(const std::string &path) { return file_contents<int32_t>(path); }

std::vector<int32_t> pixels(const image_record &rec)
{
    return std::vector<int32_t>(rec.data, rec.data + size_t(rec.total_pixels_x) * size_t(rec.total_pixels_y));
}

// The reader's own buffer made ready, so that the next read of this size
// decodes while CBFlib parses (the first read of a size goes the other way).
bool decode_ahead_ready(const std::string &path)
{
    cbf_own_section s;
    if (!find_own_cbf_section(path.c_str(), &s)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(30 * timeout_factor());
    while (!own_cbf_decode_ahead(s)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CbfOwnDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames_dir = generated::scratch_fixtures("cbf_own", "make-cbf-own-frames.py");
        ASSERT_TRUE(frames_dir);
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    void SetUp() override
    {
        reset_startup_values();
        header_text[0] = 0;
    }
    void TearDown() override
    {
        pixel_iscale = 1.0;
        pixel_offset = 0;
    }
    // The CBFlib reader as the dispatcher runs it: the text header, then the read.
    int read_cbf(const std::string &path)
    {
        image_file f;
        f.file = fopen(path.c_str(), "rb");
        if (!f.file) return -2;
        f.kind = 1;
        f.head_len = fread(f.head, 1, IMAGE_HEAD_SIZE, f.file);
        f.head[f.head_len] = 0;
        char line[CBF_LINE_SIZE];
        testing::internal::CaptureStderr();
        read_cbf_header(&f, header_text, line);
        close_image_file(path.c_str(), &f);
        const int r = read_cbf_image(path.c_str(), &marimage, header_text);
        last_stderr = testing::internal::GetCapturedStderr();
        return r;
    }
    std::string last_stderr;
};

TEST_F(CbfOwnDecode, DetectorSizeFramesGiveFabiosPixelsBothWays)
{
    const std::vector<int32_t> expected = load_bin(fx("fabio_6m.bin"));
    ASSERT_EQ(expected.size(), size_t(2463) * 2527);
    for (const char *file : {"fabio_6m.cbf", "cif_6m.cbf"}) {
        // The first read decodes after CBFlib's answer, a later one meanwhile.
        for (int round = 0; round < 2; round++) {
            if (round == 1) {
                ASSERT_TRUE(decode_ahead_ready(fx(file))) << file;
            }
            ASSERT_EQ(read_cbf(fx(file)), 1) << file << ": " << last_stderr;
            ASSERT_EQ(marimage.total_pixels_x, 2463) << file;
            ASSERT_EQ(marimage.total_pixels_y, 2527) << file;
            EXPECT_TRUE(pixels(marimage) == expected) << file << " round " << round;
        }
    }
    // The CIF geometry still comes from CBFlib.
    EXPECT_FLOAT_EQ(marimage.lambda, 0.9f);
    EXPECT_FLOAT_EQ(marimage.distance, 180.5f);
    EXPECT_FLOAT_EQ(marimage.p_x, 0.172f);
}

TEST_F(CbfOwnDecode, AgreesWithCbflibsOwnDecodingAndScaling)
{
    const std::vector<int32_t> values = load_bin(fx("small.bin"));
    // A compressed name is always decoded by CBFlib; the plain file here.
    struct Case {
        double iscale;
        int offset;
    } cases[] = {{1.0, 0}, {0.5, 3}, {2.0, -7}};
    for (const Case &c : cases) {
        pixel_iscale = c.iscale;
        pixel_offset = c.offset;
        ASSERT_EQ(read_cbf(fx("small.cbf.gz")), 1) << last_stderr;
        const std::vector<int32_t> by_cbflib = pixels(marimage);
        for (int round = 0; round < 2; round++) {
            if (round == 1) {
                ASSERT_TRUE(decode_ahead_ready(fx("small.cbf")));
            }
            const int32_t *before = marimage.data;
            ASSERT_EQ(read_cbf(fx("small.cbf")), 1) << last_stderr;
            ASSERT_EQ(marimage.total_pixels_x, 37);
            // Decoded ahead, the pixels are handed over in the reader's own
            // buffer rather than copied into the record's.
            if (round == 1) {
                EXPECT_NE(marimage.data, before);
            }
            EXPECT_EQ(pixels(marimage), by_cbflib) << "scale " << c.iscale << " offset " << c.offset;
        }
        if (c.iscale == 1.0 && c.offset == 0) {
            EXPECT_EQ(by_cbflib, values);
        }
    }
}

TEST_F(CbfOwnDecode, WhatCbflibSeesOtherwiseIsCbflibsToDecode)
{
    const std::vector<int32_t> values = load_bin(fx("small.bin"));
    // The CIF dimensions (23 x 37) differ from the MIME header's (37 x 23):
    // CBFlib's image, not the one the viewer found.
    cbf_own_section s;
    ASSERT_TRUE(find_own_cbf_section(fx("small_dims.cbf").c_str(), &s));
    EXPECT_EQ(s.width, 37);
    ASSERT_EQ(read_cbf(fx("small_dims.cbf")), 1) << last_stderr;
    EXPECT_EQ(marimage.total_pixels_x, 23);
    EXPECT_EQ(marimage.total_pixels_y, 37);
    EXPECT_EQ(pixels(marimage), values);
    // A section that runs past the end of the file is never the viewer's.
    EXPECT_FALSE(find_own_cbf_section(fx("small_cut.cbf").c_str(), &s));
    EXPECT_NE(read_cbf(fx("small_cut.cbf")), 1);
}

TEST_F(CbfOwnDecode, AFileCbflibRefusesChangesNoPixel)
{
    const std::vector<int32_t> values = load_bin(fx("small.bin"));
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            ASSERT_TRUE(decode_ahead_ready(fx("small.cbf")));
        }
        ASSERT_EQ(read_cbf(fx("small.cbf")), 1) << last_stderr;
        ASSERT_EQ(pixels(marimage), values);
        const int32_t *before = marimage.data;
        // A wrong Content-MD5: CBFlib's parse fails, whoever decoded the bytes.
        EXPECT_NE(read_cbf(fx("small_badmd5.cbf")), 1) << "round " << round;
        EXPECT_EQ(marimage.data, before);
        EXPECT_EQ(pixels(marimage), values) << "round " << round;
    }
}

TEST_F(CbfOwnDecode, PixelsComeOnlyFromTheBytesCbflibChecked)
{
    const std::vector<int32_t> values = load_bin(fx("small.bin"));
    std::ifstream in(fx("small.cbf"), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t md5_at = body.find("Content-MD5: ");
    const size_t marker = body.find("\x0c\x1a\x04\xd5");
    ASSERT_NE(md5_at, std::string::npos);
    ASSERT_NE(marker, std::string::npos);
    // The digest the file names, which CBFlib checks its bytes against.
    const std::string digest = body.substr(md5_at + 13, 24);
    // A one-byte difference of the stream (forms of 1, 3 or 7 bytes, the
    // longer announced by 0x80 and 0x8000), made one larger in the copy
    // rewritten in place, within the same tick of the clock: the file's
    // identity stays what it was.
    size_t first = marker + 4;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(body[i]); };
    while (first + 7 <= body.size() && (byte(first) == 0x80 || byte(first) == 0x7f))
        first += byte(first) != 0x80 ? 1 : byte(first + 1) == 0x00 && byte(first + 2) == 0x80 ? 7 : 3;
    ASSERT_LT(first + 7, body.size());
    const unsigned char was = byte(first);
    const std::string path = frames_dir.file("rewritten.cbf");
    {
        std::ofstream out(path, std::ios::binary);
        out << body;
    }
    cbf_own_section s;
    ASSERT_TRUE(find_own_cbf_section(path.c_str(), &s));
    auto rewrite_first = [&](unsigned char value) {
        struct stat st {};
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &st), 0);
        ASSERT_EQ(pwrite(fd, &value, 1, off_t(first)), 1);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    };
    // The record holds the image as read.
    ASSERT_EQ(read_cbf(fx("small.cbf")), 1) << last_stderr;
    ASSERT_EQ(pixels(marimage), values);
    rewrite_first(static_cast<unsigned char>(was + 1));

    // Decoded once CBFlib has checked the file: the bytes read now are not
    // the bytes it checked, and the record is left alone.
    EXPECT_EQ(decode_own_cbf_pixels_into(path.c_str(), s, digest.c_str(), &marimage), 0);
    EXPECT_EQ(pixels(marimage), values);
    // Decoded while CBFlib checks: the pixels are not taken.
    ASSERT_TRUE(decode_ahead_ready(path));
    ASSERT_TRUE(decode_own_cbf_section(path.c_str(), s));
    EXPECT_EQ(take_own_cbf_pixels(&marimage, 37, 23, digest.c_str()), 0);
    EXPECT_EQ(pixels(marimage), values);

    // The bytes of the digest again: taken both ways.
    rewrite_first(was);
    ASSERT_TRUE(decode_own_cbf_section(path.c_str(), s));
    EXPECT_EQ(take_own_cbf_pixels(&marimage, 37, 23, digest.c_str()), 1);
    EXPECT_EQ(pixels(marimage), values);
    std::fill(marimage.data, marimage.data + values.size(), 0);
    EXPECT_EQ(decode_own_cbf_pixels_into(path.c_str(), s, digest.c_str(), &marimage), 1);
    EXPECT_EQ(pixels(marimage), values);
}

}  // namespace

}  // namespace test_cbf_own_decode
