// Magnify-window callbacks: the exposures redraw the region and the beam
// centre's marker.
#include "windows/magnify_window.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "imagedisplay/overlay.h"

#include <cstdio>

void m_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->xexpose.count != 0) return;
    if (debug_mode) {
        fprintf(stderr, "Called m_expose_func\n");
        fflush(stderr);
    }
    draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
}

void magnify_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    if (image_shown) draw_beam_center(0);
}
