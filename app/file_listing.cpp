// The Load window's file listing: the directory and pattern fields turned
// into the list's items, and the start-up directory and pattern.
#include "app/file_listing.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/strings.h"
#include "imagefiles/paths.h"
#include "windows/load_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/List.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

// Turns the directory and pattern typed in the Load window into a sorted list of names, and
// remembers that list so that positions and names can be mapped to each other. list_files tidies
// the typed text, stores it in listing_dir and listing_pattern, and calls list_directory_items,
// which picks one of two scanners, sorts the entries and adds the marks "/" and "@". The items
// then go into the list widget and into shown_items, from which listed_item and listed_position
// answer. The start-up path, init_file_window, only fills the two fields and then takes the same
// route.
std::string listing_dir, listing_pattern;
// 1 when entry types in the directory can be relied on, which selects fastscandir; any other value
// selects standard_scandir and is set to 0 there.
int fast_scan_ok = 0;
// The directory fast_scan_ok was worked out for; listing it again skips the extra pass over its
// entries.
std::string fast_scan_checked_dir;

namespace {

// Unlike isspace, this takes a plain char with a negative value and does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_name_digit(char c) { return c >= '0' && c <= '9'; }

// The items as last put into the list, and where each first stands.
std::vector<std::string> shown_items;
std::unordered_map<std::string, int> shown_positions;
// Cleared by list_files whenever shown_items changes; listed_position then rebuilds the map on its
// first use, so a listing nobody searches costs no map.
bool positions_known = false;

// Compares two digit runs by value, however long: leading zeros skipped,
// then the longer run is the larger number, then digit by digit.
int compare_digit_runs(const char *a, size_t a_len, const char *b, size_t b_len)
{
    while (a_len > 0 && *a == '0') a++, a_len--;
    while (b_len > 0 && *b == '0') b++, b_len--;
    // With the zeros gone, length decides: "007" against "12" is one digit against two, so 7 comes
    // first. No number is built, so long runs cannot overflow.
    if (a_len != b_len) return a_len < b_len ? -1 : 1;
    for (size_t i = 0; i < a_len; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Orders names with their digit runs taken as numbers, so "img_2" comes before "img_10".
int natural_compare(const std::string &sa, const std::string &sb)
{
    const char *a = sa.c_str(), *b = sb.c_str();
    size_t i = 0, j = 0;
    for (;;) {
        if (is_name_digit(a[i]) && is_name_digit(b[j])) {
            size_t ie = i, je = j;
            while (is_name_digit(a[ie])) ie++;
            while (is_name_digit(b[je])) je++;
            const int c = compare_digit_runs(a + i, ie - i, b + j, je - j);
            if (c != 0) return c;
            // The runs may differ in length although equal in value, as "01" and "1", so each
            // index moves to the end of its own run.
            i = ie;
            j = je;
            continue;
        }
        // Signed characters: bytes above 127 come before plain ASCII; the
        // end of a name counts as 0.
        const signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        // Names such as "a01" and "a1" also end here as equal, which is why sort_listing needs a
        // further tie-break.
        if (ca == 0) return 0;
        i++;
        j++;
    }
}

// The order of the listing_kind values decides which group stands first in the list; reordering
// them moves whole groups.
int compare_kinds(const listing_entry &a, const listing_entry &b)
{
    return a.kind == b.kind ? 0 : a.kind < b.kind ? -1 : 1;
}

// Whole seconds only, so frames written within one second tie and are ordered by name in
// sort_listing.
int64_t mtime_of(const struct stat &st) { return int64_t(st.st_mtime); }

// The modification time of a path, following a link (that of the link
// itself when it leads nowhere); 0 when neither can be read.
int64_t mtime_of_path(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0) return mtime_of(st);
    return 0;
}

// Adds a slash only where one is missing: "/data" and "./" with "a" give "/data/a" and "./a". An
// empty directory gives the bare name.
std::string joined(const std::string &dir, const char *name)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

bool dot_or_dot_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `visit` on every entry of a directory; false (errno set) when the
// directory cannot be opened or its reading fails part way.
template <typename Visit> bool each_entry(const std::string &dir, Visit visit)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    for (;;) {
        errno = 0;  // readdir tells its end from a failure only through errno
        const struct dirent *e = readdir(d);
        if (!e) break;
        // The visitor may call stat and leave errno set, so errno has to be cleared on every round
        // and not just once before the loop.
        visit(e);
    }
    // closedir may overwrite errno, and list_directory_items still needs the reason of the failure
    // for its message.
    const int failed = errno;
    closedir(d);
    errno = failed;
    return failed == 0;
}

// Refills the list with the items: the first item replaces what stood last,
// so the list is never empty in between. Each shows its name as the list's
// font of Latin-1 can (latin1_text); what a pick names is the item as listed
// (listed_item), never the text shown.
void fill_list(const std::vector<std::string> &items)
{
    std::vector<XmString> strings;
    strings.reserve(items.size());
    for (const std::string &s : items)
        strings.push_back(XmStringCreateLocalized(const_cast<char *>(latin1_text(s).c_str())));
    int old_count = 0;
    XtVaGetValues(fc_list, XmNitemCount, &old_count, nullptr);
    const int n = int(strings.size());
    if (old_count == 0 || n == 0) {
        if (n) XmListAddItems(fc_list, strings.data(), n, 1);
    } else {
        // With 5 old items and 3 new ones, this deletes the first 4, the fifth is replaced by the
        // first new item, and the other two are added from position 2.
        if (old_count > 1) XmListDeleteItemsPos(fc_list, old_count - 1, 1);
        XmListReplaceItemsPos(fc_list, strings.data(), 1, 1);
        if (n > 1) XmListAddItems(fc_list, strings.data() + 1, n - 1, 2);
    }
    // The list widget keeps its own copies of the strings, so these are freed here.
    for (XmString s : strings) XmStringFree(s);
}

}  // namespace

// ---- Patterns ----

std::vector<std::string> listing_pattern_words(const std::string &pattern)
{
    // Blanks always separate words and there is no quoting, so a single pattern cannot contain a
    // space. Blank text gives no words.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < pattern.size()) {
        while (i < pattern.size() && (pattern[i] == ' ' || pattern[i] == '\t' || pattern[i] == '\n')) i++;
        size_t e = i;
        while (e < pattern.size() && pattern[e] != ' ' && pattern[e] != '\t' && pattern[e] != '\n') e++;
        if (e > i) words.push_back(pattern.substr(i, e - i));
        i = e;
    }
    return words;
}

std::string expand_compressed_patterns(const std::string &pattern)
{
    std::string out;
    for (const std::string &w : listing_pattern_words(pattern)) {
        if (!out.empty()) out += ' ';
        const size_t z = w.find(".Z");
        if (z != std::string::npos && z + 2 == w.size()) {
            out += w;
            continue;
        }
        out += w + " " + w + ".Z " + w + ".gz " + w + ".bz " + w + ".bz2";
    }
    return out;
}

// One matching word is enough, and no words match nothing. FNM_PERIOD keeps "*" from matching
// names that begin with a dot; ".*" does match them.
bool matches_listing_pattern(const char *name, const std::vector<std::string> &words)
{
    for (const std::string &w : words)
        if (fnmatch(w.c_str(), name, FNM_PERIOD) == 0) return true;
    return false;
}

// ---- Order ----

int compare_by_name(const listing_entry &a, const listing_entry &b)
{
    const int k = compare_kinds(a, b);
    return k != 0 ? k : natural_compare(a.name, b.name);
}

// Newer entries come first within a kind, so the larger time gives -1.
int compare_by_time(const listing_entry &a, const listing_entry &b)
{
    const int k = compare_kinds(a, b);
    if (k != 0) return k;
    return a.mtime == b.mtime ? 0 : a.mtime > b.mtime ? -1 : 1;
}

void sort_listing(std::vector<listing_entry> &entries, bool alphabetical)
{
    if (alphabetical) {
        // std::sort does not keep the order of equal elements, so the plain name settles ties and
        // the result does not depend on the order the directory was read in.
        std::sort(entries.begin(), entries.end(), [](const listing_entry &a, const listing_entry &b) {
            const int c = compare_by_name(a, b);
            return c != 0 ? c < 0 : a.name < b.name;
        });
    } else {
        // Within one second, the later frame of a series first, as across seconds.
        std::sort(entries.begin(), entries.end(), [](const listing_entry &a, const listing_entry &b) {
            const int c = compare_by_time(a, b);
            if (c != 0) return c < 0;
            const int n = natural_compare(a.name, b.name);
            return n != 0 ? n > 0 : a.name > b.name;
        });
    }
}

// ---- Scans ----

int entry_types_reliable(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return 0;  // the scan that follows says why
    int reliable = 1;
    // Names beginning with a dot are passed over because fastscandir drops them as well.
    while (const struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // An entry that names its type is taken at its word; one that does
        // not must not be a directory.
        if (e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        // One directory without a type is enough to reject the fast scan, which would treat it as
        // a file and hold it to the pattern.
        if (lstat(joined(dir, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            reliable = 0;
            break;
        }
    }
    closedir(d);
    return reliable;
}

// Classifies entries by d_type alone, without a stat for each, and reads times only when the order
// needs them. Returns the number of entries, or -1 with errno set.
int fastscandir(const std::string &dir, const std::vector<std::string> &words, bool by_time,
                std::vector<listing_entry> &out)
{
    out.clear();
    const bool read = each_entry(dir, [&](const struct dirent *e) {
        if (e->d_name[0] == '.') return;
        listing_kind kind = e->d_type == DT_DIR   ? LISTED_DIRECTORY
                            : e->d_type == DT_LNK ? LISTED_LINK
                                                  : LISTED_FILE;
        // Links are kept whatever the pattern, since d_type does not tell whether they lead to a
        // directory.
        if (kind == LISTED_FILE && !matches_listing_pattern(e->d_name, words)) return;
        out.push_back({e->d_name, kind, 0});
    });
    if (!read) return -1;
    if (by_time)
        for (listing_entry &e : out) e.mtime = mtime_of_path(joined(dir, e.name.c_str()));
    return int(std::min<size_t>(out.size(), INT_MAX));
}

// Uses stat on every entry, which follows links, so a link to a directory is listed as a directory
// and LISTED_LINK does not occur here. An entry stat cannot follow, such as a dangling link, is
// reported on stderr and left out.
int standard_scandir(const std::string &dir, const std::vector<std::string> &words,
                     std::vector<listing_entry> &out)
{
    out.clear();
    const bool read = each_entry(dir, [&](const struct dirent *e) {
        if (dot_or_dot_dot(e->d_name)) return;  // the list has its own "../"
        const std::string path = joined(dir, e->d_name);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            perror(path.c_str());
            return;
        }
        const bool directory = S_ISDIR(st.st_mode);
        // Directories skip the pattern so that the user can always move into them, except those
        // with a leading dot, which need a pattern such as ".*".
        if (!(directory && e->d_name[0] != '.') && !matches_listing_pattern(e->d_name, words)) return;
        out.push_back({e->d_name, directory ? LISTED_DIRECTORY : LISTED_FILE, mtime_of(st)});
    });
    if (!read) return -1;
    return int(std::min<size_t>(out.size(), INT_MAX));
}

std::vector<std::string> list_directory_items(bool alphabetical)
{
    // This item is there even when the directory cannot be read, so there is still a way up.
    std::vector<std::string> items = {"../"};
    if (!use_scandir && listing_dir != fast_scan_checked_dir) {
        fast_scan_checked_dir = listing_dir;
        fast_scan_ok = entry_types_reliable(listing_dir);
    }
    const std::vector<std::string> words = listing_pattern_words(listing_pattern);
    std::vector<listing_entry> entries;
    int n;
    if (fast_scan_ok == 1) {
        if (verbose_mode) fprintf(stderr, "Using fastscandir\n");
        n = fastscandir(listing_dir, words, !alphabetical, entries);
    } else {
        fast_scan_ok = 0;
        if (verbose_mode) fprintf(stderr, "Using scandir\n");
        n = standard_scandir(listing_dir, words, entries);
    }
    if (n < 0) {
        const std::string text = "Can not read directory " + listing_dir + ": " + strerror(errno);
        post_message(text.c_str());
        return items;
    }
    sort_listing(entries, alphabetical);
    // The cut comes after the sort, so what is dropped is the tail of the chosen order and not
    // whatever the directory returned last.
    const size_t shown = std::min(entries.size(), MAX_LISTED_ENTRIES);
    items.reserve(shown + 1);
    for (size_t i = 0; i < shown; i++) {
        const listing_entry &e = entries[i];
        items.push_back(e.kind == LISTED_DIRECTORY ? e.name + "/" : e.kind == LISTED_LINK ? e.name + "@" : e.name);
    }
    return items;
}

// ---- Small path helpers ----

bool expand_tilde_string(std::string &path)
{
    if (path.empty() || path[0] != '~') return false;
    // The expansion happens inside the buffer, so it gets room for a home directory beyond the
    // typed text. On failure the path stays as it was.
    std::vector<char> buffer(path.size() + PATH_MAX + 2, '\0');
    memcpy(buffer.data(), path.data(), path.size());
    if (!expand_tilde(buffer.data(), buffer.size())) return false;
    path = buffer.data();
    return true;
}

bool current_directory(std::string &out)
{
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            out = buffer.data();
            return true;
        }
        // Only a buffer that is too small is worth another try. The size doubles from 256 bytes;
        // the last attempt is made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Keeps at least one character, so text of blanks alone ends as a single blank, which list_files
// tests for.
void trim_trailing_space(std::string &text)
{
    while (text.size() > 1 && is_space(text.back())) text.pop_back();
}

// ---- The list as last filled ----

int listed_count() { return int(shown_items.size()); }

// Positions count from 1, as in the Motif list. The pointer holds until list_files next replaces
// the items.
const std::string *listed_item(int position)
{
    if (position < 1 || size_t(position) > shown_items.size()) return nullptr;
    return &shown_items[size_t(position) - 1];
}

int listed_position(const std::string &item)
{
    if (!positions_known) {
        shown_positions.clear();
        shown_positions.reserve(shown_items.size());
        // emplace leaves an existing key alone, so a repeated item keeps its first position. 0 is
        // free to mean not found.
        for (size_t i = 0; i < shown_items.size(); i++) shown_positions.emplace(shown_items[i], int(i) + 1);
        positions_known = true;
    }
    auto it = shown_positions.find(item);
    return it == shown_positions.end() ? 0 : it->second;
}

// ---- Into the window ----

int list_files()
{
    std::string pattern = get_text_name(fcpat_textField);
    const std::string dir_text = get_text_name(fcdir_textField);
    // "*" already matches the compressed names, so widening it would only add work for each entry.
    const std::string expanded = pattern == "*" ? pattern : expand_compressed_patterns(pattern);
    if (debug_mode) {
        fprintf(stderr, "Called list_files...\n");
        fprintf(stderr, "dir=%s\n pat=%s\n newpat=%s", dir_text.c_str(), pattern.c_str(), expanded.c_str());
    }

    std::string dir = dir_text;
    trim_trailing_space(dir);
    if (!dir.empty() && dir[0] == '~') expand_tilde_string(dir);
    // The tilde could not be expanded; the listing is given up without a message and the previous
    // one stays.
    if (!dir.empty() && dir[0] == '~') return 0;
    if (dir.empty() || (dir.size() == 1 && is_space(dir[0]))) dir = "./";
    // A name picked from the list keeps its marks: "*", then "@", or "@".
    if (dir.size() > 1 && dir.back() == '*') {
        dir.pop_back();
        if (dir.size() > 1 && dir.back() == '@') dir.pop_back();
    }
    if (dir.size() > 1 && dir.back() == '@') dir.pop_back();
    if (!is_directory(dir.c_str())) {
        const std::string text = "No such directory: " + dir;
        post_message(text.c_str());
        return 0;
    }

    // Set only after the directory has passed the check, so a refused one leaves the stored
    // directory, the pattern and the shown items as they were.
    listing_dir = dir;
    listing_pattern = listing_pattern_words(expanded).empty() ? "*" : expanded;
    std::vector<std::string> items = list_directory_items(sort_alphabetical == 1);
    if (fc_list) fill_list(items);
    // Done even without a list widget, so listed_item and listed_position work from the same items
    // either way.
    shown_items = std::move(items);
    positions_known = false;
    return int(shown_items.size());
}

void init_file_window()
{
    std::string pattern = "*.img";
    std::string dir;
    if (image_file_name[0]) {
        std::vector<char> ext(image_file_name, image_file_name + strlen(image_file_name) + 1);
        file_extension(ext.data());
        const std::string extension = ext.data();
        // A slash in the extension means that the dot belonged to a directory name and the file
        // has none.
        if (extension.empty() || extension.find('/') != std::string::npos) {
            pattern = "*";
        } else if (is_numeric_extension(extension.c_str())) {
            std::vector<char> base(image_file_name, image_file_name + strlen(image_file_name) + 1);
            basename_no_ext(base.data());
            // With a numeric extension the base name is kept and the extension left open, since
            // "*.001" would miss the frames with other numbers.
            pattern = std::string(base.data()) + ".*";
        } else {
            pattern = "*." + extension;
        }
        dir = path_dirname(image_file_name);
        // A bare file name gives ".", which is replaced by the full path so that the field shows
        // where the files are.
        if (dir == "." && !current_directory(dir)) {
            perror("Pwd");
            dir = ".";
        }
    } else if (!current_directory(dir)) {
        perror("Pwd");
        dir.clear();
    }
    // The environment variable overrides the default as well as the pattern derived from the image
    // name.
    if (const char *env = getenv("VESK_PATTERN")) pattern = env;
    set_text_name(fcpat_textField, pattern);
    set_text_name(fcdir_textField, dir);
    // list_files reads both fields back, so they must be filled first. A directory left empty is
    // listed as "./".
    list_files();
}
