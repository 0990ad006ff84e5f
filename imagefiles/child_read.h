// A read done by a library that cannot be trusted with damaged files (it may
// crash or run away on them) runs in a separate reading process. A crash or a
// hang there becomes a failed read with a message; the viewer itself goes on.
//
// The reading process is small: a helper started once from the program file
// itself (not a copy of the large viewer), which forks a fresh worker for each
// read. The worker hands its result back through a shared memory file that
// both keep across reads (it only grows), so the pixels cross once, without a
// pipe. The helper and its worker end with the viewer, whatever ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct image_record;

// What a reading process is asked to do.
enum class isolated_kind : uint32_t {
    cbf_read = 1,    // CBFlib's read of a CBF file
    hdf5_probe = 2,  // HDF5's read of a new file's structure
    hdf5_read = 3,   // HDF5's read of values the viewer does not decode itself
};
constexpr size_t ISOLATED_KINDS = 4;  // above the largest kind

// A job as the viewer states it.
struct isolated_job {
    isolated_kind kind = isolated_kind::cbf_read;
    const char *name = nullptr;  // the file
    const char *text = nullptr;  // the header text, or null
    const image_record *rec = nullptr;
    const void *input = nullptr;  // bytes the worker reads (a file held in memory), or null
    size_t input_length = 0;
    // The worker's time: it is stopped once it has used this much of the
    // processor, or gone this long without using it at all (blocked), or,
    // where its use cannot be read, after this long; never later than ten
    // times this. A worker slowed by a busy machine still gets its time.
    // The tests of jobs that stall shorten it (VESK_TEST_READ_LIMIT_MS).
    int timeout_ms = 60000;
    // How long the worker may go without using the processor at all
    // (blocked) when that is less than timeout_ms (0: timeout_ms): a job
    // given long for much work is still stopped soon once it stalls.
    int blocked_ms = 0;
    // Work of the viewer's own done while the worker runs (after the request
    // has gone out, before the wait for the answer), or null.
    void (*meanwhile)(void *context) = nullptr;
    void *meanwhile_context = nullptr;
};

// How it went. On ended_well the worker's result and payload can be read
// (isolated_result, isolated_payload) until the next job.
struct isolated_answer {
    bool ended_well = false;
    std::string why;         // how the worker ended otherwise ("killed by signal 11", ...)
    bool timed_out = false;  // stopped by its time limit: the read took too long
    // Ended by a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): what
    // it read may have made the library fail (or a plugin failed by itself,
    // or the signal came from outside: none can be told apart). Any other end
    // (another signal sent from outside, such as the OOM killer's SIGKILL or
    // a SIGTERM, or an end without an answer) says nothing of the file.
    bool fault = false;
    int signal = 0;  // the signal that ended it, 0 when none did
};

// How a job that did not end well is said: the one wording of every job's
// failure, a sentence without the program's name before it or its full stop.
// library is what read ("HDF5", "CBFlib"), what is what it read ("the
// structure of x.h5", "/data of x.h5", "x.cbf").
// - Stopped by its time limit: "reading WHAT took too long (stopped: no
//   answer in time)".
// - Ended by a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the
//   library may have failed on what it read, or on a fault of its own (a
//   plugin's), or the signal came from outside: none can be told from here,
//   so the file may be damaged, never is: "LIBRARY could not read WHAT: its
//   reading process was killed by signal 11 (SIGSEGV): the file may be
//   damaged".
// - Ended by another signal (the OOM killer's SIGKILL, a SIGTERM): "WHAT was
//   not read: its reading process was killed by signal 9 from outside".
// - Any other end: "WHAT was not read: its reading process ended without
//   answering" (or how it ended).
std::string isolated_failure_text(const isolated_answer &answer, const char *library, const std::string &what);

// The name a worker of the helper gives itself (its /proc comm) once it owes
// no answer and waits for the next request: a worker killed after it shows
// this name costs no read. While it serves a job it is named
// READING_WORKER_BUSY_NAME. (At most 15 characters, the kernel's limit.)
constexpr const char READING_WORKER_WAITING_NAME[] = "vesk-read-wait";
constexpr const char READING_WORKER_BUSY_NAME[] = "vesk-read-job";

// Starts the helper ahead of the first read (it loads the libraries while the
// viewer sets up its windows); a read starts it itself otherwise.
void prepare_read_helper();

// Runs the job; false when no reading process could be started at all.
bool run_isolated(const isolated_job &job, isolated_answer *answer);

// How many jobs of the kind this process has handed to a reading process:
// what a test counts to see that a read was done there, not here.
unsigned long isolated_jobs_sent(isolated_kind kind);
// The time limits the last job of the kind handed to a reading process
// asked for (as its isolated_job states them, before a test shortens them;
// blocked_ms is the whole limit where the job set none), 0 before any:
// what a test reads to see the limits a read gives its job.
struct isolated_job_limits {
    int timeout_ms = 0;
    int blocked_ms = 0;
};
isolated_job_limits isolated_last_limits(isolated_kind kind);

// The first n (at most ISOLATED_RESULT_SIZE) bytes of the worker's result.
constexpr size_t ISOLATED_RESULT_SIZE = 4096;
bool isolated_result(void *out, size_t n);
// n bytes of the worker's payload (pixels) into out; false when it holds fewer.
bool isolated_payload(void *out, size_t n);

// ---- the worker's side ----

// The job as the worker sees it: the viewer's settings are already in the
// globals; rec is marimage, mar2 or a record of its own as the viewer's was.
struct isolated_work_job {
    isolated_kind kind;
    const char *name;
    const char *text;
    const image_record *rec;
    const unsigned char *input;
    size_t input_length;
};

// The result area (ISOLATED_RESULT_SIZE bytes) and the payload of the given
// size, in the shared file; null when it cannot be had.
unsigned char *isolated_work_result();
// Said by a job that ended cleanly (its library state released, nothing
// damaged met): the worker may then serve the next job instead of ending.
void isolated_work_ended_cleanly();
void *isolated_work_payload(size_t bytes);

// The program's own entry into helper mode: when argv asks for it, serves
// reads until the viewer goes and never returns; otherwise returns at once.
// Called first thing by the viewer's main, which also makes the helper the
// program file itself.
void run_read_helper_if_asked(int argc, char **argv);
