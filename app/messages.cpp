// Messages, busy state and window raising.
#include "app/messages.h"

#include "app/cursors.h"
#include "app/display_init.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/strings.h"

#include "common/window_hooks.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/display.h"
#include "windows/frame.h"
#include "windows/settings_window.h"
#include "windows/statistics_window.h"
#include "windows/widgets.h"

#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The message area's working line: 1046 characters, the newline and the zero.
constexpr size_t MESSAGE_LINE_SIZE = 1048;
// Of a longer message, the area keeps at most this much of its beginning and
// the rest from its end, where a message says why.
constexpr size_t MESSAGE_LINE_HEAD = (MESSAGE_LINE_SIZE - 2) / 4;

// Lines appended since the area was last measured.
size_t lines_since_trim = 0;

// Keeps the area to its last MESSAGE_AREA_LINES lines once it has grown by
// MESSAGE_AREA_SLACK more: a viewer that runs for days of collection must not
// grow with every load. Measured on the widget's own text, whoever set it.
void trim_message_area()
{
    lines_since_trim = 0;
    char *text = XmTextGetString(textwindow);
    if (!text) return;
    const size_t cut = message_area_cut(text, strlen(text), MESSAGE_AREA_LINES);
    if (cut > 0) {
        XmTextSetString(textwindow, text + cut);
        const XmTextPosition end = XmTextGetLastPosition(textwindow);
        XmTextSetInsertionPosition(textwindow, end);
        XmTextShowPosition(textwindow, end);
    }
    XtFree(text);
}

}  // namespace

size_t message_area_cut(const char *text, size_t length, size_t keep_lines)
{
    // Counted from the end: the newline that ends the last line is not a
    // line break before another line.
    size_t lines = 0;
    size_t i = length;
    if (i > 0 && text[i - 1] == '\n') i--;
    while (i > 0) {
        if (text[i - 1] == '\n' && ++lines == keep_lines) return i;
        i--;
    }
    return 0;
}

namespace {

int magnify_window_shown() { return magnifyWindow && XtIsManaged(magnifyWindow) ? 1 : 0; }
int image_window_shown() { return imageWindow && XtIsManaged(imageWindow) ? 1 : 0; }

// The Statistics window, when shown, follows the Magnify window's centre.
void statistics_follow_magnify(int x, int y)
{
    if (statWindow && XtIsManaged(statWindow) && marimage.data) update_statistics_window(marimage.data, x, y, 0);
}

}  // namespace

void install_window_hooks()
{
    hooks.append_message = append_message;
    hooks.magnify_shown = magnify_window_shown;
    hooks.magnify_moved_to = statistics_follow_magnify;
    hooks.image_window_shown = image_window_shown;
}

void append_message(const char *text)
{
    if (!text) return;
    // The area's font is of Latin-1: each character of the text becomes its
    // one byte there, or its escape. A message longer than the line loses
    // the middle, between characters and escapes, never its end.
    std::string line = latin1_lines_within(text, MESSAGE_LINE_SIZE - 2, MESSAGE_LINE_HEAD);
    line += '\n';
    if (!textwindow) return;
    XmTextInsert(textwindow, XmTextGetLastPosition(textwindow), &line[0]);
    for (const char *p = line.c_str(); (p = strchr(p, '\n')) != nullptr; p++) lines_since_trim++;
    if (lines_since_trim >= MESSAGE_AREA_SLACK) trim_message_area();
}

void set_busy(Widget status_field, int on)
{
    // Frames of a movie follow one another without the busy cursor.
    if (movie_forward_running || movie_reverse_running) return;
    if (standalone || !display) return;
    if (status_field) XmTextFieldSetString(status_field, const_cast<char *>(on ? "Working..." : ""));
    // The Help, Info and Statistics windows never show it.
    Widget *const dialogs[] = {&lineWindow,    &predWindow,      &fc_dialog,       &propertyWindow,
                               &settingWindow, &saveWindow_form, &backgroundWindow};
    const Window control = controlWindow && XtIsRealized(controlWindow) ? XtWindow(controlWindow) : 0;
    if (on) {
        if (image_xwindow) XDefineCursor(display, image_xwindow, busy_cursor);
        if (magnify_xwindow) XDefineCursor(display, magnify_xwindow, busy_cursor);
        if (control) XDefineCursor(display, control, busy_cursor);
        for (Widget *w : dialogs)
            if (*w && XtIsManaged(*w) && XtIsRealized(*w)) XDefineCursor(display, XtWindow(*w), busy_cursor);
    } else {
        if (image_xwindow) XDefineCursor(display, image_xwindow, cross_cursor);
        if (magnify_xwindow) XDefineCursor(display, magnify_xwindow, cross_cursor);
        if (control) XUndefineCursor(display, control);
        for (Widget *w : dialogs)
            if (*w && XtIsManaged(*w) && XtIsRealized(*w)) XUndefineCursor(display, XtWindow(*w));
    }
    XFlush(display);
}

void raise_window(Widget w)
{
    if (!w) return;
    if (!XtIsManaged(w)) XtManageChild(w);
    Widget shell = XtParent(w);
    if (!shell || !XtIsRealized(shell)) return;
    Display *dpy = XtDisplay(shell);
    Window win = XtWindow(shell);
    XMapWindow(dpy, win);
    XRaiseWindow(dpy, win);
    activate_window(dpy, win);
}

void set_window_title(Widget shell, const char *title)
{
    if (!shell || !title) return;
    const std::string latin1 = latin1_text(title);
    XtVaSetValues(shell, XmNtitle, latin1.c_str(), XmNtitleEncoding, XA_STRING, nullptr);
    if (!XtIsRealized(shell)) return;
    Display *dpy = XtDisplay(shell);
    const std::string utf8 = said_text(title);
    XChangeProperty(dpy, XtWindow(shell), XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(utf8.data()), int(utf8.size()));
}

void activate_window(Display *dpy, Window w)
{
    if (!dpy || !w) return;
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager or the user's own action
    ev.xclient.data.l[1] = 0;  // no timestamp
    ev.xclient.data.l[2] = 0;  // no currently active window
    XSendEvent(dpy, RootWindow(dpy, screen_number), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

void hide_window(Widget w)
{
    if (w) XtUnmanageChild(w);
}
