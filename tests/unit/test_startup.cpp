// The pre-scan of the arguments, the batch output kinds and the message helpers.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/batch.h"
#include "app/messages.h"
#include "app/startup.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagefiles/predictions.h"

#include <string>
#include <vector>

namespace test_startup {

namespace {

// The pre-scan reports through globals, so a value left by one case would be read as the result of
// the next. Both the tests and their clean-up go through here.
void reset_prescan_state()
{
    standalone = find_peaks_mode = print_header_flag = 0;
    no_default_win_pos = 0;
    win_pos_delta_x = win_pos_delta_y = 0;
    font_dir[0] = '\0';
    skip_font_path = 0;
}

// Takes the words by value because it adds a program name in front and hands out writable pointers
// into the strings, as main would receive them.
void prescan(std::vector<std::string> words)
{
    // Must come before the pointers are gathered: inserting moves the strings and may reallocate
    // the vector, which would leave earlier pointers dangling.
    words.insert(words.begin(), "vesk");
    std::vector<char *> argv;
    for (std::string &s : words) argv.push_back(&s[0]);
    // The closing null is not counted in argc: {"-fp", "/fonts"} gives argc 3 and four pointers.
    argv.push_back(nullptr);
    prescan_arguments(static_cast<int>(words.size()), argv.data());
}

}  // namespace

TEST(Prescan, SetsItsFlags)
{
    // Rows are filled by position, so the member order must match the columns. In
    // {"-win_pos_delta_x", "-fp", "/x"} the offset takes "-fp" and stays 0, then the same word
    // still acts as an option and font_dir becomes "/x". "-sa" in that place sets nothing.
    // "-find_peaks" raises standalone as well.
    struct prescan_case {
        std::vector<std::string> words;
        int standalone, find_peaks, print_header, no_default_pos, dx, dy, skip_fp;
        const char *font_dir;
    } cases[] = {
        {{"image.img"}, 0, 0, 0, 0, 0, 0, 0, ""},
        {{"-sa", "a.img", "b.tif"}, 1, 0, 0, 0, 0, 0, 0, ""},
        {{"-find_peaks", "a.img"}, 1, 1, 0, 0, 0, 0, 0, ""},
        {{"-printheader", "a.img"}, 0, 0, 1, 0, 0, 0, 0, ""},
        {{"-no_default_win_pos"}, 0, 0, 0, 1, 0, 0, 0, ""},
        {{"-win_pos_delta_x", "-50", "-win_pos_delta_y", "20"}, 0, 0, 0, 0, -50, 20, 0, ""},
        {{"-nofp"}, 0, 0, 0, 0, 0, 0, 1, ""},
        {{"-display", ":3"}, 0, 0, 0, 0, 0, 0, 1, ""},
        {{"-fp", "/fonts"}, 0, 0, 0, 0, 0, 0, 0, "/fonts"},
        // A consumed value is compared with the names that come after its option.
        {{"-fp", "-display"}, 0, 0, 0, 0, 0, 0, 1, "-display"},
        {{"-win_pos_delta_x", "-fp", "/x"}, 0, 0, 0, 0, 0, 0, 0, "/x"},
        {{"-win_pos_delta_x", "-sa"}, 0, 0, 0, 0, 0, 0, 0, ""},
        {{"-fp", "-printheader"}, 0, 0, 1, 0, 0, 0, 0, "-printheader"},
        // Options are compared exactly.
        {{"-SA", "-Find_peaks", "-NOFP"}, 0, 0, 0, 0, 0, 0, 0, ""},
    };
    for (const prescan_case &c : cases) {
        reset_prescan_state();
        prescan(c.words);
        // The label holds at most two words; the size check keeps a one-word case from reading
        // past the end.
        std::string what = c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
        EXPECT_EQ(standalone, c.standalone) << what;
        EXPECT_EQ(find_peaks_mode, c.find_peaks) << what;
        EXPECT_EQ(print_header_flag, c.print_header) << what;
        EXPECT_EQ(no_default_win_pos, c.no_default_pos) << what;
        EXPECT_EQ(win_pos_delta_x, c.dx) << what;
        EXPECT_EQ(win_pos_delta_y, c.dy) << what;
        EXPECT_EQ(skip_font_path, c.skip_fp) << what;
        EXPECT_STREQ(font_dir, c.font_dir) << what;
    }
    reset_prescan_state();
}

TEST(Prescan, EndsTheProcessForHelpVersionAndMissingValues)
{
    // EXPECT_EXIT runs the scan in a child process, so neither the exit nor the flags set there
    // reach this one. The last argument is a pattern for standard error, and an empty one accepts
    // whatever was written. Missing and overlong values also end with status 0.
    EXPECT_EXIT(prescan({"-sa", "-help"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(prescan({"-HELP"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(prescan({"-vErSiOn"}), ::testing::ExitedWithCode(0), "Vesk Version 1\\.9\\.14");
    EXPECT_EXIT(prescan({"-fp"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(prescan({"-win_pos_delta_y"}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(prescan({"-fp", std::string(300, 'd')}), ::testing::ExitedWithCode(0), "too long");
    reset_prescan_state();
}

TEST(BatchOutput, KindFromTheNameEnding)
{
    // Case is ignored and no dot is needed, but something must precede the ending: "xyzimg" is 3
    // while "img" is 0. "stdout" gives 2 only as the whole name, so "my_stdout" is 0.
    struct kind_case {
        const char *name;
        int kind;
    } cases[] = {
        {"out.tif", 1},  {"out.TIF", 1}, {"outtiff", 1},  {"out.Tiff", 1},  {"out.jpg", 2},
        {"out.jpeg", 2}, {"a.JPG", 2},   {"xyzimg", 3},   {"out.img", 3},   {"out.IMG", 3},
        {"tif", 0},      {"img", 0},     {"", 0},         {"out.png", 0},   {"out.tif.gz", 0},
        {"stdout", 2},   {"xjpeg", 2},   {"stdout.x", 0}, {"my_stdout", 0},
    };
    for (const kind_case &c : cases) EXPECT_EQ(conversion_output_kind(c.name), c.kind) << c.name;
}

TEST(Messages, PredictionsFileMatch)
{
    struct match_case {
        const char *pred;
        const char *image;
        int match;
    } cases[] = {
        {"lyso_001.x", "lyso_001.img", 1},
        {"lyso_001.x", "lyso_001.img.gz", 1},
        {"lyso_001.x", "/data/run1/lyso_001.img", 1},
        {"x/lyso_001.x", "lyso_001.img.bz2", 1},
        {"lyso_001.x", "lyso_002.img", 0},
        {"a.x", "a.x", 0},  // a predictions file is no image
        {"a.x", "a.vsk", 0},
        {"a.x", "a.x.Z", 0},
        {"a.x", "a.img.xz", 1},  // only .Z, .gz, .bz and .bz2 are set aside
        {"", "lyso_001.img", 0},
    };
    for (const match_case &c : cases) {
        // The match reads the predictions name from this global, so it has to be set before each
        // call.
        copy_bounded(pred_filename, sizeof pred_filename, c.pred);
        EXPECT_EQ(matches_predictions_file(c.image), c.match) << c.pred << " / " << c.image;
    }
    pred_filename[0] = '\0';
}

TEST(Messages, PostMessageWritesWholeLinesToStandardError)
{
    int saved = standalone;
    standalone = 1;
    testing::internal::CaptureStderr();
    post_message("Loading image.img");
    post_message("ends in a newline\n");
    // A newline is added even when the text already ends in one, hence the empty line after the
    // second message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loading image.img\nends in a newline\n\n");
    // Not in batch mode the message also goes to the message area; a long one
    // is cut there, never overflowing the working line.
    standalone = 0;
    std::string huge(5000, 'm');
    testing::internal::CaptureStderr();
    post_message(huge.c_str());
    // Standard error still receives all 5000 characters; only the message area's copy is cut.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), huge + "\n");
    // Reached even after a failed check, since EXPECT macros do not leave the test.
    standalone = saved;
}

}  // namespace test_startup
