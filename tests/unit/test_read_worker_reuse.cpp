// The reading process's worker serves one read after another while each ends
// cleanly, and is forked afresh after anything else: a library crash amid
// clean reads is still that read's failure alone, the reads before and after
// it give their own images, and a worker never carries one file's state into
// the next read (an HDF5 probe of a file already probed, a CBF of another
// size after a refused one). A read that only the reading process may do
// (bitshuffle with Zstandard inside) is a job there at every frame, counted
// as the jobs handed to it. Files of scripts/make-fixtures-hostile.py,
// make-fixtures-fmt2.py and make-fixtures-hdf5-hostile.py.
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

}  // namespace

}  // namespace test_read_worker_reuse
