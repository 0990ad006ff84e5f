// The tests' scratch folder (scratch_dir.h): it removes the folder it made
// with what it holds, and nothing else: not what a link inside leads to, not
// a folder it handed over, not its parent's folder in a forked child.
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_scratch_dir {

namespace {

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ScratchDir, RemovesTheFolderItMadeWithWhatItHoldsButNotWhatLinksLeadTo)
{
    scratch_dir outside("/tmp/vesk_outside_XXXXXX");
    ASSERT_TRUE(outside);
    std::ofstream(outside.file("kept")) << "kept";
    std::string made;
    {
        scratch_dir dir("/tmp/vesk_scratch_XXXXXX");
        ASSERT_TRUE(dir);
        made = dir.path();
        EXPECT_EQ(made.rfind("/tmp/vesk_scratch_", 0), 0u) << made;
        EXPECT_TRUE(is_folder(made));
        EXPECT_EQ(dir.file("a.img"), made + "/a.img");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        std::ofstream(dir.file("sub/a.img")) << "x";
        ASSERT_EQ(symlink(outside.path().c_str(), dir.file("to_folder").c_str()), 0);
        ASSERT_EQ(symlink(outside.file("kept").c_str(), dir.file("to_file").c_str()), 0);
    }
    EXPECT_FALSE(exists(made));
    EXPECT_TRUE(exists(outside.file("kept")));
}

TEST(ScratchDir, MakesNothingWithoutAFolder)
{
    struct {
        const char *what;
        scratch_dir dir;
    } cases[] = {
        {"none", scratch_dir(scratch_dir::none)},
        {"a pattern without XXXXXX", scratch_dir("/tmp/vesk_scratch_no_pattern")},
        {"a parent that does not exist", scratch_dir("/nonexistent-vesk-parent/vesk_XXXXXX")},
    };
    for (auto &c : cases) {
        EXPECT_FALSE(c.dir) << c.what;
        EXPECT_EQ(c.dir.path(), "") << c.what;
        EXPECT_EQ(c.dir.file("a.img"), "") << c.what;
    }
    EXPECT_FALSE(exists("/tmp/vesk_scratch_no_pattern"));
}

TEST(ScratchDir, AFolderHandedOverIsRemovedByItsNewHolderOnly)
{
    scratch_dir first("/tmp/vesk_scratch_XXXXXX");
    ASSERT_TRUE(first);
    const std::string made = first.path();
    scratch_dir second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.path(), made);
    first.remove();
    EXPECT_TRUE(is_folder(made));

    // A holder given another folder removes the one it held.
    scratch_dir third("/tmp/vesk_scratch_XXXXXX");
    ASSERT_TRUE(third);
    const std::string other = third.path();
    third = std::move(second);
    EXPECT_FALSE(exists(other));
    EXPECT_EQ(third.path(), made);
    third.remove();
    EXPECT_FALSE(exists(made));
    EXPECT_FALSE(third);
}

// A test process's child (a reading worker forked from the viewer under
// test) that ends through exit() runs the destructors of the parent's
// folders: they must stay for the parent.
TEST(ScratchDir, AForkedChildLeavesItsParentsFolder)
{
    scratch_dir dir("/tmp/vesk_scratch_XXXXXX");
    ASSERT_TRUE(dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dir.remove();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(is_folder(dir.path()));
}

}  // namespace

}  // namespace test_scratch_dir
