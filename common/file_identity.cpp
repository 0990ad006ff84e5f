/*
 * Reduces stat results to plain identity records through one shared conversion, so a path and a
 * descriptor of the same unchanged file compare equal.
 */
#include "common/file_identity.h"

#include <sys/stat.h>

file_identity identity_from_stat(const struct stat &st)
{
    file_identity id;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    id.mtime_sec = int64_t(st.st_mtim.tv_sec);
    id.mtime_nsec = int64_t(st.st_mtim.tv_nsec);
    id.ctime_sec = int64_t(st.st_ctim.tv_sec);
    id.ctime_nsec = int64_t(st.st_ctim.tv_nsec);
    return id;
}

bool identity_of_path(const char *path, file_identity *id)
{
    struct stat st;
    // stat follows symbolic links, so a link gets its target's identity.
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *id = identity_from_stat(st);
    return true;
}

bool identity_of_descriptor(int fd, file_identity *id)
{
    struct stat st;
    // fstat describes the open file itself, even after its path names another.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *id = identity_from_stat(st);
    return true;
}
