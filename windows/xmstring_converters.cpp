// String to XmString and String to XmStringTable resource converters.
#include "windows/xmstring_converters.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <X11/StringDefs.h>

XmString converted_xmstring = nullptr;
XmString *converted_xmstring_table = nullptr;

namespace {

// The characters of the segment language, as wide characters of the current
// locale, built once on first use.
// clang-format off
enum escape_index {
    ESC_NUL, ESC_TAB, ESC_NEWLINE, ESC_RETURN, ESC_FORMFEED, ESC_VTAB, ESC_BACKSLASH, ESC_QUOTE,
    ESC_HASH, ESC_COLON, ESC_f, ESC_l, ESC_n, ESC_r, ESC_t, ESC_v, ESC_F, ESC_L, ESC_R, ESC_T,
    ESC_0, ESC_1, ESC_COUNT
};
// clang-format on

wchar_t xmstring_escape_chars[ESC_COUNT];
bool escape_chars_ready = false;

const wchar_t *escape_chars()
{
    if (!escape_chars_ready) {
        static const char *const narrow[ESC_COUNT] = {"",  "\t", "\n", "\r", "\f", "\v", "\\", "\"",
                                                      "#", ":",  "f",  "l",  "n",  "r",  "t",  "v",
                                                      "F", "L",  "R",  "T",  "0",  "1"};
        for (int i = 0; i < ESC_COUNT; ++i) {
            wchar_t w = 0;
            if (narrow[i][0] && mbtowc(&w, narrow[i], 1) < 0) w = static_cast<unsigned char>(narrow[i][0]);
            xmstring_escape_chars[i] = w;
        }
        escape_chars_ready = true;
    }
    return xmstring_escape_chars;
}

// Working buffers, kept between calls and only grown.
std::vector<wchar_t> wide_text;     // the whole text after "::"
std::vector<wchar_t> wide_segment;  // one segment with its escapes turned into characters
std::vector<char> segment_text;     // its multibyte text
std::vector<char> segment_tag;      // the multibyte tag

// Next unescaped special character at or after s: '"' always, and '#' and
// ':' too when look_for_directives; the terminating 0 when there is none. A
// backslash protects the character after it.
const wchar_t *scan_to_special(const wchar_t *s, bool look_for_directives)
{
    const wchar_t *e = escape_chars();
    for (; *s; ++s) {
        if (*s == e[ESC_BACKSLASH]) {
            if (!s[1]) break;
            ++s;
            continue;
        }
        if (*s == e[ESC_QUOTE]) return s;
        if (look_for_directives && (*s == e[ESC_HASH] || *s == e[ESC_COLON])) return s;
    }
    while (*s) ++s;
    return s;
}

// Converts the wide characters [begin, end) to multibyte text in out (always
// terminated), turning escapes into characters when asked. Text that does not
// convert leaves out empty.
void copy_wide_segment(const wchar_t *begin, const wchar_t *end, bool escapes, std::vector<char> &out)
{
    const wchar_t *e = escape_chars();
    const size_t count = static_cast<size_t>(end - begin);
    if (wide_segment.size() < count + 1) wide_segment.resize(count + 1);
    size_t n = 0;
    for (const wchar_t *p = begin; p < end; ++p) {
        wchar_t c = *p;
        if (escapes && c == e[ESC_BACKSLASH] && p + 1 < end) {
            c = *++p;
            if (c == e[ESC_n])
                c = e[ESC_NEWLINE];
            else if (c == e[ESC_t])
                c = e[ESC_TAB];
            else if (c == e[ESC_r])
                c = e[ESC_RETURN];
            else if (c == e[ESC_f])
                c = e[ESC_FORMFEED];
            else if (c == e[ESC_v])
                c = e[ESC_VTAB];
        }
        wide_segment[n++] = c;
    }
    wide_segment[n] = 0;
    // Room for every character at the locale's longest encoding, so that no
    // character is ever cut off.
    const size_t room = n * MB_CUR_MAX + 1;
    if (out.size() < room) out.resize(room);
    const size_t written = wcstombs(out.data(), wide_segment.data(), room);
    if (written == static_cast<size_t>(-1) || written >= room)
        out[0] = '\0';
    else
        out[written] = '\0';
}

void append_component(XmString *result, XmString component)
{
    XmString joined = XmStringConcat(*result, component);
    XmStringFree(*result);
    XmStringFree(component);
    *result = joined;
}

bool is_one_of(wchar_t c, std::initializer_list<escape_index> which)
{
    const wchar_t *e = escape_chars();
    for (escape_index i : which)
        if (c == e[i]) return true;
    return false;
}

// Reads a direction letter at *p, if there is one.
bool read_direction(const wchar_t *&p, XmStringDirection *direction)
{
    if (is_one_of(*p, {ESC_l, ESC_L})) {
        *direction = XmSTRING_DIRECTION_L_TO_R;
    } else if (is_one_of(*p, {ESC_r, ESC_R})) {
        *direction = XmSTRING_DIRECTION_R_TO_L;
    } else {
        return false;
    }
    ++p;
    return true;
}

// The segment language of text after "::".
XmString segmented_text_to_xmstring(const char *text)
{
    const wchar_t *e = escape_chars();
    XmString result = XmStringDirectionCreate(XmSTRING_DIRECTION_L_TO_R);
    XmStringDirection current = XmSTRING_DIRECTION_L_TO_R;

    const size_t count = mbstowcs(nullptr, text, 0);
    // Text that is not valid in the locale has no segments to read.
    if (count == static_cast<size_t>(-1)) return result;
    if (wide_text.size() < count + 1) wide_text.resize(count + 1);
    if (mbstowcs(wide_text.data(), text, count + 1) == static_cast<size_t>(-1)) return result;
    wide_text[count] = 0;

    const wchar_t *p = wide_text.data();
    while (*p) {
        XmStringDirection direction = XmSTRING_DIRECTION_L_TO_R;
        bool separator = false;
        const wchar_t *tag_begin = nullptr, *tag_end = nullptr;
        const wchar_t *text_begin = p, *text_end = p;
        bool at_end = false;

        const bool starts_special =
            is_one_of(p[0], {ESC_HASH, ESC_QUOTE, ESC_COLON}) ||
            (p[0] == e[ESC_BACKSLASH] && is_one_of(p[1], {ESC_HASH, ESC_QUOTE, ESC_COLON}));
        if (!starts_special) {
            // The whole rest is one segment's text.
            while (*p) ++p;
            text_end = p;
            at_end = true;
        } else {
            bool have_tag = false, have_colon = false;
            for (;;) {
                if (!*p) {
                    at_end = true;
                    break;
                }
                if (*p == e[ESC_HASH]) {
                    if (have_tag) break;  // the next segment starts at this '#'
                    have_tag = true;
                    tag_begin = ++p;
                    p = scan_to_special(p, true);
                    tag_end = p;
                    continue;
                }
                if (*p == e[ESC_COLON]) {
                    if (have_colon) break;  // the next segment starts at this ':'
                    have_colon = true;
                    ++p;
                    if (is_one_of(*p, {ESC_t, ESC_T, ESC_1}) || is_one_of(*p, {ESC_f, ESC_F, ESC_0})) {
                        separator = is_one_of(*p, {ESC_t, ESC_T, ESC_1});
                        ++p;
                        if (p[0] == e[ESC_COLON] && is_one_of(p[1], {ESC_l, ESC_L, ESC_r, ESC_R})) {
                            ++p;
                            read_direction(p, &direction);
                        }
                    } else {
                        // Any other character is left to be read next.
                        read_direction(p, &direction);
                    }
                    continue;
                }
                if (*p == e[ESC_QUOTE]) {
                    text_begin = ++p;
                    p = scan_to_special(p, false);
                    text_end = p;
                    if (*p) ++p;  // past the closing quote
                    at_end = !*p;
                    break;
                }
                // Anything else between directives is passed over; an escaped
                // character is not taken as a directive.
                if (*p == e[ESC_BACKSLASH] && p[1]) ++p;
                ++p;
            }
        }

        if (direction != current) {
            append_component(&result, XmStringDirectionCreate(direction));
            current = direction;
        }
        if (text_end > text_begin) {
            copy_wide_segment(text_begin, text_end, true, segment_text);
            const char *tag = "";
            if (tag_begin && tag_end > tag_begin) {
                copy_wide_segment(tag_begin, tag_end, false, segment_tag);
                tag = segment_tag.data();
            }
            if (segment_text[0])
                append_component(&result, XmStringCreate(segment_text.data(), const_cast<char *>(tag)));
        }
        if (separator) append_component(&result, XmStringSeparatorCreate());
        if (at_end) break;
    }
    return result;
}

XmString text_to_xmstring(const char *text)
{
    if (text[0] == ':' && text[1] == ':') return segmented_text_to_xmstring(text + 2);
    return XmStringCreateLtoR(const_cast<char *>(text), const_cast<char *>(XmSTRING_DEFAULT_CHARSET));
}

// End of the table item that starts at p: the next comma or newline outside
// double quotes and not escaped, or the end of the text.
const char *next_table_item(const char *p)
{
    const char *end = p + strlen(p);
    bool quoted = false;
    mblen(nullptr, 0);
    while (p < end) {
        if (*p == '\\') {
            ++p;  // the backslash and the character after it stay in the item
            if (p >= end) break;
        } else if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && (*p == ',' || *p == '\n')) {
            return p;
        }
        // Step over a whole multibyte character; a byte that starts none
        // counts as one character.
        const size_t rest = static_cast<size_t>(end - p);
        const int n = mblen(p, rest < MB_CUR_MAX ? rest : MB_CUR_MAX);
        p += n > 0 ? n : 1;
    }
    return end;
}

void warn_extra_arguments(Display *dpy, Cardinal *num_args, const char *name, const char *message)
{
    if (num_args && *num_args != 0)
        XtAppWarningMsg(XtDisplayToApplicationContext(dpy), name, "wrongParameters", "XtToolkitError", message,
                        nullptr, nullptr);
}

}  // namespace

Boolean cvtStringToXmString(Display *dpy, XrmValue *args, Cardinal *num_args, XrmValue *from, XrmValue *to,
                            XtPointer *converter_data)
{
    warn_extra_arguments(dpy, num_args, "cvtStringToXmString",
                         "String to XmString converter needs no extra arguments");
    const char *text = from && from->addr ? from->addr : "";
    XmString value = text_to_xmstring(text);

    if (!to->addr) {
        converted_xmstring = value;
        to->addr = reinterpret_cast<XPointer>(&converted_xmstring);
        to->size = sizeof(XmString);
        return True;
    }
    if (to->size >= sizeof(XmString)) {
        *reinterpret_cast<XmString *>(to->addr) = value;
        to->size = sizeof(XmString);
        return True;
    }
    to->size = sizeof(XmString);
    XtDisplayStringConversionWarning(dpy, const_cast<char *>(text), const_cast<char *>(XmRXmString));
    XmStringFree(value);
    return False;
}

Boolean cvtStringToXmStringTable(Display *dpy, XrmValue *args, Cardinal *num_args, XrmValue *from, XrmValue *to,
                                 XtPointer *converter_data)
{
    warn_extra_arguments(dpy, num_args, "cvtStringToXmStringTable",
                         "String to XmStringTable converter needs no extra arguments");
    const char *text = from && from->addr ? from->addr : "";

    std::vector<std::string> items;
    if (*text) {
        const char *p = text;
        for (;;) {
            const char *q = next_table_item(p);
            items.emplace_back(p, q);
            if (!*q) break;
            p = q + 1;
        }
    }

    XmString *table =
        reinterpret_cast<XmString *>(XtMalloc(static_cast<Cardinal>((items.size() + 1) * sizeof(XmString))));
    for (size_t i = 0; i < items.size(); ++i) {
        table[i] = nullptr;
        XrmValue item_from, item_to;
        item_from.addr = const_cast<char *>(items[i].c_str());
        item_from.size = static_cast<unsigned int>(items[i].size() + 1);
        item_to.addr = reinterpret_cast<XPointer>(&table[i]);
        item_to.size = sizeof(XmString);
        cvtStringToXmString(dpy, args, num_args, &item_from, &item_to, converter_data);
    }
    table[items.size()] = nullptr;

    if (!to->addr) {
        converted_xmstring_table = table;
        to->addr = reinterpret_cast<XPointer>(&converted_xmstring_table);
        to->size = sizeof(XmString *);
        return True;
    }
    if (to->size >= sizeof(XmString *)) {
        *reinterpret_cast<XmString **>(to->addr) = table;
        to->size = sizeof(XmString *);
        return True;
    }
    to->size = sizeof(XmString *);
    XtDisplayStringConversionWarning(dpy, const_cast<char *>(text), const_cast<char *>(XmRXmStringTable));
    for (size_t i = 0; i < items.size(); ++i) XmStringFree(table[i]);
    XtFree(reinterpret_cast<char *>(table));
    return False;
}

void free_xmstring_value(XtAppContext app, XrmValue *to, XtPointer converter_data, XrmValue *args,
                         Cardinal *num_args)
{
    if (to && to->addr) XmStringFree(*reinterpret_cast<XmString *>(to->addr));
}

void free_xmstring_table_value(XtAppContext app, XrmValue *to, XtPointer converter_data, XrmValue *args,
                               Cardinal *num_args)
{
    if (!to || !to->addr) return;
    XmString *table = *reinterpret_cast<XmString **>(to->addr);
    if (!table) return;
    for (XmString *s = table; *s; ++s) XmStringFree(*s);
    XtFree(reinterpret_cast<char *>(table));
}

void register_xmstring_converters(XtAppContext app)
{
    XtAppSetTypeConverter(app, XmRString, XmRXmString, cvtStringToXmString, nullptr, 0, XtCacheNone,
                          free_xmstring_value);
    XtAppSetTypeConverter(app, XmRString, XmRXmStringTable, cvtStringToXmStringTable, nullptr, 0, XtCacheNone,
                          free_xmstring_table_value);
}
