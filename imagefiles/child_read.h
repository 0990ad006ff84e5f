// A read done by a library that cannot be trusted with damaged files (it may
// crash or run away on them) runs in a child process, which hands its result
// back through a pipe. A crash or a hang of the child becomes a failed read
// with a message; the viewer itself goes on.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct child_read {
    pid_t pid = -1;
    int fd = -1;  // the parent's end of the pipe
    bool closed = false;  // the child closed its end (it is ending or has ended)
};

// Forks; the child runs work(fd of the pipe's writing end, context) and ends
// with _exit(0) when it returns (nothing of the parent's stdio buffers is
// flushed twice). A crash in the child ends it quietly: the parent tells.
// 1 in the parent, -1 when no child could be started.
int child_read_start(child_read *c, void (*work)(int fd, void *context), void *context);

// Reads exactly n bytes of the child's result, waiting at most timeout_ms for
// each piece. False when the child ended, failed or went silent first.
bool child_read_exact(child_read *c, void *buffer, size_t n, int timeout_ms);

// Ends the read: closes the pipe and waits for the child; one still running
// is stopped (at once when the parent did not get the whole result, complete
// false). True when the child ended normally with status 0; otherwise *why
// says how it ended ("killed by signal 11", ...).
bool child_read_finish(child_read *c, bool complete, std::string *why);

// Writes all n bytes to fd (for the child's side); false on failure.
bool child_write_all(int fd, const void *buffer, size_t n);
