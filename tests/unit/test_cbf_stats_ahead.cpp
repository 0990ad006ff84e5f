// A full CBF whose pixels the program decodes itself while the reading
// process checks the file (CBFlib's parse with its digest check): the
// display's statistics of those pixels are made in that wait, and must be
// the frame's own whatever the verdict, the transform of the values or the
// file's fate during the load. Loads run the whole load sequence (batch
// mode, no windows); the expected pixels, extremes, means and histograms are
// numpy's, written by scripts/make-cbf-ahead-frames.py (/usr/bin/python3)
// into a folder of this test's own.
#include "app/load_sequence.h"
#include "common/globals.h"
#include "common/histogram.h"
#include "common/image_record.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/work_ahead.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"
#include "load_test_support.h"
#include "reading_process.h"

#include <gtest/gtest.h>

#include "file_contents.h"
#include "generated_fixtures.h"
#include "timeout_factor.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace test_cbf_stats_ahead {

namespace {

scratch_dir frames_dir(scratch_dir::none);
std::string fx(const std::string &name) { return frames_dir.file(name); }

// numpy's figures of one frame.
struct frame_figures {
    std::vector<int32_t> pixels, hist;
    int min = 0, max = 0;
    double mean = 0;
};

frame_figures figures(const std::string &name)
{
    frame_figures f;
    f.pixels = file_contents<int32_t>(fx(name + ".bin"));
    f.hist = file_contents<int32_t>(fx(name + ".hist"));
    std::ifstream t(fx(name + ".txt"));
    t >> f.min >> f.max >> f.mean;
    return f;
}

bool shows_pixels_of(const frame_figures &f)
{
    const size_t n = size_t(image_width) * size_t(image_height);
    return marimage.data && n == f.pixels.size() && memcmp(marimage.data, f.pixels.data(), n * 4) == 0;
}

// The statistics on display are f's: extremes, mean, and the histogram with
// the mapping of values from -1 up (value v in bin v + 1).
::testing::AssertionResult shows_statistics_of(const frame_figures &f)
{
    if (data_min != f.min || data_max != f.max)
        return ::testing::AssertionFailure()
               << "min/max " << data_min << "/" << data_max << ", want " << f.min << "/" << f.max;
    if (std::fabs(data_mean - f.mean) > 1e-4 * f.mean)
        return ::testing::AssertionFailure() << "mean " << data_mean << ", want " << f.mean;
    if (hist_offset != 1.0 || hist_factor != 1.0)
        return ::testing::AssertionFailure() << "mapping " << hist_offset << " x " << hist_factor;
    for (size_t b = 0; b + 1 < f.hist.size(); b++)
        if (image_histogram[b] != f.hist[b])
            return ::testing::AssertionFailure()
                   << "bin " << b << ": " << image_histogram[b] << ", want " << f.hist[b];
    return ::testing::AssertionSuccess();
}

using reading_process::waiting_worker;

// What the test does in the middle of a load, after the statistics are made
// ahead and before the verdict is awaited.
void (*during_load)() = nullptr;
void stage_then_act(const int32_t *pixels, size_t n)
{
    stage_statistics_ahead(pixels, n);
    if (pixels && during_load) during_load();
}
pid_t stopped_worker = 0;
std::string rewritten_from, rewritten_to;

class CbfStatisticsAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames_dir =
            generated::linked_scratch(generated::shared_fixtures("cbf_ahead", "make-cbf-ahead-frames.py"));
        ASSERT_TRUE(frames_dir);
    }
    static void TearDownTestSuite() { frames_dir.remove(); }
    void SetUp() override
    {
        loadtest::reset_load_state();
        ahead_hooks.stage_pixel_statistics = stage_then_act;
        ahead_hooks.forget_frame_work = forget_frame_work;
        during_load = nullptr;
        p = figures("p");
        q = figures("q");
        ASSERT_EQ(p.pixels.size(), size_t(2463) * 2527);
        ASSERT_EQ(q.hist.size(), size_t(HIST_BINS));
    }
    void TearDown() override
    {
        ahead_hooks.stage_pixel_statistics = nullptr;
        ahead_hooks.forget_frame_work = nullptr;
        during_load = nullptr;
        if (stopped_worker > 0) kill(stopped_worker, SIGCONT);
        stopped_worker = 0;
        loadtest::reset_load_state();
    }
    int load(const std::string &path)
    {
        testing::internal::CaptureStderr();
        const int r = load_image_file(path.c_str(), &marimage);
        last_stderr = testing::internal::GetCapturedStderr();
        return r;
    }
    // p shown, and the reader's buffer ready so that the next load of this
    // size decodes while the reading process works.
    void show_p_ready_ahead()
    {
        ASSERT_EQ(load(fx("p.cbf")), 1) << last_stderr;
        cbf_own_section s;
        ASSERT_TRUE(find_own_cbf_section(fx("p.cbf").c_str(), &s));
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(30 * timeout_factor());
        while (!own_cbf_decode_ahead(s)) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the reader's buffer never became ready";
            warm_own_cbf_buffer(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(shows_pixels_of(p));
        ASSERT_TRUE(shows_statistics_of(p));
    }
    frame_figures p, q;
    std::string last_stderr;
};

TEST_F(CbfStatisticsAhead, EachFrameShowsItsOwnStatistics)
{
    show_p_ready_ahead();
    for (const frame_figures *f : {&q, &p, &q}) {
        ASSERT_EQ(load(fx(f == &p ? "p.cbf" : "q.cbf")), 1) << last_stderr;
        EXPECT_TRUE(shows_pixels_of(*f));
        EXPECT_TRUE(shows_statistics_of(*f));
    }
}

TEST_F(CbfStatisticsAhead, TransformedValuesGetTheirOwnStatistics)
{
    show_p_ready_ahead();
    // -offset changes every value after the read: the statistics follow.
    pixel_offset = 5;
    ASSERT_EQ(load(fx("q.cbf")), 1) << last_stderr;
    EXPECT_EQ(data_min, q.min + 5);
    EXPECT_EQ(data_max, q.max + 5);
    EXPECT_NEAR(data_mean, q.mean + 5, 1e-4 * q.mean);
    pixel_offset = 0;
    ASSERT_EQ(load(fx("p.cbf")), 1) << last_stderr;
    EXPECT_TRUE(shows_statistics_of(p));
}

TEST_F(CbfStatisticsAhead, ARefusedFileChangesNoPixelNorStatistic)
{
    show_p_ready_ahead();
    // A wrong digest: q's pixels decode fine and their statistics are made,
    // but CBFlib refuses the file.
    EXPECT_NE(load(fx("q_badmd5.cbf")), 1);
    EXPECT_NE(last_stderr.find("CBFlib"), std::string::npos) << last_stderr;
    EXPECT_TRUE(shows_pixels_of(p));
    EXPECT_TRUE(shows_statistics_of(p));
    // Shown again (as a redraw of the image does), still p's own.
    testing::internal::CaptureStderr();
    show_loaded_image(&marimage, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shows_statistics_of(p));
    ASSERT_EQ(load(fx("q.cbf")), 1) << last_stderr;
    EXPECT_TRUE(shows_pixels_of(q));
    EXPECT_TRUE(shows_statistics_of(q));
}

TEST_F(CbfStatisticsAhead, AWorkerKilledBeforeItTookTheJobCostsNoRead)
{
    show_p_ready_ahead();
    // The worker is held before it takes the job and killed while the viewer
    // works ahead: the job is still there, and a fresh worker answers it.
    stopped_worker = waiting_worker();
    ASSERT_GT(stopped_worker, 0) << "no reading process";
    ASSERT_EQ(kill(stopped_worker, SIGSTOP), 0);
    during_load = [] { kill(stopped_worker, SIGKILL); };
    EXPECT_EQ(load(fx("q.cbf")), 1) << last_stderr;
    stopped_worker = 0;
    EXPECT_TRUE(shows_pixels_of(q));
    EXPECT_TRUE(shows_statistics_of(q));
}

TEST_F(CbfStatisticsAhead, AReadingProcessEndedDuringTheLoadIsAFailedRead)
{
    show_p_ready_ahead();
    // The worker is held before it takes the job, and the reading process
    // (the helper, the worker with it) ends while the viewer works ahead:
    // no verdict, whatever the machine's speed.
    static pid_t helper = 0;
    stopped_worker = waiting_worker(&helper);
    ASSERT_GT(stopped_worker, 0) << "no reading process";
    ASSERT_EQ(kill(stopped_worker, SIGSTOP), 0);
    during_load = [] { kill(helper, SIGKILL); };
    EXPECT_NE(load(fx("q.cbf")), 1);
    EXPECT_NE(last_stderr.find("the reading process ended"), std::string::npos) << last_stderr;
    stopped_worker = 0;
    EXPECT_TRUE(shows_pixels_of(p));
    EXPECT_TRUE(shows_statistics_of(p));
    // The loads after it have a reading process again, each answering its
    // own job: the request the killed worker never took is no later job's.
    during_load = nullptr;
    for (const frame_figures *f : {&p, &q, &p}) {
        ASSERT_EQ(load(fx(f == &p ? "p.cbf" : "q.cbf")), 1) << last_stderr;
        EXPECT_TRUE(shows_pixels_of(*f));
        EXPECT_TRUE(shows_statistics_of(*f));
    }
}

TEST_F(CbfStatisticsAhead, AFileReplacedDuringTheLoadShowsTheNewFileWhole)
{
    show_p_ready_ahead();
    // now.cbf is p when the viewer finds and decodes its section; q takes
    // its name before the reading process (held until then) opens it.
    const std::string now = fx("now.cbf"), next = fx("next.cbf");
    for (const auto &[from, to] : {std::pair<std::string, std::string>{fx("p.cbf"), now}, {fx("q.cbf"), next}}) {
        const std::vector<unsigned char> bytes = loadtest::read_bytes(from);
        loadtest::write_bytes(to, bytes.data(), bytes.size());
    }
    rewritten_from = next;
    rewritten_to = now;
    stopped_worker = waiting_worker();
    ASSERT_GT(stopped_worker, 0) << "no reading process";
    ASSERT_EQ(kill(stopped_worker, SIGSTOP), 0);
    during_load = [] {
        if (rename(rewritten_from.c_str(), rewritten_to.c_str()) != 0) perror("rename");
        kill(stopped_worker, SIGCONT);
    };
    ASSERT_EQ(load(now), 1) << last_stderr;
    stopped_worker = 0;
    // The pixels CBFlib read (q's) with their own statistics, not those of
    // the p decoded ahead.
    EXPECT_TRUE(shows_pixels_of(q));
    EXPECT_TRUE(shows_statistics_of(q));
}

}  // namespace

}  // namespace test_cbf_stats_ahead
