// Header keys as data: a reader lists the keys it knows in a table of rows,
// each naming the key, how it is matched and the small function that takes
// its value into the reader's record of what the header says.
//
// Two ways of reading a header with one kind of table:
// - line by line (SMV, EDF, Bruker, MAR345): each line goes to the first row
//   whose key matches the line's own key (take_header_key); a row without a
//   function is a key known and left alone;
// - by search (the mini-CBF comment lines, the HDF5 object listing): each
//   row, in the table's order, looks for its key anywhere in the text and
//   hands its function the text after it (take_found_keys). Where several
//   rows name one value, the first that gives an acceptable one keeps it: the
//   function leaves a value already taken alone.
#pragma once

#include "common/strings.h"

#include <cstring>
#include <strings.h>

// How a row's key is compared with the key of a header line.
enum key_match {
    KEY_IS,         // equal, without regard to case
    KEY_ENDS_WITH,  // the line's key ends with it, without regard to case
    KEY_EXACT,      // equal, byte for byte
    // Searched keys:
    KEY_FOUND,    // the text right after the key's first place, any case
    KEY_ASSIGNED  // the text after the '=' of the first line where the key,
                  // any case, is followed by one on its own line
};

template <typename Keys> struct key_row {
    key_match match;
    const char *key;
    void (*take)(Keys &, const char *value, const char *line);
};

inline bool key_row_matches(key_match match, const char *row_key, const char *key)
{
    switch (match) {
    case KEY_IS: return equals_nocase(key, row_key);
    case KEY_ENDS_WITH: return ends_with_nocase(key, row_key);
    case KEY_EXACT: return strcmp(key, row_key) == 0;
    case KEY_FOUND:
    case KEY_ASSIGNED: return false;  // searched, never a line's key
    }
    return false;
}

// Hands one header line to the first row of table that matches its key.
// true when a row matched (whether or not it takes the value).
template <typename Keys, size_t N>
bool take_header_key(const key_row<Keys> (&table)[N], Keys &k, const char *key, const char *value,
                     const char *line)
{
    for (const key_row<Keys> &row : table) {
        if (!key_row_matches(row.match, row.key, key)) continue;
        if (row.take) row.take(k, value, line);
        return true;
    }
    return false;
}

// Where a searched row's value starts in text, or null when the key is not
// there (for KEY_ASSIGNED: not on a line with an '=' after it).
inline const char *found_key_value(key_match match, const char *row_key, const char *text)
{
    const size_t length = strlen(row_key);
    for (const char *p = text; p && *p;) {
        const char *hit = strcasestr(p, row_key);
        if (!hit) return nullptr;
        const char *after = hit + length;
        if (match == KEY_FOUND) return after;
        if (match != KEY_ASSIGNED) return nullptr;
        const char *q = after;
        while (*q && *q != '=' && *q != '\n') q++;
        if (*q == '=') return q + 1;
        p = after;  // no '=' on this line: the key's next place
    }
    return nullptr;
}

// Hands each row whose key text holds the text after it, rows in order; the
// row's function gets the whole text as its line.
template <typename Keys, size_t N> void take_found_keys(const key_row<Keys> (&table)[N], Keys &k, const char *text)
{
    if (!text) return;
    for (const key_row<Keys> &row : table) {
        if (!row.take) continue;
        if (const char *value = found_key_value(row.match, row.key, text)) row.take(k, value, text);
    }
}
