// Label pixmaps: the naming rule, the table and its bitmaps, the pixmaps made
// from them, the argument-list hook and the greyed variants, on a real Motif
// application under a private Xvfb.
#include <gtest/gtest.h>

#include "common/display_state.h"
#include "motif_app_fixture.h"
#include "imagedisplay/colors.h"
#include "scoped_global.h"
#include "windows/label_pixmaps.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/ToggleB.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

// SetUp points this global at the test's own shell and TearDown puts the old value back, so no
// test leaves it naming a widget that is gone.
extern Widget top_level;

namespace test_label_pixmaps {

namespace {

// Height and background are not stored here. The table test derives them from the name through the
// sets below: XClose is in peach_puff but not in tall, so it must be 38 x 13 on Peach Puff.
struct listed_entry {
    const char *name;
    int width;
};

// The table as listed: names and widths in table order.
// clang-format off
const listed_entry listed[] = {
    {"X1_", 12}, {"X100Z", 35}, {"X16", 16}, {"X2_", 12}, {"X25Z", 27}, {"X2XTheta", 55}, {"X32", 16},
    {"X3XD", 26}, {"X4_", 12}, {"X50Z", 27}, {"X64", 16}, {"X8_", 12}, {"X_Add_Peaks", 73},
    {"XVesk", 32}, {"X__Vesk", 40}, {"XApply", 40}, {"XApply_to", 57}, {"X_Ascii", 38}, {"XAuto", 31},
    {"XAutomatic_Peak_Search", 155}, {"XAverageV", 58}, {"XAvoid_Zero_PixelsV", 120},
    {"XBackground", 80}, {"X__Background", 88}, {"XBackground_Calculation", 162},
    {"XBackground_File", 109}, {"XBackgroundWWW", 89}, {"XBeam_Center", 87}, {"X_Binary", 49},
    {"XBox_SizeV", 59}, {"X_Calculate", 68}, {"XCenter_of_MassV", 106}, {"XClose", 38},
    {"XColormap", 66}, {"X__Control", 58}, {"XDirectoryV", 66}, {"XDisplay", 53}, {"XDisplayed", 69},
    {"XDistanceV", 63}, {"XDivide", 44}, {"XDots", 31}, {"XEdit", 26}, {"XExitWWW", 34},
    {"XFast_Peak_SearchV", 117}, {"XFile", 25}, {"X_File", 29}, {"XFileV", 28}, {"XFind_Peaks", 73},
    {"XFix", 19}, {"XFix_Contrast", 81}, {"XFormat", 47}, {"XGray", 31}, {"XHeat", 31}, {"XHelp", 32},
    {"XHistogram", 71}, {"X__Histogram", 79}, {"XHorizW", 39}, {"XHV", 13},
    {"XIgnore_Ice_RingsV", 114}, {"XImage", 42}, {"X_Image", 46}, {"X__Image_Header", 102},
    {"XImage_HeaderWWW", 103}, {"XInterpolationV", 93}, {"XInvert", 41}, {"X_Jpeg", 35},
    {"X_Tiff", 30}, {"XKV", 12}, {"XLine", 30}, {"X_Line", 34}, {"X__Line", 38}, {"XLinear", 44},
    {"XList", 26}, {"XLoad", 32}, {"X__Load", 40}, {"XLoadWWW", 41}, {"XLocal", 36}, {"XLV", 11},
    {"XMagnify", 56}, {"X_Magnify", 60}, {"X__Magnify", 64}, {"XManual_Peak_Picking", 141},
    {"XMax", 27}, {"XMaxW_R_of_SpotsV", 105}, {"XMinW_I_SigmaV", 90}, {"XMinW_Spot_SpacingV", 124},
    {"Xmm", 26}, {"Xmovie_pushButton", 153}, {"Xmovie_reverse_pushButton", 220}, {"XNone", 35},
    {"XNumber_of_ColorsV", 124}, {"XOff", 23}, {"XOn__", 28}, {"XOriginal", 57},
    {"XOver_SamplingV", 105}, {"XPatternV", 52}, {"XPixel", 33}, {"Xpixels", 42}, {"XPixels", 41},
    {"XPixel_SizeV", 68}, {"XPlot_ModeV", 69}, {"XPlot_TypeV", 67}, {"X_Postscript", 73},
    {"X__Predictions", 85}, {"XPredictionsWWW", 86}, {"X__Properties", 79}, {"XPropertiesWWW", 80},
    {"XpushButton", 96}, {"XpushButton1", 107}, {"XpushButton3", 107}, {"XpushButton4", 107},
    {"XRadial", 43}, {"XRainbow", 59}, {"X_Remove_Peaks", 102}, {"XResolution_RingsV", 120},
    {"XS_A_T", 27}, {"X__Save", 40}, {"XSaveWWW", 41}, {"XScale", 36}, {"XS_deg_T", 42},
    {"X__Settings", 64}, {"XSettingsWWW", 65}, {"XShow_Pixels_U", 93}, {"XShow_Pixels_Q", 93},
    {"XMagnification", 95}, {"XShow_Predictions", 117}, {"XS_mm_T", 44}, {"XSMoving_AverageT", 119},
    {"XSort_Alphabetically", 131}, {"XSort_by_Time", 87}, {"XSource", 46}, {"X_Spot_Info", 66},
    {"XSpot_Info", 62}, {"XSSymmetry_about_Beam_CenterT", 213}, {"X__Statistics", 72},
    {"XStatisticsWWW", 73}, {"XStdW_DeviationV", 97}, {"XSubtract", 57}, {"XThicknessV", 74},
    {"XValues", 47}, {"XVertW", 31}, {"XView", 33}, {"XW", 3}, {"XWavelengthV", 83}, {"XWindow", 53},
    {"XX", 9}, {"XXV", 12}, {"XYV", 12}, {"XZ", 11}, {"XSmall_Spots", 81}, {"XAll_Slabs", 61},
    {"XSlab_ThicknessV", 108}, {"XSlab_CombineV", 98}, {"XSum_", 34}, {"XAvg_", 29}, {"XThickV", 41},
    {"XSlabV", 33}, {"XSlabs", 38}, {"XSlabsV", 41}, {"XYSlabs", 46}, {"XStrideV", 43},
    {"XAnchor1", 56}, {"XAuto_", 35}, {"XFix_Contrast_", 85}, {"XFilesV", 36}, {"XWeak_Data", 71},
    {"XMinV", 29}, {"XMaxV", 30},
};
// clang-format on

const std::set<std::string> tall = {"Xmovie_pushButton", "Xmovie_reverse_pushButton",
                                    "XpushButton",       "XpushButton1",
                                    "XpushButton3",      "XpushButton4"};

// clang-format off
const std::set<std::string> peach_puff = {
    "X__Vesk", "XApply", "X__Background", "XBackgroundWWW", "XClose", "X__Control", "XDisplayed",
    "XExitWWW", "XFind_Peaks", "XHistogram", "X__Histogram", "X__Image_Header", "XImage_HeaderWWW",
    "X__Line", "XList", "XLoad", "X__Load", "XLoadWWW", "X__Magnify", "Xmovie_pushButton",
    "Xmovie_reverse_pushButton", "XOriginal", "X__Predictions", "XPredictionsWWW", "X__Properties",
    "XPropertiesWWW", "XpushButton", "XpushButton1", "XpushButton3", "XpushButton4", "X__Save",
    "XSaveWWW", "X__Settings", "XSettingsWWW", "XSort_Alphabetically", "XSort_by_Time",
    "X__Statistics", "XStatisticsWWW", "XAuto_", "XFix_Contrast_"};
// clang-format on

// Colours of the interface names on a 24-bit TrueColor screen.
constexpr unsigned long BLACK = 0x000000, PEACH_PUFF = 0xffdab9, PAPAYA_WHIP = 0xffefd5;

// Builds the table name for a label text. The X goes in front first and the rule is applied from
// the second character on, one character for one, so "Load..." becomes "XLoadWWW".
std::string name_of(const char *text)
{
    std::string s = std::string("X") + text;
    // The rule edits its argument in place and receives no length, so it needs a writable copy
    // with its own terminating zero, which a vector does not add by itself.
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    sanitize_label_name(buf.data() + 1);
    return buf.data();
}

// Tells whether pixel (x, y) belongs to the text, which is where the bit is clear. Rows are padded
// to whole bytes and bit 0 is the leftmost pixel. With width 12 a row takes (12 + 7) / 8 = 2
// bytes, so pixel (9, 1) is bit 1 of byte 1 * 2 + 1 = 3. Nothing is range-checked: x and y must
// lie inside the entry.
bool text_pixel(const label_pixmap_entry &e, int x, int y)
{
    const int row = (e.width + 7) / 8;
    return !(e.bitmap[y * row + x / 8] & (1u << (x % 8)));
}

// The caller owns the result and must release it with XmStringFree. The casts are there because
// the Motif call takes plain char pointers.
XmString xms(const char *text)
{
    return XmStringCreateLtoR(const_cast<char *>(text), const_cast<char *>(XmSTRING_DEFAULT_CHARSET));
}

// Xlib's default handler ends the process on an error such as a bad drawable. With this one
// installed the failed call simply returns to its caller.
int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

// A global, because an Xt warning handler is given only the message and no pointer to the test's
// own data. A test has to clear it before it counts on the contents.
std::vector<std::string> toolkit_warnings;
void record_toolkit_warning(String message) { toolkit_warnings.push_back(message ? message : ""); }

// The pixels of a drawable, row by row.
std::vector<unsigned long> read_pixels(Display *dpy, Drawable d, int width, int height)
{
    // Pixel (x, y) ends up at index y * width + x. The result is empty when the image cannot be
    // fetched, so a caller that indexes into it depends on the read having worked.
    std::vector<unsigned long> out;
    XImage *im =
        XGetImage(dpy, d, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!im) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(XGetPixel(im, x, y));
    XDestroyImage(im);
    return out;
}

// Keeps a picture in the build tree for a person to look at.
void write_ppm(const char *file, const std::vector<unsigned long> &px, int width, int height)
{
    const std::string dir = std::string(VESK_BINARY_DIR) + "/test-output";
    // The result is ignored because the directory is usually there from an earlier run. If it
    // cannot be made, fopen fails below and the picture is skipped without failing the test.
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/" + file).c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (unsigned long v : px) {
        // Splits the pixel as 0xRRGGBB, so 0xffdab9 is written as the bytes ff, da, b9. This holds
        // for the 24-bit TrueColor layout the colour constants above assume.
        const unsigned char rgb[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                      static_cast<unsigned char>(v)};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
}

}  // namespace

// Each substituted character yields exactly one letter or underscore, so a name is one longer than
// its text. The rule cannot be undone: "-" and "X" both give "XX".
TEST(LabelNames, NamingRuleSubstitutesEveryCharacterClass)
{
    struct Case {
        const char *text, *name;
    } cases[] = {
        {"Close", "XClose"},
        {"Load...", "XLoadWWW"},
        {"Box Size:", "XBox_SizeV"},
        {"Min. I/Sigma:", "XMinW_I_SigmaV"},
        {"(Moving Average)", "XSMoving_AverageT"},
        {"1 ", "X1_"},
        {"  Control", "X__Control"},
        {"Show Pixels >", "XShow_Pixels_U"},
        {"Show Pixels <", "XShow_Pixels_Q"},
        {"Max. # of Spots:", "XMaxW_R_of_SpotsV"},
        {"2-Theta", "X2XTheta"},
        {"+Slabs", "XYSlabs"},
        {"100%", "X100Z"},
        {"-", "XX"},
        {"X", "XX"},
        {"a\tb\nc\vd\fe\rf g", "Xa_b_c_d_e_f_g"},  // every kind of white space
        {"/<#()>:.-+%", "X_QRSTUVWXYZ"},
        {"", "X"},
        {"QRSTUVWXYZ_q", "XQRSTUVWXYZ_q"},  // the letters themselves stay
        {"\xc3\xa9", "X\xc3\xa9"},          // bytes outside ASCII stay
    };
    for (const Case &c : cases) EXPECT_EQ(name_of(c.text), c.name) << '"' << c.text << '"';
}

TEST(LabelNames, TableHoldsEveryListedEntryWithItsSizeAndBackground)
{
    // Fatal on purpose: the loop below uses one index for both arrays and would run past the end
    // of the shorter one if the counts differed.
    ASSERT_EQ(sizeof listed / sizeof listed[0], static_cast<size_t>(LABEL_PIXMAP_COUNT));
    std::set<std::string> names;
    int peach = 0;
    for (int i = 0; i < LABEL_PIXMAP_COUNT; ++i) {
        const label_pixmap_entry &e = widget_label_pixmaps[i];
        SCOPED_TRACE(listed[i].name);
        EXPECT_STREQ(e.name, listed[i].name);
        EXPECT_EQ(e.width, listed[i].width);
        EXPECT_EQ(e.height, tall.count(e.name) ? 19 : 13);
        const bool is_peach = peach_puff.count(e.name) != 0;
        peach += is_peach;
        EXPECT_STREQ(e.background, is_peach ? "Peach Puff" : "Papaya Whip");
        EXPECT_TRUE(names.insert(e.name).second) << "duplicate name";
        // Comparing addresses, not names, shows that the lookup returns the table's own entry,
        // whose pixmap field the other tests read through it.
        EXPECT_EQ(find_label_pixmap(e.name), &e);
        // Must stop the test here, since text_pixel reads through this pointer straight away.
        ASSERT_NE(e.bitmap, nullptr);
        // Stored negative: mostly ground (1), some text (0), and text on
        // both the left and right halves of a wide label.
        int text = 0;
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x) text += text_pixel(e, x, y);
        EXPECT_GT(text, 0);
        // Less than half the area may be text, which catches a bitmap stored in the opposite
        // sense. XClose has 38 * 13 = 494 pixels, so its text count must lie between 1 and 246.
        EXPECT_LT(text, e.width * e.height / 2);
    }
    // The set has 40 names, so a lower total means that one of them matches no table entry.
    EXPECT_EQ(peach, 40);
    for (const char *n : label_insensitive_names) EXPECT_NE(find_label_pixmap(n), nullptr) << n;
    // "X" and "X_" are what the naming rule makes of an empty text and of a single space. Both
    // must find nothing, so that such labels keep their string.
    EXPECT_EQ(find_label_pixmap("X"), nullptr);
    EXPECT_EQ(find_label_pixmap("X_"), nullptr);
}

// Gives each test its own X server and Motif application, with the globals the label code reads
// set to match. Members are destroyed in reverse order, so ui goes before the server it is
// connected to.
class LabelPixmaps : public ::testing::Test {
protected:
    xvfb_server server;
    motif_app ui;
    // Held by pointer because the value to set, the screen depth, is known only once the display
    // is open. TearDown deletes them.
    std::vector<scoped_global<int> *> saved_ints;
    Widget saved_top_level = nullptr;

    void SetUp() override
    {
        // The skip returns from SetUp, and googletest then leaves out the test body but still
        // calls TearDown. The fatal assertions below act the same way.
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        ASSERT_TRUE(ui.open(server.display_name));
        saved_top_level = top_level;
        top_level = ui.shell;
        saved_ints.push_back(new scoped_global<int>(depth, DefaultDepth(ui.dpy(), DefaultScreen(ui.dpy()))));
        // The interface colours are allocated at start-up; give the three the
        // label pixmaps use their cells on this server.
        Colormap cmap = DefaultColormap(ui.dpy(), DefaultScreen(ui.dpy()));
        // Pairs each colour name with the global that receives its pixel value. All three must be
        // filled before a test creates pixmaps, as those values end up in the pictures.
        struct {
            const char *name;
            unsigned long *cell;
        } interface_colours[] = {
            {"Black", &foreground_pixel}, {"Peach Puff", &peach_puff_pixel}, {"Papaya Whip", &papaya_whip_pixel}};
        for (auto &c : interface_colours) {
            XColor exact, screen;
            // The screen colour comes before the exact one in this call. It describes the cell
            // really allocated, so its pixel is the one to keep.
            ASSERT_TRUE(XAllocNamedColor(ui.dpy(), cmap, c.name, &screen, &exact)) << c.name;
            *c.cell = screen.pixel;
        }
    }

    void TearDown() override
    {
        // Pixmap ids belong to this test's server. Clearing them keeps the next test, which has a
        // server of its own, from taking a stale id for a valid pixmap.
        for (label_pixmap_entry &e : widget_label_pixmaps) e.pixmap = None;
        top_level = saved_top_level;
        for (auto *s : saved_ints) delete s;
    }

    Display *dpy() { return ui.dpy(); }
};

TEST_F(LabelPixmaps, PixmapsShowTheBitmapsAndComeOutTheSameEveryTime)
{
    // Copies the bitmaps of the whole table end to end before the first run. An entry takes bytes
    // per row times height: XW, 3 pixels wide and 13 high, adds 1 * 13 = 13 bytes.
    std::vector<unsigned char> before;
    for (const label_pixmap_entry &e : widget_label_pixmaps)
        before.insert(before.end(), e.bitmap, e.bitmap + (e.width + 7) / 8 * e.height);

    // The return value is the pixmap of the last table entry, not a status.
    const Pixmap last = create_widget_label_pixmaps(ui.shell);
    EXPECT_EQ(last, widget_label_pixmaps[LABEL_PIXMAP_COUNT - 1].pixmap);
    std::vector<std::vector<unsigned long>> first;
    for (const label_pixmap_entry &e : widget_label_pixmaps) {
        ASSERT_NE(e.pixmap, None) << e.name;
        // The pixels are fetched now because the second run may put other pixmaps into the
        // entries. Only this copy still shows what the first run drew.
        first.push_back(read_pixels(dpy(), e.pixmap, e.width, e.height));
    }

    // A second run (as on a second display) must not find the bitmaps
    // inverted by the first.
    create_widget_label_pixmaps(ui.shell);
    std::vector<unsigned char> after;
    for (const label_pixmap_entry &e : widget_label_pixmaps)
        after.insert(after.end(), e.bitmap, e.bitmap + (e.width + 7) / 8 * e.height);
    EXPECT_EQ(before, after);

    for (int i = 0; i < LABEL_PIXMAP_COUNT; ++i) {
        const label_pixmap_entry &e = widget_label_pixmaps[i];
        SCOPED_TRACE(e.name);
        const std::vector<unsigned long> again = read_pixels(dpy(), e.pixmap, e.width, e.height);
        EXPECT_EQ(again, first[i]);
        const unsigned long ground = strcmp(e.background, "Peach Puff") == 0 ? PEACH_PUFF : PAPAYA_WHIP;
        // Counts the bad pixels and checks once per picture, so a wrong picture gives one failure
        // instead of hundreds.
        int wrong = 0;
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x)
                wrong += again[static_cast<size_t>(y * e.width + x)] != (text_pixel(e, x, y) ? BLACK : ground);
        EXPECT_EQ(wrong, 0);
    }

    // Every picture on one sheet, three columns, for a person to look at.
    const int cell_w = 232, cell_h = 22, columns = 3, rows = (LABEL_PIXMAP_COUNT + columns - 1) / columns;
    std::vector<unsigned long> sheet(static_cast<size_t>(cell_w * columns * cell_h * rows), 0x808080);
    for (int i = 0; i < LABEL_PIXMAP_COUNT; ++i) {
        const label_pixmap_entry &e = widget_label_pixmaps[i];
        // Entries fill the sheet row by row with a margin of 2. Entry 4 is in column 1, row 1, so
        // it starts at x = 232 + 2 = 234 and y = 22 + 2 = 24. The largest picture, 220 x 19, still
        // fits its 232 x 22 cell.
        const int x0 = (i % columns) * cell_w + 2, y0 = (i / columns) * cell_h + 2;
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x)
                sheet[static_cast<size_t>((y0 + y) * cell_w * columns + x0 + x)] =
                    first[static_cast<size_t>(i)][static_cast<size_t>(y * e.width + x)];
    }
    write_ppm("label_pixmaps_all.ppm", sheet, cell_w * columns, cell_h * rows);
}

TEST_F(LabelPixmaps, PixmapFromInvertedBitmapLeavesItsInputAlone)
{
    // 10 x 2: text in the first column of row 0 and the last of row 1.
    const unsigned char bits[] = {0xfe, 0xff, 0xff, 0xfd};
    // Two bytes make a row, lowest bit leftmost. In row 0 the byte 0xfe has bit 0 clear, which is
    // x = 0. In row 1 the second byte 0xfd has bit 1 clear, which is x = 8 + 1 = 9, or index 19 of
    // the pixels read back. Clear bits must come out as 0x112233 and the others as 0x445566.
    const Pixmap p =
        pixmap_from_inverted_bitmap(dpy(), DefaultRootWindow(dpy()), bits, 10, 2, 0x112233, 0x445566, depth);
    ASSERT_NE(p, None);
    const std::vector<unsigned long> px = read_pixels(dpy(), p, 10, 2);
    ASSERT_EQ(px.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(px[static_cast<size_t>(i)], (i == 0 || i == 19) ? 0x112233u : 0x445566u) << i;
    EXPECT_EQ(bits[0], 0xfe);
    EXPECT_EQ(bits[3], 0xfd);
    // A width of zero must give None. X has no empty pixmaps and would answer such a request with
    // an error.
    EXPECT_EQ(pixmap_from_inverted_bitmap(dpy(), DefaultRootWindow(dpy()), bits, 0, 2, 0, 0, depth),
              static_cast<Pixmap>(None));
}

TEST_F(LabelPixmaps, GreyedVariantIsACheckerboardOfPapayaWhip)
{
    EXPECT_EQ(make_insensitive_pixmap(None), static_cast<Pixmap>(None));
    EXPECT_EQ(make_insensitive_pixmap(UNSPECIFIED_LABEL_PIXMAP), static_cast<Pixmap>(None));

    // A pixmap whose geometry cannot be read is its own greyed variant.
    XSync(dpy(), False);
    // The sync before this line lets errors from earlier requests reach the normal handler, so
    // only those caused by the bogus id are swallowed.
    XErrorHandler old = XSetErrorHandler(ignore_x_errors);
    const Pixmap bogus = 0x3ffffff;
    EXPECT_EQ(make_insensitive_pixmap(bogus), bogus);
    // X errors can arrive after the call that caused them. This waits for any that are left while
    // the ignoring handler is still in place.
    XSync(dpy(), False);
    XSetErrorHandler(old);

    // An 8-bit pixmap is used unchanged.
    const Window root = DefaultRootWindow(dpy());
    const Pixmap eight = XCreatePixmap(dpy(), root, 7, 5, 8);
    EXPECT_EQ(make_insensitive_pixmap(eight), eight);

    // Width and height differ, so a variant made with the two swapped fails the geometry check.
    const int w = 9, h = 6;
    const Pixmap red = XCreatePixmap(dpy(), root, w, h, static_cast<unsigned>(depth));
    GC gc = XCreateGC(dpy(), red, 0, nullptr);
    XSetForeground(dpy(), gc, 0xff0000);
    XFillRectangle(dpy(), red, gc, 0, 0, w, h);
    XFreeGC(dpy(), gc);

    const Pixmap grey = make_insensitive_pixmap(red);
    // Getting the same id back would mean the source was used unchanged, as for the 8-bit pixmap
    // above, and the pattern check would have nothing to look at.
    ASSERT_NE(grey, red);
    Window r;
    int x0, y0;
    unsigned gw, gh, border, gd;
    ASSERT_TRUE(XGetGeometry(dpy(), grey, &r, &x0, &y0, &gw, &gh, &border, &gd));
    EXPECT_EQ(gw, static_cast<unsigned>(w));
    EXPECT_EQ(gh, static_cast<unsigned>(h));
    EXPECT_EQ(gd, static_cast<unsigned>(depth));
    const std::vector<unsigned long> px = read_pixels(dpy(), grey, w, h);
    // Either colour may start the pattern. The corner pixel decides which, and the rest is checked
    // against it.
    const unsigned long at0 = px[0];
    ASSERT_TRUE(at0 == PAPAYA_WHIP || at0 == 0xff0000u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels whose x + y is even must match the corner and the others must have the second
            // colour: (1, 1) matches it, (1, 0) does not.
            const bool same_parity = (x + y) % 2 == 0;
            const unsigned long other = at0 == PAPAYA_WHIP ? 0xff0000u : PAPAYA_WHIP;
            EXPECT_EQ(px[static_cast<size_t>(y * w + x)], same_parity ? at0 : other) << x << "," << y;
        }
    // The source is untouched.
    for (unsigned long v : read_pixels(dpy(), red, w, h)) EXPECT_EQ(v, 0xff0000u);
}

TEST_F(LabelPixmaps, HookRewritesArgumentLists)
{
    // Has to come first: the hook hands out the pixmap ids stored in the table, and this call
    // fills them in.
    create_widget_label_pixmaps(ui.shell);
    const Pixmap close = find_label_pixmap("XClose")->pixmap;
    const Pixmap one = find_label_pixmap("X1_")->pixmap;
    // Only a recognisable number. No widget is built from these lists, so the value is compared
    // and never used as a font list.
    const XtArgVal font = 0x1234;

    // Keeps the resource name as a string, so that lists are compared by text and not by the
    // address of the name.
    struct named_value {
        std::string name;
        XtArgVal value;
    };
    // Takes the list by value, so the hook rewrites a copy. The hook is given the count but has no
    // way to change it, so a list keeps its length and an entry can only be replaced where it
    // stands.
    auto run = [](std::vector<Arg> args) {
        apply_label_pixmap(args.data(), static_cast<Cardinal>(args.size()));
        std::vector<named_value> out;
        for (const Arg &a : args) out.push_back({a.name, a.value});
        return out;
    };
    auto arg = [](const char *name, XtArgVal value) {
        Arg a;
        XtSetArg(a, const_cast<char *>(name), value);
        return a;
    };
    auto names = [](const std::vector<named_value> &v) {
        std::vector<std::string> n;
        for (const auto &e : v) n.push_back(e.name);
        return n;
    };
    using strings = std::vector<std::string>;

    // A button of the Help window: its text becomes its pixmap, the font list a labelType.
    XmString s_close = xms("Close");
    auto r =
        run({arg(XmNbackground, 5), arg(XmNlabelString, (XtArgVal)s_close), arg(XmNfontList, font), arg(XmNx, 3)});
    // Positions matter here: the replaced entries stay in their slots, and the background and x
    // entries around them keep name and value.
    EXPECT_EQ(names(r), (strings{XmNbackground, XmNlabelPixmap, XmNlabelType, XmNx}));
    EXPECT_EQ(r[0].value, 5);
    EXPECT_EQ(r[1].value, (XtArgVal)close);
    EXPECT_EQ(r[2].value, XmPIXMAP);
    EXPECT_EQ(r[3].value, 3);

    // A magnification toggle: its placeholder becomes a new greyed pixmap.
    XmString s_one = xms("1 ");
    // Since the list cannot grow, the caller reserves a slot under the name VESK_SPACE. The hook
    // turns it into the insensitive pixmap resource when the label has a greyed variant.
    r = run({arg(XmNlabelString, (XtArgVal)s_one), arg(XmNlabelType, XmPIXMAP), arg("VESK_SPACE", 0)});
    EXPECT_EQ(names(r), (strings{XmNlabelPixmap, XmNlabelType, XmNlabelInsensitivePixmap}));
    EXPECT_EQ(r[0].value, (XtArgVal)one);
    EXPECT_NE(r[2].value, 0);
    EXPECT_NE(r[2].value, (XtArgVal)one);
    const XtArgVal first_grey = r[2].value;
    r = run({arg(XmNlabelString, (XtArgVal)s_one), arg(XmNlabelType, XmPIXMAP), arg("VESK_SPACE", 0)});
    EXPECT_NE(r[2].value, first_grey);  // one greyed pixmap per widget

    // "Files:" has a pixmap but no greyed variant: the placeholder stays.
    XmString s_files = xms("Files:");
    r = run({arg(XmNlabelString, (XtArgVal)s_files), arg(XmNlabelType, XmPIXMAP), arg("VESK_SPACE", 0)});
    EXPECT_EQ(names(r), (strings{XmNlabelPixmap, XmNlabelType, "VESK_SPACE"}));
    EXPECT_EQ(r[0].value, (XtArgVal)find_label_pixmap("XFilesV")->pixmap);
    EXPECT_EQ(r[2].value, 0);

    // No labelString: the list is returned untouched, font list and all.
    r = run({arg(XmNfontList, font), arg(XmNx, 1)});
    // The font list is replaced only in a list that also has a labelString, so arguments of
    // widgets without a label pass through as they are.
    EXPECT_EQ(names(r), (strings{XmNfontList, XmNx}));
    EXPECT_EQ(r[0].value, font);

    // Texts with no entry keep their labelString; the font list still goes.
    XmString s_empty = xms(""), s_blank = xms(" ");
    r = run({arg(XmNlabelString, (XtArgVal)s_empty), arg(XmNfontList, font)});
    EXPECT_EQ(names(r), (strings{XmNlabelString, XmNlabelType}));
    EXPECT_EQ(r[0].value, (XtArgVal)s_empty);
    r = run({arg(XmNlabelString, (XtArgVal)s_blank), arg(XmNlabelType, XmPIXMAP), arg("VESK_SPACE", 0)});
    EXPECT_EQ(names(r), (strings{XmNlabelString, XmNlabelType, "VESK_SPACE"}));

    // Substituted characters, the first of two labelStrings and two font lists.
    XmString s_show = xms("Show Pixels >"), s_less = xms("Show Pixels <");
    // The font list comes before the labelString here, so the rewriting must not depend on their
    // order. Only the first of each pair is replaced, and the later two stay at positions 2 and 3.
    r = run({arg(XmNfontList, font), arg(XmNlabelString, (XtArgVal)s_show), arg(XmNfontList, font),
             arg(XmNlabelString, (XtArgVal)s_less)});
    EXPECT_EQ(names(r), (strings{XmNlabelType, XmNlabelPixmap, XmNfontList, XmNlabelString}));
    EXPECT_EQ(r[1].value, (XtArgVal)find_label_pixmap("XShow_Pixels_U")->pixmap);

    // A text far longer than any name matches nothing and overflows nothing.
    const std::string long_text(600, 'A');
    XmString s_long = xms(long_text.c_str());
    r = run({arg(XmNlabelString, (XtArgVal)s_long)});
    EXPECT_EQ(names(r), (strings{XmNlabelString}));

    // The lists hold these strings by pointer, so they are released only after the last list has
    // been used.
    for (XmString s : {s_close, s_one, s_files, s_empty, s_blank, s_show, s_less, s_long}) XmStringFree(s);
}

TEST_F(LabelPixmaps, CompoundStringTextKeepsSeparatorsAndTabs)
{
    // Covers the kinds of component the walk can meet: the direction adds no text, the tab gives
    // "\t", the separator gives "\n", and text under different tags is simply joined.
    XmString parts[] = {
        XmStringDirectionCreate(XmSTRING_DIRECTION_L_TO_R),
        XmStringCreate(const_cast<char *>("Min."), const_cast<char *>("bold")),
        XmStringComponentCreate(XmSTRING_COMPONENT_TAB, 0, nullptr),
        XmStringCreate(const_cast<char *>("I/Sigma:"), const_cast<char *>(XmSTRING_DEFAULT_CHARSET)),
        XmStringSeparatorCreate(),
        XmStringCreateLocalized(const_cast<char *>("x")),
    };
    XmString all = XmStringCopy(parts[0]);
    for (size_t i = 1; i < sizeof parts / sizeof parts[0]; ++i) {
        // The concatenation returns a new string and leaves both inputs alone. The old result is
        // therefore freed at each step, and the parts themselves at the end of the test.
        XmString joined = XmStringConcat(all, parts[i]);
        XmStringFree(all);
        all = joined;
    }
    // Starts out non-empty to show that the text replaces the old contents instead of being added
    // to them.
    char out[64] = "old";
    EXPECT_EQ(xmstring_to_text(all, out, sizeof out), 1);
    EXPECT_STREQ(out, "Min.\tI/Sigma:\nx");

    // Six bytes hold five characters and the terminating zero, which is exactly "Min." and the
    // tab.
    char small[6];
    EXPECT_EQ(xmstring_to_text(all, small, sizeof small), 0);  // cut, and says so
    EXPECT_STREQ(small, "Min.\t");

    // A string that cannot be walked warns and leaves the output as it was.
    toolkit_warnings.clear();
    XtAppSetWarningHandler(ui.app, record_toolkit_warning);
    char kept[8] = "kept";
    // The result 0 stands for a cut text as well as for a failed walk. In the first case the
    // buffer holds the part that fitted, in the second it still has its old contents.
    EXPECT_EQ(xmstring_to_text(nullptr, kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(toolkit_warnings, (std::vector<std::string>{"Can't convert compound string."}));

    XmStringFree(all);
    for (XmString p : parts) XmStringFree(p);
}

TEST_F(LabelPixmaps, WidgetsBuiltThroughTheHookShowTheirPictures)
{
    create_widget_label_pixmaps(ui.shell);
    Arg a[8];
    Cardinal n = 0;
    // XtSetArg is a macro that may evaluate its first argument twice, so the counter is advanced
    // in a statement of its own.
    XtSetArg(a[n], XmNwidth, 360);
    n++;
    XtSetArg(a[n], XmNheight, 120);
    n++;
    XtSetArg(a[n], XmNbackground, PAPAYA_WHIP);
    n++;
    Widget form = XmCreateForm(ui.shell, const_cast<char *>("form"), a, n);
    XtManageChild(form);

    // button is tested before toggle, and an item with neither set becomes a plain label.
    struct item {
        const char *text;
        int x, y;
        bool button, toggle, insensitive;
    } items[] = {
        {"Close", 10, 10, true, false, false},
        {"Sort Alphabetically", 10, 50, true, false, false},
        {"Background Calculation", 170, 10, false, true, false},
        {"(Moving Average)", 170, 40, false, true, true},
        {"Min. I/Sigma:", 10, 90, false, false, false},
        {"16", 170, 70, false, true, true},
        {"Show Pixels >", 220, 90, false, false, false},
    };
    std::vector<Widget> widgets;
    for (const item &it : items) {
        XmString s = xms(it.text);
        n = 0;
        XtSetArg(a[n], XmNx, it.x);
        n++;
        XtSetArg(a[n], XmNy, it.y);
        n++;
        XtSetArg(a[n], XmNbackground, it.button ? PEACH_PUFF : PAPAYA_WHIP);
        n++;
        XtSetArg(a[n], XmNlabelString, s);
        n++;
        XtSetArg(a[n], XmNlabelType, XmPIXMAP);
        n++;
        XtSetArg(a[n], const_cast<char *>("VESK_SPACE"), 0);
        n++;
        // Must run before the widget is created, because the argument list is read at creation.
        // The six entries filled in above fit the array of eight.
        apply_label_pixmap(a, n);
        Widget w = it.button   ? XmCreatePushButton(form, const_cast<char *>("b"), a, n)
                   : it.toggle ? XmCreateToggleButton(form, const_cast<char *>("t"), a, n)
                               : XmCreateLabel(form, const_cast<char *>("l"), a, n);
        XtManageChild(w);
        // An insensitive Motif label draws its insensitive pixmap, so these items put the greyed
        // pictures on the screen where the table has them.
        if (it.insensitive) XtSetSensitive(w, False);
        widgets.push_back(w);
        // Label widgets keep their own copy of a label string, so this one can go even if the hook
        // left it in the list.
        XmStringFree(s);
    }
    XtRealizeWidget(ui.shell);
    // The first sync brings in the expose events that the loop below handles. The one after the
    // loop makes sure the resulting drawing is finished before the window is read.
    XSync(ui.dpy(), False);
    while (XtAppPending(ui.app)) XtAppProcessEvent(ui.app, XtIMAll);
    XSync(ui.dpy(), False);

    for (size_t i = 0; i < widgets.size(); ++i) {
        Pixmap shown = None;
        // The type must match the resource exactly, since XtVaGetValues writes through the pointer
        // in the resource's own size, here one byte.
        unsigned char type = 0;
        XtVaGetValues(widgets[i], XmNlabelPixmap, &shown, XmNlabelType, &type, nullptr);
        EXPECT_EQ(type, XmPIXMAP) << items[i].text;
        // The text is turned into its table key first, for example "16" into "X16", and the widget
        // must hold the very pixmap stored in that entry.
        EXPECT_EQ(shown, find_label_pixmap(name_of(items[i].text).c_str())->pixmap) << items[i].text;
    }

    // Read the window back: black text must be there; keep a picture to look at.
    const std::vector<unsigned long> px = read_pixels(ui.dpy(), XtWindow(form), 360, 120);
    size_t black = 0;
    for (unsigned long v : px) black += v == BLACK;
    // A lower bound out of 360 * 120 = 43200 pixels, not an exact count. A failed read leaves px
    // empty and the count at 0, so it fails here too.
    EXPECT_GT(black, 500u);
    write_ppm("label_pixmaps.ppm", px, 360, 120);
}

}  // namespace test_label_pixmaps
