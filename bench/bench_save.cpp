// Saving the picture of a 4150 x 4371 frame as the Save window does once the
// picture is read back: TIFF, JPEG and Encapsulated PostScript (level 2, and
// level 1 for comparison), from a 24-bit TrueColor picture (argument 0) and
// from an 8-bit colormap picture (argument 1). Goal: at most 0.5 s each.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/export_postscript.h"
#include "imagedisplay/export_tiff_jpeg.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench_save {

using namespace bench;

namespace {

// The frame as display pixels, levels of a colour ramp: 32-bit TrueColor
// pixels or 8-bit cells. Made once.
struct picture {
    std::vector<char> data;
    XImage image{};
    std::vector<XColor> table;
};

picture &frame_picture(bool eight_bit)
{
    static picture pictures[2];
    picture &p = pictures[eight_bit ? 1 : 0];
    if (!p.data.empty()) return p;
    const std::vector<int32_t> &frame = pixel_array_frame();
    const int bpp = eight_bit ? 8 : 32;
    p.data.resize(size_t(FRAME_W) * FRAME_H * (bpp / 8));
    p.table.assign(eight_bit ? 256 : 65536, XColor{});
    for (int level = 0; level < 256; level++) {
        // A heat ramp: black, red, yellow, white.
        XColor &c = p.table[size_t(level)];
        c.red = (unsigned short)(std::min(255, level * 3) * 257);
        c.green = (unsigned short)(std::min(255, std::max(0, level * 3 - 255)) * 257);
        c.blue = (unsigned short)(std::min(255, std::max(0, level * 3 - 510)) * 257);
    }
    for (size_t i = 0; i < frame.size(); i++) {
        const int level = std::max(0, std::min(255, frame[i] * 8));
        if (eight_bit) {
            p.data[i] = char(level);
        } else {
            const XColor &c = p.table[size_t(level)];
            const uint32_t v = uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8);
            memcpy(&p.data[i * 4], &v, 4);
        }
    }
    XImage &im = p.image;
    im.width = FRAME_W;
    im.height = FRAME_H;
    im.format = ZPixmap;
    im.data = p.data.data();
    im.byte_order = LSBFirst;
    im.bitmap_unit = bpp == 8 ? 8 : 32;
    im.bitmap_bit_order = LSBFirst;
    im.bitmap_pad = bpp == 8 ? 8 : 32;
    im.depth = eight_bit ? 8 : 24;
    im.bits_per_pixel = bpp;
    im.bytes_per_line = FRAME_W * (bpp / 8);
    im.red_mask = eight_bit ? 0 : 0xff0000;
    im.green_mask = eight_bit ? 0 : 0x00ff00;
    im.blue_mask = eight_bit ? 0 : 0x0000ff;
    XInitImage(&im);
    return p;
}

// The display globals the writers read, put back when the benchmark ends.
saved_globals keep_screen_globals()
{
    return saved_globals(bytes_per_pixel, direct_pixels, visual_class, red_mask, green_mask, blue_mask, red_shift,
                         green_shift, blue_shift, postscript_level, jpeg_quality);
}

// The globals of the picture's kind of screen.
void use_screen(bool eight_bit)
{
    bytes_per_pixel = eight_bit ? 1 : 4;
    direct_pixels = eight_bit ? 0 : 1;
    visual_class = eight_bit ? PseudoColor : TrueColor;
    red_mask = eight_bit ? 0 : 0xff0000;
    green_mask = eight_bit ? 0 : 0x00ff00;
    blue_mask = eight_bit ? 0 : 0x0000ff;
    red_shift = eight_bit ? 0 : 16;
    green_shift = eight_bit ? 0 : 8;
    blue_shift = 0;
}

void BM_save_picture_tiff(benchmark::State &state)
{
    const bool eight = state.range(0) != 0;
    picture &p = frame_picture(eight);
    saved_globals keep = keep_screen_globals();
    use_screen(eight);
    const std::string path = bench_dir() + "/save.tif";
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "wb");
        const bool ok = f && write_tiff_ximage(&p.image, FRAME_W, FRAME_H, p.table.data(), f, path.c_str()) == 1;
        if ((f && fclose(f) != 0) || !ok) state.SkipWithError("TIFF not written");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_save_picture_tiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_save_picture_jpeg(benchmark::State &state)
{
    const bool eight = state.range(0) != 0;
    picture &p = frame_picture(eight);
    saved_globals keep = keep_screen_globals();
    use_screen(eight);
    jpeg_quality = 75;
    const std::string path = bench_dir() + "/save.jpg";
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "wb");
        const bool ok = f && write_jpeg_ximage(&p.image, FRAME_W, FRAME_H, p.table.data(), f, path.c_str()) == 1;
        if ((f && fclose(f) != 0) || !ok) state.SkipWithError("JPEG not written");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_save_picture_jpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arguments: the screen (0 TrueColor, 1 colormap) and the PostScript level.
void BM_save_picture_eps(benchmark::State &state)
{
    const bool eight = state.range(0) != 0;
    picture &p = frame_picture(eight);
    saved_globals keep = keep_screen_globals();
    use_screen(eight);
    postscript_level = int(state.range(1));
    const std::string path = bench_dir() + "/save.ps";
    for (auto _ : state) {
        FILE *f = fopen(path.c_str(), "w");
        if (!f || write_postscript(&p.image, 0, 0, FRAME_W, FRAME_H, p.table.data(), f, "frame.cbf") != 0)
            state.SkipWithError("PostScript not written");
        if (f) fclose(f);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_save_picture_eps)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_save
