// The loop that builds a window from its widget table.
#include "windows/widget_table.h"

#include "common/globals.h"
#include "common/modes.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/label_pixmaps.h"
#include "windows/settings_window.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PanedW.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdio>
#include <cstring>
#include <utility>

// Turns a table of rows into a tree of Motif widgets and returns the window's top container. For
// each row, build_widget_table finds the parent among the widgets built so far, merges the look of
// the kind with the row's own settings into one argument list, creates the widget, then stores,
// manages and connects it. Widgets are tied together by name, so a parent's row has to come before
// the rows of its children. The links are set once the last row is done, so they can point forward
// as well as back in the table.
const char WIDGET_CREATED[] = "widgetCreated";

// These four carry no data: has_flag looks only at their type. Their std::function member makes
// them initialised at run time, so a table in another source file should copy them inside a
// function; a static table there could be filled before they are.
const widget_setting PLACEHOLDER = {widget_setting::type::placeholder, nullptr, 0, nullptr, 0, nullptr, nullptr};
const widget_setting UNMANAGED = {widget_setting::type::unmanaged, nullptr, 0, nullptr, 0, nullptr, nullptr};
const widget_setting NO_VISUAL_ARGS = {
    widget_setting::type::no_visual_args, nullptr, 0, nullptr, 0, nullptr, nullptr};
const widget_setting NO_LABEL_HOOK = {
    widget_setting::type::no_label_hook, nullptr, 0, nullptr, 0, nullptr, nullptr};

namespace {

// The colours, font and the few other resources every widget of a kind gets.
std::vector<widget_setting> kind_look(widget_kind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a look. The order of the entries is kept: merged_resources replaces in place and
    // appends after them, and fill_arguments adds the arguments in that order.
    switch (kind) {
    case wk::dialog_shell:
    case wk::paned_window:
        return kind == wk::paned_window ? std::vector<widget_setting>{colour(XmNbackground, "Papaya Whip")}
                                        : std::vector<widget_setting>{};
    case wk::top_board:
    case wk::top_form: return {colour(XmNbackground, "Papaya Whip"), colour(XmNforeground, "Black")};
    case wk::frame:
        return {colour(XmNbackground, "Papaya Whip"),   colour(XmNtopShadowColor, "White"),
                colour(XmNbottomShadowColor, "Gray65"), colour(XmNborderColor, "Black"),
                res(XmNshadowType, XmSHADOW_ETCHED_IN), res(XmNshadowThickness, 2)};
    case wk::drawing_area: return {colour(XmNbackground, "White")};
    case wk::label:
        return {colour(XmNbackground, "Papaya Whip"), colour(XmNforeground, "Black"), font(FONT_LABEL)};
    case wk::section_label:
        return {colour(XmNbackground, "Peach Puff"),
                colour(XmNforeground, "Gray65"),
                colour(XmNtopShadowColor, "Peach Puff"),
                colour(XmNbottomShadowColor, "Gray40"),
                colour(XmNborderColor, "Black"),
                colour(XmNhighlightColor, "Black"),
                res(XmNshadowThickness, 1),
                font(FONT_LABEL)};
    case wk::push_button:
    case wk::menu_cascade:
        return {colour(XmNbackground, "Peach Puff"), colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "White"), colour(XmNbottomShadowColor, "Gray40"), font(FONT_LABEL)};
    case wk::toggle_button:
        return {colour(XmNbackground, "Papaya Whip"),
                colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "White"),
                colour(XmNbottomShadowColor, "Gray40"),
                colour(XmNselectColor, "#729fff"),
                res(XmNhighlightThickness, 0),
                font(FONT_LABEL)};
    case wk::cascade_button:
        return {colour(XmNbackground, "Papaya Whip"), colour(XmNforeground, "Black"), font(FONT_LABEL)};
    case wk::text_field:
        return {colour(XmNbackground, "White"),
                colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "Gray65"),
                colour(XmNbottomShadowColor, "Black"),
                res(XmNshadowThickness, 1),
                res(XmNhighlightThickness, 0),
                res(XmNmarginWidth, 2),
                res(XmNmarginHeight, 4),
                font(FONT_FIELD)};
    case wk::text:
        return {colour(XmNbackground, "White"),
                colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "White"),
                colour(XmNbottomShadowColor, "Gray40"),
                colour(XmNborderColor, "Black"),
                res(XmNhighlightThickness, 0),
                font(FONT_FIELD)};
    case wk::scrolled_window:
        return {colour(XmNbackground, "Papaya Whip"),
                colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "Gray65"),
                colour(XmNbottomShadowColor, "White"),
                colour(XmNborderColor, "Black"),
                colour(XmNhighlightColor, "Black"),
                res(XmNborderWidth, 2),
                res(XmNshadowThickness, 0)};
    case wk::scrolled_list:
        return {colour(XmNbackground, "White"),     colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "White"), colour(XmNbottomShadowColor, "Gray40"),
                res(XmNhighlightThickness, 0),      font(FONT_FIELD)};
    case wk::arrow_button:
        return {colour(XmNbackground, "Papaya Whip"), colour(XmNforeground, "Black"),
                colour(XmNtopShadowColor, "Gray65"), colour(XmNbottomShadowColor, "Black"),
                res(XmNhighlightThickness, 0)};
    case wk::radio_box: return {colour(XmNbackground, "Papaya Whip"), colour(XmNborderColor, "Black")};
    case wk::scale:
        return {colour(XmNbackground, "Peach Puff"), colour(XmNtopShadowColor, "White"),
                colour(XmNbottomShadowColor, "Gray40"), colour(XmNborderColor, "Black")};
    case wk::menu_bar: return {colour(XmNbackground, "Papaya Whip"), colour(XmNbottomShadowColor, "Gray40")};
    case wk::pulldown_menu:
    case wk::popup_menu: return {colour(XmNbackground, "Papaya Whip"), colour(XmNforeground, "Black")};
    case wk::separator: return {colour(XmNtopShadowColor, "White"), colour(XmNbottomShadowColor, "Gray40")};
    }
    return {};
}

bool shows_label(widget_kind kind)
{
    // A new kind falls to the default and counts as showing no label: its row label is then
    // ignored, and it keeps its font list even in label-pixmap mode.
    switch (kind) {
    case wk::label:
    case wk::section_label:
    case wk::push_button:
    case wk::toggle_button:
    case wk::cascade_button:
    case wk::menu_cascade: return true;
    default: return false;
    }
}

bool holds_value(widget_kind kind) { return kind == wk::text_field || kind == wk::text; }

// The name a setting stands for in the merged list (fonts are "fontList").
const char *setting_name(const widget_setting &s)
{
    // A font setting has a null name, so this gives it one. That lets a row's font(),
    // res(XmNfontList, ...) or omit(XmNfontList) find and replace the font of the kind.
    return s.what == widget_setting::type::font ? XmNfontList : s.name;
}

bool is_resource(const widget_setting &s)
{
    using t = widget_setting::type;
    // omit counts as a resource here because it must reach the merge to knock out the kind's
    // entry; flags, popup posters and steps are left for has_flag and the builder.
    return s.what == t::number || s.what == t::colour || s.what == t::font || s.what == t::omit;
}

// The kind's look with the row's own resources merged in: a row's resource
// takes the place of the kind's of the same name (omit removes it), others
// follow in the row's order, as do the default-position markers.
std::vector<widget_setting> merged_resources(const widget_row &row)
{
    std::vector<widget_setting> list = kind_look(row.kind);
    for (const widget_setting &s : row.settings) {
        // Position markers are appended without a name search, since they have no name to compare.
        if (s.what == widget_setting::type::default_position) {
            list.push_back(s);
            continue;
        }
        if (!is_resource(s)) continue;
        const char *name = setting_name(s);
        bool replaced = false;
        for (widget_setting &e : list) {
            const char *other = setting_name(e);
            // A position marker already in the list has a null name, which strcmp must not be
            // given.
            if (e.what != widget_setting::type::default_position && other && name && strcmp(other, name) == 0) {
                // The entry keeps its place, and an omit stays in the list as an entry of that
                // name. A text_field row with res(XmNmarginHeight, 2) turns the kind's 4 into 2 at
                // the same position; with omit(XmNmarginHeight) the entry remains but yields no
                // argument. A later setting of the same name in the row replaces it again, so the
                // last one counts.
                e = s;
                replaced = true;
                break;
            }
        }
        // An omit that matched nothing has nothing to remove and is dropped.
        if (!replaced && s.what != widget_setting::type::omit) list.push_back(s);
    }
    return list;
}

bool has_flag(const widget_row &row, widget_setting::type what)
{
    for (const widget_setting &s : row.settings)
        if (s.what == what) return true;
    return false;
}

Widget create_of_kind(widget_kind kind, Widget parent, const char *name, arg_list &list)
{
    // The XmCreate functions take the name as a plain char *, hence the cast.
    char *n = const_cast<char *>(name);
    switch (kind) {
    case wk::dialog_shell:
        return XtCreatePopupShell(name, xmDialogShellWidgetClass, parent, list.args, list.count);
    case wk::top_board:
    case wk::frame: return XmCreateBulletinBoard(parent, n, list.args, list.count);
    case wk::top_form: return XmCreateForm(parent, n, list.args, list.count);
    case wk::drawing_area: return XmCreateDrawingArea(parent, n, list.args, list.count);
    case wk::label:
    case wk::section_label: return XmCreateLabel(parent, n, list.args, list.count);
    case wk::push_button: return XmCreatePushButton(parent, n, list.args, list.count);
    case wk::toggle_button: return XmCreateToggleButton(parent, n, list.args, list.count);
    case wk::arrow_button: return XmCreateArrowButton(parent, n, list.args, list.count);
    case wk::cascade_button:
    case wk::menu_cascade: return XmCreateCascadeButton(parent, n, list.args, list.count);
    case wk::radio_box: return XmCreateRadioBox(parent, n, list.args, list.count);
    case wk::menu_bar: return XmCreateMenuBar(parent, n, list.args, list.count);
    case wk::pulldown_menu: return XmCreatePulldownMenu(parent, n, list.args, list.count);
    case wk::popup_menu: return XmCreatePopupMenu(parent, n, list.args, list.count);
    case wk::scale: return XmCreateScale(parent, n, list.args, list.count);
    case wk::separator: return XmCreateSeparator(parent, n, list.args, list.count);
    case wk::text_field: return XmCreateTextField(parent, n, list.args, list.count);
    case wk::text: return XmCreateText(parent, n, list.args, list.count);
    case wk::scrolled_window: return XmCreateScrolledWindow(parent, n, list.args, list.count);
    // This returns the list, not the scrolled window that Motif makes around it, so the handle,
    // the callbacks and the links of such a row all act on the list.
    case wk::scrolled_list: return XmCreateScrolledList(parent, n, list.args, list.count);
    case wk::paned_window: return XmCreatePanedWindow(parent, n, list.args, list.count);
    }
    return nullptr;
}

// The built widgets by row name; a later row of the same name is found first.
struct built_widgets {
    // Only the name pointers are kept, so the table's strings must outlive the build. The order is
    // that of creation, which find relies on.
    std::vector<std::pair<const char *, Widget>> widgets;

    Widget find(const char *name) const
    {
        // Searching backwards makes the nearest earlier row win. With rows "a", "b", "a", a child
        // placed after the second "a" goes into that one, while a child placed between the two
        // went into the first; links see only the second.
        for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
            if (strcmp(it->first, name) == 0) return it->second;
        return nullptr;
    }
};

// Steps 1 to 3 of one widget: its whole argument list.
void fill_arguments(arg_list &list, Widget convert_on, const widget_row &row)
{
    // The builder uses one list for all its rows, so the previous row's arguments are discarded
    // first.
    list.count = 0;
    if (!has_flag(row, widget_setting::type::no_visual_args)) args_begin(&list);
    const bool pixmap_labels = use_label_pixmaps == 1;
    for (const widget_setting &s : merged_resources(row)) {
        switch (s.what) {
        case widget_setting::type::number: args_add(&list, s.name, s.value); break;
        case widget_setting::type::colour: args_add_color(&list, convert_on, s.name, s.text); break;
        case widget_setting::type::font:
            // In label-pixmap mode a label kind gets a label type in place of its font, while text
            // fields, texts and lists keep theirs. As this hangs on the font entry, a row that
            // omits XmNfontList gets neither. Otherwise the role must lie from 0 to FONT_COUNT - 1
            // and its font list must be loaded, or no font is given.
            if (shows_label(row.kind) && pixmap_labels) {
                args_add(&list, XmNlabelType, XmPIXMAP);
                if (has_flag(row, widget_setting::type::placeholder)) args_add(&list, LABEL_PLACEHOLDER, 0);
            } else if (s.value >= 0 && s.value < FONT_COUNT && font_lists[s.value]) {
                args_add(&list, XmNfontList, reinterpret_cast<XtArgVal>(font_lists[s.value]));
            }
            break;
        case widget_setting::type::default_position:
            args_add_default_position(&list, int(s.value), s.extra);
            break;
        // An omit that took the place of a kind's entry ends here and adds nothing.
        default: break;
        }
    }
    // A label on a kind that is neither a shell, a value holder nor a label kind, such as a scale
    // or a frame, has no effect.
    if (row.label) {
        if (row.kind == wk::dialog_shell)
            args_add(&list, XmNtitle, reinterpret_cast<XtArgVal>(row.label));
        else if (holds_value(row.kind))
            args_add(&list, XmNvalue, reinterpret_cast<XtArgVal>(row.label));
        else if (shows_label(row.kind))
            args_add_xmstring(&list, convert_on, XmNlabelString, row.label);
    }
    // Only -1 means that nothing is given, so 0 is passed on as real user data.
    if (row.user_data != NO_USER_DATA) args_add(&list, XmNuserData, static_cast<XtArgVal>(row.user_data));
    // Each member is tested by itself: sized(80, 25) gives a width and a height but no position.
    // Since UNSET is INT_MIN, 0 and small negative coordinates count as given.
    if (row.box.x != UNSET) args_add(&list, XmNx, row.box.x);
    if (row.box.y != UNSET) args_add(&list, XmNy, row.box.y);
    if (row.box.width != UNSET) args_add(&list, XmNwidth, row.box.width);
    if (row.box.height != UNSET) args_add(&list, XmNheight, row.box.height);

    const bool hooked = row.kind != wk::dialog_shell && row.kind != wk::paned_window &&
                        !has_flag(row, widget_setting::type::no_label_hook);
    // The hook runs last so that it works on the complete list, with the label, the label type and
    // the size already in it.
    if (hooked) args_apply_label_pixmap(&list);
}

// A popup menu posts itself through its handler on the widget it serves.
void set_up_popup(Widget menu, Widget served, const widget_row &row)
{
    // Motif's own posting is turned off, so that the menu does not also come up without the
    // handler.
    XtVaSetValues(menu, XmNpopupEnabled, False, nullptr);
    // This removes the passive button grabs on the served widget, so that its presses arrive as
    // ordinary events for the handler below. It takes away every such grab on that widget, not
    // only those made for this menu. The handler receives the menu as its client data.
    XtUngrabButton(served, AnyButton, AnyModifier);
    for (const widget_setting &s : row.settings)
        if (s.what == widget_setting::type::popup_poster && s.poster)
            XtAddEventHandler(served, ButtonPressMask, False, s.poster, menu);
}

}  // namespace

WidgetClass widget_kind_class(widget_kind kind)
{
    // These classes must stay in step with create_of_kind: a kind changed in one switch has to be
    // changed in the other.
    switch (kind) {
    case wk::dialog_shell: return xmDialogShellWidgetClass;
    case wk::top_board:
    case wk::frame: return xmBulletinBoardWidgetClass;
    case wk::top_form: return xmFormWidgetClass;
    case wk::drawing_area: return xmDrawingAreaWidgetClass;
    case wk::label:
    case wk::section_label: return xmLabelWidgetClass;
    case wk::push_button: return xmPushButtonWidgetClass;
    case wk::toggle_button: return xmToggleButtonWidgetClass;
    case wk::arrow_button: return xmArrowButtonWidgetClass;
    case wk::cascade_button:
    case wk::menu_cascade: return xmCascadeButtonWidgetClass;
    case wk::radio_box:
    case wk::menu_bar:
    case wk::pulldown_menu:
    case wk::popup_menu: return xmRowColumnWidgetClass;
    case wk::scale: return xmScaleWidgetClass;
    case wk::separator: return xmSeparatorWidgetClass;
    case wk::text_field: return xmTextFieldWidgetClass;
    case wk::text: return xmTextWidgetClass;
    case wk::scrolled_window: return xmScrolledWindowWidgetClass;
    case wk::scrolled_list: return xmListWidgetClass;
    case wk::paned_window: return xmPanedWindowWidgetClass;
    }
    return nullptr;
}

bool widget_kind_managed(widget_kind kind)
{
    // The top containers and menus stay unmanaged so that a window or menu does not appear while
    // it is being built. A new kind is managed unless it is added here.
    switch (kind) {
    case wk::dialog_shell:
    case wk::top_board:
    case wk::top_form:
    case wk::pulldown_menu:
    case wk::popup_menu: return false;
    default: return true;
    }
}

Widget build_widget_table(Widget parent, const std::vector<widget_row> &rows,
                          const std::vector<widget_link> &links)
{
    built_widgets built;
    Widget top = nullptr;
    arg_list list;
    for (const widget_row &row : rows) {
        // A null parent name means the builder's own parent. If a row was skipped or its widget
        // could not be created, its children find no parent and are skipped in turn, each with its
        // own message.
        Widget under = row.parent ? built.find(row.parent) : parent;
        if (!under) {
            fprintf(stderr, "vesk: no widget \"%s\" to hold \"%s\"\n", row.parent, row.name);
            continue;
        }
        fill_arguments(list, parent, row);
        Widget w = create_of_kind(row.kind, under, row.name, list);
        if (!w) continue;
        built.widgets.emplace_back(row.name, w);
        // Shells are passed over because the caller wants the container inside; the result stays
        // null if no other widget was made.
        if (!top && row.kind != wk::dialog_shell) top = w;
        // The global is set before any handler or step runs, so these can already use it. After a
        // failed creation it keeps its old value.
        if (row.handle) *row.handle = w;
        if (widget_kind_managed(row.kind) && !has_flag(row, widget_setting::type::unmanaged)) manage_new_widget(w);
        for (const widget_callback &c : row.callbacks) {
            if (!c.handler) continue;
            // The pointers are compared, not the texts, so a row must use the WIDGET_CREATED
            // constant itself; the same word written as a literal would be registered as an
            // ordinary callback name.
            if (c.reason == WIDGET_CREATED)
                c.handler(w, nullptr, nullptr);
            else
                XtAddCallback(w, c.reason, c.handler, nullptr);
        }
        // The served widget is passed on as the row's parent, because Motif puts a menu shell
        // between it and the menu, so XtParent of the menu would not give it.
        if (row.kind == wk::popup_menu) set_up_popup(w, under, row);
        // Steps run in the row's order with the callbacks already in place, so a step that sets a
        // text can trigger the row's modifyVerify and valueChanged handlers.
        for (const widget_setting &s : row.settings)
            if (s.what == widget_setting::type::step && s.run) s.run(w);
    }

    // References between widgets, one call per run of links of one widget.
    for (size_t i = 0; i < links.size();) {
        Widget w = built.find(links[i].widget);
        list.count = 0;
        // Links of one widget that stand together go into one XtSetValues, so an attachment and
        // the widget it refers to take effect at once. Links for "a", "a", "b", "a" make three
        // calls, the first with two arguments.
        size_t j = i;
        for (; j < links.size() && strcmp(links[j].widget, links[i].widget) == 0; ++j) {
            if (!links[j].target) {
                args_add(&list, links[j].resource, links[j].value);
            } else if (Widget target = built.find(links[j].target)) {
                args_add(&list, links[j].resource, reinterpret_cast<XtArgVal>(target));
            } else {
                // Only this link is left out; the others of the run are still set.
                fprintf(stderr, "vesk: no widget \"%s\" for \"%s\" of \"%s\"\n", links[j].target,
                        links[j].resource, links[j].widget);
            }
        }
        // If no link of the run could be resolved, the list is empty and the call is skipped. A
        // missing widget is reported once for the whole run.
        if (w && list.count)
            XtSetValues(w, list.args, list.count);
        else if (!w)
            fprintf(stderr, "vesk: no widget \"%s\" to set\n", links[i].widget);
        // j is at least i + 1, since the first link matches itself, so the loop always moves on.
        i = j;
    }
    return top;
}

std::vector<widget_setting> label_style(unsigned char alignment)
{
    // With XmNrecomputeSize off, the label keeps the size from its row when its text changes
    // later.
    return {res(XmNrecomputeSize, False), res(XmNmarginHeight, 4), res(XmNalignment, alignment)};
}

widget_callback on_activate(XtCallbackProc handler) { return {XmNactivateCallback, handler}; }
widget_callback on_arm(XtCallbackProc handler) { return {XmNarmCallback, handler}; }
// The modifyVerify callback runs before a change is applied to the field, which lets the filter
// refuse it.
const widget_callback numeric_entry_filter = {XmNmodifyVerifyCallback, numeric_modifyVerifyCb};
