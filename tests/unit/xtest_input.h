// The one input driver of the GUI unit tests: pointer moves, buttons and keys
// sent through XTest on the test's own connection, so that they travel
// through the server to the widgets as a user's would. After each event the
// caller's settle() dispatches what the server answered (the toolkit must
// see a press before its release).
//
//   xtest_input in{display, [] { settle(); }};
//   in.click(XtWindow(w), 5, 5);
//   in.type("1.5\r");
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <string>

struct xtest_input {
    Display *dpy = nullptr;
    std::function<void()> settle;

    void after()
    {
        XFlush(dpy);
        if (settle) settle();
    }

    // To (x, y) of the screen.
    void move_root(int x, int y)
    {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
        after();
    }

    // To (x, y) of the window.
    void move_to(Window w, int x, int y)
    {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
        move_root(rx, ry);
    }

    void button(int number, bool down)
    {
        XTestFakeButtonEvent(dpy, unsigned(number), down ? True : False, CurrentTime);
        after();
    }

    void click_root(int x, int y, int number = 1)
    {
        move_root(x, y);
        button(number, true);
        button(number, false);
    }

    void click(Window w, int x, int y, int number = 1)
    {
        move_to(w, x, y);
        button(number, true);
        button(number, false);
    }

    // A drag with the button held from (x0, y0) to (x1, y1) in steps.
    void drag(Window w, int x0, int y0, int x1, int y1, int number = 1, int steps = 8)
    {
        move_to(w, x0, y0);
        button(number, true);
        for (int i = 1; i <= steps; i++) move_to(w, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        button(number, false);
    }

    // A key pressed and released; with Shift held around it when asked.
    // False when the server's keyboard has no key for the symbol.
    bool key(KeySym sym, bool shift = false)
    {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) return false;
        const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
        after();
        return true;
    }

    // A key held down or let go (a modifier around a click, say).
    bool key_state(KeySym sym, bool down)
    {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) return false;
        XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
        after();
        return true;
    }

    // A key by its name ("Return", "BackSpace", "Home", "minus").
    bool key(const char *name, bool shift = false)
    {
        const KeySym sym = XStringToKeysym(name);
        return sym != NoSymbol && key(sym, shift);
    }

    // Types printable text as a user does, Shift held for the characters
    // that need it; "\r" and "\n" press Return, "\t" Tab, "\b" BackSpace.
    bool type(const std::string &text)
    {
        for (char c : text) {
            KeySym sym = c == '\r' || c == '\n' ? XK_Return
                         : c == '\t'            ? XK_Tab
                         : c == '\b'            ? XK_BackSpace
                                                : KeySym(c & 0xff);
            const KeyCode code = XKeysymToKeycode(dpy, sym);
            if (code == 0) return false;
            // The key's unshifted symbol differs for capitals and the upper row.
            const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
            if (!key(sym, shift)) return false;
        }
        return true;
    }
};
