// The image window: one bulletin board with one drawing area inside the main
// shell; both white with black borders, unlike the dialogs.
#include "windows/image_window.h"

#include "common/display_state.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>

// Describes the image window as two table rows, a board and the drawing area inside it, and builds
// them under the given parent. The four callbacks belong to the drawing area's row; the board's
// has none. Both start at 600 by 600 with the board's margins at 0, so the drawing area begins at
// the board's corner and has its size.
std::vector<widget_row> image_window_rows()
{
    // clang-format off
    return {
        {"imageWindow", wk::top_board, nullptr, nullptr, NO_USER_DATA, sized(600, 600), &imageWindow, {},
         {colour(XmNbackground, "White"), colour(XmNborderColor, "Black"), colour(XmNforeground, "Black"),
          res(XmNshadowThickness, 1), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0),
          res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_ANY), res(XmNnoResize, False),
          default_position(608, 31)}},
        {"image_drawingArea", wk::drawing_area, "imageWindow", nullptr, NO_USER_DATA, {0, 0, 600, 600},
         &image_drawingArea,
         {{WIDGET_CREATED, image_dA_createCallback},
          {XmNdestroyCallback, image_dA_destroyCallback},
          {XmNresizeCallback, image_dA_resizeCallback},
          {XmNexposeCallback, image_dA_exposeCallback}},
         {res(XmNborderWidth, 0), colour(XmNborderColor, "Black"), res(XmNmarginWidth, 0),
          res(XmNmarginHeight, 0), res(XmNresizePolicy, XmRESIZE_ANY)}},
    };
    // clang-format on
}

Widget create_image_window(Widget parent)
{
    static const WidgetClass classes[] = {xmBulletinBoardWidgetClass, xmDrawingAreaWidgetClass};
    // The count is written out, so it has to change together with the array: begin_builder reads
    // exactly that many entries.
    begin_builder(parent, classes, 2);
    return build_widget_table(parent, image_window_rows());
}
