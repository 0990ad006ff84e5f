// The Save window's text outputs (region values, profiles, histograms), its
// file names and output paths, the staged output file and the PostScript
// page geometry, without a display.
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "analysis/save_text.h"
#include "common/display_state.h"
#include "common/modes.h"
#include "common/output_file.h"
#include "common/program_end.h"
#include "imagedisplay/export_postscript.h"
#include "imagedisplay/export_tiff_jpeg.h"
#include "imagefiles/smv.h"
#include "windows/save_window.h"

#include "timeout_factor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <X11/Xutil.h>

namespace test_save_text {

namespace {

// Runs the writer on a memory stream and returns what it wrote.
template <typename F> std::string written_by(F write, int *result = nullptr)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    const int r = write(f);
    fclose(f);
    std::string text(buffer, size);
    free(buffer);
    if (result) *result = r;
    return text;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SaveText, RegionRowsTopFirstEachValueFollowedByABlank)
{
    const int32_t values[] = {1, 2, 3, 4, INT_MIN, -7};
    EXPECT_EQ(written_by([&](FILE *f) { return write_values_text(f, values, 2, 2); }), "1 2 \n3 4 \n");
    EXPECT_EQ(written_by([&](FILE *f) { return write_values_text(f, values + 2, 1, 4); }),
              "3 \n4 \n-2147483648 \n-7 \n");
    int r = 0;
    EXPECT_EQ(written_by([&](FILE *f) { return write_values_text(f, values, 0, 2); }, &r), "");
    EXPECT_EQ(r, -1);
}

TEST(SaveText, LineProfileHeaderAndPoints)
{
    const float v[] = {12.5f, 13.0f, 14.25f};
    profile_text p;
    p.kind = RB_LINE;
    p.start_x = 10, p.start_y = 20, p.end_x = 30, p.end_y = 40;
    p.width = 1, p.interpolation = 0, p.values = v, p.count = 3;
    int r = 0;
    EXPECT_EQ(written_by([&](FILE *f) { return write_profile_text(f, p, "/tmp/a.img"); }, &r),
              "# Line from image: /tmp/a.img\n# Start: 10 20\n# End: 30 40\n# Linewidth: 1\n"
              "# Interpolation: 0\n# \n0 12.500000\n1 13.000000\n2 14.250000\n");
    EXPECT_EQ(r, 1);
}

TEST(SaveText, CircleAndRadialHeadersFollowTheProfilesKind)
{
    const float v[] = {1.0f};
    profile_text p;
    p.start_x = 5, p.start_y = 6, p.end_x = 7, p.width = 3, p.interpolation = 2, p.values = v, p.count = 1;
    const std::string tail = "# Center: 5 6\n# Radius: 7\n# Linewidth: 3\n# Interpolation: 2\n# \n0 1.000000\n";
    for (int kind : {RB_CIRCLE_THROUGH_PRESS, RB_CIRCLE_ABOUT_PRESS}) {
        p.kind = kind;
        EXPECT_EQ(written_by([&](FILE *f) { return write_profile_text(f, p, "x.cbf"); }),
                  "# Circle from image: x.cbf\n" + tail);
    }
    p.kind = RB_RADIAL;
    EXPECT_EQ(written_by([&](FILE *f) { return write_profile_text(f, p, "x.cbf"); }),
              "# Q plot from image: x.cbf\n" + tail);

    p.kind = 2;
    int r = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(written_by([&](FILE *f) { return write_profile_text(f, p, "x.cbf"); }, &r), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad rb_mode: 2\n");
    EXPECT_EQ(r, 0);
}

TEST(SaveText, HistogramUpToItsLastCountedBin)
{
    const std::string head = "# Histogram from image: i.img\n# \n";
    struct histogram_case {
        std::vector<int32_t> counts;
        double offset, factor;
        std::string lines;
    } cases[] = {
        {{0, 5, 0, 7, 0, 0, -1}, 0.0, 1.0, "0 0\n1 5\n2 0\n3 7\n"},
        {{0, 0, 0, -1}, 0.0, 1.0, ""},
        {{-1, 4, 4}, 0.0, 1.0, ""},
        {{0, 0, 0, 0, 9, 0, -1}, 100.0, 0.5, "-100 0\n-98 0\n-96 0\n-94 0\n-92 9\n"},
        {{3, 0, 2, -1, 8}, 0.0, 1.0, "0 3\n1 0\n2 2\n"},
    };
    for (histogram_case &c : cases) {
        std::vector<int32_t> h(65537, 0);
        std::copy(c.counts.begin(), c.counts.end(), h.begin());
        EXPECT_EQ(
            written_by([&](FILE *f) { return write_histogram_text(f, h.data(), c.offset, c.factor, "i.img"); }),
            head + c.lines);
    }
    // Without an end mark the last of the 65536 bins read may count.
    std::vector<int32_t> full(65537, 0);
    full[65535] = 2;
    full[65536] = 99;  // never read
    const std::string text =
        written_by([&](FILE *f) { return write_histogram_text(f, full.data(), 0.0, 1.0, "i.img"); });
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 65536);
    EXPECT_EQ(text.substr(text.size() - 8), "65535 2\n");
    EXPECT_EQ(histogram_bin_value(4, 100.0, 0.5), -92);
    EXPECT_EQ(histogram_bin_value(7, 0.0, 1.0), 7);
}

TEST(SaveNames, ExtensionFollowsTheFormat)
{
    struct {
        const char *name;
        int format;
        const char *want;
    } cases[] = {
        {"file.ps", SAVE_TIFF, "file.tif"},
        {"file.tif", SAVE_JPEG, "file.jpg"},
        {"image.0001.ps", SAVE_TIFF, "image.0001.tif"},
        {"frame", SAVE_JPEG, "frame"},
        {"a.b", SAVE_ASCII, "a.asc"},
        {"a.b", SAVE_SMV, "a.img"},
        {"a.b", SAVE_POSTSCRIPT, "a.ps"},
        {"run.1/frame", SAVE_TIFF, "run.1/frame"},
        {"run.1/frame.img", SAVE_TIFF, "run.1/frame.tif"},
        {"x.", SAVE_JPEG, "x.jpg"},
        {"a.b", 9, "a.b"},
    };
    for (auto &c : cases) EXPECT_EQ(with_save_extension(c.name, c.format), c.want) << c.name;
}

TEST(SaveNames, OutputPathFromDirectoryAndFile)
{
    struct {
        const char *dir, *file, *want;
    } cases[] = {
        {"/data/run1 ", "x.asc", "/data/run1/x.asc"},
        {"/data/run1/", "x.asc", "/data/run1/x.asc"},
        {"/data/run1\t \n", "my file.ps", "/data/run1/my file.ps"},
        {"", "x.ps", "x.ps"},
        {"   ", "x.ps", "x.ps"},
        {"/", "x.ps", "/x.ps"},
    };
    for (auto &c : cases) {
        std::string path;
        ASSERT_TRUE(save_output_path(c.dir, c.file, &path)) << c.dir;
        EXPECT_EQ(path, c.want);
    }
    std::string path = "kept";
    EXPECT_TRUE(save_output_path(std::string(1000, 'd'), std::string(22, 'f'), &path));
    EXPECT_FALSE(save_output_path(std::string(1000, 'd'), std::string(23, 'f'), &path));
    EXPECT_EQ(path.size(), 1023u);
}

TEST(SaveNames, ProposedNameFollowsTheLoadedImage)
{
    struct {
        const char *field, *previous, *image, *want;
    } cases[] = {
        {"file.ps", "", "/data/lyso_1_0001.img", "lyso_1_0001.ps"},
        {"file.ps", "/data/a.img", "/d/b.cbf.gz", "b.ps"},
        {"lyso_1_0001.tif", "/data/lyso_1_0001.img", "/data/lyso_1_0002.img", "lyso_1_0002.tif"},
        {"a.x.y", "/d/a.img", "/d/b.img", "b.x.y"},
        {"a", "/d/a.img", "/d/b.img", "b"},
        {"mine.ps", "/d/a.img", "/d/b.img", "mine.ps"},
        {"a.ps", "", "/d/b.img", "a.ps"},
    };
    for (auto &c : cases) EXPECT_EQ(proposed_save_name(c.field, c.previous, c.image), c.want) << c.field;
}

TEST(StagedOutput, ReplacesOnlyWhenComplete)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string target = d.path() + "/out.txt";
    {
        std::ofstream(target) << "old";
    }
    {
        staged_output out;
        ASSERT_TRUE(out.open(target));
        fputs("half", out.stream());
        // Abandoned: the old file stays, no temporary is left.
    }
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
    {
        staged_output out;
        ASSERT_TRUE(out.open(target));
        fputs("new", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);

    // Without replacing: an existing name is refused and kept.
    {
        staged_output out;
        ASSERT_TRUE(out.open(target));
        fputs("newer", out.stream());
        EXPECT_FALSE(out.commit(existing_output::keep));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
}

// A name taken only when nothing has it: refused at once when anything has it
// (a link too, even one whose target is missing, which is never written); the
// name shows nothing until the commit links the whole file onto it; a file
// that appears under the name meanwhile is kept; no temporary stays.
TEST(StagedOutput, ANewNameIsTakenWholeOrNotAtAll)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string taken = d.path() + "/taken.tif", link = d.path() + "/link.tif",
                      fresh = d.path() + "/fresh.tif";
    {
        std::ofstream(taken) << "kept";
    }
    ASSERT_EQ(symlink("missing.tif", link.c_str()), 0);
    for (const std::string &name : {taken, link}) {
        staged_output out;
        errno = 0;
        EXPECT_FALSE(out.open_new(name)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(read_all(taken), "kept");
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/missing.tif"));
    {
        staged_output out;
        ASSERT_TRUE(out.open_new(fresh));
        fputs("whole", out.stream());
        fflush(out.stream());
        EXPECT_FALSE(std::filesystem::exists(fresh)) << "the name shows the file before it is complete";
        ASSERT_TRUE(out.commit(existing_output::keep));
    }
    EXPECT_EQ(read_all(fresh), "whole");
    {
        // Another writer takes the name while the file is written.
        staged_output out;
        const std::string late = d.path() + "/late.tif";
        ASSERT_TRUE(out.open_new(late));
        fputs("mine", out.stream());
        std::ofstream(late) << "theirs";
        errno = 0;
        EXPECT_FALSE(out.commit(existing_output::keep));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_all(late), "theirs");
    }
    {
        // Abandoned: nothing stays.
        staged_output out;
        ASSERT_TRUE(out.open_new(d.path() + "/abandoned.tif"));
        fputs("half", out.stream());
    }
    // taken, link, fresh, late: no temporary, nothing abandoned.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 4);
    staged_output nowhere;
    EXPECT_FALSE(nowhere.open_new(d.path() + "/no_folder/x.tif"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(StagedOutput, TheUsersLinkIsFollowedAndKept)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    ASSERT_EQ(mkdir((d.path() + "/web").c_str(), 0755), 0);
    const std::string shared = d.path() + "/web/current.ps", link = d.path() + "/current.ps";
    {
        std::ofstream(shared) << "previous";
    }
    chmod(shared.c_str(), 0640);
    ASSERT_EQ(symlink("web/current.ps", link.c_str()), 0);  // relative to the link's folder
    {
        staged_output out;
        ASSERT_TRUE(out.open(link));
        // The writers' messages name the output as the user gave it; the
        // temporary is made beside the file the link leads to.
        EXPECT_EQ(out.name(), link);
        EXPECT_EQ(out.mode(), output_mode::by_rename);
        std::vector<std::string> beside;
        for (const auto &e : std::filesystem::directory_iterator(d.path() + "/web"))
            beside.push_back(e.path().filename().string());
        ASSERT_EQ(beside.size(), 2u);
        EXPECT_TRUE(beside[0].rfind(".current.ps.", 0) == 0 || beside[1].rfind(".current.ps.", 0) == 0)
            << beside[0] << " " << beside[1];
        fputs("picture", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_all(shared), "picture");
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path() + "/web"), {}), 1);

    // A link that leads nowhere yet: the file appears where it points.
    const std::string dangling = d.path() + "/next.ps";
    ASSERT_EQ(symlink((d.path() + "/web/next.ps").c_str(), dangling.c_str()), 0);
    {
        staged_output out;
        ASSERT_TRUE(out.open(dangling));
        fputs("next", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    EXPECT_EQ(read_all(d.path() + "/web/next.ps"), "next");

    // A loop of links is refused.
    ASSERT_EQ(symlink("loop_b.ps", (d.path() + "/loop_a.ps").c_str()), 0);
    ASSERT_EQ(symlink("loop_a.ps", (d.path() + "/loop_b.ps").c_str()), 0);
    staged_output loop;
    EXPECT_FALSE(loop.open(d.path() + "/loop_a.ps"));
    EXPECT_EQ(errno, ELOOP);
}

// In a sticky folder that everyone may write (/tmp), a link another user
// planted is not followed: the output would land in a file of theirs choosing.
TEST(StagedOutput, PlantedLinkInASharedFolderIsNotFollowed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    ASSERT_EQ(chmod(d.path().c_str(), 01777), 0);
    const std::string victim = d.path() + "/victim", link = d.path() + "/out.ps";
    {
        std::ofstream(victim) << "precious";
    }
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    staged_output out;
    EXPECT_FALSE(out.open(link));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(read_all(victim), "precious");

    // The user's own link there is followed.
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    staged_output own;
    ASSERT_TRUE(own.open(link));
    fputs("picture", own.stream());
    ASSERT_TRUE(own.commit(existing_output::replace));
    EXPECT_EQ(read_all(victim), "picture");
}

// No temporary can be made beside the target, but the target may be written:
// it is written in place, and a failure there never removes it. Root may
// write any folder, so as root the writing is done by an unprivileged
// account in a child process, in a folder that is root's.
void write_in_place_checks(const std::string &dir, const std::string &target, int no_temporary = EACCES)
{
    {
        staged_output probe;
        EXPECT_FALSE(probe.open(dir + "/new.asc") && !probe.in_place()) << "a temporary was made in " << dir;
        EXPECT_EQ(errno, no_temporary);
    }
    {
        staged_output out;
        ASSERT_TRUE(out.open(target));
        EXPECT_TRUE(out.in_place());
        fputs("new frame", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    EXPECT_EQ(read_all(target), "new frame");
    {
        staged_output out;
        ASSERT_TRUE(out.open(target));
        // Abandoned half-way: the file is still there.
    }
    struct stat st;
    EXPECT_EQ(stat(target.c_str(), &st), 0);
}

// Runs checks as an unprivileged account when the tests run as root (in a
// child process), else as the user; false when the account's checks failed.
template <typename Checks> void as_unprivileged(Checks checks)
{
    if (geteuid() != 0) {
        checks();
        return;
    }
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        checks();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the writing account ended by signal";
    EXPECT_NE(WEXITSTATUS(status), 2) << "an unprivileged account could not be taken";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writing account's checks failed (see above)";
}

TEST(StagedOutput, WritableFileInAFolderThatIsNotIsWrittenInPlace)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string target = d.path() + "/current.asc";
    {
        std::ofstream(target) << "previous frame";
    }
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    // A folder the user may not write: as root, root's folder, which others
    // may only read.
    ASSERT_EQ(chmod(d.path().c_str(), geteuid() != 0 ? 0555 : 0755), 0);
    as_unprivileged([&] { write_in_place_checks(d.path(), target); });
    chmod(d.path().c_str(), 0755);
}

// A folder the user may write, so deep that the temporary's longer name
// exceeds the longest path while the file's own name does not: the file is
// written in place, and a write given up there leaves it (removing it would
// succeed here, unlike in a folder the user cannot write).
TEST(StagedOutput, AbandonedWriteInPlaceKeepsTheFileWhereItCouldBeRemoved)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    ASSERT_FALSE(d.path().empty());
    const std::string leaf = "/current.asc";
    // The temporaries of this name and of "new.asc" are 8 and 4 characters longer.
    const size_t target_length = PATH_MAX - 2;
    std::string dir = d.path();
    // Folders of 200 characters, then one of what remains (at most 249).
    while (dir.size() + leaf.size() < target_length) {
        const size_t remains = target_length - leaf.size() - dir.size();
        dir += "/" + std::string(remains > 250 ? 200 : remains - 1, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size() << ": " << strerror(errno);
    }
    const std::string target = dir + leaf;
    ASSERT_EQ(target.size(), target_length);
    {
        std::ofstream(target) << "previous frame";
    }
    write_in_place_checks(dir, target, ENAMETOOLONG);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR) << "the folder is writable: the file could have been removed";
    EXPECT_EQ(access(target.c_str(), F_OK), 0) << "the abandoned write in place removed the file";
}

TEST(StagedOutput, NewFilesGetTheUsualModeAndReplacementsKeepTheirs)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string fresh = d.path() + "/fresh", kept = d.path() + "/kept";
    const mode_t mask = umask(022);
    {
        staged_output out;
        ASSERT_TRUE(out.open(fresh));
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    {
        std::ofstream(kept) << "x";
    }
    chmod(kept.c_str(), 0640);
    {
        staged_output out;
        ASSERT_TRUE(out.open(kept));
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A read-only file in a folder the user may write: the rename would replace
// it, the kernel's open refuses it. Refused, kept, nothing left beside it.
TEST(StagedOutput, ReadOnlyFileIsRefusedAndKept)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string target = d.path() + "/keep.tif";
    {
        std::ofstream(target) << "kept";
    }
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(d.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    as_unprivileged([&] {
        staged_output out;
        EXPECT_FALSE(out.open(target));
        EXPECT_EQ(errno, EACCES);
    });
    EXPECT_EQ(read_all(target), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);

    // Root may write it, as the kernel's open lets root: written, mode kept.
    if (geteuid() != 0) return;
    staged_output out;
    ASSERT_TRUE(out.open(target));
    fputs("root's", out.stream());
    ASSERT_TRUE(out.commit(existing_output::replace));
    EXPECT_EQ(read_all(target), "root's");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

namespace {

// What an output's open of a FIFO that nobody reads came to. It runs in a
// thread of its own under a deadline: a wait without end fails the test
// instead of holding the suite, and a reader then lets that open go on, so
// the thread ends. slack_ns lengthens each pause of that thread (its timer
// slack), as a loaded machine does; pause_seconds is what a pause of 10 ms
// took there (the mean of five).
struct unread_open {
    bool returned = false, opened = false;
    int error = 0;
    double seconds = 0, pause_seconds = 0;
};

unread_open open_unread_fifo(const std::string &fifo, double deadline_seconds, unsigned long slack_ns = 0)
{
    using clock = std::chrono::steady_clock;
    unread_open r;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread opener([&] {
        if (slack_ns) prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0);
        auto start = clock::now();
        for (int i = 0; i < 5; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.pause_seconds = std::chrono::duration<double>(clock::now() - start).count() / 5;
        start = clock::now();
        {
            staged_output out;
            r.opened = out.open(fifo);
            r.error = errno;
        }
        r.seconds = std::chrono::duration<double>(clock::now() - start).count();
        done.set_value();
    });
    r.returned = finished.wait_for(std::chrono::duration<double>(deadline_seconds)) == std::future_status::ready;
    int reader = -1;
    if (!r.returned) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    opener.join();
    if (reader >= 0) close(reader);
    return r;
}

}  // namespace

// What the kernel's open writes into is written into, and only once the
// output is complete: a FIFO's reader gets all of it, a second name of the
// file shows it; an abandoned output leaves both as they were.
TEST(StagedOutput, FifoAndSecondNameAreWrittenInto)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string fifo = d.path() + "/pipe.ps";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big(300000, 'x');  // far more than a pipe holds
    std::string got;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    {
        staged_output out;
        ASSERT_TRUE(out.open(fifo));  // the reader is there
        ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
        std::thread reader([&] {
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
        });
        fputs(big.c_str(), out.stream());
        EXPECT_EQ(out.mode(), output_mode::written_into);
        const bool committed = out.commit(existing_output::replace);
        reader.join();
        EXPECT_TRUE(committed);
    }
    close(fd);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Nobody reads: refused after a short wait (shortened here), never a hang.
    {
        const int wait_ms = set_fifo_reader_wait_ms(300);
        const unread_open r = open_unread_fifo(fifo, 10 * timeout_factor());
        set_fifo_reader_wait_ms(wait_ms);
        ASSERT_TRUE(r.returned) << "the output still waits for a reader of the FIFO after 10 s";
        EXPECT_FALSE(r.opened);
        EXPECT_EQ(r.error, ENXIO);
        EXPECT_GE(r.seconds, 0.299);  // the wait, in whole milliseconds
    }

    const std::string first = d.path() + "/current.ps", second = d.path() + "/web_copy.ps";
    {
        std::ofstream(first) << "old picture";
    }
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    {
        staged_output out;
        ASSERT_TRUE(out.open(first));
        fputs("half", out.stream());
        // Abandoned: neither name changed.
    }
    EXPECT_EQ(read_all(second), "old picture");
    {
        staged_output out;
        ASSERT_TRUE(out.open(first));
        fputs("new", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace));
    }
    EXPECT_EQ(read_all(first), "new");
    EXPECT_EQ(read_all(second), "new");
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 3);
}

// The wait for a FIFO's reader lasts as long by the clock however long its
// pauses take: here a pause of 10 ms takes up to 310 ms (the thread's timer
// slack), which would stretch a wait of 1 s that counted its pauses to 10 s
// or more. By the clock it ends within one pause of its end.
TEST(StagedOutput, FifoReaderWaitIsMeasuredByTheClock)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string fifo = d.path() + "/pipe.tif";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int wait_ms = set_fifo_reader_wait_ms(1000);
    const unread_open r = open_unread_fifo(fifo, 20 * timeout_factor(), 300000000ul);
    set_fifo_reader_wait_ms(wait_ms);
    ASSERT_TRUE(r.returned) << "the output still waits for a reader of the FIFO after 20 s";
    if (r.pause_seconds < 0.05) GTEST_SKIP() << "timer slack does not lengthen pauses here";
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.error, ENXIO);
    EXPECT_GE(r.seconds, 0.999);
    EXPECT_LT(r.seconds, 1.0 + 0.31 + timeout_factor()) << "pauses of " << r.pause_seconds << " s";
}

// A reader that starts a second after the output began (a web server's
// consumer started by hand) still gets the whole output.
TEST(StagedOutput, FifoReaderStartedLateIsServed)
{
    using clock = std::chrono::steady_clock;
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string fifo = d.path() + "/pipe.tif";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big(300000, 'y');  // far more than a pipe holds
    std::atomic<bool> ended{false};
    bool committed = false;
    int error = 0;
    std::thread writer([&] {
        staged_output out;
        if (out.open(fifo)) {
            fputs(big.c_str(), out.stream());
            committed = out.commit(existing_output::replace);
        }
        error = errno;
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the reader's late start
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string got;
    const auto deadline = clock::now() + std::chrono::duration<double>(30 * timeout_factor());
    while (fd >= 0 && clock::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 50);
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, size_t(n));
        } else if (n == 0) {
            // No writer: not there yet, or gone.
            if (ended) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A writer still there gets EPIPE now and ends.
    if (fd >= 0) close(fd);
    writer.join();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(committed) << strerror(error);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

// A device node (made here, with the null device's numbers) is written into
// and stays a device; one that refuses writes (the full device's numbers)
// gives the failure.
TEST(StagedOutput, DeviceIsWrittenIntoAndStays)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string null_dev = d.path() + "/null.tif", full_dev = d.path() + "/full.tif";
    ASSERT_EQ(mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(full_dev.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    {
        const int probe = ::open(null_dev.c_str(), O_WRONLY);
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened in " << d.path();
        close(probe);
    }
    {
        staged_output out;
        ASSERT_TRUE(out.open(null_dev));
        fputs("picture", out.stream());
        EXPECT_TRUE(out.commit(existing_output::replace));
    }
    {
        staged_output out;
        ASSERT_TRUE(out.open(full_dev));
        fputs("picture", out.stream());
        EXPECT_FALSE(out.commit(existing_output::replace));
        EXPECT_EQ(errno, ENOSPC);
    }
    struct stat st;
    ASSERT_EQ(lstat(null_dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
    ASSERT_EQ(lstat(full_dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 7));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 2);
}

TEST(StagedOutput, UnwritablePlacesAreRefused)
{
    staged_output a, b, c;
    EXPECT_FALSE(a.open("/nonexistent-dir-for-vesk/x.ps"));
    EXPECT_FALSE(b.open(""));
    EXPECT_FALSE(c.open("/tmp/"));
}

// How the child of EndingSignalRemovesTheStagedFile stages its output.
enum class staging { replacement, new_name, second_name, fifo };
struct ending_case {
    const char *what;
    int signal;
    staging how;
    bool ignored_at_start;  // started under nohup: the signal must change nothing
};

// The hidden files in a folder, one after another ("" when none).
std::string hidden_in(const std::string &folder)
{
    std::string names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.') names += (names.empty() ? "" : " ") + n;
    }
    return names;
}

// One byte from fd within seconds; false when none came.
bool byte_within(int fd, double seconds)
{
    pollfd p = {fd, POLLIN, 0};
    char b = 0;
    return poll(&p, 1, int(seconds * 1000)) == 1 && read(fd, &b, 1) == 1;
}

// n bytes from fd into out within seconds; false when they did not all come.
bool bytes_within(int fd, void *out, size_t n, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char *into = static_cast<char *>(out);
    while (n > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) != 1) return false;
        const ssize_t got = read(fd, into, n);
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

// Waits up to seconds for the child to end, its wait status in *status. A
// child still there then is killed (so that the suite goes on) and false is
// returned: the caller says what did not end.
bool child_ended_within(pid_t child, double seconds, int *status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t done = waitpid(child, status, WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// A signal that ends the program while an output is staged (a script's
// timeout, Ctrl-C, a closed terminal) removes the staged file, whatever the
// output's kind, and ends the process with that signal's status; what had the
// name stays as it was. A signal ignored from the start stays ignored. Each
// case runs in a child that takes the signals as main does.
TEST(StagedOutput, EndingSignalRemovesTheStagedFile)
{
    const ending_case cases[] = {
        {"SIGTERM, a replacement beside the name", SIGTERM, staging::replacement, false},
        {"SIGINT, a new name (the remote save_image)", SIGINT, staging::new_name, false},
        {"SIGHUP, a file with a second name", SIGHUP, staging::second_name, false},
        {"SIGTERM, a FIFO (staged in TMPDIR)", SIGTERM, staging::fifo, false},
        {"SIGHUP under nohup", SIGHUP, staging::replacement, true},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d("/tmp/vesk_save_XXXXXX"), tmp("/tmp/vesk_save_XXXXXX");
        ASSERT_FALSE(d.path().empty() || tmp.path().empty());
        const std::string name = d.path() + "/out.tif", second = d.path() + "/copy.tif";
        int reader = -1;
        if (c.how == staging::fifo) {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        } else if (c.how != staging::new_name) {
            std::ofstream(name) << "old picture";
        }
        if (c.how == staging::second_name) {
            ASSERT_EQ(link(name.c_str(), second.c_str()), 0);
        }
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignored_at_start) signal(c.signal, SIG_IGN);
            take_ending_signals();
            setenv("TMPDIR", tmp.path().c_str(), 1);
            // Never destroyed: only the signal's ending may remove its file.
            staged_output *out = new staged_output;
            if (!(c.how == staging::new_name ? out->open_new(name) : out->open(name))) _exit(2);
            fputs("the first half", out->stream());
            fflush(out->stream());
            char b = 's';
            if (write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1) _exit(3);
            fputs(" and the second", out->stream());
            _exit(out->commit(existing_output::replace) ? 0 : 4);
        }
        close(ready[1]);
        close(go[0]);
        const bool staged = byte_within(ready[0], 10 * timeout_factor());
        EXPECT_TRUE(staged) << "the child never staged its output";
        const std::string staged_in = c.how == staging::fifo ? tmp.path() : d.path();
        EXPECT_NE(hidden_in(staged_in), "") << "no staged file to remove";
        kill(child, c.signal);
        if (c.ignored_at_start) {
            // Given time to act on the signal, were it taken, then let go on.
            usleep(100000);
            const char b = 'g';
            EXPECT_EQ(write(go[1], &b, 1), 1);
        }
        std::string fifo_got;
        if (reader >= 0) {
            char buf[256];
            ssize_t n;
            while ((n = read(reader, buf, sizeof buf)) > 0) fifo_got.append(buf, size_t(n));
        }
        int status = 0;
        const double bound = 10 * timeout_factor();
        const bool ended = child_ended_within(child, bound, &status);
        close(ready[0]);
        close(go[1]);
        if (reader >= 0) close(reader);
        ASSERT_TRUE(ended) << "the child staging its output did not end within " << bound << " s of "
                           << (c.ignored_at_start
                                   ? "being let go on"
                                   : "signal " + std::to_string(c.signal) + " (" + strsignal(c.signal) + ")");
        EXPECT_EQ(hidden_in(d.path()), "");
        EXPECT_EQ(hidden_in(tmp.path()), "");
        if (c.ignored_at_start) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(read_all(name), "the first half and the second");
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        EXPECT_TRUE(fifo_got.empty()) << fifo_got;
        if (c.how == staging::new_name) {
            EXPECT_FALSE(std::filesystem::exists(name));
        }
        if (c.how == staging::replacement || c.how == staging::second_name) {
            EXPECT_EQ(read_all(name), "old picture");
        }
        if (c.how == staging::second_name) {
            EXPECT_EQ(read_all(second), "old picture");
        }
    }
}

// Every ending through end_program, a failed one too, removes what is still
// staged (a stack's outputs are never destroyed by exit).
TEST(StagedOutput, EndProgramRemovesTheStagedFile)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    const std::string name = d.path() + "/out.jpg";
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        staged_output *out = new staged_output;
        if (!out->open(name)) _exit(2);
        fputs("half", out->stream());
        end_program(7);
    }
    int status = 0;
    const double bound = 10 * timeout_factor();
    ASSERT_TRUE(child_ended_within(child, bound, &status))
        << "the child did not end through end_program within " << bound << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
    EXPECT_EQ(hidden_in(d.path()), "");
    EXPECT_FALSE(std::filesystem::exists(name));
}

// A process forked while an output is staged (a reading worker forked from
// the viewer) keeps the ending signals' handler and a copy of the staged
// names. Its own ending by a signal removes none of its parent's files; the
// parent's ending afterwards still removes its own.
TEST(StagedOutput, AForkedChildsEndingLeavesTheParentsStagedFile)
{
    const double bound = 10 * timeout_factor();
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir d("/tmp/vesk_save_XXXXXX");
        ASSERT_TRUE(d);
        const std::string name = d.path() + "/out.tif";
        int report[2], go[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(go), 0);
        fflush(nullptr);
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            close(report[0]);
            close(go[1]);
            take_ending_signals();
            // Never destroyed: only the signal's ending may remove its file.
            staged_output *out = new staged_output;
            if (!out->open_new(name)) _exit(2);
            fputs("the first half", out->stream());
            fflush(out->stream());
            const pid_t worker = fork();
            if (worker < 0) _exit(3);
            if (worker == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) pause();
            }
            // The worker's number, then how it ended; then the parent waits
            // for its own signal.
            int status = 0;
            if (write(report[1], &worker, sizeof worker) != ssize_t(sizeof worker)) _exit(4);
            while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
            }
            if (write(report[1], &status, sizeof status) != ssize_t(sizeof status)) _exit(4);
            char b = 0;
            _exit(read(go[0], &b, 1) == 1 ? 5 : 6);
        }
        close(report[1]);
        close(go[0]);
        pid_t worker = 0;
        int worker_status = 0;
        const bool forked = bytes_within(report[0], &worker, sizeof worker, bound) && worker > 0;
        const std::string staged = hidden_in(d.path());
        bool worker_ended = false;
        if (forked) {
            kill(worker, sig);
            worker_ended = bytes_within(report[0], &worker_status, sizeof worker_status, bound);
        }
        const std::string left = hidden_in(d.path());
        kill(parent, SIGTERM);
        int status = 0;
        const bool parent_ended = child_ended_within(parent, bound, &status);
        close(report[0]);
        close(go[1]);
        ASSERT_TRUE(forked) << "the parent never staged its output and forked";
        EXPECT_NE(staged, "") << "no staged file";
        ASSERT_TRUE(worker_ended) << "the forked worker did not end within " << bound << " s of signal " << sig;
        EXPECT_TRUE(WIFSIGNALED(worker_status) && WTERMSIG(worker_status) == sig) << "status " << worker_status;
        EXPECT_EQ(left, staged) << "the forked worker's ending removed its parent's staged file";
        ASSERT_TRUE(parent_ended) << "the parent did not end within " << bound << " s of SIGTERM";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        EXPECT_EQ(hidden_in(d.path()), "") << "the parent's ending left its staged file";
        EXPECT_FALSE(std::filesystem::exists(name));
    }
}

// An output given up between its open and its commit (a writer that failed,
// a save refused half way) gives back its place among the names a signal's
// ending removes. Those places are few (16): each way of giving up is taken
// more often than that, and an output after them must still be saved.
TEST(StagedOutput, OutputsGivenUpLeaveRoomForTheNext)
{
    scratch_dir d("/tmp/vesk_save_XXXXXX");
    ASSERT_TRUE(d);
    struct giving_up {
        const char *what;
        // Gives one output up; false when it did not come about as meant.
        bool (*give_up)(const std::string &name);
    };
    const giving_up ways[] = {
        {"an output abandoned after a write",
         [](const std::string &name) {
             staged_output out;
             return out.open(name) && fputs("half", out.stream()) >= 0;
         }},
        {"a new name abandoned (a remote save_image whose picture failed)",
         [](const std::string &name) {
             staged_output out;
             return out.open_new(name) && fputs("half", out.stream()) >= 0;
         }},
        {"a new name taken meanwhile (its commit refused)",
         [](const std::string &name) {
             staged_output out;
             if (!out.open_new(name)) return false;
             fputs("whole", out.stream());
             std::ofstream(name) << "taken";
             return !out.commit(existing_output::keep) && errno == EEXIST;
         }},
        {"a whole output whose stream failed",
         [](const std::string &name) {
             // A read from the stream, which is for writing only, sets its
             // error; the stream was there to fail (the output was staged).
             static bool filled;
             filled = false;
             return !write_whole_output(name, [](FILE *f) {
                 fputs("half", f);
                 fgetc(f);
                 filled = true;
             }) && filled;
         }},
    };
    constexpr int TIMES = 40;  // over twice the places there are
    for (const giving_up &way : ways) {
        SCOPED_TRACE(way.what);
        int given_up = 0;
        for (int i = 0; i < TIMES; i++)
            if (way.give_up(d.path() + "/given_up_" + std::to_string(i) + ".tif")) given_up++;
        EXPECT_EQ(given_up, TIMES);
        const std::string next = d.path() + "/next.tif";
        unlink(next.c_str());
        staged_output out;
        ASSERT_TRUE(out.open(next)) << "after " << TIMES << " times " << way.what
                                    << ", no output can be staged: " << strerror(errno);
        fputs("saved", out.stream());
        ASSERT_TRUE(out.commit(existing_output::replace)) << strerror(errno);
        EXPECT_EQ(read_all(next), "saved");
        EXPECT_EQ(hidden_in(d.path()), "") << "a staged file was left behind";
    }
}

TEST(PostscriptPage, PortraitAndLandscapePlacement)
{
    // A wide picture is turned: 10.5 inches along its width, up the page.
    postscript_page p = postscript_page_for(1000, 500);
    EXPECT_TRUE(p.landscape);
    EXPECT_FLOAT_EQ(p.origin_x, 1.625f);
    EXPECT_FLOAT_EQ(p.origin_y, 0.25f);
    EXPECT_FLOAT_EQ(p.extent_x, 5.25f);
    EXPECT_FLOAT_EQ(p.extent_y, 10.5f);
    EXPECT_FLOAT_EQ(p.bbox[0], 117);
    EXPECT_FLOAT_EQ(p.bbox[1], 18);
    EXPECT_FLOAT_EQ(p.bbox[2], 495);
    EXPECT_FLOAT_EQ(p.bbox[3], 774);

    p = postscript_page_for(512, 512);
    EXPECT_FALSE(p.landscape);
    EXPECT_FLOAT_EQ(p.origin_x, 0.25f);
    EXPECT_FLOAT_EQ(p.origin_y, 1.5f);
    EXPECT_FLOAT_EQ(p.bbox[0], 18);
    EXPECT_FLOAT_EQ(p.bbox[1], 108);
    EXPECT_FLOAT_EQ(p.bbox[2], 594);
    EXPECT_FLOAT_EQ(p.bbox[3], 684);

    p = postscript_page_for(1, 1);
    EXPECT_FALSE(p.landscape);
    EXPECT_FLOAT_EQ(p.extent_x, 8.0f);
    EXPECT_FLOAT_EQ(p.extent_y, 8.0f);

    p = postscript_page_for(4150, 4371);
    EXPECT_FALSE(p.landscape);
    EXPECT_NEAR(p.extent_x / p.extent_y, 4150.0 / 4371.0, 1e-5);
}

}  // namespace

namespace {

TEST(PictureRows, RowConversionAgreesWithMakeRgbOnEveryPixelOfA16BitScreen)
{
    const unsigned long masks[3] = {red_mask, green_mask, blue_mask};
    const int vc = visual_class, bpp = bytes_per_pixel, direct = direct_pixels;
    red_mask = 0xf800, green_mask = 0x07e0, blue_mask = 0x001f;
    visual_class = TrueColor, bytes_per_pixel = 2, direct_pixels = 1;
    std::vector<char> bytes(65536 * 2);
    for (int i = 0; i < 65536; i++) {
        bytes[size_t(2 * i)] = char(i & 0xff);
        bytes[size_t(2 * i + 1)] = char(i >> 8);
    }
    XImage im{};
    im.width = 65536, im.height = 1, im.format = ZPixmap, im.data = bytes.data();
    im.byte_order = LSBFirst, im.bitmap_unit = 16, im.bitmap_bit_order = LSBFirst, im.bitmap_pad = 16;
    im.depth = 16, im.bits_per_pixel = 16, im.bytes_per_line = 65536 * 2;
    ASSERT_NE(XInitImage(&im), 0);
    std::vector<unsigned char> rgb(65536 * 3);
    std::vector<XColor> table(65536, XColor{});
    ximage_row_to_rgb(&im, table.data(), rgb.data(), 65536, 0);
    int wrong = 0;
    for (uint32_t p = 0; p < 65536 && wrong < 5; p++) {
        unsigned char want[4];
        make_rgb(p, want, 1, 0);
        if (memcmp(want, &rgb[3 * p], 3) != 0) {
            ADD_FAILURE() << "pixel " << p;
            wrong++;
        }
        // The fast read of the row agrees with Xlib's.
        if (XGetPixel(&im, int(p), 0) != p) {
            ADD_FAILURE() << "XGetPixel " << p;
            wrong++;
        }
    }
    EXPECT_EQ(rgb[3 * 0xffff], 255);
    EXPECT_EQ(rgb[3 * 0xffff + 1], 255);
    red_mask = masks[0], green_mask = masks[1], blue_mask = masks[2];
    visual_class = vc, bytes_per_pixel = bpp, direct_pixels = direct;
}

}  // namespace

}  // namespace test_save_text
