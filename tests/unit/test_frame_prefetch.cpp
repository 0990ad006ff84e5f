// Reading ahead while stepping, on the real Load window under a private
// Xvfb: a PILATUS 6M mini-CBF series and a bitshuffle-LZ4 stack stepped both
// ways, the direction reversed, a file rewritten or replaced between two
// steps, a frame that cannot be read reached by a step, options changed
// between steps, the movie stopped while a frame is read ahead, and another
// file loaded meanwhile. Every frame shown is compared with the picture the
// fixture script saved with numpy; the counters say whether a frame came
// from the read ahead or from a read of its own.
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
#include "imagedisplay/colors.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/frame_prefetch.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/PushB.h>
#include <Xm/ToggleB.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <vector>

namespace test_frame_prefetch {

using namespace loadtest;

namespace {

// The fixture's pictures, each read once.
const std::vector<double> &picture(const std::string &path)
{
    static std::map<std::string, std::vector<double>> loaded;
    auto it = loaded.find(path);
    if (it == loaded.end()) it = loaded.emplace(path, hdf5_test::load_npy(path)).first;
    return it->second;
}

// One frame of stack.npy (frames of 1030 x 514).
std::vector<double> stack_frame(const std::string &dir, int k)
{
    const std::vector<double> &all = picture(dir + "/stack.npy");
    const size_t n = 1030 * 514;
    if (all.size() < n * size_t(k + 1)) return {};
    return std::vector<double>(all.begin() + long(n * size_t(k)), all.begin() + long(n * size_t(k + 1)));
}

enum mirror { AS_STORED, ROWS_REVERSED, COLUMNS_REVERSED };

// The pixels on screen against a picture of w x h (mirrored, times a
// factor): the count of pixels that differ, or -1 for another size.
long differing(const std::vector<double> &want, int w, int h, mirror m = AS_STORED, double factor = 1.0)
{
    if (image_width != w || image_height != h || want.size() != size_t(w) * size_t(h) || !marimage.data) return -1;
    long bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int sx = m == ROWS_REVERSED ? w - 1 - x : x;
            const int sy = m == COLUMNS_REVERSED ? h - 1 - y : y;
            if (double(marimage.data[size_t(y) * size_t(w) + size_t(x)]) !=
                want[size_t(sy) * size_t(w) + size_t(sx)] * factor)
                bad++;
        }
    return bad;
}

constexpr int PW = 2463, PH = 2527;  // PILATUS 6M
constexpr int EW = 1030, EH = 514;   // an EIGER module

class Prefetch : public ::testing::Test {
protected:
    static xvfb_server *server;
    static motif_app *ui;
    static std::string why;
    static scratch_dir frames;

    static void SetUpTestSuite()
    {
        if (!xvfb_available()) return;
        frames = write_stepping_frames("load_prefetch", "", &why);
        if (!frames) return;
        if (!open_load_window_suite(&server, &ui, &why)) return;
    }

    static void TearDownTestSuite() { close_stepping_suite(&server, &frames); }

    std::string err;
    scratch_dir work;  // a copy of the series that a test may change

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(frames) << why;
        ASSERT_NE(fc_dialog, nullptr) << why;
        prefetch_wait();
        start_load_window_case();
        for (const char *name : {"pil_0001.cbf", "pil_0002.cbf", "pil_0003.cbf", "pil_0004.cbf", "pil_0005.cbf",
                                 "stack.h5", "stack_gzip.h5"})
            std::filesystem::copy_file(frames.path() + "/" + name, work.file(name));
        list(work.path(), "*");
    }

    void TearDown() override
    {
        if (movie_timer) XtRemoveTimeOut(movie_timer);
        movie_timer = 0;
        movie_forward_running = movie_reverse_running = 0;
        prefetch_wait();
        reset_load_state();
    }

    static void plus_slabs(bool on)
    {
        XmToggleButtonSetState(allslabstoggleButton, on ? True : False, False);
        increment_slabs = on ? 1 : 0;
    }

    void list(const std::string &dir, const std::string &pattern)
    {
        set_field_text(fcdir_textField, dir);
        set_field_text(fcpat_textField, pattern);
        press_enter(fcdir_textField);
    }

    int load_typed(const std::string &name)
    {
        set_field_text(fcfile_textField, name);
        return quietly([] { return load_file_activateCb(nullptr, nullptr, nullptr); });
    }

    template <typename F> int quietly(F f)
    {
        testing::internal::CaptureStderr();
        const int r = f();
        err = testing::internal::GetCapturedStderr();
        return r;
    }

    // A step; with a pause, the user's pause after it: the frame it asked
    // for has been read ahead by its end.
    enum pause { PAUSE, NO_PAUSE };
    int next(pause p = PAUSE)
    {
        const int r = quietly([] { return next_image_activateCb(nullptr, nullptr, nullptr); });
        if (p == PAUSE) prefetch_settle();
        return r;
    }
    int previous(pause p = PAUSE)
    {
        const int r = quietly([] { return previous_image_activateCb(nullptr, nullptr, nullptr); });
        if (p == PAUSE) prefetch_settle();
        return r;
    }

    const std::vector<double> &pilatus(int i)
    {
        char name[32];
        snprintf(name, sizeof name, "/pil_%04d.npy", i);
        return picture(frames.path() + name);
    }
};

xvfb_server *Prefetch::server = nullptr;
motif_app *Prefetch::ui = nullptr;
std::string Prefetch::why;
scratch_dir Prefetch::frames(scratch_dir::none);

TEST_F(Prefetch, SeriesSteppedBothWaysShowsEveryFrameAndTakesTheOnesReadAhead)
{
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    EXPECT_EQ(differing(pilatus(1), PW, PH), 0);
    // Each step: the key pressed, the frame expected, and whether it was read
    // ahead by the step before (a reversal asks for another frame than the
    // one read ahead, which is then read as without reading ahead).
    const struct {
        int direction, frame;
        bool read_ahead;
    } steps[] = {{1, 2, false}, {1, 3, true},  {1, 4, true}, {-1, 3, false},
                 {-1, 2, true}, {1, 3, false}, {1, 4, true}};
    for (const auto &s : steps) {
        const prefetch_counters before = prefetch_statistics();
        ASSERT_EQ(s.direction > 0 ? next() : previous(), 0) << err;
        char want[64];
        snprintf(want, sizeof want, "Vesk - pil_%04d.cbf", s.frame);
        EXPECT_EQ(shown_title(), want);
        EXPECT_EQ(differing(pilatus(s.frame), PW, PH), 0) << "frame " << s.frame;
        EXPECT_EQ(prefetch_statistics().taken - before.taken, s.read_ahead ? 1 : 0) << "frame " << s.frame;
        EXPECT_EQ(err.find("Read error"), std::string::npos) << err;
    }
}

TEST_F(Prefetch, EveryStepThatReadsItsFrameAsksOnceForTheFrameAfterIt)
{
    // The next frame is asked for as soon as the step's own is read, before
    // it is drawn: once, not again at the step's end (that would decode it
    // twice); a load that is no step, and a step whose read fails (the fifth
    // frame is damaged), ask for nothing.
    const prefetch_counters at_start = prefetch_statistics();
    ASSERT_EQ(load_typed("pil_0003.cbf"), 0) << err;
    EXPECT_EQ(prefetch_statistics().requested, at_start.requested);
    const struct {
        int direction, frame;
        long asked;
    } steps[] = {{1, 4, 1}, {-1, 3, 1}, {-1, 2, 1}, {1, 3, 1}, {1, 4, 1}};
    for (const auto &s : steps) {
        const prefetch_counters before = prefetch_statistics();
        ASSERT_EQ(s.direction > 0 ? next() : previous(), 0) << err;
        EXPECT_EQ(shown_title(), "Vesk - pil_000" + std::to_string(s.frame) + ".cbf");
        EXPECT_EQ(differing(pilatus(s.frame), PW, PH), 0) << "frame " << s.frame;
        const prefetch_counters after = prefetch_statistics();
        EXPECT_EQ(after.requested - before.requested, s.asked) << "frame " << s.frame;
        EXPECT_EQ(after.decoded + after.failed - before.decoded - before.failed, s.asked) << "frame " << s.frame;
    }
    const prefetch_counters before = prefetch_statistics();
    EXPECT_EQ(next(), -1) << err;
    EXPECT_EQ(prefetch_statistics().requested, before.requested) << err;
    EXPECT_EQ(shown_title(), "Vesk - pil_0004.cbf");

    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    for (int frame = 1; frame < 4; frame++) {
        const prefetch_counters ahead = prefetch_statistics();
        ASSERT_EQ(next(), 0) << err;
        EXPECT_EQ(shown_title(), "Vesk - stack.h5 (" + std::to_string(frame + 1) + "/5)");
        EXPECT_EQ(differing(stack_frame(frames.path(), frame), EW, EH), 0) << "frame " << frame;
        EXPECT_EQ(prefetch_statistics().requested - ahead.requested, 1) << "frame " << frame;
        EXPECT_EQ(prefetch_statistics().decoded - ahead.decoded, 1) << "frame " << frame;
    }
}

TEST_F(Prefetch, FileRewrittenOrReplacedBetweenTwoStepsShowsItsNewContents)
{
    const struct {
        const char *how, *picture;
        void (*change)(const std::string &from, const std::string &to);
    } changes[] = {
        {"rewritten in place", "alt",
         [](const std::string &from, const std::string &to) {
             const std::vector<unsigned char> bytes = read_bytes(from);
             write_bytes(to, bytes.data(), bytes.size());
         }},
        {"rewritten in place, same size and header", "alt_same",
         [](const std::string &from, const std::string &to) {
             const std::vector<unsigned char> bytes = read_bytes(from);
             write_bytes(to, bytes.data(), bytes.size());
         }},
        // A copy that keeps times: only the change time shows the rewrite.
        {"rewritten in place, same size and header, its times put back", "alt_same",
         [](const std::string &from, const std::string &to) {
             struct stat before {};
             ASSERT_EQ(stat(to.c_str(), &before), 0);
             const std::vector<unsigned char> bytes = read_bytes(from);
             write_bytes(to, bytes.data(), bytes.size());
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             struct stat after {};
             // The times put back until the clock the kernel stamps change
             // times with has moved past the read ahead's.
             for (int tries = 0;; tries++) {
                 ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
                 ASSERT_EQ(stat(to.c_str(), &after), 0);
                 if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                     after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                     break;
                 ASSERT_LT(tries, 10000) << "the change time never moved";
                 const struct timespec tick = {0, 1000000};
                 nanosleep(&tick, nullptr);
             }
             ASSERT_TRUE(after.st_ino == before.st_ino && after.st_size == before.st_size &&
                         after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                         after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
                 << "the rewrite shows in more than its change time: the case would pass blind";
         }},
        {"replaced by another file", "alt",
         [](const std::string &from, const std::string &to) {
             std::filesystem::copy_file(from, to + ".new");
             std::filesystem::rename(to + ".new", to);
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.how);
        std::filesystem::copy_file(frames.path() + "/pil_0003.cbf", work.file("pil_0003.cbf"),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
        const long decoded = prefetch_statistics().decoded;
        ASSERT_EQ(next(), 0) << err;  // shows 2, reads 3 ahead
        ASSERT_EQ(prefetch_statistics().decoded, decoded + 1);
        const std::string p = frames.path() + "/" + c.picture;
        ASSERT_EQ(read_bytes(p + ".cbf").size() == read_bytes(frames.path() + "/pil_0003.cbf").size(),
                  std::string(c.picture) == "alt_same");
        c.change(p + ".cbf", work.file("pil_0003.cbf"));
        const prefetch_counters before = prefetch_statistics();
        ASSERT_EQ(next(), 0) << err;
        EXPECT_EQ(shown_title(), "Vesk - pil_0003.cbf");
        EXPECT_EQ(differing(picture(p + ".npy"), PW, PH), 0);
        EXPECT_EQ(prefetch_statistics().taken, before.taken);
    }
}

TEST_F(Prefetch, StackReplacedBetweenTwoStepsShowsTheNewFile)
{
    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    const long decoded = prefetch_statistics().decoded;
    ASSERT_EQ(next(), 0) << err;  // shows 2, reads 3 ahead
    ASSERT_EQ(prefetch_statistics().decoded, decoded + 1);
    std::filesystem::copy_file(frames.path() + "/stack_alt.h5", work.file("stack.h5.new"));
    std::filesystem::rename(work.file("stack.h5.new"), work.file("stack.h5"));
    const prefetch_counters before = prefetch_statistics();
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(shown_title(), "Vesk - stack.h5 (3/5)");
    const std::vector<double> &all = picture(frames.path() + "/stack_alt.npy");
    const size_t n = size_t(EW) * EH;
    ASSERT_GE(all.size(), 3 * n);
    EXPECT_EQ(differing(std::vector<double>(all.begin() + long(2 * n), all.begin() + long(3 * n)), EW, EH), 0);
    EXPECT_EQ(prefetch_statistics().taken, before.taken);
    // The new file is stepped through, and read ahead, like the first.
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(std::vector<double>(all.begin() + long(3 * n), all.begin() + long(4 * n)), EW, EH), 0);
    EXPECT_EQ(prefetch_statistics().taken, before.taken + 1);
}

TEST_F(Prefetch, FrameThatCannotBeReadIsReportedAtItsOwnStepAndChangesNothing)
{
    ASSERT_EQ(load_typed("pil_0003.cbf"), 0) << err;
    const prefetch_counters before = prefetch_statistics();
    ASSERT_EQ(next(), 0) << err;  // shows 4, reads the damaged 5 ahead
    prefetch_wait();
    EXPECT_EQ(prefetch_statistics().failed - before.failed, 1);
    EXPECT_EQ(err.find("pil_0005"), std::string::npos) << "a message of the read ahead came early:\n" << err;
    EXPECT_EQ(next(), -1);
    const std::string message = "Read error on CBF file: " + work.file("pil_0005.cbf") + ".";
    const size_t at = err.find(message);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(message, at + 1), std::string::npos) << "reported twice:\n" << err;
    EXPECT_EQ(shown_title(), "Vesk - pil_0004.cbf");
    EXPECT_EQ(differing(pilatus(4), PW, PH), 0);
    EXPECT_STREQ(image_file_name, work.file("pil_0004.cbf").c_str());
    // The file field names the frame that failed: back from there is the
    // frame on screen, read again.
    ASSERT_EQ(previous(), 0) << err;
    EXPECT_EQ(shown_title(), "Vesk - pil_0004.cbf");
    EXPECT_EQ(differing(pilatus(4), PW, PH), 0);
}

TEST_F(Prefetch, StackSteppedBothWaysWithSlabs)
{
    // Bitshuffle-LZ4 and shuffle-deflate stacks alike are read ahead.
    for (const std::string name : {"stack.h5", "stack_gzip.h5"}) {
        plus_slabs(true);
        ASSERT_EQ(load_typed(name), 0) << err;
        EXPECT_EQ(shown_title(), "Vesk - " + name + " (1/5)");
        EXPECT_EQ(differing(stack_frame(frames.path(), 0), EW, EH), 0) << name;
        const struct {
            int direction, frame;
            bool read_ahead;
        } steps[] = {{1, 1, false}, {1, 2, true}, {1, 3, true}, {-1, 2, false}, {-1, 1, true}, {-1, 0, true}};
        for (const auto &s : steps) {
            const prefetch_counters before = prefetch_statistics();
            ASSERT_EQ(s.direction > 0 ? next() : previous(), 0) << err;
            EXPECT_EQ(shown_title(), "Vesk - " + name + " (" + std::to_string(s.frame + 1) + "/5)");
            EXPECT_EQ(differing(stack_frame(frames.path(), s.frame), EW, EH), 0) << name << " frame " << s.frame;
            EXPECT_EQ(prefetch_statistics().taken - before.taken, s.read_ahead ? 1 : 0)
                << name << " frame " << s.frame;
            EXPECT_NE(err.find("Reading slab " + std::to_string(s.frame + 1) + " of 5"), std::string::npos) << err;
        }
    }
}

TEST_F(Prefetch, ASumOfFramesNeverTakesTheOneFrameReadAhead)
{
    // A step reads the frame after it ahead; the user then asks for that
    // frame as the first of three summed (Slab 3, Slabs 3, Load): the sum of
    // the three stored frames, never the one read ahead alone.
    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(stack_frame(frames.path(), 1), EW, EH), 0);
    const prefetch_counters before = prefetch_statistics();
    set_field_text(fcslab_textField, "3");
    set_field_text(slabs_textField, "3");
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    ASSERT_EQ(slab_thickness, 3);
    std::vector<double> sum = stack_frame(frames.path(), 2);
    const std::vector<double> f3 = stack_frame(frames.path(), 3), f4 = stack_frame(frames.path(), 4);
    ASSERT_EQ(f3.size(), sum.size());
    ASSERT_EQ(f4.size(), sum.size());
    for (size_t i = 0; i < sum.size(); i++) sum[i] += f3[i] + f4[i];
    EXPECT_EQ(differing(sum, EW, EH), 0);
    EXPECT_EQ(prefetch_statistics().taken, before.taken);
    set_field_text(fcslab_textField, "1");
    set_field_text(slabs_textField, "1");
}

TEST_F(Prefetch, OptionsChangedBetweenStepsApplyToTheNextFrame)
{
    // The scale is applied by the HDF5 decode itself: a frame read ahead
    // without it is not taken. Mirrors come after every read.
    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    ASSERT_EQ(next(), 0) << err;
    prefetch_wait();
    pixel_iscale = 2.0;
    prefetch_counters before = prefetch_statistics();
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(stack_frame(frames.path(), 2), EW, EH, AS_STORED, 2.0), 0);
    EXPECT_EQ(prefetch_statistics().taken, before.taken);
    pixel_iscale = 1.0;
    flip_flags = 2;
    before = prefetch_statistics();
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(stack_frame(frames.path(), 3), EW, EH, ROWS_REVERSED), 0);
    flip_flags = 0;

    // The series: a mirror between two steps, on a frame read ahead.
    plus_slabs(false);
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    ASSERT_EQ(next(), 0) << err;
    flip_flags = 1;
    before = prefetch_statistics();
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(pilatus(3), PW, PH, COLUMNS_REVERSED), 0);
    EXPECT_EQ(prefetch_statistics().taken - before.taken, 1);
    flip_flags = 0;
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(pilatus(4), PW, PH), 0);
}

TEST_F(Prefetch, MovieStoppedWhileReadingAheadThenOtherFilesLoaded)
{
    plus_slabs(true);
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    // The first movie step runs at once and reads the frame after it ahead;
    // the button pressed again at once stops the movie with that read running.
    quietly([] {
        press(movie_pushButton);
        press(movie_pushButton);
        return 0;
    });
    EXPECT_EQ(movie_forward_running, 0);
    EXPECT_EQ(shown_title(), "Vesk - stack.h5 (2/5)");
    EXPECT_EQ(differing(stack_frame(frames.path(), 1), EW, EH), 0);
    // Another file loaded while the frame may still be read ahead.
    plus_slabs(false);
    ASSERT_EQ(load_typed("pil_0002.cbf"), 0) << err;
    EXPECT_EQ(differing(pilatus(2), PW, PH), 0);
    // A step, and at once another file by name; then the stack again.
    ASSERT_EQ(next(NO_PAUSE), 0) << err;
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    EXPECT_EQ(differing(pilatus(1), PW, PH), 0);
    plus_slabs(true);
    set_field_text(fcslab_textField, "3");
    ASSERT_EQ(load_typed("stack.h5"), 0) << err;
    EXPECT_EQ(differing(stack_frame(frames.path(), 2), EW, EH), 0);
    ASSERT_EQ(next(), 0) << err;
    EXPECT_EQ(differing(stack_frame(frames.path(), 3), EW, EH), 0);
}

TEST_F(Prefetch, MoviePlaysTheSeriesToItsEndFrameByFrame)
{
    // The movie over the listed frames stops at the damaged fifth; every
    // frame it showed was right when shown.
    ASSERT_EQ(load_typed("pil_0001.cbf"), 0) << err;
    std::vector<int> shown;
    testing::internal::CaptureStderr();
    press(movie_pushButton);
    int last = 1;
    pump_until([] { XtAppProcessEvent(XtWidgetToApplicationContext(fc_dialog), XtIMAll); },
               [&] {
                   const int now = image_file_name[strlen(image_file_name) - 5] - '0';
                   if (now != last && differing(pilatus(now), PW, PH) == 0) shown.push_back(now);
                   last = now;
                   return movie_forward_running == 0;
               });
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(movie_forward_running, 0);
    EXPECT_EQ(shown, (std::vector<int>{2, 3, 4}));
    EXPECT_NE(err.find("Read error on CBF file: " + work.file("pil_0005.cbf") + "."), std::string::npos) << err;
    EXPECT_EQ(shown_title(), "Vesk - pil_0004.cbf");
}

}  // namespace

}  // namespace test_frame_prefetch
