// Saving on a private Xvfb at depths 24 (TrueColor) and 8 (PseudoColor):
// every source (the image, the Magnify window, the Line window) in every
// format its toggles allow, each file read back by independent tools through
// scripts/save_oracle.py ("/usr/bin/python3": PIL for TIFF and JPEG,
// Ghostscript for the PostScript, its own parser for SMV) and compared with
// the pictures drawn and the values loaded. Windows that are not shown or lie
// partly off the screen are read only as far as they can be.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "analysis/plot_values.h"
#include "analysis/statistics.h"
#include "app/display_init.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/export_postscript.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/readers.h"
#include "windows/save_window.h"
#include "generated_fixtures.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace test_save_pictures {

namespace {

constexpr int SCREEN_W = 640, SCREEN_H = 480;
constexpr int BLOCK = 16;  // one colour per 16 x 16 block: whole JPEG blocks
constexpr int PALETTE = 8;
const unsigned char palette[PALETTE][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                           {0, 255, 255}, {255, 0, 255}, {128, 64, 32}, {32, 128, 200}};

// The colour index of a picture's pixel: blocks, shifted per source so that
// one source's picture cannot pass for another's.
int block_colour(int x, int y, int shift) { return (x / BLOCK + 3 * (y / BLOCK) + shift) % PALETTE; }

struct rgb {
    int r, g, b;
};

// ---- Oracle ---------------------------------------------------------------------

struct oracle_picture {
    int width = 0, height = 0;
    std::string data;
    rgb at(int x, int y) const
    {
        const size_t i = (size_t(y) * width + x) * 3;
        return {(unsigned char)data[i], (unsigned char)data[i + 1], (unsigned char)data[i + 2]};
    }
    int32_t value(int x, int y) const
    {
        int32_t v;
        memcpy(&v, data.data() + (size_t(y) * width + x) * 4, 4);
        return v;
    }
};

bool run_program(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

oracle_picture oracle(const std::string &mode, const std::string &file, const std::string &extra = "")
{
    oracle_picture p;
    const std::string out = file + ".oracle";
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/scripts/save_oracle.py",
                                     mode, file, out};
    if (!extra.empty()) args.push_back(extra);
    if (!run_program(args)) return p;
    const std::string text = read_file(out);
    const size_t nl = text.find('\n');
    if (nl == std::string::npos || sscanf(text.c_str(), "%d %d", &p.width, &p.height) != 2) return p;
    p.data = text.substr(nl + 1);
    std::remove(out.c_str());
    return p;
}

// ---- The screen -------------------------------------------------------------------

class SavePictures : public ::testing::TestWithParam<int> {
protected:
    scratch_dir folder{scratch_dir::none};
    std::string dir;
    std::vector<int32_t> values;
    rgb shown[PALETTE];                // what each colour index looks like on this screen
    unsigned long cell[PALETTE] = {};  // its pixel value
    Window image_window = 0, magnify_window = 0, line_window = 0;

    static constexpr int IMAGE_W = 64, IMAGE_H = 48;   // wide: a landscape page
    static constexpr int LINE_W = 48, LINE_H = 64;     // tall: a portrait page
    static constexpr int OFFSET_X = 10, OFFSET_Y = 7;  // the image in its drawing area

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed";
        std::string why;
        xvfb_server *server =
            shared_xvfb_server(&why, SCREEN_W, SCREEN_H, "/usr/share/fonts/X11/misc", GetParam());
        ASSERT_NE(server, nullptr) << why;
        display = XOpenDisplay(server->display_name.c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(getvisual(display), 0);
        direct_pixels = visual_class == TrueColor || visual_class == StaticGray || visual_class == StaticColor;
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        make_colours();

        folder = scratch_dir("/tmp/vesk_save_pictures_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();

        // The image window: its backing pixmap holds the picture at an offset.
        image_window = make_window(0, 0, 120, 90);
        pixmap_width = 120;
        pixmap_height = 90;
        image_pixmap = XCreatePixmap(display, image_window, 120, 90, unsigned(depth));
        fill(image_pixmap, 120, 90, 7);
        draw_picture(image_pixmap, OFFSET_X, OFFSET_Y, IMAGE_W, IMAGE_H, 0);
        image_xwindow = image_window;
        image_drawable = image_pixmap;
        image_offset_x = OFFSET_X;
        image_offset_y = OFFSET_Y;
        scale_factor = 1.0;
        image_width = IMAGE_W;
        image_height = IMAGE_H;

        // The Magnify window: its picture in its pixmap.
        magnify_window = make_window(300, 0, IMAGE_W, IMAGE_H);
        magnify_pixmap = XCreatePixmap(display, magnify_window, IMAGE_W, IMAGE_H, unsigned(depth));
        draw_picture(magnify_pixmap, 0, 0, IMAGE_W, IMAGE_H, 3);
        magnify_xwindow = magnify_window;
        magnify_drawable = magnify_pixmap;
        magnify_width = IMAGE_W;
        magnify_height = IMAGE_H;
        use_gl = 0;

        // The Line window: drawn straight into the window.
        line_window = make_window(0, 300, LINE_W, LINE_H);
        draw_picture(line_window, 0, 0, LINE_W, LINE_H, 5);
        line_xwindow = line_window;
        line_window_width = LINE_W;
        line_window_height = LINE_H;
        XSync(display, False);

        // The values loaded: distinct and some negative.
        values.resize(size_t(IMAGE_W) * IMAGE_H);
        for (int y = 0; y < IMAGE_H; y++)
            for (int x = 0; x < IMAGE_W; x++) values[size_t(y) * IMAGE_W + x] = x * 1000 + y - 20;
        marimage.data = values.data();
        marimage.total_pixels_x = IMAGE_W;
        marimage.total_pixels_y = IMAGE_H;
        file_type = FT_UNKNOWN;
        snprintf(image_file_name, sizeof image_file_name, "%s", "/data/run 1/frame_0001.img");
        tiff32 = 0;
        postscript_level = 2;
    }

    void TearDown() override
    {
        marimage.data = nullptr;
        image_drawable = 0;
        image_xwindow = 0;
        image_pixmap = 0;
        magnify_xwindow = 0;
        magnify_drawable = 0;
        magnify_pixmap = 0;
        line_xwindow = 0;
        if (display) XCloseDisplay(display);
        display = nullptr;
        folder.remove();
    }

    void make_colours()
    {
        // Black, white, red, green, yellow.
        const unsigned short fixed[5][3] = {
            {0, 0, 0}, {65535, 65535, 65535}, {65535, 0, 0}, {0, 65535, 0}, {65535, 65535, 0}};
        for (int i = 0; i < 5; i++) {
            XColor c = {};
            c.red = fixed[i][0];
            c.green = fixed[i][1];
            c.blue = fixed[i][2];
            ASSERT_TRUE(XAllocColor(display, colormap, &c));
            fixed_colors[i] = c;
        }
        ncolors = PALETTE;
        for (int i = 0; i < PALETTE; i++) {
            XColor c = {};
            c.red = (unsigned short)(palette[i][0] * 257);
            c.green = (unsigned short)(palette[i][1] * 257);
            c.blue = (unsigned short)(palette[i][2] * 257);
            c.flags = DoRed | DoGreen | DoBlue;
            ASSERT_TRUE(XAllocColor(display, colormap, &c));
            colors[i] = c;
            cell[i] = c.pixel;
            shown[i] = {c.red >> 8, c.green >> 8, c.blue >> 8};
        }
    }

    Window make_window(int x, int y, int w, int h)
    {
        XSetWindowAttributes a;
        a.colormap = colormap;
        a.background_pixel = cell[6];
        a.border_pixel = cell[0];
        Window win =
            XCreateWindow(display, RootWindow(display, DefaultScreen(display)), x, y, unsigned(w), unsigned(h), 0,
                          depth, InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel, &a);
        XMapWindow(display, win);
        XSync(display, False);
        return win;
    }

    void fill(Drawable d, int w, int h, int colour)
    {
        GC gc = XCreateGC(display, d, 0, nullptr);
        XSetForeground(display, gc, cell[colour]);
        XFillRectangle(display, d, gc, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(display, gc);
    }

    void draw_picture(Drawable d, int x0, int y0, int w, int h, int shift)
    {
        GC gc = XCreateGC(display, d, 0, nullptr);
        for (int by = 0; by < h; by += BLOCK)
            for (int bx = 0; bx < w; bx += BLOCK) {
                XSetForeground(display, gc, cell[block_colour(bx, by, shift)]);
                XFillRectangle(display, d, gc, x0 + bx, y0 + by, unsigned(std::min(BLOCK, w - bx)),
                               unsigned(std::min(BLOCK, h - by)));
            }
        XFreeGC(display, gc);
        XSync(display, False);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Every pixel of a TIFF (exact) or the middle of every block of a JPEG.
    void expect_picture(const oracle_picture &p, int w, int h, int shift, bool exact, const std::string &what)
    {
        ASSERT_EQ(p.width, w) << what;
        ASSERT_EQ(p.height, h) << what;
        int wrong = 0;
        for (int y = 0; y < h && wrong < 3; y++)
            for (int x = 0; x < w && wrong < 3; x++) {
                if (!exact && (x % BLOCK != BLOCK / 2 || y % BLOCK != BLOCK / 2)) continue;
                const rgb want = shown[block_colour(x, y, shift)], got = p.at(x, y);
                const int tolerance = exact ? 0 : 12;
                if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
                    std::abs(got.b - want.b) > tolerance) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << got.r << " " << got.g << " "
                                  << got.b << ", want " << want.r << " " << want.g << " " << want.b;
                    wrong++;
                }
            }
    }

    // The page Ghostscript renders: the middle of every block where the page
    // geometry puts it, upright or turned a quarter.
    void expect_page(const std::string &file, int w, int h, int shift, const std::string &what)
    {
        const int dpi = 36;
        const oracle_picture page = oracle("eps", file, std::to_string(dpi));
        ASSERT_EQ(page.width, 17 * dpi / 2) << what;
        const postscript_page g = postscript_page_for(w, h);
        int wrong = 0;
        for (int y = BLOCK / 2; y < h && wrong < 3; y += BLOCK)
            for (int x = BLOCK / 2; x < w && wrong < 3; x += BLOCK) {
                const double fx = (x + 0.5) / w, fy = (y + 0.5) / h;
                // Inches from the page's lower left corner.
                const double px = g.landscape ? g.origin_x + fy * g.extent_x : g.origin_x + fx * g.extent_x;
                const double py = g.landscape ? g.origin_y + fx * g.extent_y : g.origin_y + (1 - fy) * g.extent_y;
                const int col = int(px * dpi), row = int((11.0 - py) * dpi);
                const rgb want = shown[block_colour(x, y, shift)], got = page.at(col, row);
                if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1) {
                    ADD_FAILURE() << what << ": block at " << x << "," << y << " shows " << got.r << " " << got.g
                                  << " " << got.b << ", want " << want.r << " " << want.g << " " << want.b;
                    wrong++;
                }
            }
        // Outside the bounding box the page stays white.
        const rgb corner = page.at(2, 2);
        EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255) << what;
    }
};

TEST_P(SavePictures, EveryPictureFormatOfEverySource)
{
    struct source_case {
        int source;
        int w, h, shift;
        const char *name;
    } sources[] = {{SAVE_FROM_IMAGE, IMAGE_W, IMAGE_H, 0, "image"},
                   {SAVE_FROM_MAGNIFY, IMAGE_W, IMAGE_H, 3, "magnify"},
                   {SAVE_FROM_LINE, LINE_W, LINE_H, 5, "line"}};
    for (const source_case &s : sources) {
        const std::string base = path(s.name);
        ASSERT_EQ(save_to_file(s.source, SAVE_TIFF, base + ".tif"), 1) << s.name;
        expect_picture(oracle("raster", base + ".tif"), s.w, s.h, s.shift, true, std::string(s.name) + " TIFF");
        ASSERT_EQ(save_to_file(s.source, SAVE_JPEG, base + ".jpg"), 1) << s.name;
        expect_picture(oracle("raster", base + ".jpg"), s.w, s.h, s.shift, false, std::string(s.name) + " JPEG");
        for (int level : {1, 2}) {
            postscript_level = level;
            const std::string eps = base + "_" + std::to_string(level) + ".ps";
            ASSERT_EQ(save_to_file(s.source, SAVE_POSTSCRIPT, eps), 1) << s.name;
            const std::string text = read_file(eps);
            EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
            EXPECT_NE(text.find("%%Title: /data/run 1/frame_0001.img\n"), std::string::npos);
            EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
            expect_page(eps, s.w, s.h, s.shift,
                        std::string(s.name) + " PostScript level " + std::to_string(level));
        }
    }
    // The TIFF switch for values leaves the Line window a picture.
    tiff32 = 1;
    ASSERT_EQ(save_to_file(SAVE_FROM_LINE, SAVE_TIFF, path("line32.tif")), 1);
    expect_picture(oracle("raster", path("line32.tif")), LINE_W, LINE_H, 5, true, "line TIFF with -tiff32");
}

TEST_P(SavePictures, ValuesOfTheImageAndTheRegion)
{
    // ASCII: the values exactly, row by row.
    ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_ASCII, path("v.asc")), 1);
    std::istringstream text(read_file(path("v.asc")));
    std::string line;
    int rows = 0;
    for (; std::getline(text, line); rows++) {
        std::istringstream numbers(line);
        int v, x = 0;
        for (; numbers >> v; x++) EXPECT_EQ(v, values[size_t(rows) * IMAGE_W + x]);
        EXPECT_EQ(x, IMAGE_W);
    }
    EXPECT_EQ(rows, IMAGE_H);

    // SMV: loads back equal (16-bit, negative values held at 0).
    ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_SMV, path("v.img")), 1);
    oracle_picture smv = oracle("smv", path("v.img"));
    ASSERT_EQ(smv.width, IMAGE_W);
    ASSERT_EQ(smv.height, IMAGE_H);
    for (int y = 0; y < IMAGE_H; y += 7)
        for (int x = 0; x < IMAGE_W; x += 5)
            EXPECT_EQ(smv.value(x, y), std::max(0, std::min(65535, values[size_t(y) * IMAGE_W + x])));

    // 32-bit TIFF of the values, of the image and of the magnified region
    // (which reaches past the image's corner: zeros there).
    tiff32 = 1;
    ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_TIFF, path("v32.tif")), 1);
    oracle_picture t = oracle("values", path("v32.tif"));
    ASSERT_EQ(t.width, IMAGE_W);
    for (int y = 0; y < IMAGE_H; y += 5)
        for (int x = 0; x < IMAGE_W; x += 3) EXPECT_EQ(t.value(x, y), values[size_t(y) * IMAGE_W + x]);

    mag_region_x = IMAGE_W - 3;
    mag_region_y = IMAGE_H - 2;
    mag_region_width = 5;
    mag_region_height = 4;
    ASSERT_EQ(save_to_file(SAVE_FROM_MAGNIFY, SAVE_TIFF, path("r32.tif")), 1);
    t = oracle("values", path("r32.tif"));
    ASSERT_EQ(t.width, 5);
    ASSERT_EQ(t.height, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) {
            const int ix = IMAGE_W - 3 + x, iy = IMAGE_H - 2 + y;
            EXPECT_EQ(t.value(x, y), ix < IMAGE_W && iy < IMAGE_H ? values[size_t(iy) * IMAGE_W + ix] : 0);
        }
    ASSERT_EQ(save_to_file(SAVE_FROM_MAGNIFY, SAVE_ASCII, path("r.asc")), 1);
    const int32_t *v = values.data();
    const auto at = [&](int x, int y) { return std::to_string(v[size_t(y) * IMAGE_W + x]); };
    EXPECT_EQ(read_file(path("r.asc")), at(61, 46) + " " + at(62, 46) + " " + at(63, 46) + " 0 0 \n" + at(61, 47) +
                                            " " + at(62, 47) + " " + at(63, 47) +
                                            " 0 0 \n0 0 0 0 0 \n0 0 0 0 0 \n");

    // An empty region: nothing to write, no file.
    mag_region_width = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_to_file(SAVE_FROM_MAGNIFY, SAVE_ASCII, path("empty.asc")), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("empty"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("empty.asc")));
}

// Save as SMV of an image of another format, read after an SMV image: the file
// gets a header of its own (the new image's size, 16-bit values), nothing of
// the earlier SMV's (its date, oscillation and 32-bit type). The images are
// read by the readers, from the generated detection fixtures; the written
// file is parsed by the oracle.
TEST_P(SavePictures, SmvOfAnotherFormatAfterAnSmvImageHasAFreshHeader)
{
    const std::string fixtures = generated::fixtures("detection");
    const std::string earlier = path("earlier.img");
    {
        std::string header = "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=long_integer;\n"
                             "SIZE1=8;\nSIZE2=6;\nDATE=Tue Mar 12 04:05:06 2019;\nOSC_START=12.5;\n"
                             "OSC_RANGE=0.25;\n}\f\n";
        header.resize(512, ' ');
        header.append(8 * 6 * 4, '\3');
        std::ofstream(earlier, std::ios::binary) << header;
    }
    struct row {
        const char *file;
        int type;
    };
    const row rows[] = {
        {"pilatus.cbf", FT_MINICBF},
        {"fabio.cbf", FT_CBF},
        {"image.h5", FT_HDF5},
        {"image.tif", FT_EDF},  // a TIFF image is shown and measured like EDF
    };
    marimage.data = nullptr;  // the readers' own buffer from here on
    for (const row &r : rows) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(read_image(earlier.c_str(), &marimage), 1) << testing::internal::GetCapturedStderr();
        ASSERT_EQ(file_type, FT_SMV);
        const std::string other = fixtures + "/" + r.file;
        const int read = read_image(other.c_str(), &marimage);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(read, 1) << r.file << ": " << err;
        ASSERT_EQ(file_type, r.type) << r.file;
        image_width = marimage.total_pixels_x;
        image_height = marimage.total_pixels_y;
        const std::string out = path(std::string(r.file) + ".img");
        ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_SMV, out), 1) << r.file;
        const std::string text = read_file(out);
        const std::string header = text.substr(0, text.find('}'));
        for (const char *old : {"DATE=", "OSC_START=", "OSC_RANGE=", "long_integer"})
            EXPECT_EQ(header.find(old), std::string::npos) << r.file << ": the earlier SMV's " << old << " in\n"
                                                           << header;
        EXPECT_NE(header.find("TYPE=unsigned_short;"), std::string::npos) << r.file << ":\n" << header;
        const oracle_picture smv = oracle("smv", out);
        ASSERT_EQ(smv.width, image_width) << r.file;
        ASSERT_EQ(smv.height, image_height) << r.file;
        EXPECT_EQ(text.size(), 512 + 2 * size_t(image_width) * size_t(image_height)) << r.file;
    }
    marimage.data = nullptr;
}

// A beamline's symbolic link under the save name (current.jpg -> the web
// folder's file): every format of the image replaces the file the link leads
// to, and the link stays.
TEST_P(SavePictures, EveryFormatThroughTheUsersLink)
{
    std::filesystem::create_directory(path("web"));
    struct format_case {
        int format, tiff32;
        const char *name;
    } formats[] = {{SAVE_POSTSCRIPT, 0, "current.ps"}, {SAVE_TIFF, 0, "current.tif"},
                   {SAVE_ASCII, 0, "current.asc"},     {SAVE_SMV, 0, "current.img"},
                   {SAVE_JPEG, 0, "current.jpg"},      {SAVE_TIFF, 1, "current32.tif"}};
    for (const format_case &f : formats) {
        const std::string target = path(std::string("web/") + f.name), link = path(f.name);
        std::ofstream(target) << "previous frame";
        ASSERT_EQ(symlink((std::string("web/") + f.name).c_str(), link.c_str()), 0);
        tiff32 = f.tiff32;
        ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, link), 1) << f.name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << f.name << ": the link was replaced";
        EXPECT_NE(read_file(target), "previous frame") << f.name << ": not written through the link";
    }
    tiff32 = 0;
    expect_picture(oracle("raster", path("web/current.tif")), IMAGE_W, IMAGE_H, 0, true, "TIFF through a link");
    expect_picture(oracle("raster", path("web/current.jpg")), IMAGE_W, IMAGE_H, 0, false, "JPEG through a link");
    const oracle_picture smv = oracle("smv", path("web/current.img"));
    EXPECT_EQ(smv.width, IMAGE_W);
    EXPECT_EQ(smv.value(5, 7), std::max(0, std::min(65535, values[size_t(7) * IMAGE_W + 5])));
    const oracle_picture t = oracle("values", path("web/current32.tif"));
    EXPECT_EQ(t.width, IMAGE_W);
    EXPECT_EQ(t.value(3, 4), values[size_t(4) * IMAGE_W + 3]);
    EXPECT_EQ(read_file(path("web/current.ps")).rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_EQ(read_file(path("web/current.asc")).substr(0, std::to_string(values[0]).size() + 1),
              std::to_string(values[0]) + " ");
    // Nothing but the six files in the web folder: no temporary left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("web")), {}), 6);
}

// What the save name itself leads to is written into: a file with a second
// name (a web folder's copy made with ln) shows the new picture under both
// names, a FIFO's reader gets the whole file and the FIFO stays. A read-only
// file is refused and kept (root may write it, as the kernel lets root).
// The expected bytes are those of the same save to a fresh name.
TEST_P(SavePictures, EveryFormatIntoWhatTheNameLeadsTo)
{
    struct format_case {
        int format, tiff32;
        const char *name;
    } formats[] = {{SAVE_POSTSCRIPT, 0, "into.ps"}, {SAVE_TIFF, 0, "into.tif"}, {SAVE_ASCII, 0, "into.asc"},
                   {SAVE_SMV, 0, "into.img"},       {SAVE_JPEG, 0, "into.jpg"}, {SAVE_TIFF, 1, "into32.tif"}};
    for (const format_case &f : formats) {
        tiff32 = f.tiff32;
        const std::string fresh = path(std::string("fresh_") + f.name);
        ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, fresh), 1) << f.name;
        const std::string want = read_file(fresh);

        const std::string first = path(f.name), second = path(std::string("copy_") + f.name);
        std::ofstream(first) << "previous frame";
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        EXPECT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, first), 1) << f.name;
        EXPECT_TRUE(read_file(first) == want && read_file(second) == want) << f.name << ": names differ";

        const std::string fifo = path(std::string("pipe_") + f.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::string got;
        std::thread reader([&] {
            // Until the writer has been and gone, or a deadline.
            char buf[65536];
            bool opened = false;
            for (int idle = 0; idle < 2000;) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, size_t(n));
                    opened = true;
                    continue;
                }
                if (n < 0 && errno == EAGAIN) {
                    opened = true;
                } else if (opened) {
                    break;
                }
                usleep(5000);
                idle++;
            }
        });
        EXPECT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, fifo), 1) << f.name;
        reader.join();
        close(fd);
        EXPECT_TRUE(got == want) << f.name << ": the FIFO's reader got " << got.size() << " of " << want.size();
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << f.name << ": the FIFO was replaced";

        const std::string kept = path(std::string("readonly_") + f.name);
        std::ofstream(kept) << "previous frame";
        ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, kept), 1) << f.name;
            EXPECT_EQ(read_file(kept), want) << f.name;
        } else {
            EXPECT_EQ(save_to_file(SAVE_FROM_IMAGE, f.format, kept), -1) << f.name;
            EXPECT_EQ(read_file(kept), "previous frame") << f.name << ": a read-only file was changed";
        }
    }
    tiff32 = 0;
}

TEST_P(SavePictures, LineWindowTextFollowsWhatItShows)
{
    line_window_mode = LINE_MAGNIFY_HISTOGRAM;
    std::fill(mag_histogram, mag_histogram + HIST_BINS, 0);
    mag_histogram[0] = 4;
    mag_histogram[2] = 6;
    mag_histogram[3] = -1;
    mag_hist_offset = 10;
    mag_hist_factor = 0.5;
    saved_hist_offset = 0;
    saved_hist_factor = 1;
    int32_t *shown_before = shown_histogram;
    shown_histogram = mag_histogram;
    ASSERT_EQ(save_to_file(SAVE_FROM_LINE, SAVE_ASCII, path("h.asc")), 1);
    shown_histogram = shown_before;
    // The magnified region's own mapping: bin k is k / 0.5 - 10.
    EXPECT_EQ(read_file(path("h.asc")),
              "# Histogram from image: /data/run 1/frame_0001.img\n# \n-10 4\n-8 0\n-6 6\n");

    line_window_mode = LINE_IMAGE_PROFILE;
    rb_mode = RB_LINE;  // the present rubber band is no matter: the profile's own kind is
    last_profile.kind = RB_RADIAL;
    last_profile.start_x = 3, last_profile.start_y = 4, last_profile.end_x = 9, last_profile.end_y = 0;
    last_profile.width = 1, last_profile.interpolation = 1;
    last_profile.values.assign(4100, 0.0f);
    last_profile.values[0] = 1.5f;
    last_profile.values[1] = -2.0f;
    last_profile.count = 2;
    ASSERT_EQ(save_to_file(SAVE_FROM_LINE, SAVE_ASCII, path("p.asc")), 1);
    EXPECT_EQ(read_file(path("p.asc")),
              "# Q plot from image: /data/run 1/frame_0001.img\n# Center: 3 4\n# Radius: 9\n# Linewidth: 1\n"
              "# Interpolation: 1\n# \n0 1.500000\n1 -2.000000\n");
    line_window_mode = LINE_IMAGE_PROFILE;

    // SMV is the image's only: the other sources write nothing.
    for (int source : {SAVE_FROM_MAGNIFY, SAVE_FROM_LINE}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(save_to_file(source, SAVE_SMV, path("none.img")), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(path("none.img")));
    }
}

TEST_P(SavePictures, HiddenOrOffScreenWindowsAreReadOnlyAsFarAsTheyShow)
{
    // An existing file is kept when nothing can be saved over it.
    const std::string kept = path("kept.tif");
    {
        std::ofstream(kept) << "keep me";
    }
    for (auto [source, window] : {std::pair<int, Window>{SAVE_FROM_MAGNIFY, magnify_window},
                                  std::pair<int, Window>{SAVE_FROM_LINE, line_window}}) {
        XUnmapWindow(display, window);
        XSync(display, False);
        for (int format : {SAVE_TIFF, SAVE_JPEG, SAVE_POSTSCRIPT}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(save_to_file(source, format, kept), -1);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("not shown"), std::string::npos);
            EXPECT_EQ(read_file(kept), "keep me");
        }
        XMapWindow(display, window);
        XSync(display, False);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    // A window partly beyond the screen's right edge: the part on the screen.
    XMoveWindow(display, line_window, SCREEN_W - 20, 300);
    XSync(display, False);
    draw_picture(line_window, 0, 0, LINE_W, LINE_H, 5);
    ASSERT_EQ(save_to_file(SAVE_FROM_LINE, SAVE_TIFF, path("clipped.tif")), 1);
    expect_picture(oracle("raster", path("clipped.tif")), 20, LINE_H, 5, true, "clipped Line window");

    // A drawable that is gone gives a message, not an X error.
    XDestroyWindow(display, line_window);
    XSync(display, False);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_to_file(SAVE_FROM_LINE, SAVE_JPEG, path("gone.jpg")), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("gone"), std::string::npos);
    line_window = 0;

    // The image larger than its pixmap: what the pixmap holds.
    image_width = 500;
    ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_TIFF, path("wide.tif")), 1);
    EXPECT_EQ(oracle("raster", path("wide.tif")).width, 120 - OFFSET_X);
}

TEST_P(SavePictures, OnePixelAndTooWidePostScript)
{
    // A single pixel, in all four encodings.
    image_width = image_height = 1;
    image_offset_x = OFFSET_X + BLOCK;  // block (1, 0)
    for (int level : {1, 2}) {
        postscript_level = level;
        const std::string eps = path("one" + std::to_string(level) + ".ps");
        ASSERT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_POSTSCRIPT, eps), 1);
        const oracle_picture page = oracle("eps", eps, "36");
        const rgb got = page.at(17 * 36 / 4, 11 * 36 / 2), want = shown[block_colour(BLOCK, 0, 0)];
        EXPECT_EQ(got.r, want.r) << level;
        EXPECT_EQ(got.g, want.g) << level;
        EXPECT_EQ(got.b, want.b) << level;
    }

    // Wider than the PostScript procedures hold: refused before a file exists.
    Pixmap wide = XCreatePixmap(display, image_window, POSTSCRIPT_MAX_WIDTH + 1, 2, unsigned(depth));
    image_drawable = wide;
    image_offset_x = image_offset_y = 0;
    image_width = POSTSCRIPT_MAX_WIDTH + 1;
    image_height = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_to_file(SAVE_FROM_IMAGE, SAVE_POSTSCRIPT, path("wide.ps")), -1);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Vesk: image is too wide (8193), 8192 is max supported width"),
        std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("wide.ps")));
    XFreePixmap(display, wide);
}

INSTANTIATE_TEST_SUITE_P(Depths, SavePictures, ::testing::Values(24, 8),
                         [](const ::testing::TestParamInfo<int> &p) { return "depth" + std::to_string(p.param); });

}  // namespace

namespace {

// An 8-bit picture in memory, as a colormap screen gives it back.
struct memory_picture {
    std::vector<char> bytes;
    XImage image{};
    memory_picture(int w, int h) : bytes(size_t(w) * h)
    {
        image.width = w;
        image.height = h;
        image.format = ZPixmap;
        image.data = bytes.data();
        image.byte_order = LSBFirst;
        image.bitmap_unit = 8;
        image.bitmap_bit_order = LSBFirst;
        image.bitmap_pad = 8;
        image.depth = 8;
        image.bits_per_pixel = 8;
        image.bytes_per_line = w;
        XInitImage(&image);
    }
};

}  // namespace

TEST(PostscriptEncodings, RunsAndLiteralsOfAnIndexedPictureDecodeToItsPixels)
{
    if (access("/usr/bin/gs", X_OK) != 0) GTEST_SKIP() << "Ghostscript is not installed";
    const int w = 30, h = 40;
    memory_picture p(w, h);
    // Runs of every length from 1 to 5 and one of 200 (across rows), so that
    // both literal and repeat runs are written.
    unsigned seed = 12345;
    for (int i = 0; i < w * h;) {
        seed = seed * 1103515245u + 12345u;
        const int len = i == 300 ? 200 : 1 + int((seed >> 16) % 5);
        const char v = char((seed >> 8) % PALETTE);
        for (int k = 0; k < len && i < w * h; k++) p.bytes[size_t(i++)] = v;
    }
    std::vector<XColor> table(256, XColor{});
    for (int i = 0; i < PALETTE; i++) {
        table[size_t(i)].red = (unsigned short)(palette[i][0] * 257);
        table[size_t(i)].green = (unsigned short)(palette[i][1] * 257);
        table[size_t(i)].blue = (unsigned short)(palette[i][2] * 257);
    }
    const int bpp = bytes_per_pixel, vc = visual_class, level = postscript_level;
    bytes_per_pixel = 1;
    visual_class = PseudoColor;
    const scratch_dir folder("/tmp/vesk_eps_XXXXXX");
    ASSERT_TRUE(folder);
    const std::string dir = folder.path();
    const postscript_page g = postscript_page_for(w, h);
    for (int lv : {1, 2}) {
        postscript_level = lv;
        const std::string eps = dir + "/runs" + std::to_string(lv) + ".ps";
        FILE *f = fopen(eps.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(write_postscript(&p.image, 0, 0, w, h, table.data(), f, "runs"), 0);
        fclose(f);
        const int dpi = 36;
        const oracle_picture page = oracle("eps", eps, std::to_string(dpi));
        ASSERT_EQ(page.width, 17 * dpi / 2);
        int wrong = 0;
        for (int y = 0; y < h && wrong < 3; y++)
            for (int x = 0; x < w && wrong < 3; x++) {
                const double px = g.origin_x + (x + 0.5) / w * g.extent_x;
                const double py = g.origin_y + (1 - (y + 0.5) / h) * g.extent_y;
                const rgb got = page.at(int(px * dpi), int((11.0 - py) * dpi));
                const unsigned char *want = palette[(unsigned char)p.bytes[size_t(y) * w + x]];
                if (got.r != want[0] || got.g != want[1] || got.b != want[2]) {
                    ADD_FAILURE() << "level " << lv << ": pixel " << x << "," << y;
                    wrong++;
                }
            }
    }
    // Level 1 splits a row's runs at 256 pixels: 300 equal pixels are ff and 2b.
    memory_picture row(300, 1);
    std::fill(row.bytes.begin(), row.bytes.end(), char(7));
    postscript_level = 1;
    char *text = nullptr;
    size_t size = 0;
    FILE *m = open_memstream(&text, &size);
    ASSERT_EQ(write_postscript(&row.image, 0, 0, 300, 1, table.data(), m, "row"), 0);
    fclose(m);
    const std::string s(text, size);
    free(text);
    EXPECT_NE(s.find("\ndrawcolorimage\nff072b07showpage grestore\n"), std::string::npos);
    bytes_per_pixel = bpp;
    visual_class = vc;
    postscript_level = level;
}

}  // namespace test_save_pictures
