// The Magnify window: a bulletin board with no background of its own and one
// white drawing area, which display initialisation sizes to the window.
#include "windows/magnify_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>

std::vector<widget_row> magnify_window_rows()
{
    // clang-format off
    return {
        {"veskMagnify", wk::dialog_shell, nullptr, "Vesk Magnify", NO_USER_DATA, {8, 32, 320, 320}, nullptr},
        {"magnifyWindow", wk::top_board, "veskMagnify", nullptr, NO_USER_DATA, sized(320, 320), &magnifyWindow, {},
         {omit(XmNbackground), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0), res(XmNautoUnmanage, False),
          res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_ANY), default_position(1256, 32)}},
        {"magnify_drawingArea", wk::drawing_area, "magnifyWindow", nullptr, NO_USER_DATA, {0, 0, 324, 320},
         &magnify_drawingArea, {{XmNexposeCallback, magnify_dA_exposeCallback}}},
    };
    // clang-format on
}

Widget create_magnify_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmDrawingAreaWidgetClass};
    begin_builder(parent, classes, 3);
    return build_widget_table(parent, magnify_window_rows());
}
