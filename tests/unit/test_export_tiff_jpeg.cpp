// TIFF and JPEG writers, read back with libtiff and libjpeg, their failures,
// and the unpacking of display pixels.
#include <gtest/gtest.h>

#include "app/options.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "scoped_global.h"

#include <climits>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

namespace test_export_tiff_jpeg {

namespace {

// The process id keeps test programs running at the same time in one build directory apart. Within
// one process only the name does, so each test needs a name of its own.
std::string temp_path(const char *name)
{
    return std::string(VESK_BINARY_DIR) + "/export_test_" + std::to_string(getpid()) + "_" + name;
}

// A writer's status writing into a new file at path, the stream opened and
// closed here as its owner would; a failed close fails it too.
template <typename Write> int write_file(const std::string &path, Write write)
{
    // The results -2 for a failed open and -3 for a failed close differ from the 1 and -1 the
    // tests expect of the writers, so a mismatch shows which step broke.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return -2;
    const int status = write(f, path.c_str());
    return fclose(f) == 0 ? status : -3;
}

// Owns the handle from TIFFOpen and closes it when the test's scope ends. An open that fails
// leaves tif null, and the getters hand it on unchecked, so a test asserts r.tif before its first
// query.
struct tiff_reader {
    TIFF *tif;
    explicit tiff_reader(const std::string &path) : tif(TIFFOpen(path.c_str(), "r")) {}
    ~tiff_reader()
    {
        if (tif) TIFFClose(tif);
    }
    uint32_t u32(ttag_t tag)
    {
        // TIFFGetField is variadic and stores through the pointer in the tag's own width, so the
        // variable's type has to match the tag. A tag that is absent leaves the 0.
        uint32_t v = 0;
        TIFFGetField(tif, tag, &v);
        return v;
    }
    uint16_t u16(ttag_t tag)
    {
        uint16_t v = 0;
        // The Defaulted call supplies libtiff's default for a tag the file omits, where one
        // exists.
        TIFFGetFieldDefaulted(tif, tag, &v);
        return v;
    }
};

// Decodes a JPEG file: width, height and components.
bool jpeg_size(const std::string &path, int *w, int *h, int *components)
{
    // False means only that the file could not be opened. The handler from jpeg_std_error exits
    // the process on a fatal decoding error, so that case does not return here.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // The output dimensions read next are settled only once decompression has started.
    jpeg_start_decompress(&d);
    *w = d.output_width;
    *h = d.output_height;
    *components = d.output_components;
    std::vector<unsigned char> row(d.output_width * d.output_components);
    // jpeg_read_scanlines advances output_scanline, which ends the loop. All rows have to be
    // consumed, because jpeg_finish_decompress treats an early call as an error.
    while (d.output_scanline < d.output_height) {
        JSAMPROW r[1] = {row.data()};
        jpeg_read_scanlines(&d, r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
    return true;
}

}  // namespace

TEST(ExportTiff, PaletteImageCarriesLevelsAndTheColourTable)
{
    // Each channel gets a different pattern, so swapped channels show. Red spans the full 16 bits,
    // 255 * 257 being 65535, while green changes only in its low byte and would expose a table cut
    // to 8 bits.
    for (int i = 0; i < 256; i++) {
        colors[i].red = static_cast<unsigned short>(i * 257);
        colors[i].green = static_cast<unsigned short>(65535 - i);
        colors[i].blue = 4660;
    }
    const int w = 100, h = 7;
    std::vector<unsigned char> levels(w * h);
    // The period 251 does not divide into the width, so rows start at different levels: 0, 100,
    // 200, then 300 % 251 = 49. A repeated or shifted row therefore fails the comparison.
    for (int i = 0; i < w * h; i++) levels[i] = static_cast<unsigned char>(i % 251);
    const std::string path = temp_path("palette.tif");
    ASSERT_EQ(
        write_file(path, [&](FILE *f, const char *n) { return write_tiff_palette(levels.data(), w, h, f, n); }),
        1);
    tiff_reader r(path);
    ASSERT_TRUE(r.tif);
    EXPECT_EQ(r.u32(TIFFTAG_IMAGEWIDTH), 100u);
    EXPECT_EQ(r.u32(TIFFTAG_IMAGELENGTH), 7u);
    EXPECT_EQ(r.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_PALETTE);
    EXPECT_EQ(r.u32(TIFFTAG_ROWSPERSTRIP), 81u);  // 8192 / 100
    uint16_t *red, *green, *blue;
    // libtiff returns pointers into its own storage, valid while r is open and not to be freed
    // here.
    ASSERT_TRUE(TIFFGetField(r.tif, TIFFTAG_COLORMAP, &red, &green, &blue));
    EXPECT_EQ(red[200], 200 * 257);
    EXPECT_EQ(green[3], 65532);
    EXPECT_EQ(blue[255], 4660);
    std::vector<unsigned char> row(w);
    for (int y = 0; y < h; y++) {
        ASSERT_EQ(TIFFReadScanline(r.tif, row.data(), y, 0), 1);
        for (int x = 0; x < w; x++) ASSERT_EQ(row[x], levels[y * w + x]);
    }
    unlink(path.c_str());
}

TEST(ExportTiff, Int32ValuesAreExact)
{
    const int w = 5, h = 3;
    // The extremes and the values around 65536 would change if samples passed through 16 bits or a
    // float, which would round INT_MAX to 2147483648.
    std::vector<int32_t> v = {INT_MIN, -1, 0, 1, INT_MAX, 65535, 65536, -65536, 7, 8, 9, 10, 11, 12, 13};
    const std::string path = temp_path("int32.tif");
    ASSERT_EQ(write_file(path, [&](FILE *f, const char *n) { return write_tiff_int32(v.data(), w, h, f, n); }), 1);
    tiff_reader r(path);
    ASSERT_TRUE(r.tif);
    EXPECT_EQ(r.u16(TIFFTAG_BITSPERSAMPLE), 32);
    // Without this tag libtiff assumes unsigned samples, and a reader would take -1 for
    // 4294967295.
    EXPECT_EQ(r.u16(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_INT);
    std::vector<int32_t> row(w);
    for (int y = 0; y < h; y++) {
        ASSERT_EQ(TIFFReadScanline(r.tif, row.data(), y, 0), 1);
        for (int x = 0; x < w; x++) EXPECT_EQ(row[x], v[y * w + x]);
    }
    unlink(path.c_str());
}

// A stream whose file takes no data (a pipe its reader has left): the
// writers must not claim success, and say which output failed.
TEST(ExportFailures, FailedWritesAreReported)
{
    std::vector<unsigned char> levels(64 * 64, 3);
    std::vector<int32_t> values(64 * 64, 5);
    // By default SIGPIPE would kill the test program at the first write. Ignored, it lets the
    // write fail with EPIPE; the former action is kept in before and put back after the three
    // calls.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
    const auto into_broken_pipe = [](const std::function<int(FILE *)> &write) {
        int fds[2];
        if (pipe(fds) != 0) return -2;
        // With the read end closed before anything is written, every write to the pipe fails.
        close(fds[0]);
        FILE *f = fdopen(fds[1], "wb");
        // The status is taken before fclose, whose result is dropped. A writer must therefore
        // notice the failure itself, including for bytes still held in stdio's buffer.
        const int status = write(f);
        fclose(f);
        return status;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(into_broken_pipe([&](FILE *f) { return write_jpeg_image(levels.data(), 64, 64, f, "left.jpg"); }),
              -1);
    EXPECT_EQ(into_broken_pipe([&](FILE *f) { return write_tiff_int32(values.data(), 64, 64, f, "left.tif"); }),
              -1);
    EXPECT_EQ(write_tiff_palette(levels.data(), 64, 64, nullptr, "none.tif"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    sigaction(SIGPIPE, &before, nullptr);
    // The text after the name is the system's message for EPIPE, so errno from the failed write
    // has to survive until the message is built.
    EXPECT_NE(err.find("Error: writing left.jpg failed: Broken pipe\n"), std::string::npos) << err;
    EXPECT_NE(err.find("left.tif"), std::string::npos) << err;
    EXPECT_NE(err.find("none.tif"), std::string::npos) << err;

    // Sizes that do not describe an image are refused before anything is written.
    const std::string zero = temp_path("zero.tif"), negative = temp_path("neg.jpg");
    testing::internal::CaptureStderr();
    // The -1 comes from the writer, as write_file has already created the file by then; hence the
    // unlink calls below even for refused sizes.
    EXPECT_EQ(
        write_file(zero, [&](FILE *f, const char *n) { return write_tiff_palette(levels.data(), 0, 64, f, n); }),
        -1);
    EXPECT_EQ(write_file(negative,
                         [&](FILE *f, const char *n) { return write_jpeg_image(levels.data(), 64, -1, f, n); }),
              -1);
    const std::string sizes = testing::internal::GetCapturedStderr();
    EXPECT_NE(sizes.find("bad image size 0 x 64"), std::string::npos) << sizes;
    unlink(zero.c_str());
    unlink(negative.c_str());
}

TEST(ExportJpeg, WideImages)
{
    scoped_global<int> q(jpeg_quality, 75);
    // Wider than the 20000-pixel rows of old: the row buffer follows the image.
    const int w = 25000, h = 4;
    std::vector<unsigned char> levels(size_t(w) * h, 1);
    const std::string path = temp_path("wide.jpg");
    ASSERT_EQ(
        write_file(path, [&](FILE *f, const char *n) { return write_jpeg_image(levels.data(), w, h, f, n); }), 1);
    int jw = 0, jh = 0, comps = 0;
    ASSERT_TRUE(jpeg_size(path, &jw, &jh, &comps));
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    // Three components show that the levels went out as colour; a greyscale JPEG would decode to
    // one.
    EXPECT_EQ(comps, 3);
    unlink(path.c_str());
}

TEST(ExportXImage, RgbTiffHasThreeOpaqueSamples)
{
    scoped_global<int> bpp(bytes_per_pixel, 4);
    scoped_global<int> dp(direct_pixels, 1);
    scoped_global<int> vc(visual_class, TrueColor);
    // These masks repeat the ones given to the XImage below, so both describe the same pixel
    // layout.
    scoped_global<unsigned long> rm(red_mask, 0xff0000), gm(green_mask, 0x00ff00), bm(blue_mask, 0x0000ff);
    const int w = 3, h = 2;
    std::vector<char> bytes(w * h * 4);
    XImage img{};
    img.width = w;
    img.height = h;
    img.format = ZPixmap;
    // The image only borrows the vector's memory, so it must not go to XDestroyImage, which would
    // free it.
    img.data = bytes.data();
    img.byte_order = LSBFirst;
    img.bitmap_unit = 32;
    img.bitmap_bit_order = LSBFirst;
    img.bitmap_pad = 32;
    img.depth = 24;
    img.bits_per_pixel = 32;
    img.bytes_per_line = w * 4;
    img.red_mask = 0xff0000;
    img.green_mask = 0x00ff00;
    img.blue_mask = 0x0000ff;
    // XInitImage checks the fields and installs the functions XPutPixel calls through, so it
    // belongs after the fields are set and before the first pixel. It needs no display connection.
    ASSERT_TRUE(XInitImage(&img));
    const unsigned long px[6] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xffffff, 0};
    for (int i = 0; i < 6; i++) XPutPixel(&img, i % w, i / w, px[i]);
    // The table is all zeros, so the nonzero samples expected below can come only from the pixel
    // bits.
    std::vector<XColor> table(65536);
    const std::string path = temp_path("rgb.tif");
    ASSERT_EQ(write_file(
                  path, [&](FILE *f, const char *n) { return write_tiff_ximage(&img, w, h, table.data(), f, n); }),
              1);
    tiff_reader r(path);
    ASSERT_TRUE(r.tif);
    EXPECT_EQ(r.u16(TIFFTAG_SAMPLESPERPIXEL), 3);
    EXPECT_EQ(r.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    std::vector<unsigned char> row(w * 3);
    // Row 1 starts with pixel 3, 0x123456, which gives the first three bytes. The fourth is the
    // red of its neighbour 0xffffff.
    ASSERT_EQ(TIFFReadScanline(r.tif, row.data(), 1, 0), 1);
    EXPECT_EQ(row[0], 0x12);
    EXPECT_EQ(row[1], 0x34);
    EXPECT_EQ(row[2], 0x56);
    EXPECT_EQ(row[3], 255);
    unlink(path.c_str());
}

TEST(MakeRgb, MasksGiveMaximaAndEmptyMasksTheLowByte)
{
    scoped_global<unsigned long> rm(red_mask, 0xf800), gm(green_mask, 0x07e0), bm(blue_mask, 0x001f);
    scoped_global<int> sw(swap_pixel_bytes, 0);
    unsigned char out[4];
    // With 1 as third argument a full 5- or 6-bit field is stretched to 255. With 0 its bits just
    // sit at the top of the byte: 11111 gives 248 and 111111 gives 252.
    make_rgb(0xffff, out, 1, 0);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], 255);
    make_rgb(0xf800, out, 0, 0);  // unscaled: the channel's maximum 248
    EXPECT_EQ(out[0], 248);
    make_rgb(0x07e0, out, 0, 0);
    EXPECT_EQ(out[1], 252);

    red_mask = green_mask = blue_mask = 0;
    make_rgb(0x1234ab, out, 1, 0);
    EXPECT_EQ(out[0], 0xab);
    EXPECT_EQ(out[1], 0xab);
    EXPECT_EQ(out[2], 0xab);
    // The call changes global state too: it replaces the empty red mask with all ones, so later
    // calls no longer see a zero mask.
    EXPECT_EQ(red_mask, 0xffffffffUL);
}

}  // namespace test_export_tiff_jpeg
