// The whole viewer on a private Xvfb, started in a child process (so that
// every test has the program's globals and toolkit to itself) and driven as a
// user would: the pointer moved, buttons pressed and keys typed through XTest,
// the toolkit's own event loop dispatching them.
//
//   xvfb_server x;  x.start(&why, 1280, 1024, VIEWER_FONT_PATH, 24);
//   viewer_result r = run_viewer(x, {"image.img"}, [](viewer_driver &v) {
//       v.type_in(image_xwindow, 10, 10, "100 50\r");
//       v.check(magnify_window_shown(), "the Magnify window shows");
//   });
//   EXPECT_TRUE(r.finished);  EXPECT_EQ(r.report, "");
//
// The scenario runs after the first image has been read and shown. Its
// checks collect failures as text, which the parent test reports; the
// child's standard error is returned too. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "motif_app_fixture.h"
#include "viewer_start.h"
#include "xtest_input.h"
#include "xvfb_fixture.h"

#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "windows/widgets.h"

#include <Xm/Text.h>

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

struct viewer_driver {
    XtAppContext app = nullptr;
    std::string failures;

    void check(bool ok, const std::string &what)
    {
        if (!ok) failures += what + "\n";
    }

    // Dispatches events, timers and exposures until pred holds or the time is up.
    bool until(const std::function<bool()> &pred, double seconds = 30.0)
    {
        return pump_events_until(app, display, pred, seconds);
    }

    // Dispatches what the server has to say now: a few round trips until
    // nothing more arrives.
    void settle()
    {
        for (int quiet = 0; quiet < 3;) {
            XSync(display, False);
            if (XtAppPending(app)) {
                while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
                quiet = 0;
            } else {
                quiet++;
                usleep(5000);
            }
        }
    }

    // Lets the toolkit run for a while (timers).
    void wait(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        until([&] { return std::chrono::steady_clock::now() > end; }, seconds + 1.0);
    }

    // The pointer and keyboard, through XTest; what the server answers is
    // dispatched after each event.
    xtest_input input()
    {
        return xtest_input{display, [this] { settle(); }};
    }

    void move_to(Window w, int x, int y) { input().move_to(w, x, y); }
    void button(int number, bool down) { input().button(number, down); }
    void click(Window w, int x, int y, int number) { input().click(w, x, y, number); }

    // A drag with the button held from (x0, y0) to (x1, y1) in steps.
    void drag(Window w, int x0, int y0, int x1, int y1, int number, int steps = 8)
    {
        input().drag(w, x0, y0, x1, y1, number, steps);
    }

    void key(KeySym sym, bool shift = false) { input().key(sym, shift); }

    // Types text with the pointer over (x, y) of the window, which then has
    // the keyboard (no window manager: the focus follows the pointer).
    void type_in(Window w, int x, int y, const std::string &text)
    {
        move_to(w, x, y);
        input().type(text);
    }

    // The window's pixels as the server holds them, row by row.
    std::vector<unsigned long> grab(Window w, int width, int height)
    {
        std::vector<unsigned long> out;
        XSync(display, False);
        XImage *image = XGetImage(display, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(size_t(width) * size_t(height));
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) out.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return out;
    }
};

// What the message area says now.
inline std::string message_area()
{
    char *t = textwindow ? XmTextGetString(textwindow) : nullptr;
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

// The last lines of a text, for a failure's report.
inline std::string tail(const std::string &text)
{
    constexpr size_t SHOWN = 800;
    return text.size() > SHOWN ? "..." + text.substr(text.size() - SHOWN) : text;
}

// How often the text holds what.
inline size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Raises the top-level window that holds the widget.
inline void raise_shell_of(Widget w)
{
    while (w && !XtIsShell(w)) w = XtParent(w);
    if (w && XtIsRealized(w)) XRaiseWindow(display, XtWindow(w));
}

// A click of button 1 dx pixels inside the widget's left edge, half way
// down, on the screen, with its window raised first.
inline void click_widget(viewer_driver &v, Widget w, int dx = 6)
{
    raise_shell_of(w);
    v.settle();
    Position rx = 0, ry = 0;
    Dimension height = 0;
    XtVaGetValues(w, XmNheight, &height, nullptr);
    XtTranslateCoords(w, Position(dx), Position(height / 2), &rx, &ry);
    v.click(DefaultRootWindow(display), rx, ry, 1);
}

struct viewer_result {
    bool finished = false;  // the scenario ran to its end
    int status = -1;        // the child's exit status (-1: killed after the time limit)
    std::string report;     // the scenario's failures, empty when all held
    std::string err;        // the viewer's standard error
};

// Runs the viewer with the arguments (after "-display SERVER -nofp") and the
// scenario in a child process, at most `seconds`.
inline viewer_result run_viewer(const xvfb_server &server, const std::vector<std::string> &arguments,
                                const std::function<void(viewer_driver &)> &scenario, int seconds = 120)
{
    const child_result child = run_in_child(
        [&] {
            std::vector<std::string> words = {"-nofp"};
            words.insert(words.end(), arguments.begin(), arguments.end());
            viewer_driver v;
            std::string why;
            v.app = start_viewer(server.display_name, words, first_load::now, &why);
            v.check(v.app != nullptr, why);
            if (v.app) v.settle();
            if (v.failures.empty()) scenario(v);
            return v.failures;
        },
        seconds, true);
    viewer_result result;
    result.status = child.status;
    result.finished = child.finished;
    result.report = child.text;
    if (child.status == -1) result.report += "the viewer did not finish within the time limit\n";
    result.err = child.err;
    if (!result.finished)
        result.report += "the viewer ended early (status " + std::to_string(result.status) + "):\n" + result.err;
    return result;
}
