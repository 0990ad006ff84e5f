// The viewer started in this process on a private Xvfb, as the program starts
// it (options, visual, colours, fonts, every window, display initialisation),
// driven through XTest as a user would: pointer moves, clicks and typing go
// through the server to the widgets. The event loop runs in the test, until a
// condition holds (with a generous bound).
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/display_init.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/label_pixmaps.h"
#include "windows/properties_window.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "viewer_start.h"
#include "xtest_input.h"
#include "xvfb_fixture.h"

#include <X11/Shell.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

struct running_viewer {
    xvfb_server server;
    XtAppContext app = nullptr;
    std::string why;
    xtest_input input;

    // Whether the server takes synthetic input (the XTest extension).
    bool xtest_available() const
    {
        int event_base, error_base, major, minor;
        return display && XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
    }

    // Starts the server and the viewer with these options (after "vesk");
    // the tests load what they need themselves.
    bool start(const std::vector<std::string> &options, int screen_depth = 24)
    {
        if (!server.start(&why, 1280, 1024, VIEWER_FONT_PATH, screen_depth)) return false;
        std::vector<std::string> words = {"-nofp"};
        words.insert(words.end(), options.begin(), options.end());
        app = start_viewer(server.display_name, words, first_load::left_out, &why);
        if (!app) return false;
        standalone = 0;
        input.dpy = display;
        input.settle = [this] { settle(); };
        settle();
        return true;
    }

    // Runs the event loop until the condition holds; false after the bound.
    bool pump_until(const std::function<bool()> &done, double seconds = 20.0)
    {
        return pump_events_until(app, display, done, seconds);
    }

    // Everything the server has to say so far is handled.
    void settle()
    {
        XSync(display, False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    }

    // The pointer to (x, y) of the screen.
    bool move(int x, int y)
    {
        settle();
        input.move_root(x, y);
        return true;
    }

    // Button `number` pressed or let go where the pointer is.
    bool button(int number, bool down)
    {
        input.button(number, down);
        return true;
    }

    // Keys by their names ("Home", "minus", "BackSpace"), one after the other.
    bool keys(const std::vector<std::string> &names)
    {
        settle();
        for (const std::string &name : names)
            if (!input.key(name.c_str())) return false;
        return true;
    }

    // The middle of a widget on the screen.
    static void centre_of(Widget w, int *x, int *y)
    {
        Position rx = 0, ry = 0;
        Dimension width = 0, height = 0;
        XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
        XtTranslateCoords(w, Position(width / 2), Position(height / 2), &rx, &ry);
        *x = rx;
        *y = ry;
    }

    bool click(Widget w)
    {
        int x, y;
        centre_of(w, &x, &y);
        settle();
        input.click_root(x, y);
        return true;
    }

    // Clicks into the field, empties it and types the text, then the key
    // named `then` (e.g. "Return") unless it is null.
    bool type_into(Widget field, const std::string &text, const char *then = "Return")
    {
        if (!click(field) || !keys({"End"})) return false;
        char *old = XmTextFieldGetString(field);
        const size_t n = old ? strlen(old) : 0;
        XtFree(old);
        for (size_t i = 0; i < n; i++)
            if (!input.key(XK_BackSpace)) return false;
        if (!input.type(text)) return false;
        return !then || keys({then});
    }

    // Shows a dialog as its menu entry does and waits until it is on the screen.
    bool show(Widget top)
    {
        raise_window(top);
        return pump_until([&] {
            XWindowAttributes a;
            return XtIsRealized(top) && XGetWindowAttributes(display, XtWindow(top), &a) &&
                   a.map_state == IsViewable;
        });
    }

    // Moves the pointer out of every window of the viewer.
    bool park_pointer() { return move(1270, 1015); }

    static std::string text_of(Widget w)
    {
        char *t = XmTextFieldGetString(w);
        std::string s = t ? t : "";
        XtFree(t);
        return s;
    }

    // The program keeps its widgets and connection to the end; a test suite
    // leaves none of them behind for the suites after it.
    void forget()
    {
        image_pixmap = 0;
        image_xwindow = 0;
        image_drawable = 0;
        image_gc = nullptr;
        magnify_xwindow = 0;
        line_xwindow = 0;
        colorscale_window = 0;
        use_pixmap = 0;
        magnify_pixmap = 0;
        magnify_gc = nullptr;
        magnify_drawable = 0;
        for (label_glyph_set *g : {&glyphs_text, &glyphs_numbers, &glyphs_digits, &glyphs_rings})
            *g = label_glyph_set{};
        for (Widget *w : {&vesk_helpDialog,
                          &settingWindow,
                          &propertyWindow,
                          &lineWindow,
                          &controlWindow,
                          &magnifyWindow,
                          &fc_dialog,
                          &backgroundWindow,
                          &saveWindow_form,
                          &infoWindow,
                          &predWindow,
                          &statWindow,
                          &imageWindow,
                          &main_shell,
                          &top_level,
                          &image_drawingArea,
                          &line_drawingArea,
                          &magnify_drawingArea,
                          &color_drawingArea,
                          &theta_textField,
                          &distance_textField,
                          &wavelength_textField,
                          &beam_x_textField,
                          &beam_y_textField,
                          &pixelsize_textField,
                          &twotheta_horiz_toggleButton,
                          &twotheta_vert_toggleButton,
                          &ovf_textField,
                          &unf_textField,
                          &lw_textField,
                          &showovftoggleButton,
                          &showunftoggleButton,
                          &weakdatatoggleButton,
                          &smallspotstoggleButton,
                          &fixsettingstoggleButton,
                          &fixsettingstoggleButton1,
                          &fixsettingstoggleButton2,
                          &fixsettingstoggleButton3,
                          &fixsettingstoggleButton4,
                          &fixsettingstoggleButton5,
                          &toggle_beam_center_mm,
                          &toggle_beam_center_pixels})
            *w = nullptr;
        for (int i = 0; i < FONT_COUNT; i++) {
            font_structs[i] = nullptr;
            font_lists[i] = nullptr;
        }
        for (label_pixmap_entry &e : widget_label_pixmaps) e.pixmap = None;
        display = nullptr;
        visual = default_visual = nullptr;
        depth = default_depth = 0;
        colormap = 0;
        direct_pixels = 0;
        cylinder_axis = CYLINDER_HORIZONTAL;  // as the program starts, before display initialisation
        reset_startup_values();
        standalone = 0;
    }
};

// Whether the rectangle (x, y, width, height) of the window shows the text in
// the font, ink in `ink` on any other colour.
inline bool window_shows_text(Window window, XFontStruct *font, const std::string &text, unsigned long ink, int x,
                              int y, int width, int height)
{
    if (!font || text.empty()) return false;
    const int n = int(text.size());
    const int w = XTextWidth(font, text.c_str(), n), h = font->ascent + font->descent;
    Pixmap p = XCreatePixmap(display, DefaultRootWindow(display), unsigned(w), unsigned(h), 1);
    XGCValues v;
    v.foreground = 0;
    v.font = font->fid;
    GC gc = XCreateGC(display, p, GCForeground | GCFont, &v);
    XFillRectangle(display, p, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(display, gc, 1);
    XDrawString(display, p, gc, 0, font->ascent, text.c_str(), n);
    XImage *glyphs = XGetImage(display, p, 0, 0, unsigned(w), unsigned(h), 1, XYPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, p);
    XImage *shot = XGetImage(display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    bool found = false;
    if (glyphs && shot) {
        std::vector<char> mask(size_t(w) * h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) mask[size_t(j) * w + i] = XGetPixel(glyphs, i, j) != 0;
        for (int sy = 0; sy + h <= height && !found; sy++)
            for (int sx = 0; sx + w <= width && !found; sx++) {
                bool same = true;
                for (int j = 0; j < h && same; j++)
                    for (int i = 0; i < w && same; i++)
                        same = (XGetPixel(shot, sx + i, sy + j) == ink) == bool(mask[size_t(j) * w + i]);
                found = same;
            }
    }
    if (glyphs) XDestroyImage(glyphs);
    if (shot) XDestroyImage(shot);
    return found;
}

// A test suite whose tests share one running viewer and one scratch folder.
class viewer_suite : public ::testing::Test {
protected:
    inline static running_viewer *viewer = nullptr;
    inline static scratch_dir dir{scratch_dir::none};

    // From SetUpTestSuite: the folder, then the viewer with these options
    // (why it could not start is kept for the tests to report).
    static void start_viewer(const std::vector<std::string> &options, int screen_depth = 24)
    {
        if (!xvfb_available()) return;
        if (!dir) dir = scratch_dir();
        viewer = new running_viewer;
        viewer->start(options, screen_depth);
    }
    static void end_viewer()
    {
        if (viewer) viewer->forget();
        delete viewer;
        viewer = nullptr;
        dir.remove();
    }
    // From SetUp: skipped without Xvfb; fails when the viewer did not start or
    // its server takes no synthetic input.
    void require_viewer()
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(viewer->app) << viewer->why;
        ASSERT_TRUE(viewer->xtest_available()) << "the server has no XTest extension";
    }
    static Widget child(Widget parent, const char *name)
    {
        return XtNameToWidget(parent, (std::string("*") + name).c_str());
    }
};
