// The private server and toolkit a Load-window or stepping suite shares, with
// the visual chosen as the program's start-up chooses it for a viewer with
// windows (not batch).
#pragma once

#include "motif_app_fixture.h"
#include "xvfb_fixture.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/visuals.h"

#include <string>

// False with *why when the server does not start or the toolkit cannot open
// it; *server and *ui are left for the suite's teardown as far as made.
inline bool open_toolkit_with_visual(xvfb_server **server, motif_app **ui, std::string *why)
{
    *server = new xvfb_server;
    if (!(*server)->start(why, 1280, 1024)) return false;
    *ui = new motif_app;
    if (!(*ui)->open((*server)->display_name)) {
        *why = "the toolkit cannot open " + (*server)->display_name;
        return false;
    }
    display = (*ui)->dpy();
    standalone = 0;
    visual_class = -1;
    visual_id = 0;
    getvisual(display);
    return true;
}
