// The Statistics window. Its widgets come with their own change; until then the
// builder makes the shell and the empty top container, so that the window
// exists under its name for the rest of the program.
#include "windows/builders.h"

#include "common/globals.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

Widget create_statistics_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmTextFieldWidgetClass, xmLabelWidgetClass,
                                          xmPushButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskStat", "Vesk Statistics", 1, 781, 339, 323, 286,
                                      0, "statWindow", 323, 286, 850, 472};
    statWindow = build_placeholder_dialog(parent, &g);
    return statWindow;
}
