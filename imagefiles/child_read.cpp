// Reads run in a separate reading process: see child_read.h.
//
// The helper is the program file started again with HELPER_ARGUMENT: it
// loads the libraries once and then only forks small workers, so a read pays
// neither the copy of the viewer's address space nor its copy-on-write
// faults. Its two descriptors are the request socket (fd 3) and the shared
// memory file (fd 4). Each request is a fixed head (the viewer's settings
// the readers consult) followed by the name and the header text; the answer
// is the worker's wait status. The worker writes its result at the start of
// the shared file and its payload after ISOLATED_RESULT_SIZE bytes.
//
// A program that is not the viewer (a test, a benchmark) uses the viewer's
// program file beside it as the helper; without one it forks its workers
// itself, as a last resort.
#include "imagefiles/child_read.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/threads.h"
#include "imagefiles/cbf.h"
#include "imagefiles/hdf5/hdf5_isolated_read.h"
#include "imagefiles/hdf5/hdf5_probe.h"
#include "imagefiles/hdf5/hdf5_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char HELPER_ARGUMENT[] = "--vesk-read-helper";
constexpr int HELPER_SOCKET_FD = 3, HELPER_MEMORY_FD = 4;
constexpr uint32_t REQUEST_MAGIC = 0x76726431;  // "vrd1"
constexpr uint32_t NAME_LIMIT = 65536, TEXT_LIMIT = 1u << 20;

// The viewer's settings that the readers consult, one row each: the type it
// travels as, its field in the request, and the global it comes from in the
// viewer and goes to in the worker. The two text settings follow the rows.
// clang-format off
#define READER_SETTING_ROWS(ROW)                          \
    ROW(int32_t, debug, debug_mode)                       \
    ROW(int32_t, verbose, verbose_mode)                   \
    ROW(int32_t, width, image_width)                      \
    ROW(int32_t, height, image_height)                    \
    ROW(int32_t, offset, pixel_offset)                    \
    ROW(int32_t, mask_loaded, pixel_mask_loaded)          \
    ROW(int32_t, from_info_list, dataset_from_info_list)  \
    ROW(int32_t, dectris, dectris_kludge)                 \
    ROW(double, iscale, pixel_iscale)
// clang-format on

struct reader_settings {
#define SETTING_FIELD(type, field, global) type field = 0;
    READER_SETTING_ROWS(SETTING_FIELD)
#undef SETTING_FIELD
    char mask_dataset[OPTION_PATH_SIZE] = {};
    char dataset_names[HDF5_DATASET_NAME_COUNT][HDF5_DATASET_NAME_SIZE] = {};
};

// A request's fixed head, as the worker needs it.
struct request_head {
    uint32_t magic = REQUEST_MAGIC;
    uint32_t kind = 0;
    uint32_t name_length = 0;
    uint32_t text_length = 0;  // 0: no text
    uint64_t input_length = 0;
    int32_t record = 0;  // 0 marimage, 1 mar2, 2 another record
    reader_settings settings;
};

// The settings as the viewer has them now.
reader_settings settings_now()
{
    reader_settings s;
#define TAKE_SETTING(type, field, global) s.field = type(global);
    READER_SETTING_ROWS(TAKE_SETTING)
#undef TAKE_SETTING
    memcpy(s.mask_dataset, pixel_mask_dataset, sizeof s.mask_dataset);
    memcpy(s.dataset_names, hdf5_dataset_names, sizeof s.dataset_names);
    s.mask_dataset[OPTION_PATH_SIZE - 1] = '\0';
    for (auto &n : s.dataset_names) n[HDF5_DATASET_NAME_SIZE - 1] = '\0';
    return s;
}

request_head request_now(const isolated_job &job)
{
    request_head h;
    h.kind = uint32_t(job.kind);
    h.record = job.rec == &marimage ? 0 : job.rec == &mar2 ? 1 : 2;
    h.settings = settings_now();
    return h;
}

image_record other_record;

// The worker's globals from the request's settings.
void apply_settings(const reader_settings &s)
{
#define GIVE_SETTING(type, field, global) global = s.field;
    READER_SETTING_ROWS(GIVE_SETTING)
#undef GIVE_SETTING
    pilatus12m = 0;  // set by the job's header, as the viewer's read starts it
    memcpy(pixel_mask_dataset, s.mask_dataset, sizeof s.mask_dataset);
    memcpy(hdf5_dataset_names, s.dataset_names, sizeof s.dataset_names);
}

// All n bytes moved by step(done, left), one send, read, pread or pwrite
// of the left bytes after the done ones, again after a signal; a peer or
// file that takes or gives no more is a failure.
template <typename Step> bool move_all(size_t n, Step step)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t moved = step(done, n - done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        done += size_t(moved);
    }
    return true;
}

// All n bytes onto a socket; a peer that has gone is a failure, not a signal.
bool write_all(int fd, const void *buffer, size_t n)
{
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    return move_all(n, [&](size_t done, size_t left) { return send(fd, in + done, left, MSG_NOSIGNAL); });
}

bool read_all(int fd, void *buffer, size_t n)
{
    unsigned char *out = static_cast<unsigned char *>(buffer);
    return move_all(n, [&](size_t done, size_t left) { return read(fd, out + done, left); });
}

bool pread_all(int fd, void *buffer, size_t n, off_t at)
{
    unsigned char *out = static_cast<unsigned char *>(buffer);
    return move_all(n, [&](size_t done, size_t left) { return pread(fd, out + done, left, at + off_t(done)); });
}

bool pwrite_all(int fd, const void *buffer, size_t n, off_t at)
{
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    return move_all(n, [&](size_t done, size_t left) { return pwrite(fd, in + done, left, at + off_t(done)); });
}

// Grows the shared file to at least the given size; it never shrinks, so
// the pages of the largest image stay in place for the next one.
bool grow_shared(int fd, size_t bytes)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (uint64_t(st.st_size) >= bytes) return true;
    return ftruncate(fd, off_t(bytes)) == 0;
}

// How a worker of the helper ends besides answering; the status the helper
// gives for a worker that ended with 0 in the middle of a job.
constexpr int WORKER_VIEWER_GONE = 4, WORKER_BAD_REQUEST = 5, WORKER_ENDED_UNANSWERED = 6;

// The signals a worker raises itself when the library it runs fails, by
// name.
struct fault_name {
    int signal;
    const char *name;
};
constexpr fault_name FAULT_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};

// The fault signal's name, or null for any other signal.
const char *fault_signal_name(int signal_number)
{
    for (const fault_name &f : FAULT_SIGNALS)
        if (f.signal == signal_number) return f.name;
    return nullptr;
}

bool fault_signal(int signal_number) { return fault_signal_name(signal_number) != nullptr; }

std::string wait_status_text(int status)
{
    char text[64];
    if (WIFEXITED(status) && WEXITSTATUS(status) == WORKER_ENDED_UNANSWERED)
        snprintf(text, sizeof text, "ended without answering");
    else if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(text, sizeof text, "ended with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return text;
}

// A request's head as one message, with room for one descriptor beside it
// (the sender's standard error). Built in place: m points into it.
struct head_message {
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};

    explicit head_message(request_head *h) : io{h, sizeof *h}
    {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
    head_message(const head_message &) = delete;
    head_message &operator=(const head_message &) = delete;
};

// The request's head, with the sender's standard error attached.
bool send_head(int fd, const request_head &h)
{
    const int error_fd = STDERR_FILENO;
    head_message hm(const_cast<request_head *>(&h));
    msghdr &m = hm.m;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &error_fd, sizeof error_fd);
    ssize_t put;
    do {
        put = sendmsg(fd, &m, MSG_NOSIGNAL);
    } while (put < 0 && errno == EINTR);
    if (put <= 0) return false;
    return write_all(fd, reinterpret_cast<const unsigned char *>(&h) + put, sizeof h - size_t(put));
}

bool receive_head(int fd, request_head *h, int *error_fd)
{
    *error_fd = -1;
    head_message hm(h);
    msghdr &m = hm.m;
    ssize_t got;
    do {
        got = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int received;
            memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (*error_fd < 0)
                *error_fd = received;
            else
                close(received);
        }
    }
    return read_all(fd, reinterpret_cast<unsigned char *>(h) + got, sizeof *h - size_t(got));
}

// ---------------------------------------------------------------------------
// The worker

struct worker_memory {
    int fd = -1;
    unsigned char *base = nullptr;
    size_t size = 0;
};
worker_memory worker_area;

bool map_worker_area(size_t bytes)
{
    if (worker_area.base && worker_area.size >= bytes) return true;
    if (!grow_shared(worker_area.fd, bytes)) return false;
    if (worker_area.base) munmap(worker_area.base, worker_area.size);
    worker_area.base = nullptr;
    // Populated at once: the pages of an earlier image are there already, and
    // one call maps them all instead of a fault for each.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, worker_area.fd, 0);
    if (p == MAP_FAILED) return false;
    worker_area.base = static_cast<unsigned char *>(p);
    worker_area.size = bytes;
    return true;
}

// A worker serves further jobs while each one ends cleanly, up to this many:
// a fresh fork pays a page fault for every page the libraries write (tens of
// milliseconds of an HDF5 open on a virtual machine), a worker kept on pays
// them once. Any job that did not end cleanly ends it, and the next is forked
// afresh.
constexpr int WORKER_JOB_LIMIT = 64;
bool job_ended_cleanly = false;

// One job in a worker process. True when it ended cleanly (the job said so)
// and the worker may serve another.
bool run_job(int memory_fd, const request_head &h, const char *name, const char *text)
{
    // A crash of the library ends the worker by its signal, without a report
    // of its own: the viewer reports the failed read.
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGTERM, SIGINT};
    for (int s : fatal) signal(s, SIG_DFL);
    apply_settings(h.settings);
    worker_area.fd = memory_fd;
    if (!map_worker_area(ISOLATED_RESULT_SIZE + h.input_length)) _exit(3);
    isolated_work_job job{isolated_kind(h.kind),
                          name,
                          text,
                          h.record == 0   ? &marimage
                          : h.record == 1 ? &mar2
                                          : &other_record,
                          h.input_length ? worker_area.base + ISOLATED_RESULT_SIZE : nullptr,
                          size_t(h.input_length)};
    job_ended_cleanly = false;
    switch (job.kind) {
    case isolated_kind::cbf_read: cbf_isolated_work(job); break;
    case isolated_kind::hdf5_probe: hdf5_probe_isolated_work(job); break;
    case isolated_kind::hdf5_read: hdf5_read_isolated_work(job); break;
    }
    return job_ended_cleanly;
}

// A worker forked for one job: its exit status is the answer.
CONTEXT_ENTRY(reading_process);
[[noreturn]] void run_worker(int memory_fd, const request_head &h, const char *name, const char *text)
{
    run_job(memory_fd, h, name, text);
    _exit(0);
}

// ---------------------------------------------------------------------------
// The helper

// Ends with the viewer: the kernel sends the signal when the parent goes; a
// parent gone already before that was set shows as another parent.
void die_with_parent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
}

// Set by the helper's worker once it takes a request off the socket, cleared
// once it has answered; shared by the helper and its workers. The helper
// answers only for a worker that ended in between: a worker that ends while
// it waits for a request (killed by the OOM killer, say) owes nobody an
// answer, and one written anyway would be taken for the next request's.
std::atomic<int32_t> *worker_busy = nullptr;

void set_worker_busy(int32_t busy)
{
    if (worker_busy) worker_busy->store(busy);
}

// The worker's name (its /proc comm), which outsiders such as a process
// list or a test can see: the waiting name only once it owes no answer.
void name_worker(const char *name) { prctl(PR_SET_NAME, name); }

// Waits until a request is there, without taking any of it; false when the
// viewer has gone.
bool await_request(int fd)
{
    char byte;
    for (;;) {
        const ssize_t got = recv(fd, &byte, 1, MSG_PEEK);
        if (got < 0 && errno == EINTR) continue;
        return got > 0;
    }
}

// A worker of the helper: requests from the socket, each job and its answer
// (a 0 written by the worker itself, so that the viewer need not wait for
// the helper to notice its end), while the jobs end cleanly.
CONTEXT_ENTRY(reading_process);
[[noreturn]] void serve_requests()
{
    for (int jobs = 1;; jobs++) {
        request_head h;
        int error_fd = -1;
        name_worker(READING_WORKER_WAITING_NAME);
        if (!await_request(HELPER_SOCKET_FD)) _exit(WORKER_VIEWER_GONE);
        set_worker_busy(1);
        name_worker(READING_WORKER_BUSY_NAME);
        if (!receive_head(HELPER_SOCKET_FD, &h, &error_fd)) _exit(WORKER_VIEWER_GONE);
        if (h.magic != REQUEST_MAGIC || h.name_length == 0 || h.name_length > NAME_LIMIT ||
            h.text_length > TEXT_LIMIT)
            _exit(WORKER_BAD_REQUEST);
        std::vector<char> name(h.name_length + 1, '\0'), text(size_t(h.text_length) + 1, '\0');
        if (!read_all(HELPER_SOCKET_FD, name.data(), h.name_length) ||
            !read_all(HELPER_SOCKET_FD, text.data(), h.text_length))
            _exit(WORKER_VIEWER_GONE);
        // The worker's messages go where the viewer's go now.
        if (error_fd >= 0 && error_fd != STDERR_FILENO) {
            dup2(error_fd, STDERR_FILENO);
            close(error_fd);
        }
        const bool clean = run_job(HELPER_MEMORY_FD, h, name.data(), h.text_length ? text.data() : nullptr);
        const int32_t ended_well = 0;
        if (!write_all(HELPER_SOCKET_FD, &ended_well, sizeof ended_well)) _exit(1);
        set_worker_busy(0);
        if (!clean || jobs >= WORKER_JOB_LIMIT) _exit(0);
    }
}

CONTEXT_ENTRY(reading_process);
[[noreturn]] void serve_reads(pid_t viewer)
{
    die_with_parent(viewer);
    struct stat st {};
    if (fstat(HELPER_SOCKET_FD, &st) != 0 || !S_ISSOCK(st.st_mode) || fstat(HELPER_MEMORY_FD, &st) != 0) {
        fprintf(stderr, "%s is for the viewer's own use.\n", HELPER_ARGUMENT);
        _exit(2);
    }
    signal(SIGPIPE, SIG_IGN);
    // Library set-up that touches no file, done once here instead of in
    // every worker.
    hdf5_set_up_reading_process();
    void *shared =
        mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) _exit(3);
    worker_busy = new (shared) std::atomic<int32_t>(0);
    // The next worker is forked ahead of the request and waits for it on the
    // socket itself: a request wakes one process, not the helper and then a
    // worker, and the fork is off the viewer's path.
    const pid_t self = getpid();
    for (;;) {
        set_worker_busy(0);
        const pid_t worker = fork();
        if (worker == 0) {
            die_with_parent(self);
            serve_requests();
        }
        if (worker < 0) _exit(3);  // the viewer sees the helper end and starts another
        int status = 0;
        while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            // It answered itself, unless it ended in the middle of a job (a
            // plugin's exit): then the helper answers for it at once.
            if (WEXITSTATUS(status) == 0 && worker_busy->load() == 0) continue;
            if (WEXITSTATUS(status) == 0) status = WORKER_ENDED_UNANSWERED << 8;
            if (WEXITSTATUS(status) == WORKER_VIEWER_GONE) _exit(0);
            if (WEXITSTATUS(status) == WORKER_BAD_REQUEST) _exit(2);
        }
        // A worker that ended idle, between requests: a fresh one serves
        // the next request as if nothing had happened.
        if (worker_busy->load() == 0) continue;
        // A worker that crashed, or failed before it could answer: the
        // helper gives its wait status as the answer.
        const int32_t answer = status;
        if (!write_all(HELPER_SOCKET_FD, &answer, sizeof answer)) _exit(0);
    }
}

// ---------------------------------------------------------------------------
// The viewer's side

struct helper_state {
    pid_t pid = -1;
    int socket = -1;
    int memory = -1;
    bool program_is_helper = false;  // the viewer's own program file serves
};
helper_state helper;

bool ensure_memory()
{
    if (helper.memory >= 0) return true;
    helper.memory = memfd_create("vesk-read", MFD_CLOEXEC);
    return helper.memory >= 0 && grow_shared(helper.memory, ISOLATED_RESULT_SIZE);
}

// The program file that serves as the helper: the viewer's own, or the
// viewer's beside this program; empty when there is none.
std::string helper_program()
{
    if (helper.program_is_helper) return "/proc/self/exe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    const std::string viewer = dir.substr(0, dir.rfind('/')) + "/vesk";
    return access(viewer.c_str(), X_OK) == 0 ? viewer : "";
}

void stop_helper()
{
    if (helper.socket >= 0) close(helper.socket);
    helper.socket = -1;
    if (helper.pid > 0) {
        kill(helper.pid, SIGKILL);  // its worker follows it
        while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    helper.pid = -1;
}

// True when the helper's socket holds bytes before a request has gone out:
// an answer nobody asked for (a worker that ended just after it answered),
// which the next request would take for its own.
bool answer_unasked()
{
    pollfd p{helper.socket, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// The helper's environment: the viewer's, with the C library's allocator
// asked to back its heap with huge pages (where the system gives them on
// request) unless the user's own tuning says otherwise. libhdf5 decodes a
// virtual data set's mappings into many small blocks: tens of thousands of
// mappings take gigabytes, whose page faults cost more than the decode
// itself (a frame of 66,000 mappings: seconds less).
std::vector<std::string> helper_environment()
{
    constexpr const char TUNABLES[] = "GLIBC_TUNABLES=", HUGE_PAGES[] = "glibc.malloc.hugetlb=1";
    std::vector<std::string> env;
    bool tuned = false;
    for (char **e = environ; e && *e; e++) {
        std::string entry = *e;
        if (entry.compare(0, strlen(TUNABLES), TUNABLES) == 0) {
            tuned = true;
            if (entry.find("glibc.malloc.hugetlb=") == std::string::npos)
                entry += (entry.size() > strlen(TUNABLES) ? ":" : "") + std::string(HUGE_PAGES);
        }
        env.push_back(entry);
    }
    if (!tuned) env.push_back(std::string(TUNABLES) + HUGE_PAGES);
    return env;
}

bool start_helper()
{
    if (helper.pid > 0) {
        // A helper that ended between reads is started again, and one out of
        // step with its answers too.
        if (waitpid(helper.pid, nullptr, WNOHANG) != 0)
            helper.pid = -1;
        else if (!answer_unasked())
            return true;
        stop_helper();
    }
    const std::string program = helper_program();
    if (program.empty()) return false;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // The two descriptors are moved above the helper's own numbers first:
    // one of them may sit on the number the other is to take.
    const int socket_end = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    const int memory_end = fcntl(helper.memory, F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    if (socket_end < 0 || memory_end < 0) {
        if (socket_end >= 0) close(socket_end);
        if (memory_end >= 0) close(memory_end);
        close(pair[0]);
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, socket_end, HELPER_SOCKET_FD);
    posix_spawn_file_actions_adddup2(&files, memory_end, HELPER_MEMORY_FD);
    posix_spawn_file_actions_addclosefrom_np(&files, HELPER_MEMORY_FD + 1);
    const std::string parent = std::to_string(getpid());
    std::vector<std::string> args = {program, HELPER_ARGUMENT, parent};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = helper_environment();
    std::vector<char *> env;
    for (std::string &e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    close(socket_end);
    close(memory_end);
    if (spawned != 0) {
        close(pair[0]);
        return false;
    }
    helper.pid = pid;
    helper.socket = pair[0];
    return true;
}

// How long a job has had, judged by its worker's use of the processor, so
// that a busy machine does not make a sound file look like one that hangs.
class job_clock {
public:
    // timeout_ms of the processor, blocked_ms without using it.
    job_clock(int timeout_ms, int blocked_ms) : limit_ms_(timeout_ms), blocked_ms_(blocked_ms)
    {
        clock_gettime(CLOCK_MONOTONIC, &start_);
    }
    // True while the job may go on: worker is the process whose use of the
    // processor counts, or -1 when it is not known.
    bool may_go_on(pid_t worker)
    {
        const long long now = elapsed_ms();
        if (now >= 10LL * limit_ms_) return false;
        const long long used = worker > 0 ? processor_ms(worker) : -1;
        if (used < 0) return now < limit_ms_;
        if (first_used_ < 0) first_used_ = used;
        if (used != last_used_) {
            last_used_ = used;
            last_progress_ = now;
        }
        return used - first_used_ < limit_ms_ && now - last_progress_ < blocked_ms_;
    }

private:
    long long elapsed_ms() const
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (t.tv_sec - start_.tv_sec) * 1000LL + (t.tv_nsec - start_.tv_nsec) / 1000000;
    }
    // User and system time of the process, from /proc; -1 when unreadable.
    static long long processor_ms(pid_t pid)
    {
        char path[64], line[1024];
        snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
        FILE *f = fopen(path, "re");
        if (!f) return -1;
        const size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = '\0';
        // The fields after the command name, which may hold anything.
        const char *p = strrchr(line, ')');
        unsigned long long user = 0, system = 0;
        if (!p || sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
            return -1;
        static const long ticks = sysconf(_SC_CLK_TCK);
        return ticks > 0 ? (long long)((user + system) * 1000ULL / (unsigned long long)ticks) : -1;
    }

    int limit_ms_, blocked_ms_;
    timespec start_{};
    long long first_used_ = -1, last_used_ = -1, last_progress_ = 0;
};

// The helper's worker: its one child at a time (forked ahead of each job).
pid_t helper_worker()
{
    char path[96], text[64] = "";
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(helper.pid), int(helper.pid));
    FILE *f = fopen(path, "re");
    if (!f) return -1;
    const bool got = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    const long pid = got ? strtol(text, nullptr, 10) : 0;
    return pid > 0 ? pid_t(pid) : -1;
}

// The jobs handed to a reading process, by kind (isolated_jobs_sent), and
// the time limits the last of each kind asked for (isolated_last_limits).
std::atomic<unsigned long> jobs_sent[ISOLATED_KINDS];
std::atomic<int> last_timeout_ms[ISOLATED_KINDS], last_blocked_ms[ISOLATED_KINDS];

void count_job_sent(const isolated_job &job)
{
    const size_t kind = size_t(job.kind);
    if (kind >= ISOLATED_KINDS) return;
    jobs_sent[kind]++;
    last_timeout_ms[kind] = job.timeout_ms;
    last_blocked_ms[kind] = job.blocked_ms > 0 ? std::min(job.blocked_ms, job.timeout_ms) : job.timeout_ms;
}

// A job's time limit. The tests of jobs stopped by it shorten it
// (VESK_TEST_READ_LIMIT_MS), whatever the job (a structure read as well as
// a read of values); it is never made longer.
int job_time_limit_ms(int asked_ms)
{
    const char *env = getenv("VESK_TEST_READ_LIMIT_MS");
    const long ms = env ? strtol(env, nullptr, 10) : 0;
    return ms > 0 && ms < asked_ms ? int(ms) : asked_ms;
}

// How long a job's worker may go without using the processor: its own
// limit for that, within its time limit.
int job_blocked_limit_ms(const isolated_job &job)
{
    const int limit = job_time_limit_ms(job.timeout_ms);
    return job.blocked_ms > 0 ? std::min(job_time_limit_ms(job.blocked_ms), limit) : limit;
}

// Why a worker stopped by its time limit ended.
const char *const NO_ANSWER_IN_TIME = "stopped: no answer in time";

// Waits for the worker's wait status; false when none came in time (or the
// helper is gone), which stops the helper and with it the worker.
bool await_status(int timeout_ms, int blocked_ms, int *status, std::string *why)
{
    int32_t answer = 0;
    unsigned char *out = reinterpret_cast<unsigned char *>(&answer);
    size_t got_total = 0;
    job_clock clock(timeout_ms, blocked_ms);
    while (got_total < sizeof answer) {
        pollfd p{helper.socket, POLLIN, 0};
        const int ready = poll(&p, 1, std::min(timeout_ms, 200));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (clock.may_go_on(helper_worker())) continue;
            *why = NO_ANSWER_IN_TIME;
            stop_helper();
            return false;
        }
        const ssize_t got = ready > 0 ? read(helper.socket, out + got_total, sizeof answer - got_total) : -1;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *why = "the reading process ended";
            stop_helper();
            return false;
        }
        got_total += size_t(got);
    }
    *status = answer;
    return true;
}

// The last resort without a helper: a worker forked from this process.
bool run_forked(const request_head &h, const isolated_job &job, int *status, std::string *why)
{
    const char *name = job.name, *text = job.text;
    const int timeout_ms = job_time_limit_ms(job.timeout_ms);
    const int blocked_ms = job_blocked_limit_ms(job);
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        die_with_parent(self);
        run_worker(helper.memory, h, name, text);
    }
    count_job_sent(job);
    if (job.meanwhile) job.meanwhile(job.meanwhile_context);
    job_clock clock(timeout_ms, blocked_ms);
    for (int polls = 0;; polls++) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) break;
        // The worker's use of the processor is looked at every 50 ms.
        if (polls % 50 == 49 && !clock.may_go_on(pid)) break;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    *why = NO_ANSWER_IN_TIME;
    return true;
}

}  // namespace

unsigned long isolated_jobs_sent(isolated_kind kind)
{
    return size_t(kind) < ISOLATED_KINDS ? jobs_sent[size_t(kind)].load() : 0;
}

isolated_job_limits isolated_last_limits(isolated_kind kind)
{
    if (size_t(kind) >= ISOLATED_KINDS) return {};
    return {last_timeout_ms[size_t(kind)].load(), last_blocked_ms[size_t(kind)].load()};
}

void prepare_read_helper()
{
    if (ensure_memory()) start_helper();
}

bool run_isolated(const isolated_job &job, isolated_answer *answer)
{
    *answer = isolated_answer();
    if (!job.name || !ensure_memory()) return false;
    request_head h = request_now(job);
    const size_t name_length = strlen(job.name), text_length = job.text ? strlen(job.text) : 0;
    if (name_length == 0 || name_length > NAME_LIMIT || text_length > TEXT_LIMIT) {
        answer->why = "name or header too long";
        return true;
    }
    h.name_length = uint32_t(name_length);
    h.text_length = uint32_t(text_length);
    h.input_length = job.input ? job.input_length : 0;
    // A result left from an earlier job must not pass for this one's.
    static const unsigned char blank[64] = {};
    if (!pwrite_all(helper.memory, blank, sizeof blank, 0)) return false;
    if (h.input_length) {
        if (!grow_shared(helper.memory, ISOLATED_RESULT_SIZE + h.input_length) ||
            !pwrite_all(helper.memory, job.input, h.input_length, ISOLATED_RESULT_SIZE))
            return false;
    }
    int status = 0;
    const bool spawned = start_helper();
    if (spawned) {
        const bool sent = send_head(helper.socket, h) && write_all(helper.socket, job.name, name_length) &&
                          write_all(helper.socket, job.text ? job.text : "", text_length);
        if (!sent) {
            answer->why = "the reading process ended";
            stop_helper();
            return true;
        }
        count_job_sent(job);
        if (job.meanwhile) job.meanwhile(job.meanwhile_context);
        if (!await_status(job_time_limit_ms(job.timeout_ms), job_blocked_limit_ms(job), &status, &answer->why)) {
            answer->timed_out = answer->why == NO_ANSWER_IN_TIME;
            return true;
        }
        // A status other than the worker's own 0 is the helper's report of a
        // worker that ended without answering, perhaps before it took the
        // request off the socket: the next worker would serve that stale
        // request and the answers would fall out of step. The helper goes
        // with it; the next read starts a fresh one.
        if (status != 0) stop_helper();
    } else if (!run_forked(h, job, &status, &answer->why)) {
        return false;
    }
    answer->timed_out = answer->why == NO_ANSWER_IN_TIME;
    if (!answer->why.empty()) return true;
    answer->ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    answer->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    answer->fault = answer->signal != 0 && fault_signal(answer->signal);
    if (!answer->ended_well) answer->why = wait_status_text(status);
    return true;
}

std::string isolated_failure_text(const isolated_answer &answer, const char *library, const std::string &what)
{
    if (answer.timed_out) return "reading " + what + " took too long (" + answer.why + ")";
    const std::string signal = "its reading process was killed by signal " + std::to_string(answer.signal);
    if (answer.fault) {
        const char *name = fault_signal_name(answer.signal);
        return std::string(library) + " could not read " + what + ": " + signal + " (" +
               (name ? name : "a fault") + "): the file may be damaged";
    }
    if (answer.signal != 0) return what + " was not read: " + signal + " from outside";
    const std::string why = answer.why.empty() ? "no answer" : answer.why;
    if (why.compare(0, 5, "ended") == 0 || why.compare(0, 6, "killed") == 0)
        return what + " was not read: its reading process " + why;
    return what + " was not read: " + why;
}

bool isolated_result(void *out, size_t n)
{
    return helper.memory >= 0 && n <= ISOLATED_RESULT_SIZE && pread_all(helper.memory, out, n, 0);
}

bool isolated_payload(void *out, size_t n)
{
    return helper.memory >= 0 && pread_all(helper.memory, out, n, off_t(ISOLATED_RESULT_SIZE));
}

unsigned char *isolated_work_result() { return worker_area.base; }

void isolated_work_ended_cleanly() { job_ended_cleanly = true; }

void *isolated_work_payload(size_t bytes)
{
    if (bytes > SIZE_MAX - ISOLATED_RESULT_SIZE) return nullptr;
    if (!map_worker_area(ISOLATED_RESULT_SIZE + bytes)) return nullptr;
    return worker_area.base + ISOLATED_RESULT_SIZE;
}

void run_read_helper_if_asked(int argc, char **argv)
{
    helper.program_is_helper = true;
    if (argc != 3 || !argv[1] || strcmp(argv[1], HELPER_ARGUMENT) != 0) return;
    char *end = nullptr;
    const long viewer = strtol(argv[2], &end, 10);
    if (!end || *end || viewer <= 1) _exit(2);
    serve_reads(pid_t(viewer));
}
