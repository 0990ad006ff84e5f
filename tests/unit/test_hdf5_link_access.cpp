// External links that libhdf5 follows itself (a path through a linked
// group): the linked file is opened without HDF5's file lock, so that a file
// a writer holds locked reads as h5py reads it, and a link whose file is a
// FIFO, a folder or a device is refused before libhdf5 opens it, with its
// reason. The files are h5py's; the values expected are h5py's read of them.
#include "hdf5_test_support.h"
#include "scratch_dir.h"
#include "timeout_factor.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>

namespace test_hdf5_link_access {

using namespace hdf5_test;

namespace {

constexpr int FRAME_W = 64, FRAME_H = 48;

// links.h5: /good, /fifo, /folder and /device link to the group /entry of a
// file each (data.h5, fifo.h5, folder.h5, /dev/null); data.h5 holds
// /entry/data/data, whose frame 0 h5py saves as good.npy.
bool write_files(const std::string &folder)
{
    const std::string script = folder + "/write.py";
    {
        std::ofstream s(script);
        s << "import h5py\nimport numpy as np\n"
             "values = np.random.default_rng(3).integers(0, 60000, (2, 48, 64)).astype('<u4')\n"
             "with h5py.File('data.h5', 'w') as f:\n"
             "    f.create_dataset('/entry/data/data', data=values, chunks=(1, 48, 64))\n"
             "with h5py.File('links.h5', 'w') as f:\n"
             "    for name, target in (('good', 'data.h5'), ('fifo', 'fifo.h5'), ('folder', 'folder.h5'),\n"
             "                         ('device', '/dev/null')):\n"
             "        f[name] = h5py.ExternalLink(target, '/entry')\n"
             "with h5py.File('links.h5', 'r') as f:\n"
             "    np.save('good.npy', f['good/data/data'][0])\n";
    }
    const std::string cmd = "cd '" + folder + "' && env -u HDF5_USE_FILE_LOCKING /usr/bin/python3 write.py";
    return system(cmd.c_str()) == 0 && mkfifo((folder + "/fifo.h5").c_str(), 0600) == 0 &&
           mkdir((folder + "/folder.h5").c_str(), 0700) == 0;
}

// Whether HDF5 as h5py has it by default (the lock on) can open the file.
bool h5py_opens_with_the_lock(const std::string &path)
{
    const std::string cmd = "env -u HDF5_USE_FILE_LOCKING /usr/bin/python3 -c \"import sys, h5py; "
                            "h5py.File(sys.argv[1], 'r')\" '" +
                            path + "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
}

struct open_result {
    bool answered = false;  // false: the open still waited at the deadline
    bool opened = false;
    std::vector<int32_t> frame;  // frame 0 of the data set, when opened
    std::string why;
};

// h5_open_dataset of `path` in links.h5, in a child process of its own, so
// that an open that waits for ever fails the test at the deadline.
open_result open_in_child(const std::string &folder, const std::string &path)
{
    open_result r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string links = folder + "/links.h5";
        const h5_handle file(hdf5_open_read_only(links.c_str()));
        std::string why;
        const h5_handle ds(file.valid() ? h5_open_dataset(file.get(), path.c_str(), links.c_str(), &why) : -1);
        std::vector<int32_t> frame(size_t(FRAME_W) * FRAME_H);
        bool read = false;
        if (ds.valid()) {
            const hsize_t start[3] = {0, 0, 0}, count[3] = {1, FRAME_H, FRAME_W};
            const h5_handle space(H5Dget_space(ds.get()));
            const h5_handle memory(H5Screate_simple(3, count, nullptr));
            read = H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                   H5Dread(ds.get(), H5T_NATIVE_INT32, memory.get(), space.get(), H5P_DEFAULT, frame.data()) >= 0;
        }
        std::string out = std::string(ds.valid() ? "1" : "0") + (read ? "1" : "0");
        if (read) out.append(reinterpret_cast<const char *>(frame.data()), frame.size() * sizeof(int32_t));
        out += why;
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return r;
    }
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(5.0 * timeout_factor());
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[65536];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                ended = true;
                break;
            }
            got.append(buf, size_t(n));
        }
    }
    close(fds[0]);
    if (!ended) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (!ended || got.size() < 2) return r;
    r.answered = true;
    r.opened = got[0] == '1';
    size_t at = 2;
    if (got[1] == '1') {
        const size_t bytes = size_t(FRAME_W) * FRAME_H * sizeof(int32_t);
        if (got.size() < at + bytes) return r;
        r.frame.resize(size_t(FRAME_W) * FRAME_H);
        memcpy(r.frame.data(), got.data() + at, bytes);
        at += bytes;
    }
    r.why = got.substr(at);
    return r;
}

}  // namespace

TEST(Hdf5LinkAccess, LinksThatLibhdf5FollowsOpenUnlockedFilesAndNoSpecialOnes)
{
    fixture_dir();
    scratch_dir root{"/tmp/vesk_h5la_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_files(root.path())) << "the files could not be written";
    const std::vector<double> expected = load_npy(root.path() + "/good.npy");
    ASSERT_EQ(expected.size(), size_t(FRAME_W) * FRAME_H);

    // The linked file held as a writer holds it: HDF5's lock on it taken
    // (by another open file of this process, which HDF5's lock sees).
    const std::string data = root.path() + "/data.h5";
    const int held = open(data.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(h5py_opens_with_the_lock(data)) << "the lock does not keep HDF5 out: the case shows nothing";

    const open_result good = open_in_child(root.path(), "/good/data/data");
    ASSERT_TRUE(good.answered) << "the open of a regular linked file never ended";
    EXPECT_TRUE(good.opened) << "the linked file a writer holds was not opened: " << good.why;
    EXPECT_EQ(good.frame, std::vector<int32_t>(expected.begin(), expected.end()));
    flock(held, LOCK_UN);
    close(held);

    struct refusal {
        const char *path, *says;
    } refusals[] = {
        {"/fifo/data/data", "fifo.h5: not a regular file"},
        {"/folder/data/data", "folder.h5: not a regular file"},
        {"/device/data/data", "/dev/null: not a regular file"},
    };
    for (const refusal &c : refusals) {
        const auto start = std::chrono::steady_clock::now();
        const open_result r = open_in_child(root.path(), c.path);
        ASSERT_TRUE(r.answered) << c.path << ": the open waited on what the link names";
        EXPECT_FALSE(r.opened) << c.path;
        EXPECT_NE(r.why.find(c.says), std::string::npos) << c.path << ": " << r.why;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  2.0 * timeout_factor())
            << c.path;
    }
}

}  // namespace test_hdf5_link_access
