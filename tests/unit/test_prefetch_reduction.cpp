// The frame reduced ahead while stepping: a step's next frame is read on the
// worker with its box mean at the shown size, and the display of the step
// that takes it uses that mean instead of reducing the whole frame again. On
// the real Load window under a private Xvfb (depth 24, so that the display
// reduces values), PILATUS 6M mini-CBF frames are stepped both ways at a
// reduced scale; after every step the reduced values the display holds must
// be those of the frame now shown, reduced afresh from its values, and a
// counter says whether the reduction made ahead was used. Settings that
// change the reduction or the values between the read ahead and the step
// (the scale, the overload marks, the log scale, a pixel mask) must make the
// display reduce afresh.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "hdf5_test_support.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "stepping_actions.h"
#include "toolkit_suite.h"
#include "shown_title.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_prefetch_reduction {

using namespace loadtest;

namespace {

class PrefetchReduction : public ::testing::Test, protected load_window_actions {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static std::string why;
    static scratch_dir frames;
    static int kept_direct, kept_bytes;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        frames = write_stepping_frames("prefetch_reduction", "", &why);
        if (!frames) return;
        if (!open_toolkit_with_visual(&server, &ui, &why)) return;
        // As the program's start-up decides for the visual found.
        kept_direct = direct_pixels;
        kept_bytes = bytes_per_pixel;
        direct_pixels = visual_class == TrueColor ? 1 : 0;
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        use_label_pixmaps = 0;
        create_load_window(ui->shell);
        XtRealizeWidget(ui->shell);
        // The program's own set-up of what is made ahead.
        install_work_ahead();
    }

    static void TearDownTestSuite()
    {
        prefetch_wait();
        remove_work_ahead();
        direct_pixels = kept_direct;
        bytes_per_pixel = kept_bytes;
        close_stepping_suite(&server, &frames);
    }

    scratch_dir work;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(frames) << why;
        ASSERT_NE(fc_dialog, nullptr) << why;
        ASSERT_NE(direct_pixels, 0) << "the display reduces values only on direct-colour visuals";
        prefetch_wait();
        start_load_window_case();
        // Shown at a quarter, reduced by the box mean (the start-up smoothing,
        // overload marks on, linear scale); every case ends with the start-up
        // values again (TearDown).
        fit_to_window = 0;
        scale_factor = 0.25;
        for (const char *name : {"pil_0001.cbf", "pil_0002.cbf", "pil_0003.cbf", "pil_0004.cbf"})
            std::filesystem::copy_file(frames.path() + "/" + name, work.file(name));
        set_field_text(fcdir_textField, work.path());
        set_field_text(fcpat_textField, "*");
        press_enter(fcdir_textField);
    }

    void TearDown() override
    {
        prefetch_wait();
        pixel_mask = nullptr;
        pixel_mask_width = pixel_mask_height = 0;
        pixel_mask_loaded = 0;
        reset_load_state();
    }

    // The reduced values the display holds against the values shown reduced
    // afresh at the display's scale.
    static testing::AssertionResult holds_reduction_of_shown_values()
    {
        const float scale = float(scale_factor);
        const int w = shown_side(image_width, scale), h = shown_side(image_height, scale);
        if (!marimage.data || !marimage.scaled_data || w < 1 || h < 1)
            return testing::AssertionFailure() << "nothing shown";
        std::vector<int32_t> want(size_t(w) * size_t(h));
        z_filter3(marimage.data, image_width, image_height, want.data(), scale);
        long differ = 0, first = -1;
        for (size_t i = 0; i < want.size(); i++)
            if (marimage.scaled_data[i] != want[i]) {
                if (first < 0) first = long(i);
                differ++;
            }
        if (differ == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << differ << " of " << want.size() << " reduced values differ, first at " << first << ": "
               << marimage.scaled_data[first] << " against " << want[size_t(first)];
    }
};

xvfb_server *PrefetchReduction::server = nullptr;
motif_app *PrefetchReduction::ui = nullptr;
std::string PrefetchReduction::why;
scratch_dir PrefetchReduction::frames(scratch_dir::none);
int PrefetchReduction::kept_direct = 0, PrefetchReduction::kept_bytes = 1;

TEST_F(PrefetchReduction, SeriesSteppedBothWaysHoldsEachFramesOwnReduction)
{
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    EXPECT_TRUE(holds_reduction_of_shown_values());
    // The frame, and whether its display used the reduction made ahead (a
    // reversal shows another frame than the one read ahead).
    const struct {
        int direction, frame;
        bool ahead;
    } steps[] = {{1, 2, false}, {1, 3, true}, {1, 4, true}, {-1, 3, false}, {-1, 2, true}, {-1, 1, true}};
    for (const auto &s : steps) {
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        const long taken = reductions_ahead_taken();
        ASSERT_EQ(step(s.direction), 0) << err;
        char want[64];
        snprintf(want, sizeof want, "Vesk - pil_%04d.cbf", s.frame);
        ASSERT_EQ(shown_title(), want);
        EXPECT_TRUE(holds_reduction_of_shown_values());
        EXPECT_EQ(reductions_ahead_taken() - taken, s.ahead ? 1 : 0);
    }
}

TEST_F(PrefetchReduction, ChangesAfterTheReadAheadMakeTheDisplayReduceAfresh)
{
    static std::vector<int32_t> no_pixels(size_t(2463) * 2527, 1);  // a mask that keeps every pixel
    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"another scale", [] { scale_factor = 0.2; }},
        {"overload marks off", [] { show_overload = 0; }},
        {"smoothing doubled", [] { smooth_threshold = 100; }},
        {"the log scale", [] { log_scale = 1; }},
        {"a pixel mask",
         [] {
             pixel_mask = no_pixels.data();
             pixel_mask_width = 2463;
             pixel_mask_height = 2527;
             pixel_mask_loaded = 1;
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
        ASSERT_EQ(step(1), 0) << err;  // shows 2, reads 3 ahead reduced for the settings now
        c.change();
        const long taken = reductions_ahead_taken();
        ASSERT_EQ(step(1), 0) << err;
        ASSERT_EQ(shown_title(), "Vesk - pil_0003.cbf");
        EXPECT_TRUE(holds_reduction_of_shown_values());
        EXPECT_EQ(reductions_ahead_taken(), taken);
        // Back to the settings of the test: a step uses what was made ahead again.
        scale_factor = 0.25;
        show_overload = 1;
        smooth_threshold = 50;
        log_scale = 0;
        pixel_mask = nullptr;
        pixel_mask_width = pixel_mask_height = 0;
        pixel_mask_loaded = 0;
        ASSERT_EQ(step(1), 0) << err;   // shows 4: read ahead with the changed settings
        ASSERT_EQ(step(-1), 0) << err;  // shows 3, reads 2 ahead as the settings are now
        const long again = reductions_ahead_taken();
        ASSERT_EQ(step(-1), 0) << err;
        EXPECT_TRUE(holds_reduction_of_shown_values());
        EXPECT_EQ(reductions_ahead_taken() - again, 1);
    }
}

TEST_F(PrefetchReduction, ADisplayWithoutAReadReducesAfresh)
{
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    ASSERT_EQ(step(1), 0) << err;  // shows 2, reads 3 ahead
    ASSERT_EQ(step(1), 0) << err;  // shows 3 from what was made ahead
    // The values changed in place and shown again: nothing made ahead is
    // left to stand for them.
    const long taken = reductions_ahead_taken();
    for (size_t i = 0; i < size_t(image_width) * size_t(image_height); i += 7) marimage.data[i] += 3;
    quietly([] { return show_loaded_image(&marimage, 1); });
    EXPECT_TRUE(holds_reduction_of_shown_values());
    EXPECT_EQ(reductions_ahead_taken(), taken);

    // A frame read ahead reduced, shown at full scale (no reduction used),
    // then its values changed in place and shown reduced again.
    ASSERT_EQ(step(-1), 0) << err;  // shows 2, reads 1 ahead reduced at a quarter
    scale_factor = 1.0;
    ASSERT_EQ(step(-1), 0) << err;  // shows 1 at full scale
    ASSERT_EQ(shown_title(), "Vesk - pil_0001.cbf");
    for (size_t i = 0; i < size_t(image_width) * size_t(image_height); i += 5) marimage.data[i] += 11;
    scale_factor = 0.25;
    quietly([] { return show_loaded_image(&marimage, 1); });
    EXPECT_TRUE(holds_reduction_of_shown_values());
    EXPECT_EQ(reductions_ahead_taken(), taken);
    // And shown again as it is, without a read.
    quietly([] {
        redraw_image();
        return 0;
    });
    EXPECT_TRUE(holds_reduction_of_shown_values());
    EXPECT_EQ(reductions_ahead_taken(), taken);
}

}  // namespace

}  // namespace test_prefetch_reduction
