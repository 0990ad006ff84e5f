// The Control window on a real toolkit under a private Xvfb, at depth 24
// (TrueColor: a colour change converts the image again) and 8 (PseudoColor:
// the colours are stored into the cells): its start states, menu bar and
// resizing, the layout of its message area, and its callbacks and
// colour-scale handlers as the user's clicks, drags and typing call them.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "motif_app_fixture.h"
#include "scoped_global.h"
#include "xvfb_fixture.h"

#include "app/display_init.h"
#include "app/messages.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/visuals.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/CascadeB.h>
#include <Xm/Scale.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <climits>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

namespace test_control_window {

namespace {

// One server and toolkit for each screen depth, kept to the end of the
// process like the program's (Motif's teardown of realized windows is not
// safe to run).
struct control_session {
    xvfb_server server;
    motif_app *ui = nullptr;
    std::string why;
};

unsigned long rgb_of(unsigned long pixel)
{
    XColor c;
    c.pixel = pixel;
    XQueryColor(display, colormap, &c);
    return (unsigned long)(c.red >> 8) << 16 | (c.green >> 8) << 8 | c.blue >> 8;
}

XmFontList font_list_of(const char *name)
{
    XFontStruct *fs = XLoadQueryFont(display, name);
    return fs ? XmFontListCreate(fs, const_cast<char *>(XmSTRING_DEFAULT_CHARSET)) : nullptr;
}

// The font of a font list: of a field's, or of the font table's.
Font font_of_list(XmFontList list)
{
    XmFontContext context;
    if (!list || !XmFontListInitFontContext(&context, list)) return 0;
    XmStringCharSet charset = nullptr;
    XFontStruct *fs = nullptr;
    const Font fid = XmFontListGetNextFont(context, &charset, &fs) && fs ? fs->fid : 0;
    XtFree(charset);
    XmFontListFreeFontContext(context);
    return fid;
}

Font font_of_field(Widget w)
{
    XmFontList list = nullptr;
    XtVaGetValues(w, XmNfontList, &list, nullptr);
    return font_of_list(list);
}

Widget child(const char *name) { return XtNameToWidget(controlWindow, (std::string("*") + name).c_str()); }

XEvent button_event(int type, unsigned int button, int y)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.xbutton.display = display;
    e.xbutton.window = colorscale_window;
    e.xbutton.button = button;
    e.xbutton.x = 40;
    e.xbutton.y = y;
    return e;
}

XEvent motion_event(int y)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.type = MotionNotify;
    e.xmotion.display = display;
    e.xmotion.window = colorscale_window;
    e.xmotion.x = 40;
    e.xmotion.y = y;
    e.xmotion.state = Button2Mask;
    return e;
}

template <typename Depth> class ControlWindow : public ::testing::Test {
protected:
    static control_session *session;
    static XtAppContext app;
    Widget shown = nullptr;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        session = new control_session;
        if (!session->server.start(&session->why, 1280, 1024,
                                   "/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi", Depth::value))
            return;
        session->ui = new motif_app;
        if (!session->ui->open(session->server.display_name)) {
            session->why = "the toolkit cannot open " + session->server.display_name;
            session->ui = nullptr;
            return;
        }
        display = session->ui->dpy();
        top_level = session->ui->shell;
        app = XtWidgetToApplicationContext(top_level);
        image_gc = nullptr;  // another suite's, on another server
        // The start-up's visual and colours for this server.
        visual = nullptr;
        default_visual = nullptr;
        colormap = 0;
        default_colormap = 0;
        visual_class = -1;
        visual_id = 0;
        private_colormap = 0;
        ASSERT_EQ(getvisual(display), 0);
        direct_pixels = visual_class == TrueColor ? 1 : 0;
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        setup_colormap();
        font_lists[FONT_LABEL] = font_list_of("6x13");
        font_lists[FONT_FIELD] = font_list_of("9x15");
        screen_width = 1280;
        screen_height = 1024;
        use_label_pixmaps = 0;
        no_default_win_pos = 1;
        // The windows the menu entries show, as the start-up builds them.
        create_dialog_windows(top_level);
        XtUnmanageChild(controlWindow);
        ncolors = init_colormap(colormap, direct_pixels ? 1024 : 64, pixels);
        install_window_hooks();
    }

    static void TearDownTestSuite()
    {
        // The connection stays open (see control_session); only globals that
        // other suites read are put back.
        display = nullptr;
        top_level = nullptr;
        image_gc = nullptr;
        no_default_win_pos = 0;
        use_label_pixmaps = 1;
        hooks = window_hooks();
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(session, nullptr);
        ASSERT_NE(session->ui, nullptr) << session->why;
        display = session->ui->dpy();
        top_level = session->ui->shell;
        debug_mode = 0;
        standalone = 0;
        image_shown = 0;
        color_scheme = SCHEME_GRAY;
        invert_colors = 0;
        ramp_alpha = 1.3;
        prev_color_alpha = -1.0;
        // A Control window of its own for each test, shown.
        controlWindow = create_control_window(top_level);
        shown = controlWindow;
        XtManageChild(controlWindow);
        ASSERT_TRUE(pump([] { return viewable(XtWindow(controlWindow)); }));
        colorscale_window = XtWindow(color_drawingArea);
        colorscale_width = 80;
        colorscale_height = 187;
        if (image_gc) XFreeGC(display, image_gc);
        image_gc = XCreateGC(display, colorscale_window, 0, nullptr);
        for (int i = 0; i < ncolors; i++) stretch_map[i] = i;
        init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, color_scheme);
        if (!direct_pixels) XStoreColors(display, colormap, colors, ncolors);
    }

    void TearDown() override
    {
        if (!session || !session->ui) return;
        run_pending_colour_redraw();
        XtUnmanageChild(shown);
        colorscale_window = 0;
        debug_mode = 0;
    }

    static bool viewable(Window w)
    {
        XWindowAttributes a;
        return w && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
    }

    // Dispatches the toolkit's events, and runs what waits for the queue to
    // empty, until done() holds (at most 10 s).
    template <typename Done> static bool pump(Done done) { return pump_until(idle, done); }

    // Handles every queued event, then lets the toolkit run its work
    // procedures: it does so while it waits, here for a short timer.
    static void idle()
    {
        XSync(display, False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        bool fired = false;
        XtAppAddTimeOut(
            app, 20, [](XtPointer flag, XtIntervalId *) { *static_cast<bool *>(flag) = true; }, &fired);
        while (!fired) XtAppProcessEvent(app, XtIMAll);
    }

    static unsigned long rgb_of_level(int level) { return rgb_of(colors[level].pixel); }
};

template <typename Depth> control_session *ControlWindow<Depth>::session = nullptr;
template <typename Depth> XtAppContext ControlWindow<Depth>::app = nullptr;

using Depths = ::testing::Types<std::integral_constant<int, 24>, std::integral_constant<int, 8>>;
struct depth_names {
    template <typename T> static std::string GetName(int) { return "Depth" + std::to_string(T::value); }
};
TYPED_TEST_SUITE(ControlWindow, Depths, depth_names);

TYPED_TEST(ControlWindow, TogglesStartAsTheOptionsSet)
{
    for (int scheme : {SCHEME_HEAT, SCHEME_GRAY, SCHEME_RAINBOW}) {
        for (int invert : {0, 1}) {
            SCOPED_TRACE(std::to_string(scheme) + " " + std::to_string(invert));
            color_scheme = scheme;
            invert_colors = invert;
            create_control_window(top_level);
            EXPECT_EQ(bool(XmToggleButtonGetState(toggleButton_Color_Heat)), scheme == SCHEME_HEAT);
            EXPECT_EQ(bool(XmToggleButtonGetState(toggleButton_Color_Gray)), scheme == SCHEME_GRAY);
            EXPECT_EQ(bool(XmToggleButtonGetState(toggleButton_Color_Rainbow)), scheme == SCHEME_RAINBOW);
            EXPECT_EQ(bool(XmToggleButtonGetState(toggle_invert)), invert == 1);
        }
    }
    // Fit to the window, Pixels, magnification 8.
    for (const char *name : {"pushButton3", "toggle_pixels", "toggleButton_Magnification_8"})
        EXPECT_TRUE(XmToggleButtonGetState(child(name))) << name;
    for (const char *name : {"pushButton", "pushButton1", "pushButton0", "toggle_values", "toggle_pixels1",
                             "toggleButton_Magnification_1", "toggleButton_Magnification_128"})
        EXPECT_FALSE(XmToggleButtonGetState(child(name))) << name;
}

TYPED_TEST(ControlWindow, MenuBarReadsFileViewEditHelpAndOnlyTheMessageAreaGrows)
{
    auto x_of = [](const char *name) {
        Position x = 0;
        XtVaGetValues(child(name), XmNx, &x, nullptr);
        return int(x);
    };
    EXPECT_LT(x_of("cascadeButton"), x_of("cascadeButton1"));
    EXPECT_LT(x_of("cascadeButton1"), x_of("cascadeButton3"));
    EXPECT_LT(x_of("cascadeButton3"), x_of("controlhelpButton"));
    EXPECT_GT(x_of("controlhelpButton"), 200);  // at the right end of the bar
    EXPECT_TRUE(XtIsSensitive(fileLoadButton));

    struct box {
        int x, y, w, h;
        bool operator==(const box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    };
    auto box_of = [](Widget w) {
        Position x = 0, y = 0;
        Dimension wd = 0, ht = 0;
        XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &wd, XmNheight, &ht, nullptr);
        return box{x, y, wd, ht};
    };
    const char *fixed[] = {"color_drawingArea", "contrast_slider",   "cmin_textField",
                           "cmax_textField",    "magnify_radioBox1", "magnification_radioBox",
                           "scale_radioBox",    "magnify_radioBox",  "bulletinBoard8"};
    std::vector<box> before;
    for (const char *name : fixed) before.push_back(box_of(child(name)));
    const box area = box_of(child("scrolledWindow")), bar = box_of(child("control_menuBar"));
    const box working = box_of(veskworking_text);
    EXPECT_EQ(area.y, 331);
    EXPECT_EQ(area.y + area.h, 509 - 22);
    EXPECT_EQ(bar.w, 289);

    XtVaSetValues(XtParent(controlWindow), XmNwidth, 400, XmNheight, 700, nullptr);
    ASSERT_TRUE(this->pump([&] { return box_of(child("control_menuBar")).w == 400; }));
    const box grown = box_of(child("scrolledWindow"));
    EXPECT_EQ(grown.x, area.x);
    EXPECT_EQ(grown.y, area.y);
    EXPECT_EQ(grown.w, area.w + 111);
    EXPECT_EQ(grown.h, area.h + 191);
    // The working field keeps to the foot of the window.
    EXPECT_EQ(box_of(veskworking_text).y, working.y + 191);
    for (size_t i = 0; i < before.size(); i++) EXPECT_TRUE(box_of(child(fixed[i])) == before[i]) << fixed[i];
    XtVaSetValues(XtParent(controlWindow), XmNwidth, 289, XmNheight, 509, nullptr);
}

TYPED_TEST(ControlWindow, SliderDragSetsTheColourExponent)
{
    struct slider_case {
        int value;
        double alpha;
    } cases[] = {{100, 0.5}, {95, 0.5501}, {50, 1.3}, {0, 7.0}, {75, 0.8062}, {25, 3.0167}};
    for (const slider_case &c : cases) {
        XmScaleSetValue(contrast_slider, c.value);
        contrast_dragCb(contrast_slider, nullptr, nullptr);
        EXPECT_NEAR(ramp_alpha, c.alpha, 1e-4) << c.value;
        EXPECT_EQ(prev_color_alpha, ramp_alpha);
    }
    // The darker colour table is what the cells or the pixels now hold.
    const unsigned long mid = this->rgb_of_level(ncolors / 2);
    XmScaleSetValue(contrast_slider, 100);
    contrast_dragCb(contrast_slider, nullptr, nullptr);
    EXPECT_NE(this->rgb_of_level(ncolors / 2), mid);

    // A step onto the same exponent does nothing.
    debug_mode = 1;
    testing::internal::CaptureStderr();
    contrast_dragCb(contrast_slider, nullptr, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("alpha == prev_alpha, return\n"), std::string::npos);
    debug_mode = 0;

    // A click in the trough moves the slider without changing the colours.
    XmScaleSetValue(contrast_slider, 10);
    contrast_valueChangedCb(contrast_slider, nullptr, nullptr);
    EXPECT_NEAR(ramp_alpha, 0.5, 1e-6);
}

TYPED_TEST(ControlWindow, ABurstOfDragStepsConvertsTheImageOnce)
{
    debug_mode = 1;
    testing::internal::CaptureStderr();
    for (int v = 60; v <= 80; v++) {
        XmScaleSetValue(contrast_slider, v);
        contrast_dragCb(contrast_slider, nullptr, nullptr);
    }
    for (int y = 90; y > 70; y--) {
        XEvent m = motion_event(y);
        c_button2_motion_func(color_drawingArea, nullptr, &m, nullptr);
    }
    this->idle();
    this->idle();
    const std::string err = testing::internal::GetCapturedStderr();
    debug_mode = 0;
    size_t redraws = 0;
    for (size_t at = err.find("Called redraw_image."); at != std::string::npos;
         at = err.find("Called redraw_image.", at + 1))
        redraws++;
    // With writable cells the cells change instead.
    EXPECT_EQ(redraws, direct_pixels ? 1u : 0u) << err;
}

// The overload colour of each scheme, the underload colour, and the yellow of
// the drawing colours, which keeps its colour on every visual.
TYPED_TEST(ControlWindow, ColourSchemeSetsTheTableAndTheOverloadAndUnderloadColours)
{
    struct scheme_case {
        Widget *toggle;
        int scheme;
        unsigned long overload_rgb;
        unsigned long *underload;
    } cases[] = {
        {&toggleButton_Color_Heat, SCHEME_HEAT, 0x0000ff, &green_pixel},
        {&toggleButton_Color_Rainbow, SCHEME_RAINBOW, 0x00ff00, &yellow_pixel},
        {&toggleButton_Color_Gray, SCHEME_GRAY, 0xffff00, &red_pixel},
    };
    const unsigned long yellow = rgb_of(yellow_pixel);
    EXPECT_EQ(yellow, 0xffff00u);
    for (const scheme_case &c : cases) {
        SCOPED_TRACE(c.scheme);
        stretch_map[5] = 17.0;  // a stretch, which the new table drops
        colormap_armCb(*c.toggle, nullptr, nullptr);
        this->idle();
        EXPECT_EQ(color_scheme, c.scheme);
        EXPECT_EQ(rgb_of(overload_pixel), c.overload_rgb);
        EXPECT_EQ(underload_pixel, *c.underload);
        EXPECT_EQ(rgb_of(yellow_pixel), yellow);
        EXPECT_EQ(stretch_map[5], 5.0);
        // The table of the scheme is what the levels show.
        XColor want[MAX_COLORS];
        init_colors(want, ncolors, pixels, ramp_alpha, ramp_power, c.scheme);
        const int top = ncolors - 1;
        EXPECT_EQ(this->rgb_of_level(top),
                  (unsigned long)(want[top].red >> 8) << 16 | (want[top].green >> 8) << 8 | want[top].blue >> 8);
    }
    // A widget that is no colour toggle: a message, the scheme as it was.
    XtVaSetValues(controlWindow, XmNuserData, XtPointer(9), nullptr);
    testing::internal::CaptureStderr();
    colormap_armCb(controlWindow, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Got Bad user data.\n");
    EXPECT_EQ(color_scheme, SCHEME_GRAY);
}

TYPED_TEST(ControlWindow, InvertFollowsTheStateBeforeTheClick)
{
    const unsigned long white = this->rgb_of_level(0), black = this->rgb_of_level(ncolors - 1);
    EXPECT_NE(white, black);
    XmToggleButtonSetState(toggle_invert, False, False);
    invert_armCb(toggle_invert, nullptr, nullptr);
    EXPECT_EQ(invert_colors, 1);
    EXPECT_EQ(this->rgb_of_level(0), black);
    EXPECT_EQ(this->rgb_of_level(ncolors - 1), white);
    XmToggleButtonSetState(toggle_invert, True, False);
    invert_armCb(toggle_invert, nullptr, nullptr);
    EXPECT_EQ(invert_colors, 0);
    EXPECT_EQ(this->rgb_of_level(0), white);
}

TYPED_TEST(ControlWindow, FixedContrastFromThePopupAndTheSettingsToggle)
{
    Widget settings = XmCreateToggleButton(controlWindow, const_cast<char *>("fixsettings"), nullptr, 0);
    scoped_global<Widget> toggle(fixsettingstoggleButton, settings);
    scoped_global<int> fix(fix_contrast, 0);
    const Font bold = font_of_list(font_lists[FONT_LABEL]), medium = font_of_list(font_lists[FONT_FIELD]);
    ASSERT_NE(bold, medium);
    struct fix_case {
        Widget caller;
        bool settings_before;
        int fix;
        bool settings_after;
    } cases[] = {
        {child("pushButton10"), false, 1, true},  // "Fix Contrast "
        {child("pushButton11"), true, 0, false},  // "Auto "
        {settings, true, 0, true},                // the toggle changes itself after the callback
        {settings, false, 1, false},
    };
    for (const fix_case &c : cases) {
        SCOPED_TRACE(XtName(c.caller));
        XmToggleButtonSetState(settings, c.settings_before, False);
        fix_contrast_armCb(c.caller, nullptr, nullptr);
        EXPECT_EQ(fix_contrast, c.fix);
        EXPECT_EQ(bool(XmToggleButtonGetState(settings)), c.settings_after);
        EXPECT_EQ(font_of_field(cmin_textField), c.fix ? bold : medium);
        EXPECT_EQ(font_of_field(cmax_textField), c.fix ? bold : medium);
    }
}

TYPED_TEST(ControlWindow, ContrastFieldsTakeTheirNumbers)
{
    scoped_global<int> min_fixed(contrast_min_fixed, 1);
    struct field_case {
        const char *min_text, *max_text;
        bool enter_in_min;
        int min, max, min_fixed_after;
    } cases[] = {
        {"12", "40000", false, 12, 40000, 1},
        {"12.9", "-3.7", false, 12, -3, 1},   // cut toward zero; a minimum above the maximum is kept
        {"abc", "100", false, 0, 100, 1},     // not a number: 0
        {"5", "1e12", false, 5, INT_MAX, 1},  // beyond the range: its end
        {"-1e12", "nan", false, INT_MIN, 0, 1},
        {"7", "8", true, 7, 8, 0},  // Enter in the minimum field frees a fixed minimum
        {"", "", true, 0, 0, 0},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(std::string(c.min_text) + " " + c.max_text);
        XmTextFieldSetString(cmin_textField, const_cast<char *>(c.min_text));
        XmTextFieldSetString(cmax_textField, const_cast<char *>(c.max_text));
        if (c.enter_in_min)
            cmin_activateCb(cmin_textField, nullptr, nullptr);
        else
            cmax_activateCb(cmax_textField, nullptr, nullptr);
        EXPECT_EQ(contrast_min, c.min);
        EXPECT_EQ(contrast_max, c.max);
        EXPECT_EQ(contrast_min_fixed, c.min_fixed_after);
    }
}

TYPED_TEST(ControlWindow, ZoomTogglesSetTheScaleWithoutAnImage)
{
    scoped_global<int> width(image_width, 0), height(image_height, 0);
    scoped_global<int> ww(image_window_width, 600), wh(image_window_height, 600);
    scoped_global<double> scale(scale_factor, 0.3);
    scoped_global<int> fit(fit_to_window, 1);
    // No image to fit: the scale stays.
    image_zoom_armCb(child("pushButton3"), nullptr, nullptr);
    EXPECT_EQ(fit_to_window, 1);
    EXPECT_DOUBLE_EQ(scale_factor, 0.3);
    struct zoom_case {
        const char *toggle;
        int fit;
        double scale;
    } cases[] = {{"pushButton", 0, 1.0}, {"pushButton1", 0, 0.5}, {"pushButton0", 0, 0.25}};
    for (const zoom_case &c : cases) {
        image_zoom_armCb(child(c.toggle), nullptr, nullptr);
        EXPECT_EQ(fit_to_window, c.fit) << c.toggle;
        EXPECT_DOUBLE_EQ(scale_factor, c.scale) << c.toggle;
    }
    image_width = 1000;
    image_height = 500;
    image_zoom_armCb(child("pushButton3"), nullptr, nullptr);
    EXPECT_EQ(fit_to_window, 1);
    EXPECT_NEAR(scale_factor, 0.6, 1e-6);
    // The busy state is over again.
    EXPECT_EQ(field_text(veskworking_text), "");

    XtVaSetValues(controlWindow, XmNuserData, XtPointer(9), nullptr);
    testing::internal::CaptureStderr();
    image_zoom_armCb(controlWindow, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad user data...\n");
    EXPECT_DOUBLE_EQ(scale_factor, 1.0);
}

TYPED_TEST(ControlWindow, MagnifyModeAndFactor)
{
    GC gc = XCreateGC(display, colorscale_window, 0, nullptr);
    scoped_global<GC> magnify(magnify_gc, gc);
    scoped_global<int> mode(magnify_mode, MAGNIFY_PIXELS_VALUES), factor(magnification, 8);
    struct mode_case {
        const char *toggle;
        int mode, line_style;
        bool factors_sensitive;
    } cases[] = {
        {"toggle_values", MAGNIFY_VALUES, LineDoubleDash, false},
        {"toggle_pixels1", MAGNIFY_3D, LineSolid, true},
        {"toggle_pixels", MAGNIFY_PIXELS_VALUES, LineDoubleDash, true},
    };
    for (const mode_case &c : cases) {
        magnify_mode_armCb(child(c.toggle), nullptr, nullptr);
        EXPECT_EQ(magnify_mode, c.mode) << c.toggle;
        XGCValues v;
        XGetGCValues(display, gc, GCLineStyle, &v);
        EXPECT_EQ(v.line_style, c.line_style) << c.toggle;
        EXPECT_EQ(bool(XtIsSensitive(magnification_radioBox)), c.factors_sensitive) << c.toggle;
    }
    const std::pair<Widget, int> factors[] = {
        {toggleButton_Magnification_1, 1},   {toggleButton_Magnification_2, 2},
        {toggleButton_Magnification_4, 4},   {toggleButton_Magnification_8, 8},
        {toggleButton_Magnification_16, 16}, {toggleButton_Magnification_32, 32},
        {toggleButton_Magnification_64, 64}, {toggleButton_Magnification_128, 128},
    };
    for (const auto &f : factors) {
        magnification_armCb(f.first, nullptr, nullptr);
        EXPECT_EQ(magnification, f.second) << XtName(f.first);
    }
    XtVaSetValues(controlWindow, XmNuserData, XtPointer(8), nullptr);
    testing::internal::CaptureStderr();
    magnification_armCb(controlWindow, nullptr, nullptr);
    magnify_mode_armCb(controlWindow, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Got Bad user data...\nBad user data.\n");
    EXPECT_EQ(magnification, 128);
    EXPECT_EQ(magnify_mode, MAGNIFY_PIXELS_VALUES);
    XFreeGC(display, gc);
}

// The image histogram is plotted in its own mapping, even when a Magnify
// histogram left another in force.
TYPED_TEST(ControlWindow, ImageHistogramEntryTakesTheImageMapping)
{
    scoped_global<double> offset(hist_offset, 1000.0), factor(hist_factor, 0.01);
    scoped_global<double> saved_offset(saved_hist_offset, 1.0), saved_factor(saved_hist_factor, 1.0);
    scoped_global<int> cmax(contrast_max, 400);
    scoped_global<int> mode(line_window_mode, LINE_MAGNIFY_HISTOGRAM);
    EXPECT_EQ(image_histogram_plot_end(), 802);
    struct end_case {
        int contrast_max;
        double offset, factor;
        int end;
    } cases[] = {
        {40000, 0.0, 1.0, 65536},  // at most the last bin
        {-9999, 0.0, 1.0, 0},      // no contrast yet
        {100, 17.0, 0.5, 116},
        {2000000000, 0.0, 1.0, 65536},
    };
    for (const end_case &c : cases) {
        contrast_max = c.contrast_max;
        saved_hist_offset = c.offset;
        saved_hist_factor = c.factor;
        EXPECT_EQ(image_histogram_plot_end(), c.end) << c.contrast_max;
    }
    XtUnmanageChild(lineWindow);
    histogram_image_activateCb(child("pushButton15"), nullptr, nullptr);
    EXPECT_EQ(hist_offset, saved_hist_offset);
    EXPECT_EQ(hist_factor, saved_hist_factor);
    EXPECT_EQ(shown_histogram, image_histogram);
    EXPECT_EQ(line_window_mode, LINE_IMAGE_HISTOGRAM);
    EXPECT_TRUE(XtIsManaged(lineWindow));
    XtUnmanageChild(lineWindow);
    histogram_magnify_activateCb(child("pushButton5"), nullptr, nullptr);
    EXPECT_EQ(line_window_mode, LINE_MAGNIFY_HISTOGRAM);
    EXPECT_TRUE(XtIsManaged(lineWindow));
    XtUnmanageChild(lineWindow);
}

TYPED_TEST(ControlWindow, EveryMenuEntryShowsItsWindow)
{
    struct entry_case {
        const char *entry;
        Widget *window;
    } cases[] = {
        {"fileLoadButton", &fc_dialog},     {"fileSaveButton", &saveWindow_form}, {"pushButton15", &lineWindow},
        {"pushButton5", &lineWindow},       {"pushButton27", &infoWindow},        {"pushButton30", &predWindow},
        {"pushButton32", &statWindow},      {"pushButton13", &settingWindow},     {"pushButton7", &propertyWindow},
        {"pushButton6", &backgroundWindow},
    };
    std::vector<entry_case> all(std::begin(cases), std::end(cases));
    for (const char *topic : {"pushButton4", "pushButton2", "pushButton23", "pushButton24", "pushButton25",
                              "pushButton33", "pushButton26", "pushButton104", "pushButton102", "pushButton123",
                              "pushButton124", "pushButton125", "pushButton133"})
        all.push_back({topic, &vesk_helpDialog});
    for (const entry_case &c : all) {
        SCOPED_TRACE(c.entry);
        Widget entry = child(c.entry);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(*c.window, nullptr);
        XtUnmanageChild(*c.window);
        XtCallCallbacks(entry, XmNactivateCallback, nullptr);
        EXPECT_TRUE(XtIsManaged(*c.window));
        EXPECT_TRUE(this->pump([&c] { return TestFixture::viewable(XtWindow(XtParent(*c.window))); }));
        XtUnmanageChild(*c.window);
    }
    EXPECT_EXIT(XtCallCallbacks(child("pushButton14"), XmNactivateCallback, nullptr), ::testing::ExitedWithCode(1),
                "");
}

// The stretch of the colour scale's button-2 drags and wheel steps.
TYPED_TEST(ControlWindow, ColourScaleStretch)
{
    scoped_global<int> levels(ncolors, 64);
    for (int i = 0; i < ncolors; i++) stretch_map[i] = i;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, SCHEME_HEAT);
    auto press = [](unsigned int button, int y) {
        XEvent e = button_event(ButtonPress, button, y);
        c_button_press_func(color_drawingArea, nullptr, &e, nullptr);
    };
    auto release = [](unsigned int button, int y) {
        XEvent e = button_event(ButtonRelease, button, y);
        c_button_release_func(color_drawingArea, nullptr, &e, nullptr);
    };
    auto move = [](int y) {
        XEvent e = motion_event(y);
        c_button2_motion_func(color_drawingArea, nullptr, &e, nullptr);
    };
    auto red_at = [](double position) {
        return static_cast<unsigned short>(std::nearbyint(interp_table(ramp_red, position, ncolors)));
    };
    std::vector<unsigned short> plain;
    for (int i = 0; i < ncolors; i++) plain.push_back(colors[i].red);

    // From the middle row to the top: the middle colour goes to the top and
    // the lower half of the colours spans the whole scale.
    press(Button2, 93);
    move(40);
    move(0);
    EXPECT_EQ(colors[62].red, red_at(31.0));
    EXPECT_EQ(colors[20].red, red_at(10.0));
    EXPECT_EQ(colors[0].red, plain[0]);  // the ends keep their colours
    EXPECT_EQ(colors[63].red, plain[63]);
    // The pointer beyond the scale counts as its edge.
    move(-500);
    EXPECT_EQ(colors[62].red, red_at(31.0));
    release(Button2, 0);
    EXPECT_DOUBLE_EQ(stretch_map[40], 20.0);
    EXPECT_DOUBLE_EQ(stretch_map[63], 63.0);

    // A new scheme drops the stretch; a click without a drag after it keeps
    // the plain table (it does not bring back the last drag's stretch).
    colormap_armCb(toggleButton_Color_Heat, nullptr, nullptr);
    press(Button2, 93);
    release(Button2, 93);
    for (int i = 0; i < ncolors; i++) ASSERT_DOUBLE_EQ(stretch_map[i], i) << i;
    for (int i = 0; i < ncolors; i++) ASSERT_EQ(colors[i].red, plain[i]) << i;

    // A drag that ends on its own row changes nothing.
    press(Button2, 120);
    move(60);
    move(120);
    for (int i = 0; i < ncolors; i++) ASSERT_EQ(colors[i].red, plain[i]) << i;
    release(Button2, 120);

    // A wheel step up is a drag of 10 rows upwards, kept at once; two compose.
    press(Button4, 100);
    release(Button4, 100);
    const double once = stretch_map[30];
    EXPECT_LT(once, 30.0);
    press(Button4, 100);
    release(Button4, 100);
    EXPECT_LT(stretch_map[30], once);
    press(Button5, 100);  // and down again
    release(Button5, 100);
    EXPECT_GT(stretch_map[30], stretch_map[29]);

    // Buttons 1 and 3 do nothing here; others are reported.
    testing::internal::CaptureStderr();
    press(Button1, 10);
    press(Button3, 10);
    press(6, 10);
    release(6, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown button.\nUnknown button...\n");

    // With two levels there is nothing between the ends to move.
    ncolors = 2;
    init_colors(colors, ncolors, pixels, ramp_alpha, ramp_power, SCHEME_GRAY);
    const unsigned short low = colors[0].red, high = colors[1].red;
    press(Button2, 93);
    move(0);
    release(Button2, 0);
    EXPECT_EQ(colors[0].red, low);
    EXPECT_EQ(colors[1].red, high);
    ncolors = levels.saved;
    colormap_armCb(toggleButton_Color_Gray, nullptr, nullptr);
}

// The scale itself: the levels and their value labels in green.
TYPED_TEST(ControlWindow, ColourScaleShowsItsValueLabels)
{
    scoped_global<int> low(contrast_min, 0), high(contrast_max, 100);
    auto green_rows = []() {
        XSync(display, False);
        XImage *img = XGetImage(display, colorscale_window, 0, 0, 80, 187, AllPlanes, ZPixmap);
        std::vector<int> rows;
        for (int y = 0; y < 187 && img; y++)
            for (int x = 0; x < 80; x++)
                if (XGetPixel(img, x, y) == green_pixel) {
                    rows.push_back(y);
                    break;
                }
        if (img) XDestroyImage(img);
        return rows;
    };
    XtCallCallbacks(color_drawingArea, XmNexposeCallback, nullptr);
    const std::vector<int> rows = green_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.front(), 10);  // "100" at the top
    EXPECT_GT(rows.back(), 175);  // "0" at the bottom
    EXPECT_GT(rows.size(), 50u);  // eleven labels
    contrast_min = contrast_max = 0;
    draw_colorscale();
    EXPECT_TRUE(green_rows().empty());
}

TYPED_TEST(ControlWindow, MessagesAndTheBusyField)
{
    XmTextSetString(textwindow, const_cast<char *>(""));
    testing::internal::CaptureStderr();
    post_message("Loading frame.img");
    post_message("300 x 200 pixels");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loading frame.img\n300 x 200 pixels\n");
    char *text = XmTextGetString(textwindow);
    EXPECT_STREQ(text, "Loading frame.img\n300 x 200 pixels\n");
    XtFree(text);
    set_busy(veskworking_text, 1);
    EXPECT_EQ(field_text(veskworking_text), "Working...");
    set_busy(veskworking_text, 0);
    EXPECT_EQ(field_text(veskworking_text), "");
    EXPECT_EQ(find_shell(cmin_textField), XtParent(controlWindow));
    EXPECT_EQ(find_shell(XtParent(controlWindow)), XtParent(controlWindow));
    EXPECT_EQ(find_shell(nullptr), nullptr);
}

// A refusal wider than the message area is shown whole within it, wrapped
// at its blanks: every character lies inside the area's width, over
// several lines, each line but the last ending after a blank; so too once
// the window has grown, over fewer lines. (The area scrolls only up and
// down: a line that ran past its edge would be read only in part.)
TYPED_TEST(ControlWindow, ALongMessageWrapsWithinTheArea)
{
    const std::string refusal =
        "Vesk: frames 6-7 of /data in top.h5 cannot be read: leaf01.h5 holds 9 frames of "
        "images, not 11. HDF5 could not read /data of x.h5: its reading process was killed "
        "by signal 11 (SIGSEGV): the file may be damaged";
    struct width_case {
        Dimension shell_width;
        size_t fewest_lines;
    } cases[] = {{289, 6}, {400, 5}};
    size_t lines_before = SIZE_MAX;
    for (const width_case &c : cases) {
        SCOPED_TRACE("a Control window " + std::to_string(c.shell_width) + " wide");
        XtVaSetValues(XtParent(controlWindow), XmNwidth, c.shell_width, nullptr);
        ASSERT_TRUE(this->pump([&] {
            Dimension w = 0;
            XtVaGetValues(XtParent(controlWindow), XmNwidth, &w, nullptr);
            return w == c.shell_width;
        }));
        XmTextSetString(textwindow, const_cast<char *>(""));
        testing::internal::CaptureStderr();
        post_message(refusal.c_str());
        testing::internal::GetCapturedStderr();
        this->pump([] { return true; });
        Dimension width = 0, margin = 0;
        XtVaGetValues(textwindow, XmNwidth, &width, XmNmarginWidth, &margin, nullptr);
        // Where each character starts (the end of the one before on its
        // line), and the first that breaks the layout.
        std::vector<Position> line_tops;
        long past_edge = -1, inside_word = -1;
        for (size_t i = 0; i <= refusal.size(); i++) {
            Position x = 0, y = 0;
            ASSERT_TRUE(XmTextPosToXY(textwindow, XmTextPosition(i), &x, &y)) << "character " << i << " not shown";
            if (x > Position(width - margin) && past_edge < 0) past_edge = long(i);
            if (line_tops.empty() || y != line_tops.back()) {
                if (!line_tops.empty() && refusal[i - 1] != ' ' && inside_word < 0) inside_word = long(i);
                line_tops.push_back(y);
            }
        }
        EXPECT_EQ(past_edge, -1) << "from this character on the text lies past the area's right edge ("
                                 << width - margin << ")";
        EXPECT_EQ(inside_word, -1) << "a line broken inside a word, before this character";
        EXPECT_GE(line_tops.size(), c.fewest_lines);
        EXPECT_LT(line_tops.size(), lines_before) << "the wider area does not hold longer lines";
        lines_before = line_tops.size();
    }
    XtVaSetValues(XtParent(controlWindow), XmNwidth, 289, nullptr);
}

}  // namespace

}  // namespace test_control_window
