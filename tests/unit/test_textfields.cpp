// The text-field helpers on a real Motif XmTextField under a private Xvfb.
#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/helpers.h"
#include "scoped_global.h"
#include "motif_app_fixture.h"
#include "windows/text_fields.h"
#include "xvfb_fixture.h"

#include <Xm/Xm.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_textfields {

namespace {

// A realized shell holding one text field on the test's own X server.
struct motif_field {
    // shell and field below are set only once this has opened; they stay null when it fails.
    motif_app ui;
    Widget shell = nullptr;
    Widget field = nullptr;

    bool open(const std::string &display_name)
    {
        if (!ui.open(display_name)) return false;
        shell = ui.shell;
        field = XmCreateTextField(shell, const_cast<char *>("test_textField"), nullptr, 0);
        XtManageChild(field);
        XtRealizeWidget(shell);
        XSync(XtDisplay(shell), False);
        return true;
    }

    std::string text() const
    {
        // Motif hands out a copy that the caller frees; XtFree takes null as well.
        char *t = XmTextFieldGetString(field);
        std::string s = t ? t : "";
        XtFree(t);
        return s;
    }
};

}  // namespace

// Each test gets a server and a field of its own, so no text or insertion point carries over from
// one to the next.
class TextFields : public ::testing::Test {
protected:
    // Declared before ui and so destroyed after it: the server object outlives the toolkit session
    // that talks to it.
    xvfb_server server;
    motif_field ui;

    void SetUp() override
    {
        // A skip here keeps the test body from running; a server that is installed but does not
        // start is a failure instead.
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        ASSERT_TRUE(ui.open(server.display_name));
    }
};

TEST_F(TextFields, SettersFormatEachKindOfValue)
{
    // The setters and getters leave widgets alone while standalone is 1, so the tests that expect
    // text set it to 0.
    scoped_global<int> gui(standalone, 0);
    Widget w = ui.field;
    // The auto rows show fewer decimals as the value grows: 9999.0 keeps two, 12345.67 one,
    // 100000.0 none. The digits rows ask for six digits: 100.0 gives 100.000, while 1234567.0
    // keeps all seven of its whole part.
    struct Case {
        const char *what;
        std::function<void()> set;
        const char *text;
        // Whether the setter leaves the insertion point behind the last character; false means it
        // stays at 0, as for set_text_double_auto.
        bool caret_to_end;
    } cases[] = {
        {"int", [&] { set_text_int(w, -42); }, "-42", true},
        {"auto big", [&] { set_text_double_auto(w, 100000.0); }, "100000", false},
        {"auto mid", [&] { set_text_double_auto(w, 12345.67); }, "12345.7", false},
        {"auto 9999", [&] { set_text_double_auto(w, 9999.0); }, "9999.00", false},
        {"auto small", [&] { set_text_double_auto(w, 1.005); }, "1.00", false},
        {"double2", [&] { set_text_double2(w, 3.14159); }, "3.14", true},
        {"double4", [&] { set_text_double4(w, 0.97918); }, "0.9792", true},
        {"digits 100", [&] { set_text_double_digits(w, 100.0, 6); }, "100.000", true},
        {"digits 1.5418", [&] { set_text_double_digits(w, 1.5418, 6); }, "1.54180", true},
        {"digits 0.0707", [&] { set_text_double_digits(w, 0.0707, 6); }, "0.07070", true},
        {"digits 1234567", [&] { set_text_double_digits(w, 1234567.0, 6); }, "1234567", true},
        {"digits 999999.4", [&] { set_text_double_digits(w, 999999.4, 6); }, "999999", true},
        {"digits negative", [&] { set_text_double_digits(w, -2.5, 6); }, "-2.50000", true},
        {"exp", [&] { set_text_exp(w, 12345.0); }, "1.2e+04", true},
        {"g5", [&] { set_text_g5(w, 0.000123456); }, "0.00012346", true},
        {"g5 large", [&] { set_text_g5(w, 1234567.0); }, "1.2346e+06", true},
    };
    for (auto &c : cases) {
        // Empty, with the insertion point at 0: a point found at the end was put there by the
        // setter.
        XmTextFieldSetString(w, const_cast<char *>(""));
        XmTextSetInsertionPosition(w, 0);
        c.set();
        EXPECT_EQ(ui.text(), c.text) << c.what;
        const XmTextPosition last = XmTextGetLastPosition(w);
        EXPECT_EQ(XmTextGetInsertionPosition(w), c.caret_to_end ? last : 0) << c.what;
    }
}

TEST_F(TextFields, GettersReadTheLeadingNumber)
{
    scoped_global<int> gui(standalone, 0);
    Widget w = ui.field;
    // clang-format off
    struct IntCase { const char *text; int value; } ints[] = {
        {"123", 123}, {"  -7", -7}, {"42abc", 42}, {"abc", 0}, {"", 0}, {"+15", 15},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"3.9", 3},
        // clang-format on
    };
    for (auto &c : ints) {
        // Written through Motif, so the getter alone is under test. 42abc is read up to the first
        // letter, 3.9 up to the point, and 99999999999 ends at INT_MAX.
        XmTextFieldSetString(w, const_cast<char *>(c.text));
        EXPECT_EQ(get_text_int(w), c.value) << '"' << c.text << '"';
    }
    struct DoubleCase {
        const char *text;
        double value;
    } doubles[] = {
        {"1.5418", 1.5418}, {"1.5e3", 1500.0}, {" 3.25mm", 3.25}, {"mm", 0.0}, {"", 0.0}, {"-0.125", -0.125},
    };
    for (auto &c : doubles) {
        XmTextFieldSetString(w, const_cast<char *>(c.text));
        EXPECT_EQ(get_text_double(w), c.value) << '"' << c.text << '"';
    }
}

TEST_F(TextFields, CheckedReadersTellWhetherThereIsANumber)
{
    scoped_global<int> gui(standalone, 0);
    Widget w = ui.field;
    // A text may hold one kind of number and not the other: 1e999 is too large for a double but
    // reads as the int 1 before the e, and .5 is a double with no digit in front for an int.
    struct Case {
        const char *text;
        bool is_double;
        double d;
        bool is_int;
        int i;
        // Tells an empty or all-blank field from one with unreadable text: abc has no number but
        // is not blank.
        bool blank;
    } cases[] = {
        {"12.5", true, 12.5, true, 12, false},
        {"  -3e2x", true, -300.0, true, -3, false},
        {"", false, 0, false, 0, true},
        {"   ", false, 0, false, 0, true},
        {"abc", false, 0, false, 0, false},
        {"1e999", false, 0, true, 1, false},
        {"nan", false, 0, false, 0, false},
        {".5", true, 0.5, false, 0, false},
        {"99999999999", true, 99999999999.0, true, INT_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        XmTextFieldSetString(w, const_cast<char *>(c.text));
        // No row expects -1, so finding it afterwards shows that the reader did not write.
        double d = -1.0;
        int i = -1;
        EXPECT_EQ(read_text_double(w, &d), c.is_double);
        EXPECT_EQ(d, c.is_double ? c.d : -1.0);  // untouched when there is no number
        EXPECT_EQ(read_text_int(w, &i), c.is_int);
        EXPECT_EQ(i, c.is_int ? c.i : -1);
        EXPECT_EQ(text_is_blank(w), c.blank);
    }
    scoped_global<int> batch(standalone, 1);
    XmTextFieldSetString(w, const_cast<char *>("5"));
    double d = 0;
    EXPECT_FALSE(read_text_double(w, &d));
}

TEST_F(TextFields, BatchModeTouchesNoWidget)
{
    Widget w = ui.field;
    // Motif's own call works in either mode; the 77 must outlast all the setters, and the getters
    // must give 0, not 77.
    XmTextFieldSetString(w, const_cast<char *>("77"));
    scoped_global<int> batch(standalone, 1);
    set_text_int(w, 5);
    set_text_double_auto(w, 5);
    set_text_double2(w, 5);
    set_text_double4(w, 5);
    set_text_double_digits(w, 5, 6);
    set_text_exp(w, 5);
    set_text_g5(w, 5);
    EXPECT_EQ(ui.text(), "77");
    EXPECT_EQ(get_text_int(w), 0);
    EXPECT_EQ(get_text_double(w), 0.0);
}

namespace {

// LC_ALL set for a scope, and put back.
struct locale_named {
    // After the constructor only its being null counts: setenv may invalidate what getenv
    // returned, so the text is copied into value first.
    const char *kept;
    std::string value;
    explicit locale_named(const char *name) : kept(getenv("LC_ALL"))
    {
        if (kept) value = kept;
        setenv("LC_ALL", name, 1);
    }
    // A variable that was not set is removed again, not left as an empty string.
    ~locale_named()
    {
        if (kept)
            setenv("LC_ALL", value.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    locale_named(const locale_named &) = delete;
    locale_named &operator=(const locale_named &) = delete;
};

}  // namespace

// A field that holds a name shows it as the lists do (its Latin-1 letters
// as themselves, other characters by their escapes), the insertion point at
// its end; it gives the name's own bytes where the user left it as it was,
// and what the user typed there (Latin-1, one byte a character) in UTF-8
// where the locale is UTF-8, as bytes in the C locale.
TEST_F(TextFields, NamesShownAsTheListsShowThemAndKeptAsSet)
{
    scoped_global<int> gui(standalone, 0);
    Widget w = ui.field;
    const std::string kanji_folder = "/data/\xe6\xbc\xa2\xe5\xad\x97", mueller = "/data/M\xc3\xbcller";
    // Inserts as typing does, past set_text_name, so get_text_name has to notice the change by
    // itself.
    auto typed_at_end = [&](const char *typed) {
        XmTextFieldInsert(w, XmTextFieldGetLastPosition(w), const_cast<char *>(typed));
    };
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        const locale_named named(locale);
        const bool utf8 = std::string(locale) == "C.UTF-8";
        set_text_name(w, kanji_folder);
        EXPECT_EQ(ui.text(), "/data/\\u6f22\\u5b57");
        EXPECT_EQ(XmTextFieldGetInsertionPosition(w), XmTextFieldGetLastPosition(w));
        // The field holds only escapes for the two characters, yet the UTF-8 bytes come back, in
        // the C locale too.
        EXPECT_EQ(get_text_name(w), kanji_folder);
        typed_at_end("/b\xf6");
        // Only the added part goes by the locale: the name in front keeps its bytes, and the typed
        // f6 becomes c3 b6 in UTF-8 or stays one byte.
        EXPECT_EQ(get_text_name(w), kanji_folder + (utf8 ? "/b\xc3\xb6" : "/b\xf6"));
        set_text_name(w, mueller);
        EXPECT_EQ(ui.text(), "/data/M\xfcller");
        EXPECT_EQ(get_text_name(w), mueller);
        // Typed anew from the start: all of it typed.
        XmTextFieldSetString(w, const_cast<char *>("/tmp/donn\xe9"
                                                   "es"));
        // The literals are split after the escape because e is a hex digit: in one piece the
        // escape would run on into the next letter.
        EXPECT_EQ(get_text_name(w), utf8 ? "/tmp/donn\xc3\xa9"
                                           "es"
                                         : "/tmp/donn\xe9"
                                           "es");
    }
    // Batch mode: no field is touched, none read.
    set_text_name(w, "/kept");
    scoped_global<int> batch(standalone, 1);
    set_text_name(w, "/other");
    EXPECT_EQ(get_text_name(w), "");
    EXPECT_EQ(ui.text(), "/kept");
    set_text_name(nullptr, "/x");
}

// No fixture and so no X server: with standalone at 0 it is the null check, not batch mode, that
// has to stop the calls.
TEST(TextFieldsWithoutWidgets, NullFieldIsIgnored)
{
    scoped_global<int> gui(standalone, 0);
    set_text_int(nullptr, 1);
    set_text_g5(nullptr, 1.0);
    EXPECT_EQ(get_text_int(nullptr), 0);
    EXPECT_EQ(get_text_double(nullptr), 0.0);
}

}  // namespace test_textfields
