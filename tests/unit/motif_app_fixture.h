// A Motif application (class "Vesk") on a private Xvfb for tests of widgets,
// resource converters and pixmaps, plus a reader of compound strings.
#pragma once

#include <gtest/gtest.h>

#include "xvfb_fixture.h"

#include <Xm/Xm.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

#include <chrono>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

struct motif_app {
    XtAppContext app = nullptr;
    Widget shell = nullptr;

    bool open(const std::string &display_name)
    {
        std::string name = "vesk_unit_tests", opt = "-display";
        std::string disp = display_name;
        char *argv[] = {&name[0], &opt[0], &disp[0], nullptr};
        int argc = 3;
        shell = XtOpenApplication(&app, "Vesk", nullptr, 0, &argc, argv, nullptr, applicationShellWidgetClass,
                                  nullptr, 0);
        return shell != nullptr;
    }

    Display *dpy() const { return XtDisplay(shell); }

    ~motif_app()
    {
        if (app) {
            if (shell) XtDestroyWidget(shell);
            XtDestroyApplicationContext(app);  // also closes the display
        }
    }
};

// The event loop of the GUI tests: dispatches the toolkit's events and
// timers, and its work procedures when nothing else waits (as the program's
// own loop does), until done() holds; at most `seconds` scaled by the
// timeout factor, a bound that only ends a wait whose condition never comes.
template <typename Done> bool pump_events_until(XtAppContext app, Display *dpy, Done done, double seconds = 10.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(seconds));
    for (;;) {
        XSync(dpy, False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        // Nothing more for now: wait a moment for the server, a timer or a work procedure.
        bool ticked = false;
        XtAppAddTimeOut(
            app, 5, [](XtPointer flag, XtIntervalId *) { *static_cast<bool *>(flag) = true; }, &ticked);
        while (!ticked) XtAppProcessEvent(app, XtIMAll);
    }
}

// Runs idle() (a suite's own dispatch of the toolkit's events) until done()
// holds, for at most 10 s scaled by the timeout factor.
template <typename Idle, typename Done> bool pump_until(Idle idle, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(scaled_seconds(10.0));
    for (;;) {
        idle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(5000);
    }
}

// A text field's text, and text typed over it as the program would set it.
inline std::string field_text(Widget w)
{
    if (!w) return "(no field)";
    char *t = XmTextFieldGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

inline void set_field_text(Widget w, const std::string &text)
{
    XmTextFieldSetString(w, const_cast<char *>(text.c_str()));
}

// Enter in a text field: its activate action, as the Return key runs it.
inline void press_enter(Widget field)
{
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xkey.type = KeyPress;
    e.xkey.display = XtDisplay(field);
    e.xkey.window = XtWindow(field);
    XtCallActionProc(field, "activate", &e, nullptr, 0);
}

// A button pressed with the pointer: its activate callbacks.
inline void press(Widget button)
{
    XmPushButtonCallbackStruct cbs;
    memset(&cbs, 0, sizeof cbs);
    cbs.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &cbs);
}

// The components of a compound string as short words: "L" and "R" for
// each change of direction, "text" or "text[tag]" for text, "|" for a separator, "\t" for
// a tab. Tags that name the default character set (Motif reports the
// locale's, such as "UTF-8", for text created with the default tag) are left out.
inline std::string default_charset_tag()
{
    XmString probe = XmStringCreate(const_cast<char *>("x"), const_cast<char *>(XmSTRING_DEFAULT_CHARSET));
    std::string tag;
    XmStringContext context;
    if (probe && XmStringInitContext(&context, probe)) {
        for (;;) {
            unsigned int length = 0;
            XtPointer value = nullptr;
            XmStringComponentType type = XmStringGetNextTriple(context, &length, &value);
            if (type == XmSTRING_COMPONENT_TAG && value)
                tag.assign(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), length));
            XtFree(static_cast<char *>(value));
            if (type == XmSTRING_COMPONENT_END || type == XmSTRING_COMPONENT_TEXT) break;
        }
        XmStringFreeContext(context);
    }
    XmStringFree(probe);
    return tag;
}

inline std::vector<std::string> xmstring_components(XmString s)
{
    static const std::string default_tag = default_charset_tag();
    std::vector<std::string> out;
    XmStringContext context;
    if (!s || !XmStringInitContext(&context, s)) return {"<unreadable>"};
    std::string tag, direction;
    for (;;) {
        unsigned int length = 0;
        XtPointer value = nullptr;
        XmStringComponentType type = XmStringGetNextTriple(context, &length, &value);
        if (type == XmSTRING_COMPONENT_END) {
            XtFree(static_cast<char *>(value));
            break;
        }
        std::string v = value ? std::string(static_cast<const char *>(value), length) : std::string();
        if (!v.empty() && v.back() == '\0') v.pop_back();
        switch (type) {
        case XmSTRING_COMPONENT_DIRECTION:
        case XmSTRING_COMPONENT_LAYOUT_PUSH: {
            // Motif restates the direction at each segment; only changes count.
            const char *d = value && *static_cast<unsigned char *>(value) == XmSTRING_DIRECTION_R_TO_L ? "R" : "L";
            if (direction != d) out.push_back(d);
            direction = d;
            break;
        }
        case XmSTRING_COMPONENT_TAG:
            tag = (v == XmFONTLIST_DEFAULT_TAG || v.empty() || v == default_tag) ? "" : v;
            break;
        case XmSTRING_COMPONENT_TEXT:
        case XmSTRING_COMPONENT_LOCALE_TEXT: out.push_back(tag.empty() ? v : v + "[" + tag + "]"); break;
        case XmSTRING_COMPONENT_SEPARATOR: out.push_back("|"); break;
        case XmSTRING_COMPONENT_TAB: out.push_back("\t"); break;
        default: break;
        }
        XtFree(static_cast<char *>(value));
    }
    XmStringFreeContext(context);
    return out;
}
