// How every HDF5 file is opened, by the viewer and by the reading process:
// the file-access properties of each open, the one read-only open, and what
// is at a path before HDF5 is given it.
#pragma once

#include <hdf5.h>

#include <string>

// The file-access properties of every HDF5 file opened, by the viewer and by
// the reading process: the library's file lock off (a shared lock held on the
// kept file would make a detector writer's open for update, or for writing
// anew, fail while the viewer shows or kept it; and a writer's lock on a file
// it holds open would refuse every reader). Made once, never closed.
hid_t hdf5_file_access();
// The one open of an HDF5 file by name, read-only with hdf5_file_access()
// (single-writer/multiple-reader access only for a file such a writer holds
// open); -1 when it cannot be opened, with *why set when the name is no
// regular file, which is refused without being opened.
hid_t hdf5_open_read_only(const char *name, std::string *why = nullptr);

// What is at a path. HDF5 opens a FIFO, a device or a folder as it opens a
// file, and the open of a FIFO waits for a writer that may never come: only
// a regular file is given to it.
enum class found_kind { nothing, regular, special };
found_kind found_at(const std::string &path);
// "<path>: not a regular file", the reason a path is refused.
std::string not_regular(const std::string &path);
