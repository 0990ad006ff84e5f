// The windows after a load, on a real toolkit under a private Xvfb: the fields
// the one synchronising step fills, nothing of it in batch mode, the main
// window's border and icon, and the Load window for a directory.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "load_test_support.h"
#include "motif_app_fixture.h"

#include "app/load_sequence.h"
#include "app/icon.h"
#include "app/messages.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/dispatch.h"
#include "scoped_global.h"
#include "windows/frame.h"
#include "windows/widgets.h"
#include "xvfb_fixture.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/Shell.h>

#include <string>
#include <vector>

namespace test_window_sync {

using namespace loadtest;

namespace {

// An unsigned 16-bit SMV image of w x h pixels (value 100 + x) with the header lines given.
void write_smv(const std::string &path, int w, int h, const std::string &lines)
{
    write_smv_frame(path, w, h, lines, [](int x, int) { return 100 + x; });
}

class WindowSync : public ::testing::Test {
protected:
    static xvfb_server *server;
    static Widget board;
    static std::string why;

    // One server and toolkit for the suite; like the program, the test leaves
    // the widgets and the connection alive to the end of the process.
    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        server = new xvfb_server;
        if (!server->start(&why, 1280, 1024)) return;
        motif_app *ui = new motif_app;
        if (!ui->open(server->display_name)) {
            why = "the toolkit cannot open " + server->display_name;
            return;
        }
        display = ui->dpy();
        board = XmCreateBulletinBoard(ui->shell, const_cast<char *>("fields"), nullptr, 0);
    }

    static void TearDownTestSuite()
    {
        delete server;  // ends the server; nothing may use the connection after it
        server = nullptr;
        board = nullptr;
        display = nullptr;
    }

    // The Settings, Load and Control window fields and toggles the load
    // brings up to date, made fresh for each test and forgotten after it.
    std::vector<std::pair<Widget *, Widget>> saved;
    void make(Widget *handle, bool toggle = false)
    {
        saved.emplace_back(handle, *handle);
        *handle = toggle ? XmCreateToggleButton(board, const_cast<char *>("toggle"), nullptr, 0)
                         : XmCreateTextField(board, const_cast<char *>("field"), nullptr, 0);
        if (!toggle) XmTextFieldSetString(*handle, const_cast<char *>("untouched"));
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(board, nullptr) << why;
        for (Widget *w : {&distance_textField, &wavelength_textField, &pixelsize_textField, &beam_x_textField,
                          &beam_y_textField, &theta_textField, &ovf_textField, &unf_textField, &slabs_textField,
                          &cmin_textField, &cmax_textField})
            make(w);
        for (Widget *w : {&twotheta_horiz_toggleButton, &twotheta_vert_toggleButton, &allslabstoggleButton,
                          &toggle_beam_center_mm, &toggle_beam_center_pixels, &fixsettingstoggleButton1,
                          &fixsettingstoggleButton2, &fixsettingstoggleButton3, &fixsettingstoggleButton4,
                          &fixsettingstoggleButton5, &showovftoggleButton, &showunftoggleButton})
            make(w, true);
        reset_load_state();
        beam_center_file_enabled = 0;
    }

    void TearDown() override
    {
        for (auto &s : saved) *s.first = s.second;
        reset_load_state();
    }

    int load(const std::string &path, std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        const int r = load_image_file(path.c_str(), &marimage);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return r;
    }
};

xvfb_server *WindowSync::server = nullptr;
Widget WindowSync::board = nullptr;
std::string WindowSync::why;

TEST_F(WindowSync, ALoadFillsTheFieldsOfItsValues)
{
    scratch_dir dir;
    write_smv(dir.file("a.img"), 40, 30,
              "PIXEL_SIZE=0.1;\nDISTANCE=150;\nWAVELENGTH=0.9795;\nBEAM_CENTER_X=2.05;\nBEAM_CENTER_Y=1.55;\n"
              "TWOTHETA=3.5;\nCCD_IMAGE_SATURATION=60000;\n");
    standalone = 0;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(field_text(distance_textField), "150.000");
    EXPECT_EQ(field_text(wavelength_textField), "0.97950");
    EXPECT_EQ(field_text(pixelsize_textField), "0.10000");
    // 2.05 mm from the left and 1.55 mm from the bottom of a 30-row image: pixel (20, 14).
    EXPECT_EQ(field_text(beam_x_textField), "20");
    EXPECT_EQ(field_text(beam_y_textField), "14");
    EXPECT_EQ(field_text(theta_textField), "3.50");
    EXPECT_EQ(field_text(ovf_textField), "60000");
    EXPECT_EQ(field_text(slabs_textField), "1");
    EXPECT_EQ(field_text(cmin_textField), std::to_string(contrast_min));
    EXPECT_EQ(field_text(cmax_textField), std::to_string(contrast_max));
    EXPECT_TRUE(XmToggleButtonGetState(twotheta_horiz_toggleButton));
    EXPECT_FALSE(XmToggleButtonGetState(twotheta_vert_toggleButton));

    // The centre in mm, with two decimals.
    beam_center_in_pixels = 0;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(field_text(beam_x_textField), "2.05");
    EXPECT_EQ(field_text(beam_y_textField), "1.55");

    // A centre fixed in pixels is shown as given; a two-theta fixed stays.
    beam_center_in_pixels = 1;
    beam_center_fixed = 1;
    beam_x_px = 7.4;
    beam_y_px = 8.6;
    two_theta_fixed = 1;
    two_theta = -2.0;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(field_text(beam_x_textField), "7");
    EXPECT_EQ(field_text(beam_y_textField), "9");
    EXPECT_EQ(field_text(theta_textField), "-2.00");
}

TEST_F(WindowSync, BatchModeTouchesNoField)
{
    scratch_dir dir;
    write_smv(dir.file("a.img"), 40, 30, "DISTANCE=150;\nTWOTHETA=3.5;\n");
    standalone = 1;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    for (Widget w : {distance_textField, wavelength_textField, pixelsize_textField, beam_x_textField,
                     theta_textField, ovf_textField, slabs_textField, cmin_textField, cmax_textField})
        EXPECT_EQ(field_text(w), "untouched");
}

TEST_F(WindowSync, BorderAndIconOfTheMainWindow)
{
    scratch_dir dir;
    write_smv(dir.file("a.img"), 64, 32, "");
    Display *dpy = display;
    const int screen = DefaultScreen(dpy);
    Widget main =
        XtVaCreatePopupShell("Vesk", topLevelShellWidgetClass, board, XmNwidth, 600, XmNheight, 600, nullptr);
    scoped_global<Widget> ms(main_shell, main);
    scoped_global<Visual *> v(visual, DefaultVisual(dpy, screen)), dv(default_visual, DefaultVisual(dpy, screen));
    scoped_global<int> d(depth, DefaultDepth(dpy, screen)), dd(default_depth, DefaultDepth(dpy, screen));
    scoped_global<int> bpp(bytes_per_pixel, 4);
    const Pixmap before = icon_pixmap;
    standalone = 0;

    auto border = [&] {
        Dimension b = 99;
        XtVaGetValues(main, XmNborderWidth, &b, nullptr);
        return int(b);
    };
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(border(), 1);
    EXPECT_EQ(icon_pixmap, before) << "no icon while the window is on the screen";

    border_flags = 0;  // -noborder
    main_iconified = 1;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(border(), 0);
    EXPECT_NE(icon_pixmap, Pixmap(0));
    EXPECT_NE(icon_pixmap, before);

    // The rectangle around the image (-border) leaves the window's border alone.
    border_flags = 2;
    ASSERT_EQ(load(dir.file("a.img")), 1);
    EXPECT_EQ(border(), 0);
}

TEST_F(WindowSync, ADirectoryBringsTheLoadWindowForward)
{
    scratch_dir dir;
    Widget shell = XmCreateDialogShell(board, const_cast<char *>("veskLoad"), nullptr, 0);
    Widget form = XmCreateForm(shell, const_cast<char *>("fc_dialog"), nullptr, 0);
    scoped_global<Widget> fc(fc_dialog, form);
    scoped_global<int> warned(directory_warned, 0);
    standalone = 0;

    std::string err;
    EXPECT_EQ(load(dir.path(), &err), -1);
    EXPECT_TRUE(XtIsManaged(form));
    EXPECT_EQ(err.find("is a directory"), std::string::npos) << err;

    // The second time it is said instead.
    XtUnmanageChild(form);
    EXPECT_EQ(load(dir.path(), &err), -1);
    EXPECT_FALSE(XtIsManaged(form));
    EXPECT_NE(err.find("error: " + dir.path() + " is a directory."), std::string::npos) << err;
}

}  // namespace

}  // namespace test_window_sync
