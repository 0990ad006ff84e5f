// Series names, paths and header lines. The work is done on std::string copies
// and written back only when the result fits the caller's buffer.
#include "imagefiles/paths.h"

#include "common/safety.h"
#include "common/strings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The plain ASCII classes, independent of the locale and safe for bytes above 127.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes s into buf[cap] when it fits whole; otherwise leaves buf alone.
int store_if_fits(char *buf, size_t cap, const std::string &s)
{
    if (!buf || s.size() + 1 > cap) return 0;
    memcpy(buf, s.c_str(), s.size() + 1);
    return 1;
}

// Writes s into a buffer that is known to hold at least s.size() + 1 bytes
// (the string came from that buffer and only got shorter).
void store_shorter(char *buf, const std::string &s) { memcpy(buf, s.c_str(), s.size() + 1); }

// Position and length of the last run of digits, scanning from the start and
// stopping where the rest is exactly ".bz2"; length 0 when there is none.
void last_digit_run(const std::string &text, size_t *start, size_t *length)
{
    *start = 0;
    *length = 0;
    size_t run_start = 0;
    bool in_run = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, std::string::npos, ".bz2") == 0) break;
        if (is_digit(text[i])) {
            if (!in_run) run_start = i;
            in_run = true;
            *start = run_start;
            *length = i - run_start + 1;
        } else {
            in_run = false;
        }
    }
}

// The stepped form of a digit string (see step_number_string).
std::string stepped_number(const std::string &digits, int step)
{
    if (digits.empty()) return digits;
    const char *text = digits.c_str();
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text) value = -9999;  // nothing readable
    long long result;
    if (__builtin_add_overflow(value, static_cast<long long>(step), &result)) result = step > 0 ? LLONG_MAX : 0;
    if (result < 0) result = 0;
    return string_printf("%0*lld", static_cast<int>(digits.size()), result);
}

// The stepped form of an extension; *stepped tells whether it held a number.
std::string stepped_extension(const std::string &extension, int step, bool *stepped)
{
    std::string rest = extension;
    std::string set_aside;
    if (rest.size() > 3 && ends_with(rest, ".bz2")) {
        set_aside = ".bz2";
        rest.resize(rest.size() - 4);
    }
    size_t start, length;
    last_digit_run(rest, &start, &length);
    if (length == 0) {
        *stepped = false;
        return extension;
    }
    *stepped = true;
    return rest.substr(0, start) + stepped_number(rest.substr(start, length), step) + rest.substr(start + length) +
           set_aside;
}

bool is_mar_plate_extension(const std::string &ext)
{
    static const char *const plates[] = {".mar1200", ".mar1600", ".mar1800", ".mar2000",
                                         ".mar2300", ".mar2400", ".mar3000", ".mar3450"};
    for (const char *p : plates)
        if (ext == p) return true;
    return false;
}

// Home directory of the user running the viewer, for "~" when HOME is unset.
const char *own_home_directory()
{
    const char *home = getenv("HOME");
    if (home && *home) return home;
    const struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : nullptr;
}

std::string trimmed_value(const std::string &text)
{
    size_t begin = 0;
    while (begin < text.size() && is_white(text[begin])) begin++;
    size_t end = text.size();
    while (end > begin && text[end - 1] == ' ') end--;
    return text.substr(begin, end - begin);
}

}  // namespace

// ---- Series names --------------------------------------------------------

int is_numeric_extension(const char *text)
{
    if (!text || strlen(text) < 2) return 0;
    const char *p = text;
    if (*p == '.') p++;
    if (!is_digit(*p)) return 0;
    while (is_digit(*p)) p++;
    if (*p == '\0') return 1;
    return strcmp(p, ".Z") == 0 || strcmp(p, ".gz") == 0 || strcmp(p, ".bz") == 0 || strcmp(p, ".bz2") == 0;
}

int step_number_string(char *digits, size_t cap, int step)
{
    if (!digits || cap == 0) return 0;
    std::string text(digits, strnlen(digits, cap));
    if (text.empty()) return 1;
    return store_if_fits(digits, cap, stepped_number(text, step));
}

void last_number_in_string(char *destination, size_t cap, const char *text)
{
    if (!destination || cap == 0) return;
    destination[0] = '\0';
    if (!text) return;
    std::string s(text);
    size_t start, length;
    last_digit_run(s, &start, &length);
    copy_bounded(destination, cap, s.substr(start, length).c_str());
}

int step_extension_number(char *extension, size_t cap, int step)
{
    if (!extension || cap == 0) return 0;
    std::string text(extension, strnlen(extension, cap));
    bool stepped = false;
    std::string result = stepped_extension(text, step, &stepped);
    if (!stepped) return 0;
    return store_if_fits(extension, cap, result);
}

namespace {

// Endings of formats that hold many frames in one file: a digit in them
// names the format, never a frame of a series.
bool is_container_extension(const std::string &extension)
{
    std::string core = extension;
    for (const char *compression : {".bz2", ".bz", ".gz", ".Z"})
        if (core.size() > strlen(compression) && ends_with(core, compression)) {
            core.resize(core.size() - strlen(compression));
            break;
        }
    for (char &c : core) c = char(tolower(static_cast<unsigned char>(c)));
    static const char *const containers[] = {".h5", ".hdf5", ".nxs", ".nx5", ".mrc", ".mrcs"};
    for (const char *c : containers)
        if (core == c) return true;
    return false;
}

}  // namespace

int step_series_filename(char *name, size_t cap, int step)
{
    if (!name || cap == 0 || name[0] == '\0') return 0;
    std::string rest(name, strnlen(name, cap));
    // The frame number belongs to the file's own name: the folders above it
    // stay as they are, whatever digits they hold.
    std::string folder;
    const size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
        folder = rest.substr(0, slash + 1);
        rest.erase(0, slash + 1);
    }

    // Extension: from the last "." of the file's name.
    std::string extension;
    size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        extension = rest.substr(dot);
        rest.resize(dot);
    }
    // HDF5 series keep their number before the ".h5" / ".hdf5" ending.
    if (rest.size() > 4 && ends_with(rest, ".hdf5")) {
        extension = ".hdf5" + extension;
        rest.resize(rest.size() - 5);
    }
    if (rest.size() > 2 && ends_with(rest, ".h5")) {
        extension = ".h5" + extension;
        rest.resize(rest.size() - 3);
    }

    // body + number + tail: the number is the run of digits ending at the last digit.
    size_t last_digit = rest.find_last_of("0123456789");
    std::string body = rest, number, tail;
    if (last_digit != std::string::npos) {
        size_t first = last_digit;
        while (first > 0 && is_digit(rest[first - 1])) first--;
        body = rest.substr(0, first);
        number = rest.substr(first, last_digit + 1 - first);
        tail = rest.substr(last_digit + 1);
    }

    bool stepped = false;
    if (is_numeric_extension(extension.c_str())) {
        extension = stepped_extension(extension, step, &stepped);
    } else {
        if (number.empty() && !is_mar_plate_extension(extension) && !is_container_extension(extension))
            extension = stepped_extension(extension, step, &stepped);
        number = stepped_number(number, step);
    }
    return store_if_fits(name, cap, folder + body + number + tail + extension);
}

int frame_number_of_name(const char *name)
{
    if (!name || name[0] == '\0') return -1;
    // Only the file's own name counts, not the folders above it.
    const char *slash = strrchr(name, '/');
    const char *own = slash ? slash + 1 : name;
    std::string s(own, strnlen(own, 255));
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || dot == 0) return -1;
    size_t last = s.find_last_of("0123456789", dot - 1);
    if (last == std::string::npos) return -1;
    size_t first = last;
    while (first > 0 && last - first < 3 && is_digit(s[first - 1])) first--;
    return atoi(s.substr(first, last + 1 - first).c_str());
}

// ---- Paths ---------------------------------------------------------------

const char *path_dirname(const char *path)
{
    static std::string result;
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash)
        result = ".";
    else if (slash == path)
        result = "/";
    else
        result.assign(path, static_cast<size_t>(slash - path));
    return result.c_str();
}

void collapse_slashes(char *path)
{
    if (!path || strlen(path) < 2) return;
    char *out = path;
    for (const char *in = path; *in; in++) {
        if (*in == '/' && out > path && out[-1] == '/') continue;
        *out++ = *in;
    }
    *out = '\0';
}

void dirname_in_place(char *path)
{
    if (!path) return;
    collapse_slashes(path);
    // White space around the whole path (as typed into a field) goes; blanks
    // inside directory names are part of those names and stay.
    std::string s(path);
    size_t begin = 0, end = s.size();
    while (begin < end && is_white(s[begin])) begin++;
    while (end > begin && is_white(s[end - 1])) end--;
    s = s.substr(begin, end - begin);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos)
        s.clear();
    else if (slash == 0)
        s = "/";
    else
        s.resize(slash);
    store_shorter(path, s);
}

void basename_in_place(char *path)
{
    if (!path) return;
    const char *slash = strrchr(path, '/');
    if (slash) memmove(path, slash + 1, strlen(slash + 1) + 1);
}

void basename_no_ext(char *path)
{
    if (!path) return;
    basename_in_place(path);
    char *dot = strchr(path, '.');
    if (dot) *dot = '\0';
}

void file_extension(char *name)
{
    if (!name) return;
    std::string s(name);
    // Each compression ending counts only at the very end of the name, so a
    // directory such as "x.gz_old" does not cut the name short.
    if (s.size() > 2 && ends_with(s, ".Z")) s.resize(s.size() - 2);
    if (s.size() > 3 && ends_with(s, ".gz")) s.resize(s.size() - 3);
    if (s.size() >= 4 && ends_with(s, ".bz")) s.resize(s.size() - 3);
    if (s.size() > 4 && ends_with(s, ".bz2")) s.resize(s.size() - 4);
    size_t dot = s.rfind('.');
    std::string extension;
    if (dot != std::string::npos) {
        extension = s.substr(dot + 1);
        if (extension.find('/') != std::string::npos) extension.clear();
    }
    store_shorter(name, extension);
}

int expand_tilde(char *path, size_t cap)
{
    if (!path || cap == 0 || path[0] != '~') return 0;
    std::string s(path, strnlen(path, cap));
    std::string expanded;
    if (s.size() == 1 || s[1] == '/') {
        const char *home = own_home_directory();
        if (!home) return 0;
        expanded = std::string(home) + s.substr(1);
    } else {
        size_t slash = s.find('/');
        std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const struct passwd *pw = user.size() <= 127 ? getpwnam(user.c_str()) : nullptr;
        if (!pw || !pw->pw_dir) {
            fprintf(stderr, "Unknown user: %s", user.c_str());
            return 0;
        }
        expanded = std::string(pw->pw_dir) + "/";
        if (slash != std::string::npos) expanded += s.substr(slash + 1);
    }
    if (!store_if_fits(path, cap, expanded)) {
        fprintf(stderr, "Warning: path too long after expanding \"~\", left as it is: %s\n", s.c_str());
        return 0;
    }
    return 1;
}

int is_directory(const char *path)
{
    struct stat st;
    if (!path || path[0] == '\0' || stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int is_directory_path(char *path, size_t cap)
{
    if (!path || cap == 0 || path[0] == '\0') return 0;
    if (path[0] == '~') expand_tilde(path, cap);
    size_t n = strnlen(path, cap);
    // Type marks of the file list: "*" for executables, "@" for links.
    if (n > 1 && path[n - 1] == '*') path[--n] = '\0';
    if (n > 1 && path[n - 1] == '@') path[--n] = '\0';
    return is_directory(path);
}

// ---- Strings and header lines --------------------------------------------

char *lowercase_copy(char *destination, size_t cap, const char *text)
{
    if (!destination || cap == 0) return destination;
    size_t n = 0;
    if (text) {
        for (; text[n] && n + 1 < cap; n++) {
            char c = text[n];
            destination[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    destination[n] = '\0';
    return destination;
}

void strip_blanks(char *text)
{
    if (!text) return;
    char *out = text;
    for (const char *in = text; *in; in++)
        if (!is_white(*in)) *out++ = *in;
    *out = '\0';
}

void trim_trailing_blanks(char *text)
{
    if (!text) {
        fprintf(stderr, "WARNING: str=NULL\n");
        return;
    }
    size_t n = strlen(text);
    while (n > 1 && is_white(text[n - 1])) text[--n] = '\0';
}

int is_blank_string(const char *text)
{
    if (!text) {
        fprintf(stderr, "Error: s1 = NULL.\n");
        return 0;
    }
    for (; *text; text++)
        if (!is_white(*text)) return 0;
    return 1;
}

void trim_value(char *text)
{
    if (!text) return;
    store_shorter(text, trimmed_value(text));
}

int replace_into_buffer(const char *source, const char *old, const char *new_text, char *destination, size_t cap)
{
    if (!destination || cap == 0) return 0;
    std::string result;
    if (source) {
        std::string s(source);
        if (!old || old[0] == '\0') {
            result = s;
        } else {
            size_t old_len = strlen(old);
            size_t from = 0, at;
            while ((at = s.find(old, from)) != std::string::npos) {
                result.append(s, from, at - from);
                if (new_text) result += new_text;
                from = at + old_len;
            }
            result.append(s, from, std::string::npos);
        }
    }
    size_t written = copy_bounded(destination, cap, result.c_str());
    return written == result.size() ? 1 : 0;
}

int parse_header_keyval(const char *line, char *key, size_t key_cap, char *value, size_t value_cap)
{
    if (key && key_cap) key[0] = '\0';
    if (value && value_cap) value[0] = '\0';
    if (!line) return -1;
    const char *eq = strchr(line, '=');
    std::string k(line, eq ? static_cast<size_t>(eq - line) : strlen(line));
    std::string packed;
    for (char c : k)
        if (!is_white(c)) packed += c;
    if (key) copy_bounded(key, key_cap, packed.c_str());
    if (eq) {
        const char *v = eq + 1;
        size_t n = strcspn(v, ";\n");
        if (value) copy_bounded(value, value_cap, trimmed_value(std::string(v, n)).c_str());
    }
    return 0;
}

int parse_header_word(const char *line, char *key, size_t key_cap, char *value, size_t value_cap)
{
    if (key && key_cap) key[0] = '\0';
    if (value && value_cap) value[0] = '\0';
    if (!line) return -1;
    const char *p = line;
    while (*p && !is_white(*p)) p++;
    if (key) copy_bounded(key, key_cap, std::string(line, static_cast<size_t>(p - line)).c_str());
    while (*p && *p != '\n' && is_white(*p)) p++;
    size_t n = strcspn(p, "\n");
    if (value) copy_bounded(value, value_cap, trimmed_value(std::string(p, n)).c_str());
    return 0;
}
