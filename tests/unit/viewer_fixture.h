// The whole interactive viewer in the test process, on a private Xvfb: the
// toolkit, the options, every window and the display initialisation, as the
// program starts them, without the event loop. The tests find widgets by
// name, press buttons and toggles through the toolkit's own actions, type
// into fields, and pump the event loop until a condition holds.
//
//   class MyWindows : public viewer_test {};
//   TEST_P(MyWindows, ...) { press("*pushButton16"); ... }
//   INSTANTIATE_TEST_SUITE_P(Depth, MyWindows, ::testing::Values(24, 8));
//
// One viewer runs per process (the program's globals allow no second one):
// the suite opens it for the first depth it meets and skips the others when
// all depths run in one process; ctest runs each parameter of a suite in a
// process of its own, so every depth runs there (and a skipped test shows
// as skipped).
#pragma once

#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"
#include "motif_app_fixture.h"
#include "viewer_start.h"
#include "xvfb_fixture.h"

#include <Xm/Xm.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstring>
#include <string>
#include <unistd.h>

class viewer_test : public ::testing::TestWithParam<int> {
protected:
    static xvfb_server *server;
    static XtAppContext app;
    static int opened_depth;
    static std::string why;

    static void open(int screen_depth)
    {
        if (opened_depth != 0 || !xvfb_available()) return;
        opened_depth = screen_depth;
        server = new xvfb_server;
        if (!server->start(&why, 1600, 1200, VIEWER_FONT_PATH, screen_depth)) return;
        // Xvfb has its fonts from the command line: no font path to set.
        app = start_viewer(server->display_name, {"-nofp"}, first_load::in_event_loop, &why);
        if (app) settle();
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        open(GetParam());
        if (opened_depth != GetParam())
            GTEST_SKIP() << "the viewer runs at depth " << opened_depth << " in this process; run this test alone";
        ASSERT_NE(app, nullptr) << why;
    }

    // Dispatches the toolkit's events until done() holds, at most `rounds`
    // rounds of 10 ms (10 s by default). The first load waits as a work
    // procedure and runs here too.
    template <typename Done> static bool pump(Done done, int rounds = 1000)
    {
        return pump_events_until(app, display, done, rounds * 0.01);
    }
    // Everything the server has to say so far is handled.
    static void settle()
    {
        int rounds = 0;
        pump([&rounds] { return ++rounds > 3; });
    }

    // A widget by its path of names below a window's top container, as the
    // toolkit finds it ("*pushButton16").
    static Widget find(Widget window, const char *path)
    {
        Widget w = window ? XtNameToWidget(window, path) : nullptr;
        EXPECT_NE(w, nullptr) << path;
        return w;
    }

    // An event for the toolkit's actions: a button press of button 1 on w.
    static XEvent press_event(Widget w)
    {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xbutton.type = ButtonPress;
        e.xbutton.display = display;
        e.xbutton.window = XtWindow(w);
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        return e;
    }

    // Presses a push button as a click does: arm, activate, disarm.
    static void press(Widget w)
    {
        ASSERT_NE(w, nullptr);
        XEvent e = press_event(w);
        XtCallActionProc(w, "ArmAndActivate", &e, nullptr, 0);
        settle();
    }

    // Clicks a toggle as a click (or the space bar) does: its arm callback
    // runs first, before the state changes, then the new state is taken.
    static void click_toggle(Widget w)
    {
        ASSERT_NE(w, nullptr);
        XEvent e = press_event(w);
        XtCallActionProc(w, "ArmAndActivate", &e, nullptr, 0);
        settle();
    }

    static void type_into(Widget field, const std::string &text)
    {
        ASSERT_NE(field, nullptr);
        XmTextFieldSetString(field, const_cast<char *>(text.c_str()));
    }

    static std::string text_of(Widget w)
    {
        if (!w) return "<no widget>";
        char *t = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
        std::string s = t ? t : "";
        XtFree(t);
        return s;
    }

    static bool is_set(Widget toggle) { return toggle && XmToggleButtonGetState(toggle); }
    static bool sensitive(Widget w) { return w && XtIsSensitive(w); }
    static bool shown(Widget w) { return w && XtIsManaged(w); }

    // The window's title of the main shell (the loaded image's name).
    static std::string main_title()
    {
        char *title = nullptr;
        if (main_shell) XtVaGetValues(main_shell, XmNtitle, &title, nullptr);
        return title ? title : "";
    }
};

inline xvfb_server *viewer_test::server = nullptr;
inline XtAppContext viewer_test::app = nullptr;
inline int viewer_test::opened_depth = 0;
inline std::string viewer_test::why;
