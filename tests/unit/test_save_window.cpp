// The Save window on a real toolkit under a private Xvfb: its start-up state,
// the source and format toggles pressed (their arm callbacks, then the radio
// box's own change), the file name following the format, Apply reading the
// two fields, the fields stretching with the window, and Close.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"
#include "motif_app_fixture.h"
#include "window_suite_fixture.h"
#include "scoped_global.h"
#include "xvfb_fixture.h"

#include "common/display_state.h"
#include "common/current_image.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "windows/frame.h"
#include "windows/save_window.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_save_window {

namespace {

bool is_set(Widget w) { return XmToggleButtonGetState(w) == True; }
bool sensitive(Widget w) { return XtIsSensitive(w) == True; }

class SaveWindowUi : public ::testing::Test {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static Widget window;

    static void SetUpTestSuite()
    {
        if (!open_window_suite(&server, &ui)) return;
        scoped_global<int> pixmaps(use_label_pixmaps, 0);
        window = create_save_window(ui->shell);
    }

    static void TearDownTestSuite()
    {
        delete server;  // the widgets and the connection stay with the process
        server = nullptr;
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(window, nullptr);
        standalone = 0;
    }
    void TearDown() override { standalone = 1; }

    Widget child(const char *name) { return XtNameToWidget(window, (std::string("*") + name).c_str()); }

    // A click on a toggle of a radio box: its arm callback sees the state
    // before the click, then the box sets it and unsets the others.
    void click(const char *name)
    {
        Widget w = child(name);
        ASSERT_NE(w, nullptr) << name;
        if (!XtIsSensitive(w)) return;  // an insensitive toggle takes no click
        XtCallCallbacks(w, XmNarmCallback, nullptr);
        WidgetList siblings = nullptr;
        Cardinal n = 0;
        XtVaGetValues(XtParent(w), XmNchildren, &siblings, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; i++) XmToggleButtonSetState(siblings[i], siblings[i] == w, False);
    }
};

xvfb_server *SaveWindowUi::server = nullptr;
motif_app *SaveWindowUi::ui = nullptr;
Widget SaveWindowUi::window = nullptr;

}  // namespace

TEST_F(SaveWindowUi, StartsWithImageAndPostscriptAndEveryFormatSelectable)
{
    EXPECT_EQ(window, saveWindow_form);
    EXPECT_FALSE(XtIsManaged(saveWindow_form));
    EXPECT_TRUE(is_set(child("toggle_saveimage")));
    EXPECT_FALSE(is_set(child("toggle_savemagnify")));
    EXPECT_FALSE(is_set(child("toggle_saveline")));
    EXPECT_TRUE(is_set(toggle_saveps));
    for (Widget w : {toggle_saveascii, toggle_savebinary, toggle_savetiff, toggle_savejpeg})
        EXPECT_FALSE(is_set(w));
    for (Widget w : {toggle_saveascii, toggle_savebinary, toggle_saveps, toggle_savetiff, toggle_savejpeg})
        EXPECT_TRUE(sensitive(w));
    EXPECT_EQ(field_text(savedir_textField), "");
    EXPECT_EQ(field_text(savefile_textField), "");
    EXPECT_EQ(save_source, SAVE_FROM_IMAGE);
    EXPECT_EQ(save_format, SAVE_POSTSCRIPT);
}

TEST_F(SaveWindowUi, FormatsRenameTheFileAndSourcesOfferWhatTheyCanWrite)
{
    set_field_text(savefile_textField, "file.ps");
    click("toggle_savetiff");
    EXPECT_EQ(save_format, SAVE_TIFF);
    EXPECT_EQ(field_text(savefile_textField), "file.tif");
    click("toggle_savejpeg");
    EXPECT_EQ(field_text(savefile_textField), "file.jpg");
    click("toggle_savebinary");
    EXPECT_EQ(save_format, SAVE_SMV);
    EXPECT_EQ(field_text(savefile_textField), "file.img");

    // Binary is for the image only: Magnify moves the choice to ASCII.
    click("toggle_savemagnify");
    EXPECT_EQ(save_source, SAVE_FROM_MAGNIFY);
    EXPECT_EQ(save_format, SAVE_ASCII);
    EXPECT_EQ(field_text(savefile_textField), "file.asc");
    EXPECT_TRUE(is_set(toggle_saveascii));
    EXPECT_FALSE(is_set(toggle_savebinary));
    EXPECT_FALSE(sensitive(toggle_savebinary));
    for (Widget w : {toggle_saveascii, toggle_saveps, toggle_savetiff, toggle_savejpeg}) EXPECT_TRUE(sensitive(w));
    click("toggle_savebinary");  // insensitive: nothing changes
    EXPECT_EQ(save_format, SAVE_ASCII);

    click("toggle_saveline");
    EXPECT_EQ(save_source, SAVE_FROM_LINE);
    EXPECT_FALSE(sensitive(toggle_savebinary));
    click("toggle_saveps");
    EXPECT_EQ(field_text(savefile_textField), "file.ps");

    // The image again: everything selectable, the format kept.
    click("toggle_saveimage");
    EXPECT_EQ(save_source, SAVE_FROM_IMAGE);
    EXPECT_TRUE(sensitive(toggle_savebinary));
    EXPECT_TRUE(is_set(toggle_saveps));
    EXPECT_EQ(save_format, SAVE_POSTSCRIPT);

    // A name without a dot keeps no extension.
    set_field_text(savefile_textField, "frame");
    click("toggle_savetiff");
    EXPECT_EQ(field_text(savefile_textField), "frame");
    click("toggle_saveps");
}

TEST_F(SaveWindowUi, UnknownUserDataChangesNothing)
{
    Widget stray = child("toggle_saveimage");
    XtVaSetValues(stray, XmNuserData, XtPointer(7), nullptr);
    const int source = save_source, format = save_format;
    set_field_text(savefile_textField, "a.ps");
    testing::internal::CaptureStderr();
    savewindow_armCb(stray, nullptr, nullptr);
    saveformat_armCb(stray, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savewindow_armCb: Bad data\nsaveformat_armCb: Bad data\n");
    EXPECT_EQ(save_source, source);
    EXPECT_EQ(save_format, format);
    EXPECT_EQ(field_text(savefile_textField), "a.ps");
    XtVaSetValues(stray, XmNuserData, XtPointer(SAVE_FROM_IMAGE), nullptr);
}

TEST_F(SaveWindowUi, ApplyWritesToTheFieldsPathOnceAnImageIsShown)
{
    const scratch_dir folder("/tmp/vesk_save_window_XXXXXX");
    ASSERT_TRUE(folder);
    const std::string dir = folder.path();
    std::vector<int32_t> values = {1, 2, 3, 4, 5, 6};
    marimage.data = values.data();
    marimage.total_pixels_x = image_width = 3;
    marimage.total_pixels_y = image_height = 2;

    click("toggle_saveascii");
    set_field_text(savedir_textField, dir + "  ");
    set_field_text(savefile_textField, "my values.asc");
    image_shown = 0;
    XtCallCallbacks(child("pushButton18"), XmNactivateCallback, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/my values.asc"));

    image_shown = 1;
    XtCallCallbacks(child("pushButton18"), XmNactivateCallback, nullptr);
    std::ifstream in(dir + "/my values.asc");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "1 2 3 \n4 5 6 \n");

    // Again over the file: it is replaced.
    values[0] = 9;
    XtCallCallbacks(child("pushButton18"), XmNactivateCallback, nullptr);
    std::ifstream again(dir + "/my values.asc");
    std::stringstream s2;
    s2 << again.rdbuf();
    EXPECT_EQ(s2.str(), "9 2 3 \n4 5 6 \n");

    // A directory that does not exist: a message, nothing written.
    set_field_text(savedir_textField, dir + "/missing");
    testing::internal::CaptureStderr();
    XtCallCallbacks(child("pushButton18"), XmNactivateCallback, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: can not open output file " + dir + "/missing/my values.asc: No such file or directory\n");

    // An SMV image whose kept header is too long to be padded within an SMV
    // file: refused for its size, nothing written, and no system error said
    // for a failure that no call reported.
    {
        scoped_global<int> smv_image(file_type, FT_SMV);
        const std::string head = "{\nHEADER_BYTES=80000;\nSIZE1=3;\nSIZE2=2;\nCOMMENT=";
        const std::string kept = head + std::string(79995 - head.size() - 3, 'c') + ";\n}";
        copy_bounded(smv_header, SMV_HEADER_SIZE + 1, kept.c_str());
        click("toggle_savebinary");
        set_field_text(savedir_textField, dir);
        set_field_text(savefile_textField, "big header.img");
        testing::internal::CaptureStderr();
        XtCallCallbacks(child("pushButton18"), XmNactivateCallback, nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string path = dir + "/big header.img";
        EXPECT_NE(said.find(": write error on " + path + ": its SMV header does not fit in 80000 characters\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("vesk: nothing was saved to " + path + ": writing failed\n"), std::string::npos)
            << said;
        EXPECT_FALSE(std::filesystem::exists(path));
        click("toggle_saveascii");
    }

    image_shown = 0;
    marimage.data = nullptr;
    click("toggle_saveps");
}

TEST_F(SaveWindowUi, FieldsStretchWithTheWindowAndCloseHidesIt)
{
    XtManageChild(saveWindow_form);
    Widget shell = XtParent(saveWindow_form);
    XtVaSetValues(shell, XmNwidth, 569, nullptr);
    XtVaSetValues(saveWindow_form, XmNwidth, 569, nullptr);
    Dimension dir_w = 0, file_w = 0;
    Position dir_x = 0, dir_y = 0, file_y = 0;
    XtVaGetValues(savedir_textField, XmNwidth, &dir_w, XmNx, &dir_x, XmNy, &dir_y, nullptr);
    XtVaGetValues(savefile_textField, XmNwidth, &file_w, XmNy, &file_y, nullptr);
    EXPECT_EQ(dir_x, 88);
    EXPECT_EQ(dir_w, 569 - 88 - 10);
    EXPECT_EQ(file_w, 569 - 88 - 10);
    EXPECT_EQ(dir_y, 40);
    EXPECT_EQ(file_y, 80);

    XtCallCallbacks(child("pushButton21"), XmNactivateCallback, nullptr);
    EXPECT_FALSE(XtIsManaged(saveWindow_form));
}

}  // namespace test_save_window
