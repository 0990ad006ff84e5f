// The display pipeline, label glyphs, backing pixmap and readout against a
// private Xvfb at depths 24, 16 and 8 (PseudoColor): a known image is put,
// read back with XGetImage and compared with the colour table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/StringDefs.h>
#include <X11/Shell.h>
#include <Xm/Xm.h>
#include <Xm/DrawingA.h>

#include "app/display_init.h"
#include "app/options.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/data_to_pixel.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/readout.h"
#include "imagedisplay/rings.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/resource_convert.h"
#include "imagedisplay/rubber_bands.h"
#include "windows/image_window.h"
#include "windows/widgets.h"
#include "motif_app_fixture.h"
#include "xvfb_fixture.h"

namespace test_display_xvfb {

namespace {

const char *const pinned_font_path =
    "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi";
const char *const label_characters = "A0123456789-:MmPixelsI.,[]";
const char *const proportional_font = "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1";
constexpr int levels = 16;
constexpr int window_w = 320, window_h = 240;

unsigned long pack_channel(unsigned v16, unsigned long mask)
{
    int bits = __builtin_popcountl(mask);
    int shift = mask ? __builtin_ctzl(mask) : 0;
    return (static_cast<unsigned long>(v16 >> (16 - bits)) << shift) & mask;
}

unsigned long pack_rgb(unsigned r, unsigned g, unsigned b)
{
    return pack_channel(r, red_mask) | pack_channel(g, green_mask) | pack_channel(b, blue_mask);
}

// Every global the display reads, reset to the start-up values for one server.
void reset_display_globals()
{
    fit_to_window = 0;
    scale_factor = 1.0;
    smooth_threshold = 0;
    padsmooth = 0;
    smoothing_chosen = 0;
    border_flags = 1;
    image_shown = 0;
    ring_mode = 0;
    predictions_shown = 0;
    no_display = 0;
    exit_after_load = 0;
    autoload = 0;
    no_pixmap = 0;
    new_pixmap = 0;
    show_overload = 1;
    show_underload = 0;
    overload_value = 65000;
    readout_glyphs = 1;
    visual_class = -1;
    visual_id = 0;
    private_colormap = 0;
    image_pixmap = 0;
    pixmap_width = pixmap_height = 0;
    image_drawable = 0;
    use_pixmap = 0;
    ring_font = nullptr;
    contrast_min = 0;
    contrast_max = levels - 1;
    // The beam-centre cross is drawn with every picture: far off the image it
    // leaves the pictures these tests compare untouched.
    beam_x_px = beam_y_px = -100000.0;
    memset(&glyphs_text, 0, sizeof glyphs_text);
    memset(&glyphs_rings, 0, sizeof glyphs_rings);
}

struct x_session {
    std::string display_name;
    std::unique_ptr<xvfb_server> own;  // for a test that leaves its connection open
    Window window = 0;
    std::vector<int32_t> values;

    // On the server this screen shares, or on a server of its own.
    bool open(int screen_depth, std::string *why, int screen_w = 640, int screen_h = 480, bool shared = true)
    {
        xvfb_server *server = nullptr;
        if (shared) {
            server = shared_xvfb_server(why, screen_w, screen_h, pinned_font_path, screen_depth);
        } else {
            own = std::make_unique<xvfb_server>();
            if (own->start(why, screen_w, screen_h, pinned_font_path, screen_depth)) server = own.get();
        }
        if (!server) return false;
        display_name = server->display_name;
        display = XOpenDisplay(display_name.c_str());
        if (!display) {
            *why = "cannot open " + server->display_name;
            return false;
        }
        reset_display_globals();
        if (getvisual(display) != 0) {
            *why = "no visual";
            return false;
        }
        direct_pixels = (visual_class == TrueColor || visual_class == StaticGray || visual_class == StaticColor);
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        set_colours();

        XSetWindowAttributes attr;
        attr.colormap = colormap;
        attr.background_pixel = background_pixel;
        attr.border_pixel = foreground_pixel;
        window = XCreateWindow(display, RootWindow(display, DefaultScreen(display)), 0, 0, window_w, window_h, 0,
                               depth, InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel, &attr);
        XMapWindow(display, window);
        XSync(display, False);
        image_xwindow = window;
        image_drawable = window;
        image_gc = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, image_gc, foreground_pixel);
        image_window_width = window_w;
        image_window_height = window_h;
        return true;
    }

    // Sixteen distinct colours; black and white for the text.
    void set_colours()
    {
        ncolors = levels;
        for (int i = 0; i < levels; i++) {
            colors[i].red = static_cast<unsigned short>(i * 4369);
            colors[i].green = static_cast<unsigned short>((levels - 1 - i) * 4369);
            colors[i].blue = static_cast<unsigned short>(((i * 7) % levels) * 4369);
            colors[i].flags = DoRed | DoGreen | DoBlue;
        }
        if (direct_pixels) {
            for (int i = 0; i < levels; i++)
                colors[i].pixel = pack_rgb(colors[i].red, colors[i].green, colors[i].blue);
            foreground_pixel = pack_rgb(0, 0, 0);
            background_pixel = pack_rgb(65535, 65535, 65535);
        } else {
            unsigned long cells[levels];
            ASSERT_TRUE(XAllocColorCells(display, colormap, False, nullptr, 0, cells, levels));
            for (int i = 0; i < levels; i++) colors[i].pixel = cells[i];
            XStoreColors(display, colormap, colors, levels);
            XColor black = {}, white = {};
            white.red = white.green = white.blue = 65535;
            ASSERT_TRUE(XAllocColor(display, colormap, &black));
            ASSERT_TRUE(XAllocColor(display, colormap, &white));
            foreground_pixel = black.pixel;
            background_pixel = white.pixel;
        }
    }

    // Loads an image of w x h values into marimage as the loader does.
    void load(int w, int h, int (*value)(int, int))
    {
        values.assign(size_t(w) * size_t(h), 0);
        data_min = 1 << 30;
        data_max = -(1 << 30);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int v = value(x, y);
                values[size_t(y) * w + x] = v;
                data_min = std::min(data_min, v);
                data_max = std::max(data_max, v);
            }
        marimage.data = values.data();
        image_width = w;
        image_height = h;
        ASSERT_EQ(alloc_zoom_buffers(w, h, 1), 1);
        make_image_pixmap();
        if (direct_pixels)
            scale_image_truecolor();
        else
            data_to_pixel(marimage.data, marimage.pixel_image, w, h, contrast_min, contrast_max, ncolors);
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, w, h, depth, pixmap_width,
                      pixmap_height);
    }

    void close()
    {
        if (display) {
            XCloseDisplay(display);
            display = nullptr;
        }
        marimage.data = nullptr;
        reset_display_globals();
        own.reset();
    }
    ~x_session() { close(); }
};

int pattern(int x, int y) { return (3 * x + 5 * y) % levels; }
int constant7(int, int) { return 7; }

// Reads the drawable from (1, 1) on: the drawing area is placed at (-1, -1)
// when it fills the visible area, so its first row and column are off the
// screen, where a window cannot be read.
XImage *read_back(Drawable d, int w = window_w, int h = window_h)
{
    return XGetImage(display, d, 1, 1, unsigned(w - 1), unsigned(h - 1), AllPlanes, ZPixmap);
}

unsigned long pixel_at(XImage *img, int x, int y) { return XGetPixel(img, x - 1, y - 1); }

// Every window pixel of the shown image has the colour of the image pixel
// window_to_image names; everything else in the drawing area has the lowest colour.
void expect_shown_image_matches(Drawable d, const char *what)
{
    XImage *img = read_back(d, pixmap_width, pixmap_height);
    ASSERT_NE(img, nullptr);
    int wrong = 0;
    for (int wy = 1; wy < pixmap_height && wrong < 5; wy++) {
        for (int wx = 1; wx < pixmap_width && wrong < 5; wx++) {
            const unsigned long got = pixel_at(img, wx, wy);
            unsigned long want = colors[0].pixel;
            if (wx >= image_offset_x && wx < image_offset_x + shown_width && wy >= image_offset_y &&
                wy < image_offset_y + shown_height) {
                int ix, iy;
                window_to_image(wx, wy, &ix, &iy);
                want = colors[marimage.data[size_t(iy) * image_width + ix]].pixel;
            }
            if (got != want) {
                ADD_FAILURE() << what << ": pixel (" << wx << ", " << wy << ") is " << got << ", want " << want;
                wrong++;
            }
        }
    }
    XDestroyImage(img);
}

class DisplayOnDepth : public ::testing::TestWithParam<int> {
protected:
    x_session x;
    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(x.open(GetParam(), &why)) << why;
    }
};

TEST_P(DisplayOnDepth, VisualOfTheScreen)
{
    EXPECT_EQ(depth, GetParam());
    EXPECT_EQ(visual_class, GetParam() == 8 ? PseudoColor : TrueColor);
    EXPECT_EQ(visual, DefaultVisual(display, DefaultScreen(display)));
    EXPECT_EQ(colormap, DefaultColormap(display, DefaultScreen(display)));
    EXPECT_EQ(swap_pixel_bytes, ImageByteOrder(display) == MSBFirst ? 1 : 0);
    if (GetParam() == 16) {
        EXPECT_EQ(red_mask, 0xf800ul);
        EXPECT_EQ(red_shift, 11);
        EXPECT_EQ(green_shift, 5);
        EXPECT_EQ(blue_shift, 0);
    }
    // The default visual needs no shell arguments; a private colormap needs two.
    Arg args[3];
    Cardinal n = 0;
    add_visual_args(&n, args);
    EXPECT_EQ(n, 0u);
    private_colormap = 1;
    add_visual_args(&n, args);
    EXPECT_EQ(n, 2u);
    private_colormap = 0;

    if (GetParam() == 24) {
        // A class other than the default's: its own colormap and three shell arguments.
        visual_class = DirectColor;
        visual_id = 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(getvisual(display), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Using 24-bit DirectColor visual\n");
        EXPECT_NE(visual, DefaultVisual(display, DefaultScreen(display)));
        EXPECT_NE(colormap, DefaultColormap(display, DefaultScreen(display)));
        n = 0;
        add_visual_args(&n, args);
        EXPECT_EQ(n, 3u);
        // No visual of the class, and an unknown id.
        visual_class = PseudoColor;
        EXPECT_EQ(getvisual(display), -1);
        visual_id = 0x7ffff;
        testing::internal::CaptureStderr();
        EXPECT_EQ(getvisual(display), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No visual with id 524287 found.\n");
        visual_id = 0;
    }
}

TEST_P(DisplayOnDepth, KnownImageAtEveryScale)
{
    contrast_min = 0;
    contrast_max = levels - 1;
    x.load(20, 12, pattern);
    EXPECT_EQ(use_pixmap, 1);
    EXPECT_EQ(image_drawable, image_pixmap);
    EXPECT_EQ(pixmap_width, window_w);
    EXPECT_EQ(pixmap_height, window_h);
    EXPECT_EQ(shown_width, 20);
    EXPECT_EQ(image_offset_x, (window_w - 20) / 2);
    expect_shown_image_matches(image_drawable, "full size");
    // The window shows the pixmap, its background.
    expect_shown_image_matches(image_xwindow, "window at full size");

    struct Step {
        int fit;
        double scale;
        int threshold;
        const char *what;
    } steps[] = {
        {0, 2.0, 0, "enlarged twice"}, {0, 3.0, 50, "enlarged three times"},    {1, 1.0, 0, "fitted"},
        {0, 0.5, 0, "subsampled"},     {0, 0.25, 0, "subsampled to a quarter"},
    };
    for (auto &s : steps) {
        fit_to_window = s.fit;
        scale_factor = s.scale;
        smooth_threshold = s.threshold;
        redraw_image();
        expect_shown_image_matches(image_drawable, s.what);
    }
    EXPECT_FLOAT_EQ(float(scale_factor), 0.25f);
    fit_to_window = 1;
    redraw_image();
    EXPECT_FLOAT_EQ(float(scale_factor), 16.0f);  // min(320 / 20, 240 / 12)
    EXPECT_EQ(shown_width, 320);
    EXPECT_EQ(shown_height, 192);

    // The border rectangle in the highest colour around the shown image.
    fit_to_window = 0;
    scale_factor = 2.0;
    border_flags = 3;
    redraw_image();
    XImage *img = read_back(image_drawable);
    EXPECT_EQ(pixel_at(img, image_offset_x - 1, image_offset_y - 1), colors[levels - 1].pixel);
    EXPECT_EQ(pixel_at(img, image_offset_x + shown_width, image_offset_y + shown_height),
              colors[levels - 1].pixel);
    EXPECT_EQ(pixel_at(img, image_offset_x - 2, image_offset_y - 2), colors[0].pixel);
    XDestroyImage(img);
}

TEST_P(DisplayOnDepth, SmoothedReductionKeepsAConstantArea)
{
    smooth_threshold = 50;
    fit_to_window = 0;
    scale_factor = 0.5;
    x.load(40, 30, constant7);
    EXPECT_EQ(shown_width, 20);
    EXPECT_EQ(shown_height, 15);
    XImage *img = read_back(image_drawable);
    for (int y = 0; y < shown_height; y++)
        for (int k = 0; k < shown_width; k++)
            ASSERT_EQ(pixel_at(img, image_offset_x + k, image_offset_y + y), colors[7].pixel) << k << "," << y;
    XDestroyImage(img);
    // A contrast change converts the reduced image again: 7 is now at the
    // lower bound and takes the lowest colour, and the middle level moves.
    for (int low : {7, 0}) {
        contrast_min = low;
        contrast_max = low == 7 ? 20 : 14;
        redraw_image();
        const unsigned long want = low == 7 ? colors[0].pixel : colors[8].pixel;
        img = read_back(image_drawable);
        for (int y = 0; y < shown_height; y++)
            for (int k = 0; k < shown_width; k++)
                ASSERT_EQ(pixel_at(img, image_offset_x + k, image_offset_y + y), want)
                    << low << ": " << k << "," << y;
        XDestroyImage(img);
    }
}

TEST_P(DisplayOnDepth, BuffersHoldTheShownImage)
{
    // A one-pixel image shown at the smallest scale: the XImage buffer sized by
    // the zoom margin alone would be empty; it must still hold the shown pixel.
    fit_to_window = 0;
    scale_factor = 0.01;
    smooth_threshold = 50;
    x.load(1, 1, constant7);
    EXPECT_EQ(shown_width, 1);
    EXPECT_GE(ximage_buffer_bytes(), size_t(bytes_per_pixel));
    // A very wide image: the pixmap side is capped at 32767.
    fit_to_window = 1;
    x.load(32800, 3, pattern);
    EXPECT_EQ(pixmap_width, 32767);
    EXPECT_GE(ximage_buffer_bytes(), size_t(shown_width) * shown_height * bytes_per_pixel);
}

// Counts the set pixels of a depth-1 pixmap.
int count_bits(Pixmap p, int w, int h, int *left = nullptr, int *right = nullptr)
{
    XImage *img = XGetImage(display, p, 0, 0, unsigned(w), unsigned(h), 1, XYPixmap);
    int n = 0;
    if (left) *left = w;
    if (right) *right = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (XGetPixel(img, x, y)) {
                n++;
                if (left && x < *left) *left = x;
                if (right && x > *right) *right = x;
            }
    XDestroyImage(img);
    return n;
}

TEST_P(DisplayOnDepth, LabelGlyphs)
{
    XFontStruct *font = load_font(proportional_font);
    ASSERT_NE(font, nullptr);
    make_label_pixmaps(display, x.window, label_characters, &glyphs_text, font);
    const int W = glyphs_text.entry[0].width, H = glyphs_text.entry[0].height;

    // Every glyph is whole (the ink of a character drawn without limits) and
    // leaves a free column on both sides for its outline.
    Pixmap big = XCreatePixmap(display, x.window, 100, 100, 1);
    GC gc1 = XCreateGC(display, big, 0, nullptr);
    XSetFont(display, gc1, font->fid);
    for (const char *c = label_characters; *c; c++) {
        const label_glyph &e = glyphs_text.entry[static_cast<unsigned char>(*c)];
        ASSERT_NE(e.glyph, 0u) << *c;
        XSetForeground(display, gc1, 0);
        XFillRectangle(display, big, gc1, 0, 0, 100, 100);
        XSetForeground(display, gc1, 1);
        XDrawString(display, big, gc1, 30, 50, c, 1);
        int left, right;
        EXPECT_EQ(count_bits(e.glyph, W, H, &left, &right), count_bits(big, 100, 100)) << *c;
        if (right >= 0) {
            EXPECT_GE(left, 1) << *c;
            EXPECT_LE(right, W - 2) << *c;
        }
        // The single pixmap is the glyph with its outline.
        EXPECT_EQ(count_bits(e.single, W, H), count_bits(e.glyph, W, H) + count_bits(e.outline, W, H)) << *c;
    }
    XFreeGC(display, gc1);
    XFreePixmap(display, big);
    // The ring over "A".
    const label_glyph &ring = glyphs_text.entry[RING_MARK_ENTRY];
    EXPECT_EQ(count_bits(ring.glyph, 8, 8), 9);
    EXPECT_EQ(count_bits(ring.single, 8, 8), 21);

    // Two-colour "A" on a mid-level background: glyph in the last level, outline
    // in the first, nothing else touched.
    XSetForeground(display, image_gc, colors[8].pixel);
    XFillRectangle(display, x.window, image_gc, 0, 0, window_w, window_h);
    draw_label_string(display, x.window, image_gc, 50, 60, "A", 1, &glyphs_text, font, 1);
    XImage *img = read_back(x.window);
    XImage *g =
        XGetImage(display, glyphs_text.entry[unsigned('A')].glyph, 0, 0, unsigned(W), unsigned(H), 1, XYPixmap);
    XImage *o =
        XGetImage(display, glyphs_text.entry[unsigned('A')].outline, 0, 0, unsigned(W), unsigned(H), 1, XYPixmap);
    for (int y = 0; y < H; y++)
        for (int col = 0; col < W; col++) {
            unsigned long want = XGetPixel(g, col, y)   ? colors[levels - 1].pixel
                                 : XGetPixel(o, col, y) ? colors[0].pixel
                                                        : colors[8].pixel;
            ASSERT_EQ(pixel_at(img, 50 + col, 60 + y), want) << col << "," << y;
        }
    int dot = 0;
    for (int y = 40; y < 60; y++)
        for (int col = 45; col < 50 + W; col++)
            if (pixel_at(img, col, y) == colors[levels - 1].pixel) dot++;
    EXPECT_EQ(dot, 9);  // the 3 x 3 dot of the ring above the cell
    XDestroyImage(g);
    XDestroyImage(o);
    XDestroyImage(img);

    // A character code above 127 is skipped with a message, not fatal.
    label_glyph_set extra = {};
    testing::internal::CaptureStderr();
    make_label_pixmaps(display, x.window,
                       "1\xe9"
                       "2",
                       &extra, font);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("OOPS n_pm=233"), std::string::npos) << err;
    EXPECT_NE(extra.entry[unsigned('2')].glyph, 0u);
    EXPECT_EQ(extra.entry[0xe9].glyph, 0u);
    draw_label_string(display, x.window, image_gc, 5, 5,
                      "1\xe9"
                      "2",
                      3, &extra, font, 0);
    XSync(display, False);
}

// The readout is drawn into the window only, and erased from the pixmap.
TEST_P(DisplayOnDepth, ReadoutDrawnOverThePictureAndErased)
{
    x.load(20, 12, pattern);
    image_text_font = load_font(proportional_font);
    make_label_pixmaps(display, x.window, label_characters, &glyphs_text, image_text_font);
    pixel_size = 0.1;
    const Window window = x.window;
    // Forget what an earlier server's readout left remembered.
    readout_glyphs = 1;
    draw_readout(0, 0, 0, 0.0f, -1.0f);
    for (int glyphs : {1, 0}) {
        readout_glyphs = glyphs;
        XClearWindow(display, window);
        XImage *before = read_back(window);
        draw_readout(3, 4, 1234, 5.5f, 2.5f);
        draw_readout(3, 5, 1234, 5.5f, 2.5f);
        XImage *during = read_back(window);
        XImage *pixmap = read_back(image_pixmap);
        int changed = 0, picture_changed = 0;
        for (int y = 0; y < window_h - 1; y++)
            for (int x2 = 0; x2 < window_w - 1; x2++) {
                if (XGetPixel(during, x2, y) != XGetPixel(before, x2, y)) changed++;
                if (XGetPixel(pixmap, x2, y) != XGetPixel(before, x2, y)) picture_changed++;
            }
        EXPECT_GT(changed, 100) << "glyphs " << glyphs;
        EXPECT_EQ(picture_changed, 0) << "glyphs " << glyphs;
        draw_readout(0, 0, 0, 0.0f, -1.0f);
        XImage *after = read_back(window);
        int left = 0;
        for (int y = 0; y < window_h - 1; y++)
            for (int x2 = 0; x2 < window_w - 1; x2++)
                if (XGetPixel(after, x2, y) != XGetPixel(before, x2, y)) left++;
        EXPECT_EQ(left, 0) << "glyphs " << glyphs;
        XDestroyImage(before);
        XDestroyImage(during);
        XDestroyImage(pixmap);
        XDestroyImage(after);
    }
}

// Pixels that differ between two read-backs of the same area.
int differing(XImage *a, XImage *b, int w = window_w - 1, int h = window_h - 1)
{
    int n = 0;
    for (int y = 0; y < h; y++)
        for (int x2 = 0; x2 < w; x2++) n += XGetPixel(a, x2, y) != XGetPixel(b, x2, y);
    return n;
}

// Each rubber band and marker, drawn over the picture and erased, leaves the
// window as it was: with the backing pixmap (the erase repaints from it) and
// without it (the shown image's pixels are put back point by point, colour
// level 0 outside the image). The backing pixmap itself is never drawn on.
TEST_P(DisplayOnDepth, RubberBandsEraseToThePicture)
{
    XFreeGC(display, image_gc);
    image_gc = make_gc(display, x.window);  // the image window's GC: double-dashed lines
    const Window win = x.window;
    auto band_args = [](int *w, int *h) { return band_restore_buffer(w, h); };
    struct shape {
        const char *name;
        std::function<void(int)> draw;
    } shapes[] = {
        {"thin line",
         [&](int d) {
             int w, h;
             const unsigned char *b = band_args(&w, &h);
             draw_line_points(win, image_gc, 10, 20, 300, 200, 1, d, b, w, h, d ? BAND_NEW : BAND_REMEMBERED);
         }},
        {"thick line",
         [&](int d) {
             int w, h;
             const unsigned char *b = band_args(&w, &h);
             draw_line_points(win, image_gc, 300, 30, 40, 210, 7, d, b, w, h, d ? BAND_NEW : BAND_REMEMBERED);
         }},
        {"circle past the image's edge",
         [&](int d) {
             int w, h;
             const unsigned char *b = band_args(&w, &h);
             draw_circle_points(win, image_gc, 100, 60, 60, 1, d ? BAND_NEW : BAND_REMEMBERED, d, b, w, h);
         }},
        {"wide circle",
         [&](int d) {
             int w, h;
             const unsigned char *b = band_args(&w, &h);
             draw_circle_points(win, image_gc, 160, 120, 40, 6, d ? BAND_NEW : BAND_REMEMBERED, d, b, w, h);
         }},
        {"box",
         [&](int d) {
             int w, h;
             const unsigned char *b = band_args(&w, &h);
             draw_box_points(win, image_gc, 160, 120, 81, 51, d, b, w, h);
         }},
        {"cross", [&](int d) { draw_cross_points(win, image_gc, 150, 110, d); }},
    };
    for (int with_pixmap : {1, 0}) {
        no_pixmap = !with_pixmap;
        new_pixmap = 1;
        fit_to_window = 0;
        scale_factor = 1.0;
        x.load(150, 100, pattern);
        ASSERT_EQ(use_pixmap, with_pixmap);
        XSync(display, False);
        XImage *before = read_back(win);
        XImage *picture = with_pixmap ? read_back(image_pixmap) : nullptr;
        for (const shape &sh : shapes) {
            const std::string what = std::string(sh.name) + (with_pixmap ? ", pixmap" : ", no pixmap");
            sh.draw(1);
            XSync(display, False);
            XImage *during = read_back(win);
            EXPECT_GT(differing(before, during), 40) << what << ": nothing drawn";
            sh.draw(0);
            XSync(display, False);
            XImage *after = read_back(win);
            EXPECT_EQ(differing(before, after), 0) << what << ": the erase left pixels";
            if (picture) {
                XImage *now = read_back(image_pixmap);
                EXPECT_EQ(differing(picture, now), 0) << what << ": drawn into the pixmap";
                XDestroyImage(now);
            }
            XDestroyImage(during);
            XDestroyImage(after);
        }
        // A forgotten band is not erased.
        draw_circle_points(win, image_gc, 0, 0, 0, 0, BAND_FORGET, 0, nullptr, 0, 0);
        int w, h;
        const unsigned char *b = band_restore_buffer(&w, &h);
        draw_circle_points(win, image_gc, 0, 0, 0, 1, BAND_REMEMBERED, 0, b, w, h);
        XImage *still = read_back(win);
        EXPECT_EQ(differing(before, still), 0);
        XDestroyImage(still);
        XDestroyImage(before);
        if (picture) XDestroyImage(picture);
    }
    new_pixmap = 0;
    no_pixmap = 0;
}

// The histogram plot: axes, curve and markers in a window of its own; a
// marker position sets the contrast bound of the bin under it; a plotted
// range beyond the 65537 bins ends at the last one in every curve style.
TEST_P(DisplayOnDepth, HistogramPlotAndMarkers)
{
    const Window plot = XCreateSimpleWindow(display, RootWindow(display, DefaultScreen(display)), 0, 250, 400, 150,
                                            0, foreground_pixel, background_pixel);
    XMapWindow(display, plot);
    line_xwindow = plot;
    line_gc = XCreateGC(display, plot, 0, nullptr);
    XSetForeground(display, line_gc, foreground_pixel);
    XSetBackground(display, line_gc, background_pixel);
    line_font = load_font("fixed");
    ASSERT_NE(line_font, nullptr);
    line_window_width = 400;
    line_window_height = 150;
    std::vector<int32_t> hist(HIST_BINS, 0);
    for (int b = 0; b < 2000; b++) hist[size_t(b)] = 1000 + (b % 97) * 10;
    hist[0] = 5000000;  // one dominant bin: the plot is scaled to the rest
    hist[HIST_BINS - 1] = -1;
    data_min = 0;
    data_max = 5000;
    hist_offset = 0;
    hist_factor = 1;
    contrast_min = 10;
    contrast_max = 1000;
    line_plot.cursor_active = 0;
    for (int style : {PLOT_JOINED, PLOT_DOTS, PLOT_STEPS}) {
        plotmode = style;
        draw_histogram(display, plot, line_gc, line_font, hist.data(), 2000, HISTOGRAM_NO_MARKER,
                       HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
        XSync(display, False);
        XImage *img = XGetImage(display, plot, 0, 0, 400, 150, AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        int ink = 0;
        for (int y = 0; y < 150; y++)
            for (int x2 = line_plot.x_origin + 2; x2 < 398; x2++) ink += XGetPixel(img, x2, y) != background_pixel;
        XDestroyImage(img);
        EXPECT_GT(ink, 300) << "style " << style;
    }
    EXPECT_GT(line_plot.x_origin, 0);
    // Bins 0 to 1499 over the window's width.
    EXPECT_NEAR(line_plot.x_scale, (400.0 - line_plot.x_origin - 2) / 1500.0, 1e-6);

    const int marker_x = line_plot.x_origin + 101;
    draw_histogram(display, plot, line_gc, line_font, hist.data(), HISTOGRAM_LAST_RANGE, marker_x,
                   HISTOGRAM_NO_MARKER, HISTOGRAM_UPDATE);
    EXPECT_EQ(contrast_min, int(std::nearbyint(100 / line_plot.x_scale)));
    draw_histogram(display, plot, line_gc, line_font, hist.data(), HISTOGRAM_LAST_RANGE, HISTOGRAM_NO_MARKER, 0,
                   HISTOGRAM_UPDATE);
    EXPECT_EQ(contrast_max, 0) << "left of the plot: the first bin's value";

    // Wide data: the range runs past the last bin.
    data_max = 1000000;
    contrast_min = 0;
    contrast_max = 60000;
    line_plot.cursor_active = 1;
    line_plot.cursor_bin = 70000;
    for (int style : {PLOT_JOINED, PLOT_DOTS, PLOT_STEPS}) {
        plotmode = style;
        draw_histogram(display, plot, line_gc, line_font, hist.data(), 65537, HISTOGRAM_NO_MARKER,
                       HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
        draw_histogram(display, plot, line_gc, line_font, hist.data(), HISTOGRAM_LAST_RANGE, HISTOGRAM_NO_MARKER,
                       HISTOGRAM_NO_MARKER, HISTOGRAM_UPDATE);
    }
    XSync(display, False);
    line_plot.cursor_active = 0;
    line_plot.cursor_bin = 0;
    XFreeGC(display, line_gc);
    line_gc = nullptr;
    line_xwindow = 0;
    XDestroyWindow(display, plot);
}

// Every drawing path once, with Xlib's default error handler, which ends the
// process on any X error. Runs in a child process; exits 0 when all went well.
[[noreturn]] void run_every_drawing_path(const std::string &name)
{
    x_session s;  // on the running server
    display = XOpenDisplay(name.c_str());
    if (!display) exit(3);
    XSetErrorHandler(nullptr);
    reset_display_globals();
    if (getvisual(display) != 0) exit(4);
    direct_pixels = visual_class == TrueColor;
    bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
    s.set_colours();
    XSetWindowAttributes attr;
    attr.colormap = colormap;
    s.window = XCreateWindow(display, RootWindow(display, 0), 0, 0, window_w, window_h, 0, depth, InputOutput,
                             visual, CWColormap, &attr);
    XMapWindow(display, s.window);
    image_xwindow = image_drawable = s.window;
    image_gc = XCreateGC(display, s.window, 0, nullptr);
    image_window_width = window_w;
    image_window_height = window_h;
    load_font_table(display);
    image_text_font = load_font(proportional_font);
    value_font = load_font(nullptr);
    ring_font = nullptr;
    make_label_pixmaps(display, s.window, label_characters, &glyphs_text, image_text_font);
    make_label_pixmaps(display, s.window, "A0123456789-.", &glyphs_rings, font_structs[4]);
    struct Path {
        int fit;
        double scale;
        int threshold, pad, chosen, border;
    } paths[] = {
        {0, 1.0, 0, 0, 0, 1},  {0, 1.0, 100, 0, 1, 3}, {0, 2.0, 50, 0, 0, 3},  {0, 0.5, 0, 0, 0, 1},
        {0, 0.5, 50, 0, 1, 1}, {0, 0.5, 50, 1, 1, 3},  {0, 0.25, 25, 1, 0, 1}, {1, 1.0, 50, 0, 0, 1},
        {0, 0.6, 50, 0, 0, 1}, {0, 0.6, 50, 1, 1, 1},
    };
    for (int pixmap_mode = 0; pixmap_mode < 3; pixmap_mode++) {
        no_pixmap = pixmap_mode == 1;
        new_pixmap = pixmap_mode == 2;
        for (auto &p : paths) {
            fit_to_window = p.fit;
            scale_factor = p.scale;
            smooth_threshold = p.threshold;
            padsmooth = p.pad;
            smoothing_chosen = p.chosen;
            border_flags = p.border;
            s.load(37, 23, pattern);
            redraw_image();
            redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
            for (int glyphs : {1, 0}) {
                readout_glyphs = glyphs;
                draw_readout(5, 6, 123456, 12.3f, 2.5f);
                draw_readout(5, 7, -1, 0.0f, 99.0f);
                draw_readout(0, 0, 0, 0.0f, -1.0f);
            }
        }
    }
    for (int two : {0, 1}) {
        draw_label_string(display, image_drawable, image_gc, 10, 10, "2.50^A", 6, &glyphs_text, image_text_font,
                          two);
        ring_font = font_structs[4];
        draw_label_string(display, image_drawable, image_gc, 10, 40, "3.00^A", 6, &glyphs_rings, ring_font, two);
        ring_font = nullptr;
    }
    s.load(1, 1, constant7);
    s.load(1, 400, pattern);
    // Wider than the X protocol carries in one put, at full size.
    fit_to_window = 0;
    scale_factor = 1.0;
    smooth_threshold = 0;
    s.load(70000, 2, pattern);
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height, depth,
              pixmap_width, pixmap_height);
    XSync(display, False);
    exit(0);
}

TEST_P(DisplayOnDepth, EveryDrawingPathWithTheFatalErrorHandler)
{
    const std::string name = x.display_name;
    EXPECT_EXIT(run_every_drawing_path(name), ::testing::ExitedWithCode(0), "") << "depth " << GetParam();
}

// The image window as the program builds it: the main shell at the screen's
// top left holding the bulletin board and its drawing area, realized, with the
// size handler the display initialisation registers; frames of detector size.
class ImageWindowOnDepth : public ::testing::TestWithParam<int> {
protected:
    x_session x;
    XtAppContext app = nullptr;
    Widget shell = nullptr;
    static constexpr int frame_w = 2463, frame_h = 2527, block = 100;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        // A server of its own: the connection stays open (see TearDown).
        ASSERT_TRUE(x.open(GetParam(), &why, 1024, 768, false)) << why;
        XtToolkitInitialize();
        app = XtCreateApplicationContext();
        int argc = 1;
        char name[] = "vesk";
        char *argv[] = {name, nullptr};
        XtDisplayInitialize(app, display, "vesk", "Vesk", nullptr, 0, &argc, argv);
        shell = XtVaAppCreateShell("Vesk", "Vesk", topLevelShellWidgetClass, display, XmNx, 0, XmNy, 0, XmNwidth,
                                   600, XmNheight, 600, XmNcolormap, colormap, nullptr);
        no_default_win_pos = 1;
        create_image_window(shell);
        XtManageChild(imageWindow);
        XUnmapWindow(display, x.window);  // nothing may cover the image window
        XtRealizeWidget(shell);
        const Window board = XtWindow(imageWindow);
        ASSERT_TRUE(pump([board] {
            XWindowAttributes a;
            return XGetWindowAttributes(display, board, &a) && a.map_state == IsViewable;
        }));
        image_xwindow = XtWindow(image_drawingArea);
        image_drawable = image_xwindow;
        XFreeGC(display, image_gc);
        image_gc = XCreateGC(display, image_xwindow, 0, nullptr);
        image_window_width = image_window_height = 600;
        XtAddEventHandler(imageWindow, StructureNotifyMask, False, imageWindow_resizeCallback, nullptr);
        contrast_min = 0;
        contrast_max = levels - 1;
    }

    void TearDown() override
    {
        // As in the program, the widgets and their connection are never
        // destroyed (Motif's teardown of a realized window has crashed in
        // its destroy callbacks): the connection is left open, so that no
        // later display can take its place in Motif's tables, and only the
        // server ends.
        display = nullptr;
        imageWindow = image_drawingArea = nullptr;
        image_gc = nullptr;
        no_default_win_pos = 0;
    }

    // Dispatches the toolkit's events until done() holds (at most 10 s).
    template <typename Done> bool pump(Done done) { return pump_events_until(app, display, done); }

    // Large flat blocks of the levels, so that subsampling and smoothing keep
    // every pixel away from the blocks' edges.
    static int blocks(int x, int y) { return (x / block + 3 * (y / block)) % levels; }
    static bool near_block_edge(double x, double y, double margin)
    {
        auto near = [margin](double v) {
            const double r = std::fmod(v, block);
            return r < margin || r > block - margin;
        };
        return near(x) || near(y);
    }

    // The image pixmap and the drawing area that shows it, both width x height.
    static ::testing::AssertionResult pixmap_and_area_are(int width, int height)
    {
        Dimension w = 0, h = 0;
        XtVaGetValues(image_drawingArea, XmNwidth, &w, XmNheight, &h, nullptr);
        if (pixmap_width == width && pixmap_height == height && w == width && h == height)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the pixmap is " << pixmap_width << " x " << pixmap_height << " and the drawing area " << w
               << " x " << h << ", expected " << width << " x " << height;
    }

    // What the user sees in the bulletin board: every pixel of the image window
    // inside the shown image has the colour of the image pixel under it (away
    // from block edges when the image is reduced); the rest of the drawing area
    // has the lowest colour. Returns the count of image pixels seen.
    int expect_visible(const char *what)
    {
        XImage *img = XGetImage(display, XtWindow(imageWindow), 0, 0, unsigned(image_window_width),
                                unsigned(image_window_height), AllPlanes, ZPixmap);
        if (!img) {
            ADD_FAILURE() << what << ": cannot read the window";
            return 0;
        }
        const float s = float(scale_factor);
        int wrong = 0, seen = 0;
        for (int vy = 0; vy < image_window_height && wrong < 5; vy++) {
            for (int vx = 0; vx < image_window_width && wrong < 5; vx++) {
                const int ax = vx - drawing_area_x, ay = vy - drawing_area_y;  // in the drawing area
                if (ax < 0 || ay < 0 || ax >= pixmap_width || ay >= pixmap_height) continue;
                unsigned long want = colors[0].pixel;
                if (ax >= image_offset_x && ax < image_offset_x + shown_width && ay >= image_offset_y &&
                    ay < image_offset_y + shown_height) {
                    double fx, fy;
                    window_to_image_frac(ax, ay, &fx, &fy);
                    if (s < 1.0f && near_block_edge(fx + 0.5, fy + 0.5, 2.0 / s)) continue;
                    int ix, iy;
                    window_to_image(ax, ay, &ix, &iy);
                    want = colors[blocks(ix, iy)].pixel;
                    seen++;
                }
                const unsigned long got = XGetPixel(img, vx, vy);
                if (got != want) {
                    ADD_FAILURE() << what << ": window pixel (" << vx << ", " << vy << ") is " << got << ", want "
                                  << want;
                    wrong++;
                }
            }
        }
        XDestroyImage(img);
        return seen;
    }

    void show(int fit, double scale)
    {
        fit_to_window = fit;
        scale_factor = scale;
        redraw_image();
        XSync(display, False);
    }
};

TEST_P(ImageWindowOnDepth, FixedScalesShowTheMiddleAndTheFitShowsTheWholeFrame)
{
    smooth_threshold = 0;
    fit_to_window = 0;
    x.load(frame_w, frame_h, blocks);
    // The drawing area is as large as the pixmap and centred in the visible area.
    Window root;
    int gx, gy;
    unsigned gw, gh, border, gdepth;
    ASSERT_TRUE(XGetGeometry(display, image_xwindow, &root, &gx, &gy, &gw, &gh, &border, &gdepth));
    EXPECT_EQ(int(gw), frame_w + 2);
    EXPECT_EQ(int(gh), frame_h + 2);
    EXPECT_EQ(pixmap_width, frame_w + 2);
    EXPECT_EQ(gx, (600 - (frame_w + 2)) / 2 - 1);
    EXPECT_EQ(gy, (600 - (frame_h + 2)) / 2 - 1);
    EXPECT_EQ(gx, drawing_area_x);

    for (double scale : {1.0, 0.5, 0.25}) {
        const std::string what = "fixed scale " + std::to_string(scale);
        show(0, scale);
        EXPECT_GT(expect_visible(what.c_str()), 600 * 600 / 2) << what;
        // The middle of the frame is in the middle of the window.
        int ix, iy;
        window_to_image(300 - drawing_area_x, 300 - drawing_area_y, &ix, &iy);
        EXPECT_NEAR(ix, frame_w / 2, 2 / scale) << what;
        EXPECT_NEAR(iy, frame_h / 2, 2 / scale) << what;
    }
    // Back to the fit: the whole frame, centred.
    show(1, 1.0);
    EXPECT_FLOAT_EQ(float(scale_factor), 0.237f);
    const int x0 = drawing_area_x + image_offset_x, y0 = drawing_area_y + image_offset_y;
    EXPECT_GE(x0, 0);
    EXPECT_GE(y0, 0);
    EXPECT_LE(x0 + shown_width, 600);
    EXPECT_LE(y0 + shown_height, 600);
    EXPECT_LE(std::abs(x0 - (600 - x0 - shown_width)), 2);
    EXPECT_GT(expect_visible("fitted"), shown_width * shown_height / 2);
}

// Squares around the middle of a frame of square_frame_w x square_frame_h
// pixels, 20 pixels apart: the lowest colour never, colour 1 for the middle
// square (39 x 39 pixels), the highest for everything 280 pixels or more out.
int square_frame_w = 0, square_frame_h = 0;
int squares_around_the_middle(int px, int py)
{
    const int out = std::max(std::abs(px - square_frame_w / 2), std::abs(py - square_frame_h / 2));
    return 1 + std::min(out / 20, levels - 2);
}

// At a fixed scale (1:1, 2:1) a frame of another size than the one before is
// placed afresh with its middle in the middle of the window, also after a
// pan; a frame of the same size keeps the pan. Detector sizes larger than the
// window and frames smaller than it. Where the frame landed is read from the
// window: the box of its middle square's colour, and for a frame the window
// holds whole, the box of all its colours (it never has the lowest one).
TEST_P(ImageWindowOnDepth, AFrameOfANewSizeAtAFixedScaleIsCentred)
{
    smooth_threshold = 0;
    struct row {
        double scale;
        int first_w, first_h;
        int pan_x, pan_y;  // the user's pan of the first frame
        int next_w, next_h;
        bool centred;  // else where the pan left it
    };
    const row rows[] = {
        {1.0, 2463, 2527, 0, 0, 2070, 2167, true},       // Pilatus 6M, then Eiger 4M
        {1.0, 1475, 1679, 0, 0, 2463, 2527, true},       // Pilatus 2M, then 6M
        {1.0, 2070, 2167, 150, -120, 1475, 1679, true},  // after a pan
        {2.0, 487, 195, 0, 0, 1030, 1065, true},         // Pilatus 100K, then Eiger 1M, enlarged
        {1.0, 250, 200, 0, 0, 350, 250, true},           // frames smaller than the window
        {1.0, 350, 250, 40, 30, 250, 200, true},         // after a pan
        {2.0, 250, 200, -30, 20, 150, 100, true},        // enlarged, after a pan
        {1.0, 2463, 2527, 40, 30, 2463, 2527, false},    // the same size keeps the pan
        {1.0, 350, 250, 40, 30, 350, 250, false},        // also a small frame
    };
    for (const row &r : rows) {
        const std::string what = "scale " + std::to_string(r.scale) + ", " + std::to_string(r.first_w) + " x " +
                                 std::to_string(r.first_h) + " panned by " + std::to_string(r.pan_x) + ", " +
                                 std::to_string(r.pan_y) + ", then " + std::to_string(r.next_w) + " x " +
                                 std::to_string(r.next_h);
        fit_to_window = 0;
        scale_factor = r.scale;
        image_shown = 0;
        square_frame_w = r.first_w;
        square_frame_h = r.first_h;
        x.load(r.first_w, r.first_h, squares_around_the_middle);
        image_shown = 1;  // as the loader marks a frame shown
        if (r.pan_x || r.pan_y) {
            ASSERT_TRUE(pan_drawing_area(drawing_area_x + r.pan_x, drawing_area_y + r.pan_y)) << what;
        }
        square_frame_w = r.next_w;
        square_frame_h = r.next_h;
        x.load(r.next_w, r.next_h, squares_around_the_middle);
        XSync(display, False);
        XImage *img = XGetImage(display, XtWindow(imageWindow), 0, 0, 600, 600, AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr) << what;
        struct box {
            int left = 600, top = 600, right = -1, bottom = -1;
            void add(int vx, int vy)
            {
                left = std::min(left, vx);
                right = std::max(right, vx);
                top = std::min(top, vy);
                bottom = std::max(bottom, vy);
            }
        } middle, frame;
        for (int vy = 0; vy < 600; vy++)
            for (int vx = 0; vx < 600; vx++) {
                const unsigned long p = XGetPixel(img, vx, vy);
                if (p == colors[1].pixel) middle.add(vx, vy);
                for (int i = 1; i < levels; i++)
                    if (p == colors[i].pixel) frame.add(vx, vy);
            }
        XDestroyImage(img);
        // The middle square: 39 pixels of the frame, centred on its middle pixel.
        const int side = int(39 * r.scale);
        if (middle.right - middle.left + 1 != side || middle.bottom - middle.top + 1 != side) {
            ADD_FAILURE() << what << ": the frame's middle square is not seen whole: x " << middle.left << " to "
                          << middle.right << ", y " << middle.top << " to " << middle.bottom;
            continue;
        }
        const double at_x = (middle.left + middle.right) / 2.0, at_y = (middle.top + middle.bottom) / 2.0;
        const double want_x = 300 + (r.centred ? 0 : r.pan_x), want_y = 300 + (r.centred ? 0 : r.pan_y);
        EXPECT_NEAR(at_x, want_x, 2 * r.scale) << what << ": the frame's middle is at " << at_x << ", " << at_y;
        EXPECT_NEAR(at_y, want_y, 2 * r.scale) << what << ": the frame's middle is at " << at_x << ", " << at_y;
        const int shown_w = int(r.next_w * r.scale), shown_h = int(r.next_h * r.scale);
        if (shown_w < 600 - 2 * std::abs(r.pan_x) && shown_h < 600 - 2 * std::abs(r.pan_y)) {
            EXPECT_EQ(frame.right - frame.left + 1, shown_w) << what;
            EXPECT_EQ(frame.bottom - frame.top + 1, shown_h) << what;
        }
    }
}

TEST_P(ImageWindowOnDepth, FramesOfOtherSizesKeepALargeEnoughPixmap)
{
    smooth_threshold = 0;
    fit_to_window = 1;
    x.load(frame_w, frame_h, blocks);
    const Pixmap large = image_pixmap;
    ASSERT_NE(large, Pixmap(0));
    // A smaller frame is drawn into the pixmap there is; the drawing area
    // and the offsets follow the frame as if the pixmap had been made for it.
    x.load(900, 700, blocks);
    EXPECT_EQ(image_pixmap, large);
    EXPECT_TRUE(pixmap_and_area_are(902, 702));
    XSync(display, False);
    EXPECT_GT(expect_visible("smaller frame in the kept pixmap"), shown_width * shown_height / 2);
    // At scale 1 the whole frame is there to pan over.
    show(0, 1.0);
    EXPECT_GT(expect_visible("smaller frame at scale 1"), 600 * 600 / 2);
    // A frame wider than the pixmap gets a pixmap of its own size.
    x.load(frame_w + 100, 300, blocks);
    EXPECT_NE(image_pixmap, Pixmap(0));
    EXPECT_EQ(pixmap_width, frame_w + 102);
    unsigned pw = 0, ph = 0, border = 0, pdepth = 0;
    int px = 0, py = 0;
    Window root;
    ASSERT_TRUE(XGetGeometry(display, image_pixmap, &root, &px, &py, &pw, &ph, &border, &pdepth));
    EXPECT_GE(int(pw), frame_w + 102);
    show(1, 1.0);
    EXPECT_GT(expect_visible("wider frame"), shown_width * shown_height / 2);
}

TEST_P(ImageWindowOnDepth, ResizingTheWindowRefitsTheFrame)
{
    smooth_threshold = 50;
    fit_to_window = 1;
    x.load(frame_w, frame_h, blocks);
    EXPECT_FLOAT_EQ(float(scale_factor), 0.237f);
    XResizeWindow(display, XtWindow(shell), 900, 700);
    ASSERT_TRUE(pump([] { return image_window_width == 900 && image_window_height == 700; }))
        << image_window_width << " x " << image_window_height;
    XSync(display, False);
    EXPECT_FLOAT_EQ(float(scale_factor), 0.277f);  // nearest(1000 x 700 / 2527) / 1000
    EXPECT_EQ(shown_height, 700);
    EXPECT_EQ(pixmap_width, frame_w + 2);
    EXPECT_EQ(drawing_area_x, (900 - (frame_w + 2)) / 2 - 1);
    EXPECT_GT(expect_visible("refitted"), shown_width * shown_height / 2);

    // A small frame: the pixmap follows the window's size, and so does the drawing area.
    x.load(300, 200, blocks);
    XResizeWindow(display, XtWindow(shell), 640, 480);
    ASSERT_TRUE(pump([] { return image_window_width == 640 && image_window_height == 480; }));
    XSync(display, False);
    EXPECT_TRUE(pixmap_and_area_are(640, 480));
    EXPECT_FLOAT_EQ(float(scale_factor), 2.133f);
    EXPECT_GT(expect_visible("small frame refitted"), 0);
}

// Pixels of the whole backing pixmap outside the shown frame that are not in
// the lowest colour (every third pixel on each axis).
int stale_pixmap_pixels()
{
    XImage *img = XGetImage(display, image_pixmap, 0, 0, unsigned(pixmap_width), unsigned(pixmap_height),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    int stale = 0;
    for (int y = 0; y < pixmap_height; y += 3)
        for (int x = 0; x < pixmap_width; x += 3) {
            const bool in_frame = x >= image_offset_x && x < image_offset_x + shown_width && y >= image_offset_y &&
                                  y < image_offset_y + shown_height;
            if (!in_frame && XGetPixel(img, x, y) != colors[0].pixel) stale++;
        }
    XDestroyImage(img);
    return stale;
}

TEST_P(ImageWindowOnDepth, AReducedFrameClearsWhatIsSeenAndAPanShowsNothingStale)
{
    smooth_threshold = 0;
    fit_to_window = 0;
    // At scale 1 the frame fills the pixmap; fitted, the reduced frame leaves
    // most of the pixmap outside the visible area as it was.
    x.load(frame_w, frame_h, blocks);
    ASSERT_NE(image_pixmap, Pixmap(0));
    EXPECT_TRUE(backing_pixmap_painted_whole());
    show(1, 1.0);
    EXPECT_FLOAT_EQ(float(scale_factor), 0.237f);
    EXPECT_FALSE(backing_pixmap_painted_whole()) << "the whole pixmap was cleared for a reduced frame";
    EXPECT_GT(expect_visible("fitted over a frame at scale 1"), shown_width * shown_height / 2);

    // A pan in each direction brings parts of the pixmap into view that the
    // fitted display did not clear: they show the lowest colour, as the
    // whole pixmap then does outside the frame.
    const int x0 = drawing_area_x, y0 = drawing_area_y;
    for (const auto &d : std::vector<std::pair<int, int>>{{400, 350}, {-400, -350}, {-300, 300}}) {
        ASSERT_TRUE(pan_drawing_area(x0 + d.first, y0 + d.second)) << d.first << ", " << d.second;
        XSync(display, False);
        const std::string what = "panned by " + std::to_string(d.first) + ", " + std::to_string(d.second);
        EXPECT_GT(expect_visible(what.c_str()), 0) << what;
    }
    EXPECT_TRUE(backing_pixmap_painted_whole());
    EXPECT_EQ(stale_pixmap_pixels(), 0) << "the pixmap holds stale pixels after a pan";

    // The next frame, reduced, then a pan again: nothing of the earlier frame.
    x.load(frame_w, frame_h, [](int px, int py) { return (px / 50 + py / 70) % levels; });
    show(0, 1.0);
    show(1, 1.0);
    EXPECT_FALSE(backing_pixmap_painted_whole());
    ASSERT_TRUE(pan_drawing_area(drawing_area_x + 250, drawing_area_y - 250));
    XSync(display, False);
    EXPECT_EQ(stale_pixmap_pixels(), 0) << "the pixmap holds the last frame after a pan";
}

TEST_P(ImageWindowOnDepth, PanStopsTenPixelsShortOfLosingTheFrame)
{
    smooth_threshold = 0;
    x.load(frame_w, frame_h, blocks);
    // At scale 1 and fitted (the frame then a small part of the drawing
    // area): the last places that keep 10 pixels of the frame inside the
    // 600 x 600 window are taken, one pixel further is refused and changes
    // nothing.
    for (int fit : {0, 1}) {
        show(fit, 1.0);
        const int w = 600, h = 600;
        const int min_x = 10 - image_offset_x - shown_width, max_x = w - 10 - image_offset_x;
        const int min_y = 10 - image_offset_y - shown_height, max_y = h - 10 - image_offset_y;
        const int x0 = drawing_area_x, y0 = drawing_area_y;
        struct pan_case {
            int x, y;
            bool taken;
        } cases[] = {
            {min_x, y0, true},
            {min_x - 1, y0, false},
            {max_x, y0, true},
            {max_x + 1, y0, false},
            {x0, min_y, true},
            {x0, min_y - 1, false},
            {x0, max_y, true},
            {x0, max_y + 1, false},
            {min_x, min_y, true},
            {max_x, max_y, true},
            {max_x + 1, max_y + 1, false},
        };
        for (const pan_case &c : cases) {
            const std::string what =
                "fit " + std::to_string(fit) + " to " + std::to_string(c.x) + ", " + std::to_string(c.y);
            ASSERT_TRUE(pan_drawing_area(x0, y0)) << what;
            EXPECT_EQ(pan_drawing_area(c.x, c.y), c.taken) << what;
            Window root;
            int gx, gy;
            unsigned gw, gh, border, gdepth;
            ASSERT_TRUE(XGetGeometry(display, image_xwindow, &root, &gx, &gy, &gw, &gh, &border, &gdepth));
            EXPECT_EQ(gx, c.taken ? c.x : x0) << what;
            EXPECT_EQ(gy, c.taken ? c.y : y0) << what;
            EXPECT_EQ(drawing_area_x, gx) << what;
            EXPECT_EQ(drawing_area_y, gy) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageWindowOnDepth, ::testing::Values(24, 8),
                         [](const ::testing::TestParamInfo<int> &i) { return "Depth" + std::to_string(i.param); });

INSTANTIATE_TEST_SUITE_P(Depths, DisplayOnDepth, ::testing::Values(24, 16, 8),
                         [](const ::testing::TestParamInfo<int> &i) { return "depth" + std::to_string(i.param); });

TEST(ResourceConversion, ColoursFontsAndToolkitTypes)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why, 640, 480, pinned_font_path)) << why;
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int argc = 1;
    char arg0[] = "vesk";
    char *argv[] = {arg0, nullptr};
    display = XtOpenDisplay(app, server.display_name.c_str(), "vesk", "Vesk", nullptr, 0, &argc, argv);
    ASSERT_NE(display, nullptr);
    Widget shell = XtVaAppCreateShell("vesk", "Vesk", applicationShellWidgetClass, display, nullptr);
    Widget area = XtVaCreateManagedWidget("image_drawingArea", xmDrawingAreaWidgetClass, shell, nullptr);

    Boolean ok = False;
    gray40_pixel = 1234;
    EXPECT_EQ(convert_resource_with_fallback(area, "Gray40", "Pixel", 0, &ok), 1234);
    EXPECT_TRUE(ok);
    EXPECT_EQ(convert_resource_with_fallback(area, "red", "Pixel", 0, &ok), 0xff0000);
    EXPECT_TRUE(ok);
    testing::internal::CaptureStderr();
    convert_resource_with_fallback(area, "no such colour", "Pixel", 0, &ok);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);

    // A missing font is replaced by "fixed" and reported once.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        XtArgVal v = convert_resource_with_fallback(area, "-*-nosuchfont-*", "FontList", 0, &ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(v, 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    const std::string msg = "vesk: Can not open font: \"-*-nosuchfont-*\". Trying: \"fixed\"\n";
    EXPECT_NE(err.find(msg), std::string::npos) << err;
    EXPECT_EQ(err.find(msg), err.rfind(msg)) << err;
    // A value with "=" is converted as it is, without the test load.
    testing::internal::CaptureStderr();
    convert_resource_with_fallback(area, "-*-nosuchfont2-*=tag", "FontList", 0, &ok);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Can not open font"), std::string::npos) << err;

    // Toolkit types: values widened with their sign, addresses for floats.
    EXPECT_EQ(convert_string_resource(area, "42", "Int", 0, &ok), 42);
    EXPECT_TRUE(ok);
    EXPECT_EQ(convert_string_resource(area, "-7", "Int", 0, &ok), -7);
    EXPECT_EQ(convert_string_resource(area, "65535", "Dimension", 0, &ok), -1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(convert_string_resource(area, "true", "Boolean", 0, &ok), 1);
    XtArgVal f = convert_string_resource(area, "2.5", "Float", 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(*reinterpret_cast<float *>(f), 2.5f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert_string_resource(area, "x", "NoSuchType", 0, &ok), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);

    // The twelve interface fonts all load from the pinned font path.
    testing::internal::CaptureStderr();
    load_font_table(display);
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < FONT_COUNT; i++) {
        EXPECT_NE(font_structs[i], nullptr) << i;
        EXPECT_GT(strlen(font_names[i]), 0u) << i;
    }
    XtDestroyWidget(shell);
    XtCloseDisplay(display);
    display = nullptr;
}

}  // namespace

}  // namespace test_display_xvfb
