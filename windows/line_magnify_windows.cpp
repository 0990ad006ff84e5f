// The Line and Magnify windows: each a dialog holding one drawing area, and
// their exposure callbacks.
#include "windows/builders.h"

#include "analysis/plots.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/overlay.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <cstdio>

namespace {

// Both builders below pass the literal 3 as the length of this array, so adding or removing a
// class means changing that count in each of them.
const WidgetClass window_classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                      xmDrawingAreaWidgetClass};

}  // namespace

// Builds from the outside in, because each widget needs its parent: the shell, the board in it,
// then the drawing area. Only the drawing area is managed here; the board is returned as it was
// created, and managing it is what brings the dialog up.
Widget create_line_window(Widget parent)
{
    begin_builder(parent, window_classes, 3);
    Widget shell = create_dialog_shell(parent, "veskLine", "Vesk Line", 1, 8, 32, 401, 151);

    arg_list list;
    args_begin(&list);
    args_add_color(&list, parent, XmNbackground, "White");
    args_add_color(&list, parent, XmNforeground, "Black");
    args_add(&list, XmNmarginWidth, 0);
    args_add(&list, XmNmarginHeight, 0);
    args_add(&list, XmNautoUnmanage, False);
    // With the default position on, Motif would centre the dialog over its parent when it is
    // managed and override the position set below.
    args_add(&list, XmNdefaultPosition, False);
    args_add(&list, XmNresizePolicy, XmRESIZE_ANY);
    args_add_default_position(&list, 409, 673);
    args_add(&list, XmNwidth, 401);
    args_add(&list, XmNheight, 151);
    args_apply_label_pixmap(&list);
    lineWindow = XmCreateBulletinBoard(shell, const_cast<char *>("lineWindow"), list.args, list.count);

    // The same list serves both widgets, so it is begun again here to keep the board's margins and
    // position out of the drawing area's arguments.
    args_begin(&list);
    args_add_color(&list, parent, XmNbackground, "White");
    args_add_color(&list, parent, XmNforeground, "Black");
    args_add(&list, XmNx, 0);
    args_add(&list, XmNy, 0);
    args_add(&list, XmNwidth, 400);
    args_add(&list, XmNheight, 150);
    args_apply_label_pixmap(&list);
    line_drawingArea =
        XmCreateDrawingArea(lineWindow, const_cast<char *>("line_drawingArea"), list.args, list.count);
    manage_new_widget(line_drawingArea);
    XtAddCallback(line_drawingArea, XmNexposeCallback, line_dA_exposeCallback, nullptr);
    return lineWindow;
}

// Follows the same order as create_line_window, but the white background goes on the drawing area
// alone and the board gets just a foreground.
Widget create_magnify_window(Widget parent)
{
    begin_builder(parent, window_classes, 3);
    Widget shell = create_dialog_shell(parent, "veskMagnify", "Vesk Magnify", 1, 8, 32, 320, 320);

    arg_list list;
    args_begin(&list);
    args_add_color(&list, parent, XmNforeground, "Black");
    args_add(&list, XmNmarginWidth, 0);
    args_add(&list, XmNmarginHeight, 0);
    args_add(&list, XmNautoUnmanage, False);
    args_add(&list, XmNdefaultPosition, False);
    args_add(&list, XmNresizePolicy, XmRESIZE_ANY);
    args_add_default_position(&list, 1256, 32);
    args_add(&list, XmNwidth, 320);
    args_add(&list, XmNheight, 320);
    args_apply_label_pixmap(&list);
    magnifyWindow = XmCreateBulletinBoard(shell, const_cast<char *>("magnifyWindow"), list.args, list.count);

    args_begin(&list);
    args_add_color(&list, parent, XmNbackground, "White");
    args_add(&list, XmNx, 0);
    args_add(&list, XmNy, 0);
    args_add(&list, XmNwidth, 324);
    args_add(&list, XmNheight, 320);
    args_apply_label_pixmap(&list);
    magnify_drawingArea =
        XmCreateDrawingArea(magnifyWindow, const_cast<char *>("magnify_drawingArea"), list.args, list.count);
    manage_new_widget(magnify_drawingArea);
    XtAddCallback(magnify_drawingArea, XmNexposeCallback, magnify_dA_exposeCallback, nullptr);
    return magnifyWindow;
}

// Redraws from the global state and takes nothing from the event. Modes 2 and 3 show a profile,
// and any other mode shows the histogram.
void line_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    if (line_window_mode == 2 || line_window_mode == 3) {
        // The kind of profile follows rb_mode: 4 is a line, 0 and 1 share the azimuthal plot, and
        // 3 is radial. Any other value, such as 2, prints the message and draws nothing.
        switch (rb_mode) {
        case 4:
            plot_line_profile(-2000, -2000, -2000, -2000, linewidth, profile_sampling, plotmode);
            break;
        case 0:
        case 1:
            plot_azimuthal_profile(-2000, -2000, -2000, profile_sampling, plotmode);
            break;
        case 3:
            plot_radial_profile(-2000, -2000, -2000, profile_sampling, plotmode);
            break;
        default:
            fprintf(stderr, "Bad rb_mode: %d\n", rb_mode);
            fflush(stderr);
            break;
        }
        // Without this return the histogram would be drawn over the profile.
        return;
    }
    draw_histogram(display, line_xwindow, line_gc, line_font, shown_histogram, -1, -1, -1, -1000);
}

// Its signature is that of an Xt event handler, not of a widget callback, and it reads the event
// as an exposure, so it must be registered for exposure events only.
void m_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    // The count tells how many exposures of the series are still to come. Three uncovered
    // rectangles arrive with counts 2, 1 and 0, and only the last one draws.
    if (!event || event->xexpose.count != 0) return;
    if (debug_mode) {
        fprintf(stderr, "Called m_expose_func\n");
        fflush(stderr);
    }
    draw_magnify(-1000, -1000, 0, 0, 1);
}

void magnify_dA_exposeCallback(Widget, XtPointer, XtPointer)
{
    // An exposure before any image is shown has no beam centre to draw and is ignored.
    if (image_shown) draw_beam_center(0);
}
