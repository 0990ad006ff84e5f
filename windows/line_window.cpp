// The Line window: a white bulletin board with one drawing area.
#include "windows/line_window.h"

#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>

// A row names its parent by string, and the parent's row stands before it: "veskLine", then
// "lineWindow", then "line_drawingArea". Renaming a row means changing the parent name in its
// children's rows too.
std::vector<widget_row> line_window_rows()
{
    // clang-format off
    return {
        {"veskLine", wk::dialog_shell, nullptr, "Vesk Line", NO_USER_DATA, {8, 32, 401, 151}, nullptr},
        {"lineWindow", wk::top_board, "veskLine", nullptr, NO_USER_DATA, sized(401, 151), &lineWindow, {},
         {colour(XmNbackground, "White"), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0),
          res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_ANY),
          default_position(409, 673)}},
        {"line_drawingArea", wk::drawing_area, "lineWindow", nullptr, NO_USER_DATA, {0, 0, 400, 150},
         &line_drawingArea, {{XmNexposeCallback, line_dA_exposeCallback}}, {colour(XmNforeground, "Black")}},
    };
    // clang-format on
}

Widget create_line_window(Widget parent)
{
    // The array must list the widget classes that the rows use, and the literal count passed to
    // begin_builder must match its length.
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmDrawingAreaWidgetClass};
    begin_builder(parent, classes, 3);
    return build_widget_table(parent, line_window_rows());
}
