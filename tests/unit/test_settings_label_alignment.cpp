// The Settings window's labels beside their value fields, as the X server
// places them on a 24-bit and an 8-bit screen: each label stands clear of its
// field (no overlap, so neither hides part of the other), on the field's
// middle line, wholly inside its board, and shows its whole text or picture.
// Every expected place is worked out here from the server's own geometry.
#include "settings_properties_fixture.h"
#include "xvfb_fixture.h"

#include <X11/Xutil.h>
#include <Xm/Label.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace test_settings_label_alignment {

namespace {

// A window's rectangle in root coordinates, as the server reports it.
struct screen_box {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

bool box_of(Widget w, screen_box *box)
{
    if (!w || !XtIsRealized(w)) return false;
    Window root, child_window;
    int x, y;
    unsigned int width, height, border, window_depth;
    if (!XGetGeometry(display, XtWindow(w), &root, &x, &y, &width, &height, &border, &window_depth)) return false;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(display, XtWindow(w), root, 0, 0, &rx, &ry, &child_window)) return false;
    *box = {rx, ry, int(width), int(height)};
    return true;
}

// A label and the value field it names; `before` when the label stands to the
// field's left (the row titles), otherwise to its right (the units).
struct label_case {
    const char *label;
    const char *field;
    bool before;
};

const label_case label_cases[] = {
    {"label11", "distance_textField", true},   {"label8", "pixelsize_textField", true},
    {"label9", "wavelength_textField", true},  {"label10", "beam_x_textField", true},
    {"label12", "beam_y_textField", true},     {"label14", "distance_textField", false},
    {"label15", "pixelsize_textField", false}, {"label16", "wavelength_textField", false},
    {"label62", "theta_textField", false},
};

// Whether the picture appears pixel for pixel somewhere in the image.
bool image_contains(XImage *shot, XImage *picture)
{
    for (int sy = 0; sy + picture->height <= shot->height; sy++)
        for (int sx = 0; sx + picture->width <= shot->width; sx++) {
            bool same = true;
            for (int j = 0; j < picture->height && same; j++)
                for (int i = 0; i < picture->width && same; i++)
                    same = XGetPixel(shot, sx + i, sy + j) == XGetPixel(picture, i, j);
            if (same) return true;
        }
    return false;
}

// Whether the label's text or picture shows whole within its rectangle on the
// screen (read through the top board, which holds every label of the window).
bool label_shows_whole(Widget label, const screen_box &box, std::string *what)
{
    unsigned char type = XmSTRING;
    Pixmap picture = None;
    Pixel ink = 0;
    XtVaGetValues(label, XmNlabelType, &type, XmNlabelPixmap, &picture, XmNforeground, &ink, nullptr);
    screen_box board;
    if (!box_of(settingWindow, &board)) return false;
    const int x = box.x - board.x, y = box.y - board.y;
    if (type == XmPIXMAP && picture != None && picture != XmUNSPECIFIED_PIXMAP) {
        Window root;
        int px, py;
        unsigned int width, height, border, picture_depth;
        if (!XGetGeometry(display, picture, &root, &px, &py, &width, &height, &border, &picture_depth))
            return false;
        *what = "picture " + std::to_string(width) + "x" + std::to_string(height);
        XImage *want = XGetImage(display, picture, 0, 0, width, height, AllPlanes, ZPixmap);
        XImage *shot = XGetImage(display, XtWindow(settingWindow), x, y, unsigned(box.width), unsigned(box.height),
                                 AllPlanes, ZPixmap);
        const bool found = want && shot && image_contains(shot, want);
        if (want) XDestroyImage(want);
        if (shot) XDestroyImage(shot);
        return found;
    }
    XmString label_string = nullptr;
    XtVaGetValues(label, XmNlabelString, &label_string, nullptr);
    char *text = nullptr;
    if (label_string)
        text = static_cast<char *>(
            XmStringUnparse(label_string, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    const std::string s = text ? text : "";
    XtFree(text);
    XmStringFree(label_string);
    *what = "text \"" + s + "\"";
    return window_shows_text(XtWindow(settingWindow), font_structs[FONT_LABEL], s, ink, x, y, box.width,
                             box.height);
}

class SettingsLabelPlaces : public viewer_suite {
protected:
    static void start(int screen_depth, std::vector<std::string> options = {})
    {
        start_viewer(options, screen_depth);
    }
    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(viewer->app) << viewer->why;
    }

    void check_every_label()
    {
        ASSERT_TRUE(viewer->show(settingWindow));
        viewer->settle();
        for (const label_case &c : label_cases) {
            SCOPED_TRACE(std::string(c.label) + " beside " + c.field);
            Widget label = child(settingWindow, c.label), field = child(settingWindow, c.field);
            ASSERT_NE(label, nullptr);
            ASSERT_NE(field, nullptr);
            screen_box l, f, board;
            ASSERT_TRUE(box_of(label, &l));
            ASSERT_TRUE(box_of(field, &f));
            ASSERT_TRUE(box_of(XtParent(label), &board));

            // Beside the field, not over it: the rows' labels end where the
            // field begins at the latest, the units start after it ends.
            if (c.before)
                EXPECT_LE(l.right(), f.x) << "label " << l.x << ".." << l.right() << ", field from " << f.x;
            else
                EXPECT_GE(l.x, f.right()) << "label from " << l.x << ", field " << f.x << ".." << f.right();
            // Close by, so that it reads as the field's label.
            EXPECT_LE(c.before ? f.x - l.right() : l.x - f.right(), 8);

            // On the field's middle line (twice the middle, to stay in whole pixels).
            EXPECT_LE(std::abs((2 * l.y + l.height) - (2 * f.y + f.height)), 1)
                << "label rows " << l.y << ".." << l.bottom() << ", field rows " << f.y << ".." << f.bottom();

            // Wholly inside the board that holds it.
            EXPECT_GE(l.x, board.x);
            EXPECT_GE(l.y, board.y);
            EXPECT_LE(l.right(), board.right());
            EXPECT_LE(l.bottom(), board.bottom());

            std::string what;
            EXPECT_TRUE(label_shows_whole(label, l, &what)) << what << " is not shown whole";
        }
    }
};

class SettingsLabelPlaces24 : public SettingsLabelPlaces {
protected:
    static void SetUpTestSuite() { start(24); }
    static void TearDownTestSuite() { end_viewer(); }
};

class SettingsLabelPlaces8 : public SettingsLabelPlaces {
protected:
    static void SetUpTestSuite() { start(8); }
    static void TearDownTestSuite() { end_viewer(); }
};

// Labels written in the interface font rather than shown as pictures.
class SettingsLabelPlacesText : public SettingsLabelPlaces {
protected:
    static void SetUpTestSuite() { start(24, {"-nolabelPixmap"}); }
    static void TearDownTestSuite() { end_viewer(); }
};

TEST_F(SettingsLabelPlaces24, EveryLabelStandsBesideItsFieldOnItsMiddleLine) { check_every_label(); }

TEST_F(SettingsLabelPlaces8, EveryLabelStandsBesideItsFieldOnItsMiddleLine) { check_every_label(); }

TEST_F(SettingsLabelPlacesText, EveryLabelStandsBesideItsFieldOnItsMiddleLine) { check_every_label(); }

}  // namespace

}  // namespace test_settings_label_alignment
