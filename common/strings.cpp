// Small string tests shared by the readers, the loader and the application,
// and the said form of a text the program did not write.
#include "common/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <vector>

int ends_with(const char *text, const char *suffix)
{
    if (!text || !suffix) return 0;
    size_t lt = strlen(text), ls = strlen(suffix);
    return ls <= lt && memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

int ends_with(const std::string &text, const char *suffix) { return ends_with(text.c_str(), suffix); }

int ends_with_stem(const char *text, const char *suffix)
{
    return ends_with(text, suffix) && strlen(text) > strlen(suffix) ? 1 : 0;
}

int ends_with_nocase(const char *text, const char *suffix)
{
    if (!text || !suffix) return 0;
    size_t lt = strlen(text), ls = strlen(suffix);
    if (ls > lt) return 0;
    return strcasecmp(text + lt - ls, suffix) == 0 ? 1 : 0;
}

int starts_with_nocase(const char *text, const char *prefix)
{
    if (!text || !prefix) return 0;
    return strncasecmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int equals_nocase(const char *a, const char *b)
{
    if (!a || !b) return 0;
    return strcasecmp(a, b) == 0 ? 1 : 0;
}

namespace {

bool is_hex_digit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// How many bytes from s[0], a backslash, are one escape as said_text and
// latin1_text write it ("\n", "\x1b", "\u202e", "\U0001f600"), to be kept
// whole when a said text is said again or cut; 1 for a backslash alone.
size_t escape_length(const unsigned char *s, size_t n)
{
    if (n < 2) return 1;
    if (s[1] == 'n' || s[1] == 'r' || s[1] == 't') return 2;
    const size_t digits = s[1] == 'x' ? 2 : s[1] == 'u' ? 4 : s[1] == 'U' ? 8 : 0;
    if (digits == 0 || n < 2 + digits) return 1;
    for (size_t k = 2; k < 2 + digits; k++)
        if (!is_hex_digit(s[k])) return 1;
    return 2 + digits;
}

// The length of the valid UTF-8 character at s[0] (of n bytes left), its code
// point in *code; 0 when the bytes there are none (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_character(const unsigned char *s, size_t n, uint32_t *code)
{
    const unsigned char c = s[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    }
    if (length == 0 || n < length || s[1] < low || s[1] > high) return 0;
    uint32_t value = c & (0xff >> (length + 1));
    for (size_t k = 1; k < length; k++) {
        if ((s[k] & 0xc0) != 0x80) return 0;
        value = (value << 6) | (s[k] & 0x3f);
    }
    *code = value;
    return length;
}

// Characters that are valid but would break a line or turn the direction
// in which the rest of a message reads.
bool breaks_the_line(uint32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

void append_escape(std::string &out, const char *format, unsigned value)
{
    char escape[16];
    snprintf(escape, sizeof escape, format, value);
    out += escape;
}

// How a text is said: which line breaks stay, and whether for a font of
// Latin-1 (each character one byte of it, the others escaped) or as UTF-8.
struct saying {
    enum breaks_kept { NO_BREAKS, LINE_FEEDS, LINE_FEEDS_AND_CRLF } breaks;
    bool latin1;
};

// A valid character that no escape replaces, as the saying writes it: its
// UTF-8 bytes, or for Latin-1 its one byte where Latin-1 has it (U+00A0 to
// U+00FF: the C1 controls never come here, they are escaped), else its
// escape, never another character.
void append_character(const unsigned char *s, size_t length, uint32_t code, const saying &how, std::string &out)
{
    if (!how.latin1)
        out.append(reinterpret_cast<const char *>(s), length);
    else if (code <= 0xff)
        out += char(code);
    else if (code <= 0xffff)
        append_escape(out, "\\u%04x", code);
    else
        append_escape(out, "\\U%08x", code);
}

// Appends the said form of the piece of text at s[0] (n bytes left) to out:
// one character, one escape already said, one line break kept, or one byte
// of no character. Returns the bytes of text it took.
size_t say_piece(const unsigned char *s, size_t n, const saying &how, std::string &out)
{
    const unsigned char c = s[0];
    if (c == '\\') {
        const size_t length = escape_length(s, n);
        out.append(reinterpret_cast<const char *>(s), length);
        return length;
    }
    if (c == '\r' && how.breaks == saying::LINE_FEEDS_AND_CRLF && n >= 2 && s[1] == '\n') {
        // A header's own line end; a font draws no carriage return.
        out += how.latin1 ? "\n" : "\r\n";
        return 2;
    }
    if (c == '\n' && how.breaks != saying::NO_BREAKS) {
        out += '\n';
    } else if (c == '\n' || c == '\r' || c == '\t') {
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == 0x7f) {
        append_escape(out, "\\x%02x", c);
    } else if (c < 0x80) {
        out += char(c);
    } else {
        uint32_t code = 0;
        const size_t length = utf8_character(s, n, &code);
        if (length == 0) {
            append_escape(out, "\\x%02x", c);
        } else if (breaks_the_line(code)) {
            append_escape(out, "\\u%04x", code);
            return length;
        } else {
            append_character(s, length, code, how, out);
            return length;
        }
    }
    return 1;
}

// The said form of text; where each of its pieces starts in it, when asked.
std::string say(const std::string &text, const saying &how, std::vector<size_t> *starts)
{
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (starts) starts->push_back(out.size());
        i += say_piece(s + i, text.size() - i, how, out);
    }
    return out;
}

// The said text in at most `most` bytes: whole when it fits, else the
// pieces (starting where `starts` says) that end by `head` bytes, "..." and
// the pieces at its end that fill the room left.
std::string cut_between_pieces(const std::string &said, std::vector<size_t> &starts, size_t most, size_t head)
{
    if (said.size() <= most) return said;
    const size_t room = most > 3 ? most - 3 : 0;
    // The beginning: the pieces that end by `head`; the end (unless the
    // beginning takes all the room): those that start where what is left of
    // the room begins.
    starts.push_back(said.size());
    size_t kept_head = 0;
    for (size_t k = 1; k < starts.size() && starts[k] <= head && starts[k] <= room; k++) kept_head = starts[k];
    const size_t tail_from = head >= room ? said.size() : said.size() - (room - kept_head);
    size_t kept_tail = said.size();
    for (size_t k = starts.size() - 1; k-- > 0 && starts[k] >= tail_from;) kept_tail = starts[k];
    return said.substr(0, kept_head) + "..." + said.substr(kept_tail);
}

constexpr saying ONE_LINE{saying::NO_BREAKS, false}, OWN_LINES{saying::LINE_FEEDS, false},
    HEADER_LINES{saying::LINE_FEEDS_AND_CRLF, false}, LATIN1_LINE{saying::NO_BREAKS, true},
    LATIN1_LINES{saying::LINE_FEEDS_AND_CRLF, true};

// The text said one way, then cut between its pieces to most bytes.
std::string say_within(const std::string &text, saying how, size_t most, size_t head)
{
    std::vector<size_t> starts;
    const std::string said = say(text, how, &starts);
    return cut_between_pieces(said, starts, most, head);
}

}  // namespace

std::string said_text(const std::string &text) { return say(text, ONE_LINE, nullptr); }

std::string said_lines(const std::string &text) { return say(text, OWN_LINES, nullptr); }

std::string said_header(const std::string &text) { return say(text, HEADER_LINES, nullptr); }

std::string said_text_within(const std::string &text, size_t most, size_t head)
{
    return say_within(text, ONE_LINE, most, head);
}

std::string latin1_text(const std::string &text) { return say(text, LATIN1_LINE, nullptr); }

std::string latin1_lines(const std::string &text) { return say(text, LATIN1_LINES, nullptr); }

std::string latin1_lines_within(const std::string &text, size_t most, size_t head)
{
    return say_within(text, LATIN1_LINES, most, head);
}

namespace {

bool names_utf8(const char *codeset)
{
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// The locale's name as the environment gives it, in the C library's order.
const char *named_locale()
{
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(variable);
        if (value && value[0]) return value;
    }
    return "";
}

}  // namespace

bool names_in_utf8()
{
    // The program's own locale stays C (numbers are read and written with
    // a point): the environment's is looked at apart.
    if (locale_t named = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
        const bool utf8 = names_utf8(nl_langinfo_l(CODESET, named));
        freelocale(named);
        return utf8;
    }
    // A locale that is not installed still says what its names are in.
    const char *name = named_locale();
    const char *dot = strchr(name, '.');
    if (!dot) return false;
    std::string codeset(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    return names_utf8(codeset.c_str());
}

std::string typed_name(const std::string &field_text, bool utf8)
{
    if (!utf8) return field_text;
    std::string name;
    name.reserve(field_text.size() + field_text.size() / 2);
    for (const char ch : field_text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            name += ch;
        } else {
            name += char(0xc0 | (c >> 6));
            name += char(0x80 | (c & 0x3f));
        }
    }
    return name;
}

std::string name_in_field(const std::string &name, const std::string &field_text, bool utf8)
{
    std::vector<size_t> starts;
    const std::string shown = say(name, LATIN1_LINE, &starts);
    if (field_text == shown) return name;
    // The longest run of whole pieces (a character, an escape, a byte) of
    // what the field showed that it still begins with.
    size_t same = 0;
    while (same < shown.size() && same < field_text.size() && shown[same] == field_text[same]) same++;
    starts.push_back(shown.size());
    size_t piece = 0;
    while (piece + 1 < starts.size() && starts[piece + 1] <= same) piece++;
    // Where that run ends in the name: each piece's bytes, said again.
    size_t kept = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(name.data());
    std::string scratch;
    for (size_t k = 0; k < piece; k++) kept += say_piece(s + kept, name.size() - kept, LATIN1_LINE, scratch);
    return name.substr(0, kept) + typed_name(field_text.substr(starts[piece]), utf8);
}

size_t whole_characters(const char *text, size_t length)
{
    if (!text) return 0;
    // The last character's first byte lies at most four bytes from the end.
    for (size_t back = 1; back <= 4 && back <= length; back++) {
        const unsigned char c = static_cast<unsigned char>(text[length - back]);
        if ((c & 0xc0) == 0x80) continue;
        const size_t needs = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return needs > back ? length - back : length;
    }
    return length;
}
