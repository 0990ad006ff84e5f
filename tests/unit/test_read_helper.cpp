// The reading process that keeps CBFlib crashes away from the viewer ends
// with the viewer: the built program converts a compressed CBF whose
// decompressor hangs inside the reading process; the program is then
// stopped with SIGTERM, as a user's kill would, and neither the helper nor
// its worker may stay behind.
#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_read_helper {

namespace {

using clock_type = std::chrono::steady_clock;

bool eventually(const std::function<bool()> &condition, double seconds)
{
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's parent and state from /proc, false when it is gone; a zombie
// counts as gone (it runs nothing).
bool alive(pid_t pid, pid_t *parent = nullptr)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return false;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (parent) *parent = pid_t(ppid);
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        pid_t ppid = 0;
        if (alive(pid_t(pid), &ppid) && ppid == parent) found.push_back(pid_t(pid));
    }
    closedir(d);
    return found;
}

std::string command_line(pid_t pid)
{
    std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : text)
        if (c == '\0') c = ' ';
    return text;
}

class ReadHelper : public ::testing::Test {
protected:
    scratch_dir folder{scratch_dir::none};
    std::string dir;
    pid_t viewer = -1, hung = -1;

    void SetUp() override
    {
        folder = scratch_dir("/tmp/vesk_read_helper_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();
    }

    void TearDown() override
    {
        // Only what this test started: the viewer and the hung decompressor.
        if (viewer > 0 && alive(viewer)) kill(viewer, SIGKILL);
        if (viewer > 0) waitpid(viewer, nullptr, 0);
        if (hung > 0 && alive(hung)) kill(hung, SIGKILL);
        folder.remove();
    }

    // A gunzip that decompresses for the viewer's own look at the file and
    // hangs when the reading process runs it.
    void write_hanging_gunzip()
    {
        mkdir((dir + "/bin").c_str(), 0755);
        const std::string script = dir + "/bin/gunzip";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "if [ ! -e '" << dir << "/looked' ]; then : > '" << dir
                              << "/looked'; exec /bin/gzip -dc; fi\n"
                              << "echo $$ > '" << dir << "/hung.pid.tmp'; mv '" << dir << "/hung.pid.tmp' '" << dir
                              << "/hung.pid'\n"
                              << "exec sleep 600\n";
        chmod(script.c_str(), 0755);
    }

    void write_compressed_cbf()
    {
        const std::string cbf = dir + "/slow.cbf";
        std::ofstream out(cbf);
        out << "###CBF: VERSION 1.5\r\ndata_slow\r\n\r\n_array_data.header_convention \"XDS\"\r\n";
        for (int i = 0; i < 40; i++) out << "# a comment line that fills the head of the file\r\n";
        out.close();
        ASSERT_EQ(std::system(("/bin/gzip -f '" + cbf + "'").c_str()), 0);
    }
};

TEST_F(ReadHelper, StoppingTheViewerDuringALongReadLeavesNoReadingProcess)
{
    const std::string program = VESK_BINARY_DIR "/vesk";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " was not built";
    write_hanging_gunzip();
    write_compressed_cbf();

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, (dir + "/viewer.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string path = "PATH=" + dir + "/bin:/usr/bin:/bin";
    std::vector<std::string> args = {program, "-sa", dir + "/slow.cbf.gz", dir + "/out.tif"};
    std::vector<char *> argv, envp = {path.data(), nullptr};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&viewer, program.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    // The read hangs in the reading process, not in the viewer.
    ASSERT_TRUE(eventually([&] { return access((dir + "/hung.pid").c_str(), R_OK) == 0 || !alive(viewer); }, 60));
    ASSERT_EQ(access((dir + "/hung.pid").c_str(), R_OK), 0)
        << "the decompressor never ran in a reading process: " << read_text(dir + "/viewer.err");
    hung = pid_t(atol(read_text(dir + "/hung.pid").c_str()));
    // The decompressor's parent is the worker, the worker's the helper, and
    // the helper's the viewer: the read ran neither in the viewer nor in a
    // copy of it.
    pid_t worker = 0, helper = 0, helper_parent = 0;
    ASSERT_TRUE(alive(hung, &worker));
    ASSERT_TRUE(alive(worker, &helper));
    ASSERT_TRUE(alive(helper, &helper_parent));
    ASSERT_NE(worker, viewer) << "the read ran in the viewer itself";
    ASSERT_EQ(helper_parent, viewer) << "the reading process is no helper of the viewer's";
    EXPECT_NE(command_line(helper).find("--vesk-read-helper"), std::string::npos)
        << "the worker is not forked from the small helper: " << command_line(helper);
    EXPECT_EQ(children_of(viewer), std::vector<pid_t>{helper});

    ASSERT_EQ(kill(viewer, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
    viewer = -1;
    EXPECT_TRUE(eventually([&] { return !alive(helper) && !alive(worker); }, 30))
        << "helper " << helper << (alive(helper) ? " still runs" : " ended") << ", worker " << worker
        << (alive(worker) ? " still runs" : " ended");
}

}  // namespace

}  // namespace test_read_helper
