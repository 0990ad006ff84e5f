// The common frame of the window builders.
#include "windows/frame.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/visuals.h"

#include <Xm/ScrollBar.h>
#include <cstdio>

// Collects Xt arguments for the window builders and applies shared settings to widgets that
// already exist. args_begin resets the count and lets add_visual_args fill the first slots, and
// the args_add functions append behind those, so args_begin has to come first. The colour and
// string variants convert a text to a resource value and hand it to args_add, where the capacity
// check sits.
int screen_width = 0, screen_height = 0;
Widget main_shell = nullptr;

void args_begin(arg_list *list)
{
    list->count = 0;
    add_visual_args(&list->count, list->args);
}

void args_add(arg_list *list, const char *name, XtArgVal value)
{
    // The flag is static and so shared by all lists: the first pair dropped in the whole run is
    // named, later ones are dropped silently.
    if (list->count >= ARG_LIST_CAPACITY) {
        static int told = 0;
        if (!told) fprintf(stderr, "vesk: argument list full, \"%s\" left out\n", name);
        told = 1;
        return;
    }
    list->args[list->count].name = const_cast<String>(name);
    list->args[list->count].value = value;
    list->count++;
}

void args_add_color(arg_list *list, Widget parent, const char *name, const char *color)
{
    Boolean ok = False;
    XtArgVal v = convert_resource_with_fallback(parent, color, "Pixel", 0, &ok);
    if (ok) args_add(list, name, v);
}

void args_add_xmstring(arg_list *list, Widget parent, const char *name, const char *text)
{
    Boolean ok = False;
    XtArgVal v = convert_resource_with_fallback(parent, text, "XmString", 0, &ok);
    if (ok) args_add(list, name, v);
}

// Counted back from the right screen edge: with a screen 1280 wide, a delta of 0 and k = 639, x is
// 641. A larger k moves the window left.
int default_position_x(int k) { return screen_width + win_pos_delta_x - k; }
int default_position_y(int l) { return win_pos_delta_y + l; }

void args_add_default_position(arg_list *list, int k, int l)
{
    if (no_default_win_pos) return;
    args_add(list, XmNx, default_position_x(k));
    args_add(list, XmNy, default_position_y(l));
}

void args_apply_label_pixmap(arg_list *list)
{
    if (use_label_pixmaps == 1) apply_label_pixmap(list->args, list->count);
}

void begin_builder(Widget parent, WidgetClass const *classes, int class_count)
{
    register_xmstring_converters(XtWidgetToApplicationContext(parent));
    for (int i = 0; i < class_count; i++) XtInitializeWidgetClass(classes[i]);
}

void manage_new_widget(Widget w)
{
    if (w) XtManageChild(w);
}

int style_scroll_bars(Widget scrolled_window)
{
    if (!scrolled_window) return 0;
    WidgetList children = nullptr;
    Cardinal n = 0;
    // children then points at the widget's own array, so it is read but must not be freed.
    XtVaGetValues(scrolled_window, XmNnumChildren, &n, XmNchildren, &children, nullptr);
    for (Cardinal i = 0; i < n; i++) {
        Widget child = children[i];
        if (!XtIsSubclass(child, xmScrollBarWidgetClass)) continue;
        arg_list list;
        // The count is reset by hand instead of through args_begin, so no visual arguments are
        // applied to a scroll bar that already exists.
        list.count = 0;
        args_add(&list, XmNwidth, 17);
        args_add(&list, XmNheight, 17);
        args_add(&list, XmNborderWidth, 0);
        args_add(&list, XmNshadowThickness, 2);
        args_add_color(&list, scrolled_window, XmNbackground, "Peach Puff");
        args_add_color(&list, scrolled_window, XmNtopShadowColor, "White");
        args_add_color(&list, scrolled_window, XmNbottomShadowColor, "Gray40");
        args_add_color(&list, scrolled_window, XmNtroughColor, "Peach Puff");
        XtSetValues(child, list.args, list.count);
    }
    return 0;
}

void style_parent_scroll_bars(Widget w)
{
    if (w) style_scroll_bars(XtParent(w));
}

long widget_user_data(Widget w)
{
    if (!w) return 0;
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    return reinterpret_cast<long>(data);
}
