// The display's statistics of a frame read ahead while stepping, made with
// the frame and used by the display of the step that takes it: on the real
// Load window under a private Xvfb, a PILATUS 6M mini-CBF series and a
// bitshuffle-LZ4 stack stepped both ways. After every step the minimum,
// maximum, mean and histogram the display holds are compared with numpy's
// figures of the fixture's picture (prefetch-frame-statistics.py), and a
// counter says whether the display took the figures made ahead. -offset,
// -iscale and a pixel mask change the values after the read: the figures
// made ahead must then not be used, and the values shown still be right. A
// frame read ahead and not taken (direction reversed, another file) leaves no
// figures behind.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "hdf5_test_support.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "stepping_actions.h"
#include "toolkit_suite.h"
#include "shown_title.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "common/current_image.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "imagedisplay/colors.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/ToggleB.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_prefetch_stats {

using namespace loadtest;

namespace {

// numpy's figures of one case: minimum, maximum, mean, then the count of each
// value v in -1..65535 at 3 + v + 1.
constexpr size_t FIGURES = 3 + 65537;

class PrefetchStatistics : public ::testing::Test, protected load_window_actions {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static std::string why;
    static scratch_dir frames;
    static std::vector<int32_t> mask;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        frames = write_stepping_frames("prefetch_stats", "prefetch-frame-statistics.py", &why);
        if (!frames) return;
        for (double v : hdf5_test::load_npy(frames.path() + "/mask.npy")) mask.push_back(int32_t(v));
        if (!open_load_window_suite(&server, &ui, &why)) return;
        // The program's own set-up of the statistics made ahead.
        install_work_ahead();
    }

    static void TearDownTestSuite()
    {
        prefetch_wait();
        remove_work_ahead();
        close_stepping_suite(&server, &frames);
    }

    scratch_dir work;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(frames) << why;
        ASSERT_NE(fc_dialog, nullptr) << why;
        ASSERT_EQ(mask.size(), size_t(2463) * 2527);
        prefetch_wait();
        start_load_window_case();
        for (const char *name : {"pil_0001.cbf", "pil_0002.cbf", "pil_0003.cbf", "pil_0004.cbf", "stack.h5"})
            std::filesystem::copy_file(frames.path() + "/" + name, work.file(name));
        list(work.path(), "*");
    }

    void TearDown() override
    {
        prefetch_wait();
        no_mask();
        reset_load_state();
    }

    static void plus_slabs(bool on)
    {
        XmToggleButtonSetState(allslabstoggleButton, on ? True : False, False);
        increment_slabs = on ? 1 : 0;
    }

    static void use_mask()
    {
        pixel_mask = mask.data();
        pixel_mask_width = 2463;
        pixel_mask_height = 2527;
        pixel_mask_loaded = 1;
    }
    static void no_mask()
    {
        pixel_mask = nullptr;
        pixel_mask_width = pixel_mask_height = 0;
        pixel_mask_loaded = 0;
    }

    void list(const std::string &dir, const std::string &pattern)
    {
        set_field_text(fcdir_textField, dir);
        set_field_text(fcpat_textField, pattern);
        press_enter(fcdir_textField);
    }

    static const std::vector<double> &figures(const std::string &name)
    {
        static std::map<std::string, std::vector<double>> loaded;
        auto it = loaded.find(name);
        if (it == loaded.end())
            it = loaded.emplace(name, hdf5_test::load_npy(frames.path() + "/stats_" + name + ".npy")).first;
        return it->second;
    }

    // The display's figures against numpy's for the case.
    static testing::AssertionResult shows_figures_of(const std::string &name)
    {
        const std::vector<double> &want = figures(name);
        if (want.size() != FIGURES) return testing::AssertionFailure() << "no figures for " << name;
        testing::AssertionResult bad = testing::AssertionFailure();
        bool ok = true;
        if (data_min != int(want[0]) || data_max != int(want[1])) {
            ok = false;
            bad << name << ": min/max " << data_min << "/" << data_max << ", numpy " << want[0] << "/" << want[1]
                << "; ";
        }
        if (std::fabs(double(data_mean) - want[2]) > 1e-3 * std::max(1.0, std::fabs(want[2]))) {
            ok = false;
            bad << name << ": mean " << data_mean << ", numpy " << want[2] << "; ";
        }
        // The mapping of the histogram: values from 0 bin as they are, from
        // -1 one bin up.
        const double offset = want[0] < 0 ? 1.0 : 0.0;
        if (hist_offset != offset || hist_factor != 1.0) {
            ok = false;
            bad << name << ": mapping " << hist_offset << " x " << hist_factor << "; ";
        } else {
            long differ = 0, first = -1;
            for (int b = 0; b < 65536; b++) {
                const long v = long(b) - long(offset);
                if (double(image_histogram[b]) != want[size_t(3 + v + 1)]) {
                    if (first < 0) first = b;
                    differ++;
                }
            }
            if (differ) {
                ok = false;
                bad << name << ": " << differ << " histogram bins differ, first " << first << " ("
                    << image_histogram[first] << " against " << want[size_t(3 + first - long(offset) + 1)] << ")";
            }
        }
        return ok ? testing::AssertionSuccess() : bad;
    }
};

xvfb_server *PrefetchStatistics::server = nullptr;
motif_app *PrefetchStatistics::ui = nullptr;
std::string PrefetchStatistics::why;
scratch_dir PrefetchStatistics::frames(scratch_dir::none);
std::vector<int32_t> PrefetchStatistics::mask;

// One step of a walk: the direction, the frame shown, and whether the
// display took the figures made with the frame read ahead.
struct walk_step {
    int direction, frame;
    bool ahead;
};

TEST_F(PrefetchStatistics, SeriesSteppedBothWaysShowsEachFramesOwnFigures)
{
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    EXPECT_TRUE(shows_figures_of("pil_1"));
    // A reversal shows another frame than the one read ahead: made afresh.
    const walk_step steps[] = {{1, 2, false}, {1, 3, true},  {1, 4, true},  {-1, 3, false},
                               {-1, 2, true}, {-1, 1, true}, {1, 2, false}, {1, 3, true}};
    for (const walk_step &s : steps) {
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        const long taken = statistics_ahead_taken();
        const prefetch_counters before = prefetch_statistics();
        ASSERT_EQ(step(s.direction), 0) << err;
        char want[64];
        snprintf(want, sizeof want, "Vesk - pil_%04d.cbf", s.frame);
        ASSERT_EQ(shown_title(), want);
        EXPECT_TRUE(shows_figures_of("pil_" + std::to_string(s.frame)));
        EXPECT_EQ(statistics_ahead_taken() - taken, s.ahead ? 1 : 0);
        EXPECT_EQ(prefetch_statistics().statistics_staged - before.statistics_staged, s.ahead ? 1 : 0);
        EXPECT_EQ(prefetch_statistics().taken - before.taken, s.ahead ? 1 : 0);
    }
}

TEST_F(PrefetchStatistics, StackSteppedBothWaysShowsEachFramesOwnFigures)
{
    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    EXPECT_TRUE(shows_figures_of("stack_0"));
    const walk_step steps[] = {{1, 1, false},  {1, 2, true},  {1, 3, true}, {1, 4, true},
                               {-1, 3, false}, {-1, 2, true}, {1, 3, false}};
    for (const walk_step &s : steps) {
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        const long taken = statistics_ahead_taken();
        ASSERT_EQ(step(s.direction), 0) << err;
        ASSERT_EQ(shown_title(), "Vesk - stack.h5 (" + std::to_string(s.frame + 1) + "/5)");
        EXPECT_TRUE(shows_figures_of("stack_" + std::to_string(s.frame)));
        EXPECT_EQ(statistics_ahead_taken() - taken, s.ahead ? 1 : 0);
    }
}

TEST_F(PrefetchStatistics, ValuesChangedAfterTheReadAreCountedAsShown)
{
    // Each change is made between two steps, after the frame and its figures
    // were read ahead without it, and kept for the step after: the frame read
    // ahead may still be taken, its figures never.
    const struct {
        const char *what, *first, *cases;
        bool stack, taken;  // the frame read ahead before the change is taken
        bool staged;        // and its figures still handed over (only the display applies the mask)
        std::function<void()> change;
    } changes[] = {
        {"-offset 5 on the series", "pil_0001.cbf", "pil_offset_", false, true, false, [] { pixel_offset = 5; }},
        {"a pixel mask on the series", "pil_0001.cbf", "pil_masked_", false, true, true, [] { use_mask(); }},
        {"-iscale 2 on the stack", "stack.h5", "stack_scaled_", true, false, false, [] { pixel_iscale = 2.0; }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        plus_slabs(c.stack);
        set_field_text(fcslab_textField, "1");
        ASSERT_EQ(load_typed(c.first), 0) << err;
        const long made = prefetch_statistics().statistics_made;
        ASSERT_EQ(step(1), 0) << err;  // the second frame; the third read ahead with its figures
        ASSERT_EQ(prefetch_statistics().statistics_made, made + 1);
        c.change();
        const int base = c.stack ? 0 : 1;  // the first frame's number in the case names
        for (int k = 2; k <= 3; k++) {
            const long taken = statistics_ahead_taken();
            const prefetch_counters before = prefetch_statistics();
            ASSERT_EQ(step(1), 0) << err;
            EXPECT_TRUE(shows_figures_of(c.cases + std::to_string(base + k))) << "step to frame " << k + 1;
            EXPECT_EQ(statistics_ahead_taken(), taken) << "step to frame " << k + 1;
            // After the change nothing is made ahead that the display would not use.
            const bool first = k == 2;
            if (first) {
                EXPECT_EQ(prefetch_statistics().taken - before.taken, c.taken ? 1 : 0);
            }
            EXPECT_EQ(prefetch_statistics().statistics_staged - before.statistics_staged,
                      first && c.staged ? 1 : 0);
        }
        pixel_offset = 0;
        pixel_iscale = 1.0;
        no_mask();
        // Without the change the figures made ahead count again.
        const long taken = statistics_ahead_taken();
        ASSERT_EQ(step(-1), 0) << err;
        ASSERT_EQ(step(-1), 0) << err;
        EXPECT_TRUE(shows_figures_of((c.stack ? "stack_" : "pil_") + std::to_string(base + 1)));
        EXPECT_EQ(statistics_ahead_taken() - taken, 1);
    }
}

TEST_F(PrefetchStatistics, FrameReadAheadAndNotTakenLeavesNoFigures)
{
    // Read ahead, then another file loaded by name, then a reversal: each
    // display makes the figures of its own frame.
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    ASSERT_EQ(step(1), 0) << err;  // shows 2, reads 3 ahead with its figures
    long taken = statistics_ahead_taken();
    ASSERT_EQ(load_typed("pil_0004.cbf"), 0) << err;
    EXPECT_TRUE(shows_figures_of("pil_4"));
    EXPECT_EQ(statistics_ahead_taken(), taken);
    ASSERT_EQ(step(-1), 0) << err;  // shows 3 (made afresh), reads 2 ahead
    EXPECT_TRUE(shows_figures_of("pil_3"));
    ASSERT_EQ(step(1), 0) << err;  // shows 4: 2 was read ahead and is not taken
    EXPECT_TRUE(shows_figures_of("pil_4"));
    EXPECT_EQ(statistics_ahead_taken(), taken);
    // A display without a read (the same image shown again) after a step
    // whose frame was read ahead: the figures of the read are gone.
    ASSERT_EQ(step(-1), 0) << err;  // shows 3, reads 2 ahead
    ASSERT_EQ(step(-1), 0) << err;  // shows 2, taken with its figures
    EXPECT_TRUE(shows_figures_of("pil_2"));
    taken = statistics_ahead_taken();
    quietly([] { return show_loaded_image(&marimage, 0); });
    EXPECT_TRUE(shows_figures_of("pil_2"));
    EXPECT_EQ(statistics_ahead_taken(), taken);
}

}  // namespace

}  // namespace test_prefetch_stats
