// The image and Line windows driven as a user drives them: the viewer is
// started in this process on a private Xvfb (toolkit, windows, display
// initialisation, first load) and XTest moves the pointer and presses the
// buttons and keys; the profiles it plots are read back from last_profile and
// compared with numpy and scipy (scripts/profile_oracle.py, "/usr/bin/python3").
//
// The viewer owns the process for the rest of its life, as in the program:
// the suite starts it once and its tests share it, each from the same start
// (the Line window closed, the profile settings as at start-up).
#include <gtest/gtest.h>  // before the X headers, which define None

#include "analysis/plot_values.h"
#include "app/load_sequence.h"
#include "app/messages.h"
#include "app/prediction_files.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/pointer_state.h"
#include "common/predictions.h"
#include "flat_smv.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/coords.h"
#include "imagedisplay/display.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/readout.h"
#include "profile_oracle_support.h"
#include "scratch_dir.h"
#include "windows/predictions_window.h"
#include "windows/widgets.h"
#include "motif_app_fixture.h"
#include "viewer_start.h"
#include "xtest_input.h"
#include "xvfb_fixture.h"

#include <Xm/BulletinB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace test_pointer_gui {

namespace {

constexpr int FRAME_W = 600, FRAME_H = 500;

// A gradient with a little deterministic texture, so that a shifted or
// mirrored profile cannot pass for the right one.
int gradient(int x, int y) { return 100 + 3 * x + 2 * y + ((x * 7 + y * 13) % 11) * 5; }

void write_smv(const std::string &path, int w, int h, int (*value)(int, int))
{
    ASSERT_TRUE(write_smv_frame(path, w, h, "PIXEL_SIZE=0.1;\nDISTANCE=100;\nWAVELENGTH=1.0;\n", value)) << path;
}

// Runs a program to its end without a shell; true on status 0.
bool run(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ViewerPointer : public ::testing::Test {
protected:
    static xvfb_server *server;
    static XtAppContext app;
    static scratch_dir dir;
    static std::string why;
    static Widget stand_ins;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        server = new xvfb_server;
        if (!server->start(&why, 1280, 1024, VIEWER_FONT_PATH, 24)) return;
        setenv("DISPLAY", server->display_name.c_str(), 1);
        setenv("NO_VESK_BEAM_CENTER", "1", 1);
        dir = scratch_dir("/tmp/vesk_pointer_XXXXXX");
        if (!dir) return;
        const std::string image = dir.file("gradient.img");
        write_smv(image, FRAME_W, FRAME_H, gradient);
        app = start_viewer(server->display_name, {"-nofp", image}, first_load::in_event_loop, &why);
        if (app) pump([] { return image_shown != 0; });
    }

    static void TearDownTestSuite()
    {
        // The widgets and their connection stay, as in the program; the
        // server ends with the process.
        dir.remove();
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        if (!profile_oracle::available()) GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_NE(app, nullptr) << why;
        ASSERT_EQ(image_shown, 1) << "the first image was not shown";
        int event_base, error_base, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
            << "the server takes no synthetic input";
        rb_mode = RB_LINE;
        lineinterp = INTERP_NONE;
        profile_sampling = 1;
        linewidth = 1;
        plotmode = PLOT_STEPS;
        ring_mode = RINGS_OFF;
        // The tests share the viewer: each starts with the Line window closed
        // and its mode as at start-up, whatever the test before left.
        if (XtIsManaged(lineWindow)) XtUnmanageChild(lineWindow);
        line_window_mode = LINE_IMAGE_PROFILE;
        settle();
    }

    // Runs the viewer's event loop until done() holds (at most 20 s): events,
    // timers and, when idle, the work procedures such as the first load.
    template <typename Done> static bool pump(Done done) { return pump_events_until(app, display, done, 20.0); }

    // Dispatches whatever has arrived, the server having seen everything sent.
    static void settle()
    {
        int rounds = 0;
        pump([&rounds] { return ++rounds > 5; });
    }

    // Pointer and keys through XTest, said in short words: "mousemove X Y"
    // (screen), "mousedown N", "mouseup N", "click N", "key NAME..." (to the end),
    // "keydown NAME", "keyup NAME" ("shift" for the left Shift key). False on
    // a word it does not know.
    static bool xdo(std::initializer_list<std::string> list)
    {
        xtest_input in{display, [] { settle(); }};
        const std::vector<std::string> words(list);
        const auto sym = [](const std::string &name) {
            return name == "shift" ? KeySym(XK_Shift_L) : XStringToKeysym(name.c_str());
        };
        for (size_t i = 0; i < words.size();) {
            const std::string &verb = words[i++];
            const auto arg = [&](int *out) {
                if (i >= words.size()) return false;
                *out = atoi(words[i++].c_str());
                return true;
            };
            int a = 0, b = 0;
            if (verb == "mousemove" && arg(&a) && arg(&b))
                in.move_root(a, b);
            else if ((verb == "mousedown" || verb == "mouseup") && arg(&a))
                in.button(a, verb == "mousedown");
            else if (verb == "click" && arg(&a)) {
                in.button(a, true);
                in.button(a, false);
            } else if ((verb == "keydown" || verb == "keyup") && i < words.size()) {
                if (!in.key_state(sym(words[i++]), verb == "keydown")) return false;
            } else if (verb == "key") {
                for (; i < words.size(); i++)
                    if (!in.key(sym(words[i]))) return false;
            } else
                return false;
        }
        return true;
    }

    // The screen position of a point of the image drawing area.
    static void to_screen(int wx, int wy, int *sx, int *sy)
    {
        Window child;
        XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), wx, wy, sx, sy, &child);
    }

    // A drawing-area position that shows image pixel (ix, iy), from the
    // fixture's geometry alone: the frame of FRAME_W x FRAME_H pixels shown
    // at scale 1, centred in the drawing area whose size the server reports
    // (the odd pixel of a difference to the right and below).
    static void window_of_pixel(int ix, int iy, int *wx, int *wy)
    {
        XWindowAttributes area;
        *wx = *wy = 0;
        ASSERT_NE(XGetWindowAttributes(display, image_xwindow, &area), 0);
        ASSERT_GE(area.width, FRAME_W) << "the frame is not shown at scale 1";
        ASSERT_GE(area.height, FRAME_H) << "the frame is not shown at scale 1";
        *wx = (area.width - FRAME_W) / 2 + ix;
        *wy = (area.height - FRAME_H) / 2 + iy;
    }

    // A button-1 drag through the drawing-area points given, as a user makes it.
    static void drag(const std::vector<std::pair<int, int>> &points, int button = 1)
    {
        int sx, sy;
        to_screen(points[0].first, points[0].second, &sx, &sy);
        ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
        ASSERT_TRUE(xdo({"mousedown", std::to_string(button)}));
        for (size_t i = 1; i < points.size(); i++) {
            to_screen(points[i].first, points[i].second, &sx, &sy);
            ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
        }
        ASSERT_TRUE(xdo({"mouseup", std::to_string(button)}));
    }

    // The profile just plotted, against the oracle for the same geometry.
    static void expect_profile_matches_oracle(const std::string &kind, const std::vector<double> &geometry,
                                              const std::string &what)
    {
        const std::string raw = dir.file("image.raw");
        ASSERT_TRUE(profile_oracle::write_raw(raw, marimage.data, size_t(image_width) * size_t(image_height)));
        const std::vector<double> want =
            profile_oracle::run(raw, image_width, image_height, lineinterp, profile_sampling, linewidth, kind,
                                geometry, dir.file("oracle.txt"));
        ASSERT_FALSE(want.empty()) << what << ": the oracle did not run";
        profile_oracle::expect_matches(last_profile.values.data(), last_profile.count, want, 1e-5, what);
    }

    // Pixels of the Line window that are not its background.
    static int drawn_pixels(int x_from = 0)
    {
        XImage *img = XGetImage(display, line_xwindow, 0, 0, unsigned(line_window_width),
                                unsigned(line_window_height), AllPlanes, ZPixmap);
        if (!img) return -1;
        int n = 0;
        for (int y = 0; y < line_window_height; y++)
            for (int x = x_from; x < line_window_width; x++) n += XGetPixel(img, x, y) != background_pixel;
        XDestroyImage(img);
        return n;
    }

    static std::string text_of(Widget w)
    {
        char *t = XmTextFieldGetString(w);
        std::string s = t ? t : "";
        XtFree(t);
        return s;
    }

    // Text fields of windows not built in this branch, made as plain fields.
    static void stand_in(Widget *field)
    {
        if (*field) return;
        if (!stand_ins) stand_ins = XmCreateBulletinBoard(top_level, const_cast<char *>("standIns"), nullptr, 0);
        *field = XmCreateTextField(stand_ins, const_cast<char *>("field"), nullptr, 0);
    }
};

xvfb_server *ViewerPointer::server = nullptr;
XtAppContext ViewerPointer::app = nullptr;
scratch_dir ViewerPointer::dir(scratch_dir::none);
std::string ViewerPointer::why;
Widget ViewerPointer::stand_ins = nullptr;

TEST_F(ViewerPointer, LineDragPlotsTheProfileOfTheImage)
{
    EXPECT_FLOAT_EQ(float(scale_factor), 1.0f);
    int x0, y0, x1, y1;
    window_of_pixel(40, 60, &x0, &y0);
    window_of_pixel(520, 330, &x1, &y1);
    drag({{x0, y0}, {(x0 + x1) / 2, (y0 + y1) / 2}, {x1, y1}});
    ASSERT_TRUE(pump([] { return line_window_mode == LINE_IMAGE_PROFILE && !image_button_down; }));
    EXPECT_TRUE(XtIsManaged(lineWindow)) << "the Line window is shown";
    EXPECT_EQ(last_profile.start_x, 40);
    EXPECT_EQ(last_profile.start_y, 60);
    EXPECT_EQ(last_profile.end_x, 520);
    EXPECT_EQ(last_profile.end_y, 330);
    expect_profile_matches_oracle("line", {40, 60, 520, 330}, "nearest, width 1");
    settle();
    EXPECT_GT(drawn_pixels(), 200) << "the Line window shows the plot";

    // Wider, oversampled and bilinear: the same drag plots what numpy computes.
    lineinterp = INTERP_BILINEAR;
    profile_sampling = 2;
    linewidth = 3;
    window_of_pixel(500, 450, &x0, &y0);
    window_of_pixel(60, 80, &x1, &y1);
    drag({{x0, y0}, {x1, y1}});
    ASSERT_TRUE(pump([] { return last_profile.start_x == 500 && !image_button_down; }));
    EXPECT_EQ(last_profile.width, 3);
    EXPECT_EQ(last_profile.sampling, 2);
    expect_profile_matches_oracle("line", {500, 450, 60, 80}, "bilinear, width 3, sampling 2");
}

TEST_F(ViewerPointer, AShortDragPicksASpotInsteadOfPlotting)
{
    int x, y;
    window_of_pixel(200, 200, &x, &y);
    struct Case {
        int dx, dy;
        bool profile;
    } cases[] = {
        {3, 4, false},  // 5 window pixels: a click
        {5, 2, false},  // 5.4, rounded to 5
        {4, 4, true},   // 5.7, rounded to 6: a line
        {6, 0, true},
    };
    for (const Case &c : cases) {
        if (XtIsManaged(lineWindow)) XtUnmanageChild(lineWindow);
        line_window_mode = LINE_IMAGE_HISTOGRAM;
        last_profile.count = -1;
        drag({{x, y}, {x + c.dx, y + c.dy}});
        ASSERT_TRUE(pump([] { return !image_button_down; }));
        settle();
        const std::string what = std::to_string(c.dx) + ", " + std::to_string(c.dy);
        EXPECT_EQ(line_window_mode, c.profile ? LINE_IMAGE_PROFILE : LINE_IMAGE_HISTOGRAM) << what;
        EXPECT_EQ(XtIsManaged(lineWindow), c.profile ? True : False) << what;
        EXPECT_EQ(last_profile.count > 0, c.profile) << what;
    }
}

TEST_F(ViewerPointer, CircleAndRadialProfilesAgainstScipy)
{
    int cx, cy, ex, ey;
    window_of_pixel(300, 250, &cx, &cy);
    ex = cx + 90, ey = cy + 120;  // radius 150
    for (int mode : {RB_CIRCLE_ABOUT_PRESS, RB_RADIAL}) {
        rb_mode = mode;
        line_window_mode = LINE_IMAGE_HISTOGRAM;
        testing::internal::CaptureStderr();
        drag({{cx, cy}, {cx + 30, cy + 10}, {ex, ey}});
        const bool done = pump([] { return line_window_mode == LINE_IMAGE_PROFILE && !image_button_down; });
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done);
        EXPECT_NE(err.find("Center: 300 250 Radius: 150.0"), std::string::npos) << err;
        EXPECT_EQ(circle_radius, 150);
        EXPECT_EQ(last_profile.start_x, 300);
        EXPECT_EQ(last_profile.start_y, 250);
        expect_profile_matches_oracle(mode == RB_RADIAL ? "radial" : "circle", {300, 250, 150},
                                      mode == RB_RADIAL ? "radial" : "circle");
    }
    // The first kind of circle passes through the press point: its centre
    // follows the pointer.
    rb_mode = RB_CIRCLE_THROUGH_PRESS;
    lineinterp = INTERP_BILINEAR;
    drag({{cx, cy}, {cx + 40, cy}, {cx + 60, cy + 80}});
    ASSERT_TRUE(pump([] { return !image_button_down; }));
    EXPECT_EQ(circle_center_x, cx + 60);
    EXPECT_EQ(circle_center_y, cy + 80);
    EXPECT_EQ(circle_radius, 100);
    EXPECT_EQ(last_profile.start_x, 360);
    EXPECT_EQ(last_profile.start_y, 330);
    expect_profile_matches_oracle("circle", {360, 330, 100}, "circle through the press point");
}

TEST_F(ViewerPointer, AWheelStepDuringADragKeepsTheProfile)
{
    int x0, y0, x1, y1;
    window_of_pixel(100, 100, &x0, &y0);
    window_of_pixel(400, 300, &x1, &y1);
    line_window_mode = LINE_IMAGE_HISTOGRAM;
    int sx, sy;
    to_screen(x0, y0, &sx, &sy);
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(xdo({"mousedown", "1"}));
    to_screen((x0 + x1) / 2, (y0 + y1) / 2, &sx, &sy);
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(xdo({"click", "4"}));
    ASSERT_TRUE(xdo({"click", "5"}));
    to_screen(x1, y1, &sx, &sy);
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(xdo({"mouseup", "1"}));
    ASSERT_TRUE(pump([] { return line_window_mode == LINE_IMAGE_PROFILE; })) << "the release plotted nothing";
    EXPECT_EQ(last_profile.start_x, 100);
    EXPECT_EQ(last_profile.end_x, 400);
    EXPECT_EQ(last_profile.end_y, 300);
}

TEST_F(ViewerPointer, HistogramMarkersSetTheContrastFields)
{
    stand_in(&cmin_textField);
    stand_in(&cmax_textField);
    // The image histogram in the Line window, as the Control window shows it.
    const int bins = std::min(65536, 2 * int((contrast_max + hist_offset) * hist_factor));
    raise_window(lineWindow);
    line_window_mode = LINE_IMAGE_HISTOGRAM;
    hist_offset = saved_hist_offset;
    hist_factor = saved_hist_factor;
    shown_histogram = image_histogram;
    ASSERT_TRUE(pump([] { return XtIsRealized(lineWindow) && line_xwindow; }));
    settle();
    draw_histogram(display, line_xwindow, line_gc, line_font, image_histogram, bins, -1, -1,
                   HISTOGRAM_FULL_REDRAW);
    settle();
    ASSERT_GT(line_plot.x_scale, 0.0f);
    auto line_at = [](int x, int y) {
        Window child;
        int sx, sy;
        XTranslateCoordinates(display, line_xwindow, DefaultRootWindow(display), x, y, &sx, &sy, &child);
        return std::vector<std::string>{std::to_string(sx), std::to_string(sy)};
    };
    // A 16-bit image: bins are values, the plot starts at 0.
    ASSERT_EQ(hist_factor, 1.0);
    ASSERT_EQ(hist_offset, 0.0);
    auto value_at = [](int x) {
        return int(std::nearbyint((x - 1 - line_plot.x_origin) / double(line_plot.x_scale)));
    };
    const int lo_x = line_plot.x_origin + 40, hi_x = line_plot.x_origin + 200;
    auto p = line_at(lo_x - 20, 60);
    ASSERT_TRUE(xdo({"mousemove", p[0], p[1]}));
    ASSERT_TRUE(xdo({"mousedown", "1"}));
    p = line_at(lo_x, 60);
    ASSERT_TRUE(xdo({"mousemove", p[0], p[1]}));
    ASSERT_TRUE(xdo({"mouseup", "1"}));
    const int want_min = value_at(lo_x);
    ASSERT_TRUE(pump([want_min] { return contrast_min == want_min && line_plot.cursor_follows; }))
        << contrast_min << " for " << want_min;
    EXPECT_EQ(text_of(cmin_textField), std::to_string(want_min));

    p = line_at(hi_x + 30, 60);
    ASSERT_TRUE(xdo({"mousemove", p[0], p[1]}));
    ASSERT_TRUE(xdo({"mousedown", "3"}));
    p = line_at(hi_x, 60);
    ASSERT_TRUE(xdo({"mousemove", p[0], p[1]}));
    ASSERT_TRUE(xdo({"mouseup", "3"}));
    const int want_max = value_at(hi_x);
    ASSERT_TRUE(pump([want_max] { return contrast_max == want_max && line_plot.cursor_follows; }))
        << contrast_max << " for " << want_max;
    EXPECT_EQ(text_of(cmax_textField), std::to_string(want_max));
    EXPECT_EQ(text_of(cmin_textField), std::to_string(want_min));

    // The cursor follows the pointer and the arrow keys step it one bin.
    p = line_at(line_plot.x_origin + 100, 70);
    ASSERT_TRUE(xdo({"mousemove", p[0], p[1]}));
    ASSERT_TRUE(pump([] { return line_plot.cursor_active; }));
    settle();
    const int bin = line_plot.cursor_bin;
    ASSERT_TRUE(xdo({"key", "Right"}));
    ASSERT_TRUE(pump([bin] { return line_plot.cursor_bin == bin + 1; })) << line_plot.cursor_bin;
    settle();
    ASSERT_TRUE(xdo({"key", "Left", "Left"}));
    ASSERT_TRUE(pump([bin] { return line_plot.cursor_bin == bin - 1; })) << line_plot.cursor_bin;
    // Other keys leave the cursor where it is: one more Left reaches the bin
    // before.
    settle();
    ASSERT_TRUE(xdo({"key", "a", "Left"}));
    ASSERT_TRUE(pump([bin] { return line_plot.cursor_bin == bin - 2; })) << line_plot.cursor_bin;
}

TEST_F(ViewerPointer, ShiftButton2SetsTheBeamCentre)
{
    stand_in(&beam_x_textField);
    stand_in(&beam_y_textField);
    int x, y, sx, sy;
    window_of_pixel(150, 120, &x, &y);
    to_screen(x, y, &sx, &sy);
    beam_center_in_pixels = 1;
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(xdo({"keydown", "shift", "click", "2", "keyup", "shift"}));
    ASSERT_TRUE(pump([] { return beam_x_px == 150 && beam_y_px == 120; })) << beam_x_px << ", " << beam_y_px;
    EXPECT_EQ(text_of(beam_x_textField), "150");
    EXPECT_EQ(text_of(beam_y_textField), "120");
    double mx, my;
    pixel_to_mm(150, 120, &mx, &my);
    EXPECT_DOUBLE_EQ(beam_x_mm, mx);
    EXPECT_DOUBLE_EQ(beam_y_mm, my);

    // In mm the fields show the centre in mm.
    beam_center_in_pixels = 0;
    window_of_pixel(400, 300, &x, &y);
    to_screen(x, y, &sx, &sy);
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(xdo({"keydown", "shift", "click", "2", "keyup", "shift"}));
    ASSERT_TRUE(pump([] { return beam_x_px == 400 && beam_y_px == 300; }));
    pixel_to_mm(400, 300, &mx, &my);
    char want[32];
    snprintf(want, sizeof want, "%1.2f", mx);
    EXPECT_EQ(text_of(beam_x_textField), want);
    snprintf(want, sizeof want, "%1.2f", my);
    EXPECT_EQ(text_of(beam_y_textField), want);
    beam_center_in_pixels = 1;

    // The readout's resolution is measured from the new centre.
    window_of_pixel(520, 100, &x, &y);
    to_screen(x, y, &sx, &sy);
    ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy)}));
    snprintf(want, sizeof want, ", %1.2f", resolution_at(520 - 400, 100 - 300));
    const std::string expect = want;
    ASSERT_TRUE(pump([&expect] { return std::string(readout_line(0)).find(expect) != std::string::npos; }))
        << "readout '" << readout_line(0) << "', want '" << expect << "'";
}

TEST_F(ViewerPointer, TheLineWindowFollowsItsSize)
{
    int x0, y0, x1, y1;
    window_of_pixel(50, 50, &x0, &y0);
    window_of_pixel(550, 400, &x1, &y1);
    drag({{x0, y0}, {x1, y1}});
    ASSERT_TRUE(pump([] { return line_window_mode == LINE_IMAGE_PROFILE && XtIsRealized(lineWindow); }));
    settle();
    const int narrow = line_window_width;
    // On the screen whole, so that it can be read back.
    XMoveResizeWindow(display, XtWindow(XtParent(lineWindow)), 0, 0, 700, 220);
    ASSERT_TRUE(pump([] { return line_window_width == 700 && line_window_height == 220; }))
        << line_window_width << " x " << line_window_height;
    settle();
    // The plot now reaches into the part of the window that is new.
    EXPECT_GT(drawn_pixels(narrow + 20), 50);
}

// A click on a spot of the overlay picks it, by the action chosen in the
// Predictions window: its position in the Spot Info fields, its removal
// (gone from the peak file written beside the viewer) or a new spot near the
// click. The window's toggles are pressed as a user presses them.
TEST_F(ViewerPointer, AClickOnASpotPicksIt)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the peak file is written here
    const std::string list = dir.file("spots.vsk");
    {
        std::ofstream f(list);
        f << "120 140 10\n300 250 10\n450.5 380 10\n";
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_predictions(list.c_str()), 3);
    raise_window(predWindow);
    ASSERT_TRUE(pump([] { return XtIsRealized(predWindow) && predictions_shown && predictions_loaded; }));
    settle();

    auto press_widget = [](const char *name) {
        Widget w = XtNameToWidget(predWindow, name);
        ASSERT_NE(w, nullptr) << name;
        Dimension ww = 0, wh = 0;
        XtVaGetValues(w, XmNwidth, &ww, XmNheight, &wh, nullptr);
        Window child;
        int sx, sy;
        XTranslateCoordinates(display, XtWindow(w), DefaultRootWindow(display), ww / 2, wh / 2, &sx, &sy, &child);
        ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy), "click", "1"}));
        settle();
    };
    auto click_pixel = [](int ix, int iy) {
        int x, y, sx, sy;
        window_of_pixel(ix, iy, &x, &y);
        to_screen(x, y, &sx, &sy);
        ASSERT_TRUE(xdo({"mousemove", std::to_string(sx), std::to_string(sy), "click", "1"}));
        settle();
    };
    auto number = [](Widget w) {
        const std::string t = text_of(w);
        return t.empty() ? -1e9 : std::stod(t);
    };

    // Spot Info in pixels: a click 3 pixels off the first spot shows it; one
    // far from every spot empties the fields.
    press_widget("*toggleButton28");
    ASSERT_TRUE(pump([] { return spot_fields_in_pixels == 1; }));
    ASSERT_EQ(spot_action, SPOT_INFO);
    click_pixel(123, 140);
    ASSERT_TRUE(pump([&] { return number(hkl_x_textField) == 120.0; })) << text_of(hkl_x_textField);
    EXPECT_EQ(number(hkl_y_textField), 140.0);
    click_pixel(452, 383);
    ASSERT_TRUE(pump([&] { return number(hkl_x_textField) == 450.5; })) << text_of(hkl_x_textField);
    EXPECT_EQ(number(hkl_y_textField), 380.0);
    click_pixel(200, 60);
    ASSERT_TRUE(pump([] { return text_of(hkl_x_textField).empty(); })) << text_of(hkl_x_textField);
    EXPECT_TRUE(text_of(hkl_y_textField).empty());
    EXPECT_EQ(line_window_mode == LINE_IMAGE_PROFILE && XtIsManaged(lineWindow), false)
        << "a click plots no profile";

    // Remove Peaks: the second spot goes, from the list and the peak file.
    press_widget("*toggle_saveline1");
    ASSERT_TRUE(pump([] { return spot_action == SPOT_REMOVE; }));
    click_pixel(302, 251);
    ASSERT_TRUE(pump([] { return predictions.items[1].x == SPOT_REMOVED; }));
    EXPECT_EQ(predictions.items[0].x, 120.0f);
    EXPECT_EQ(predictions.items[2].x, 450.5f);
    std::ifstream peaks(dir.file("peaks.file"));
    ASSERT_TRUE(peaks.good()) << "no peak file written";
    std::stringstream text;
    text << peaks.rdbuf();
    EXPECT_EQ(text.str(), "DPS-PF A1.0\n140.00 120.00\n380.00 450.50\n");

    // Add Peaks: a new spot where the click was, not on top of another.
    press_widget("*toggle_savemagnify1");
    ASSERT_TRUE(pump([] { return spot_action == SPOT_ADD; }));
    click_pixel(250, 420);
    ASSERT_TRUE(pump([] { return predictions.count == 4; })) << predictions.count;
    EXPECT_LT(std::hypot(predictions.items[3].x - 250.0, predictions.items[3].y - 420.0), 6.0);
    // The same click again finds the same centroid, which is taken already.
    click_pixel(250, 420);
    EXPECT_EQ(predictions.count, 4) << "a second spot on the first";

    testing::internal::GetCapturedStderr();
    std::filesystem::current_path(before);
}

// A real detector size: the frame is shown at a scale far below 1 and the
// profile still follows the image pixels under the band's ends.
TEST_F(ViewerPointer, ProfileAcrossARealSizeFrame)
{
    ASSERT_TRUE(run({"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/scripts/make-gui-frames.py", dir.path(),
                     "eiger16m.h5"}));
    testing::internal::CaptureStderr();
    const int loaded = load_image_file(dir.file("eiger16m.h5").c_str(), &marimage);
    settle();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(image_width, 4150);
    ASSERT_EQ(image_height, 4371);
    ASSERT_LT(scale_factor, 0.2);
    const int wx0 = image_offset_x + 20, wy0 = image_offset_y + 30;
    const int wx1 = image_offset_x + shown_width - 25, wy1 = image_offset_y + shown_height - 40;
    drag({{wx0, wy0}, {wx1, wy1}});
    ASSERT_TRUE(pump([] { return line_window_mode == LINE_IMAGE_PROFILE && !image_button_down; }));
    int sx, sy, ex, ey;
    window_to_image(wx0, wy0, &sx, &sy);
    window_to_image(wx1, wy1, &ex, &ey);
    EXPECT_EQ(last_profile.start_x, sx);
    EXPECT_EQ(last_profile.start_y, sy);
    EXPECT_EQ(last_profile.end_x, ex);
    EXPECT_EQ(last_profile.end_y, ey);
    EXPECT_GT(last_profile.count, 5000);
    expect_profile_matches_oracle("line", {double(sx), double(sy), double(ex), double(ey)}, "4150 x 4371 frame");
}

}  // namespace

}  // namespace test_pointer_gui
