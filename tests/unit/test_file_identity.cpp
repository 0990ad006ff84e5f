// A file's identity as the caches and the checks of rewritten files take it:
// a rewrite in place whose modification time was put back (a copy that
// keeps times) keeps the same contents as far as same_contents tells, and
// only its change time tells it (unchanged_since_read).
#include "common/file_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "scratch_dir.h"

namespace {

bool write_file(const std::string &path, const char *text, const char *mode)
{
    FILE *f = fopen(path.c_str(), mode);
    if (!f) return false;
    const bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

bool set_mtime(const std::string &path, const file_identity &id)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(id.mtime_sec);
    times[0].tv_nsec = long(id.mtime_nsec);
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

TEST(FileIdentity, ARewriteWithItsTimePutBackIsToldOnlyByTheChangeTime)
{
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/block.h5";
    ASSERT_TRUE(write_file(path, "0000000000", "w"));
    file_identity before;
    ASSERT_TRUE(identity_of_path(path.c_str(), &before));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(before.ctime_sec, int64_t(st.st_ctim.tv_sec));
    EXPECT_EQ(before.ctime_nsec, int64_t(st.st_ctim.tv_nsec));
    file_identity again;
    ASSERT_TRUE(identity_of_path(path.c_str(), &again));
    EXPECT_TRUE(again.same_contents(before) && again.unchanged_since_read(before)) << "an untouched file changed";

    // The same size written in place until the change time moves (the
    // clock's tick may be coarse), the modification time put back.
    file_identity after;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        ASSERT_TRUE(write_file(path, "1111111111", "r+"));
        ASSERT_TRUE(set_mtime(path, before));
        ASSERT_TRUE(identity_of_path(path.c_str(), &after));
        if (!after.same_change_time(before)) break;
    }
    EXPECT_TRUE(after.same_contents(before)) << "inode, size and modification time are kept";
    EXPECT_FALSE(after.same_change_time(before)) << "the change time never moved";
    EXPECT_FALSE(after.unchanged_since_read(before)) << "the rewrite is not told";

    // A rewrite that changes the size is another identity.
    ASSERT_TRUE(write_file(path, "22", "a"));
    file_identity grown;
    ASSERT_TRUE(identity_of_path(path.c_str(), &grown));
    EXPECT_FALSE(grown.same_contents(before));
    EXPECT_FALSE(grown.unchanged_since_read(before));
}
