// The private server and toolkit a window test suite shares, with the display
// globals the windows read set as start-up sets them. The toolkit and its
// widgets live as long as the process, as in the program; the suite's
// teardown stops only the server.
#pragma once

#include "motif_app_fixture.h"
#include "xvfb_fixture.h"

#include "common/display_state.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <string>

// False when there is no Xvfb, the server does not start or the toolkit
// cannot open it; *server and *ui are left for the teardown as far as made.
inline bool open_window_suite(xvfb_server **server, motif_app **ui, int width = 1280, int height = 1024)
{
    if (!xvfb_available()) return false;
    *server = new xvfb_server;
    std::string why;
    if (!(*server)->start(&why, width, height)) return false;
    *ui = new motif_app;
    if (!(*ui)->open((*server)->display_name)) return false;
    display = (*ui)->dpy();
    top_level = (*ui)->shell;
    screen_width = width;
    screen_height = height;
    depth = DefaultDepth(display, DefaultScreen(display));
    return true;
}
