// The Load window's file listing without the toolkit: the patterns with their
// compressed forms, the two directory scans, the two sort orders and the
// items the list shows. list_files and init_file_window (windows/load_window.h)
// put them into the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What an entry is, in the order the listing shows the kinds.
enum listing_kind : unsigned char {
    LISTED_DIRECTORY = 0,  // shown as "name/"
    LISTED_LINK = 1,       // shown as "name@" (only the fast scan tells links apart)
    LISTED_FILE = 2,       // shown as its plain name
};

struct listing_entry {
    std::string name;
    listing_kind kind = LISTED_FILE;
    int64_t mtime = 0;  // whole seconds; read once per entry, and only for the order by time
};

// Entries listed at most besides the leading "../".
constexpr size_t MAX_LISTED_ENTRIES = 20000;

// The directory and the patterns of the last listing ("*" when the field was
// empty); whether the directory's entry types can be trusted, and for which
// directory that was found out.
extern std::string listing_dir, listing_pattern;
extern int fast_scan_ok;
extern std::string fast_scan_checked_dir;

// Every pattern word W (split at blanks, tabs and newlines) followed by W.Z,
// W.gz, W.bz and W.bz2, joined with blanks; a word that ends in its first
// ".Z" stays alone.
std::string expand_compressed_patterns(const std::string &pattern);
// The words of a pattern text.
std::vector<std::string> listing_pattern_words(const std::string &pattern);
// Shell-style matching against any word; a leading "." of the name must be
// matched explicitly.
bool matches_listing_pattern(const char *name, const std::vector<std::string> &words);

// Kind first (directories, then links, then files), then natural name order:
// digit runs compared by value, whatever their length (scan2 before scan10;
// img007 and img7 equal), other bytes as signed characters.
int compare_by_name(const listing_entry &a, const listing_entry &b);
// Kind first, then the later modification time first.
int compare_by_time(const listing_entry &a, const listing_entry &b);

// 1 when the directory's entries report their types (no directory hides
// behind an unknown type), else 0 (also when it cannot be opened).
int entry_types_reliable(const std::string &dir);
// The fast scan: kinds from the entry types, names beginning with "." left
// out, every directory and link kept, files kept when they match. The number
// of entries, or -1 (errno set) when the directory cannot be read.
int fastscandir(const std::string &dir, const std::vector<std::string> &words, bool by_time,
                std::vector<listing_entry> &out);
// The standard scan: one status call per entry (following links, so that a
// link counts as what it points to); directories not beginning with "." are
// kept, everything else when it matches. An entry whose status cannot be read
// is reported and left out. The number of entries, or -1 (errno set).
int standard_scandir(const std::string &dir, const std::vector<std::string> &words,
                     std::vector<listing_entry> &out);
// Sorts the entries in the listing's order (by name or newest first); ties
// are broken by the names, so the order never depends on the directory's.
void sort_listing(std::vector<listing_entry> &entries, bool alphabetical);

// The list's items for listing_dir and listing_pattern: "../", then the
// sorted entries with their marks, at most MAX_LISTED_ENTRIES of them. A
// directory that cannot be read is reported (the list holds "../" alone).
std::vector<std::string> list_directory_items(bool alphabetical);

// A leading "~" or "~user" expanded (see expand_tilde); false when it could not be.
bool expand_tilde_string(std::string &path);
// The working directory, whatever its length; false (errno set) when it cannot be read.
bool current_directory(std::string &out);
// White space removed from the end (never the first character).
void trim_trailing_space(std::string &text);

// The position (1-based) of an item in the list as last filled, or 0.
int listed_position(const std::string &item);
// The item at a position (1-based) as last filled, or null.
const std::string *listed_item(int position);
// Number of items as last filled.
int listed_count();
