// Opening files named from outside (the command line, the Load window, the
// socket, the autoload status file) without ever waiting: a FIFO or a device
// in the place of a file is refused instead of blocking the viewer.
#pragma once

#include <cstdio>

// The file opened for reading when the path names a regular file; null
// otherwise (errno tells why). The type is checked on the opened descriptor,
// so nothing can swap the file in between.
FILE *open_regular_file(const char *path);
// 1 when the path names a regular file or a directory that opens for reading
// (closed again at once), else 0. A directory passes so that the loader can
// say what it is (and bring the Load window forward); a FIFO or a device is
// refused without waiting.
int file_openable(const char *path);
// 1 when the path is not empty and file_openable holds for it, else 0.
int file_readable(const char *path);
