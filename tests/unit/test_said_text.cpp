// How a message says a text the program did not write (a name a file holds,
// libhdf5's words): every control character and every byte of no UTF-8
// character escaped, on one line, and a long one cut between characters and
// never inside an escape. Each expected form is written out here by hand.
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test_said_text {

namespace {

struct said_row {
    const char *title;
    std::string text, said;
};

// n copies of piece.
std::string times(size_t n, const std::string &piece)
{
    std::string out;
    for (size_t k = 0; k < n; k++) out += piece;
    return out;
}

const std::string EURO = "\xe2\x82\xac";       // U+20AC, three bytes
const std::string U_UMLAUT = "\xc3\xbc";       // U+00FC, two bytes
const std::string SMILE = "\xf0\x9f\x99\x82";  // U+1F642, four bytes

}  // namespace

TEST(SaidText, ControlCharactersAndBadBytesEscaped)
{
    const said_row rows[] = {
        {"plain", "/entry/data/data_000001.h5", "/entry/data/data_000001.h5"},
        {"an empty name", "", ""},
        {"an escape that sets the terminal's title", "\x1b]0;TITLE\x07zz.h5", "\\x1b]0;TITLE\\x07zz.h5"},
        {"one that clears the screen, then a newline", "/x\x1b[2J\x1b[Hcleared\nnext",
         "/x\\x1b[2J\\x1b[Hcleared\\nnext"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"the other C0 controls", std::string("\x01\x08\x0b\x0c\x1f", 5), "\\x01\\x08\\x0b\\x0c\\x1f"},
        {"a zero byte inside", std::string("a\0b", 3), "a\\x00b"},
        {"DEL",
         "a\x7f"
         "b",
         "a\\x7fb"},
        {"valid UTF-8 of two, three and four bytes",
         "\xc3\xbc"
         "\xe2\x82\xac"
         "\xe6\x97\xa5"
         "\xf0\x9f\x99\x82",
         "\xc3\xbc"
         "\xe2\x82\xac"
         "\xe6\x97\xa5"
         "\xf0\x9f\x99\x82"},
        // The C1 controls from the first to the last.
        {"U+0080, the first C1 control", "a\xc2\x80", "a\\u0080"},
        {"U+009F, the last", "a\xc2\x9f", "a\\u009f"},
        {"U+00A0, a character again", "a\xc2\xa0", "a\xc2\xa0"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\u009b2J"},
        {"NEL",
         "a\xc2\x85"
         "b",
         "a\\u0085b"},
        {"the line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        {"a right-to-left override",
         "evil\xe2\x80\xae"
         "5h.gpj",
         "evil\\u202e5h.gpj"},
        {"a first-strong isolate",
         "a\xe2\x81\xa8"
         "b",
         "a\\u2068b"},
        {"a stray byte", "bad\xff.h5", "bad\\xff.h5"},
        {"a lead byte before ASCII", "\xc3(", "\\xc3("},
        {"a character cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a\\x80b"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong of three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a backslash stays", "C:\\data\\x.h5", "C:\\data\\x.h5"},
        {"escapes said before stay", "\\x1b]0;T\\x07 \\n \\u202e", "\\x1b]0;T\\x07 \\n \\u202e"},
    };
    for (const said_row &row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(said_text(row.text), row.said);
        // Said again (the reading process's reason in the viewer, then in
        // the message area), it stays as it is.
        EXPECT_EQ(said_text(row.said), row.said);
    }
}

TEST(SaidText, MessagesOfSeveralLinesKeepTheirLineBreaks)
{
    EXPECT_EQ(said_lines("MaxI: 5, AvgI: 2\n0 Overflows"), "MaxI: 5, AvgI: 2\n0 Overflows");
    EXPECT_EQ(said_lines("ends in a newline\n"), "ends in a newline\n");
    EXPECT_EQ(said_lines("No such file: a\x1b[2Jb\x07\r\n"), "No such file: a\\x1b[2Jb\\x07\\r\n");
    EXPECT_EQ(said_lines("bad\xff\nnext"), "bad\\xff\nnext");
}

// A long text keeps its beginning (at most `head` bytes) and its end, `most`
// bytes in all with the "..." between, each part of whole characters and
// whole escapes.
TEST(SaidText, LongTextsCutBetweenCharacters)
{
    struct row {
        const char *title;
        std::string text;
        size_t most, head;
        std::string said;
    };
    const row rows[] = {
        {"fits", "abc.h5", 6, 2, "abc.h5"},
        {"ASCII", times(60, "a") + times(140, "b") + ".h5", 160, 48,
         times(48, "a") + "..." + times(106, "b") + ".h5"},
        // 16 whole euros are the 48 bytes; of the 109 bytes at the end,
        // ".h5" and 35 euros (108 bytes).
        {"80 euros", times(80, EURO) + ".h5", 160, 48, times(16, EURO) + "..." + times(35, EURO) + ".h5"},
        // "/" and 23 u-umlauts (47 bytes; a 24th would make 49); 110 bytes
        // left at the end: 55 of them.
        {"300 u-umlauts", "/" + times(300, U_UMLAUT), 160, 48,
         "/" + times(23, U_UMLAUT) + "..." + times(55, U_UMLAUT)},
        // 12 whole smileys (48 bytes); 27 at the end (108 of 109 bytes).
        {"four-byte characters", times(50, SMILE), 160, 48, times(12, SMILE) + "..." + times(27, SMILE)},
        // Said "\x1b]0;TITLE\x07" is 16 bytes, then 32 z's; at the end ".h5"
        // and 106 z's.
        {"an escape that sets the title", "\x1b]0;TITLE\x07" + times(200, "z") + ".h5", 160, 48,
         "\\x1b]0;TITLE\\x07" + times(32, "z") + "..." + times(106, "z") + ".h5"},
        // The escape would end at byte 50: the beginning stops before it,
        // and the end takes the two bytes left (111 b's).
        {"an escape across the cut", times(46, "a") + "\x1b" + times(200, "b"), 160, 48,
         times(46, "a") + "..." + times(111, "b")},
        {"an escape across the end's cut", times(100, "a") + "\x1b" + times(107, "b"), 160, 48,
         times(48, "a") + "..." + times(107, "b")},
        // Each stray byte said in four: 12 at the beginning, 27 at the end.
        {"stray bytes", times(100, "\xff"), 160, 48, times(12, "\\xff") + "..." + times(27, "\\xff")},
        // The reading process's answer (1,023 bytes, a quarter at the
        // beginning): "x" and 84 euros (253 bytes), then 767 bytes at the
        // end: " is missing." (12) and 251 euros (753).
        {"a reason in the reading process's answer", "x" + times(500, EURO) + " is missing.", 1023, 255,
         "x" + times(84, EURO) + "..." + times(251, EURO) + " is missing."},
        // Escapes said before (a reason said in the reading process, cut
        // again in the viewer) are pieces as whole as the characters they
        // stand for: "\u202e" (6 bytes) would end at byte 50, past the
        // beginning's 48.
        {"an escape said before across the cut", times(44, "a") + "\\u202e" + times(200, "b"), 160, 48,
         times(44, "a") + "..." + times(113, "b")},
        // The end's 109 bytes would begin two bytes inside it.
        {"an escape said before across the end's cut", times(100, "a") + "\\u202e" + times(107, "b"), 160, 48,
         times(48, "a") + "..." + times(107, "b")},
        {"\\x1b said before across the cut", times(47, "a") + "\\x1b" + times(200, "b"), 160, 48,
         times(47, "a") + "..." + times(110, "b")},
        // The escape of a character past U+FFFF: ten bytes.
        {"\\U0001f600 said before across the cut", times(40, "a") + "\\U0001f600" + times(200, "b"), 160, 48,
         times(40, "a") + "..." + times(117, "b")},
        // The reading process's answer cut again: 41 escapes after "said "
        // (251 bytes) at the beginning; 126 and " is missing." (768 bytes)
        // at the end.
        {"a reason said before, cut again", "said " + times(200, "\\u202e") + " is missing.", 1023, 255,
         "said " + times(41, "\\u202e") + "..." + times(126, "\\u202e") + " is missing."},
        // The beginning alone when it takes all the room.
        {"libhdf5's words", "HDF5 error " + times(200, EURO), 30, 27, "HDF5 error " + times(5, EURO) + "..."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(said_text_within(r.text, r.most, r.head), r.said);
    }
}

// A file's header printed on a terminal: its own line ends (LF, or a CBF's
// CR LF) stay, every other control character is escaped.
TEST(SaidText, HeadersKeepTheirOwnLineEnds)
{
    const said_row rows[] = {
        {"an SMV header that sets the title and clears the screen", "{\nDETECTOR_SN=\x1b]0;pwned\x07\x1b[2J;\n}\n",
         "{\nDETECTOR_SN=\\x1b]0;pwned\\x07\\x1b[2J;\n}\n"},
        {"CR LF line ends", "###CBF: VERSION 1.5\r\n# Detector: PILATUS 6M\r\n",
         "###CBF: VERSION 1.5\r\n# Detector: PILATUS 6M\r\n"},
        {"a carriage return alone", "A=1\rB=2\n\r", "A=1\\rB=2\n\\r"},
        {"UTF-8 kept, bytes of none escaped", "OPERATOR=M\xc3\xbcller\xff;\n", "OPERATOR=M\xc3\xbcller\\xff;\n"},
    };
    for (const said_row &row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(said_header(row.text), row.said);
    }
}

// What a window of a Latin-1 font shows: each character one byte of the
// font, the characters Latin-1 lacks by their escapes.
TEST(SaidText, Latin1FormOfATextForTheInterfaceFonts)
{
    const said_row rows[] = {
        {"ASCII", "Vesk - /data/frame_0001.img", "Vesk - /data/frame_0001.img"},
        {"Latin-1 letters", "M\xc3\xbcller_\xc3\xa9_\xc3\xbf", "M\xfcller_\xe9_\xff"},
        {"no-break space and inverted exclamation mark", "\xc2\xa0\xc2\xa1", "\xa0\xa1"},
        {"the first letter past Latin-1", "\xc4\x80", "\\u0100"},
        {"a CJK character", "Sample_\xe6\xbc\xa2.h5", "Sample_\\u6f22.h5"},
        {"the euro sign", "\xe2\x82\xac", "\\u20ac"},
        {"a four-byte character",
         "e\xf0\x9f\x98\x80"
         "f.h5",
         "e\\U0001f600f.h5"},
        {"the last character", "\xf4\x8f\xbf\xbf", "\\U0010ffff"},
        {"bytes of no UTF-8 character", "bad\xff\xc3(", "bad\\xff\\xc3("},
        {"a Latin-1 byte alone is no character",
         "M\xfc"
         "ller",
         "M\\xfcller"},
        {"controls", "\x1b]0;T\x07\n\t\x7f", "\\x1b]0;T\\x07\\n\\t\\x7f"},
        {"the C1 controls", "\xc2\x80\xc2\x85\xc2\x9f", "\\u0080\\u0085\\u009f"},
        {"a right-to-left override",
         "evil\xe2\x80\xae"
         "5h.gpj",
         "evil\\u202e5h.gpj"},
        {"escapes said before stay", "\\u6f22 \\U0001f600 \\x1b \\n", "\\u6f22 \\U0001f600 \\x1b \\n"},
        {"a backslash stays", "C:\\data\\x.h5", "C:\\data\\x.h5"},
    };
    for (const said_row &row : rows) {
        SCOPED_TRACE(row.title);
        const std::string shown = latin1_text(row.text);
        EXPECT_EQ(shown, row.said);
        // A text said before (the message area is given messages said on
        // standard error) shows the same; every byte is a printable
        // character of Latin-1, none a control of C0 or C1.
        EXPECT_EQ(latin1_text(said_text(row.text)), shown);
        for (unsigned char c : shown) EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c >= 0xa0) << int(c);
    }
    // Several lines: LF, and CR LF as LF.
    EXPECT_EQ(latin1_lines("Loading M\xc3\xbcller\nnext\r\nlast\rx"), "Loading M\xfcller\nnext\nlast\\rx");
}

// A message too long for the message area's line keeps its end, where it
// says why; its beginning and end are whole characters and whole escapes.
TEST(SaidText, Latin1FormCutBetweenCharactersAndEscapes)
{
    struct row {
        const char *title;
        std::string text;
        size_t most, head;
        std::string shown;
    };
    const std::string grin = "\xf0\x9f\x98\x80", grin_escape = "\\U0001f600";
    const row rows[] = {
        {"fits", "e" + grin + "f.h5 is missing.", 40, 10, "e" + grin_escape + "f.h5 is missing."},
        // "e" and 20 escapes of ten bytes: "e" at the beginning (the first
        // escape would end at 11), the last two and the reason at the end.
        {"a long name of four-byte characters", "e" + times(20, grin) + "f.h5 is missing.", 40, 10,
         "e..." + times(2, grin_escape) + "f.h5 is missing."},
        // 30 u-umlauts, one byte each: 7 at the beginning, 17 at the end.
        {"Latin-1 letters", "/" + times(30, U_UMLAUT) + " is missing.", 40, 8,
         "/" + times(7, "\xfc") + "..." + times(17, "\xfc") + " is missing."},
        {"lines", times(30, EURO) + "\nread error", 40, 12,
         times(2, "\\u20ac") + "..." + times(2, "\\u20ac") + "\nread error"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(latin1_lines_within(r.text, r.most, r.head), r.shown);
        EXPECT_LE(latin1_lines_within(r.text, r.most, r.head).size(), r.most);
    }
}

TEST(SaidText, ACutBufferDropsItsLastCharacterWhenCutShort)
{
    struct row {
        std::string text;
        size_t whole;
    };
    const row rows[] = {
        {"", 0},
        {"abc", 3},
        {"a" + EURO, 4},
        {"a" + EURO.substr(0, 2), 1},
        {"a" + EURO.substr(0, 1), 1},
        {"ab" + U_UMLAUT.substr(0, 1), 2},
        {SMILE, 4},
        {SMILE.substr(0, 3), 0},
        {"a\x80\x80\x80\x80", 5},  // no character: left to the escaping
    };
    for (const row &r : rows) EXPECT_EQ(whole_characters(r.text.data(), r.text.size()), r.whole) << r.text;
    EXPECT_EQ(whole_characters(nullptr, 0), 0u);
}

// A name typed into a field of the Latin-1 interface fonts (one byte a
// character) names the file in the file system's encoding: UTF-8, or the
// bytes as they are. A field the program set to a name gives the name's
// own bytes as far as it still shows it as set, also of characters the
// font shows by their escapes.
TEST(SaidText, NamesTypedIntoAFieldAndNamesKeptThere)
{
    const std::string KANJI = "\xe6\xbc\xa2\xe5\xad\x97";  // U+6F22 U+5B57
    struct row {
        const char *title;
        std::string name, field;  // the name set (none: typed alone), what the field shows now
        bool utf8;
        std::string named;
    };
    const row rows[] = {
        {"typed, UTF-8", "", "bild_\xf6.tif", true, "bild_" + std::string("\xc3\xb6") + ".tif"},
        {"typed, bytes as they are", "", "bild_\xf6.tif", false, "bild_\xf6.tif"},
        {"typed ASCII", "", "frame_0001.img", true, "frame_0001.img"},
        {"typed, the last Latin-1 letter", "", "\xff", true, "\xc3\xbf"},
        {"set and left", "/data/" + KANJI, "/data/\\u6f22\\u5b57", true, "/data/" + KANJI},
        {"set and left, bytes", "/data/" + KANJI, "/data/\\u6f22\\u5b57", false, "/data/" + KANJI},
        {"set, then more typed", "/data/" + KANJI, "/data/\\u6f22\\u5b57/sub_\xf6", true,
         "/data/" + KANJI + "/sub_\xc3\xb6"},
        {"set, then more typed, bytes", "/data/" + KANJI, "/data/\\u6f22\\u5b57/sub_\xf6", false,
         "/data/" + KANJI + "/sub_\xf6"},
        {"an escape cut by the user is what was typed", "/data/" + KANJI, "/data/\\u6f2", true, "/data/\\u6f2"},
        {"a character of the font kept", "M\xc3\xbcller", "M\xfc", false, "M\xc3\xbc"},
        {"all replaced", "M\xc3\xbcller", "D\xfcsseldorf", true, "D\xc3\xbcsseldorf"},
        {"a byte of no character kept", "caf\xe9", "caf\\xe9", true, "caf\xe9"},
        {"a newline kept", "a\nb", "a\\nbc", true, "a\nbc"},
        {"emptied", "/data/" + KANJI, "", true, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(r.name.empty() ? typed_name(r.field, r.utf8) : name_in_field(r.name, r.field, r.utf8), r.named);
    }
    EXPECT_EQ(name_in_field("", "x\xf6", true), "x\xc3\xb6");

    // The encoding the environment's locale names (LC_ALL, then LC_CTYPE,
    // then LANG), also of a locale that is not installed.
    const char *variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string kept[3];
    bool had[3];
    for (int k = 0; k < 3; k++) {
        const char *v = getenv(variables[k]);
        had[k] = v != nullptr;
        kept[k] = v ? v : "";
    }
    const struct {
        const char *all, *ctype, *lang;
        bool utf8;
    } locales[] = {
        {"C.UTF-8", "", "", true},
        {"C", "C.UTF-8", "C.UTF-8", false},
        {"POSIX", "", "", false},
        {"", "C.UTF-8", "C", true},
        {"", "", "C.UTF-8", true},
        {"", "", "", false},
        {"xx_YY.UTF-8", "", "", true},
        {"xx_YY.utf8@euro", "", "", true},
        {"xx_YY.ISO-8859-1", "", "", false},
        {"", "xx_YY.ISO-8859-15", "C.UTF-8", false},
    };
    for (const auto &l : locales) {
        const char *values[] = {l.all, l.ctype, l.lang};
        for (int k = 0; k < 3; k++) {
            if (values[k][0])
                setenv(variables[k], values[k], 1);
            else
                unsetenv(variables[k]);
        }
        EXPECT_EQ(names_in_utf8(), l.utf8) << l.all << " " << l.ctype << " " << l.lang;
    }
    for (int k = 0; k < 3; k++) {
        if (had[k])
            setenv(variables[k], kept[k].c_str(), 1);
        else
            unsetenv(variables[k]);
    }
}

}  // namespace test_said_text
