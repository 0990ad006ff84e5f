// The Settings window. Its widgets come with their own change; until then the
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

Widget create_settings_window(Widget parent)
{
    static const WidgetClass classes[] = {xmDialogShellWidgetClass, xmBulletinBoardWidgetClass,
                                          xmLabelWidgetClass,       xmToggleButtonWidgetClass,
                                          xmTextFieldWidgetClass,   xmRowColumnWidgetClass,
                                          xmPushButtonWidgetClass,  xmArrowButtonWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // Shell name and title, shell position (when given) and size; container kind
    // (1 XmForm), name and size; the default-position constants K and L.
    static const dialog_geometry g = {"veskSetting", "Vesk Settings", 1, 162, 154, 361, 422,
                                      0, "settingWindow", 361, 422, 740, 260};
    settingWindow = build_placeholder_dialog(parent, &g);
    return settingWindow;
}
