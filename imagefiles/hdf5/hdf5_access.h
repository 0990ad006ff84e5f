// How every HDF5 file is opened, by the viewer and by the reading process:
// the file-access properties of each open, the one read-only open, and what
// is at a path before HDF5 is given it.
#pragma once

#include "common/file_identity.h"

#include <hdf5.h>

#include <cstddef>
#include <string>

// Whether the bytes at head begin an HDF5 file (its 8-byte signature), or an
// HDF4 file (its 4-byte one): 1 or 0.
int is_hdf5_signature(const unsigned char *head);
int is_hdf4_signature(const unsigned char *head);

// The file-access properties of every HDF5 file opened, by the viewer and by
// the reading process: the library's file lock off (a shared lock held on the
// kept file would make a detector writer's open for update, or for writing
// anew, fail while the viewer shows or kept it; and a writer's lock on a file
// it holds open would refuse every reader). Made once, never closed.
hid_t hdf5_file_access();
// The one open of an HDF5 file by name, read-only with hdf5_file_access()
// (single-writer/multiple-reader access only for a file such a writer holds
// open); -1 when it cannot be opened, with *why set when the name is no
// regular file, which is refused without being opened, or (in the viewer)
// gives another file than it gave earlier in the read ("<name> changed
// during the read"). The name is opened
// once, without waiting (a FIFO put in its place meanwhile opens at once and
// is refused), the descriptor checked to be a regular file, and that same
// file is what libhdf5 reads, through the descriptor (/proc/self/fd/N): no
// open of a name can block. The file is known by the user's name
// (hdf5_file_name_of); what it names is looked for beside that name and in
// the folder the file was found in as it was opened (hdf5_opened_files.h,
// hdf5_links.h).
hid_t hdf5_open_read_only(const char *name, std::string *why = nullptr);

// The open of a file held in memory (length bytes at image, read through a
// decompression command): libhdf5 neither copies nor frees the bytes, which
// must outlive the file. -1 when it cannot be opened.
hid_t hdf5_open_memory_image(const unsigned char *image, size_t length);

// The folder whose names open the files of the process's descriptors
// ("/proc/self/fd/N" opens what descriptor N holds, whatever has its name).
constexpr const char HDF5_DESCRIPTORS_FOLDER[] = "/proc/self/fd/";

// A file claimed for an open: opened by name without waiting and checked to
// be a regular file, its identity known before libhdf5 reads it (so that the
// reading process can be asked about this file and no other). The
// descriptor is closed when the claim goes.
class hdf5_claim {
public:
    hdf5_claim() = default;
    hdf5_claim(const hdf5_claim &) = delete;
    hdf5_claim &operator=(const hdf5_claim &) = delete;
    ~hdf5_claim() { release(); }
    // Opens name; false (*why set for a name that is no regular file) when
    // it cannot be.
    bool take(const char *name, std::string *why = nullptr);
    // The regular file open at fd (a copy of the descriptor); false when it
    // is none.
    bool take_descriptor(int descriptor);
    void release();
    int descriptor() const { return fd; }
    // The descriptor, which the caller now holds.
    int hand_over();
    const file_identity &identity() const { return id; }
    // The name no longer gives the claimed file: the file was removed from
    // it, or another file renamed over it since the claim (a writer that
    // writes each version beside the name and renames it in, or swaps hard
    // links, the old version kept under a name of its own): a new claim
    // reads the new file.
    bool left_by(const char *name) const;
    // The path the kernel knows the claimed file by now, every link
    // resolved ("" when unknown): another process can claim the same file
    // by it, whatever the name leads to.
    std::string path() const;

private:
    int fd = -1;
    file_identity id;
};
// The claimed file opened by libhdf5 as hdf5_open_read_only opens it (name:
// the user's name it was claimed by; libhdf5 then holds the claim's
// descriptor); -1 when libhdf5 cannot open it, *changed telling whether the
// name no longer gives the claimed file (a new claim reads the new one).
// libhdf5 resolves the descriptor's name to the file's real path as it
// opens it (external links and virtual sources are looked for beside that),
// which a file renamed over no longer has: that open fails, and is a change,
// not a file HDF5 cannot open.
hid_t hdf5_open_claimed(const char *name, hdf5_claim &claim, bool *changed = nullptr);
// The reading process's open of a file whose virtual data sets and links
// libhdf5 follows itself: by a name, so that libhdf5 looks for what the
// file names beside it as it always does; by path (the path the viewer
// opened its file by, its folder resolved then) when it is given, else by
// name, and known by name. That name is claimed first (one
// that is no regular file is refused unopened) and libhdf5's file must be
// the claimed one, and the expected one (its device and inode; 0 and 0 for
// any): else -1 with *changed (the name was given to another file since).
// An open libhdf5 refuses while the name no longer gives the claimed file
// is such a change too. A FIFO put under the name in the instant between
// the claim and libhdf5's open holds the reading process until its time
// limit.
hid_t hdf5_open_by_name(const char *name, const char *path, const file_identity &expected, bool *changed);

// For tests: a function called with the name a claim was taken by just
// before libhdf5 opens the claimed file (hdf5_open_claimed,
// hdf5_open_by_name), in whichever process or thread opens it; null (as
// the program runs) for none. A test gives the name to another file there,
// as a writer may in that instant, so that what the open does then is seen
// on every run.
using hdf5_claimed_open_seam = void (*)(const char *name);
void hdf5_at_claimed_open(hdf5_claimed_open_seam seam);

// What is at a path. HDF5 opens a FIFO, a device or a folder as it opens a
// file, and the open of a FIFO waits for a writer that may never come: only
// a regular file is given to it.
enum class found_kind { nothing, regular, special };
found_kind found_at(const std::string &path);
