// The Help window on a real toolkit under a private Xvfb: every topic chosen
// from the Control window's Help menu (the entries found by name and
// activated as the menu does it) shows that topic's text alone, from its
// start; Close hides the window; a bad userData is reported and still shows
// the window, empty.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "motif_app_fixture.h"
#include "window_suite_fixture.h"
#include "scoped_global.h"
#include "xvfb_fixture.h"

#include "common/display_state.h"
#include "common/globals.h"
#include "common/modes.h"
#include "windows/control_window.h"
#include "windows/frame.h"
#include "windows/help_window.h"
#include "windows/widgets.h"

#include <Xm/ScrolledW.h>
#include <Xm/Text.h>

#include <string>
#include <unistd.h>

namespace test_help_window {

namespace {

// The Help menu's entries in the order of their topics.
const char *const help_entries[] = {"pushButton4",   "pushButton2",   "pushButton23",  "pushButton24",
                                    "pushButton25",  "pushButton33",  "pushButton26",  "pushButton104",
                                    "pushButton102", "pushButton123", "pushButton124", "pushButton125",
                                    "pushButton133"};

std::string text_of(Widget w)
{
    char *t = XmTextGetString(w);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

class HelpWindowUi : public ::testing::Test {
protected:
    static xvfb_server *server;
    static motif_app *ui;

    static void SetUpTestSuite()
    {
        if (!open_window_suite(&server, &ui)) return;
        scoped_global<int> pixmaps(use_label_pixmaps, 0);
        vesk_helpDialog = create_help_window(ui->shell);
        controlWindow = create_control_window(ui->shell);
        XtManageChild(controlWindow);
    }

    static void TearDownTestSuite()
    {
        delete server;  // the widgets and the connection stay with the process
        server = nullptr;
    }

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(vesk_helpDialog, nullptr);
        ASSERT_NE(controlWindow, nullptr);
    }

    static Widget entry(const char *name)
    {
        return XtNameToWidget(controlWindow, (std::string("*") + name).c_str());
    }

    // What the menu does when the user picks the entry (a click or Return
    // on it): the push button's arm-and-activate action.
    static void choose(Widget w)
    {
        XEvent event = {};
        event.xbutton.type = ButtonRelease;
        event.xbutton.display = display;
        event.xbutton.window = XtWindow(controlWindow);
        event.xbutton.button = Button1;
        XtCallActionProc(w, "ArmAndActivate", &event, nullptr, 0);
    }

    static void idle()
    {
        XtAppContext app = XtWidgetToApplicationContext(ui->shell);
        XSync(display, False);
        while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    }

    static bool viewable(Widget w)
    {
        XWindowAttributes a;
        return XtIsRealized(w) && XGetWindowAttributes(display, XtWindow(w), &a) && a.map_state == IsViewable;
    }

    // Runs the event loop until done() holds (at most 10 s).
    template <typename Done> static bool pump(Done done) { return pump_until(idle, done); }

    static int managed_topics()
    {
        int n = 0;
        for (size_t i = 0; i < HELP_TOPIC_COUNT; i++) n += XtIsManaged(*help_topics[i].window) ? 1 : 0;
        return n;
    }
};

xvfb_server *HelpWindowUi::server = nullptr;
motif_app *HelpWindowUi::ui = nullptr;

}  // namespace

TEST_F(HelpWindowUi, StartsHiddenWithEveryTopicBuiltAndNoneChosen)
{
    EXPECT_FALSE(XtIsManaged(vesk_helpDialog));
    EXPECT_EQ(managed_topics(), 0);
    for (size_t i = 0; i < HELP_TOPIC_COUNT; i++) {
        const help_topic &t = help_topics[i];
        SCOPED_TRACE(t.window_name);
        ASSERT_NE(*t.window, nullptr);
        ASSERT_NE(*t.text, nullptr);
        EXPECT_STREQ(XtName(*t.window), t.window_name);
        EXPECT_STREQ(XtName(*t.text), t.text_name);
        EXPECT_EQ(XtParent(*t.window), vesk_helpDialog);
        // The text widget lies in its scrolled window (which also holds the
        // vertical scroll bar it made), read-only and word-wrapped.
        EXPECT_EQ(XtParent(*t.text), *t.window);
        Boolean editable = True, wrap = False;
        XtVaGetValues(*t.text, XmNeditable, &editable, XmNwordWrap, &wrap, nullptr);
        EXPECT_FALSE(editable);
        EXPECT_TRUE(wrap);
        Widget vertical = nullptr;
        XtVaGetValues(*t.window, XmNverticalScrollBar, &vertical, nullptr);
        EXPECT_NE(vertical, nullptr);
        Position x = 0, y = 0;
        Dimension w = 0, h = 0;
        XtVaGetValues(*t.window, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, nullptr);
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 4);
        EXPECT_EQ(w, 481);
        EXPECT_EQ(h, 400);
    }
    Widget close = XtNameToWidget(vesk_helpDialog, "pushButton157");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(XtIsManaged(close));
}

TEST_F(HelpWindowUi, EveryHelpMenuEntryShowsItsTopicAloneFromItsStart)
{
    ASSERT_EQ(sizeof help_entries / sizeof help_entries[0], HELP_TOPIC_COUNT);
    for (size_t i = 0; i < HELP_TOPIC_COUNT; i++) {
        const help_topic &t = help_topics[i];
        SCOPED_TRACE(help_entries[i]);
        Widget w = entry(help_entries[i]);
        ASSERT_NE(w, nullptr);
        // Hidden or shown before, the choice shows the window.
        if (i % 2) XtUnmanageChild(vesk_helpDialog);
        choose(w);
        EXPECT_TRUE(XtIsManaged(vesk_helpDialog));
        EXPECT_TRUE(pump([] { return viewable(XtParent(vesk_helpDialog)); }));
        EXPECT_TRUE(XtIsManaged(*t.window));
        EXPECT_EQ(managed_topics(), 1);
        // The topic's whole text and a newline, shown from its first line.
        EXPECT_EQ(text_of(*t.text), std::string(help_topic_text(long(i))) + "\n");
        XmTextPosition top = -1;
        XtVaGetValues(*t.text, XmNtopCharacter, &top, nullptr);
        EXPECT_EQ(top, 0);
    }
}

TEST_F(HelpWindowUi, ATopicKeepsItsPlaceAndCloseHidesTheWindowWithTheTopicStillChosen)
{
    const help_topic &manual = help_topics[0];
    choose(entry("pushButton4"));
    ASSERT_TRUE(pump([] { return viewable(XtParent(vesk_helpDialog)); }));
    // Scroll the manual down, look at another topic, come back: the manual is
    // where it was left.
    XmTextSetTopCharacter(*manual.text, 5000);
    idle();
    XmTextPosition left = 0;
    XtVaGetValues(*manual.text, XmNtopCharacter, &left, nullptr);
    EXPECT_GT(left, 0);
    choose(entry("pushButton2"));
    EXPECT_FALSE(XtIsManaged(*manual.window));
    choose(entry("pushButton4"));
    XmTextPosition back = 0;
    XtVaGetValues(*manual.text, XmNtopCharacter, &back, nullptr);
    EXPECT_EQ(back, left);

    Widget close = XtNameToWidget(vesk_helpDialog, "pushButton157");
    ASSERT_NE(close, nullptr);
    choose(close);
    EXPECT_FALSE(XtIsManaged(vesk_helpDialog));
    EXPECT_TRUE(pump([] { return !viewable(XtParent(vesk_helpDialog)); }));
    EXPECT_TRUE(XtIsManaged(*manual.window));
    EXPECT_EQ(managed_topics(), 1);

    // A new choice after Close shows only the new topic.
    choose(entry("pushButton133"));
    EXPECT_TRUE(pump([] { return viewable(XtParent(vesk_helpDialog)); }));
    EXPECT_TRUE(XtIsManaged(*help_topics[12].window));
    EXPECT_EQ(managed_topics(), 1);
}

TEST_F(HelpWindowUi, ABadUserDataIsReportedAndShowsTheWindowWithNoTopic)
{
    choose(entry("pushButton23"));
    XtUnmanageChild(vesk_helpDialog);
    Widget w = entry("pushButton24");
    XtPointer saved = nullptr;
    XtVaGetValues(w, XmNuserData, &saved, nullptr);
    for (long bad : {13L, 1000L, -1L}) {
        SCOPED_TRACE(bad);
        XtVaSetValues(w, XmNuserData, reinterpret_cast<XtPointer>(bad), nullptr);
        testing::internal::CaptureStderr();
        choose(w);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad user data.\n");
        EXPECT_TRUE(XtIsManaged(vesk_helpDialog));
        EXPECT_EQ(managed_topics(), 0);
    }
    XtVaSetValues(w, XmNuserData, saved, nullptr);
    choose(w);
    EXPECT_TRUE(XtIsManaged(*help_topics[3].window));
    EXPECT_EQ(managed_topics(), 1);
}

TEST_F(HelpWindowUi, AppendTextLineAddsTheLineAndANewlineAtTheEnd)
{
    Widget text = XmCreateText(ui->shell, const_cast<char *>("appendProbe"), nullptr, 0);
    XmTextSetString(text, const_cast<char *>("first"));
    append_text_line(text, "second");
    append_text_line(text, "");
    EXPECT_EQ(text_of(text), "firstsecond\n\n");
    append_text_line(nullptr, "x");  // no widget: nothing happens
    XtDestroyWidget(text);
}

}  // namespace test_help_window
