// The image window: one bulletin board with one drawing area inside the main
// shell, its drawing-area callbacks, its exposure handler and the popup-menu
// poster that two dialogs use.
#include "windows/builders.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/display.h"
#include "imagedisplay/glyphs.h"
#include "imagedisplay/overlay.h"
#include "windows/frame.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>
#include <Xm/RowColumn.h>
#include <cstdio>
#include <cstdlib>

Widget create_image_window(Widget parent)
{
    static const WidgetClass classes[] = {xmBulletinBoardWidgetClass, xmDrawingAreaWidgetClass};
    begin_builder(parent, classes, 2);

    arg_list list;
    args_begin(&list);
    args_add_color(&list, parent, XmNbackground, "White");
    args_add_color(&list, parent, XmNborderColor, "Black");
    args_add_color(&list, parent, XmNforeground, "Black");
    args_add(&list, XmNshadowThickness, 1);
    args_add(&list, XmNmarginWidth, 0);
    args_add(&list, XmNmarginHeight, 0);
    args_add(&list, XmNdefaultPosition, False);
    args_add(&list, XmNresizePolicy, XmRESIZE_ANY);
    args_add(&list, XmNnoResize, False);
    args_add_default_position(&list, 608, 31);
    args_add(&list, XmNwidth, 600);
    args_add(&list, XmNheight, 600);
    args_apply_label_pixmap(&list);
    imageWindow = XmCreateBulletinBoard(parent, const_cast<char *>("imageWindow"), list.args, list.count);

    args_begin(&list);
    args_add(&list, XmNborderWidth, 0);
    args_add_color(&list, parent, XmNbackground, "White");
    args_add_color(&list, parent, XmNborderColor, "Black");
    args_add(&list, XmNmarginWidth, 0);
    args_add(&list, XmNmarginHeight, 0);
    args_add(&list, XmNresizePolicy, XmRESIZE_ANY);
    args_add(&list, XmNx, 0);
    args_add(&list, XmNy, 0);
    args_add(&list, XmNwidth, 600);
    args_add(&list, XmNheight, 600);
    args_apply_label_pixmap(&list);
    image_drawingArea =
        XmCreateDrawingArea(imageWindow, const_cast<char *>("image_drawingArea"), list.args, list.count);
    manage_new_widget(image_drawingArea);
    image_dA_createCallback(image_drawingArea, nullptr, nullptr);
    XtAddCallback(image_drawingArea, XmNdestroyCallback, image_dA_destroyCallback, nullptr);
    XtAddCallback(image_drawingArea, XmNresizeCallback, image_dA_resizeCallback, nullptr);
    XtAddCallback(image_drawingArea, XmNexposeCallback, image_dA_exposeCallback, nullptr);
    return imageWindow;
}

void image_dA_createCallback(Widget, XtPointer, XtPointer) {}

void image_dA_destroyCallback(Widget, XtPointer, XtPointer) { exit(0); }

void image_dA_resizeCallback(Widget, XtPointer, XtPointer)
{
    if (debug_mode) {
        fprintf(stderr, "Called image_dA_resizeCallback\n");
        fflush(stderr);
    }
}

void image_dA_exposeCallback(Widget, XtPointer, XtPointer) {}

void i_expose_func(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (!event || event->xexpose.count != 0) return;
    // Only the last of a series redraws; nothing to do when the server or the
    // backing pixmap keeps the contents.
    if (!image_shown || use_pixmap || backing_store) return;
    redisplay(marimage.pixel_image, image_xwindow, image_drawable, image_gc, -1, -1, depth, pixmap_width,
              pixmap_height);
    draw_beam_center(1);
}

void post_popup_menu(Widget, XtPointer popup_menu, XEvent *event, Boolean *)
{
    Widget menu = static_cast<Widget>(popup_menu);
    if (!menu || !event || event->type != ButtonPress) return;
    unsigned int which = 0;
    XtVaGetValues(menu, XmNwhichButton, &which, nullptr);
    if (event->xbutton.button != which) return;
    XmMenuPosition(menu, &event->xbutton);
    XtManageChild(menu);
}
