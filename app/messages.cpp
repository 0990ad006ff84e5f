// Messages, busy state and window raising.
#include "app/messages.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/safety.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The message area's working line: 1046 characters, the newline and the zero.
constexpr size_t MESSAGE_LINE_SIZE = 1048;

// What follows the last "/".
std::string last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The extension after one trailing compression suffix is set aside; empty when
// the last component has no ".".
std::string extension_of(const char *path)
{
    std::string name = last_component(path);
    static const char *const suffixes[] = {".Z", ".gz", ".bz", ".bz2"};
    for (const char *s : suffixes) {
        size_t n = strlen(s);
        if (name.size() > n && name.compare(name.size() - n, n, s) == 0) {
            name.erase(name.size() - n);
            break;
        }
    }
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The last component cut at its first ".".
std::string base_without_extension(const char *path)
{
    std::string name = last_component(path);
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void post_message(const char *text)
{
    if (!text) return;
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    if (!standalone) append_message(text);
}

void append_message(const char *text)
{
    if (!text) return;
    // A longer message is cut so that the newline still fits.
    char line[MESSAGE_LINE_SIZE];
    copy_bounded(line, sizeof line - 1, text);
    append_bounded(line, sizeof line, "\n");
    // The Control window's message area joins when the windows exist.
}

void set_busy(Widget status_field, int on)
{
    // "Working..." and the busy cursor come with the windows.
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
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
}

void hide_window(Widget w)
{
    if (w) XtUnmanageChild(w);
}

int matches_predictions_file(const char *image_name)
{
    if (!image_name) return 0;
    std::string ext = extension_of(image_name);
    if (ext == "x" || ext == "vsk") return 0;
    return base_without_extension(image_name) == base_without_extension(pred_filename) ? 1 : 0;
}

void make_icon_pixmap()
{
    if (debug_mode) fprintf(stderr, "Called make_icon_pixmap\n");
    if (!image_shown) return;
    // The thumbnail icon comes with the image window.
}
