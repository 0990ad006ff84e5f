// Magnify-window handlers not built yet: pointer and size changes. They do
// nothing.
#include "windows/magnify_window.h"

// Empty event handlers with the four-argument signature Xt expects, so the Magnify window's code
// can name them and link. Each ignores its widget, client data, event and dispatch flag, and
// leaves all state as it was.
void magnifyWindow_resizeCallback(Widget, XtPointer, XEvent *, Boolean *) {}
void m_button_press_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_button_release_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_button1_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_button2_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_button3_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_motion_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_enter_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
void m_leave_win_func(Widget, XtPointer, XEvent *, Boolean *) {}
