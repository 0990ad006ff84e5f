// The Predictions window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

Widget create_predictions_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmLabelWidgetClass,       xmArrowButtonWidgetClass,
                                          xmTextFieldWidgetClass,   xmPushButtonWidgetClass,
                                          xmRowColumnWidgetClass,   xmToggleButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskPred", "Vesk Predictions", 1, 73, 64, 323, 646,
                                      0, "predWindow", 323, 676, 786, 265};
    predWindow = build_placeholder_dialog(parent, &g);
    return predWindow;
}
