// The String to XmString and String to XmStringTable converters on a real
// Motif application under a private Xvfb.
#include <gtest/gtest.h>

#include "motif_app_fixture.h"
#include "windows/xmstring_converters.h"

#include <X11/StringDefs.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace test_xmstring_converters {

namespace {

using words = std::vector<std::string>;

struct warning_record {
    std::string name, type, message;
};
std::vector<warning_record> warnings;

void record_warning_msg(String name, String type, String cls, String message, String *, Cardinal *)
{
    warnings.push_back({name ? name : "", type ? type : "", message ? message : ""});
}

void record_warning(String message) { warnings.push_back({"", "", message ? message : ""}); }

// Runs the tests of one locale and puts the old one back.
struct scoped_locale {
    std::string saved;
    bool ok;
    explicit scoped_locale(const char *name)
    {
        saved = setlocale(LC_ALL, nullptr);
        ok = setlocale(LC_ALL, name) != nullptr;
    }
    ~scoped_locale() { setlocale(LC_ALL, saved.c_str()); }
};

}  // namespace

class XmStringConverters : public ::testing::Test {
protected:
    xvfb_server server;
    motif_app ui;

    void SetUp() override
    {
        if (!xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        ASSERT_TRUE(ui.open(server.display_name));
        register_xmstring_converters(ui.app);
        XtAppSetWarningMsgHandler(ui.app, record_warning_msg);
        XtAppSetWarningHandler(ui.app, record_warning);
        warnings.clear();
    }

    // Converts through the toolkit, as a widget's resources are.
    words convert(const std::string &text)
    {
        XrmValue from, to;
        from.addr = const_cast<char *>(text.c_str());
        from.size = static_cast<unsigned>(text.size() + 1);
        XmString result = nullptr;
        to.addr = reinterpret_cast<XPointer>(&result);
        to.size = sizeof result;
        if (!XtConvertAndStore(ui.shell, XtRString, &from, XmRXmString, &to)) return {"<failed>"};
        words w = xmstring_components(result);
        XmStringFree(result);
        return w;
    }

    std::vector<words> convert_table(const std::string &text)
    {
        XrmValue from, to;
        from.addr = const_cast<char *>(text.c_str());
        from.size = static_cast<unsigned>(text.size() + 1);
        XmString *table = nullptr;
        to.addr = reinterpret_cast<XPointer>(&table);
        to.size = sizeof table;
        if (!XtConvertAndStore(ui.shell, XtRString, &from, XmRXmStringTable, &to) || !table) return {{"<failed>"}};
        std::vector<words> out;
        for (XmString *s = table; *s; ++s) {
            out.push_back(xmstring_components(*s));
            XmStringFree(*s);
        }
        XtFree(reinterpret_cast<char *>(table));
        return out;
    }

    // What Motif's own plain conversion gives for a text.
    words motif_plain(const char *text)
    {
        XmString s = XmStringCreateLtoR(const_cast<char *>(text), const_cast<char *>(XmSTRING_DEFAULT_CHARSET));
        words w = xmstring_components(s);
        XmStringFree(s);
        return w;
    }
};

TEST_F(XmStringConverters, PlainTextConvertsAsMotifDoes)
{
    const char *texts[] = {"Close",    "  Control", "line one\nline two", "Min. I/Sigma:", "",
                           "a#b:c\"d", "::" /* handled below */};
    for (const char *t : texts) {
        if (strcmp(t, "::") == 0) continue;
        EXPECT_EQ(convert(t), motif_plain(t)) << t;
    }
    EXPECT_EQ(convert("Close"), (words{"L", "Close"}));
    EXPECT_EQ(convert("line one\nline two"), (words{"L", "line one", "|", "line two"}));
}

TEST_F(XmStringConverters, SegmentLanguage)
{
    struct Case {
        const char *text;
        words expected;
    } cases[] = {
        {"::", {"L"}},
        {"::a#b", {"L", "a#b"}},                 // a plain start: one segment, no directives
        {"::plain\\ttab", {"L", "plain\ttab"}},  // ... with escapes processed
        {"::#bold\"first\":t:r\"second\"", {"L", "first[bold]", "R", "second", "|"}},
        {"::\"a\\nb\"", {"L", "a\nb"}},   // \n is a newline inside the text
        {"::#bold", {"L"}},               // directives without text end the parse
        {"::\"x\\\"y\"", {"L", "x\"y"}},  // escaped quote
        {"::\"a#b:c\"", {"L", "a#b:c"}},  // # and : are text inside quotes
        {"::\"unterminated", {"L", "unterminated"}},
        {"::\"ends in \\", {"L", "ends in \\"}},  // a trailing backslash stays
        {"::#a#b\"x\"", {"L", "x[b]"}},           // a second # starts the next segment
        {"::#p\"a\":T\"b\"", {"L", "a[p]", "b", "|"}},
        {"::#p\"a\":1\"b\":0\"c\"", {"L", "a[p]", "b", "|", "c"}},
        {"::\"a\":f:r\"b\"\"c\"", {"L", "a", "R", "b", "L", "c"}},  // direction does not carry over
        {"::#p\":R\"x\"", {"L", ":R[p]", "x\""}},                   // a quoted ":R" is text; "x" starts plain text
        {"::##\"x\"", {"L", "x"}},                                  // empty tag is the default tag
        {"::#t\\#ag\"x\"", {"L", "x[t\\#ag]"}},                     // a tag keeps its backslashes
        {"::#p\"a\":x\"b\"", {"L", "a[p]", "b"}},                   // ":x" sets nothing
        {"::\"a\\qb\"", {"L", "aqb"}},
    };
    for (const Case &c : cases) EXPECT_EQ(convert(c.text), c.expected) << c.text;
}

TEST_F(XmStringConverters, NonAsciiAndInvalidMultibyteText)
{
    scoped_locale utf8("C.UTF-8");
    if (!utf8.ok) GTEST_SKIP() << "no C.UTF-8 locale";
    // Two-byte and three-byte characters come through whole, also in the
    // segment language whose buffers are sized by character count.
    EXPECT_EQ(convert("Größe"), motif_plain("Größe"));
    EXPECT_EQ(convert("::\"Größe\""), (words{"L", "Größe"}));
    EXPECT_EQ(convert("::#标签\"日本語のテキスト\":t"), (words{"L", "日本語のテキスト[标签]", "|"}));
    EXPECT_EQ(convert("::\"→ ∞ ★\""), (words{"L", "→ ∞ ★"}));
    // Bytes that are no text in the locale give no segments and no crash.
    EXPECT_EQ(convert("::\"\xff\xfe\""), (words{"L"}));
    EXPECT_EQ(convert("::abc\xc3"), (words{"L"}));

    EXPECT_EQ(convert_table("é,日本,語"),
              (std::vector<words>{motif_plain("é"), motif_plain("日本"), motif_plain("語")}));
    // Invalid bytes are stepped over one at a time.
    EXPECT_EQ(convert_table("\xff,\xe6\x97,x"),
              (std::vector<words>{motif_plain("\xff"), motif_plain("\xe6\x97"), motif_plain("x")}));
}

TEST_F(XmStringConverters, TablesSplitAtUnquotedUnescapedCommasAndNewlines)
{
    struct Case {
        const char *text;
        std::vector<words> expected;
    } cases[] = {
        {"a,\"b,c\",d\\,e", {{"L", "a"}, {"L", "\"b,c\""}, {"L", "d\\,e"}}},
        {"", {}},
        {"one", {{"L", "one"}}},
        {"x\ny", {{"L", "x"}, {"L", "y"}}},
        {"a,", {{"L", "a"}, motif_plain("")}},
        {" a , b ", {{"L", " a "}, {"L", " b "}}},               // no blanks trimmed
        {"\"a\nb\",c", {{"L", "\"a", "|", "b\""}, {"L", "c"}}},  // a quoted newline stays in the item
        {"::#bold\"x\",y", {{"L", "x[bold]"}, {"L", "y"}}},      // each item goes through the segment language
        {"\"open, quote", {{"L", "\"open, quote"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(convert_table(c.text), c.expected) << c.text;
}

TEST_F(XmStringConverters, ConverterProtocol)
{
    Display *dpy = ui.dpy();
    char text[] = "abc";
    XrmValue from = {sizeof text, text};
    Cardinal none = 0, one = 1;
    XrmValue arg = {0, nullptr};

    // No storage from the caller: the address of the kept result.
    XrmValue to = {0, nullptr};
    ASSERT_TRUE(cvtStringToXmString(dpy, nullptr, &none, &from, &to, nullptr));
    EXPECT_EQ(to.addr, reinterpret_cast<XPointer>(&converted_xmstring));
    EXPECT_EQ(to.size, sizeof(XmString));
    EXPECT_EQ(xmstring_components(converted_xmstring), (words{"L", "abc"}));

    XrmValue table_to = {0, nullptr};
    ASSERT_TRUE(cvtStringToXmStringTable(dpy, nullptr, &none, &from, &table_to, nullptr));
    EXPECT_EQ(table_to.addr, reinterpret_cast<XPointer>(&converted_xmstring_table));
    ASSERT_NE(converted_xmstring_table, nullptr);
    EXPECT_EQ(xmstring_components(converted_xmstring_table[0]), (words{"L", "abc"}));
    EXPECT_EQ(converted_xmstring_table[1], nullptr);
    EXPECT_TRUE(warnings.empty());

    // A destination too small fails with a conversion warning and the size needed.
    int small = 0;
    XrmValue too_small = {sizeof small, reinterpret_cast<XPointer>(&small)};
    EXPECT_FALSE(cvtStringToXmString(dpy, nullptr, &none, &from, &too_small, nullptr));
    EXPECT_EQ(too_small.size, sizeof(XmString));
    EXPECT_EQ(small, 0);
    too_small.size = sizeof small;
    EXPECT_FALSE(cvtStringToXmStringTable(dpy, nullptr, &none, &from, &too_small, nullptr));
    EXPECT_EQ(too_small.size, sizeof(XmString *));
    EXPECT_EQ(warnings.size(), 2u);

    // Extra arguments warn and the conversion goes on; a table warns once
    // itself and once more for each item.
    warnings.clear();
    XmString s = nullptr;
    XrmValue s_to = {sizeof s, reinterpret_cast<XPointer>(&s)};
    EXPECT_TRUE(cvtStringToXmString(dpy, &arg, &one, &from, &s_to, nullptr));
    XmStringFree(s);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].name, "cvtStringToXmString");
    EXPECT_EQ(warnings[0].type, "wrongParameters");
    EXPECT_EQ(warnings[0].message, "String to XmString converter needs no extra arguments");

    warnings.clear();
    char two[] = "a,b";
    XrmValue two_from = {sizeof two, two};
    XmString *table = nullptr;
    XrmValue t_to = {sizeof table, reinterpret_cast<XPointer>(&table)};
    EXPECT_TRUE(cvtStringToXmStringTable(dpy, &arg, &one, &two_from, &t_to, nullptr));
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].name, "cvtStringToXmStringTable");
    EXPECT_EQ(warnings[0].message, "String to XmStringTable converter needs no extra arguments");
    EXPECT_EQ(warnings[1].name, "cvtStringToXmString");
    // The destructor frees every string and the array (checked by the sanitizer build).
    free_xmstring_table_value(ui.app, &t_to, nullptr, nullptr, &none);
}

TEST_F(XmStringConverters, RegistrationReplacesTheToolkitConverters)
{
    // The toolkit's own converter would keep "::" and the quotes as text.
    EXPECT_EQ(convert("::#bold\"x\""), (words{"L", "x[bold]"}));
    // Registering again keeps working the same way.
    register_xmstring_converters(ui.app);
    EXPECT_EQ(convert("::\"y\":t"), (words{"L", "y", "|"}));
    EXPECT_EQ(convert_table("p,q"), (std::vector<words>{{"L", "p"}, {"L", "q"}}));
}

}  // namespace test_xmstring_converters
