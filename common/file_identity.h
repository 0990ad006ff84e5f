// Whether a file is the same one, with the same contents, as before: a
// rewrite changes the size or the modification time (in nanoseconds), a
// replacement the device or inode. Plain data, so that it can cross between
// processes in shared memory.
#pragma once

#include <cstdint>

struct stat;

struct file_identity {
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const file_identity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtime_sec == o.mtime_sec &&
               mtime_nsec == o.mtime_nsec;
    }
    bool operator!=(const file_identity &o) const { return !(*this == o); }
};

file_identity identity_from_stat(const struct stat &st);
// False (and id untouched) when the path or descriptor is no regular file.
bool identity_of_path(const char *path, file_identity *id);
bool identity_of_descriptor(int fd, file_identity *id);
