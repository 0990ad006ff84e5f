// Whether a file is the same one, with the same contents, as before: a
// rewrite changes the size or the modification time (in nanoseconds), a
// replacement the device or inode. Plain data, so that it can cross between
// processes in shared memory. There is no ==: each comparison says which it
// means. same_contents compares those (device, inode, size, modification
// time) and leaves the change time out: a link made or a mode changed moves
// it too, and a file whose contents stayed is the same file to the caches
// that compare identities. unchanged_since_read compares the change time
// too (same_change_time), which a rewrite whose modification time was put
// back (a copy that keeps times) moves and no writer can hide: every record
// that the reading process has read a file's structure as it is now takes
// it, and so does every check that must see such a rewrite, where a link or
// a mode changed costs only a new read, and a file rewritten in place under
// its old times never meets libhdf5 unread.
#pragma once

#include <cstdint>

struct stat;

struct file_identity {
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    int64_t ctime_sec = 0, ctime_nsec = 0;
    bool same_contents(const file_identity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtime_sec == o.mtime_sec &&
               mtime_nsec == o.mtime_nsec;
    }
    bool same_change_time(const file_identity &o) const
    {
        return ctime_sec == o.ctime_sec && ctime_nsec == o.ctime_nsec;
    }
    bool unchanged_since_read(const file_identity &o) const { return same_contents(o) && same_change_time(o); }
};

file_identity identity_from_stat(const struct stat &st);
// False (and id untouched) when the path or descriptor is no regular file.
bool identity_of_path(const char *path, file_identity *id);
bool identity_of_descriptor(int fd, file_identity *id);
