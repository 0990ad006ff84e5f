// The Load window: the controls in a column on the left (directory, pattern
// and file fields, the Files, Slab and Slabs fields, the stepping frame and
// Close), the file list on the right, beside the List and Load buttons.
#include "windows/load_window.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/image_window.h"
#include "windows/settings_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdlib>
#include <functional>
#include <vector>

// These stay null until create_load_window has built the rows that carry their addresses, so code
// that can run earlier has to test them first.
Widget fcpat_textField = nullptr, fc_list = nullptr, fcgroup_textField = nullptr, fcslab_textField = nullptr,
       stride_textField = nullptr;
Widget Slab_label = nullptr, Thick_label = nullptr, slab_Up_arrowButton = nullptr, slab_Down_arrowButton = nullptr;
Widget movie_pushButton = nullptr, movie_reverse_pushButton = nullptr;
// These hold None until make_button_pictures fills them. movie_stop_pixmap is made together with
// the others, although no row below uses it as its first picture.
Pixmap movie_forward_pixmap = None, movie_backward_pixmap = None, movie_stop_pixmap = None;
Pixmap next_image_pixmap = None, previous_image_pixmap = None;

namespace {

// ---- The button pictures ----

// A one-bit picture of width x height (rows of (width + 7) / 8 bytes, the
// leftmost pixel in the lowest bit) with the pixels for which `inside` holds set.
std::vector<unsigned char> picture_bits(int width, int height, const std::function<bool(int, int)> &inside)
{
    // A width that is no multiple of 8 leaves unused bits at the end of a row: 22 pixels take (22
    // + 7) / 8 = 3 bytes, and 27 pixels take 4.
    const int row = (width + 7) / 8;
    std::vector<unsigned char> bits(size_t(row) * size_t(height), 0);
    // Asks the test about each pixel and sets its bit. In a 22 pixel wide picture, pixel (9, 2)
    // lies in byte 2 * 3 + 9 / 8 = 7, at bit 9 % 8 = 1.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (inside(x, y)) bits[size_t(y) * row + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    return bits;
}

// A filled triangle whose base is the column `base` and whose apex lies on
// the column `apex` (either side), between the rows top and bottom.
bool in_triangle(int x, int y, int base, int apex, int top, int bottom)
{
    // The base may lie on either side of the apex, which is how one function draws arrows to the
    // right and to the left. The two columns must differ, because their distance is the divisor
    // below.
    const int lo = base < apex ? base : apex, hi = base < apex ? apex : base;
    if (x < lo || x > hi || y < top || y > bottom) return false;
    const double along = double(x - base) / double(apex - base);  // 0 at the base, 1 at the apex
    // The half height shrinks in a straight line from the full value at the base to 0 at the apex.
    // For base 7, apex 20 and rows 5 to 21, the middle is 13 and the half height is 8 at column 7
    // and 0 at column 20.
    const double middle = (top + bottom) / 2.0, half = (bottom - top) / 2.0 * (1.0 - along);
    // The extra half pixel keeps the tip from vanishing. With rows 4 to 17 the middle is 10.5, and
    // at the apex the range 10 to 11 still takes in two rows; without the margin no whole row
    // would match.
    return y >= middle - half - 0.5 && y <= middle + half + 0.5;
}

// One picture to make: the global that receives the pixmap, the size in pixels, and the test that
// tells for a column and row, both counted from 0 at the top left, whether the pixel is black.
struct picture {
    Pixmap *pixmap;
    int width, height;
    std::function<bool(int, int)> inside;
};

// Black on "Peach Puff", the buttons' own ground, at the depth of the
// visual the buttons are made with (a pixmap of another depth would not fit
// them when the visual is not the screen's default one).
void make_button_pictures(Widget parent)
{
    // The backward pictures mirror the forward ones: in a width of 22, column x becomes 21 - x, so
    // base 2 and apex 10 turn into 19 and 11. In a width of 27 it is 26 - x, so 7 and 20 turn into
    // 19 and 6. A change to one arrow needs the same change in its partner.
    const std::vector<picture> pictures = {
        {&movie_forward_pixmap, 22, 22,
         [](int x, int y) { return in_triangle(x, y, 2, 10, 4, 17) || in_triangle(x, y, 11, 19, 4, 17); }},
        {&movie_backward_pixmap, 22, 22,
         [](int x, int y) { return in_triangle(x, y, 19, 11, 4, 17) || in_triangle(x, y, 10, 2, 4, 17); }},
        {&movie_stop_pixmap, 22, 22, [](int x, int y) { return x >= 5 && x < 17 && y >= 4 && y < 18; }},
        {&next_image_pixmap, 27, 27, [](int x, int y) { return in_triangle(x, y, 7, 20, 5, 21); }},
        {&previous_image_pixmap, 27, 27, [](int x, int y) { return in_triangle(x, y, 19, 6, 5, 21); }},
    };
    Display *dpy = XtDisplay(parent);
    Screen *screen = DefaultScreenOfDisplay(dpy);
    const unsigned long black = pixel_of(parent, "Black", BlackPixelOfScreen(screen));
    const unsigned long ground = pixel_of(parent, "Peach Puff", WhitePixelOfScreen(screen));
    // The global depth counts only once it is positive; until then the screen's default depth
    // stands in, as a pixmap cannot have depth 0.
    const int pixmap_depth = depth > 0 ? depth : DefaultDepthOfScreen(screen);
    for (const picture &p : pictures) {
        // The bits need to live only until the call below returns, because the pixmap keeps its
        // own copy in the server. The vector can therefore go at the end of each pass.
        std::vector<unsigned char> bits = picture_bits(p.width, p.height, p.inside);
        *p.pixmap = XCreatePixmapFromBitmapData(dpy, RootWindowOfScreen(screen),
                                                reinterpret_cast<char *>(bits.data()), unsigned(p.width),
                                                unsigned(p.height), black, ground, unsigned(pixmap_depth));
    }
}

// ---- Shared row settings ----

const widget_setting BEGINNING = res(XmNalignment, XmALIGNMENT_BEGINNING);
// A button with this setting does not take the keyboard focus, so a click on it leaves the focus
// in the text field being edited.
const widget_setting NO_TRAVERSAL = res(XmNtraversalOn, False);

// A button that shows a picture of its own in either label mode.
std::vector<widget_setting> picture_button(Pixmap pixmap)
{
    // The pixmap id is copied into the row when this runs. The pictures must exist by then, or the
    // row would carry None even if the global is filled later.
    return {omit(XmNfontList), res(XmNlabelType, XmPIXMAP), res(XmNlabelPixmap, XtArgVal(pixmap)), NO_TRAVERSAL};
}

// Motif calls this kind of callback before a change to the text takes effect, so the callback can
// still refuse the change.
const widget_callback NUMERIC = {XmNmodifyVerifyCallback, numeric_modifyVerifyCb};
const widget_callback NOOP = {XmNactivateCallback, load_field_noop_activateCb};
// Xt expects callbacks that return nothing, so load_file_activateCb goes through an adapter that
// drops its result. The file, slab and group fields and the Load button share this entry, so Enter
// in one of those fields does the same as the button.
const widget_callback LOAD = {XmNactivateCallback, callback_ignoring_result<load_file_activateCb>};

// A numeric field starts from the value its option left.
widget_setting shows(const int &value)
{
    // The lambda keeps a reference and reads the number only when it runs on the finished widget.
    // The argument must therefore be a variable that outlives the table, such as a global; a
    // computed value would be gone by then.
    return then([&value](Widget w) { set_text_int(w, value); });
}

}  // namespace

// Parents stand before their children, as "bulletinBoard11" does before the buttons inside it. The
// two slab arrows share one callback and differ in their user data, 1 for down and 0 for up; the
// two sort entries do the same with 0 for time and 1 for alphabetical. The slab field has its own
// lambda instead of shows() because current_slab counts from 0 and the field from 1, so slab 0
// reads as 1, and that sum is a temporary. In the stepping frame the last button ends at 156 + 38
// = 194, inside the width of 200.
std::vector<widget_row> load_window_rows()
{
    // Geometry: a column of controls 200 pixels wide on the left, the list
    // right of the List and Load buttons (the attachments below).
    // clang-format off
    return {
        {"veskLoad", wk::dialog_shell, nullptr, "Vesk Load", NO_USER_DATA, {8, 71, 472, 407}, nullptr},
        {"fc_dialog", wk::top_form, "veskLoad", nullptr, NO_USER_DATA, sized(472, 407), &fc_dialog, {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          default_position(826, 320)}},
        {"Slab_label", wk::label, "fc_dialog", "Slab:", NO_USER_DATA, {10, 198}, &Slab_label, {},
         {BEGINNING, PLACEHOLDER}},
        {"Thick_label", wk::label, "fc_dialog", "Slabs:", NO_USER_DATA, {10, 232}, &Thick_label, {},
         {BEGINNING, res(XmNrecomputeSize, False), PLACEHOLDER}},
        {"slabs_textField", wk::text_field, "fc_dialog", nullptr, NO_USER_DATA, {70, 226, 60, UNSET},
         &slabs_textField, {{XmNactivateCallback, slabs_activateCb}, NOOP, NUMERIC}, {shows(slab_thickness)}},
        {"slab_Down_arrowButton", wk::arrow_button, "fc_dialog", nullptr, 1, {138, 243, 20, 16},
         &slab_Down_arrowButton, {{XmNactivateCallback, slab_arrow_activateCb}},
         {res(XmNarrowDirection, XmARROW_DOWN)}},
        {"slab_Up_arrowButton", wk::arrow_button, "fc_dialog", nullptr, 0, {138, 226, 20, 16}, &slab_Up_arrowButton,
         {{XmNactivateCallback, slab_arrow_activateCb}}},
        {"fcslab_textField", wk::text_field, "fc_dialog", nullptr, NO_USER_DATA, {70, 192, 60, UNSET},
         &fcslab_textField, {LOAD, NOOP, NUMERIC},
         {then([](Widget w) { set_text_int(w, current_slab + 1); })}},
        {"bulletinBoard11", wk::frame, "fc_dialog", nullptr, NO_USER_DATA, {8, 264, 200, 90}, nullptr, {},
         {res(XmNresizePolicy, XmRESIZE_GROW), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0)}},
        {"pushButton12", wk::push_button, "fc_dialog", "List", NO_USER_DATA, {150, 70, 58, UNSET}, nullptr,
         {{XmNactivateCallback, list_files_activateCb}}, {NO_TRAVERSAL}},
        {"fcfile_textField", wk::text_field, "fc_dialog", "", NO_USER_DATA, {10, 120}, &fcfile_textField,
         {LOAD, NOOP}},
        {"label2", wk::label, "fc_dialog", "File:", NO_USER_DATA, {10, 104}, nullptr, {},
         {BEGINNING, res(XmNrecomputeSize, False)}},
        {"pushButton8", wk::push_button, "fc_dialog", "Close", NO_USER_DATA, {10, UNSET, 58, UNSET}, nullptr,
         {{XmNactivateCallback, load_close_activateCb}}, {NO_TRAVERSAL}},
        {"pushButton81", wk::push_button, "bulletinBoard11", nullptr, NO_USER_DATA, {6, 6, 38, 38}, nullptr,
         {{XmNactivateCallback, callback_ignoring_result<previous_image_activateCb>}},
         picture_button(previous_image_pixmap)},
        {"pushButton82", wk::push_button, "bulletinBoard11", nullptr, NO_USER_DATA, {48, 6, 38, 38}, nullptr,
         {{XmNactivateCallback, callback_ignoring_result<next_image_activateCb>}},
         picture_button(next_image_pixmap)},
        {"movie_pushButton", wk::push_button, "bulletinBoard11", nullptr, NO_USER_DATA, {156, 6, 38, 38},
         &movie_pushButton, {{XmNactivateCallback, movie_activateCb}}, picture_button(movie_forward_pixmap)},
        {"movie_reverse_pushButton", wk::push_button, "bulletinBoard11", nullptr, NO_USER_DATA, {114, 6, 38, 38},
         &movie_reverse_pushButton, {{XmNactivateCallback, movie_reverse_activateCb}},
         picture_button(movie_backward_pixmap)},
        {"pushButton9", wk::push_button, "fc_dialog", "Load", NO_USER_DATA, {150, 120, 58, UNSET}, nullptr, {LOAD},
         {NO_TRAVERSAL}},
        {"rowcol", wk::paned_window, "fc_dialog", nullptr, NO_USER_DATA, {}, nullptr, {},
         {res(XmNborderWidth, 0), res(XmNshadowThickness, 1), res(XmNhighlightThickness, 0)}},
        {"fc_list", wk::scrolled_list, "rowcol", nullptr, NO_USER_DATA, {}, &fc_list,
         {{XmNsingleSelectionCallback, file_list_singleSelectionCb},
          {XmNmultipleSelectionCallback, file_list_multipleSelectionCb},
          {XmNextendedSelectionCallback, file_list_extendedSelectionCb},
          {XmNbrowseSelectionCallback, file_list_browseSelectionCb},
          {XmNdefaultActionCallback, file_list_defaultActionCb}},
         {res(XmNlistSizePolicy, XmRESIZE_IF_POSSIBLE), res(XmNscrollBarDisplayPolicy, XmSTATIC),
          res(XmNlistSpacing, 2), res(XmNtraversalOn, False), res(XmNshadowThickness, 1),
          colour(XmNbackground, "White"), res(XmNpaneMaximum, 10000), res(XmNallowResize, True),
          then(style_parent_scroll_bars)}},
        {"popupMenu", wk::popup_menu, "fc_list", nullptr, NO_USER_DATA, {}, nullptr, {},
         {posted_by(post_popup_menu)}},
        {"pushButton10", wk::push_button, "popupMenu", "Sort by Time", 0, {}, nullptr,
         {{XmNactivateCallback, file_sort_activateCb}}, {res(XmNmarginHeight, 2)}},
        {"pushButton11", wk::push_button, "popupMenu", "Sort Alphabetically", 1, {}, nullptr,
         {{XmNactivateCallback, file_sort_activateCb}}, {res(XmNmarginHeight, 2)}},
        {"fcpat_textField", wk::text_field, "fc_dialog", "", NO_USER_DATA, {10, 70}, &fcpat_textField,
         {{XmNactivateCallback, file_pattern_activateCb}}},
        {"label1", wk::label, "fc_dialog", "Pattern:", NO_USER_DATA, {10, 54}, nullptr, {}, {BEGINNING}},
        {"label3", wk::label, "fc_dialog", "Directory:", NO_USER_DATA, {10, 4}, nullptr, {}, {BEGINNING}},
        {"fcdir_textField", wk::text_field, "fc_dialog", "", NO_USER_DATA, {10, 20}, &fcdir_textField,
         {{XmNactivateCallback, file_pattern_activateCb}}},
        {"allslabstoggleButton", wk::toggle_button, "bulletinBoard11", "+Slabs", NO_USER_DATA, {6, 54},
         &allslabstoggleButton, {{XmNarmCallback, increment_slabs_armCb}},
         {BEGINNING, res(XmNindicatorType, XmN_OF_MANY), res(XmNindicatorOn, True), res(XmNfillOnSelect, True),
          res(XmNindicatorSize, 16), res(XmNset, False), PLACEHOLDER}},
        {"Stride_label", wk::label, "bulletinBoard11", "Stride:", NO_USER_DATA, {86, 58}, nullptr, {},
         {BEGINNING, res(XmNrecomputeSize, False), PLACEHOLDER}},
        {"stride_textField", wk::text_field, "bulletinBoard11", nullptr, NO_USER_DATA, {138, 52, 56, UNSET},
         &stride_textField, {{XmNactivateCallback, stride_activateCb}, NUMERIC}, {shows(frame_stride)}},
        {"Group_label", wk::label, "fc_dialog", "Files:", NO_USER_DATA, {10, 164}, nullptr, {},
         {BEGINNING, PLACEHOLDER}},
        {"fcgroup_textField", wk::text_field, "fc_dialog", nullptr, NO_USER_DATA, {70, 158, 60, UNSET},
         &fcgroup_textField, {LOAD, NOOP, NUMERIC}, {shows(group_count)}},
    };
    // clang-format on
}

// Attachments between widgets are kept apart from the rows because they can name a widget whose
// row comes later: "fcfile_textField" is attached to "pushButton9", which stands further down in
// the table. A name used here must match a row's name exactly.
std::vector<widget_link> load_window_links()
{
    // At the initial width of 472, the Load button starts at 150, so the file field runs from 10
    // to 150 - 7 = 143. The button ends at 150 + 58 = 208, so the list begins at 215 and ends at
    // 472 - 7 = 465. When the window is widened, the list and the directory field grow, while the
    // buttons and the two fields beside them keep their places. The buttons must not be attached
    // to those fields or to the list in turn, since a Form cannot resolve a circle of attachments.
    return {
        // The List and Load buttons keep their own x.
        link_value("pushButton12", XmNleftAttachment, XmATTACH_SELF),
        link_value("pushButton9", XmNleftAttachment, XmATTACH_SELF),
        // The file field reaches from the left edge to the Load button.
        link_value("fcfile_textField", XmNleftAttachment, XmATTACH_FORM),
        link_value("fcfile_textField", XmNleftOffset, 10),
        link_value("fcfile_textField", XmNrightAttachment, XmATTACH_WIDGET),
        link_widget("fcfile_textField", XmNrightWidget, "pushButton9"),
        link_value("fcfile_textField", XmNrightOffset, 7),
        // The pattern field to the List button.
        link_value("fcpat_textField", XmNleftAttachment, XmATTACH_FORM),
        link_value("fcpat_textField", XmNleftOffset, 10),
        link_value("fcpat_textField", XmNrightAttachment, XmATTACH_WIDGET),
        link_widget("fcpat_textField", XmNrightWidget, "pushButton12"),
        link_value("fcpat_textField", XmNrightOffset, 7),
        // The directory field spans the window.
        link_value("fcdir_textField", XmNleftAttachment, XmATTACH_FORM),
        link_value("fcdir_textField", XmNleftOffset, 10),
        link_value("fcdir_textField", XmNrightAttachment, XmATTACH_FORM),
        link_value("fcdir_textField", XmNrightOffset, 10),
        // Close at the bottom.
        link_value("pushButton8", XmNbottomAttachment, XmATTACH_FORM),
        link_value("pushButton8", XmNbottomOffset, 10),
        // The list fills the space right of the Load button, below the
        // directory field.
        link_value("rowcol", XmNtopAttachment, XmATTACH_WIDGET),
        link_widget("rowcol", XmNtopWidget, "fcdir_textField"),
        link_value("rowcol", XmNtopOffset, 10),
        link_value("rowcol", XmNleftAttachment, XmATTACH_WIDGET),
        link_widget("rowcol", XmNleftWidget, "pushButton9"),
        link_value("rowcol", XmNleftOffset, 7),
        link_value("rowcol", XmNrightAttachment, XmATTACH_FORM),
        link_value("rowcol", XmNrightOffset, 7),
        link_value("rowcol", XmNbottomAttachment, XmATTACH_FORM),
        link_value("rowcol", XmNbottomOffset, 7),
    };
}

// Returns what build_widget_table gives back for the finished window; the separate widgets are
// reached through the globals whose addresses the rows carry.
Widget create_load_window(Widget parent)
{
    // The count is computed from the array, so a class can be added here without touching the call
    // below.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmFormWidgetClass,           xmPushButtonWidgetClass, xmTextFieldWidgetClass,
        xmLabelWidgetClass,       xmScrolledWindowWidgetClass, xmListWidgetClass,       xmRowColumnWidgetClass};
    // This has to come before load_window_rows() is called, because the picture buttons' rows copy
    // the pixmap ids as the table is put together.
    make_button_pictures(parent);
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    return build_widget_table(parent, load_window_rows(), load_window_links());
}
