// What every window builder does alike: the argument list with its visual
// arguments, interface colours and compound strings, the default window
// position, the post-create hook and the scroll-bar style. The widget-table
// loop (windows/widget_table.h) builds every window with these.
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "windows/label_pixmaps.h"
#include "windows/widgets.h"
#include "windows/xmstring_converters.h"

// Screen size, read once by the start-up before the builders run.
extern int screen_width, screen_height;

// The image window's shell (top_level, the application shell: windows/widgets.h).
extern Widget main_shell;

// One widget's argument list, rebuilt from empty for every widget. The longest
// list of any builder holds some thirty pairs.
constexpr Cardinal ARG_LIST_CAPACITY = 48;
struct arg_list {
    Arg args[ARG_LIST_CAPACITY];
    Cardinal count;
};

// Empties the list and puts the visual arguments first.
void args_begin(arg_list *list);
// Appends one pair; a full list drops the pair (and says so once).
void args_add(arg_list *list, const char *name, XtArgVal value);
// Appends an interface colour converted for `parent`; left out when the
// conversion fails.
void args_add_color(arg_list *list, Widget parent, const char *name, const char *color);
// Appends a compound string converted from plain text for `parent`; left out
// when the conversion fails.
void args_add_xmstring(arg_list *list, Widget parent, const char *name, const char *text);
// Appends "x" and "y" of a top container by the default-position rule
// (screen_width + win_pos_delta_x - k, win_pos_delta_y + l), unless
// no_default_win_pos is set.
void args_add_default_position(arg_list *list, int k, int l);
// The default position itself (what args_add_default_position adds).
int default_position_x(int k);
int default_position_y(int l);
// Hands the list to the label-pixmap hook when use_label_pixmaps is 1.
void args_apply_label_pixmap(arg_list *list);

// The builder's opening steps: registers the string converters on the parent's
// application context, then initialises the widget classes in order.
void begin_builder(Widget parent, WidgetClass const *classes, int class_count);

// The post-create hook: manages the widget.
void manage_new_widget(Widget w);

// Gives every scroll bar child of a scrolled window the common style; 0.
int style_scroll_bars(Widget scrolled_window);
// The same for the scrolled window that holds w: the step after a text or a
// list inside a scrolled window is built.
void style_parent_scroll_bars(Widget w);

// The "userData" of a widget, by which a callback serving several widgets
// tells them apart; 0 when it was not set or there is no widget.
long widget_user_data(Widget w);
