// The Load window's listing without the toolkit: pattern words and their
// compressed forms, the natural and newest-first orders, the fast and the
// standard scan over a directory of files, directories, links and dot-files,
// the cut at 20000 entries, and climbing the directory tree.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/file_listing.h"
#include "common/globals.h"
#include "windows/load_window.h"

#include "load_test_support.h"
#include "scoped_global.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace test_file_listing {

using loadtest::scratch_dir;

namespace {

void touch(const std::string &path, time_t mtime = 0)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    if (mtime) {
        struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
}

void make_dir(const std::string &path, time_t mtime = 0)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    if (mtime) {
        struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

listing_entry file(const char *name, int64_t mtime = 0) { return {name, LISTED_FILE, mtime}; }

// The items for a directory and pattern, as list_files would make them.
std::vector<std::string> items_of(const std::string &dir, const std::string &pattern, bool alphabetical = true)
{
    listing_dir = dir;
    listing_pattern = pattern == "*" ? pattern : expand_compressed_patterns(pattern);
    fast_scan_checked_dir.clear();
    return list_directory_items(alphabetical);
}

struct ListingState : ::testing::Test {
    scoped_global<int> scandir_option{use_scandir, 0};
    scoped_global<int> fast{fast_scan_ok, 0};
    scoped_global<int> verbose{verbose_mode, 0};
};

}  // namespace

TEST(ListingPatterns, CompressedFormsOfEveryWord)
{
    const struct {
        const char *pattern, *expanded;
    } cases[] = {
        {"*.img", "*.img *.img.Z *.img.gz *.img.bz *.img.bz2"},
        {"*.img *.cbf", "*.img *.img.Z *.img.gz *.img.bz *.img.bz2 *.cbf *.cbf.Z *.cbf.gz *.cbf.bz *.cbf.bz2"},
        // A word that ends in its first ".Z" stays alone; one with ".Z" inside does not.
        {"*.Z", "*.Z"},
        {"a.Z.img", "a.Z.img a.Z.img.Z a.Z.img.gz a.Z.img.bz a.Z.img.bz2"},
        {"x.Z.Z", "x.Z.Z x.Z.Z.Z x.Z.Z.gz x.Z.Z.bz x.Z.Z.bz2"},
        {"  lyso.*\t", "lyso.* lyso.*.Z lyso.*.gz lyso.*.bz lyso.*.bz2"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(expand_compressed_patterns(c.pattern), c.expanded) << c.pattern;

    const std::vector<std::string> words = listing_pattern_words(expand_compressed_patterns("*.img *.cbf"));
    for (const char *name : {"x.img", "x.img.gz", "y.cbf.bz2", "z.cbf.Z"})
        EXPECT_TRUE(matches_listing_pattern(name, words)) << name;
    for (const char *name : {"z.img.xz", "x.img.gzip", ".hidden.img", "notes.txt"})
        EXPECT_FALSE(matches_listing_pattern(name, words)) << name;
    // A leading dot is matched only by a pattern that names it.
    EXPECT_TRUE(matches_listing_pattern(".hidden.img", listing_pattern_words(".*.img")));
}

TEST(ListingOrder, NaturalNameOrder)
{
    const struct {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"scan2", "scan10", -1},
        {"frame_2.cbf", "frame_100.cbf", -1},
        {"img007", "img7", 0},  // equal numbers, whatever their width
        {"img007a", "img7b", -1},
        {"a", "a1", -1},  // the end of a name counts as 0
        {"abc", "abd", -1},
        {"B", "a", -1},
        // Digit runs longer than any integer: compared by value, without overflow.
        {"f_99999999999999999999999.img", "f_100000000000000000000000.img", -1},
        {"f_000000000000000000000000000001.img", "f_2.img", -1},
        {"f_123456789012345678901234567890", "f_123456789012345678901234567891", -1},
        // Bytes above 127 come before plain ASCII (compared as signed characters).
        {"\xc3\xa9t\xc3\xa9", "ete", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(compare_by_name(file(c.a), file(c.b))), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(sign(compare_by_name(file(c.b), file(c.a))), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(ListingOrder, KindsComeFirstInBothOrders)
{
    const listing_entry dir_new{"zz", LISTED_DIRECTORY, 300}, dir_old{"aa", LISTED_DIRECTORY, 100};
    const listing_entry link{"aa", LISTED_LINK, 50}, newest_file{"a", LISTED_FILE, 900};
    EXPECT_LT(compare_by_name(dir_new, link), 0);
    EXPECT_LT(compare_by_name(link, newest_file), 0);
    EXPECT_LT(compare_by_time(dir_old, newest_file), 0);
    // Among directories, the newer first.
    EXPECT_LT(compare_by_time(dir_new, dir_old), 0);
    EXPECT_EQ(compare_by_time(file("a", 5), file("b", 5)), 0);

    std::vector<listing_entry> entries = {file("x_9", 100), file("x_10", 100), file("x_2", 200),
                                          dir_old,          dir_new,           link};
    sort_listing(entries, false);
    std::vector<std::string> names;
    for (const auto &e : entries) names.push_back(e.name);
    // Newest first; within one second, the later frame first.
    EXPECT_EQ(names, (std::vector<std::string>{"zz", "aa", "aa", "x_2", "x_10", "x_9"}));
    sort_listing(entries, true);
    names.clear();
    for (const auto &e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"aa", "zz", "aa", "x_2", "x_9", "x_10"}));
}

TEST_F(ListingState, FastAndStandardScansOfFilesDirectoriesLinksAndDotFiles)
{
    scratch_dir dir;
    for (const char *name :
         {"a_10.img", "a_9.img", "b.img.gz", "c.cbf.bz2", "d.img.xz", "notes.txt", ".hidden.img"})
        touch(dir.file(name));
    make_dir(dir.file("sub"));
    make_dir(dir.file(".git"));
    ASSERT_EQ(symlink("sub", dir.file("link_to_sub").c_str()), 0);
    ASSERT_EQ(symlink("a_9.img", dir.file("link_to_a").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.img").c_str()), 0);

    // The entry types are trusted here: every link is kept and marked, no
    // dot-file is listed.
    EXPECT_EQ(entry_types_reliable(dir.path()), 1);
    EXPECT_EQ(items_of(dir.path(), "*.img *.cbf"),
              (std::vector<std::string>{"../", "sub/", "dangling.img@", "link_to_a@", "link_to_sub@", "a_9.img",
                                        "a_10.img", "b.img.gz", "c.cbf.bz2"}));
    EXPECT_EQ(fast_scan_ok, 1);

    // With -scandir every entry's status is read: a link counts as what it
    // points to, a dangling one is reported and left out, and a link to a
    // file is listed only when it matches.
    {
        scoped_global<int> standard(use_scandir, 1);
        fast_scan_ok = 0;
        testing::internal::CaptureStderr();
        const std::vector<std::string> items = items_of(dir.path(), "*.img *.cbf");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(items, (std::vector<std::string>{"../", "link_to_sub/", "sub/", "a_9.img", "a_10.img",
                                                   "b.img.gz", "c.cbf.bz2"}));
        EXPECT_NE(err.find(dir.file("dangling.img")), std::string::npos) << err;
        // A pattern that begins with a dot lists dot-files (never "." or "..").
        testing::internal::CaptureStderr();
        EXPECT_EQ(items_of(dir.path(), ".*"),
                  (std::vector<std::string>{"../", ".git/", "link_to_sub/", "sub/", ".hidden.img"}));
        testing::internal::GetCapturedStderr();
    }
    // The fast scan never shows them.
    EXPECT_EQ(items_of(dir.path(), ".*"),
              (std::vector<std::string>{"../", "sub/", "dangling.img@", "link_to_a@", "link_to_sub@"}));
}

TEST_F(ListingState, NewestFirstWithDirectoriesAndLinksAhead)
{
    scratch_dir dir;
    touch(dir.file("old.img"), 1000000);
    touch(dir.file("new.img"), 3000000);
    touch(dir.file("mid.img"), 2000000);
    make_dir(dir.file("d_old"), 1000);
    make_dir(dir.file("d_new"), 5000);
    ASSERT_EQ(symlink("old.img", dir.file("ln").c_str()), 0);
    EXPECT_EQ(items_of(dir.path(), "*.img", false),
              (std::vector<std::string>{"../", "d_new/", "d_old/", "ln@", "new.img", "mid.img", "old.img"}));
    EXPECT_EQ(items_of(dir.path(), "*.img", true),
              (std::vector<std::string>{"../", "d_new/", "d_old/", "ln@", "mid.img", "new.img", "old.img"}));
}

TEST_F(ListingState, AtMostTwentyThousandEntriesBesidesTheWayUp)
{
    scratch_dir dir;
    for (int i = 1; i <= 25000; i++) {
        char name[32];
        snprintf(name, sizeof name, "f_%d.img", i);
        touch(dir.file(name));
    }
    const std::vector<std::string> items = items_of(dir.path(), "*.img");
    ASSERT_EQ(items.size(), 20001u);
    EXPECT_EQ(items[1], "f_1.img");
    EXPECT_EQ(items[10], "f_10.img");  // natural order, whatever the width of the numbers
    EXPECT_EQ(items.back(), "f_20000.img");
}

TEST_F(ListingState, UnreadableOrVanishedDirectoryLeavesOnlyTheWayUp)
{
    scratch_dir dir;
    make_dir(dir.file("gone"));
    touch(dir.file("gone/x.img"));
    std::vector<std::string> names = {dir.file("gone")};
    // Removed between the test that it is a directory and the scan.
    ASSERT_EQ(unlink(dir.file("gone/x.img").c_str()), 0);
    ASSERT_EQ(rmdir(dir.file("gone").c_str()), 0);
    if (geteuid() != 0) {
        // Root reads every directory; anyone else not this one.
        make_dir(dir.file("locked"));
        touch(dir.file("locked/x.img"));
        ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
        names.push_back(dir.file("locked"));
    }
    for (const std::string &name : names) {
        testing::internal::CaptureStderr();
        const std::vector<std::string> items = items_of(name, "*.img");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(items, std::vector<std::string>{"../"}) << name;
        EXPECT_NE(err.find(name), std::string::npos) << err;
    }
    chmod(dir.file("locked").c_str(), 0755);
}

TEST(ClimbDirectory, OneLevelUp)
{
    std::string cwd;
    ASSERT_TRUE(current_directory(cwd));
    auto parent_of = [](std::string p) {
        p.erase(p.rfind('/') + 1);
        return p;
    };
    const std::string parent = parent_of(cwd);
    std::string grandparent = parent.size() > 1 ? parent_of(parent.substr(0, parent.size() - 1)) : "/";
    const struct {
        std::string path, expected;
    } cases[] = {
        // clang-format off
        {"/a/b/", "/a/"}, {"/a/b", "/a/"}, {"/", "/"},    {"/a/", "/"},         {"data/", "./"},
        {"a/b/", "a/"},   {"./", parent},  {"../", grandparent}, {"x/../", "x/"}, {"../../", "../"},
        // clang-format on
        {std::string(3000, 'd') + "/e/", std::string(3000, 'd') + "/"},
    };
    for (const auto &c : cases) {
        std::string p = c.path;
        climb_directory(p);
        EXPECT_EQ(p, c.expected) << c.path.substr(0, 40);
    }
}

}  // namespace test_file_listing
