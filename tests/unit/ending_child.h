// The program's ending, met in a process of its own while each part's
// threads are at work: the digest of a full CBF's bytes and the buffer made
// ready for its pixels (held before their work until joined, so that an
// ending that does not join them finds them at work however fast the machine
// is), the read-ahead worker, and the pool's kept threads.
//
// The case runs in a fresh process (a death test of the "threadsafe" style:
// the test program started again), whose first exit handler looks at what is
// left once the ending's own steps have run: a thread still at work makes
// the process end with THREADS_LEFT. A hang (an ending that waits for what
// never comes) is ended by an alarm, which the death test reports as a
// signal. Each verdict is the process's status, never a time.
#pragma once

#include "common/parallel.h"
#include "common/threads.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/cbf_own_pixels.h"
#include "imagefiles/frame_prefetch.h"

#include "timeout_factor.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ending_child {

// The statuses a case's process ends with when the case itself failed.
constexpr int THREADS_LEFT = 3;  // a thread at work after the ending's steps
constexpr int NOT_STARTED = 4;   // the part started no thread: nothing was tested
constexpr int DID_NOT_END = 5;   // the ending returned
constexpr int NO_FIXTURE = 6;    // the CBF could not be written or was not found

// Whether the case's ending may leave threads at work (an ending from
// within a pass leaves the pool's kept threads waiting).
inline bool &threads_may_stay()
{
    static bool may = false;
    return may;
}

inline void no_thread_at_work()
{
    if (threads_may_stay() || threads_at_work() == 0) return;
    fprintf(stderr, "%d thread(s) at work after the ending's steps\n", threads_at_work());
    _exit(THREADS_LEFT);
}

// A full CBF of 64 x 64 pixels of 0, byte-offset compressed (one byte of 0
// each), whose binary section the program's own decoder reads, in a folder
// of this process's own; the section found in it. The file is removed at
// once: the read keeps its bytes.
inline cbf_own_section written_full_cbf()
{
    char folder[] = "/tmp/vesk_ending_XXXXXX";
    if (!mkdtemp(folder)) _exit(NO_FIXTURE);
    const std::string name = std::string(folder) + "/frame.cbf";
    const int side = 64, n = side * side;
    std::string text = "###CBF: VERSION 1.5\r\ndata_frame\r\n\r\n_array_data.data\r\n;\r\n"
                       "--CIF-BINARY-FORMAT-SECTION--\r\n"
                       "Content-Type: application/octet-stream;\r\n"
                       "     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
                       "Content-Transfer-Encoding: BINARY\r\n"
                       "X-Binary-Size: " +
                       std::to_string(n) +
                       "\r\n"
                       "X-Binary-ID: 1\r\n"
                       "X-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
                       "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
                       "Content-MD5: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
                       "X-Binary-Number-of-Elements: " +
                       std::to_string(n) + "\r\nX-Binary-Size-Fastest-Dimension: " + std::to_string(side) +
                       "\r\nX-Binary-Size-Second-Dimension: " + std::to_string(side) + "\r\n\r\n";
    text.append(reinterpret_cast<const char *>(CBF_BINARY_MARKER), 4);
    text.append(size_t(n), '\0');
    text += "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n";
    FILE *f = fopen(name.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) _exit(NO_FIXTURE);
    cbf_own_section s;
    if (!find_own_cbf_section(name.c_str(), &s) || !read_own_cbf_section(name.c_str(), s)) _exit(NO_FIXTURE);
    unlink(name.c_str());
    rmdir(folder);
    return s;
}

// The parts' threads. Each returns how many threads it started at least.

// The digest of the bytes read, held before its work.
inline int start_digest()
{
    hold_new_threads(true);
    written_full_cbf();
    hold_new_threads(false);
    return 1;
}

// The decoded-pixel buffer made ready for the next read, held before its
// work (the read before it leaves its digest at work too).
inline int start_warming()
{
    hold_new_threads(true);
    warm_own_cbf_buffer(written_full_cbf());
    hold_new_threads(false);
    return 2;
}

// The read-ahead worker, asked for a frame of a file that is no frame: it
// reads and waits for the next request.
inline int start_read_ahead()
{
    prefetch_key key;
    key.kind = PREFETCH_MINICBF;
    key.path = "/dev/null";
    prefetch_frame(key);
    return 1;
}

// The pool's kept threads, after a pass over four threads' work (whatever
// the machine's cores).
inline int start_pool()
{
    set_parallel_threads(4);
    parallel_ranges(4000, 1, [](int64_t, int64_t) {});
    return 1;
}

inline int start_every_part() { return start_pool() + start_read_ahead() + start_warming(); }

// Runs in the case's process: start, then end. Never returns.
template <typename Start, typename End>
[[noreturn]] void end_while_at_work(Start start, End end, bool may_stay = false)
{
    alarm(unsigned(30 * timeout_factor()));
    threads_may_stay() = may_stay;
    atexit(no_thread_at_work);
    const int started = start();
    if (threads_at_work() < started) _exit(NOT_STARTED);
    end();
    _exit(DID_NOT_END);
}

}  // namespace ending_child
