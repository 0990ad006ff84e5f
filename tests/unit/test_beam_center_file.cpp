// The beam-centre file beside the images.
#include <gtest/gtest.h>

#include "load_test_support.h"

#include "common/helpers.h"
#include "common/safety.h"
#include "imagefiles/beam_center_file.h"

#include <cmath>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "common/output_file.h"

namespace test_beam_center_file {

using namespace loadtest;

namespace {

void set_image(const scratch_dir &dir, int w, int h)
{
    reset_load_state();
    std::string name = dir.file("img_0001.img");
    copy_bounded(image_file_name, sizeof image_file_name, name.c_str());
    image_width = w;
    image_height = h;
    beam_center_known = 0;
    current_image.settled = 1;  // the image's load has finished
}

void put_file(const scratch_dir &dir, const std::string &text)
{
    std::ofstream(dir.file(".vesk_beam_center")) << text;
}

std::string file_text(const std::string &path)
{
    std::vector<unsigned char> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(BeamCenterFile, PathBesideTheImage)
{
    char path[1024];
    reset_load_state();
    beam_center_file_path(path, sizeof path);
    EXPECT_STREQ(path, "");
    copy_bounded(image_file_name, sizeof image_file_name, "/data/run1/x_0001.img");
    beam_center_file_path(path, sizeof path);
    EXPECT_STREQ(path, "/data/run1/.vesk_beam_center");
    copy_bounded(image_file_name, sizeof image_file_name, "x_0001.img");
    beam_center_file_path(path, sizeof path);
    EXPECT_STREQ(path, "./.vesk_beam_center");
    copy_bounded(image_file_name, sizeof image_file_name, "/x.img");
    beam_center_file_path(path, sizeof path);
    EXPECT_STREQ(path, "//.vesk_beam_center");
    // A path that does not fit is no path rather than a cut one.
    char small[16];
    copy_bounded(image_file_name, sizeof image_file_name, "/data/run1/x_0001.img");
    beam_center_file_path(small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST(BeamCenterFile, ReadRules)
{
    scratch_dir dir;
    struct row {
        const char *file;  // null: no file
        int w, h;
        bool known;
        double in_x, in_y;
        double out_x, out_y;
        const char *why;
    };
    const row rows[] = {
        {"512 498 1024 1024", 1024, 1024, false, -1, -1, 512, 498, "size matches: the file's centre"},
        {"512 498 1024 1024", 2048, 2048, true, 1000.5, 1020.2, 1000.5, 1020.2, "other size: header centre stays"},
        {"512 498 1024 1024", 2048, 2048, false, -1, -1, -1, -1, "other size, no header centre"},
        {"700 900 1475 1679", 1475, 1679, false, -1, -1, 700, 900, "not square, its size: the file's centre"},
        {"700 900 1475 1679", 1475, 1475, false, -1, -1, -1, -1, "the same width, another height"},
        {"700 900 1475 1679", 1679, 1679, false, -1, -1, -1, -1, "another width, the same height"},
        {"700 900 1475 1679", 1679, 1475, true, 5, 6, 5, 6, "width and height exchanged: header centre"},
        {"512 498", 2048, 2048, false, 7, 9, 7, 9, "two numbers: the centre passed in stays"},
        {"512.25\t498.5\n1024  1024", 1024, 1024, false, -1, -1, 512.25, 498.5, "any white space, fractions"},
        {"-5 -6 1024 1024", 1024, 1024, false, -1, -1, -5, -6, "four values: taken whatever they are"},
        {"nan 498 1024 1024", 1024, 1024, false, 3, 4, -1, -1, "not a number is no centre"},
        {"inf 498 1024 1024", 1024, 1024, true, 3, 4, 3, 4, "infinity is no centre; the header's stays"},
        {"1e300 498 1024 1024", 1024, 1024, false, 3, 4, -1, -1, "out of range is no centre"},
        {"512 498 99999999999 1024", 1024, 1024, false, -1, -1, -1, -1, "size out of range"},
        {"garbage", 1024, 1024, true, 10, 20, 10, 20, "unparsable, header centre known"},
        {"", 1024, 1024, false, 10, 20, -1, -1, "empty file, no header centre"},
        {nullptr, 1024, 1024, false, 10, 20, 10, 20, "no file: a centre in range stays"},
        {nullptr, 1024, 1024, false, 0, 20, -1, -1, "no file: a centre at 0 is none"},
        {nullptr, 1024, 1024, true, 0, 2000000, 0, 2000000, "no file: a header centre stays"},
    };
    for (const row &r : rows) {
        set_image(dir, r.w, r.h);
        beam_center_known = r.known;
        unlink(dir.file(".vesk_beam_center").c_str());
        if (r.file) put_file(dir, r.file);
        double x = r.in_x, y = r.in_y;
        read_beam_center(&x, &y);
        EXPECT_EQ(x, r.out_x) << r.why;
        EXPECT_EQ(y, r.out_y) << r.why;
    }

    // Switched off: nothing changes, even with a matching file.
    set_image(dir, 1024, 1024);
    put_file(dir, "512 498 1024 1024");
    beam_center_file_enabled = 0;
    double x = 3, y = 4;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST(BeamCenterFile, CommandLineCentreIsTakenOnce)
{
    scratch_dir dir;
    set_image(dir, 1024, 1024);
    put_file(dir, "512 498 1024 1024");
    pending_beam_x_px = 300;
    pending_beam_y_px = 400;
    beam_center_file_enabled = 0;  // the option centre does not need the file
    double x = -1, y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 400);
    double mx = 0, my = 0;
    pixel_to_mm(300, 400, &mx, &my);
    EXPECT_EQ(beam_x_mm, mx);
    EXPECT_EQ(beam_y_mm, my);
    EXPECT_EQ(pending_beam_x_px, -1000);
    beam_center_file_enabled = 1;
    x = y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, 512);
    EXPECT_EQ(y, 498);
}

TEST(BeamCenterFile, WriteOncePerCentreAndDirectoryWithRoundedValues)
{
    scratch_dir dir, other;
    set_image(dir, 1024, 1024);
    last_written_beam_path[0] = '\0';
    std::string path = dir.file(".vesk_beam_center");

    mode_t before = umask(022);
    write_beam_center_file(511.5, 498.5);
    mode_t after = umask(022);
    umask(before);
    EXPECT_EQ(after, 022u);  // the process's mask is never changed
    EXPECT_EQ(file_text(path), "512 498 1024 1024");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Readable and writable by everyone under the usual mask: another
    // account of the group moves the same centre.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // The same centre again: no write (the file's edit survives).
    put_file(dir, "1 2 3 4");
    write_beam_center_file(511.5, 498.5);
    EXPECT_EQ(file_text(path), "1 2 3 4");

    // Same centre, another directory: that directory's file is written.
    copy_bounded(image_file_name, sizeof image_file_name, other.file("y.img").c_str());
    write_beam_center_file(511.5, 498.5);
    EXPECT_EQ(file_text(other.file(".vesk_beam_center")), "512 498 1024 1024");

    // A new centre rewrites the existing file whole, keeping its mode.
    chmod(other.file(".vesk_beam_center").c_str(), 0600);
    write_beam_center_file(10.4, 2000.6);
    EXPECT_EQ(file_text(other.file(".vesk_beam_center")), "10 2001 1024 1024");
    ASSERT_EQ(stat(other.file(".vesk_beam_center").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Values that are no centre are not written.
    write_beam_center_file(std::nan(""), 5);
    EXPECT_EQ(file_text(other.file(".vesk_beam_center")), "10 2001 1024 1024");

    // Switched off: nothing written.
    beam_center_file_enabled = 0;
    write_beam_center_file(77, 88);
    EXPECT_EQ(file_text(other.file(".vesk_beam_center")), "10 2001 1024 1024");
}

// The file modes come from the files' own opens, never from the process's
// file-creation mask, which other threads' files use meanwhile: in a child
// process where any change of the mask ends the process (a seccomp filter),
// the centre file and a staged output are written with their modes.
TEST(BeamCenterFile, ModeGivenWithoutTheProcessMask)
{
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no seccomp architecture number for this machine";
    const unsigned arch = 0;
#endif
    scratch_dir dir;
    set_image(dir, 1024, 1024);
    last_written_beam_path[0] = '\0';
    const std::string path = dir.file(".vesk_beam_center"), staged = dir.file("new.ps"),
                      kept = dir.file("kept.ps");
    {
        std::ofstream(kept) << "old";
    }
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    const mode_t before = umask(022);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_umask, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        write_beam_center_file(511.5, 498.5);
        bool ok = true;
        for (const std::string *name : {&staged, &kept}) {
            staged_output out;
            ok = ok && out.open(*name) && fputs("picture", out.stream()) >= 0 &&
                 out.commit(existing_output::replace);
        }
        _exit(ok ? 0 : 3);
    }
    umask(before);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        << "the process's file-creation mask was changed";
    ASSERT_TRUE(WIFEXITED(status)) << "the writing process ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a staged output was not written";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(file_text(path), "512 498 1024 1024");
    EXPECT_EQ(st.st_mode & 0777, 0666u);  // for the group, whatever the mask
    ASSERT_EQ(stat(staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new output: 0666 less the mask
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
    EXPECT_EQ(file_text(kept), "picture");
}

// One account of a group writes the centre under the usual mask; a second
// account (an unprivileged id, in a child process) moves it for the same
// folder, and the next read takes the second account's centre.
TEST(BeamCenterFile, SecondAccountUpdatesTheCentre)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
    scratch_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the folder is the first account's
    set_image(dir, 2463, 2527);
    last_written_beam_path[0] = '\0';
    const mode_t before = umask(022);
    write_beam_center_file(1231.0, 1263.0);
    umask(before);
    ASSERT_EQ(file_text(dir.file(".vesk_beam_center")), "1231 1263 2463 2527");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        umask(022);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        last_written_beam_path[0] = '\0';
        write_beam_center_file(1200.0, 1250.0);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second account could not be taken";
    EXPECT_EQ(file_text(dir.file(".vesk_beam_center")), "1200 1250 2463 2527");

    double x = 1000, y = 1000;
    beam_center_known = 1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, 1250);
}

TEST(BeamCenterFile, WrittenOnlyForASettledLoadWithItsOwnSize)
{
    scratch_dir dir;
    set_image(dir, 1475, 1679);
    last_written_beam_path[0] = '\0';
    const std::string path = dir.file(".vesk_beam_center");
    // While a load runs the centre belongs to no image yet: no file.
    current_image.settled = 0;
    write_beam_center_file(700, 900);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << file_text(path);
    // Once it has settled the same centre is written, width before height.
    current_image.settled = 1;
    write_beam_center_file(700, 900);
    EXPECT_EQ(file_text(path), "700 900 1475 1679");
    // And it is read back for that size only.
    double x = -1, y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, 900);
    image_height = 1475;
    x = y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST(BeamCenterFile, SymbolicLinksAreNotFollowed)
{
    scratch_dir dir;
    set_image(dir, 1024, 1024);
    last_written_beam_path[0] = '\0';
    std::string target = dir.file("victim.txt");
    std::ofstream(target) << "700 800 1024 1024";
    ASSERT_EQ(symlink(target.c_str(), dir.file(".vesk_beam_center").c_str()), 0);

    double x = -1, y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, -1);  // the link counts as no file
    EXPECT_EQ(y, -1);

    write_beam_center_file(100, 200);
    EXPECT_EQ(file_text(target), "700 800 1024 1024");  // nothing written through the link

    // A FIFO in its place neither blocks the read nor the write.
    unlink(dir.file(".vesk_beam_center").c_str());
    ASSERT_EQ(mkfifo(dir.file(".vesk_beam_center").c_str(), 0600), 0);
    x = y = -1;
    read_beam_center(&x, &y);
    EXPECT_EQ(x, -1);
    write_beam_center_file(101, 201);
}

}  // namespace test_beam_center_file
