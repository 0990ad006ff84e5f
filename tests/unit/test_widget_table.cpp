// The widget-table loop and the windows built with it, on a real Motif
// toolkit under a private Xvfb: the colours and fonts of every widget kind,
// labels in both label modes, userData, callbacks, management, the row's own
// resources, the links set after the rows, the popup-menu pattern, every row
// of every window's table, the windows' shells and top containers, and the
// event-handler table.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/event_handlers.h"
#include "app/startup.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/modes.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/visuals.h"
#include "motif_app_fixture.h"
#include "window_suite_fixture.h"
#include "scoped_global.h"
#include "windows/background_window.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/help_window.h"
#include "windows/image_window.h"
#include "windows/info_window.h"
#include "windows/label_pixmaps.h"
#include "windows/line_window.h"
#include "windows/load_window.h"
#include "windows/magnify_window.h"
#include "windows/predictions_window.h"
#include "windows/properties_window.h"
#include "windows/save_window.h"
#include "windows/settings_window.h"
#include "windows/statistics_window.h"
#include "windows/widget_table.h"
#include "windows/widgets.h"

#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrollBar.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/Shell.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test_widget_table {

namespace {

// One toolkit session on a private server for the whole suite; the widgets
// live as long as the process, as in the program.
class WidgetTable : public ::testing::Test {
protected:
    // Static because googletest makes a new fixture object for every test, while the server and
    // the toolkit session are opened once in SetUpTestSuite and shared. Both pointers start null,
    // and SetUp reads that null as "not opened".
    static xvfb_server *server;
    static motif_app *ui;

    // Runs once before the first test, in an order that matters: the server and the toolkit first,
    // since the colour and font calls go through the global display that opening them provides,
    // then the colour cells, then the font lists. The table builder reads those globals, so the
    // tests can build rows straight away.
    static void SetUpTestSuite()
    {
        // On failure the function returns before touching the display. Nothing is reported here;
        // the null ui carries the failure to SetUp, which runs before each test body.
        if (!open_window_suite(&server, &ui)) {
            delete ui;  // SetUp reports the toolkit missing
            ui = nullptr;
            return;
        }
        // The interface colours get their cells at start-up; give them cells
        // on this server.
        Colormap cmap = DefaultColormap(display, DefaultScreen(display));
        // XAllocNamedColor returns the colour the screen can really show in its first output and
        // the exact one in its second. The pixel of the shown colour goes straight into the
        // program's global. If the allocation fails, the global keeps its old value and the colour
        // comparisons in the tests show the difference.
        for (const auto &c : interface_colours()) {
            XColor exact, cell;
            if (XAllocNamedColor(display, cmap, c.name, &cell, &exact)) *c.pixel = cell.pixel;
        }
        // Two distinct faces for the label and field font lists.
        font_lists[FONT_LABEL] = font_list_of("6x13");
        // The two fonts must differ, because the tests tell a label font from a field font by
        // comparing X font ids. EveryKindGetsTheColoursOfItsKind asserts this before it relies on
        // it.
        font_lists[FONT_FIELD] = font_list_of("9x15");
    }

    // Runs after the last test. Deleting a null server does nothing, so this also holds when no
    // server was made. The ui is left alone on purpose of the widgets' lifetime given above, so no
    // widget may be used after this point.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // The two checks give different results: a machine without Xvfb skips the test, but a toolkit
    // that fails to open although Xvfb is there fails it. Either one keeps the test body from
    // running, so the bodies can use ui without checking it.
    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(ui, nullptr) << "the toolkit could not open the private X server";
    }

    // Pairs an X colour name with the address of the program's global for it, so that
    // SetUpTestSuite can write the allocated pixel through the pointer.
    struct named_colour {
        const char *name;
        unsigned long *pixel;
    };
    // The expected looks in the tests name colours with these same strings, and rgb_of_name looks
    // them up on the server. A colour changed here without its counterpart in the case tables
    // makes those comparisons fail.
    static std::vector<named_colour> interface_colours()
    {
        return {{"Black", &foreground_pixel},      {"White", &background_pixel},
                {"Peach Puff", &peach_puff_pixel}, {"Papaya Whip", &papaya_whip_pixel},
                {"Gray40", &gray40_pixel},         {"Gray65", &gray65_pixel},
                {"#729fff", &light_blue_pixel},    {"#ff3232", &red_pixel}};
    }

    // Gives null when the server has no font of that name. font_of_list turns a null list into
    // font id 0, which the font checks refuse before comparing anything.
    static XmFontList font_list_of(const char *name)
    {
        XFontStruct *fs = XLoadQueryFont(display, name);
        return fs ? XmFontListCreate(fs, const_cast<char *>(XmSTRING_DEFAULT_CHARSET)) : nullptr;
    }

    // The server's RGB of a colour name and of a widget's colour resource,
    // 8 bits a channel.
    static unsigned long rgb_of_name(const char *name)
    {
        XColor exact, screen;
        // XLookupColor returns the exact colour first and the screen's colour second, the reverse
        // of XAllocNamedColor above. The screen's colour is the one used, as it is what an
        // allocated cell holds. An unknown name gives ~0, which no 24-bit value equals, so an
        // equality check on it fails.
        if (!XLookupColor(display, DefaultColormap(display, DefaultScreen(display)), name, &exact, &screen))
            return ~0ul;
        // X channels are 16 bits wide and the high byte of each is kept, red in the top place.
        // Gray40 is 102 in each channel, so it becomes 0x666666, and "#729fff" becomes 0x729fff on
        // a visual with 8 bits a channel.
        return (unsigned long)(screen.red >> 8) << 16 | (screen.green >> 8) << 8 | screen.blue >> 8;
    }
    // Reads the pixel and asks the server for its colour, so two different cells holding the same
    // colour compare equal. The lookup goes through the default colormap: the pixel must come from
    // there, even when the widget itself was given another colormap.
    static unsigned long rgb_of_resource(Widget w, const char *resource)
    {
        Pixel p = 0;
        XtVaGetValues(w, resource, &p, nullptr);
        XColor c;
        c.pixel = p;
        XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &c);
        return (unsigned long)(c.red >> 8) << 16 | (c.green >> 8) << 8 | c.blue >> 8;
    }

    // XtVaGetValues copies as many bytes as the resource's own type has, into an address it cannot
    // check. The variable must therefore have exactly that type, which is why Dimension, Position
    // and one-byte resources each have their own reader. Using the wrong one would leave bytes
    // unset or overwrite the stack.
    static Dimension dimension_of(Widget w, const char *resource)
    {
        Dimension d = 0;
        XtVaGetValues(w, resource, &d, nullptr);
        return d;
    }
    static Position position_of(Widget w, const char *resource)
    {
        Position p = 0;
        XtVaGetValues(w, resource, &p, nullptr);
        return p;
    }
    // For the Motif resources that are stored as one unsigned char, such as attachments, label
    // types, shadow types and resize policies.
    static unsigned char byte_of(Widget w, const char *resource)
    {
        unsigned char b = 0;
        XtVaGetValues(w, resource, &b, nullptr);
        return b;
    }
    // userData is a pointer-sized resource that the tables use to carry a small number, so it is
    // read as a pointer and turned back into a long. A widget whose row sets none gives 0.
    static long user_data_of(Widget w)
    {
        XtPointer p = nullptr;
        XtVaGetValues(w, XmNuserData, &p, nullptr);
        return reinterpret_cast<long>(p);
    }
    // The handlers registered for a callback reason, in order. The toolkit
    // may add its own (a bulletin board's on its push buttons); ours carry no
    // client data.
    static std::vector<XtCallbackProc> callbacks_of(Widget w, const char *reason)
    {
        XtCallbackList list = nullptr;
        XtVaGetValues(w, reason, &list, nullptr);
        std::vector<XtCallbackProc> out;
        // The list ends at an entry whose callback is null, and the list itself is null when
        // nothing is registered, so both are tested. Entries with client data are dropped, which
        // lets a test compare the remaining handlers with an exact, ordered vector.
        for (; list && list->callback; ++list)
            if (!list->closure) out.push_back(list->callback);
        return out;
    }
    // The font of a widget's font list.
    static Font font_of(Widget w)
    {
        XmFontList list = nullptr;
        XtVaGetValues(w, XmNfontList, &list, nullptr);
        return font_of_list(list);
    }
    // Gives the X id of the first font in the list, or 0 for a null or unreadable list. Ids are
    // compared rather than lists because a widget may hold its own copy of a font list while the
    // copy still names the same loaded font.
    static Font font_of_list(XmFontList list)
    {
        XmFontContext context;
        if (!list || !XmFontListInitFontContext(&context, list)) return 0;
        XmStringCharSet charset = nullptr;
        XFontStruct *fs = nullptr;
        Font fid = XmFontListGetNextFont(context, &charset, &fs) && fs ? fs->fid : 0;
        // The charset string returned with the font belongs to the caller, as does the context.
        // The charset starts as null and XtFree accepts null, so this also holds when the list
        // gave no font.
        XtFree(charset);
        XmFontListFreeFontContext(context);
        return fid;
    }
    // Motif hands out a copy of the compound string, which is freed here. The buffer starts empty,
    // so a widget without a label string gives "", and label texts compared this way must fit in
    // 255 characters.
    static std::string label_text(Widget w)
    {
        XmString s = nullptr;
        XtVaGetValues(w, XmNlabelString, &s, nullptr);
        char text[256] = "";
        if (s) xmstring_to_text(s, text, sizeof text);
        XmStringFree(s);
        return text;
    }

    // The leading "*" finds the name at any depth below parent, and a missing name gives null. The
    // tests hang their shells on the one ui->shell and leave them there, so widget names must be
    // unique across tests; hence the prefixes such as "kind", "pix" and "cb". A reused name could
    // find an older test's widget.
    static Widget child(Widget parent, const char *name)
    {
        return XtNameToWidget(parent, (std::string("*") + name).c_str());
    }
};

xvfb_server *WidgetTable::server = nullptr;
motif_app *WidgetTable::ui = nullptr;

// File-level state, because a toolkit callback is a plain function pointer and this one is
// expected to get no client data that could carry a result. A test that uses these must reset them
// first.
Widget created_widget = nullptr;
int created_calls = 0;
// Stands in a row's callback list under WIDGET_CREATED. It records the widget and counts the
// calls, so that the test can tell a single call from a repeated one, and checks that the builder
// passes null for both data arguments.
void note_creation(Widget w, XtPointer client, XtPointer call)
{
    created_widget = w;
    ++created_calls;
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(call, nullptr);
}
// The two handlers do nothing because only their addresses matter: the test compares the
// registered list with them to see which handlers arrived and in what order.
void first_handler(Widget, XtPointer, XtPointer) {}
void second_handler(Widget, XtPointer, XtPointer) {}

Widget stepped_widget = nullptr;
// A row step given through then(). It keeps the widget it was handed, which the test compares with
// the row's handle.
void note_step(Widget w) { stepped_widget = w; }

// One row of every kind, in parents each kind can live in.
std::vector<widget_row> every_kind_rows()
{
    // clang-format off
    return {
        {"kindShell", wk::dialog_shell, nullptr, "Every Kind", NO_USER_DATA, {20, 30, 400, 500}, nullptr},
        {"kindBoard", wk::top_board, "kindShell", nullptr, NO_USER_DATA, sized(400, 500), nullptr},
        {"kindFrame", wk::frame, "kindBoard", nullptr, NO_USER_DATA, {5, 5, 50, 50}, nullptr},
        {"kindArea", wk::drawing_area, "kindBoard", nullptr, NO_USER_DATA, {60, 5, 50, 50}, nullptr},
        {"kindLabel", wk::label, "kindBoard", "Close", NO_USER_DATA, {5, 60}, nullptr},
        {"kindButton", wk::push_button, "kindBoard", "Load...", NO_USER_DATA, {5, 90}, nullptr},
        {"kindToggle", wk::toggle_button, "kindBoard", "Slabs", NO_USER_DATA, {5, 120}, nullptr, {}, {PLACEHOLDER}},
        {"kindArrow", wk::arrow_button, "kindBoard", nullptr, NO_USER_DATA, {5, 150, 22, 22}, nullptr},
        {"kindRadio", wk::radio_box, "kindBoard", nullptr, NO_USER_DATA, {5, 180}, nullptr},
        {"kindScale", wk::scale, "kindBoard", nullptr, NO_USER_DATA, {120, 5}, nullptr},
        {"kindSeparator", wk::separator, "kindBoard", nullptr, NO_USER_DATA, {5, 230, 100, 4}, nullptr},
        {"kindField", wk::text_field, "kindBoard", "42", NO_USER_DATA, {5, 240}, nullptr},
        {"kindScrolled", wk::scrolled_window, "kindBoard", nullptr, NO_USER_DATA, {5, 280, 100, 60}, nullptr},
        {"kindText", wk::text, "kindScrolled", "some text", NO_USER_DATA, {}, nullptr},
        {"kindList", wk::scrolled_list, "kindBoard", nullptr, NO_USER_DATA, {120, 280, 100, 60}, nullptr, {},
         {then(style_parent_scroll_bars)}},
        {"kindPaned", wk::paned_window, "kindBoard", nullptr, NO_USER_DATA, {240, 280, 100, 60}, nullptr},
        {"kindBar", wk::menu_bar, "kindBoard", nullptr, NO_USER_DATA, {200, 5}, nullptr},
        {"kindCascade", wk::cascade_button, "kindBar", "File", NO_USER_DATA, {}, nullptr},
        {"kindPulldown", wk::pulldown_menu, "kindBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"kindEntry", wk::push_button, "kindPulldown", "Load...", NO_USER_DATA, {}, nullptr},
        {"kindSection", wk::section_label, "kindPulldown", "Vesk", NO_USER_DATA, {}, nullptr},
        {"kindSubCascade", wk::menu_cascade, "kindPulldown", "Histogram", NO_USER_DATA, {}, nullptr},
        {"kindPopup", wk::popup_menu, "kindArea", nullptr, NO_USER_DATA, {}, nullptr, {}, {posted_by(post_popup_menu)}},
    };
    // clang-format on
}

// The colours and other resources of each kind, as the interface gives them.
struct kind_look_case {
    // The widget is found by this name, and each colour pair is a resource with the X name of the
    // colour expected in it. Resources that a case does not list are not checked.
    const char *widget;
    std::vector<std::pair<const char *, const char *>> colours;
    std::vector<std::pair<const char *, int>> dimensions;  // Dimension resources
    int shadow_type;                                       // -1: not checked
};

// Builds one table holding the widget kinds, then finds each widget by name and compares its
// resources with the case table. Colours are compared as RGB values and fonts as X ids. The checks
// after the loop cover what the case table cannot hold: fonts, the list's scroll bars and the
// label column.
TEST_F(WidgetTable, EveryKindGetsTheColoursOfItsKind)
{
    // Text labels are chosen before the rows are built, because the checks below expect
    // XmNlabelType to be XmSTRING and read the label text and font.
    scoped_global<int> pixmaps(use_label_pixmaps, 0);
    build_widget_table(ui->shell, every_kind_rows());
    // clang-format off
    const kind_look_case cases[] = {
        {"kindBoard", {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}}, {}, -1},
        {"kindFrame",
         {{XmNbackground, "Papaya Whip"}, {XmNtopShadowColor, "White"}, {XmNbottomShadowColor, "Gray65"},
          {XmNborderColor, "Black"}},
         {{XmNshadowThickness, 2}},
         XmSHADOW_ETCHED_IN},
        {"kindArea", {{XmNbackground, "White"}}, {}, -1},
        {"kindLabel", {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}}, {}, -1},
        {"kindButton",
         {{XmNbackground, "Peach Puff"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}},
         {},
         -1},
        {"kindEntry",
         {{XmNbackground, "Peach Puff"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}},
         {},
         -1},
        {"kindSubCascade",
         {{XmNbackground, "Peach Puff"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}},
         {},
         -1},
        {"kindSection",
         {{XmNbackground, "Peach Puff"}, {XmNforeground, "Gray65"}, {XmNtopShadowColor, "Peach Puff"},
          {XmNbottomShadowColor, "Gray40"}, {XmNborderColor, "Black"}, {XmNhighlightColor, "Black"}},
         {{XmNshadowThickness, 1}},
         -1},
        {"kindToggle",
         {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}, {XmNselectColor, "#729fff"}},
         {{XmNhighlightThickness, 0}},
         -1},
        {"kindCascade", {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}}, {}, -1},
        {"kindField",
         {{XmNbackground, "White"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "Gray65"},
          {XmNbottomShadowColor, "Black"}},
         {{XmNshadowThickness, 1}, {XmNhighlightThickness, 0}, {XmNmarginWidth, 2}, {XmNmarginHeight, 4}},
         -1},
        {"kindText",
         {{XmNbackground, "White"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}, {XmNborderColor, "Black"}},
         {{XmNhighlightThickness, 0}},
         -1},
        {"kindScrolled",
         {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "Gray65"},
          {XmNbottomShadowColor, "White"}, {XmNborderColor, "Black"}, {XmNhighlightColor, "Black"}},
         {{XmNborderWidth, 2}, {XmNshadowThickness, 0}},
         -1},
        {"kindList",
         {{XmNbackground, "White"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "White"},
          {XmNbottomShadowColor, "Gray40"}},
         {{XmNhighlightThickness, 0}},
         -1},
        {"kindArrow",
         {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}, {XmNtopShadowColor, "Gray65"},
          {XmNbottomShadowColor, "Black"}},
         {{XmNhighlightThickness, 0}},
         -1},
        {"kindRadio", {{XmNbackground, "Papaya Whip"}, {XmNborderColor, "Black"}}, {}, -1},
        {"kindScale",
         {{XmNbackground, "Peach Puff"}, {XmNtopShadowColor, "White"}, {XmNbottomShadowColor, "Gray40"},
          {XmNborderColor, "Black"}},
         {},
         -1},
        {"kindBar", {{XmNbackground, "Papaya Whip"}, {XmNbottomShadowColor, "Gray40"}}, {}, -1},
        {"kindPulldown", {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}}, {}, -1},
        {"kindPopup", {{XmNbackground, "Papaya Whip"}, {XmNforeground, "Black"}}, {}, -1},
        {"kindPaned", {{XmNbackground, "Papaya Whip"}}, {}, -1},
        {"kindSeparator", {{XmNtopShadowColor, "White"}, {XmNbottomShadowColor, "Gray40"}}, {}, -1},
    };
    // clang-format on
    for (const kind_look_case &c : cases) {
        Widget w = child(ui->shell, c.widget);
        // Stops at a missing widget, since reading the resources of a null widget would crash the
        // whole suite instead of naming the row.
        ASSERT_NE(w, nullptr) << c.widget;
        for (const auto &colour_case : c.colours)
            EXPECT_EQ(rgb_of_resource(w, colour_case.first), rgb_of_name(colour_case.second))
                << c.widget << " " << colour_case.first << " " << colour_case.second;
        for (const auto &d : c.dimensions)
            EXPECT_EQ(dimension_of(w, d.first), d.second) << c.widget << " " << d.first;
        // A case with -1 is skipped here. Of the cases above only kindFrame states a shadow type.
        if (c.shadow_type >= 0) {
            EXPECT_EQ(byte_of(w, XmNshadowType), c.shadow_type) << c.widget;
        }
    }

    // Labels, buttons, toggles and cascades take the label font; fields,
    // texts and lists the field font.
    const Font label_font = font_of_list(font_lists[FONT_LABEL]),
               field_font = font_of_list(font_lists[FONT_FIELD]);
    // Without these three checks the comparisons below could pass for the wrong reason: two fonts
    // that failed to load would both be 0, and two equal fonts would hide a field that took the
    // label font.
    ASSERT_NE(label_font, 0u);
    ASSERT_NE(field_font, 0u);
    ASSERT_NE(label_font, field_font);
    for (const char *name :
         {"kindLabel", "kindButton", "kindToggle", "kindCascade", "kindEntry", "kindSection", "kindSubCascade"}) {
        EXPECT_EQ(font_of(child(ui->shell, name)), label_font) << name;
        EXPECT_EQ(byte_of(child(ui->shell, name), XmNlabelType), XmSTRING) << name;
    }
    for (const char *name : {"kindField", "kindText", "kindList"})
        EXPECT_EQ(font_of(child(ui->shell, name)), field_font) << name;

    // The list's scroll bars took the common style in the step after it.
    WidgetList bars = nullptr;
    Cardinal n = 0;
    // A scrolled list is created inside a scrolled window of its own, and the scroll bars are
    // siblings of the list there. So the parent's children are searched, and those that are not
    // scroll bars, the list among them, are passed over.
    XtVaGetValues(XtParent(child(ui->shell, "kindList")), XmNchildren, &bars, XmNnumChildren, &n, nullptr);
    int styled = 0;
    for (Cardinal i = 0; i < n; i++) {
        if (!XtIsSubclass(bars[i], xmScrollBarWidgetClass)) continue;
        EXPECT_EQ(rgb_of_resource(bars[i], XmNtroughColor), rgb_of_name("Peach Puff"));
        EXPECT_EQ(rgb_of_resource(bars[i], XmNbackground), rgb_of_name("Peach Puff"));
        EXPECT_EQ(dimension_of(bars[i], XmNshadowThickness), 2);
        ++styled;
    }
    // The loop above would pass without checking anything if no scroll bar were found, so at least
    // one must have been counted.
    EXPECT_GT(styled, 0);

    // The label column: label text, a shell's title, a field's value.
    EXPECT_EQ(label_text(child(ui->shell, "kindButton")), "Load...");
    // The title pointer refers to the shell's own string and must not be freed.
    // XmTextFieldGetString and XmTextGetString below return fresh copies, which are freed with
    // XtFree.
    char *title = nullptr;
    XtVaGetValues(child(ui->shell, "kindShell"), XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "Every Kind");
    char *value = XmTextFieldGetString(child(ui->shell, "kindField"));
    EXPECT_STREQ(value, "42");
    XtFree(value);
    value = XmTextGetString(child(ui->shell, "kindText"));
    EXPECT_STREQ(value, "some text");
    XtFree(value);
    // Without label pixmaps no placeholder is added.
    Pixmap grey = 0;
    XtVaGetValues(child(ui->shell, "kindToggle"), XmNlabelInsensitivePixmap, &grey, nullptr);
    // kindToggle has the PLACEHOLDER setting, so this shows that the setting has no effect while
    // labels are text. Either value stands for "no picture".
    EXPECT_TRUE(grey == None || grey == UNSPECIFIED_LABEL_PIXMAP);
}

// The counterpart of the text-label checks: rows are built with label pixmaps on, and each
// widget's pixmap is compared with the entry in the picture table that its label should lead to.
TEST_F(WidgetTable, LabelPixmapModeDrawsTheLabelsFromTheirPictures)
{
    scoped_global<int> pixmaps(use_label_pixmaps, 1);
    // The pictures are made before the rows, so that the labels can find them while the widgets
    // are being built.
    create_widget_label_pixmaps(ui->shell);
    const std::vector<widget_row> rows = {
        {"pixShell", wk::dialog_shell, nullptr, "Pictures", NO_USER_DATA, {0, 0, 200, 200}, nullptr},
        {"pixBoard", wk::top_board, "pixShell", nullptr, NO_USER_DATA, sized(200, 200), nullptr},
        {"pixClose", wk::push_button, "pixBoard", "Close", NO_USER_DATA, {5, 5}, nullptr},
        // "Slabs" may be greyed: its placeholder becomes the greyed picture.
        {"pixSlabs", wk::toggle_button, "pixBoard", "Slabs", NO_USER_DATA, {5, 40}, nullptr, {}, {PLACEHOLDER}},
        // "Files:" is not in the greyed set: the placeholder stays without effect.
        {"pixFiles", wk::label, "pixBoard", "Files:", NO_USER_DATA, {5, 70}, nullptr, {}, {PLACEHOLDER}},
        // A text that names no picture shows nothing.
        {"pixBlank", wk::toggle_button, "pixBoard", " ", NO_USER_DATA, {5, 100}, nullptr},
        // A field keeps its font list.
        {"pixField", wk::text_field, "pixBoard", "7", NO_USER_DATA, {5, 130}, nullptr},
        // Without the hook the label finds no picture.
        {"pixUnhooked", wk::label, "pixBoard", "Close", NO_USER_DATA, {5, 160}, nullptr, {}, {NO_LABEL_HOOK}},
    };
    build_widget_table(ui->shell, rows);

    auto pixmap_of = [](Widget w, const char *resource) {
        Pixmap p = 0;
        XtVaGetValues(w, resource, &p, nullptr);
        return p;
    };
    Widget close = child(ui->shell, "pixClose");
    EXPECT_EQ(byte_of(close, XmNlabelType), XmPIXMAP);
    // The picture's name is not the label itself: "Close" is found as "XClose", and "Files:"
    // further down as "XFilesV". A label text changed in a row needs a picture under the matching
    // name.
    EXPECT_EQ(pixmap_of(close, XmNlabelPixmap), find_label_pixmap("XClose")->pixmap);
    Widget slabs = child(ui->shell, "pixSlabs");
    EXPECT_EQ(pixmap_of(slabs, XmNlabelPixmap), find_label_pixmap("XSlabs")->pixmap);
    // The three checks together show that the placeholder was replaced by a picture of its own: it
    // is neither absent, nor the unspecified value, nor the ordinary "XSlabs" picture used a
    // second time.
    const Pixmap grey = pixmap_of(slabs, XmNlabelInsensitivePixmap);
    EXPECT_NE(grey, Pixmap(None));
    EXPECT_NE(grey, UNSPECIFIED_LABEL_PIXMAP);
    EXPECT_NE(grey, find_label_pixmap("XSlabs")->pixmap);
    Widget files = child(ui->shell, "pixFiles");
    EXPECT_EQ(pixmap_of(files, XmNlabelPixmap), find_label_pixmap("XFilesV")->pixmap);
    const Pixmap files_grey = pixmap_of(files, XmNlabelInsensitivePixmap);
    EXPECT_TRUE(files_grey == None || files_grey == UNSPECIFIED_LABEL_PIXMAP);
    Widget blank = child(ui->shell, "pixBlank");
    // The label type is still XmPIXMAP although no picture was found, so the widget shows nothing
    // rather than falling back to its text.
    EXPECT_EQ(byte_of(blank, XmNlabelType), XmPIXMAP);
    const Pixmap none = pixmap_of(blank, XmNlabelPixmap);
    EXPECT_TRUE(none == None || none == UNSPECIFIED_LABEL_PIXMAP);
    EXPECT_EQ(font_of(child(ui->shell, "pixField")), font_of_list(font_lists[FONT_FIELD]));
    Widget unhooked = child(ui->shell, "pixUnhooked");
    EXPECT_EQ(byte_of(unhooked, XmNlabelType), XmPIXMAP);
    // pixUnhooked has the same "Close" label as pixClose, whose picture was found above. The
    // difference between the two therefore comes from NO_LABEL_HOOK and not from a missing
    // picture.
    const Pixmap unhooked_pixmap = pixmap_of(unhooked, XmNlabelPixmap);
    EXPECT_TRUE(unhooked_pixmap == None || unhooked_pixmap == UNSPECIFIED_LABEL_PIXMAP);
    // The picture table is global and outlasts this test, so its entries are cleared here. The
    // widgets built above keep the pixmaps they were given.
    for (label_pixmap_entry &e : widget_label_pixmaps) e.pixmap = None;
}

// One push button carries the interesting cases: two handlers for one reason with a creation
// callback between them, a handler for another reason, userData, a handle and two steps. The label
// and the toggle beside it show the defaults and the unmanaged case.
TEST_F(WidgetTable, CallbacksUserDataHandlesAndManagement)
{
    // The recorders are globals, so they are cleared before the build; otherwise a value from an
    // earlier use could satisfy the checks.
    created_widget = nullptr;
    created_calls = 0;
    stepped_widget = nullptr;
    // The rows hold the addresses of these two variables, and the builder writes the widgets
    // through them. The second step of cbButton compares its widget with kept while the table is
    // being built, which requires the handle to be filled in before a row's steps run.
    Widget kept = nullptr, kept_board = nullptr;
    // clang-format off
    const std::vector<widget_row> rows = {
        {"cbShell", wk::dialog_shell, nullptr, "Callbacks", NO_USER_DATA, {0, 0, 200, 200}, nullptr},
        {"cbBoard", wk::top_board, "cbShell", nullptr, NO_USER_DATA, sized(200, 200), &kept_board},
        {"cbButton", wk::push_button, "cbBoard", "Apply", 5, {5, 5}, &kept,
         {{XmNactivateCallback, first_handler}, {WIDGET_CREATED, note_creation},
          {XmNactivateCallback, second_handler}, {XmNarmCallback, second_handler}},
         {then(note_step), then([&kept](Widget w) { EXPECT_EQ(w, kept); })}},
        {"cbPlain", wk::label, "cbBoard", "Close", NO_USER_DATA, {5, 40}, nullptr},
        {"cbHidden", wk::toggle_button, "cbBoard", "Spline", 2, {5, 70}, nullptr, {}, {UNMANAGED}},
    };
    // clang-format on
    EXPECT_EQ(build_widget_table(ui->shell, rows), kept_board);  // the first widget that is not a shell

    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(XtName(kept), "cbButton");
    EXPECT_EQ(created_widget, kept);
    // WIDGET_CREATED stands in the callback list but is not a toolkit reason: its handler is
    // called once during the build, and the toolkit reasons around it are registered as usual.
    EXPECT_EQ(created_calls, 1);
    EXPECT_EQ(stepped_widget, kept);
    // An exact comparison, so it also fixes the order: handlers of one reason are registered in
    // the order of the row, and the creation entry between them leaves no trace in the list.
    EXPECT_EQ(callbacks_of(kept, XmNactivateCallback),
              (std::vector<XtCallbackProc>{first_handler, second_handler}));
    EXPECT_EQ(callbacks_of(kept, XmNarmCallback), (std::vector<XtCallbackProc>{second_handler}));
    EXPECT_EQ(user_data_of(kept), 5);
    EXPECT_EQ(user_data_of(child(ui->shell, "cbPlain")), 0);  // not set: the toolkit's 0
    EXPECT_EQ(user_data_of(child(ui->shell, "cbHidden")), 2);

    // Managed: everything but shells, top containers, menus and rows marked so.
    EXPECT_FALSE(XtIsManaged(kept_board));
    EXPECT_TRUE(XtIsManaged(kept));
    EXPECT_TRUE(XtIsManaged(child(ui->shell, "cbPlain")));
    EXPECT_FALSE(XtIsManaged(child(ui->shell, "cbHidden")));
    // The box {5, 5} gives cbButton x = 5 and the box {5, 40} gives cbPlain y = 40. The positions
    // can be read back as written because both widgets sit in a bulletin board.
    EXPECT_EQ(position_of(kept, XmNx), 5);
    EXPECT_EQ(position_of(child(ui->shell, "cbPlain"), XmNy), 40);
}

// A row's own settings are merged with those of its kind. The rows cover the ways that can go: a
// kind's resource left out, replaced or added to, one resource named twice, and a colour that
// cannot be converted.
TEST_F(WidgetTable, OwnResourcesTakeThePlaceOfTheKinds)
{
    // clang-format off
    const std::vector<widget_row> rows = {
        {"ownShell", wk::dialog_shell, nullptr, "Own", NO_USER_DATA, {0, 0, 200, 200}, nullptr},
        {"ownBoard", wk::top_board, "ownShell", nullptr, NO_USER_DATA, sized(200, 200), nullptr, {},
         {omit(XmNbackground)}},
        {"ownArea", wk::drawing_area, "ownBoard", nullptr, NO_USER_DATA, {0, 0, 50, 50}, nullptr, {},
         {colour(XmNbackground, "Gray40"), colour(XmNborderColor, "Black"), res(XmNborderWidth, 3)}},
        // Named twice: the later value holds.
        {"ownToggle", wk::toggle_button, "ownBoard", "Fix", NO_USER_DATA, {5, 60}, nullptr, {},
         {res(XmNset, False), res(XmNset, True), res(XmNhighlightThickness, 2)}},
        // A colour that does not convert is left out: the kind's default is not kept either.
        {"ownLabel", wk::label, "ownBoard", "Close", NO_USER_DATA, {5, 90}, nullptr, {},
         {colour(XmNbackground, "no such colour")}},
    };
    // clang-format on
    testing::internal::CaptureStderr();
    build_widget_table(ui->shell, rows);
    testing::internal::GetCapturedStderr();  // the toolkit's warning about the bad colour

    Widget board = child(ui->shell, "ownBoard"), area = child(ui->shell, "ownArea");
    // omit() takes away only the resource it names: the board loses the kind's Papaya Whip
    // background but keeps its black foreground, checked on the next line.
    EXPECT_NE(rgb_of_resource(board, XmNbackground), rgb_of_name("Papaya Whip"));
    EXPECT_EQ(rgb_of_resource(board, XmNforeground), rgb_of_name("Black"));
    EXPECT_EQ(rgb_of_resource(area, XmNbackground), rgb_of_name("Gray40"));
    EXPECT_EQ(rgb_of_resource(area, XmNborderColor), rgb_of_name("Black"));
    EXPECT_EQ(dimension_of(area, XmNborderWidth), 3);
    Widget toggle = child(ui->shell, "ownToggle");
    // The row sets XmNset to False and then to True, so a toggle that is on shows that the later
    // value won.
    EXPECT_TRUE(XmToggleButtonGetState(toggle));
    // The toggle kind itself gives a highlight thickness of 0, so the 2 found here can only come
    // from the row.
    EXPECT_EQ(dimension_of(toggle, XmNhighlightThickness), 2);
    EXPECT_NE(rgb_of_resource(child(ui->shell, "ownLabel"), XmNbackground), rgb_of_name("Papaya Whip"));
}

TEST_F(WidgetTable, VisualArgumentsBeginEveryListButThoseLeftWithout)
{
    // With a private colormap the visual arguments give every widget the
    // colormap and the foreground cell (here that of "Gray40"), unless its
    // row says not.
    Display *dpy = ui->dpy();
    // The colormap is made for the default visual, since a window can use a colormap only if it
    // belongs to the window's own visual. It starts without allocated cells.
    const Colormap own = XCreateColormap(dpy, RootWindow(dpy, DefaultScreen(dpy)),
                                         DefaultVisual(dpy, DefaultScreen(dpy)), AllocNone);
    scoped_global<Colormap> cmap(colormap, own);
    scoped_global<int> priv(private_colormap, 1);
    // The foreground is normally the Black cell, so Gray40 is put in its place: a widget showing
    // Gray40 must have got its foreground from the visual arguments.
    scoped_global<unsigned long> fg(foreground_pixel, gray40_pixel);
    // clang-format off
    const std::vector<widget_row> rows = {
        {"visShell", wk::dialog_shell, nullptr, "Visual", NO_USER_DATA, {0, 0, 100, 100}, nullptr},
        {"visBoard", wk::top_board, "visShell", nullptr, NO_USER_DATA, sized(100, 100), nullptr},
        {"visWith", wk::drawing_area, "visBoard", nullptr, NO_USER_DATA, {0, 0, 10, 10}, nullptr},
        {"visWithout", wk::drawing_area, "visBoard", nullptr, NO_USER_DATA, {0, 20, 10, 10}, nullptr, {},
         {NO_VISUAL_ARGS}},
    };
    // clang-format on
    build_widget_table(ui->shell, rows);
    Colormap got = 0;
    XtVaGetValues(child(ui->shell, "visWith"), XmNcolormap, &got, nullptr);
    EXPECT_EQ(got, own);
    // The pixel was allocated in the default colormap and is looked up there too, so it reads as
    // Gray40 although the widget uses the other colormap.
    EXPECT_EQ(rgb_of_resource(child(ui->shell, "visWith"), XmNforeground), rgb_of_name("Gray40"));
    // The two drawing areas differ in position and in NO_VISUAL_ARGS. The drawing-area kind states
    // no foreground in the look table above, so without the visual arguments the toolkit's own
    // default remains.
    EXPECT_NE(rgb_of_resource(child(ui->shell, "visWithout"), XmNforeground), rgb_of_name("Gray40"));
}

// Some links point forwards: linkHelp needs linkHelpMenu, which is a later row. Setting links
// while the rows are being built could not find it, so they are applied once the whole table
// exists.
TEST_F(WidgetTable, LinksAreSetAfterEveryRow)
{
    const std::vector<widget_row> rows = {
        {"linkShell", wk::dialog_shell, nullptr, "Links", NO_USER_DATA, {0, 0, 300, 300}, nullptr},
        {"linkForm", wk::top_form, "linkShell", nullptr, NO_USER_DATA, sized(300, 300), nullptr},
        {"linkBar", wk::menu_bar, "linkForm", nullptr, NO_USER_DATA, {}, nullptr},
        {"linkHelp", wk::cascade_button, "linkBar", "Help", NO_USER_DATA, {}, nullptr},
        {"linkHelpMenu", wk::pulldown_menu, "linkBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"linkFile", wk::cascade_button, "linkBar", "File", NO_USER_DATA, {}, nullptr},
        {"linkFileMenu", wk::pulldown_menu, "linkBar", nullptr, NO_USER_DATA, {}, nullptr},
        {"linkText", wk::scrolled_window, "linkForm", nullptr, NO_USER_DATA, {}, nullptr},
    };
    // The last two links are deliberate misses, one naming an unknown widget as its value and one
    // naming an unknown row as its target. The first of them comes after a good link for the same
    // resource, so a failed link that overwrote the earlier value would be noticed.
    const std::vector<widget_link> links = {
        link_value("linkBar", XmNleftAttachment, XmATTACH_FORM),
        link_value("linkBar", XmNrightAttachment, XmATTACH_FORM),
        link_value("linkText", XmNtopAttachment, XmATTACH_WIDGET),
        link_widget("linkText", XmNtopWidget, "linkBar"),
        link_value("linkText", XmNtopOffset, 7),
        link_widget("linkHelp", XmNsubMenuId, "linkHelpMenu"),
        link_widget("linkFile", XmNsubMenuId, "linkFileMenu"),
        link_widget("linkBar", XmNmenuHelpWidget, "linkHelp"),
        link_widget("linkBar", XmNmenuHelpWidget, "noSuchWidget"),
        link_value("noSuchRow", XmNtopOffset, 1),
    };
    testing::internal::CaptureStderr();
    build_widget_table(ui->shell, rows, links);
    const std::string said = testing::internal::GetCapturedStderr();
    // A link that cannot be resolved is reported on stderr with the missing name in quotes, and
    // the build goes on. The message is added to the failure text to show what was said instead.
    EXPECT_NE(said.find("\"noSuchWidget\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"noSuchRow\""), std::string::npos) << said;

    Widget bar = child(ui->shell, "linkBar"), text = child(ui->shell, "linkText");
    EXPECT_EQ(byte_of(bar, XmNleftAttachment), XmATTACH_FORM);
    EXPECT_EQ(byte_of(bar, XmNrightAttachment), XmATTACH_FORM);
    EXPECT_EQ(byte_of(text, XmNtopAttachment), XmATTACH_WIDGET);
    Widget top = nullptr;
    XtVaGetValues(text, XmNtopWidget, &top, nullptr);
    EXPECT_EQ(top, bar);
    // XmNtopOffset is an int resource, unlike the Dimension and Position ones, so it needs an int
    // to be read into.
    int offset = 0;
    XtVaGetValues(text, XmNtopOffset, &offset, nullptr);
    EXPECT_EQ(offset, 7);
    Widget sub = nullptr, help = nullptr;
    XtVaGetValues(child(ui->shell, "linkHelp"), XmNsubMenuId, &sub, nullptr);
    EXPECT_EQ(sub, child(ui->shell, "linkHelpMenu"));
    XtVaGetValues(child(ui->shell, "linkFile"), XmNsubMenuId, &sub, nullptr);
    EXPECT_EQ(sub, child(ui->shell, "linkFileMenu"));
    XtVaGetValues(bar, XmNmenuHelpWidget, &help, nullptr);
    // Still linkHelp, although a later link named noSuchWidget for the same resource: a link whose
    // widget is missing leaves the value set before it.
    EXPECT_EQ(help, child(ui->shell, "linkHelp"));
}

// A parent is looked up by name, so a misspelt one must not stop the rest of the window from being
// built. The row after the orphan has a valid parent and must still appear in the right place.
TEST_F(WidgetTable, RowWithoutItsParentIsReportedAndSkipped)
{
    Widget after = nullptr;
    const std::vector<widget_row> rows = {
        {"lostShell", wk::dialog_shell, nullptr, "Lost", NO_USER_DATA, {0, 0, 100, 100}, nullptr},
        {"lostBoard", wk::top_board, "lostShell", nullptr, NO_USER_DATA, sized(100, 100), nullptr},
        {"orphan", wk::label, "nowhere", "Close", NO_USER_DATA, {}, nullptr},
        {"afterOrphan", wk::label, "lostBoard", "Close", NO_USER_DATA, {}, &after},
    };
    testing::internal::CaptureStderr();
    build_widget_table(ui->shell, rows);
    // The whole output is compared, so this fixes the wording and also shows that one missing
    // parent gives one message and nothing else.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vesk: no widget \"nowhere\" to hold \"orphan\"\n");
    EXPECT_EQ(child(ui->shell, "orphan"), nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(XtName(XtParent(after)), "lostBoard");
}

TEST_F(WidgetTable, PopupMenuIsPostedByItsHandler)
{
    Widget area = nullptr, menu = nullptr;
    // clang-format off
    const std::vector<widget_row> rows = {
        {"popShell", wk::dialog_shell, nullptr, "Popup", NO_USER_DATA, {0, 0, 100, 100}, nullptr},
        {"popBoard", wk::top_board, "popShell", nullptr, NO_USER_DATA, sized(100, 100), nullptr},
        {"popArea", wk::drawing_area, "popBoard", nullptr, NO_USER_DATA, {0, 0, 80, 80}, &area},
        {"popupMenu", wk::popup_menu, "popArea", nullptr, NO_USER_DATA, {}, &menu, {}, {posted_by(post_popup_menu)}},
        {"popEntry", wk::push_button, "popupMenu", "Auto ", 2, {}, nullptr},
    };
    // clang-format on
    Widget board = build_widget_table(ui->shell, rows);
    ASSERT_NE(menu, nullptr);
    // Starts as True so that the False expected below must have been read from the menu and is not
    // just the variable's first value.
    Boolean enabled = True;
    XtVaGetValues(menu, XmNpopupEnabled, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(XtIsManaged(menu));
    XtManageChild(board);
    // XtDispatchEvent finds the widget through the event's window, and drawing areas have no
    // window until they are realized. Managing and realizing must therefore come before the first
    // press.
    XtRealizeWidget(XtParent(board));

    // Builds a button press by hand and hands it to the toolkit's dispatcher, so the area's event
    // handlers run at once without the pointer or the server's event queue. The cleared event
    // leaves the fields not set here, such as the time, at 0.
    auto press = [&](unsigned int button) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xbutton.type = ButtonPress;
        e.xbutton.display = display;
        e.xbutton.window = XtWindow(area);
        e.xbutton.button = button;
        e.xbutton.x = e.xbutton.y = 10;
        XtDispatchEvent(&e);
    };
    // Button 1 is tried first, while the menu is still down: after button 3 has posted it, an
    // unmanaged menu could no longer show that button 1 does nothing.
    press(1);
    EXPECT_FALSE(XtIsManaged(menu));
    press(3);
    EXPECT_TRUE(XtIsManaged(menu));
    // The widgets outlive the test, so the menu and then its window are taken down again and do
    // not stay on the screen for the tests that follow.
    XtUnmanageChild(menu);
    XtUnmanageChild(board);
}

// Every row of every window's table is built as it says: name, class,
// parent, handle, management, userData, callbacks and the geometry a bulletin
// board or shell keeps.
struct window_case {
    // One window of the program: a name for the failure trace, its builder, the function that
    // returns its table, and whether it is built in a top-level shell of its own instead of on
    // ui->shell.
    const char *window;
    Widget (*build)(Widget);
    std::vector<widget_row> (*rows)();
    bool in_main_shell;
};

// Takes each window's table as the statement of what should exist, builds the window and walks the
// rows in order, comparing the real widgets with them. Since the expectations come from the table
// itself, this finds rows that were built differently from what they say, not wrong values in the
// table.
TEST_F(WidgetTable, EveryRowOfEveryWindowIsBuiltAsItsTableSays)
{
    const window_case windows[] = {
        {"Help", create_help_window, help_window_rows, false},
        {"Settings", create_settings_window, settings_window_rows, false},
        {"Properties", create_properties_window, properties_window_rows, false},
        {"Line", create_line_window, line_window_rows, false},
        {"Control", create_control_window, control_window_rows, false},
        {"Magnify", create_magnify_window, magnify_window_rows, false},
        {"Load", create_load_window, load_window_rows, false},
        {"Background", create_background_window, background_window_rows, false},
        {"Save", create_save_window, save_window_rows, false},
        {"Info", create_info_window, info_window_rows, false},
        {"Predictions", create_predictions_window, predictions_window_rows, false},
        {"Statistics", create_statistics_window, statistics_window_rows, false},
        {"image", create_image_window, image_window_rows, true},
    };
    scoped_global<int> pixmaps(use_label_pixmaps, 0);
    for (const window_case &win : windows) {
        SCOPED_TRACE(win.window);
        // The image window's table needs a shell from its caller, so one is made here with a size.
        // The dialogs get ui->shell, under which their builders put their own dialog shells.
        Widget parent = win.in_main_shell ? XtVaCreatePopupShell("Vesk", topLevelShellWidgetClass, ui->shell,
                                                                 XmNwidth, 600, XmNheight, 600, nullptr)
                                          : ui->shell;
        // The rows are fetched separately from the build, but their handles point at the same
        // variables that the builder fills. Reading *row.handle after win.build therefore gives
        // the widgets just made.
        const std::vector<widget_row> rows = win.rows();
        ASSERT_FALSE(rows.empty());
        Widget top = win.build(parent);
        ASSERT_NE(top, nullptr);

        // The rows' widgets, found by walking from the builder's parent.
        std::vector<std::pair<const char *, Widget>> made;
        // Searches from the newest row back, so when a table uses a name twice, a parent name
        // means the nearest row above. It returns null for a name not met yet, which also catches
        // a child listed before its parent.
        auto find = [&](const char *name) -> Widget {
            for (auto it = made.rbegin(); it != made.rend(); ++it)
                if (strcmp(it->first, name) == 0) return it->second;
            return nullptr;
        };
        for (const widget_row &row : rows) {
            SCOPED_TRACE(row.name);
            Widget expected_parent = row.parent ? find(row.parent) : parent;
            ASSERT_NE(expected_parent, nullptr);
            // The handle is preferred to a search by name because it points at the widget itself.
            // Rows without one are searched for below their expected parent, which keeps the
            // search inside the right window.
            Widget w = row.handle ? *row.handle : nullptr;
            if (!w) {
                // Children and popup children of the parent (and, for a scrolled
                // list, of the scrolled window made for it).
                w = XtNameToWidget(expected_parent, row.name);
                // The first search sees direct children only. The second goes to any depth, which
                // finds a list inside its scrolled window or a menu inside its menu shell.
                if (!w) w = XtNameToWidget(expected_parent, (std::string("*") + row.name).c_str());
                // A menu inside a menu has its shell in its parent's menu shell.
                if (!w && row.kind == wk::pulldown_menu)
                    w = XtNameToWidget(XtParent(expected_parent), (std::string("*") + row.name).c_str());
            }
            ASSERT_NE(w, nullptr);
            // Recorded only after it was found, so that later rows naming this one as their parent
            // resolve to a real widget.
            made.emplace_back(row.name, w);
            EXPECT_STREQ(XtName(w), row.name);
            EXPECT_EQ(XtClass(w), widget_kind_class(row.kind));
            // A list's direct parent is the scrolled window created with it, and the widget named
            // in the row is one level above that.
            Widget actual_parent = row.kind == wk::scrolled_list ? XtParent(XtParent(w)) : XtParent(w);
            if (row.kind == wk::pulldown_menu || row.kind == wk::popup_menu) {
                // Menus live in a menu shell, which for a menu inside a menu
                // is held by the parent menu's shell.
                actual_parent = XtParent(XtParent(w));
                // For a menu inside a menu the step above ends at the parent menu's shell rather
                // than at the parent menu. That is accepted by replacing it with the expected
                // parent, so the comparison below serves both cases.
                if (actual_parent == XtParent(expected_parent)) actual_parent = expected_parent;
            }
            EXPECT_EQ(actual_parent, expected_parent);
            // The kind decides first, and a row can only take management away: an unmanaged
            // setting among its settings turns the expectation to false.
            const bool managed =
                widget_kind_managed(row.kind) &&
                std::none_of(row.settings.begin(), row.settings.end(),
                             [](const widget_setting &s) { return s.what == widget_setting::type::unmanaged; });
            // (A pulldown menu is the toolkit's to manage once its cascade has it.)
            if (row.kind != wk::pulldown_menu) {
                EXPECT_EQ(bool(XtIsManaged(w)), managed);
            }
            if (row.kind != wk::dialog_shell) {
                // NO_USER_DATA marks a row that sets nothing, and the widget then keeps the
                // toolkit's 0. A row that sets 0 and one that sets nothing cannot be told apart
                // here.
                EXPECT_EQ(user_data_of(w), row.user_data == NO_USER_DATA ? 0 : row.user_data);
            }
            for (const widget_callback &c : row.callbacks) {
                // Not a toolkit resource but the builder's own marker, so there is no callback
                // list to read for it.
                if (c.reason == WIDGET_CREATED) continue;
                const std::vector<XtCallbackProc> got = callbacks_of(w, c.reason);
                // Only asks that the handler is in the list. Order and extra handlers are not
                // looked at here; CallbacksUserDataHandlesAndManagement compares the exact list.
                EXPECT_NE(std::find(got.begin(), got.end(), c.handler), got.end()) << c.reason;
            }
            // Other containers, such as row-columns, lay out their children themselves and may
            // change the sizes given. XmForm is derived from XmBulletinBoard, so children of forms
            // pass this test as well.
            const bool keeps_geometry =
                row.kind == wk::dialog_shell || XtIsSubclass(XtParent(w), xmBulletinBoardWidgetClass);
            if (keeps_geometry && row.kind != wk::scrolled_list) {
                // UNSET means the row leaves the size to the toolkit, so there is no number to
                // compare. Width and height are decided separately.
                if (row.box.width != UNSET) {
                    EXPECT_EQ(dimension_of(w, XmNwidth), row.box.width);
                }
                if (row.box.height != UNSET) {
                    EXPECT_EQ(dimension_of(w, XmNheight), row.box.height);
                }
            }
        }
        // The builder returns the first widget that is not a shell.
        const widget_row &first = rows.front().kind == wk::dialog_shell ? rows[1] : rows.front();
        // For a table that starts with a dialog shell this is its second row, so such a table must
        // list the top container directly after the shell. A table without a shell gives its first
        // row.
        EXPECT_EQ(top, find(first.name));
    }
}

// The windows' shells and top containers, as the interface gives them.
struct dialog_case {
    // Expected values written out by hand, independent of the window tables. The shell and its
    // container have separate sizes because they can differ: Help has a shell 494 wide and a
    // container 514 wide, and Save a shell 330 high and a container 350 high.
    Widget (*build)(Widget);
    const char *shell, *title;
    int x, y, width, height;  // x UNSET: the shell has no position of its own
    const char *container;
    WidgetClass container_class;
    int container_width, container_height;
    int k, l;
};

// Each dialog is built twice. The first pass uses the default positions and shows the window to
// read where it lands; the second turns them off and reads the place and size the shell itself was
// given.
TEST_F(WidgetTable, ShellsAndTopContainersOfTheDialogs)
{
    const dialog_case cases[] = {
        {create_help_window, "veskHelp", "Vesk Help", 736, 121, 494, 468, "vesk_helpDialog",
         xmBulletinBoardWidgetClass, 514, 468, 639, 289},
        {create_settings_window, "veskSetting", "Vesk Settings", 162, 154, 361, 422, "settingWindow",
         xmBulletinBoardWidgetClass, 361, 422, 740, 260},
        {create_properties_window, "veskProperty", "Vesk Properties", 798, 147, 376, 554, "propertyWindow",
         xmBulletinBoardWidgetClass, 376, 554, 720, 300},
        {create_line_window, "veskLine", "Vesk Line", 8, 32, 401, 151, "lineWindow", xmBulletinBoardWidgetClass,
         401, 151, 409, 673},
        {create_control_window, "veskControl", "Vesk Control", 377, 59, 289, 509, "controlWindow",
         xmFormWidgetClass, 289, 509, 914, 31},
        {create_magnify_window, "veskMagnify", "Vesk Magnify", 8, 32, 320, 320, "magnifyWindow",
         xmBulletinBoardWidgetClass, 320, 320, 1256, 32},
        {create_load_window, "veskLoad", "Vesk Load", 8, 71, 472, 407, "fc_dialog", xmFormWidgetClass, 472, 407,
         826, 320},
        {create_background_window, "veskBackground", "Vesk Background", 750, 427, 416, 527, "backgroundWindow",
         xmFormWidgetClass, 416, 527, 700, 340},
        {create_save_window, "veskSave", "Vesk Save", 112, 145, 369, 330, "saveWindow", xmFormWidgetClass, 369,
         350, 806, 360},
        {create_info_window, "veskInfo", "Vesk Info", UNSET, UNSET, 367, 322, "infoWindow", xmFormWidgetClass, 367,
         322, 1240, 199},
        {create_predictions_window, "veskPred", "Vesk Predictions", 73, 64, 323, 646, "predWindow",
         xmBulletinBoardWidgetClass, 323, 676, 786, 265},
        {create_statistics_window, "veskStat", "Vesk Statistics", 781, 339, 323, 286, "statWindow",
         xmBulletinBoardWidgetClass, 323, 286, 850, 472},
    };
    // The deltas are non-zero, different and of opposite sign, so a delta that is ignored, swapped
    // or subtracted gives a wrong position.
    scoped_global<int> dx(win_pos_delta_x, 100), dy(win_pos_delta_y, -20), no(no_default_win_pos, 0);
    for (const dialog_case &c : cases) {
        SCOPED_TRACE(c.container);
        Widget top = c.build(ui->shell);
        ASSERT_NE(top, nullptr);
        EXPECT_STREQ(XtName(top), c.container);
        EXPECT_EQ(XtClass(top), c.container_class);
        // A builder leaves the top container unmanaged, so building a window does not show it. The
        // window appears when its container is managed, as done further down.
        EXPECT_FALSE(XtIsManaged(top));
        EXPECT_EQ(dimension_of(top, XmNwidth), c.container_width);
        EXPECT_EQ(dimension_of(top, XmNheight), c.container_height);
        // The shell follows its child's default position: the screen's width
        // and the deltas place it.
        Widget shell = XtParent(top);
        // The shell is reached from the container and not by name, because other tests on the same
        // ui->shell build windows with the same names.
        EXPECT_STREQ(XtName(shell), c.shell);
        EXPECT_EQ(XtClass(shell), xmDialogShellWidgetClass);
        char *title = nullptr;
        XtVaGetValues(shell, XmNtitle, &title, nullptr);
        EXPECT_STREQ(title, c.title);
        // Shown, the shell stands where its child's default position puts it.
        XtManageChild(top);
        // Help, for example, stands at x = 1280 + 100 - 639 = 741 and y = -20 + 289 = 269. The
        // 1280 is the width of the private server's screen, so a server opened with another width
        // breaks this line.
        EXPECT_EQ(position_of(shell, XmNx), 1280 + 100 - c.k);
        EXPECT_EQ(position_of(shell, XmNy), -20 + c.l);
        XtUnmanageChild(top);
        EXPECT_EQ(rgb_of_resource(top, XmNforeground), rgb_of_name("Black"));
        if (strcmp(c.container, "magnifyWindow") == 0) {
            // No background of its own.
            EXPECT_NE(rgb_of_resource(top, XmNbackground), rgb_of_name("Papaya Whip"));
        } else if (strcmp(c.container, "lineWindow") == 0) {
            EXPECT_EQ(rgb_of_resource(top, XmNbackground), rgb_of_name("White"));
        } else {
            EXPECT_EQ(rgb_of_resource(top, XmNbackground), rgb_of_name("Papaya Whip"));
        }
    }
    // With -no_default_win_pos the shells keep their own places.
    scoped_global<int> off(no_default_win_pos, 1);
    // The windows are built again rather than reused, since the option must be in force when a
    // window is built. The new ones are separate widgets beside those of the first pass.
    for (const dialog_case &c : cases) {
        SCOPED_TRACE(c.shell);
        Widget shell = XtParent(c.build(ui->shell));
        // veskInfo is the case without a place of its own, so only its size is checked.
        if (c.x != UNSET) {
            EXPECT_EQ(position_of(shell, XmNx), c.x);
            EXPECT_EQ(position_of(shell, XmNy), c.y);
        }
        EXPECT_EQ(dimension_of(shell, XmNwidth), c.width);
        EXPECT_EQ(dimension_of(shell, XmNheight), c.height);
    }
}

TEST_F(WidgetTable, ImageLineAndMagnifyDrawingAreas)
{
    scoped_global<int> no(no_default_win_pos, 0), dx(win_pos_delta_x, 0), dy(win_pos_delta_y, 0);
    Widget main =
        XtVaCreatePopupShell("Vesk", topLevelShellWidgetClass, ui->shell, XmNwidth, 600, XmNheight, 600, nullptr);
    // The three builders fill the globals read below, such as imageWindow and line_drawingArea, so
    // they must run first. The image window needs the top-level shell made above, the other two
    // bring their own.
    create_image_window(main);
    create_line_window(ui->shell);
    create_magnify_window(ui->shell);

    // The image window is white with black borders, its drawing area has the
    // board's size and no border of its own.
    EXPECT_EQ(rgb_of_resource(imageWindow, XmNbackground), rgb_of_name("White"));
    EXPECT_EQ(rgb_of_resource(imageWindow, XmNborderColor), rgb_of_name("Black"));
    EXPECT_EQ(rgb_of_resource(imageWindow, XmNforeground), rgb_of_name("Black"));
    EXPECT_EQ(dimension_of(imageWindow, XmNshadowThickness), 1);
    EXPECT_EQ(byte_of(imageWindow, XmNresizePolicy), XmRESIZE_ANY);
    EXPECT_EQ(rgb_of_resource(image_drawingArea, XmNbackground), rgb_of_name("White"));
    EXPECT_EQ(rgb_of_resource(image_drawingArea, XmNborderColor), rgb_of_name("Black"));
    EXPECT_EQ(dimension_of(image_drawingArea, XmNborderWidth), 0);
    // The exact comparison means this handler and no other without client data. A handler
    // registered twice would also fail here.
    EXPECT_EQ(callbacks_of(image_drawingArea, XmNdestroyCallback),
              (std::vector<XtCallbackProc>{image_dA_destroyCallback}));
    EXPECT_EQ(callbacks_of(image_drawingArea, XmNresizeCallback),
              (std::vector<XtCallbackProc>{image_dA_resizeCallback}));
    EXPECT_EQ(callbacks_of(image_drawingArea, XmNexposeCallback),
              (std::vector<XtCallbackProc>{image_dA_exposeCallback}));

    EXPECT_EQ(rgb_of_resource(line_drawingArea, XmNbackground), rgb_of_name("White"));
    EXPECT_EQ(rgb_of_resource(line_drawingArea, XmNforeground), rgb_of_name("Black"));
    // The drawing area is one pixel smaller than the 401 by 151 window around it. Magnify's is the
    // other way round: 324 wide in a window of 320.
    EXPECT_EQ(dimension_of(line_drawingArea, XmNwidth), 400);
    EXPECT_EQ(dimension_of(line_drawingArea, XmNheight), 150);
    EXPECT_EQ(callbacks_of(line_drawingArea, XmNexposeCallback),
              (std::vector<XtCallbackProc>{line_dA_exposeCallback}));
    EXPECT_EQ(rgb_of_resource(magnify_drawingArea, XmNbackground), rgb_of_name("White"));
    EXPECT_EQ(dimension_of(magnify_drawingArea, XmNwidth), 324);
    EXPECT_EQ(dimension_of(magnify_drawingArea, XmNheight), 320);
    EXPECT_EQ(callbacks_of(magnify_drawingArea, XmNexposeCallback),
              (std::vector<XtCallbackProc>{magnify_dA_exposeCallback}));
}

// Display initialisation's handlers: what the windows must hear for the
// user's pointer, keys and resizes, each event of a widget handled once.
TEST_F(WidgetTable, EventHandlerTableCoversTheInputOfEachWindow)
{
    const event_binding *const rows = display_event_handlers;
    const size_t n = DISPLAY_EVENT_HANDLER_COUNT;
    // Rows are matched by the address of the widget variable, not by the widget in it, so the
    // table can be checked whether or not the windows have been built. The mask must match
    // exactly, which works because the loop below demands one event per row.
    auto handler_of = [&](Widget *widget, EventMask mask) -> XtEventHandler {
        for (size_t i = 0; i < n; i++)
            if (rows[i].widget == widget && rows[i].mask == mask) return rows[i].handler;
        return nullptr;
    };
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(i + 1);
        ASSERT_NE(rows[i].widget, nullptr);
        EXPECT_NE(rows[i].handler, nullptr);
        // One event kind per row, and never the same event of a widget twice
        // (the handler would run twice).
        EXPECT_NE(rows[i].mask, 0ul);
        // Clearing the lowest set bit leaves 0 only if there was just one. ButtonPressMask is 4,
        // and 4 & 3 is 0; together with ButtonReleaseMask it is 12, and 12 & 11 is 8. An empty
        // mask would pass too, so it is refused on the line before.
        EXPECT_EQ(rows[i].mask & (rows[i].mask - 1), 0ul) << "more than one event in a row";
        // Starts after row i, so each pair is compared once and a row is not compared with itself.
        // The row numbers in the messages count from 1.
        for (size_t j = i + 1; j < n; j++)
            EXPECT_FALSE(rows[j].widget == rows[i].widget && rows[j].mask == rows[i].mask)
                << "again in row " << j + 1;
    }
    // The pictures redraw on exposure; the image, Magnify and Line windows
    // follow their size; the main shell hears its mapping.
    for (Widget *w : {&image_drawingArea, &magnify_drawingArea}) EXPECT_NE(handler_of(w, ExposureMask), nullptr);
    for (Widget *w : {&imageWindow, &magnifyWindow, &lineWindow, &main_shell})
        EXPECT_NE(handler_of(w, StructureNotifyMask), nullptr);
    // Every drawing area the pointer works in hears the press, the release
    // and the motion with each of the three buttons held.
    for (Widget *w : {&image_drawingArea, &magnify_drawingArea, &color_drawingArea, &line_drawingArea})
        for (EventMask m :
             {ButtonPressMask, ButtonReleaseMask, Button1MotionMask, Button2MotionMask, Button3MotionMask})
            EXPECT_NE(handler_of(w, m), nullptr) << "mask " << m;
    // The readouts follow the pointer and are erased when it leaves.
    for (Widget *w : {&image_drawingArea, &magnify_drawingArea, &line_drawingArea})
        EXPECT_NE(handler_of(w, PointerMotionMask), nullptr);
    for (Widget *w : {&image_drawingArea, &magnify_drawingArea, &settingWindow, &propertyWindow})
        EXPECT_NE(handler_of(w, LeaveWindowMask), nullptr);
    EXPECT_NE(handler_of(&magnify_drawingArea, EnterWindowMask), nullptr);
    // Keys typed over the Magnify window do what they do over the image.
    EXPECT_NE(handler_of(&image_drawingArea, KeyPressMask), nullptr);
    // Compares the two handlers with each other, so the shared key handler can be replaced as long
    // as both windows get the new one.
    EXPECT_EQ(handler_of(&magnify_drawingArea, KeyPressMask), handler_of(&image_drawingArea, KeyPressMask));
    EXPECT_NE(handler_of(&line_drawingArea, KeyPressMask), nullptr);
    // Each window's events go to that window's handlers: a handler serves
    // one drawing area (the shared key handler aside).
    const XtEventHandler shared_keys = handler_of(&image_drawingArea, KeyPressMask);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) {
            // Catches a row copied from one window to another without its handler being changed. A
            // handler may appear in several rows as long as they name the same widget variable.
            if (rows[i].handler == rows[j].handler && rows[i].handler != shared_keys) {
                EXPECT_EQ(rows[i].widget, rows[j].widget) << "rows " << i + 1 << " and " << j + 1;
            }
        }

    // Registration selects the events on widgets that exist and skips the
    // windows not built.
    Widget area = XmCreateDrawingArea(ui->shell, const_cast<char *>("handlerArea"), nullptr, 0);
    // Its address is valid but the widget in it is null, which is how the handler table sees a
    // window that has not been built.
    Widget missing = nullptr;
    const event_binding table[] = {
        {&area, PointerMotionMask, i_motion_func},
        {&missing, ButtonPressMask, i_motion_func},
        {&area, Button2MotionMask, i_leave_win_func},
    };
    // Makes sure that neither event is selected beforehand, for instance by the drawing area's own
    // translations. Otherwise the check at the end would pass without add_event_handlers having
    // done anything.
    ASSERT_EQ(XtBuildEventMask(area) & (PointerMotionMask | Button2MotionMask), 0ul);
    // The count is passed separately and must match the table. The row with the missing widget
    // stands in the middle, so the last row's event arrives only if that row is skipped and the
    // loop goes on.
    add_event_handlers(table, 3);
    EXPECT_EQ(XtBuildEventMask(area) & (PointerMotionMask | Button2MotionMask),
              PointerMotionMask | Button2MotionMask);
}

}  // namespace

}  // namespace test_widget_table
