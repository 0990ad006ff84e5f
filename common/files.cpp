// Opening files named from outside without ever waiting on a FIFO or a device.
#include "common/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor, checked and opened without waiting, as a blocking stream;
// closed when no stream can be made of it.
FILE *blocking_stream(int fd, const char *mode)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, mode);
    if (!f) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}

}  // namespace

FILE *open_regular_file(const char *path)
{
    if (!path || !path[0]) {
        errno = ENOENT;
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the type is
    // then checked on the descriptor itself, so nothing can swap the file.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return blocking_stream(fd, "r");
}

int file_openable(const char *path)
{
    if (!path || !path[0]) return 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    const bool usable = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    close(fd);
    return usable ? 1 : 0;
}

int file_readable(const char *path)
{
    if (!path || !path[0]) return 0;
    return file_openable(path);
}
