// A file renamed over at the instant between its claim and libhdf5's open of
// it (hdf5_at_claimed_open, the seam the open gives tests), as a writer that
// renames each version in, or swaps hard links, may do at any moment: the
// open is a change, made again with the file the name now gives, and the
// viewer's read of the file, of a virtual data set's source or of a "%b"
// block has the new version's values; a name given to another file at every
// claim is refused saying so, never as a file HDF5 cannot open. (The reading
// process is the program file started anew, without the seam: its open by
// name is asked here directly, its reads race a writer in
// batch_hdf5_renamed_over.sh.) Each version's values are the fixture
// script's own numbers (version k, frame f: every value 100 k + f).
#include "hdf5_test_support.h"
#include "scratch_dir.h"
#include "timeout_factor.h"

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_process.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_hdf5_renamed_over {

using namespace hdf5_test;

namespace {

constexpr int FRAMES = 3, H = 8, W = 12, VERSIONS = 12;

// The folder of the files read (b.h5 and its masters), the versions written
// ahead (versions/b_K.h5, versions/block_1_K.h5), and the seam's orders: the
// name it renames over, how, and the versions it takes in turn (queue/), the
// old ones kept under names of their own (kept/) when it swaps hard links.
struct seam_orders {
    std::string root, target, mode;
    pid_t process = 0;  // where it renames: the test's own (the viewer's side), or a child's
    int calls = 0;      // the seam met with the target's name
};
seam_orders orders;

// The versions still queued, in the order the seam takes them.
std::vector<std::string> queued()
{
    std::vector<std::string> names;
    if (DIR *d = opendir((orders.root + "/queue").c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The seam: met with the target's name in the process the orders name (a
// worker forked from the test's process, where no helper runs, leaves it
// be), the next queued version renamed over it ("link": the old one linked
// under a name of its own first).
void rename_over(const char *name)
{
    const std::string path = name, base = path.substr(path.rfind('/') + 1);
    if (orders.root.empty() || getpid() != orders.process || base != orders.target) return;
    orders.calls++;
    const std::vector<std::string> next = queued();
    if (next.empty()) return;
    if (orders.mode == "link") {
        const std::string kept = orders.root + "/kept/" + next.front();
        if (link(path.c_str(), kept.c_str()) != 0) return;
    }
    rename((orders.root + "/queue/" + next.front()).c_str(), path.c_str());
}

bool copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return bool(in) && bool(out);
}

// Files a writer makes: versions b_K.h5 (K = 1..VERSIONS: FRAMES frames of
// H x W int32, every value of frame f 100 K + f) and block_1_K.h5 (frame 1
// of version K alone); runs.h5 taking b.h5's frames whole; blocks.h5 taking
// frame k from block_k.h5 (block_0.h5 and block_2.h5 version 1's frames).
bool write_files(const std::string &root)
{
    const std::string script = root + "/write.py";
    std::ofstream(script)
        << "import os, sys\nimport h5py\nimport numpy as np\nfrom h5py import h5d, h5p, h5s, h5t\n"
           "os.chdir(sys.argv[1])\n"
           "F, H, W = "
        << FRAMES << ", " << H << ", " << W
        << "\n"
           "def frames(k):\n"
           "    return (100 * k + np.arange(F)[:, None, None] + np.zeros((F, H, W))).astype('<i4')\n"
           "def write(name, data):\n"
           "    with h5py.File(name, 'w') as f:\n"
           "        f.create_dataset('data', data=data, chunks=(1, H, W))\n"
           "for k in range(1, "
        << VERSIONS + 1
        << "):\n"
           "    write('versions/b_%02d.h5' % k, frames(k))\n"
           "    write('versions/block_1_%02d.h5' % k, frames(k)[1:2])\n"
           "for k in (0, 2):\n"
           "    write('block_%d.h5' % k, frames(1)[k:k + 1])\n"
           "layout = h5py.VirtualLayout(shape=(F, H, W), dtype='<i4')\n"
           "layout[:] = h5py.VirtualSource('b.h5', 'data', shape=(F, H, W))\n"
           "with h5py.File('runs.h5', 'w') as f:\n"
           "    f.create_virtual_dataset('data', layout, fillvalue=-9)\n"
           "vspace = h5s.create_simple((F, H, W), (h5s.UNLIMITED, H, W))\n"
           "vspace.select_hyperslab((0, 0, 0), (h5s.UNLIMITED, 1, 1), (1, 1, 1), (1, H, W))\n"
           "dcpl = h5p.create(h5p.DATASET_CREATE)\n"
           "dcpl.set_fill_value(np.array(-9, dtype='<i4'))\n"
           "dcpl.set_virtual(vspace, b'block_%b.h5', b'data', h5s.create_simple((1, H, W)))\n"
           "with h5py.File('blocks.h5', 'w') as f:\n"
           "    h5d.create(f.id, b'data', h5t.STD_I32LE, h5s.create_simple((F, H, W), (h5s.UNLIMITED, H, W)),\n"
           "               dcpl=dcpl)\n";
    for (const char *folder : {"/versions", "/queue", "/kept"})
        if (mkdir((root + folder).c_str(), 0700) != 0) return false;
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + root + "'";
    return system(cmd.c_str()) == 0;
}

// The seam's orders for one case: `versions` versions of `target` (b.h5 or
// block_1.h5) queued, the file itself back at version 1, anything kept
// before let go of.
bool order(const std::string &target, const char *mode, int versions)
{
    const std::string &root = orders.root;
    for (const char *folder : {"/queue", "/kept"})
        if (DIR *d = opendir((root + folder).c_str())) {
            while (const dirent *e = readdir(d))
                if (e->d_name[0] != '.') unlink((root + folder + "/" + e->d_name).c_str());
            closedir(d);
        }
    const std::string stem = target == "block_1.h5" ? "block_1" : "b";
    char name[64];
    for (int k = 2; k < 2 + versions; k++) {
        snprintf(name, sizeof name, "/%s_%02d.h5", stem.c_str(), k);
        if (!copy_file(root + "/versions" + name, root + "/queue" + name)) return false;
    }
    snprintf(name, sizeof name, "/%s_01.h5", stem.c_str());
    const std::string fresh = root + "/" + target + ".fresh";
    if (!copy_file(root + "/versions" + name, fresh) || rename(fresh.c_str(), (root + "/" + target).c_str()) != 0)
        return false;
    orders.target = target;
    orders.mode = mode;
    orders.calls = 0;
    return true;
}

class Hdf5RenamedOver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new scratch_dir("/tmp/vesk_h5ro_XXXXXX");
        if (root_->path().empty() || !write_files(root_->path())) return;
        orders.root = root_->path();
        orders.process = getpid();
        hdf5_at_claimed_open(rename_over);
    }
    static void TearDownTestSuite()
    {
        hdf5_at_claimed_open(nullptr);
        orders.root.clear();
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(orders.root.empty()) << "the files could not be written";
        reset_reader_state();
        orders.target.clear();
    }
    void TearDown() override
    {
        orders.target.clear();
        reset_reader_state();
    }
    static scratch_dir *root_;
};
scratch_dir *Hdf5RenamedOver::root_ = nullptr;

const char *const MODES[] = {"rename", "link"};

}  // namespace

// Frame 2's first value of the file, as libhdf5 reads it here; -1 when it
// cannot.
int frame_2_value(hid_t file)
{
    const h5_handle ds(H5Dopen2(file, "data", H5P_DEFAULT));
    int value = -1;
    const hsize_t start[3] = {1, 0, 0}, one[3] = {1, 1, 1};
    const h5_handle space(ds.valid() ? H5Dget_space(ds.get()) : -1), memory(H5Screate_simple(3, one, nullptr));
    quiet_hdf5_errors quiet;
    if (!space.valid() || H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, one, nullptr) < 0 ||
        H5Dread(ds.get(), H5T_NATIVE_INT, memory.get(), space.get(), H5P_DEFAULT, &value) < 0)
        return -1;
    return value;
}

// The reading process's opens of a name renamed over between the claim and
// libhdf5's open (its opens of a file that names others, a probe's, a
// source's): the open by descriptor made again, the new version read; given
// to another file at every claim, refused after as many claims as a read
// is made again, saying the file changed; the open by name, of the file the
// viewer found there, said to be a change. Run in a child that is the
// reading process (in the viewer a second claim within a read is a change
// of the read's, which reads again whole: AReadMetByARenameReadsTheNewVersion).
TEST_F(Hdf5RenamedOver, TheReadingProcessOpensAgainAfterARename)
{
    const std::string b = orders.root + "/b.h5";
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(unsigned(60 * timeout_factor()));
        hdf5_set_up_reading_process();
        orders.process = getpid();
        for (const char *mode : MODES) {
            std::string why;
            if (!order("b.h5", mode, 1)) _exit(2);
            {
                const h5_handle file(hdf5_open_read_only(b.c_str(), &why));
                if (!file.valid() || orders.calls != 2 || !queued().empty()) _exit(3);
                if (frame_2_value(file.get()) != 201) _exit(4);
            }
            if (!order("b.h5", mode, VERSIONS - 1)) _exit(2);
            why.clear();
            if (hdf5_open_read_only(b.c_str(), &why) >= 0 || why != b + " changed while it was read") _exit(5);
            if (orders.calls != HDF5_READS_WHILE_SOURCES_CHANGE) _exit(6);
            if (!order("b.h5", mode, 1)) _exit(2);
            file_identity first;
            bool changed = false;
            if (!identity_of_path(b.c_str(), &first) ||
                hdf5_open_by_name(b.c_str(), nullptr, first, &changed) >= 0 || !changed)
                _exit(7);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    static const char *const failed[] = {"the orders could not be given",
                                         "not opened again after the rename",
                                         "the open read another version than the one the name gives",
                                         "a name renamed over at every claim was not refused as a change",
                                         "not claimed as often as a read is made again",
                                         "the open by name of a file renamed over was not said to be a change"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code >= 2 && code - 2 < int(sizeof failed / sizeof *failed) ? failed[code - 2] : "");
}

// The viewer's reads of a file renamed over before libhdf5 opens it: of
// the file itself, of a virtual data set's source it reads run by run and
// of a "%b" block. Each is made again with the new version (version 2's
// frame 2: every value 201), whether the writer renamed it in or swapped
// hard links.
TEST_F(Hdf5RenamedOver, AReadMetByARenameReadsTheNewVersion)
{
    const std::pair<const char *, const char *> cases[] = {
        {"b.h5", "b.h5"}, {"runs.h5", "b.h5"}, {"blocks.h5", "block_1.h5"}};
    for (const char *mode : MODES)
        for (const auto &[file, renamed] : cases) {
            SCOPED_TRACE(std::string(file) + ", " + mode);
            reset_reader_state();
            ASSERT_TRUE(order(renamed, mode, 1));
            current_slab = 1;
            hdf5_forget_reason();
            const int read = read_file(orders.root + "/" + file);
            EXPECT_EQ(read, 1) << hdf5_read_reason().text;
            EXPECT_TRUE(queued().empty()) << "the file was never renamed over";
            EXPECT_GE(orders.calls, 2) << "not opened again after the rename";
            if (read != 1) continue;
            EXPECT_EQ(marimage.total_pixels_x, W);
            EXPECT_EQ(marimage.total_pixels_y, H);
            EXPECT_EQ(pixels(marimage), std::vector<int32_t>(size_t(W * H), 201));
        }
}

// The viewer's open of a file given to another file at every claim: refused
// in those words after as many claims as a read is made again, never as a
// file HDF5 cannot open.
TEST_F(Hdf5RenamedOver, AFileRenamedOverAtEveryClaimIsRefusedAsAChange)
{
    const std::string b = orders.root + "/b.h5";
    for (const char *mode : MODES) {
        SCOPED_TRACE(mode);
        reset_reader_state();
        ASSERT_TRUE(order("b.h5", mode, VERSIONS - 1));
        hdf5_forget_reason();
        EXPECT_EQ(read_file(b), -1);
        EXPECT_EQ(hdf5_read_reason().text, "Vesk: " + b + " was given to another file each time it was opened.");
        EXPECT_EQ(orders.calls, HDF5_READS_WHILE_SOURCES_CHANGE);
    }
}

}  // namespace test_hdf5_renamed_over
