// Header keys as data: a reader lists the keys it knows in a table of rows,
// each naming the key, how it is matched and the small function that takes
// its value into the reader's record of what the header says. The first row
// that matches takes the line; a row without a function is a key known and
// left alone.
#pragma once

#include "common/strings.h"

#include <cstring>

// How a row's key is compared with the key of a header line.
enum key_match {
    KEY_IS,         // equal, without regard to case
    KEY_ENDS_WITH,  // the line's key ends with it, without regard to case
    KEY_EXACT       // equal, byte for byte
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
