// The Control window's message area over a long run: it keeps the last few
// thousand lines, so that days of loads do not grow it without end.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "motif_app_fixture.h"
#include "xvfb_fixture.h"

#include "app/messages.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "windows/widgets.h"

#include <Xm/Text.h>

#include <cstdio>
#include <string>

namespace test_message_area {

namespace {

TEST(MessageArea, CutKeepsTheLastLines)
{
    struct row {
        const char *text;
        size_t keep, expected;
    } rows[] = {
        {"a\nb\nc\n", 2, 2}, {"a\nb\nc\n", 3, 0}, {"a\nb\nc\n", 5, 0}, {"a\nb\nc", 1, 4},
        {"a\nb\nc\n", 1, 4}, {"\n\n\n\n", 2, 2},  {"", 3, 0},          {"one line\n", 1, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(message_area_cut(r.text, strlen(r.text), r.keep), r.expected) << r.text << " keep " << r.keep;
}

TEST(MessageArea, ManyLoadsKeepTheAreaBounded)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    motif_app ui;
    ASSERT_TRUE(ui.open(server.display_name));
    Widget area = XmCreateScrolledText(ui.shell, const_cast<char *>("textwindow"), nullptr, 0);
    XtVaSetValues(area, XmNeditMode, XmMULTI_LINE_EDIT, XmNeditable, False, nullptr);
    XtManageChild(area);
    XtRealizeWidget(ui.shell);
    Widget saved = textwindow;
    textwindow = area;

    // A day of collection: each load posts its lines, some with long names.
    const std::string folder = "/data/" + std::string(900, 'd');
    const int loads = 12000;
    for (int i = 0; i < loads; i++) {
        char line[1200];
        snprintf(line, sizeof line, "Loading %s/frame_%05d.cbf", i % 10 ? "/data" : folder.c_str(), i);
        append_message(line);
    }
    char *text = XmTextGetString(area);
    const std::string kept = text ? text : "";
    XtFree(text);
    size_t lines = 0;
    for (char c : kept) lines += c == '\n';
    EXPECT_GE(lines, MESSAGE_AREA_LINES);
    EXPECT_LE(lines, MESSAGE_AREA_LINES + MESSAGE_AREA_SLACK);
    // The newest lines are there, whole, and the oldest are gone.
    EXPECT_NE(kept.find("frame_11999.cbf\n"), std::string::npos);
    EXPECT_EQ(kept.find("frame_00001.cbf"), std::string::npos);
    EXPECT_EQ(kept.substr(0, 8), "Loading ");
    // A text of 12000 lines of this kind is over 1.3 MB; the area holds less
    // than a third of it.
    EXPECT_LT(kept.size(), size_t(500000));
    EXPECT_EQ(size_t(XmTextGetLastPosition(area)), kept.size());
    textwindow = saved;
}

// A message longer than the area's line (1,046 bytes) is cut there between
// characters: 400 euros (1,200 bytes) keep 348 whole (1,044 bytes).
TEST(MessageArea, ALongMessageIsCutBetweenCharacters)
{
    if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_server server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    motif_app ui;
    ASSERT_TRUE(ui.open(server.display_name));
    Widget area = XmCreateScrolledText(ui.shell, const_cast<char *>("textwindow"), nullptr, 0);
    XtVaSetValues(area, XmNeditMode, XmMULTI_LINE_EDIT, XmNeditable, False, nullptr);
    XtManageChild(area);
    XtRealizeWidget(ui.shell);
    Widget saved = textwindow;
    textwindow = area;
    std::string euros, kept_euros;
    for (int k = 0; k < 400; k++) euros += "\xe2\x82\xac";
    for (int k = 0; k < 348; k++) kept_euros += "\xe2\x82\xac";
    append_message(euros.c_str());
    char *text = XmTextGetString(area);
    const std::string kept = text ? text : "";
    XtFree(text);
    EXPECT_EQ(kept, kept_euros + "\n");
    textwindow = saved;
}

}  // namespace

}  // namespace test_message_area
