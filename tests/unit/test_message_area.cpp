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

// The area's font is of Latin-1: a message shows each character as its one
// byte of the font or as its escape, never as the bytes of its UTF-8 drawn
// one by one. A message longer than the area's line (1,046 bytes) loses its
// middle, between characters and escapes, and keeps its end, where it says
// why: of 400 euros (400 escapes of six bytes), the 43 that fit in a quarter
// of the line (258 bytes) and the last 130 (780 bytes) in the 1,043 bytes
// left beside the "...".
TEST(MessageArea, EachCharacterShownInTheFontAndALongMessageKeepsItsEnd)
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
    auto shown_after = [area](const std::string &message) {
        XmTextSetString(area, const_cast<char *>(""));
        append_message(message.c_str());
        char *text = XmTextGetString(area);
        const std::string kept = text ? text : "";
        XtFree(text);
        return kept;
    };
    auto times = [](size_t n, const std::string &piece) {
        std::string out;
        for (size_t k = 0; k < n; k++) out += piece;
        return out;
    };
    const std::string euro = "\xe2\x82\xac", euro_escape = "\\u20ac";
    EXPECT_EQ(shown_after(times(400, euro)), times(43, euro_escape) + "..." + times(130, euro_escape) + "\n");
    // A folder of a user's name and a sample's: u-umlaut is a letter of the
    // font (byte 0xfc), the CJK character is not.
    EXPECT_EQ(shown_after("Loading M\xc3\xbcller/frame_\xc3\xbc_\xe6\xbc\xa2.img"),
              "Loading M\xfcller/frame_\xfc_\\u6f22.img\n");
    // A refusal naming a missing source of four-byte characters keeps what
    // it says of it: of "Vesk: ... cannot be read: " (60 bytes) and 120
    // escapes of ten bytes, the beginning and 20 escapes (260 bytes, a
    // quarter of the line), then the last 76 escapes and the reason (775
    // bytes, within the 1,043 - 260 left).
    const std::string grin = "\xf0\x9f\x98\x80", grin_escape = "\\U0001f600";
    const std::string start = "Vesk: frame 1 of /data in vds_1.h5 cannot be read (source): ";
    ASSERT_EQ(start.size(), 60u);
    const std::string refusal = start + times(120, grin) + ".h5 is missing.";
    const std::string kept = shown_after(refusal);
    EXPECT_EQ(kept, start + times(20, grin_escape) + "..." + times(76, grin_escape) + ".h5 is missing.\n");
    for (unsigned char c : kept) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f) || c >= 0xa0) << int(c);
    textwindow = saved;
}

}  // namespace

}  // namespace test_message_area
