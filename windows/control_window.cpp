// The Control window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

Widget create_control_window(Widget parent)
{
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,  xmSeparatorWidgetClass,
        xmLabelWidgetClass,       xmRowColumnWidgetClass,      xmToggleButtonWidgetClass,
        xmTextFieldWidgetClass,   xmScrolledWindowWidgetClass, xmTextWidgetClass,
        xmDrawingAreaWidgetClass, xmScaleWidgetClass,          xmCascadeButtonWidgetClass,
        xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskControl", "Vesk Control", 1, 377, 59, 289, 509,
                                      1, "controlWindow", 289, 509, 914, 31};
    controlWindow = build_placeholder_dialog(parent, &g);
    return controlWindow;
}
