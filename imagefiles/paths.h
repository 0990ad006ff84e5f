// Series names, paths and header lines: the small string operations that the
// readers, the loader and the windows share.
//
// Every operation works on zero-terminated byte strings. Those that may lengthen
// a caller's buffer (a stepped frame number gains a digit, "~" becomes a home
// directory) take the buffer's capacity and never write past it; when the result
// would not fit they leave the buffer as it was and return 0. Operations that can
// only shorten a string work in place without a capacity. Each in-place function
// also has a form for a fixed char array that passes the array's size itself.
//
// White space is the plain ASCII set: blank, tab, newline, vertical tab, form
// feed and carriage return; digits are 0 to 9.
#pragma once

#include <cstddef>

// ---- Series names --------------------------------------------------------

// Replaces name by the name of the frame step frames further on (back for a
// negative step): lyso_1_0001.img -> lyso_1_0002.img, image.0009.gz ->
// image.0010.gz, frame_99.cbf -> frame_100.cbf. Frame numbers stop at 0.
// Returns 1 when the name was rebuilt (also when it came out the same), 0 when
// it is null or empty or the new name would not fit in cap bytes.
int step_series_filename(char *name, size_t cap, int step);

// 1 for an all-digit extension, with an optional leading "." and optionally
// followed by exactly ".Z", ".gz", ".bz" or ".bz2" (.0001, 12, .0001.gz); else 0.
int is_numeric_extension(const char *text);

// Adds step to the decimal number at the start of digits, stops at 0 and
// rewrites it zero-padded to its previous length (0009 + 1 -> 0010, 99 + 1 ->
// 100). Returns 0 when the result would not fit in cap bytes (digits unchanged).
int step_number_string(char *digits, size_t cap, int step);

// Puts into destination the last run of digits of text, ignoring the "2" of a
// final ".bz2" (abc12def34 -> 34, x.12.bz2 -> 12); empty when there is none.
// Cut to cap - 1 characters.
void last_number_in_string(char *destination, size_t cap, const char *text);

// Steps the last number inside an extension (a final ".bz2" set aside):
// .0001 -> .0002, .h5.bz2 -> .h6.bz2. Returns 1 when a number was stepped, 0
// when the extension holds none or the result would not fit (unchanged).
int step_extension_number(char *extension, size_t cap, int step);

// Frame number of a file name: the last digit before the last "." and at most
// three digits directly before it (data_0012.img -> 12, x_123456.img -> 3456);
// -1 for a null or empty name, a name without "." or without such a digit.
int frame_number_of_name(const char *name);

// ---- Paths ---------------------------------------------------------------

// Directory part of path: "." for a null or empty path or one without "/", "/"
// when the last "/" is the first character, otherwise what precedes the last
// "/". The text lives in one buffer that the next call overwrites.
const char *path_dirname(const char *path);

// In place: collapses runs of "/", drops white space around the whole path and
// cuts it at its last "/" (/data/img/x.img -> /data/img, "/" stays "/"); a path
// without "/" becomes empty. Blanks inside directory names are kept.
void dirname_in_place(char *path);

// In place: keeps what follows the last "/".
void basename_in_place(char *path);

// In place: keeps what follows the last "/", cut at its first "." (/d/image.0001.gz -> image).
void basename_no_ext(char *path);

// In place: sets aside a final ".Z", ".gz", ".bz" or ".bz2" and keeps what
// follows the last "." (x.img.gz -> img); empty when there is no "." or what
// follows it contains a "/".
void file_extension(char *name);

// In place: every run of "/" becomes one "/".
void collapse_slashes(char *path);

// In place: "~" and "~/rest" from HOME, "~user" and "~user/rest" from the
// password database (followed by "/" when nothing follows the user name). An
// unknown user prints "Unknown user: %s" on standard error. Returns 1 when the
// path was expanded, 0 when it was left as it is (no "~", unknown user, no home
// directory, or the result would not fit in cap bytes).
int expand_tilde(char *path, size_t cap);

// 1 when path names a directory (stat succeeds and says so), else 0.
int is_directory(const char *path);

// As is_directory after expanding a leading "~" and removing the file list's
// type marks: a final "*", then a final "@" (both in place).
int is_directory_path(char *path, size_t cap);

// ---- Strings and header lines --------------------------------------------

// Copies text in lower case into destination[cap] (cut to fit); returns destination.
char *lowercase_copy(char *destination, size_t cap, const char *text);

// In place: removes every white-space character.
void strip_blanks(char *text);

// In place: removes white space from the end, never the first character.
void trim_trailing_blanks(char *text);

// 1 when text holds only white space (also when empty), else 0.
int is_blank_string(const char *text);

// In place: removes leading white space, then trailing blanks (" " only).
void trim_value(char *text);

// destination[cap] receives source with every occurrence of old (left to
// right, without overlaps) replaced by new_text; an empty old copies source.
// Returns 1 when the whole result fitted, 0 when it had to be cut.
int replace_into_buffer(const char *source, const char *old, const char *new_text, char *destination, size_t cap);

// Splits an SMV or EDF header entry "KEY = value;" into the key (white space
// left out) and the trimmed value up to ";", newline or end. Key and value are
// cut to their capacities. Returns 0, or -1 for a null line (both emptied).
int parse_header_keyval(const char *line, char *key, size_t key_cap, char *value, size_t value_cap);

// Splits a MAR345 header line "KEYWORD value" at the first white space; the
// value is the trimmed rest of the line. Returns 0, or -1 for a null line.
int parse_header_word(const char *line, char *key, size_t key_cap, char *value, size_t value_cap);

// ---- Forms for fixed char arrays -------------------------------------------

template <size_t N> inline int step_series_filename(char (&name)[N], int step)
{
    return step_series_filename(name, N, step);
}
template <size_t N> inline int step_number_string(char (&digits)[N], int step)
{
    return step_number_string(digits, N, step);
}
template <size_t N> inline int step_extension_number(char (&extension)[N], int step)
{
    return step_extension_number(extension, N, step);
}
template <size_t N> inline void last_number_in_string(char (&destination)[N], const char *text)
{
    last_number_in_string(destination, N, text);
}
template <size_t N> inline int expand_tilde(char (&path)[N]) { return expand_tilde(path, N); }
template <size_t N> inline int is_directory_path(char (&path)[N]) { return is_directory_path(path, N); }
template <size_t N> inline char *lowercase_copy(char (&destination)[N], const char *text)
{
    return lowercase_copy(destination, N, text);
}
template <size_t N>
inline int replace_into_buffer(const char *source, const char *old, const char *new_text, char (&destination)[N])
{
    return replace_into_buffer(source, old, new_text, destination, N);
}
template <size_t K, size_t V> inline int parse_header_keyval(const char *line, char (&key)[K], char (&value)[V])
{
    return parse_header_keyval(line, key, K, value, V);
}
template <size_t K, size_t V> inline int parse_header_word(const char *line, char (&key)[K], char (&value)[V])
{
    return parse_header_word(line, key, K, value, V);
}
