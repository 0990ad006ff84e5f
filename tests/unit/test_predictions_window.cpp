// The Predictions window on a real toolkit under a private Xvfb: its start-up
// state, its arrows, units and show switch pressed through their callbacks,
// spot picking filling its fields, and Close.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "window_suite_fixture.h"
#include "scoped_global.h"
#include "xvfb_fixture.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/safety.h"
#include "common/predictions.h"
#include "imagefiles/predictions.h"
#include "windows/frame.h"
#include "windows/predictions_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace test_predictions_window {

using namespace loadtest;

namespace {

bool is_set(Widget w) { return XmToggleButtonGetState(w) == True; }

class PredictionsWindowUi : public ::testing::Test {
protected:
    // Shared by the whole suite: the toolkit is opened and the window built once, so what one case
    // leaves in a field or toggle is still there for the next.
    static xvfb_server *server;
    static motif_app *ui;
    static Widget window;

    // An early return here leaves window null. SetUp then skips the case when Xvfb is missing and
    // fails it otherwise, so no case runs against a null window.
    static void SetUpTestSuite()
    {
        if (!open_window_suite(&server, &ui)) return;
        // Must be in place before the window is created on the next line.
        scoped_global<int> pixmaps(use_label_pixmaps, 0);
        window = create_predictions_window(ui->shell);
    }

    static void TearDownTestSuite()
    {
        delete server;  // the widgets and the connection stay with the process
        server = nullptr;
    }

    // The leading "*" is Xt's loose binding, which finds the named widget at any depth below the
    // window. The result is null if no widget has that name.
    Widget child(const char *name) { return XtNameToWidget(window, (std::string("*") + name).c_str()); }
    // Runs the callback list directly with null call data. No event is sent, so Motif itself does
    // not flip a toggle's state; a case that depends on the state sets it first.
    void press(const char *name, const char *reason = XmNactivateCallback)
    {
        XtCallCallbacks(child(name), reason, nullptr);
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(window, nullptr);
        reset_startup_values();
        standalone = 0;
    }
    // googletest runs this even after SetUp has skipped or failed.
    void TearDown() override { standalone = 1; }
};

xvfb_server *PredictionsWindowUi::server = nullptr;
motif_app *PredictionsWindowUi::ui = nullptr;
Widget PredictionsWindowUi::window = nullptr;

}  // namespace

// Reads the state that creation gave the widgets, so it stands before the cases that write to the
// shared window.
TEST_F(PredictionsWindowUi, StartsWithTheSearchSwitchesAndSpotInfoInMillimetres)
{
    EXPECT_EQ(window, predWindow);
    EXPECT_FALSE(XtIsManaged(predWindow));
    EXPECT_FALSE(is_set(ignoreIcetoggleButton));
    EXPECT_TRUE(is_set(fastpeaksearchtoggleButton));
    EXPECT_TRUE(is_set(avoidzeropixeltoggleButton));
    EXPECT_TRUE(is_set(child("toggle_saveimage1")));
    EXPECT_FALSE(is_set(child("toggle_savemagnify1")));
    EXPECT_TRUE(is_set(child("toggleButton27")));
    EXPECT_FALSE(is_set(showPredtoggleButton));
    for (Widget w : {h_textField, k_textField, l_textField, hkl_x_textField, hkl_y_textField})
        EXPECT_EQ(field_text(w), "");
}

TEST_F(PredictionsWindowUi, ArrowsStepTheSearchFields)
{
    set_field_text(textField_dps_nspots, "11");
    dps_nspots = 11;
    // arrowButton9 steps down and arrowButton8 up. From 11 and from 10 the step is 1.
    press("arrowButton9");
    EXPECT_EQ(field_text(textField_dps_nspots), "10");
    press("arrowButton9");
    EXPECT_EQ(field_text(textField_dps_nspots), "9");
    // A number typed in is compared with the value stored before.
    set_field_text(textField_dps_nspots, "20");
    dps_nspots = 300;
    // The result is the stored 300 plus 10; the typed 20 is not the base of the step.
    press("arrowButton8");
    EXPECT_EQ(field_text(textField_dps_nspots), "310");

    set_field_text(textField_dps_isigma, "999");
    dps_isigma = 999;
    // The stored value is a floating-point number, written back to the field with two decimals.
    press("arrowButton6");
    EXPECT_EQ(field_text(textField_dps_isigma), "1000.00");
    EXPECT_EQ(dps_isigma, 1000.0);

    set_field_text(textField_dps_minspacing, "0");
    // The down arrow stops at 0: the field stays "0", and the up arrow then gives 1.
    press("arrowButton11");
    EXPECT_EQ(field_text(textField_dps_minspacing), "0");
    press("arrowButton10");
    EXPECT_EQ(field_text(textField_dps_minspacing), "1");
    EXPECT_EQ(dps_minspacing, 1);
}

TEST_F(PredictionsWindowUi, SpotActionsAndUnitsFollowTheirToggles)
{
    // The toggles' widget names do not tell their action, so the pairing is pinned here:
    // toggle_saveline1 removes, toggle_savemagnify1 adds and toggle_saveimage1 gives information.
    press("toggle_saveline1", XmNarmCallback);
    EXPECT_EQ(spot_action, SPOT_REMOVE);
    press("toggle_savemagnify1", XmNarmCallback);
    EXPECT_EQ(spot_action, SPOT_ADD);
    press("toggle_saveimage1", XmNarmCallback);
    EXPECT_EQ(spot_action, SPOT_INFO);

    // The unit conversion gets a known geometry. The expected numbers come from the program's own
    // conversion functions, so this checks what the callbacks read, round and write, not the
    // arithmetic.
    pixel_size = 0.1;
    image_width = image_height = 1000;
    set_field_text(hkl_x_textField, "12.34");
    set_field_text(hkl_y_textField, "56.78");
    double px, py;
    mm_to_pixel(12.34, 56.78, &px, &py);
    press("toggleButton28", XmNarmCallback);  // pixels
    EXPECT_EQ(spot_fields_in_pixels, 1);
    EXPECT_EQ(field_text(hkl_x_textField), std::to_string(saturate_round_to_int32(px)));
    EXPECT_EQ(field_text(hkl_y_textField), std::to_string(saturate_round_to_int32(py)));
    // Back to mm: the whole pixels only.
    set_field_text(hkl_x_textField, "120.75");
    set_field_text(hkl_y_textField, "40");
    double mx, my;
    // The fraction of "120.75" is dropped, not rounded: the expected value is that of pixel 120,
    // not 121.
    pixel_to_mm(120, 40, &mx, &my);
    press("toggleButton27", XmNarmCallback);  // mm
    EXPECT_EQ(spot_fields_in_pixels, 0);
    char want[32];
    snprintf(want, sizeof want, "%1.2f", mx);
    EXPECT_EQ(field_text(hkl_x_textField), want);
    // Empty fields stay empty.
    set_field_text(hkl_x_textField, "");
    set_field_text(hkl_y_textField, "");
    // The unit still changes although there is nothing to convert.
    press("toggleButton28", XmNarmCallback);
    EXPECT_EQ(field_text(hkl_x_textField), "");
    EXPECT_EQ(spot_fields_in_pixels, 1);
}

TEST_F(PredictionsWindowUi, PickingASpotFillsTheSpotFields)
{
    // The working directory belongs to the whole process, so it is kept here and restored at the
    // end, before dir goes out of scope.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    scratch_dir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The list owns its items as C heap memory, hence free here and calloc below; capacity must
    // match the number allocated.
    free(predictions.items);
    predictions = prediction_list{};
    predictions.capacity = PREDICTION_GROWTH;
    predictions.items = static_cast<prediction *>(calloc(PREDICTION_GROWTH, sizeof(prediction)));
    predictions.items[predictions.count++] = prediction{100.25f, 200.5f, 3, -4, 5, 0, 0};
    predictions_loaded = predictions_shown = 1;
    // With the fields in pixels, the spot's position appears unconverted, with two decimals.
    spot_fields_in_pixels = 1;
    spot_action = SPOT_INFO;
    // The point is 0.75 and 1.5 pixels from the spot, about 1.7 in all, so it is within reach; the
    // result is the spot's index in the list.
    EXPECT_EQ(find_reflection(101, 199), 0);
    EXPECT_EQ(field_text(h_textField), "3");
    EXPECT_EQ(field_text(k_textField), "-4");
    EXPECT_EQ(field_text(l_textField), "5");
    EXPECT_EQ(field_text(hkl_x_textField), "100.25");
    EXPECT_EQ(field_text(hkl_y_textField), "200.50");
    // Nothing within 10 pixels: the fields are emptied.
    EXPECT_EQ(find_reflection(300, 300), -1);
    for (Widget w : {h_textField, k_textField, l_textField, hkl_x_textField, hkl_y_textField})
        EXPECT_EQ(field_text(w), "");
    EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(PredictionsWindowUi, ShowSwitchAndClose)
{
    // Switched on with no spots: the overlay is on all the same.
    free(predictions.items);
    // Clears the freed pointer too, so that a later free or search does not touch the old items.
    predictions = prediction_list{};
    // The last False keeps the value-changed callbacks from running. The arm callback acts on the
    // state before the press, so a switch that is off means turning the overlay on.
    XmToggleButtonSetState(showPredtoggleButton, False, False);
    press("showPredtoggleButton", XmNarmCallback);
    EXPECT_EQ(predictions_shown, 1);
    // Switched off (the switch is set when armed): the overlay goes.
    XmToggleButtonSetState(showPredtoggleButton, True, False);
    show_predictions_armCb(nullptr, nullptr, nullptr);  // as the keyboard calls it
    EXPECT_EQ(predictions_shown, 0);

    // Managed first, since the window starts unmanaged and Close would otherwise have nothing to
    // undo.
    XtManageChild(predWindow);
    press("pushButton29");
    EXPECT_FALSE(XtIsManaged(predWindow));
}

}  // namespace test_predictions_window
