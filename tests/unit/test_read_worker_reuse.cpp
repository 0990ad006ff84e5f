// The reading process's worker serves one read after another while each ends
// cleanly, and is forked afresh after anything else: a library crash amid
// clean reads is still that read's failure alone, the reads before and after
// it give their own images, and a worker never carries one file's state into
// the next read (an HDF5 probe of a file already probed, a CBF of another
// size after a refused one). A read that only the reading process may do
// (bitshuffle with Zstandard inside) is a job there at every frame, counted
// as the jobs handed to it. The jobs of a virtual data set's read are given
// the time of its file's size, mappings and frames. Files of
// scripts/make-fixtures-hostile.py, make-fixtures-fmt2.py and
// make-fixtures-hdf5-hostile.py, and one written here.
#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/image_record.h"
#include "generated_fixtures.h"
#include "hdf5_test_support.h"
#include "reading_process.h"
#include "scratch_dir.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace test_read_worker_reuse {

namespace {

std::string hostile(const std::string &name) { return generated::fixtures("hostile") + "/" + name; }
std::string fmt2(const std::string &name) { return generated::fixtures("fmt2") + "/" + name; }

std::vector<int32_t> pixels()
{
    return std::vector<int32_t>(marimage.data,
                                marimage.data + size_t(marimage.total_pixels_x) * size_t(marimage.total_pixels_y));
}

int read_capturing(const std::string &path, std::string *err)
{
    testing::internal::CaptureStderr();
    const int r = read_image(path.c_str(), &marimage);
    *err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(ReadWorkerReuse, ACrashAmidCleanReadsFailsThatReadAlone)
{
    std::vector<int32_t> full(20);
    for (int i = 0; i < 20; i++) full[i] = 7 * i - 30;
    std::string err;
    // Clean CBF reads in a row, a crash of CBFlib, clean reads again.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
            EXPECT_EQ(pixels(), full);
        }
        // (Read as a CBF, not a mini-CBF, which refuses it by itself.)
        slow_cbf = 1;
        EXPECT_EQ(read_capturing(hostile("claims_more.cbf.gz"), &err), -1);
        slow_cbf = 0;
        EXPECT_NE(err.find("CBFlib could not read"), std::string::npos) << err;
    }
    // A refused CBF (rows that disagree with the data) between reads of
    // another size: the next read is whole.
    EXPECT_EQ(read_capturing(hostile("cbf_rows65.cbf"), &err), -1);
    ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
    EXPECT_EQ(pixels(), full);

    // HDF5: each new name is probed; a probe that crashes among clean ones
    // fails its own file only, and the same good file probes cleanly again.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
        const std::vector<int32_t> good = pixels();
        EXPECT_EQ(read_capturing(hostile("damaged_link.h5"), &err), -1);
        EXPECT_NE(err.find("HDF5 could not read the structure of"), std::string::npos) << err;
        ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
        ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
        EXPECT_EQ(pixels(), good);
        hdf5_close_file();
    }
}

TEST(ReadWorkerReuse, AWorkerKilledWhileIdleCostsNoRead)
{
    std::vector<int32_t> full(20);
    for (int i = 0; i < 20; i++) full[i] = 7 * i - 30;
    std::string err;
    ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
    // Killed as the OOM killer would, while it waits for the next request;
    // then a good CBF, and a new HDF5 file (its structure probe) the same way.
    for (const char *next : {"cbf", "hdf5"}) {
        pid_t helper = 0, new_helper = 0;
        const pid_t worker = reading_process::waiting_worker(&helper);
        ASSERT_GT(worker, 0) << "no reading process with an idle worker";
        // It said it owes no answer, so the helper forks the next one and
        // stays: only a worker killed amid a job (an answer owed) puts the
        // helper out of step, and that one is replaced with it.
        ASSERT_EQ(kill(worker, SIGKILL), 0);
        // The helper has taken note of its end once it has forked the next.
        ASSERT_GT(reading_process::waiting_worker(&new_helper, worker), 0) << "no worker after the killed one";
        EXPECT_EQ(new_helper, helper) << next;
        if (std::string(next) == "cbf") {
            EXPECT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
            EXPECT_EQ(pixels(), full);
        } else {
            EXPECT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
            hdf5_close_file();
        }
        EXPECT_EQ(err.find("could not read"), std::string::npos) << err;
        // The same helper served it, with a worker of its own: nothing restarted.
        pid_t after_helper = 0;
        ASSERT_GT(reading_process::waiting_worker(&after_helper), 0);
        EXPECT_EQ(after_helper, helper) << next;
    }
}

// What the viewer sees of the worker while it is at a job.
struct job_watch {
    std::string fifo;
    pid_t helper = 0;
    bool reached = false;  // the worker was seen inside the job
    std::string name;      // its name then
};

// Runs while the worker serves a CBF read of a FIFO: once the FIFO has a
// reader (the worker, inside the job, opening the file), the worker's name
// is read; then the FIFO gets a line that is no CBF, and the read ends.
void watch_the_job(void *context)
{
    job_watch &w = *static_cast<job_watch *>(context);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(20 * timeout_factor());
    int fd = -1;
    while ((fd = open(w.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fd < 0) return;
    const std::vector<pid_t> workers = reading_process::children_of(w.helper);
    w.reached = workers.size() == 1;
    if (w.reached) w.name = reading_process::proc_text("/proc/" + std::to_string(workers[0]) + "/comm");
    const char line[] = "no CBF at all\n";
    if (write(fd, line, sizeof line - 1) < 0) w.reached = false;
    close(fd);
}

// A worker doing a job says so by its name: a worker that kept the waiting
// name amid a job would be taken for an idle one, killed at no cost to any
// read, and its read lost.
TEST(ReadWorkerReuse, AWorkerAtAJobNamesItselfBusy)
{
    std::string err;
    ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
    job_watch w;
    ASSERT_GT(reading_process::waiting_worker(&w.helper), 0) << "no reading process with an idle worker";
    scratch_dir folder;
    ASSERT_TRUE(folder);
    w.fifo = folder.file("frame.cbf");
    ASSERT_EQ(mkfifo(w.fifo.c_str(), 0600), 0);
    isolated_job job;
    job.kind = isolated_kind::cbf_read;
    job.name = w.fifo.c_str();
    job.rec = &marimage;
    job.timeout_ms = int(20000 * timeout_factor());
    job.meanwhile = watch_the_job;
    job.meanwhile_context = &w;
    isolated_answer answer;
    testing::internal::CaptureStderr();
    const bool ran = run_isolated(job, &answer);
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(w.reached) << "the worker never opened the FIFO: " << answer.why << err;
    EXPECT_EQ(w.name, std::string(READING_WORKER_BUSY_NAME) + "\n");
    EXPECT_FALSE(answer.timed_out) << answer.why;
    // The read after it is whole.
    ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
}

// A worker of the reading process held under ptrace by this thread (the
// tracer), from seize to its end: stopped at a chosen system call, killed
// there. Killed and reaped when the test leaves it sooner.
class traced_worker {
public:
    explicit traced_worker(pid_t pid) : pid_(pid) {}
    traced_worker(const traced_worker &) = delete;
    traced_worker &operator=(const traced_worker &) = delete;
    ~traced_worker()
    {
        if (!seized_ || ended_) return;
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, __WALL) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    }

    // Seized and stopped where it is (waiting for a request); false (errno)
    // when tracing is not allowed here.
    bool seize_and_stop()
    {
        if (ptrace(PTRACE_SEIZE, pid_, nullptr,
                   reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
            return false;
        seized_ = true;
        int status;
        return ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0 && waitpid(pid_, &status, __WALL) == pid_ &&
               WIFSTOPPED(status);
    }

    // Lets it run until it enters the system call nr, where it stops;
    // false when it ended or made more than `calls` system calls first.
    bool run_to_entry_of(long nr, int calls)
    {
        int signal_to_pass = 0;
        for (int stops = 0; stops < 4 * calls; stops++) {
            if (ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void *>(long(signal_to_pass))) != 0)
                return false;
            signal_to_pass = 0;
            int status;
            if (waitpid(pid_, &status, __WALL) != pid_) return false;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                ended_ = true;
                return false;
            }
            if (!WIFSTOPPED(status)) continue;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                // A signal on its way to the worker goes on to it; a stop of
                // ptrace's own (an interruption) passes nothing.
                if (status >> 16 == 0) signal_to_pass = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void *>(sizeof info), &info) <= 0)
                return false;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && long(info.entry.nr) == nr) return true;
        }
        return false;
    }

    // Killed where it stands; true once its end has been seen.
    bool kill_and_reap()
    {
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, __WALL) == pid_) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                ended_ = true;
                return true;
            }
        }
        return false;
    }

private:
    pid_t pid_;
    bool seized_ = false, ended_ = false;
};

// What the read on the second thread has come to.
struct read_beside {
    std::atomic<bool> sent{false};
    isolated_answer answer;
    bool ran = false;
};

void request_sent(void *context) { static_cast<read_beside *>(context)->sent = true; }

// A worker that ends after it woke for a request and before it took the
// request off the socket (killed there, as by the OOM killer) owes that read
// an answer, which its helper gives (the worker's end). The request is still
// on the socket, where the helper's next worker would serve it and answer
// the next read with it: the helper is stopped with it, and the reads after
// it are served by a fresh one. The worker is held at that point under
// ptrace (its receipt of the request), whatever the machine's speed.
TEST(ReadWorkerReuse, AWorkerEndedBeforeItTookItsRequestTakesItsHelperAlong)
{
    std::vector<int32_t> full(20);
    for (int i = 0; i < 20; i++) full[i] = 7 * i - 30;
    std::string err;
    ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
    pid_t helper = 0;
    const pid_t worker = reading_process::waiting_worker(&helper);
    ASSERT_GT(worker, 0) << "no reading process with an idle worker";
    traced_worker traced(worker);
    if (!traced.seize_and_stop()) GTEST_SKIP() << "the worker cannot be traced here: " << strerror(errno);

    const std::string name = fmt2("full.cbf");
    read_beside beside;
    std::thread reader([&] {
        isolated_job job;
        job.kind = isolated_kind::cbf_read;
        job.name = name.c_str();
        job.rec = &marimage;
        job.timeout_ms = int(20000 * timeout_factor());
        job.meanwhile = request_sent;
        job.meanwhile_context = &beside;
        beside.ran = run_isolated(job, &beside.answer);
        beside.sent = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(20 * timeout_factor());
    while (!beside.sent && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The worker wakes for the request, says it is busy (its name) and
    // enters its receipt: killed there.
    const bool held = beside.sent && traced.run_to_entry_of(SYS_recvmsg, 50);
    const bool killed = held && traced.kill_and_reap();
    reader.join();
    ASSERT_TRUE(held) << "the worker never came to take the request";
    ASSERT_TRUE(killed);
    ASSERT_TRUE(beside.ran);
    // That read fails, saying how its worker ended.
    EXPECT_FALSE(beside.answer.ended_well);
    EXPECT_EQ(beside.answer.signal, SIGKILL) << beside.answer.why;
    EXPECT_FALSE(beside.answer.timed_out) << beside.answer.why;
    // Its helper went with it, before any other read.
    errno = 0;
    EXPECT_TRUE(kill(helper, 0) != 0 && errno == ESRCH)
        << "the helper " << helper << " whose worker ended holding a request untaken was kept";
    // The reads after it are whole, each its own file's.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(read_capturing(fmt2("full.cbf"), &err), 1) << err;
        EXPECT_EQ(pixels(), full);
        ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
        hdf5_close_file();
    }
    pid_t new_helper = 0;
    ASSERT_GT(reading_process::waiting_worker(&new_helper), 0);
    EXPECT_NE(new_helper, helper);
}

// The descriptors a process holds now.
int open_descriptors(pid_t pid)
{
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// A master whose data file has not come yet is probed at every try; the
// reading process keeps its descriptors however many probes it serves (a
// worker serves many before it is forked afresh, and the helper forks them all).
TEST(ReadWorkerReuse, DescriptorsStayFlatOverManyProbes)
{
    constexpr int PROBES = 200;
    std::map<pid_t, std::pair<int, int>> seen;  // worker or helper: fewest and most descriptors
    auto note = [&seen](pid_t pid) {
        const int n = open_descriptors(pid);
        if (n < 0) return;
        auto it = seen.find(pid);
        if (it == seen.end())
            seen[pid] = {n, n};
        else
            it->second = {std::min(it->second.first, n), std::max(it->second.second, n)};
    };
    pid_t first_helper = 0;
    int probed = 0;
    std::string err;
    for (int i = 0; i < PROBES; i++) {
        // Each read opens the file afresh, and with it probes its structure.
        ASSERT_EQ(read_capturing(hostile("master_ok.h5"), &err), 1) << err;
        hdf5_close_file();
        pid_t helper = 0;
        const pid_t worker = reading_process::waiting_worker(&helper);
        ASSERT_GT(worker, 0) << "no reading process with an idle worker after probe " << i + 1;
        if (!first_helper) first_helper = helper;
        EXPECT_EQ(helper, first_helper) << "the helper was replaced after probe " << i + 1;
        note(worker);
        note(helper);
        probed++;
    }
    EXPECT_EQ(probed, PROBES);
    // Several workers served in turn, each many probes.
    EXPECT_GE(seen.size(), size_t(3));
    for (const auto &[pid, counts] : seen)
        EXPECT_EQ(counts.first, counts.second)
            << "process " << pid << " went from " << counts.first << " to " << counts.second << " descriptors";
}

// Bitshuffle with Zstandard inside is decoded (by libzstd) in the reading
// process only, never in the viewer's own: each frame read of such a data
// set, whether it opens the file or steps within it, is one job handed to
// the reading process, and gives the frame written. So are the plain chunks
// this system's bitshuffle plugin writes under the same compression, of a
// data file and behind its master.
TEST(ReadWorkerReuse, BitshuffleWithZstandardIsReadOnlyInTheReadingProcess)
{
    const std::string folder = generated::fixtures("hdf5-hostile");
    struct zstd_case {
        const char *file, *npy;
    } cases[] = {
        {"bszstd_ok.h5", "bszstd_ok.npy"},
        {"bsplain_data_000001.h5", "bsplain.npy"},
        {"bsplain_master.h5", "bsplain.npy"},
    };
    for (const zstd_case &c : cases) {
        const std::vector<double> frame = hdf5_test::load_npy(folder + "/" + c.npy);
        ASSERT_FALSE(frame.empty()) << c.npy;
        const std::vector<int32_t> want(frame.begin(), frame.end());
        current_slab = 1;
        slab_thickness = 1;
        for (const char *read : {"the first read", "the read of the file kept open"}) {
            const unsigned long before = isolated_jobs_sent(isolated_kind::hdf5_read);
            std::string err;
            ASSERT_EQ(read_capturing(folder + "/" + c.file, &err), 1) << c.file << ", " << read << "\n" << err;
            EXPECT_EQ(isolated_jobs_sent(isolated_kind::hdf5_read) - before, 1u)
                << c.file << ", " << read << ": not one job of the reading process";
            EXPECT_EQ(pixels(), want) << c.file << ", " << read;
        }
        hdf5_close_file();
    }
    current_slab = 0;
}

// A virtual data set of 8 frames of 8 x 8, each frame's halves a mapping
// of their own (16, no run of whole frames: its values are read in the
// reading process) over src.h5, in a file of 3.5 MiB (a data set of padding
// beside it): folder/vds.h5. False when it cannot be written.
bool write_sixteen_mappings(const std::string &folder)
{
    const hsize_t dims[3] = {8, 8, 8};
    std::vector<int32_t> values(8 * 8 * 8);
    for (size_t i = 0; i < values.size(); i++) values[i] = int32_t(i);
    bool ok = true;
    const hid_t src = H5Fcreate((folder + "/src.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t data = H5Dcreate2(src, "data", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ok = ok && H5Dwrite(data, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
    H5Dclose(data);
    H5Fclose(src);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    for (hsize_t frame = 0; frame < 8; frame++) {
        for (hsize_t half = 0; half < 2; half++) {
            const hsize_t start[3] = {frame, 4 * half, 0}, count[3] = {1, 4, 8};
            const hid_t part = H5Scopy(space);
            ok = ok && H5Sselect_hyperslab(part, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                 H5Pset_virtual(dcpl, part, "src.h5", "data", part) >= 0;
            H5Sclose(part);
        }
    }
    const hid_t file = H5Fcreate((folder + "/vds.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t vds = H5Dcreate2(file, "data", H5T_STD_I32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const hsize_t pad_dims[1] = {7 << 19};
    const hid_t pad_space = H5Screate_simple(1, pad_dims, nullptr);
    const hid_t pad_dcpl = H5Pcreate(H5P_DATASET_CREATE);
    ok = ok && vds >= 0 && H5Pset_alloc_time(pad_dcpl, H5D_ALLOC_TIME_EARLY) >= 0;
    const hid_t pad = H5Dcreate2(file, "padding", H5T_STD_U8LE, pad_space, H5P_DEFAULT, pad_dcpl, H5P_DEFAULT);
    ok = ok && pad >= 0;
    for (hid_t id : {pad, vds}) H5Dclose(id);
    for (hid_t id : {pad_space, space}) H5Sclose(id);
    for (hid_t id : {pad_dcpl, dcpl}) H5Pclose(id);
    H5Fclose(file);
    return ok;
}

// The time limits a read gives its jobs in the reading process, for a
// virtual data set of 16 mappings in a file of 3.5 MiB: the structure probe
// 20 s and 2 s for each whole MiB (26 s), 20 s of them without using the
// processor; a frame's values 20 s, 20 ms a mapping and the probe's 6 s
// beyond its 20 (26.32 s); a sum of its 8 frames 20 s for each 4 of them
// (46.32 s); each stopped after 20 s without the processor. The figures
// written out here, as the README gives them.
TEST(ReadWorkerReuse, JobsAreGivenTheTimeOfTheirFileMappingsAndFrames)
{
    scratch_dir dir;
    ASSERT_TRUE(write_sixteen_mappings(dir.path()));
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/vds.h5").c_str(), &st), 0);
    ASSERT_GE(st.st_size, 7 << 19);
    ASSERT_LT(st.st_size, 4 << 20);
    hdf5_test::reset_reader_state();
    struct read_case {
        const char *what;
        int slab, thickness;
        int probe_ms, read_ms;  // 0: no probe (the file is kept open)
    } cases[] = {
        {"frame 2", 1, 1, 26000, 26320},
        {"the sum of the 8 frames", 0, 8, 0, 46320},
    };
    for (const read_case &c : cases) {
        current_slab = c.slab;
        slab_thickness = c.thickness;
        const unsigned long probes = isolated_jobs_sent(isolated_kind::hdf5_probe);
        const unsigned long reads = isolated_jobs_sent(isolated_kind::hdf5_read);
        std::string err;
        ASSERT_EQ(read_capturing(dir.path() + "/vds.h5", &err), 1) << c.what << "\n" << err;
        if (c.probe_ms) {
            EXPECT_EQ(isolated_jobs_sent(isolated_kind::hdf5_probe) - probes, 1u) << c.what;
            EXPECT_EQ(isolated_last_limits(isolated_kind::hdf5_probe).timeout_ms, c.probe_ms) << c.what;
            EXPECT_EQ(isolated_last_limits(isolated_kind::hdf5_probe).blocked_ms, 20000) << c.what;
        }
        ASSERT_EQ(isolated_jobs_sent(isolated_kind::hdf5_read) - reads, 1u) << c.what << ": not one job of values";
        EXPECT_EQ(isolated_last_limits(isolated_kind::hdf5_read).timeout_ms, c.read_ms) << c.what;
        EXPECT_EQ(isolated_last_limits(isolated_kind::hdf5_read).blocked_ms, 20000) << c.what;
    }
    current_slab = 0;
    slab_thickness = 1;
    hdf5_close_file();
}

}  // namespace

}  // namespace test_read_worker_reuse
