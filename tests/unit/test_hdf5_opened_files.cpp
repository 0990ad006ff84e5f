// HDF5 files opened once: the name is claimed without waiting and the file
// read is the claimed one, whatever the name leads to afterwards (a FIFO, or
// another run's master behind a re-pointed "latest" link); the folder a
// master was found in is the one its data files are looked for in until it
// is opened again, by vesk's own lookups and by libhdf5's alike; the file
// goes by the user's name; and the descriptors held for libhdf5 are given
// back once it lets the files go. The files are h5py's.
#include "scratch_dir.h"
#include "timeout_factor.h"

#include "common/file_identity.h"
#include "imagefiles/child_read.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_job.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_probe.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <hdf5.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_hdf5_opened_files {

namespace {

constexpr int FRAME_W = 32, FRAME_H = 24;

// run_a and run_b: a master.h5 each whose virtual data set /entry/data/data
// maps two frames from data_000001.h5 beside it (every value 100 in run_a,
// 300 in run_b); plain.h5: one frame of 7s; anew.h5: one frame of 9s.
bool write_runs(const std::string &root)
{
    const std::string script = root + "/write.py";
    {
        std::ofstream s(script);
        s << "import os\nimport sys\nimport h5py\nimport numpy as np\n"
             "os.chdir(sys.argv[1])\n"
             "for run, value in (('run_a', 100), ('run_b', 300)):\n"
             "    os.makedirs(run)\n"
             "    frames = np.full((2, 24, 32), value, dtype='<u2')\n"
             "    with h5py.File(os.path.join(run, 'data_000001.h5'), 'w') as f:\n"
             "        f.create_dataset('data', data=frames, chunks=(1, 24, 32))\n"
             "    layout = h5py.VirtualLayout(shape=(2, 24, 32), dtype='<u2')\n"
             "    layout[:] = h5py.VirtualSource('data_000001.h5', 'data', shape=(2, 24, 32))\n"
             "    with h5py.File(os.path.join(run, 'master.h5'), 'w') as f:\n"
             "        f.create_virtual_dataset('/entry/data/data', layout, fillvalue=0)\n"
             "for name, value in (('plain.h5', 7), ('anew.h5', 9)):\n"
             "    with h5py.File(name, 'w') as f:\n"
             "        f.create_dataset('/entry/data/data', data=np.full((1, 24, 32), value, dtype='<u2'))\n";
    }
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + root + "'";
    return system(cmd.c_str()) == 0;
}

// The link re-pointed at once, as an acquisition re-points "latest".
bool point(const std::string &link, const std::string &target)
{
    const std::string next = link + ".next";
    unlink(next.c_str());
    return symlink(target.c_str(), next.c_str()) == 0 && rename(next.c_str(), link.c_str()) == 0;
}

// The first value of frame 0 of the data set, as libhdf5 reads it here; -1
// when it cannot.
int first_value(hid_t ds)
{
    std::vector<int32_t> frame(size_t(FRAME_W) * FRAME_H, -1);
    const hsize_t start[3] = {0, 0, 0}, count[3] = {1, FRAME_H, FRAME_W};
    const h5_handle space(H5Dget_space(ds));
    const h5_handle memory(H5Screate_simple(3, count, nullptr));
    quiet_hdf5_errors quiet;
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(ds, H5T_NATIVE_INT32, memory.get(), space.get(), H5P_DEFAULT, frame.data()) < 0)
        return -1;
    return frame[0];
}

std::string real_folder(const std::string &folder)
{
    char real[PATH_MAX];
    return realpath(folder.c_str(), real) ? std::string(real) + "/" : std::string();
}

int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

// Waits for a test's child, which ends with 0 when every check passed, or
// with 2 + the index of the check that failed in `failed`; killed by the
// alarm it set, it failed as `on_alarm` says.
void expect_child_passed(pid_t child, std::initializer_list<const char *> failed,
                         const char *on_alarm = "the child ran past its deadline")
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << on_alarm;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code >= 2 && size_t(code - 2) < failed.size() ? failed.begin()[code - 2] : "");
}

}  // namespace

// A master read through a "latest" link that is re-pointed after the open:
// the open file is the first run's, and so are its data files, for vesk's
// lookup and for libhdf5's own, in this read and the next reads of the same
// open file; the name is the user's. A new open of the name is the second run's.
TEST(Hdf5OpenedFiles, AMastersDataFilesAreFoundWhereTheMasterWasAsItWasOpened)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string view = root.path() + "/view", link = view + "/master.h5";
    ASSERT_EQ(mkdir(view.c_str(), 0700), 0);
    ASSERT_TRUE(point(link, "../run_a/master.h5"));

    const h5_handle file(hdf5_open_read_only(link.c_str()));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(hdf5_file_name_of(file.get()), link) << "the file goes by another name than the user's";
    std::string why;
    const h5_handle ds(h5_open_dataset(file.get(), "/entry/data/data", link.c_str(), &why));
    ASSERT_TRUE(ds.valid()) << why;
    file_identity opened;
    struct stat run_a {};
    ASSERT_EQ(stat((root.path() + "/run_a/master.h5").c_str(), &run_a), 0);
    ASSERT_TRUE(hdf5_opened_identity(ds.get(), &opened));
    EXPECT_TRUE(opened.device == uint64_t(run_a.st_dev) && opened.inode == uint64_t(run_a.st_ino));

    ASSERT_TRUE(point(link, "../run_b/master.h5"));
    const std::string run_a_data = real_folder(root.path() + "/run_a") + "data_000001.h5";
    for (int read = 0; read < 2; read++) {
        SCOPED_TRACE(read == 0 ? "the read the file was opened for" : "a later read of the open file");
        std::string where;
        EXPECT_TRUE(virtual_source_place("data_000001.h5", ds.get(), &where));
        EXPECT_EQ(where, run_a_data);
        // The places told by stat alone (a pattern's blocks) are the same.
        EXPECT_TRUE(virtual_source_found("data_000001.h5", ds.get(), &where));
        EXPECT_EQ(where, run_a_data);
        EXPECT_EQ(first_value(ds.get()), 100) << "libhdf5 read another run's data file";
        hdf5_look_for_places_anew();
    }

    const h5_handle again(hdf5_open_read_only(link.c_str()));
    ASSERT_TRUE(again.valid());
    const h5_handle ds_b(h5_open_dataset(again.get(), "/entry/data/data", link.c_str(), &why));
    ASSERT_TRUE(ds_b.valid()) << why;
    std::string where;
    EXPECT_TRUE(virtual_source_place("data_000001.h5", ds_b.get(), &where));
    EXPECT_EQ(where, real_folder(root.path() + "/run_b") + "data_000001.h5");
    EXPECT_EQ(first_value(ds_b.get()), 300);
    // The first open is untouched by the second.
    EXPECT_EQ(first_value(ds.get()), 100);
}

// A data file that is no regular file by the time its frames are read (a
// FIFO in its place after the master was opened) is refused unopened, the
// read's reason saying where it was found in the words of every refusal.
TEST(Hdf5OpenedFiles, ASourceNoLongerARegularFileIsRefusedAtTheRead)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string master = root.path() + "/run_a/master.h5", data = root.path() + "/run_a/data_000001.h5";
    const h5_handle file(hdf5_open_read_only(master.c_str()));
    ASSERT_TRUE(file.valid());
    std::string why;
    const h5_handle ds(h5_open_dataset(file.get(), "/entry/data/data", master.c_str(), &why));
    ASSERT_TRUE(ds.valid()) << why;
    ASSERT_EQ(rename(data.c_str(), (data + ".kept").c_str()), 0);
    ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
    hdf5_look_for_places_anew();
    hdf5_forget_reason();
    std::string where;
    EXPECT_FALSE(virtual_source_place_reported("data_000001.h5", ds.get(), &where));
    const std::string place = real_folder(root.path() + "/run_a") + "data_000001.h5";
    EXPECT_EQ(where, place);
    EXPECT_EQ(hdf5_read_reason().text,
              "Vesk: the virtual data set in " + master + " cannot be read: " + place + ": not a regular file.");
    hdf5_forget_reason();
    hdf5_look_for_places_anew();
}

// The claimed file is read, though the link it was claimed by leads to a
// FIFO before libhdf5's open; the name itself is then refused at once, its
// reason given, in a child that the deadline would end were it to wait for
// the FIFO's writer. A file written anew under its name after the claim (the
// claimed one removed) is said to have changed, and the next open reads the
// new one.
TEST(Hdf5OpenedFiles, TheClaimedFileIsReadWhateverTheNameLeadsToSince)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string name = root.path() + "/latest.h5", fifo = root.path() + "/fifo";
    const std::string rewritten = root.path() + "/rewritten.h5";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(point(name, "plain.h5"));
    ASSERT_EQ(link((root.path() + "/plain.h5").c_str(), rewritten.c_str()), 0);

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(unsigned(10 * timeout_factor()));  // a wait for the FIFO's writer ends here
        {
            hdf5_claim claim;
            if (!claim.take(name.c_str())) _exit(2);
            if (!point(name, "fifo")) _exit(3);
            const h5_handle file(hdf5_open_claimed(name.c_str(), claim));
            if (!file.valid()) _exit(4);
            const h5_handle ds(H5Dopen2(file.get(), "/entry/data/data", H5P_DEFAULT));
            if (!ds.valid() || first_value(ds.get()) != 7) _exit(5);
            if (hdf5_file_name_of(file.get()) != name) _exit(6);
            std::string why;
            const hid_t refused = hdf5_open_read_only(name.c_str(), &why);
            if (refused >= 0 || why != name + ": not a regular file") _exit(7);
        }
        {
            hdf5_claim claim;
            if (!claim.take(rewritten.c_str())) _exit(2);
            if (rename((root.path() + "/anew.h5").c_str(), rewritten.c_str()) != 0 ||
                unlink((root.path() + "/plain.h5").c_str()) != 0)
                _exit(3);
            bool changed = false;
            const h5_handle gone(hdf5_open_claimed(rewritten.c_str(), claim, &changed));
            if (gone.valid()) {
                // Read all the same: then it must be the claimed file.
                const h5_handle ds(H5Dopen2(gone.get(), "/entry/data/data", H5P_DEFAULT));
                if (!ds.valid() || first_value(ds.get()) != 7) _exit(8);
            } else if (!changed) {
                _exit(8);
            }
            const h5_handle file(hdf5_open_read_only(rewritten.c_str()));
            const h5_handle ds(file.valid() ? H5Dopen2(file.get(), "/entry/data/data", H5P_DEFAULT) : -1);
            if (!ds.valid() || first_value(ds.get()) != 9) _exit(9);
        }
        _exit(0);
    }
    expect_child_passed(child,
                        {"a file could not be claimed", "the name could not be given to the other file",
                         "the claimed file was not opened", "the claimed file's frame was not read",
                         "the file does not go by the user's name",
                         "the FIFO under the name was not refused with its reason",
                         "a claimed file removed since was neither read nor said to have changed",
                         "the file written anew under the name was not read"},
                        "an open waited for the FIFO's writer");
}

// The descriptor held for each file libhdf5 reads through it is given back
// once libhdf5 has let the file go: a long session opens files without end.
TEST(Hdf5OpenedFiles, DescriptorsAreGivenBackOnceTheFilesAreClosed)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string name = root.path() + "/plain.h5";
    {
        const h5_handle warm(hdf5_open_read_only(name.c_str()));  // libraries loaded, lists made
    }
    const int before = open_descriptors();
    for (int i = 0; i < 300; i++) {
        const h5_handle file(hdf5_open_read_only(name.c_str()));
        ASSERT_TRUE(file.valid());
        const h5_handle ds(H5Dopen2(file.get(), "/entry/data/data", H5P_DEFAULT));
        ASSERT_TRUE(ds.valid());
    }
    // The last one's is given back at the next open.
    EXPECT_LE(open_descriptors(), before + 2);
}

// The reading process reads the file the viewer opened or none: its open by
// the path the viewer gives, and its structure probe, take the file at that
// path only when it is the one of the device and inode the viewer sent (the
// name may have been given to another file since). Run in a child: the
// probe makes its process the reading process.
TEST(Hdf5OpenedFiles, TheReadingProcessTakesOnlyTheViewersFile)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string plain = root.path() + "/plain.h5", anew = root.path() + "/anew.h5";
    file_identity plain_id, anew_id;
    ASSERT_TRUE(identity_of_path(plain.c_str(), &plain_id) && identity_of_path(anew.c_str(), &anew_id));

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(unsigned(20 * timeout_factor()));
        bool changed = false;
        {
            const h5_handle other(hdf5_open_by_name(plain.c_str(), plain.c_str(), anew_id, &changed));
            if (other.valid() || !changed) _exit(2);
            const h5_handle same(hdf5_open_by_name(plain.c_str(), plain.c_str(), plain_id, &changed));
            if (!same.valid() || changed) _exit(3);
        }
        hdf5_job_request request;
        request.claimed = true;
        request.path = plain;
        const auto probe = [&](const file_identity &expected) {
            request.file = expected;
            const std::string text = hdf5_job_text(request);
            isolated_work_job job{isolated_kind::hdf5_probe, plain.c_str(), text.c_str(), nullptr, nullptr, 0};
            hdf5_probe_isolated_work(job);
            const char *listing = hdf5_header_listing();
            return listing && strstr(listing, "/entry/data/data") != nullptr;
        };
        if (probe(anew_id)) _exit(4);
        if (!probe(plain_id)) _exit(5);
        _exit(0);
    }
    expect_child_passed(child, {"the open by name took another file than the viewer's",
                                "the open by name refused the viewer's own file",
                                "the probe read another file than the viewer's",
                                "the probe did not read the viewer's own file"});
}

// A group reached through an external link that libhdf5 follows itself (the
// data set's path runs through it) is looked for where libhdf5 looks, from
// the folder the master was found in: its file named by a bare number ("0")
// and not there is missing, never the file standard input holds (the
// descriptors' folder libhdf5 knows the master by). Run in a child whose
// standard input is another HDF5 file.
TEST(Hdf5OpenedFiles, ALinkedGroupNamedByANumberIsNeverADescriptor)
{
    scratch_dir root{"/tmp/vesk_h5of_XXXXXX"};
    ASSERT_FALSE(root.path().empty());
    ASSERT_TRUE(write_runs(root.path())) << "the files could not be written";
    const std::string master = root.path() + "/group_0.h5";
    const std::string cmd = "/usr/bin/python3 -c \"import h5py\nwith h5py.File('" + master +
                            "', 'w') as f:\n    f['/entry'] = h5py.ExternalLink('0', '/entry')\"";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(unsigned(20 * timeout_factor()));
        const int input = open((root.path() + "/plain.h5").c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0 || dup2(input, STDIN_FILENO) != STDIN_FILENO) _exit(2);
        const h5_handle file(hdf5_open_read_only(master.c_str()));
        if (!file.valid()) _exit(3);
        std::string why;
        const h5_handle ds(h5_open_dataset(file.get(), "/entry/data/data", master.c_str(), &why));
        if (ds.valid()) _exit(4);
        if (why.find("0 is missing") == std::string::npos) _exit(5);
        _exit(0);
    }
    expect_child_passed(child,
                        {"standard input could not be made the other file", "the master could not be opened",
                         "the linked group was taken from standard input's descriptor",
                         "the linked group's file was not said to be missing"});
}

}  // namespace test_hdf5_opened_files
