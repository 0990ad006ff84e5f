// A window as a table: one row per widget in creation order (its name, kind,
// parent, label, userData, geometry, the global that keeps it, its callbacks
// and the few resources of its own), built by one loop that gives every
// widget the colours, font and label-pixmap form of its kind. After the rows,
// a list of links sets what names another widget or waits for every widget
// to exist: form attachments, a cascade's subMenuId, the menu bar's help
// button.
//
// A row, column by column:
//
//   {"label65", wk::label, "settingWindow", "2-Theta", NO_USER_DATA, {10, 40, 80, 25}, nullptr,
//    {},                                                  callbacks
//    {res(XmNalignment, XmALIGNMENT_END), res(XmNmarginHeight, 4)}},   own resources
//
// The parent is the name of an earlier row, or null for the builder's parent
// widget. The label is a labelString for the kinds that show one, a dialog
// shell's title, a text field's or text's value. A kind's colour or resource
// named again in the row's own resources takes the row's value in its place;
// omit() leaves it out.
#pragma once

#include <X11/Intrinsic.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

enum class widget_kind : unsigned char {
    dialog_shell,     // XmDialogShell popup shell of the builder's parent
    top_board,        // XmBulletinBoard: a window's top container (left unmanaged)
    top_form,         // XmForm: a window's top container (left unmanaged)
    frame,            // XmBulletinBoard framing a group inside a window
    drawing_area,     // XmDrawingArea
    label,            // XmLabel
    section_label,    // XmLabel as a section title in a menu
    push_button,      // XmPushButton, also every menu entry
    toggle_button,    // XmToggleButton
    arrow_button,     // XmArrowButton
    cascade_button,   // XmCascadeButton on a menu bar
    menu_cascade,     // XmCascadeButton inside a menu (coloured like an entry)
    radio_box,        // XmRadioBox (an XmRowColumn)
    menu_bar,         // XmMenuBar
    pulldown_menu,    // XmPulldownMenu, child of its cascade's parent (left unmanaged)
    popup_menu,       // XmPopupMenu on the widget it serves (left unmanaged, posted by a handler)
    scale,            // XmScale
    separator,        // XmSeparator
    text_field,       // XmTextField
    text,             // XmText
    scrolled_window,  // XmScrolledWindow
    scrolled_list,    // XmList in a scrolled window of its own (XmCreateScrolledList)
    paned_window,     // XmPanedWindow
};
using wk = widget_kind;

// Row geometry; a member left UNSET is not given.
constexpr int UNSET = INT_MIN;
struct widget_box {
    int x = UNSET, y = UNSET, width = UNSET, height = UNSET;
};
inline widget_box sized(int width, int height) { return {UNSET, UNSET, width, height}; }

constexpr long NO_USER_DATA = -1;

// One callback registration (client data 0). The reason WIDGET_CREATED calls
// the handler once, (widget, 0, 0), right after the widget is made.
struct widget_callback {
    const char *reason;
    XtCallbackProc handler;
};
extern const char WIDGET_CREATED[];

// One of a row's own settings: a resource or a step of the builder.
struct widget_setting {
    enum class type : unsigned char {
        number,            // name = value (numbers, enumerations, booleans, pixmaps, widgets)
        colour,            // name = the cell of an interface colour, left out when it does not convert
        font,              // fontList from font_lists[value] (labelType XmPIXMAP in label-pixmap mode)
        omit,              // the kind's resource of this name is not given
        default_position,  // x and y by the default-position rule, constants K (value) and L (extra)
        placeholder,       // "VESK_SPACE" behind labelType, for the greyed label pixmap
        unmanaged,         // the widget is not managed after its creation
        no_visual_args,    // the argument list does not begin with the visual arguments
        no_label_hook,     // the label-pixmap hook is not applied
        popup_poster,      // a popup menu's button-press handler on the widget it serves
        step,              // a step of the builder's own, run on the new widget last
    } what;
    const char *name;
    XtArgVal value;
    const char *text;
    int extra;
    XtEventHandler poster;
    std::function<void(Widget)> run;
};

inline widget_setting res(const char *name, XtArgVal value)
{
    return {widget_setting::type::number, name, value, nullptr, 0, nullptr, nullptr};
}
inline widget_setting colour(const char *name, const char *colour_name)
{
    return {widget_setting::type::colour, name, 0, colour_name, 0, nullptr, nullptr};
}
inline widget_setting font(int role)
{
    return {widget_setting::type::font, nullptr, role, nullptr, 0, nullptr, nullptr};
}
inline widget_setting omit(const char *name)
{
    return {widget_setting::type::omit, name, 0, nullptr, 0, nullptr, nullptr};
}
inline widget_setting default_position(int k, int l)
{
    return {widget_setting::type::default_position, nullptr, k, nullptr, l, nullptr, nullptr};
}
inline widget_setting posted_by(XtEventHandler poster)
{
    return {widget_setting::type::popup_poster, nullptr, 0, nullptr, 0, poster, nullptr};
}
// A step of the window's own on the new widget (filling a text, the scroll
// bars' style), run after its callbacks are registered.
inline widget_setting then(std::function<void(Widget)> run)
{
    return {widget_setting::type::step, nullptr, 0, nullptr, 0, nullptr, std::move(run)};
}
extern const widget_setting PLACEHOLDER, UNMANAGED, NO_VISUAL_ARGS, NO_LABEL_HOOK;

struct widget_row {
    const char *name;
    widget_kind kind;
    const char *parent;
    const char *label;
    long user_data;
    widget_box box;
    Widget *handle;  // the global that keeps the widget, or null
    std::vector<widget_callback> callbacks = {};
    std::vector<widget_setting> settings = {};
};

// A resource set after every row is built: a number, or (target not null) the
// widget of the row named target.
struct widget_link {
    const char *widget;
    const char *resource;
    XtArgVal value;
    const char *target;
};
inline widget_link link_value(const char *widget, const char *resource, XtArgVal value)
{
    return {widget, resource, value, nullptr};
}
inline widget_link link_widget(const char *widget, const char *resource, const char *target)
{
    return {widget, resource, 0, target};
}

// Builds the rows in order under parent, then sets the links (consecutive
// links of one widget in one call). Returns the first widget that is not a
// dialog shell: the window's top container. A row whose parent names no
// earlier row is reported on standard error and skipped.
Widget build_widget_table(Widget parent, const std::vector<widget_row> &rows,
                          const std::vector<widget_link> &links = {});

// The Motif class that a kind creates (xmRowColumnWidgetClass for radio
// boxes and menus, xmListWidgetClass for a scrolled list).
WidgetClass widget_kind_class(widget_kind kind);
// Whether the loop manages a widget of this kind after creating it.
bool widget_kind_managed(widget_kind kind);

// Shared pieces of the window tables: a label's margins and alignment, the
// activate and arm callbacks, and the filter that keeps a field numeric.
std::vector<widget_setting> label_style(unsigned char alignment);
widget_callback on_activate(XtCallbackProc handler);
widget_callback on_arm(XtCallbackProc handler);
extern const widget_callback numeric_entry_filter;
