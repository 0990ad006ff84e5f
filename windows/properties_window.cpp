// The Properties window: the "Line" frame (thickness with its arrows,
// interpolation, over-sampling, plot mode and the four plot-type pictures)
// over the "Image" frame (overload and underload marking, resolution rings,
// number of colours, slab combining), and "Close". A table of widget rows in
// creation order, built by the one loop; the plot-type pictures are drawn
// here and made into pixmaps when the window is built.
#include "windows/properties_window.h"

#include "common/display_state.h"
#include "common/modes.h"
#include "imagedisplay/points.h"
#include "imagedisplay/visuals.h"
#include "windows/frame.h"
#include "windows/settings_window.h"
#include "windows/widgets.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstring>

namespace {

// ---- The plot-type pictures --------------------------------------------------

constexpr int SIDE = PLOT_TYPE_PICTURE_SIZE;
// SIDE is a multiple of 8, so a row fills its bytes exactly: 32 / 8 gives 4 bytes a row and 128
// bytes a picture. A side that is not a multiple of 8 would be rounded down here and lose its last
// columns.
constexpr int ROW_BYTES = SIDE / 8;
using bitmap = unsigned char[SIDE * ROW_BYTES];

// A blank one-bit drawing surface. Strokes are OR-ed in, so they may cross freely and nothing
// drawn is erased. Lines, circles and arrows all end in dot, which does the clipping for them.
struct canvas {
    bitmap bits = {};
    void dot(int x, int y)
    {
        // The test has to come before the index is worked out. With x = 32 the byte index would
        // run on into the next row, and in the last row past the end of the array.
        if (x < 0 || y < 0 || x >= SIDE || y >= SIDE) return;
        // XCreatePixmapFromBitmapData takes the leftmost pixel of a byte from its lowest bit. For
        // example, (10, 2) sets bit 2, value 4, in byte 2 * 4 + 1 = 9.
        bits[y * ROW_BYTES + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    }
    // Two pixels wide, so that the strokes read at a glance.
    void line(int x0, int y0, int x1, int y1)
    {
        // The capacity goes to line_points along with the buffer, and the loop checks it again
        // next to the returned count, so no entry past the buffer is read whatever the count is.
        XPoint points[2 * SIDE];
        const int n = line_points(x0, y0, x1, y1, points, 2 * SIDE);
        for (int i = 0; i < n && i < 2 * SIDE; i++) {
            dot(points[i].x, points[i].y);
            // The second dot may land at x = 32 when a stroke touches the right edge; dot drops
            // it.
            dot(points[i].x + 1, points[i].y);
        }
    }
    // The outline is two concentric rings, of radius r and r - 1, so the stroke thickens inwards
    // and r stays the outer size. A radius of 12 draws rings 12 and 11.
    void circle(int cx, int cy, int r)
    {
        XPoint points[8 * SIDE];
        const int n = circle_points(cx, cy, r, points, 8 * SIDE);
        for (int i = 0; i < n && i < 8 * SIDE; i++) dot(points[i].x, points[i].y);
        // The buffer can be used again because the outer ring has already been drawn from it.
        const int m = circle_points(cx, cy, r - 1, points, 8 * SIDE);
        for (int i = 0; i < m && i < 8 * SIDE; i++) dot(points[i].x, points[i].y);
    }
    // An arrow from (x0, y0) to (x1, y1) with its head, two strokes of
    // `head` pixels along the given directions, at the end.
    void arrow(int x0, int y0, int x1, int y1, int hx0, int hy0, int hx1, int hy1)
    {
        // The head strokes are offsets from the tip, not end points. For the line-profile picture
        // the tip is (26, 5), and the offsets (-8, 0) and (0, 8) draw strokes to (18, 5) and (26,
        // 13).
        line(x0, y0, x1, y1);
        line(x1, y1, x1 + hx0, y1 + hy0);
        line(x1, y1, x1 + hx1, y1 + hy1);
    }
};

// The finished bitmaps, without the drawing methods. The constructor draws each picture on a
// canvas of its own and then copies the bits out. The index of a picture here is the one used by
// plot_type_bitmap, plot_type_pixmap and picture_toggle_style, so the order must stay the same in
// all of them.
struct pictures {
    bitmap bits[PLOT_TYPE_PICTURES];
    pictures()
    {
        canvas c[PLOT_TYPE_PICTURES];
        // Line profile: a line rising to the right, its head at the upper end.
        c[0].arrow(4, 27, 26, 5, -8, 0, 0, 8);
        // Circle drawn from its centre: an arrow from the centre to the upper left.
        c[1].circle(16, 16, 12);
        // The tip (9, 9) lies about 10 pixels from the centre, just inside the inner ring of
        // radius 11, so the head does not run into the outline. Its strokes end at (15, 9) and (9,
        // 15).
        c[1].arrow(16, 16, 9, 9, 6, 0, 0, 6);
        // Circle drawn from a point on it: an arrow from its left edge to the centre.
        c[2].circle(16, 16, 12);
        // The shaft starts at x = 5, which is the inner ring's left edge, 16 - 11. The head
        // strokes go back from the centre to (11, 11) and (11, 21).
        c[2].arrow(5, 16, 16, 16, -5, -5, -5, 5);
        // Radial profile: a circle around a letter Q, a small arrow at the upper right.
        c[3].circle(15, 17, 12);
        // The bowl of the Q, of radius 5, sits one pixel left of the outer circle's centre.
        c[3].circle(14, 17, 5);
        // The tail starts inside the bowl, crosses its outline and stops well short of the outer
        // circle.
        c[3].line(16, 19, 20, 23);
        // The arrow starts near the outer circle's edge and points out of it, its tip at (28, 3)
        // leaving room for the head inside the picture.
        c[3].arrow(22, 9, 28, 3, -4, 0, 0, 4);
        // The canvases are locals and end with the constructor, so their bits are copied, 128
        // bytes each.
        for (int i = 0; i < PLOT_TYPE_PICTURES; i++) memcpy(bits[i], c[i].bits, sizeof(bitmap));
    }
};

// The pictures are drawn on the first call and kept until the program ends, so the pointers that
// plot_type_bitmap hands out stay valid. Drawing them needs no display connection.
const pictures &plot_type_pictures()
{
    static const pictures made;
    return made;
}

// None marks a pixmap that has not been made yet; plot_type_pixmap tests for it.
// make_plot_type_pixmaps fills the array when the window is built.
Pixmap plot_type_pixmaps[PLOT_TYPE_PICTURES] = {None, None, None, None};

// Black on "Papaya Whip", at the depth of the chosen visual: a pixmap of the
// root window's depth would show blank on a toggle of another visual.
void make_plot_type_pixmaps(Widget parent)
{
    Display *dpy = XtDisplay(parent);
    Screen *screen = XtScreen(parent);
    const unsigned long black = pixel_of(parent, "Black", BlackPixelOfScreen(screen));
    const unsigned long ground = pixel_of(parent, "Papaya Whip", WhitePixelOfScreen(screen));
    // A depth of zero or less counts as no visual chosen yet, and the screen's default depth is
    // used in its place.
    const int pixmap_depth = depth > 0 ? depth : DefaultDepthOfScreen(screen);
    // Set bits become black and clear bits the ground colour. Xlib takes the data as a plain char
    // pointer but just reads it, so casting away const does not put the shared pictures at risk.
    for (int i = 0; i < PLOT_TYPE_PICTURES; i++)
        plot_type_pixmaps[i] =
            XCreatePixmapFromBitmapData(dpy, RootWindowOfScreen(screen),
                                        reinterpret_cast<char *>(const_cast<unsigned char *>(plot_type_bitmap(i))),
                                        SIDE, SIDE, black, ground, static_cast<unsigned>(pixmap_depth));
}

// ---- Styles ---------------------------------------------------------------------

using property_settings = std::vector<widget_setting>;

// With no margin or border, the positions in the rows count from the frame's own corner.
// XmRESIZE_GROW lets a frame widen for its children but not shrink around them.
property_settings props_frame_style()
{
    return {res(XmNborderWidth, 0), res(XmNmarginWidth, 0), res(XmNresizePolicy, XmRESIZE_GROW)};
}

// A horizontal radio box with a black border, and its own resources.
property_settings props_radio_box_style(property_settings own)
{
    property_settings s = {res(XmNborderWidth, 1), res(XmNorientation, XmHORIZONTAL), res(XmNmarginWidth, 4),
                           res(XmNmarginHeight, 2), res(XmNisHomogeneous, False)};
    // The row's own settings go behind the shared ones, and some repeat a name: the plot-type box
    // gives a border width of 0 after the 1 above, and the plot-mode box sets XmNisHomogeneous to
    // True after False. Keep this order when adding settings.
    s.insert(s.end(), own.begin(), own.end());
    return s;
}

// The radio toggles; `right` is their marginRight (-1: left at the toolkit's default).
property_settings props_radio_toggle_style(bool set, int right = 3, int left = 15)
{
    property_settings s = {res(XmNalignment, XmALIGNMENT_BEGINNING),
                           res(XmNmarginWidth, 0),
                           res(XmNmarginHeight, 0),
                           res(XmNmarginLeft, left),
                           res(XmNspacing, 2),
                           res(XmNindicatorSize, 14),
                           res(XmNset, set)};
    // Zero is a real margin and is written, as for the "On" toggle; a negative value adds no
    // setting at all.
    if (right >= 0) s.push_back(res(XmNmarginRight, right));
    return s;
}

// A toggle that shows one of the plot-type pictures, its shadow telling its state.
property_settings picture_toggle_style(int picture, bool set)
{
    // The pixmap is looked up while the row is being made, so make_plot_type_pixmaps must have run
    // before; otherwise the row holds XmUNSPECIFIED_PIXMAP. The picture index is not the value the
    // callback finds in the userData: picture 2 goes with userData 0, and picture 0 with RB_LINE.
    return {omit(XmNfontList),
            omit(XmNselectColor),
            res(XmNalignment, XmALIGNMENT_BEGINNING),
            res(XmNmarginHeight, 0),
            res(XmNlabelType, XmPIXMAP),
            res(XmNselectPixmap, static_cast<XtArgVal>(plot_type_pixmap(picture))),
            res(XmNindicatorOn, False),
            res(XmNshadowThickness, 2),
            res(XmNindicatorSize, 14),
            res(XmNset, set)};
}

// Used for the two "Show Pixels" toggles. The left margin of 24 holds the 16-pixel indicator, so a
// larger indicator needs a larger margin.
property_settings props_check_style(bool set)
{
    // clang-format off
    return {res(XmNalignment, XmALIGNMENT_END), res(XmNmarginWidth, 0),  res(XmNmarginHeight, 2),
            res(XmNmarginLeft, 24),             res(XmNmarginTop, 3),    res(XmNmarginBottom, 4),
            res(XmNindicatorSize, 16),          res(XmNspacing, 0),      res(XmNset, set)};
    // clang-format on
}

// Rows of the two frames.
constexpr int LINE_Y = 28, IMAGE_Y = 278;
// Labels start at x = 4 and end at 4 + 122 = 126, four pixels before the controls. The "Image"
// frame keeps the same gap with its wider labels: 4 + 150 = 154, controls at 158.
constexpr int PROPS_LABEL_W = 122, CONTROL_X = 130;

}  // namespace

// Usable before the window exists, since the pictures are drawn on demand. An index outside 0 to 3
// gives a null pointer, which the caller must not pass on to Xlib.
const unsigned char *plot_type_bitmap(int index)
{
    if (index < 0 || index >= PLOT_TYPE_PICTURES) return nullptr;
    return plot_type_pictures().bits[index];
}

// A bad index and a pixmap not yet made give the same answer, XmUNSPECIFIED_PIXMAP, which Motif
// takes as no pixmap. The range tests stand first so that the array is not read with a bad index.
Pixmap plot_type_pixmap(int index)
{
    if (index < 0 || index >= PLOT_TYPE_PICTURES || plot_type_pixmaps[index] == None) return XmUNSPECIFIED_PIXMAP;
    return plot_type_pixmaps[index];
}

// Rows name their parent by its string, so a parent's row must stand before its children's, and
// renaming a container means changing them too. Toggles appear in a radio box in the order they
// are created. Toggles of one box share a callback and differ by userData. One toggle in each
// radio box starts set; creating it so does not run its arm callback, so the program's starting
// state has to agree with the table. The same goes for the texts of the fields.
std::vector<widget_row> properties_window_rows()
{
    // clang-format off
    return {
        {"veskProperty", wk::dialog_shell, nullptr, "Vesk Properties", NO_USER_DATA, {798, 147, 376, 554}, nullptr},
        {"propertyWindow", wk::top_board, "veskProperty", nullptr, NO_USER_DATA, sized(376, 554), &propertyWindow,
         {},
         {res(XmNautoUnmanage, False), res(XmNdefaultPosition, False), res(XmNresizePolicy, XmRESIZE_GROW),
          res(XmNnoResize, False), default_position(720, 300)}},
        {"pushButton22", wk::push_button, "propertyWindow", "Close", NO_USER_DATA, {153, 514, 70, 30}, nullptr,
         {on_activate(properties_close_activateCb)}, {res(XmNtraversalOn, False)}},
        {"label21", wk::label, "propertyWindow", "Image", NO_USER_DATA, {10, IMAGE_Y - 22, 356, 22}, nullptr, {},
         label_style(XmALIGNMENT_CENTER)},
        {"label19", wk::label, "propertyWindow", "Line", NO_USER_DATA, {10, LINE_Y - 22, 356, 22}, nullptr, {},
         label_style(XmALIGNMENT_CENTER)},
        {"bulletinBoard1", wk::frame, "propertyWindow", nullptr, NO_USER_DATA, {10, LINE_Y, 356, 222}, nullptr, {},
         props_frame_style()},
        {"interp_radioBox", wk::radio_box, "bulletinBoard1", nullptr, NO_USER_DATA, {CONTROL_X, 50, 170, 30},
         nullptr, {},
         props_radio_box_style({res(XmNresizeWidth, False), res(XmNadjustLast, False), res(XmNspacing, 6),
                          res(XmNisAligned, False), res(XmNadjustMargin, False), res(XmNpacking, XmPACK_TIGHT)})},
        {"toggleButton1", wk::toggle_button, "interp_radioBox", "None", 0, {}, nullptr, {on_arm(line_interp_armCb)},
         [] {
             // The shared style has no parameter for XmNrecomputeSize, so this row takes a copy
             // and adds the setting to it.
             property_settings s = props_radio_toggle_style(true);
             s.push_back(res(XmNrecomputeSize, True));
             return s;
         }()},
        {"toggleButton24", wk::toggle_button, "interp_radioBox", "Linear", 1, {}, nullptr, {on_arm(line_interp_armCb)},
         props_radio_toggle_style(false)},
        // Spline interpolation is not offered: its toggle is made but never shown.
        {"toggleButton25", wk::toggle_button, "interp_radioBox", "Spline", 2, {}, nullptr, {on_arm(line_interp_armCb)},
         [] {
             property_settings s = props_radio_toggle_style(false);
             // The mark travels in the settings list like a resource. Without it the toggle would
             // appear in the box and offer userData 2 to line_interp_armCb.
             s.push_back(UNMANAGED);
             return s;
         }()},
        {"label30", wk::label, "bulletinBoard1", "Interpolation:", NO_USER_DATA, {4, 53, PROPS_LABEL_W, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"label7", wk::label, "bulletinBoard1", "Plot Mode:", NO_USER_DATA, {4, 129, PROPS_LABEL_W, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"plotmode_radioBox", wk::radio_box, "bulletinBoard1", nullptr, NO_USER_DATA, {CONTROL_X, 126}, nullptr, {},
         props_radio_box_style({res(XmNspacing, 6), res(XmNadjustMargin, True), res(XmNisHomogeneous, True)})},
        {"label8", wk::label, "bulletinBoard1", "Plot Type:", NO_USER_DATA, {4, 174, PROPS_LABEL_W, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"linemode_radioBox", wk::radio_box, "bulletinBoard1", nullptr, NO_USER_DATA, {CONTROL_X, 164, 176, 44},
         nullptr, {},
         props_radio_box_style({res(XmNborderWidth, 0), res(XmNmarginWidth, 0), res(XmNmarginHeight, 0),
                          res(XmNresizeWidth, False), res(XmNresizeHeight, False), res(XmNspacing, 3)})},
        {"pushButton1", wk::toggle_button, "linemode_radioBox", nullptr, RB_LINE, {}, nullptr,
         {on_arm(line_type_armCb)}, picture_toggle_style(0, true)},
        {"pushButton", wk::toggle_button, "linemode_radioBox", nullptr, 1, {}, nullptr, {on_arm(line_type_armCb)},
         picture_toggle_style(1, false)},
        {"pushButton3", wk::toggle_button, "linemode_radioBox", nullptr, 0, {}, nullptr, {on_arm(line_type_armCb)},
         picture_toggle_style(2, false)},
        {"pushButton4", wk::toggle_button, "linemode_radioBox", nullptr, 3, {}, nullptr, {on_arm(line_type_armCb)},
         picture_toggle_style(3, false)},
        {"toggleButton17", wk::toggle_button, "plotmode_radioBox", "Dots", 0, {}, nullptr, {on_arm(plot_mode_armCb)},
         props_radio_toggle_style(false)},
        {"toggleButton18", wk::toggle_button, "plotmode_radioBox", "Line", 1, {}, nullptr, {on_arm(plot_mode_armCb)},
         props_radio_toggle_style(false)},
        {"toggleButton21", wk::toggle_button, "plotmode_radioBox", "Pixel", 2, {}, nullptr, {on_arm(plot_mode_armCb)},
         props_radio_toggle_style(true)},
        {"sampling_radioBox", wk::radio_box, "bulletinBoard1", nullptr, NO_USER_DATA, {CONTROL_X, 88}, nullptr, {},
         props_radio_box_style({res(XmNspacing, 6), res(XmNadjustMargin, True)})},
        {"toggleButton13", wk::toggle_button, "sampling_radioBox", "1 ", 1, {}, nullptr, {on_arm(line_sample_armCb)},
         props_radio_toggle_style(true)},
        {"toggleButton14", wk::toggle_button, "sampling_radioBox", "2 ", 2, {}, nullptr, {on_arm(line_sample_armCb)},
         props_radio_toggle_style(false)},
        {"toggleButton15", wk::toggle_button, "sampling_radioBox", "4 ", 4, {}, nullptr, {on_arm(line_sample_armCb)},
         props_radio_toggle_style(false)},
        {"toggleButton16", wk::toggle_button, "sampling_radioBox", "8 ", 8, {}, nullptr, {on_arm(line_sample_armCb)},
         props_radio_toggle_style(false)},
        {"label6", wk::label, "bulletinBoard1", "Over Sampling:", NO_USER_DATA, {4, 91, PROPS_LABEL_W, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"arrowButton1", wk::arrow_button, "bulletinBoard1", nullptr, 1, {218, 14, 22, 22}, nullptr,
         {on_activate(linewidth_arrow_activateCb)}, {res(XmNarrowDirection, XmARROW_DOWN)}},
        {"arrowButton", wk::arrow_button, "bulletinBoard1", nullptr, 0, {194, 14, 22, 22}, nullptr,
         {on_activate(linewidth_arrow_activateCb)}},
        {"lw_textField", wk::text_field, "bulletinBoard1", "1", NO_USER_DATA, {CONTROL_X, 10, 58, 30},
         &lw_textField, {on_activate(linewidth_activateCb), numeric_entry_filter}},
        {"label4", wk::label, "bulletinBoard1", "Thickness:", NO_USER_DATA, {4, 13, PROPS_LABEL_W, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"bulletinBoard2", wk::frame, "propertyWindow", nullptr, NO_USER_DATA, {10, IMAGE_Y, 356, 226}, nullptr, {},
         props_frame_style()},
        {"ovf_textField", wk::text_field, "bulletinBoard2", "65535", NO_USER_DATA, {200, 10, 110, 30},
         &ovf_textField, {on_activate(overflow_threshold_activateCb), numeric_entry_filter}},
        {"showovftoggleButton", wk::toggle_button, "bulletinBoard2", "Show Pixels >", NO_USER_DATA,
         {4, 10, 190, UNSET}, &showovftoggleButton, {on_arm(show_overflow_armCb)}, props_check_style(true)},
        {"unf_textField", wk::text_field, "bulletinBoard2", "65535", NO_USER_DATA, {200, 48, 110, 30},
         &unf_textField, {on_activate(underflow_threshold_activateCb), numeric_entry_filter}},
        {"showunftoggleButton", wk::toggle_button, "bulletinBoard2", "Show Pixels <", NO_USER_DATA,
         {4, 48, 190, UNSET}, &showunftoggleButton, {on_arm(show_underflow_armCb)}, props_check_style(true)},
        {"label5", wk::label, "bulletinBoard2", "Number of Colors:", NO_USER_DATA, {4, 136, 150, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"ncolors_radioBox", wk::radio_box, "bulletinBoard2", nullptr, NO_USER_DATA, {158, 132, 186, 32}, nullptr,
         {},
         props_radio_box_style({res(XmNresizeWidth, False), res(XmNadjustLast, True), res(XmNadjustMargin, True),
                          res(XmNisHomogeneous, True), res(XmNspacing, 3)})},
        {"toggleButton8", wk::toggle_button, "ncolors_radioBox", "16", 16, {}, nullptr, {on_arm(ncolors_armCb)},
         props_radio_toggle_style(false, -1)},
        {"toggleButton9", wk::toggle_button, "ncolors_radioBox", "32", 32, {}, nullptr, {on_arm(ncolors_armCb)},
         props_radio_toggle_style(false, -1)},
        {"toggleButton10", wk::toggle_button, "ncolors_radioBox", "64", 64, {}, nullptr, {on_arm(ncolors_armCb)},
         props_radio_toggle_style(true, -1)},
        {"toggleButton12", wk::toggle_button, "ncolors_radioBox", "Max", 0, {}, nullptr, {on_arm(ncolors_armCb)},
         props_radio_toggle_style(false, -1)},
        {"label20", wk::label, "bulletinBoard2", "Resolution Rings:", NO_USER_DATA, {4, 92, 150, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"rings_radioBox", wk::radio_box, "bulletinBoard2", nullptr, NO_USER_DATA, {158, 88}, nullptr, {},
         props_radio_box_style({res(XmNmarginHeight, 4), res(XmNadjustMargin, True), res(XmNpacking, XmPACK_TIGHT),
                          res(XmNspacing, 3)})},
        {"toggleButton22", wk::toggle_button, "rings_radioBox", "On  ", 1, {}, &rings_on_toggle, {on_arm(rings_armCb)},
         props_radio_toggle_style(false, 0, 14)},
        {"toggleButton23", wk::toggle_button, "rings_radioBox", "Off", 0, {}, &rings_off_toggle, {on_arm(rings_armCb)},
         props_radio_toggle_style(true, 4)},
        {"toggleButton31", wk::toggle_button, "rings_radioBox", "Anchor1", 2, {}, &rings_anchored_toggle,
         {on_arm(rings_armCb)},
         props_radio_toggle_style(false, -1)},
        {"label23", wk::label, "bulletinBoard2", "Slab Combine:", NO_USER_DATA, {4, 180, 150, 24}, nullptr, {},
         label_style(XmALIGNMENT_END)},
        {"slab_radioBox", wk::radio_box, "bulletinBoard2", nullptr, NO_USER_DATA, {158, 176}, nullptr, {},
         props_radio_box_style({res(XmNadjustMargin, True), res(XmNspacing, 3)})},
        {"toggleButton32", wk::toggle_button, "slab_radioBox", "Sum ", 1, {}, &slab_sum_toggle,
         {on_arm(slab_combine_armCb)},
         props_radio_toggle_style(false, -1)},
        {"toggleButton33", wk::toggle_button, "slab_radioBox", "Avg ", 0, {}, &slab_average_toggle,
         {on_arm(slab_combine_armCb)},
         props_radio_toggle_style(true, -1)},
    };
    // clang-format on
}

// Builds the window in three steps whose order matters: the builder is started, the pixmaps are
// made, and then the rows are put together and built.
Widget create_properties_window(Widget parent)
{
    // Static, so the array is still there after this function returns, should the builder keep the
    // pointer.
    static const WidgetClass classes[] = {
        xmDialogShellWidgetClass, xmBulletinBoardWidgetClass, xmPushButtonWidgetClass,  xmLabelWidgetClass,
        xmRowColumnWidgetClass,   xmToggleButtonWidgetClass,  xmArrowButtonWidgetClass, xmTextFieldWidgetClass};
    begin_builder(parent, classes, int(sizeof classes / sizeof classes[0]));
    // This must come before properties_window_rows is called, because the picture toggles read the
    // pixmap ids while the rows are being made.
    make_plot_type_pixmaps(parent);
    return build_widget_table(parent, properties_window_rows());
}
