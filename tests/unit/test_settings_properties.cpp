// The Settings and Properties windows in the running viewer on a private
// Xvfb, driven through the server as a user would: typing into the fields
// (the keystroke filter, Enter, bad values), the beam-centre arrows and the
// beam-centre file, the Fix toggles over loads of files with other headers,
// the overload threshold, and the profile settings. Frames of a real
// detector's size (2463 x 2527) are loaded throughout: SMV frames with the
// headers each test needs, and the PILATUS 6M mini-CBF of the GUI frames.
#include "settings_properties_fixture.h"
#include "xvfb_fixture.h"

#include "app/field_values.h"
#include "app/load_sequence.h"
#include "app/window_sync.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "imagedisplay/coords.h"
#include "imagefiles/beam_center_file.h"

#include <Xm/RowColumn.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace test_settings_properties {

using loadtest::read_bytes;
using loadtest::scratch_dir;
using loadtest::write_bytes;

namespace {

// An unsigned 16-bit SMV image of w x h pixels (value 100 + (x + y) % 500)
// with the header lines given.
void write_smv(const std::string &path, int w, int h, const std::string &lines)
{
    loadtest::write_smv_frame(path, w, h, lines, [](int x, int y) { return 100 + (x + y) % 500; });
}

// A PILATUS 6M-sized frame: the readout, the beam centre and the rings are
// tried at a real detector's scale.
constexpr int FRAME_W = 2463, FRAME_H = 2527;

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string file_text(const std::string &path)
{
    const std::vector<unsigned char> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// The resolution at an offset of r mm from the beam on a flat detector D mm
// away, for the wavelength: d = lambda / (2 sin(theta)), 2 theta = atan(r / D).
double resolution_oracle(double r_mm, double distance, double lambda)
{
    const double two_theta = std::atan2(r_mm, distance);
    return lambda / (2.0 * std::sin(two_theta / 2.0));
}

class SettingsProperties : public viewer_suite {
protected:
    static bool have_cbf_frame;
    inline static std::vector<std::string> start_texts;
    inline static std::vector<bool> start_toggles;
    inline static int start_cylinder_axis = -1;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        dir = scratch_dir();
        write_smv(dir.file("a.img"), FRAME_W, FRAME_H,
                  "PIXEL_SIZE=0.172;\nDISTANCE=100;\nWAVELENGTH=1.0;\nCCD_IMAGE_SATURATION=60000;\n");
        write_smv(dir.file("b.img"), FRAME_W, FRAME_H,
                  "PIXEL_SIZE=0.1;\nDISTANCE=300;\nWAVELENGTH=1.2;\nTWOTHETA=5;\nBEAM_CENTER_X=100;\n"
                  "BEAM_CENTER_Y=120;\nCCD_IMAGE_SATURATION=50000;\n");
        const std::string make = std::string("/usr/bin/python3 ") + VESK_SOURCE_DIR +
                                 "/scripts/make-gui-frames.py " + dir.path() + " pilatus6m.cbf >/dev/null 2>&1";
        have_cbf_frame = system(make.c_str()) == 0;
        // Readout drawn with the font straight into the window, so that its text can be read back.
        start_viewer({"-nopixmap", "-ifont", "9x15"});
        if (!viewer || !viewer->app) return;
        // The Settings window as it stands before any image, kept for the test of it.
        for (Widget w : {distance_textField, pixelsize_textField, wavelength_textField, theta_textField,
                         beam_x_textField, beam_y_textField})
            start_texts.push_back(running_viewer::text_of(w));
        for (Widget w : {toggle_beam_center_pixels, twotheta_vert_toggleButton, twotheta_horiz_toggleButton,
                         fixsettingstoggleButton1, fixsettingstoggleButton2, fixsettingstoggleButton3,
                         fixsettingstoggleButton4, fixsettingstoggleButton5})
            start_toggles.push_back(XmToggleButtonGetState(w) != 0);
        start_cylinder_axis = cylinder_axis;
    }
    static void TearDownTestSuite() { end_viewer(); }
    void SetUp() override
    {
        require_viewer();
        beam_center_file_enabled = 1;
    }
    void TearDown() override
    {
        if (!viewer || !viewer->app) return;
        for (Widget w : {settingWindow, propertyWindow})
            if (w && XtIsManaged(w)) XtUnmanageChild(w);
        viewer->park_pointer();
        for (int *flag : {&distance_fixed, &wavelength_fixed, &pixel_size_fixed, &beam_center_fixed,
                          &two_theta_fixed, &overload_fixed})
            *flag = 0;
    }

    // Loads through the program's load sequence (as the Load window does).
    static int load(const std::string &name)
    {
        testing::internal::CaptureStderr();
        const int r = load_image_file(dir.file(name).c_str(), &marimage);
        testing::internal::GetCapturedStderr();
        viewer->settle();
        return r;
    }

    // The readout's first line, in the visible area's top left corner, shows
    // this resolution ("%1.2f A" after the spot strength).
    static bool readout_shows(double resolution)
    {
        return window_shows_text(image_xwindow, image_text_font, string_printf("], %1.2f A", resolution),
                                 foreground_pixel, -drawing_area_x, -drawing_area_y, 300, 40);
    }

    // Moves the pointer over the image pixel nearest to (ix, iy) and returns
    // the pixel the viewer takes it for.
    static void point_at_pixel(int ix, int iy, int *px, int *py)
    {
        int wx = 0, wy = 0;
        image_to_window(ix, iy, &wx, &wy);
        int rx = 0, ry = 0;
        Window ignored;
        XTranslateCoordinates(display, image_xwindow, DefaultRootWindow(display), wx, wy, &rx, &ry, &ignored);
        viewer->move(rx, ry);
        window_to_image(wx, wy, px, py);
    }
};
bool SettingsProperties::have_cbf_frame = false;

TEST_F(SettingsProperties, BeforeAnyImageTheWindowShowsTheStartValues)
{
    // Distance, pixel size and centre empty; the wavelength and two-theta of
    // the start; pixels, "Vert." and no Fix toggle set.
    const std::vector<std::string> texts = {"", "", "1.5418", "0.00", "", ""};
    EXPECT_EQ(start_texts, texts);
    const std::vector<bool> toggles = {true, true, false, false, false, false, false, false};
    EXPECT_EQ(start_toggles, toggles);
    EXPECT_EQ(start_cylinder_axis, CYLINDER_VERTICAL);
    EXPECT_EQ(beam_center_in_pixels, 1);
}

TEST_F(SettingsProperties, NumericFieldsRefuseWhatIsNoNumber)
{
    ASSERT_TRUE(viewer->show(settingWindow));
    // Letters, a second point, a capital E and a sign after the start are not inserted.
    ASSERT_TRUE(viewer->type_into(distance_textField, "1a2.3.x4e5E,e-", nullptr));
    EXPECT_EQ(running_viewer::text_of(distance_textField), "12.34e5e");
    // A sign goes in at the start only.
    ASSERT_TRUE(viewer->keys({"Home", "minus", "Right", "plus"}));
    EXPECT_EQ(running_viewer::text_of(distance_textField), "-12.34e5e");
    // The same filter serves every numeric field of both windows.
    for (Widget w : {pixelsize_textField, wavelength_textField, theta_textField, beam_x_textField,
                     beam_y_textField, ovf_textField, unf_textField, lw_textField}) {
        SCOPED_TRACE(XtName(w));
        XtCallbackList list = nullptr;
        XtVaGetValues(w, XmNmodifyVerifyCallback, &list, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0].callback, numeric_modifyVerifyCb);
    }
    XmTextFieldSetString(distance_textField, const_cast<char *>(""));
}

TEST_F(SettingsProperties, DistanceAndWavelengthSetTheReadoutsResolution)
{
    // The PILATUS 6M frame: 0.172 mm pixels, 250 mm, 0.9795 A.
    ASSERT_TRUE(have_cbf_frame) << "scripts/make-gui-frames.py could not write pilatus6m.cbf";
    ASSERT_EQ(load("pilatus6m.cbf"), 1);
    EXPECT_EQ(running_viewer::text_of(distance_textField), "250.000");
    ASSERT_TRUE(viewer->show(settingWindow));

    // A pixel in the image's upper left, well away from the Settings window.
    int px = 0, py = 0;
    auto r_mm = [&] { return std::hypot(px - beam_x_px, py - beam_y_px) * 0.172; };
    point_at_pixel(400, 500, &px, &py);
    const double at250 = resolution_oracle(r_mm(), 250.0, 0.9795);
    ASSERT_TRUE(viewer->pump_until([&] { return readout_shows(at250); })) << "readout of " << at250;

    ASSERT_TRUE(viewer->type_into(distance_textField, "200"));
    EXPECT_DOUBLE_EQ(crystal_distance, 200.0);
    point_at_pixel(401, 500, &px, &py);
    const double at200 = resolution_oracle(r_mm(), 200.0, 0.9795);
    EXPECT_TRUE(viewer->pump_until([&] { return readout_shows(at200); })) << "readout of " << at200;

    ASSERT_TRUE(viewer->type_into(wavelength_textField, "1.5"));
    EXPECT_DOUBLE_EQ(wavelength, 1.5);
    point_at_pixel(400, 500, &px, &py);
    const double at15 = resolution_oracle(r_mm(), 200.0, 1.5);
    EXPECT_TRUE(viewer->pump_until([&] { return readout_shows(at15); })) << "readout of " << at15;

    // A distance of 0 or none at all keeps the last good one, with a message;
    // the field shows it again.
    for (const char *typed : {"0", "", "-5", "1e999"}) {
        SCOPED_TRACE(typed);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(viewer->type_into(distance_textField, typed));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(crystal_distance, 200.0);
        EXPECT_NE(said.find("Distance:"), std::string::npos) << said;
        EXPECT_EQ(running_viewer::text_of(distance_textField), "200.000");
    }
    // Enter in the pixel-size field changes the value and nothing else.
    ASSERT_TRUE(viewer->type_into(pixelsize_textField, "0.2"));
    EXPECT_DOUBLE_EQ(pixel_size, 0.2);
}

// The pixels of the image window's row through the beam centre, from the
// image's left edge to a little short of the centre (the marker stays out).
std::vector<unsigned long> row_left_of_centre(int *first_wx)
{
    int wl = 0, wc = 0, wy = 0, ignored = 0;
    image_to_window(0, int(beam_y_px), &wl, &ignored);
    image_to_window(int(beam_x_px), int(beam_y_px), &wc, &wy);
    wl = std::max(wl, 0);
    const int n = wc - 12 - wl;
    std::vector<unsigned long> row;
    *first_wx = wl;
    if (n <= 0) return row;
    XImage *shot = XGetImage(display, image_xwindow, wl, wy, unsigned(n), 1, AllPlanes, ZPixmap);
    if (!shot) return row;
    for (int i = 0; i < n; i++) row.push_back(XGetPixel(shot, i, 0));
    XDestroyImage(shot);
    return row;
}

TEST_F(SettingsProperties, DistanceTypedWithEnterMovesTheRings)
{
    ASSERT_EQ(load("a.img"), 1);
    ring_resolutions[0] = 3.0;
    ring_count = 1;
    rings_given = 1;
    rings_no_labels = 1;
    ring_mode = RINGS_OFF;
    redisplay_image_window();
    viewer->settle();
    int x0 = 0;
    const std::vector<unsigned long> bare = row_left_of_centre(&x0);
    ASSERT_GT(bare.size(), 100u);

    // Where the ring of 3 A crosses the row, in the window, for a distance:
    // 2 theta = 2 asin(lambda / 2d), r = D tan(2 theta).
    auto expected_x = [](double distance) {
        const double r_px = distance * std::tan(2 * std::asin(1.0 / (2 * 3.0))) / 0.172;
        int wx = 0, wy = 0;
        image_to_window(int(std::lrint(beam_x_px - r_px)), int(beam_y_px), &wx, &wy);
        return wx;
    };
    // The window columns where the ring changed the row.
    auto ring_columns = [&] {
        viewer->settle();
        int first = 0;
        const std::vector<unsigned long> now = row_left_of_centre(&first);
        std::vector<int> cols;
        for (size_t i = 0; i < now.size() && i < bare.size(); i++)
            if (now[i] != bare[i]) cols.push_back(first + int(i));
        return cols;
    };
    auto all_near = [](const std::vector<int> &cols, int x) {
        if (cols.empty()) return false;
        for (int c : cols)
            if (std::abs(c - x) > 3) return false;
        return true;
    };

    ring_mode = RINGS_ON;
    redisplay_image_window();
    std::vector<int> cols = ring_columns();
    EXPECT_TRUE(all_near(cols, expected_x(100.0)))
        << "ring at " << expected_x(100.0) << ", first change at " << (cols.empty() ? -1 : cols[0]);

    // Enter in the distance field redraws the rings at once, further out.
    ASSERT_TRUE(viewer->show(settingWindow));
    // Out of the way of the image's row: no window manager places it.
    XMoveWindow(display, XtWindow(XtParent(settingWindow)), 900, 600);
    viewer->settle();
    ASSERT_TRUE(viewer->type_into(distance_textField, "150"));
    EXPECT_DOUBLE_EQ(crystal_distance, 150.0);
    cols = ring_columns();
    EXPECT_TRUE(all_near(cols, expected_x(150.0)))
        << "ring at " << expected_x(150.0) << ", first change at " << (cols.empty() ? -1 : cols[0]);
    // And the wavelength: a longer one swings the ring further out still.
    ASSERT_TRUE(viewer->type_into(wavelength_textField, "1.2"));
    const double r12 = 150.0 * std::tan(2 * std::asin(1.2 / (2 * 3.0))) / 0.172;
    int wx12 = 0, wy12 = 0;
    image_to_window(int(std::lrint(beam_x_px - r12)), int(beam_y_px), &wx12, &wy12);
    cols = ring_columns();
    EXPECT_TRUE(all_near(cols, wx12)) << "ring at " << wx12 << ", first change at "
                                      << (cols.empty() ? -1 : cols[0]);

    ring_mode = RINGS_OFF;
    ring_count = 0;
    rings_given = 0;
    rings_no_labels = 0;
    redisplay_image_window();
}

TEST_F(SettingsProperties, ACentreBetweenPixelsStaysWhenThePointerPassesThrough)
{
    ASSERT_EQ(load("a.img"), 1);
    // A centre between pixels, as the readers of formats that state it so
    // leave it, shown in the fields by the step after every load.
    const double bx = 1000.4, by = 1200.6;
    beam_x_px = bx;
    beam_y_px = by;
    pixel_to_mm(bx, by, &beam_x_mm, &beam_y_mm);
    sync_windows_after_load();
    ASSERT_TRUE(viewer->show(settingWindow));
    int x = 0, y = 0;
    running_viewer::centre_of(settingWindow, &x, &y);
    ASSERT_TRUE(viewer->move(x, y));
    ASSERT_TRUE(viewer->click(beam_x_textField));
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_EQ(beam_x_px, bx);
    EXPECT_EQ(beam_y_px, by);
    // A whole pixel typed there is taken as typed.
    ASSERT_TRUE(viewer->type_into(beam_x_textField, "700"));
    EXPECT_EQ(running_viewer::text_of(beam_x_textField), "700");
    EXPECT_NE(beam_x_px, bx);
    EXPECT_EQ(beam_y_px, by);
}

TEST_F(SettingsProperties, LeavingTheWindowTakesWhatWasTyped)
{
    ASSERT_EQ(load("a.img"), 1);
    ASSERT_TRUE(viewer->show(settingWindow));
    // Typed without Enter: taken when the pointer leaves the window.
    ASSERT_TRUE(viewer->type_into(distance_textField, "150", nullptr));
    ASSERT_TRUE(viewer->type_into(theta_textField, "-2.5", nullptr));
    EXPECT_DOUBLE_EQ(crystal_distance, 100.0);
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_DOUBLE_EQ(crystal_distance, 150.0);
    EXPECT_DOUBLE_EQ(two_theta, -2.5);

    // An emptied field while the pointer moves on to another field of the
    // window: the user may still be at it, nothing is said or rewritten.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(viewer->type_into(distance_textField, "", nullptr));
    ASSERT_TRUE(viewer->click(wavelength_textField));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("Distance"), std::string::npos) << said;
    EXPECT_EQ(running_viewer::text_of(distance_textField), "");
    EXPECT_DOUBLE_EQ(crystal_distance, 150.0);
    // Leaving the window: the distance stays, the user is told, the field shows it.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(viewer->park_pointer());
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Distance"), std::string::npos) << said;
    EXPECT_EQ(running_viewer::text_of(distance_textField), "150.000");
    EXPECT_DOUBLE_EQ(crystal_distance, 150.0);
}

TEST_F(SettingsProperties, BeamCentreArrowsStepTheCentreAndWriteItsFileOncePerChange)
{
    const std::string file = dir.file(".vesk_beam_center");
    unlink(file.c_str());
    ASSERT_EQ(load("a.img"), 1);
    ASSERT_TRUE(viewer->show(settingWindow));
    const double x0 = beam_x_px, y0 = beam_y_px;
    ASSERT_EQ(x0, FRAME_W / 2);
    ASSERT_EQ(y0, FRAME_H / 2);

    // A click on the right arrow: one pixel to the right, the field and the file follow.
    ASSERT_TRUE(viewer->click(child(settingWindow, "arrowButton3")));
    EXPECT_EQ(beam_x_px, x0 + 1);
    EXPECT_EQ(beam_y_px, y0);
    EXPECT_EQ(running_viewer::text_of(beam_x_textField), std::to_string(int(x0) + 1));
    EXPECT_EQ(file_text(file), string_printf("%d %d %d %d", int(x0) + 1, int(y0), FRAME_W, FRAME_H));

    // Nothing changed: leaving the window does not write the file again.
    unlink(file.c_str());
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_FALSE(file_exists(file));

    // Left and down arrows.
    ASSERT_TRUE(viewer->click(child(settingWindow, "arrowButton2")));
    ASSERT_TRUE(viewer->click(child(settingWindow, "arrowButton4")));
    EXPECT_EQ(beam_x_px, x0);
    EXPECT_EQ(beam_y_px, y0 + 1);
    EXPECT_EQ(file_text(file), string_printf("%d %d %d %d", int(x0), int(y0) + 1, FRAME_W, FRAME_H));

    // Held down, the up arrow repeats until it is let go.
    int ax = 0, ay = 0;
    running_viewer::centre_of(child(settingWindow, "arrowButton5"), &ax, &ay);
    ASSERT_TRUE(viewer->move(ax, ay) && viewer->button(1, true));
    EXPECT_TRUE(viewer->pump_until([&] { return beam_y_px <= y0 - 4; })) << beam_y_px;
    ASSERT_TRUE(viewer->button(1, false));
    const double held = beam_y_px;
    viewer->pump_until([] { return false; }, 0.4);
    EXPECT_EQ(beam_y_px, held) << "the repeat goes on after the release";
    EXPECT_EQ(running_viewer::text_of(beam_y_textField), std::to_string(int(held)));
    EXPECT_EQ(file_text(file), string_printf("%d %d %d %d", int(x0), int(held), FRAME_W, FRAME_H));

    // In mm: a step moves the centre by one pixel's size.
    ASSERT_TRUE(viewer->click(toggle_beam_center_mm));
    EXPECT_EQ(beam_center_in_pixels, 0);
    double mx = 0, my = 0;
    pixel_to_mm(x0, held, &mx, &my);
    EXPECT_EQ(running_viewer::text_of(beam_x_textField), string_printf("%1.2f", mx));
    // (the step starts from the centre in force, not from its two decimals in the field)
    ASSERT_TRUE(viewer->click(child(settingWindow, "arrowButton3")));
    EXPECT_NEAR(beam_x_mm, mx + 0.172, 1e-9);
    EXPECT_EQ(running_viewer::text_of(beam_x_textField), string_printf("%1.2f", mx + 0.172));
    ASSERT_TRUE(viewer->click(toggle_beam_center_pixels));
    EXPECT_EQ(beam_center_in_pixels, 1);

    // A centre typed into a field (Enter) moves it; a field with no number keeps it.
    ASSERT_TRUE(viewer->type_into(beam_x_textField, "1000"));
    EXPECT_EQ(beam_x_px, 1000);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(viewer->type_into(beam_y_textField, ""));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Beam Center"), std::string::npos) << said;
    EXPECT_EQ(beam_y_px, held);
    EXPECT_EQ(running_viewer::text_of(beam_y_textField), std::to_string(int(held)));
    unlink(file.c_str());
}

TEST_F(SettingsProperties, FixTogglesKeepValuesOverLoadsOfOtherHeaders)
{
    ASSERT_EQ(load("a.img"), 1);
    ASSERT_TRUE(viewer->show(settingWindow));
    for (Widget fix : {fixsettingstoggleButton1, fixsettingstoggleButton2, fixsettingstoggleButton3,
                       fixsettingstoggleButton4, fixsettingstoggleButton5})
        ASSERT_TRUE(viewer->click(fix));
    EXPECT_EQ(distance_fixed, 1);
    EXPECT_EQ(pixel_size_fixed, 1);
    EXPECT_EQ(wavelength_fixed, 1);
    EXPECT_EQ(beam_center_fixed, 1);
    EXPECT_EQ(two_theta_fixed, 1);
    const double bx = beam_x_px, by = beam_y_px;

    // b.img says 300 mm, 0.1 mm, 1.2 A, 5 degrees and another centre: all kept.
    ASSERT_EQ(load("b.img"), 1);
    EXPECT_DOUBLE_EQ(crystal_distance, 100.0);
    EXPECT_NEAR(pixel_size, 0.172, 1e-6);
    EXPECT_NEAR(wavelength, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(two_theta, 0.0);
    EXPECT_EQ(beam_x_px, bx);
    EXPECT_EQ(beam_y_px, by);
    EXPECT_EQ(running_viewer::text_of(distance_textField), "100.000");
    EXPECT_EQ(running_viewer::text_of(wavelength_textField), "1.00000");
    EXPECT_EQ(running_viewer::text_of(beam_x_textField), std::to_string(int(bx)));
    for (Widget fix : {fixsettingstoggleButton1, fixsettingstoggleButton2, fixsettingstoggleButton3,
                       fixsettingstoggleButton4, fixsettingstoggleButton5})
        EXPECT_TRUE(XmToggleButtonGetState(fix)) << XtName(fix);

    // Released, the distance follows the next header again; the others stay fixed.
    ASSERT_TRUE(viewer->click(fixsettingstoggleButton1));
    EXPECT_EQ(distance_fixed, 0);
    ASSERT_EQ(load("b.img"), 1);
    EXPECT_DOUBLE_EQ(crystal_distance, 300.0);
    EXPECT_NEAR(wavelength, 1.0, 1e-6);
    EXPECT_EQ(running_viewer::text_of(distance_textField), "300.000");
    EXPECT_FALSE(XmToggleButtonGetState(fixsettingstoggleButton1));
}

TEST_F(SettingsProperties, OverloadThresholdIsFixedOnlyByTheUser)
{
    ASSERT_EQ(load("a.img"), 1);
    EXPECT_EQ(overload_value, 60000);
    ASSERT_TRUE(viewer->show(propertyWindow));
    EXPECT_EQ(running_viewer::text_of(ovf_textField), "60000");

    // Passing through the window reads the field but fixes nothing: the next
    // header's threshold still applies, and the field shows it.
    int x = 0, y = 0;
    running_viewer::centre_of(propertyWindow, &x, &y);
    ASSERT_TRUE(viewer->move(x, y));
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_EQ(overload_fixed, 0);
    ASSERT_EQ(load("b.img"), 1);
    EXPECT_EQ(overload_value, 50000);
    EXPECT_EQ(running_viewer::text_of(ovf_textField), "50000");
    ASSERT_TRUE(viewer->move(x, y));
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_EQ(overload_fixed, 0);
    ASSERT_EQ(load("a.img"), 1);
    EXPECT_EQ(overload_value, 60000);

    // A threshold the user types stays over loads.
    ASSERT_TRUE(viewer->type_into(ovf_textField, "40000"));
    EXPECT_EQ(overload_value, 40000);
    EXPECT_EQ(overload_fixed, 1);
    ASSERT_EQ(load("b.img"), 1);
    EXPECT_EQ(overload_value, 40000);
    EXPECT_EQ(running_viewer::text_of(ovf_textField), "40000");

    // One typed without Enter takes effect when the pointer leaves the window.
    ASSERT_TRUE(viewer->type_into(unf_textField, "7", nullptr));
    ASSERT_TRUE(viewer->park_pointer());
    EXPECT_EQ(underload_value, 7);

    // Nothing, or a number beyond an int: the last good threshold stays.
    for (const char *typed : {"", "1e30"}) {
        SCOPED_TRACE(typed);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(viewer->type_into(ovf_textField, typed));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(overload_value, 40000);
        EXPECT_NE(said.find("Show Pixels >"), std::string::npos) << said;
        EXPECT_EQ(running_viewer::text_of(ovf_textField), "40000");
    }
}

TEST_F(SettingsProperties, PropertiesSetTheProfileSettings)
{
    ASSERT_TRUE(viewer->show(propertyWindow));
    Widget up = child(propertyWindow, "arrowButton"), down = child(propertyWindow, "arrowButton1");
    ASSERT_EQ(linewidth, 1);
    ASSERT_TRUE(viewer->click(up));
    ASSERT_TRUE(viewer->click(up));
    EXPECT_EQ(linewidth, 3);
    EXPECT_EQ(running_viewer::text_of(lw_textField), "3");
    for (int i = 0; i < 4; i++) ASSERT_TRUE(viewer->click(down));
    EXPECT_EQ(linewidth, 1);  // never below 1
    EXPECT_EQ(running_viewer::text_of(lw_textField), "1");
    ASSERT_TRUE(viewer->type_into(lw_textField, "5"));
    EXPECT_EQ(linewidth, 5);
    ASSERT_TRUE(viewer->type_into(lw_textField, "0"));
    EXPECT_EQ(linewidth, 1);  // 0 or less is 1
    ASSERT_TRUE(viewer->type_into(lw_textField, "-3"));
    EXPECT_EQ(linewidth, 1);

    struct choice {
        const char *toggle;
        int *global;
        int value;
    } choices[] = {
        {"toggleButton24", &lineinterp, INTERP_BILINEAR},
        {"toggleButton1", &lineinterp, INTERP_NONE},
        {"toggleButton15", &profile_sampling, 4},
        {"toggleButton16", &profile_sampling, 8},
        {"toggleButton13", &profile_sampling, 1},
        {"toggleButton17", &plotmode, PLOT_DOTS},
        {"toggleButton18", &plotmode, PLOT_JOINED},
        {"toggleButton21", &plotmode, PLOT_STEPS},
        {"pushButton", &rb_mode, RB_CIRCLE_ABOUT_PRESS},
        {"pushButton3", &rb_mode, RB_CIRCLE_THROUGH_PRESS},
        {"pushButton4", &rb_mode, RB_RADIAL},
        {"pushButton1", &rb_mode, RB_LINE},
    };
    for (const choice &c : choices) {
        SCOPED_TRACE(c.toggle);
        Widget t = child(propertyWindow, c.toggle);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(viewer->click(t));
        EXPECT_EQ(*c.global, c.value);
        EXPECT_TRUE(XmToggleButtonGetState(t));
    }
    // The Spline toggle is never shown.
    EXPECT_FALSE(XtIsManaged(child(propertyWindow, "toggleButton25")));
}

TEST_F(SettingsProperties, DisplaySwitchesRingsAndClose)
{
    ASSERT_EQ(load("a.img"), 1);
    ASSERT_TRUE(viewer->show(settingWindow));
    // Small Spots smooths at every scale, and gives back the threshold before it.
    ASSERT_EQ(smooth_threshold, 50);
    ASSERT_TRUE(viewer->click(smallspotstoggleButton));
    EXPECT_EQ(smooth_threshold, 100);
    EXPECT_EQ(smoothing_chosen, 1);
    ASSERT_TRUE(viewer->click(smallspotstoggleButton));
    EXPECT_EQ(smooth_threshold, 50);
    ASSERT_TRUE(viewer->click(weakdatatoggleButton));
    EXPECT_EQ(padsmooth, 1);
    ASSERT_TRUE(viewer->click(weakdatatoggleButton));
    EXPECT_EQ(padsmooth, 0);
    // The two-theta direction.
    ASSERT_TRUE(viewer->click(twotheta_horiz_toggleButton));
    EXPECT_EQ(cylinder_axis, CYLINDER_HORIZONTAL);
    ASSERT_TRUE(viewer->click(twotheta_vert_toggleButton));
    EXPECT_EQ(cylinder_axis, CYLINDER_VERTICAL);
    ASSERT_TRUE(viewer->click(child(settingWindow, "pushButton19")));
    EXPECT_FALSE(XtIsManaged(settingWindow));

    // Rings on; anchored (twice: the list saved the first time stays); off
    // brings the saved list back.
    ASSERT_TRUE(viewer->show(propertyWindow));
    ring_resolutions[0] = 3.5;
    ring_count = 3;
    rings_given = 1;
    ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton22")));
    EXPECT_EQ(ring_mode, RINGS_ON);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton31")));
        EXPECT_EQ(ring_mode, RINGS_ANCHORED);
        EXPECT_EQ(ring_count, 1);
        ring_resolutions[0] = 2.0 + i;  // as the clicks that anchor the ring set it
    }
    ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton23")));
    EXPECT_EQ(ring_mode, RINGS_OFF);
    EXPECT_EQ(ring_resolutions[0], 3.5);
    EXPECT_EQ(ring_count, 3);
    EXPECT_EQ(rings_given, 1);

    // Overload marking off and on; slab combining.
    ASSERT_TRUE(viewer->click(showovftoggleButton));
    EXPECT_EQ(show_overload, 0);
    ASSERT_TRUE(viewer->click(showovftoggleButton));
    EXPECT_EQ(show_overload, 1);
    ASSERT_TRUE(viewer->click(showunftoggleButton));
    EXPECT_EQ(show_underload, 1);
    ASSERT_TRUE(viewer->click(showunftoggleButton));
    EXPECT_EQ(show_underload, 0);
    ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton33")));
    EXPECT_EQ(slab_combine_sum, 0);
    ASSERT_TRUE(viewer->click(child(propertyWindow, "toggleButton32")));
    EXPECT_EQ(slab_combine_sum, 1);
    ASSERT_TRUE(viewer->click(child(propertyWindow, "pushButton22")));
    EXPECT_FALSE(XtIsManaged(propertyWindow));
    ring_count = 0;
    rings_given = 0;
}

}  // namespace

}  // namespace test_settings_properties
