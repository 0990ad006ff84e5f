// The event-handler table of display initialisation.
#include "app/event_handlers.h"

#include "common/display_state.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/image_window.h"
#include "windows/line_window.h"
#include "windows/magnify_window.h"
#include "windows/properties_window.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"

// Ties each X event the display reacts to, by widget and event mask, to the function that handles
// it, and registers those ties with Xt. Each row holds the address of a global Widget and not its
// value, so the table can be filled in at compile time, before the widgets exist.
// add_event_handlers reads the globals when it is called, so a window has to be built before that
// call for its rows to take effect. In the image, Magnify and line areas a drag with button 1
// matches both the Button1MotionMask row and the PointerMotionMask row, so both handlers run for
// it.
const event_binding display_event_handlers[DISPLAY_EVENT_HANDLER_COUNT] = {
    {&imageWindow, StructureNotifyMask, imageWindow_resizeCallback},
    {&magnifyWindow, StructureNotifyMask, magnifyWindow_resizeCallback},
    {&lineWindow, StructureNotifyMask, lineWindow_resizeCallback},
    {&image_drawingArea, ButtonPressMask, i_button_press_func},
    {&image_drawingArea, ButtonReleaseMask, i_button_release_func},
    {&image_drawingArea, Button1MotionMask, i_button1_motion_func},
    {&image_drawingArea, Button2MotionMask, i_button2_motion_func},
    {&image_drawingArea, Button3MotionMask, i_button3_motion_func},
    {&image_drawingArea, PointerMotionMask, i_motion_func},
    {&image_drawingArea, LeaveWindowMask, i_leave_win_func},
    {&image_drawingArea, ExposureMask, i_expose_func},
    {&image_drawingArea, KeyPressMask, i_keypress_win_func},
    {&main_shell, StructureNotifyMask, toplevel_map_func},
    {&magnify_drawingArea, ButtonPressMask, m_button_press_func},
    {&magnify_drawingArea, KeyPressMask, i_keypress_win_func},
    {&magnify_drawingArea, ButtonReleaseMask, m_button_release_func},
    {&magnify_drawingArea, Button1MotionMask, m_button1_motion_func},
    {&magnify_drawingArea, Button2MotionMask, m_button2_motion_func},
    {&magnify_drawingArea, ExposureMask, m_expose_func},
    {&magnify_drawingArea, Button3MotionMask, m_button3_motion_func},
    {&color_drawingArea, Button1MotionMask, c_button1_motion_func},
    {&color_drawingArea, Button2MotionMask, c_button2_motion_func},
    {&color_drawingArea, Button3MotionMask, c_button3_motion_func},
    {&color_drawingArea, ButtonPressMask, c_button_press_func},
    {&color_drawingArea, ButtonReleaseMask, c_button_release_func},
    {&line_drawingArea, Button1MotionMask, l_button1_motion_func},
    {&line_drawingArea, Button2MotionMask, l_button2_motion_func},
    {&line_drawingArea, Button3MotionMask, l_button3_motion_func},
    {&line_drawingArea, ButtonPressMask, l_button_press_func},
    {&line_drawingArea, ButtonReleaseMask, l_button_release_func},
    {&line_drawingArea, KeyPressMask, l_keypress_win_func},
    {&line_drawingArea, PointerMotionMask, l_motion_func},
    {&magnify_drawingArea, PointerMotionMask, m_motion_func},
    {&magnify_drawingArea, EnterWindowMask, m_enter_win_func},
    {&magnify_drawingArea, LeaveWindowMask, m_leave_win_func},
    {&settingWindow, LeaveWindowMask, s_leave_win_func},
    {&propertyWindow, LeaveWindowMask, p_leave_win_func},
};

// A window built after this call gets its handlers only from another call. Repeating the call does
// not make a handler run twice: Xt keeps one registration for the same widget, handler and client
// data, and merges the masks.
void add_event_handlers(const event_binding *table, size_t count)
{
    // Two tests are needed: the first covers a row without an address, such as the zero-filled
    // rows left if the declared count exceeds those written, the second a global whose widget is
    // still null.
    for (size_t i = 0; i < count; i++)
        if (table[i].widget && *table[i].widget)
            XtAddEventHandler(*table[i].widget, table[i].mask, False, table[i].handler, nullptr);
}
