// A frame loaded by name, with the display's statistics, histogram and box
// mean made on the other cores while the reader decodes it. On the real Load
// window under a private Xvfb (depth 24, so that the display reduces values),
// PILATUS 6M mini-CBF frames are loaded by name at a reduced scale. After
// every load the minimum, maximum, mean and histogram the display holds are
// compared with numpy's figures of the fixture's picture
// (prefetch-frame-statistics.py), the reduced values with the shown values
// reduced afresh, and counters say whether the figures and the reduction made
// behind the decode were used. Overload marks that count (the frame above the
// overload) or not, a single core, a pixel mask and the log scale, and a
// frame whose decode runs out of bytes must all leave the right picture.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "hdf5_test_support.h"
#include "load_test_support.h"
#include "motif_app_fixture.h"
#include "stepping_actions.h"
#include "toolkit_suite.h"
#include "xvfb_fixture.h"

#include "app/load_sequence.h"
#include "common/display_state.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "common/parallel.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/decode_followers.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "imagedisplay/visuals.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/decode_follow.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/pixel_stats.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_decode_followers {

using namespace loadtest;

namespace {

// numpy's figures of one case: minimum, maximum, mean, then the count of each
// value v in -1..65535 at 3 + v + 1.
constexpr size_t FIGURES = 3 + 65537;

class DecodeFollowers : public ::testing::Test, protected load_window_actions {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static std::string why, frames;
    static std::vector<int32_t> mask;
    static int kept_direct, kept_bytes;

    int kept_fit = 0, kept_threshold = 0, kept_padsmooth = 0, kept_overload = 0;
    double kept_scale = 1.0;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        frames = write_stepping_frames("decode_followers", "prefetch-frame-statistics.py", &why);
        if (frames.empty()) return;
        for (double v : hdf5_test::load_npy(frames + "/mask.npy")) mask.push_back(int32_t(v));
        if (!open_toolkit_with_visual(&server, &ui, &why)) return;
        kept_direct = direct_pixels;
        kept_bytes = bytes_per_pixel;
        direct_pixels = visual_class == TrueColor ? 1 : 0;
        bytes_per_pixel = depth > 16 ? 4 : depth > 8 ? 2 : 1;
        use_label_pixmaps = 0;
        create_load_window(ui->shell);
        XtRealizeWidget(ui->shell);
        // The program's own set-up of what is made ahead and behind a decode.
        install_work_ahead();
    }

    static void TearDownTestSuite()
    {
        prefetch_wait();
        remove_work_ahead();
        direct_pixels = kept_direct;
        bytes_per_pixel = kept_bytes;
        close_stepping_suite(&server, &frames, "decode_followers");
    }

    scratch_dir work;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(frames.empty()) << why;
        ASSERT_NE(fc_dialog, nullptr) << why;
        ASSERT_NE(direct_pixels, 0) << "the display reduces values only on direct-colour visuals";
        ASSERT_EQ(mask.size(), size_t(2463) * 2527);
        prefetch_wait();
        reset_load_state();
        standalone = 0;
        beam_center_file_enabled = 0;
        loaded_before = 1;
        kept_fit = fit_to_window;
        kept_scale = scale_factor;
        kept_threshold = smooth_threshold;
        kept_padsmooth = padsmooth;
        kept_overload = show_overload;
        fit_to_window = 0;
        scale_factor = 0.25;
        smooth_threshold = 50;
        padsmooth = 0;
        show_overload = 1;
        log_scale = 0;
        // Followers even on a machine of one core.
        set_parallel_threads(3);
        set_field_text(fcgroup_textField, "1");
        set_field_text(fcslab_textField, "1");
        set_field_text(slabs_textField, "1");
        set_field_text(stride_textField, "1");
        main_window_title[0] = '\0';
        for (const char *name : {"pil_0001.cbf", "pil_0002.cbf", "pil_0003.cbf", "pil_0004.cbf"})
            std::filesystem::copy_file(frames + "/" + name, work.file(name));
        set_field_text(fcdir_textField, work.path);
        set_field_text(fcpat_textField, "*");
        press_enter(fcdir_textField);
    }

    void TearDown() override
    {
        prefetch_wait();
        set_parallel_threads(0);
        fit_to_window = kept_fit;
        scale_factor = kept_scale;
        smooth_threshold = kept_threshold;
        padsmooth = kept_padsmooth;
        show_overload = kept_overload;
        log_scale = 0;
        overload_fixed = 0;
        pixel_mask = nullptr;
        pixel_mask_width = pixel_mask_height = 0;
        pixel_mask_loaded = 0;
        reset_load_state();
    }

    static const std::vector<double> &figures(const std::string &name)
    {
        static std::map<std::string, std::vector<double>> loaded;
        auto it = loaded.find(name);
        if (it == loaded.end())
            it = loaded.emplace(name, hdf5_test::load_npy(frames + "/stats_" + name + ".npy")).first;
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
                bad << name << ": " << differ << " histogram bins differ, first " << first;
            }
        }
        return ok ? testing::AssertionSuccess() : bad;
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

    // The values shown against the fixture's picture.
    static testing::AssertionResult shows_picture(int frame)
    {
        char name[64];
        snprintf(name, sizeof name, "/pil_%04d.npy", frame);
        const std::vector<double> want = hdf5_test::load_npy(frames + name);
        if (image_width != 2463 || image_height != 2527 || want.size() != size_t(2463) * 2527 || !marimage.data)
            return testing::AssertionFailure() << "not the frame's size";
        for (size_t i = 0; i < want.size(); i++)
            if (marimage.data[i] != int32_t(want[i]))
                return testing::AssertionFailure() << "value " << i << ": " << marimage.data[i] << " against "
                                                   << want[i];
        return testing::AssertionSuccess();
    }

    struct counts {
        decode_follow_counters followed;
        long statistics_taken, reductions_taken;
    };
    static counts now() { return {decode_follow_statistics(), statistics_ahead_taken(), reductions_ahead_taken()}; }
};

xvfb_server *DecodeFollowers::server = nullptr;
motif_app *DecodeFollowers::ui = nullptr;
std::string DecodeFollowers::why, DecodeFollowers::frames;
std::vector<int32_t> DecodeFollowers::mask;
int DecodeFollowers::kept_direct = 0, DecodeFollowers::kept_bytes = 1;

// Frame 1 with the second half of its binary data written as deltas of
// zero in the longest (7-byte) form: the file has the size it announces, and
// its decode runs out of bytes before it has all the values.
bool write_frame_decoded_short(const std::string &from, const std::string &to)
{
    std::vector<unsigned char> bytes = read_bytes(from);
    const std::string text(bytes.begin(), bytes.end());
    const size_t marker = text.find("\x0c\x1a\x04\xd5");
    const size_t key = text.find("X-Binary-Size:");
    if (marker == std::string::npos || key == std::string::npos || key > marker) return false;
    const long long size = atoll(text.c_str() + key + strlen("X-Binary-Size:"));
    if (size < 1024 || marker + 4 + size_t(size) > bytes.size()) return false;
    static const unsigned char zero32[7] = {0x80, 0x00, 0x80, 0, 0, 0, 0};
    for (size_t i = marker + 4 + size_t(size) / 2, k = 0; i < marker + 4 + size_t(size); i++, k++)
        bytes[i] = zero32[k % 7];
    write_bytes(to, bytes.data(), bytes.size());
    return true;
}

std::string frame_file(int frame)
{
    char name[32];
    snprintf(name, sizeof name, "pil_%04d.cbf", frame);
    return name;
}

TEST_F(DecodeFollowers, FramesLoadedByNameShowFiguresAndReductionMadeBehindTheDecode)
{
    // Overload marks: counted where the frame reaches the overload (750 lies
    // within every picture's stripes), not counted with the header's, which
    // no value reaches, or with the marks off.
    const struct {
        const char *what;
        std::function<void()> set;
    } settings[] = {
        {"the header's overload", [] {}},
        {"an overload the frames reach",
         [] {
             overload_fixed = 1;
             overload_value = 750;
         }},
        {"overload marks off", [] { show_overload = 0; }},
    };
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.what);
        setting.set();
        for (int frame : {1, 2, 3, 4, 2}) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const counts before = now();
            ASSERT_EQ(load_typed(frame_file(frame)), 0) << err;
            ASSERT_EQ(std::string(main_window_title), "Vesk - " + frame_file(frame));
            EXPECT_TRUE(shows_picture(frame));
            EXPECT_TRUE(shows_figures_of("pil_" + std::to_string(frame)));
            EXPECT_TRUE(holds_reduction_of_shown_values());
            const counts after = now();
            EXPECT_EQ(after.followed.begun - before.followed.begun, 1);
            EXPECT_EQ(after.followed.staged - before.followed.staged, 1);
            EXPECT_EQ(after.followed.reductions - before.followed.reductions, 1);
            EXPECT_EQ(after.statistics_taken - before.statistics_taken, 1);
            EXPECT_EQ(after.reductions_taken - before.reductions_taken, 1);
        }
    }
}

TEST_F(DecodeFollowers, SettingsThatChangeTheValuesOrTheCoresLeaveTheDisplayToMakeItsOwn)
{
    const struct {
        const char *what, *figures;
        std::function<void()> set;
    } settings[] = {
        {"one core", "pil_3", [] { set_parallel_threads(1); }},
        {"a pixel mask", "pil_masked_3",
         [] {
             pixel_mask = mask.data();
             pixel_mask_width = 2463;
             pixel_mask_height = 2527;
             pixel_mask_loaded = 1;
         }},
        {"full scale", "pil_3", [] { scale_factor = 1.0; }},
    };
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.what);
        ASSERT_EQ(load_typed(frame_file(2)), 0) << err;
        setting.set();
        const counts before = now();
        ASSERT_EQ(load_typed(frame_file(3)), 0) << err;
        ASSERT_STREQ(main_window_title, "Vesk - pil_0003.cbf");
        EXPECT_TRUE(shows_figures_of(setting.figures));
        if (scale_factor < 1.0) {
            EXPECT_TRUE(holds_reduction_of_shown_values());
        }
        EXPECT_EQ(now().reductions_taken, before.reductions_taken);
        set_parallel_threads(3);
        pixel_mask = nullptr;
        pixel_mask_width = pixel_mask_height = 0;
        pixel_mask_loaded = 0;
        scale_factor = 0.25;
    }
    // The log scale changes the values after the read: nothing follows.
    log_scale = 1;
    const counts before = now();
    ASSERT_EQ(load_typed(frame_file(4)), 0) << err;
    EXPECT_EQ(now().followed.begun, before.followed.begun);
    EXPECT_EQ(now().statistics_taken, before.statistics_taken);
    EXPECT_TRUE(holds_reduction_of_shown_values());
}

TEST_F(DecodeFollowers, AFrameDecodedShortStagesNothingAndTheNextLoadIsRight)
{
    ASSERT_TRUE(write_frame_decoded_short(work.file(frame_file(1)), work.file("short.cbf")));
    ASSERT_EQ(load_typed(frame_file(1)), 0) << err;
    ASSERT_TRUE(shows_figures_of("pil_1"));
    const counts before = now();
    load_typed("short.cbf");
    // Its decode ran out of bytes: followed, nothing staged, the frame
    // before still shown with its own figures.
    EXPECT_EQ(now().followed.begun - before.followed.begun, 1);
    EXPECT_EQ(now().followed.staged, before.followed.staged);
    EXPECT_STREQ(main_window_title, "Vesk - pil_0001.cbf");
    EXPECT_TRUE(shows_figures_of("pil_1"));
    ASSERT_EQ(load_typed(frame_file(2)), 0) << err;
    EXPECT_TRUE(shows_picture(2));
    EXPECT_TRUE(shows_figures_of("pil_2"));
    EXPECT_TRUE(holds_reduction_of_shown_values());
    EXPECT_EQ(now().reductions_taken - before.reductions_taken, 1);
}

}  // namespace

}  // namespace test_decode_followers
