// Reads run in a child process: see child_read.h.
#include "imagefiles/child_read.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

int child_read_start(child_read *c, void (*work)(int fd, void *context), void *context)
{
    if (!c || !work) return -1;
    *c = child_read();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        // A crash of the library ends the child by its signal, without a
        // report of its own: the parent reports the failed read. A parent
        // that stops listening must not leave the child writing.
        const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE};
        for (int s : fatal) signal(s, SIG_DFL);
        work(fds[1], context);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    c->pid = pid;
    c->fd = fds[0];
    return 1;
}

bool child_read_exact(child_read *c, void *buffer, size_t n, int timeout_ms)
{
    if (!c || c->fd < 0) return false;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        pollfd p{c->fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = read(c->fd, out, n);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) c->closed = true;
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

bool child_read_finish(child_read *c, bool complete, std::string *why)
{
    if (!c || c->pid <= 0) return false;
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    // A child that has handed over its whole result ends right away; one that
    // is still running a few seconds later, or when the parent gave up on it,
    // has gone silent and is stopped.
    int status = 0;
    pid_t done = 0;
    for (int waited_ms = 0;; waited_ms++) {
        done = waitpid(c->pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done != 0 || (!complete && !c->closed) || waited_ms >= 5000) break;
        usleep(1000);
    }
    if (done == 0) {
        kill(c->pid, SIGKILL);
        while (waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
        }
        c->pid = -1;
        if (why) *why = "stopped: no answer in time";
        return false;
    }
    c->pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (why) {
        char text[64];
        if (WIFSIGNALED(status))
            snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
        else
            snprintf(text, sizeof text, "ended with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        *why = text;
    }
    return false;
}

bool child_write_all(int fd, const void *buffer, size_t n)
{
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    while (n > 0) {
        const ssize_t put = write(fd, in, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        n -= size_t(put);
    }
    return true;
}
