// The program's message function: standard error always, the Control window's
// message area outside batch mode, printf formats cut to the message buffer
// between characters; a name a message quotes never breaks its line or
// reaches the terminal as a control character.
#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/helpers.h"
#include "common/window_hooks.h"
#include "scoped_global.h"

#include <cstdio>
#include <string>
#include <vector>

namespace test_messages {

namespace {

std::vector<std::string> area;

void record_in_area(const char *text) { area.emplace_back(text); }

struct area_hook {
    scoped_global<void (*)(const char *)> hook{hooks.append_message, record_in_area};
    area_hook() { area.clear(); }
};

std::string posted(void (*post)())
{
    testing::internal::CaptureStderr();
    post();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Messages, StandardErrorAndTheMessageAreaFromOnePath)
{
    area_hook h;
    scoped_global<int> batch{standalone, 0};
    EXPECT_EQ(posted([] { post_message("Loading frame_001.img"); }), "Loading frame_001.img\n");
    EXPECT_EQ(posted([] { post_formatted("%d x %d pixels", 2463, 2527); }), "2463 x 2527 pixels\n");
    ASSERT_EQ(area.size(), 2u);
    EXPECT_EQ(area[0], "Loading frame_001.img");
    EXPECT_EQ(area[1], "2463 x 2527 pixels");
    EXPECT_STREQ(message_text, "2463 x 2527 pixels");

    // Batch mode: standard error only.
    standalone = 1;
    EXPECT_EQ(posted([] { post_formatted("Distance: %1.0f mm", 100.0); }), "Distance: 100 mm\n");
    EXPECT_EQ(area.size(), 2u);
    EXPECT_EQ(posted([] { post_message(nullptr); }), "");
}

TEST(Messages, FormattedTextMayQuoteTheBufferAndIsCutToIt)
{
    area_hook h;
    scoped_global<int> batch{standalone, 1};
    snprintf(message_text, MESSAGE_TEXT_SIZE, "%s", "Read error on a.tif.");
    EXPECT_EQ(posted([] { post_formatted("%s (again: %s)", message_text, message_text); }),
              "Read error on a.tif. (again: Read error on a.tif.)\n");

    static const std::string long_name(3000, 'n');
    const std::string out = posted([] { post_formatted("No such file: %s", long_name.c_str()); });
    ASSERT_EQ(out.size(), MESSAGE_TEXT_SIZE);  // 2047 characters and the newline
    EXPECT_EQ(out.substr(0, 14), "No such file: ");
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(std::string(message_text).size(), MESSAGE_TEXT_SIZE - 1);
}

TEST(Messages, ControlCharactersEscapedAndTheMessagesLinesKept)
{
    area_hook h;
    scoped_global<int> batch{standalone, 0};
    // A name that would set the terminal's title and one that would clear
    // the screen; a message of the program's own two lines.
    EXPECT_EQ(posted([] { post_formatted("read error on: %s", "\x1b]0;TITLE\x07x.h5"); }),
              "read error on: \\x1b]0;TITLE\\x07x.h5\n");
    EXPECT_EQ(posted([] { post_message("No such file: a\x1b[2J\x1b[Hb\xff.h5"); }),
              "No such file: a\\x1b[2J\\x1b[Hb\\xff.h5\n");
    EXPECT_EQ(posted([] { post_message("MaxI: 5, AvgI: 2\n0 Overflows"); }), "MaxI: 5, AvgI: 2\n0 Overflows\n");
    testing::internal::CaptureStderr();
    repeat_in_message_area("said before: a\x07"
                           "b");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(area.size(), 4u);
    EXPECT_EQ(area[0], "read error on: \\x1b]0;TITLE\\x07x.h5");
    EXPECT_EQ(area[1], "No such file: a\\x1b[2J\\x1b[Hb\\xff.h5");
    EXPECT_EQ(area[2], "MaxI: 5, AvgI: 2\n0 Overflows");
    EXPECT_EQ(area[3], "said before: a\\x07b");
}

TEST(Messages, AFormattedTextCutToTheBufferEndsWithAWholeCharacter)
{
    area_hook h;
    scoped_global<int> batch{standalone, 1};
    // 1,000 euros (3,000 bytes): of the 2,047 bytes the buffer holds, 682
    // whole euros (2,046 bytes).
    static std::string euros;
    euros.clear();
    for (int k = 0; k < 1000; k++) euros += "\xe2\x82\xac";
    std::string want;
    for (int k = 0; k < 682; k++) want += "\xe2\x82\xac";
    EXPECT_EQ(posted([] { post_formatted("%s", euros.c_str()); }), want + "\n");
    EXPECT_EQ(std::string(message_text), want);
}

}  // namespace test_messages
