// How every HDF5 file is opened: the file-access properties of each open
// and the one read-only open, of a regular file opened once by its name.
#include "imagefiles/hdf5/hdf5_access.h"

#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <H5LTpublic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// libhdf5 (1.10) reads HDF5_USE_FILE_LOCKING once, as its file interface
// starts at the first call on any file, and lets it overrule each open's
// own lock setting. It opens a virtual data set's source files with the
// access properties of the file holding it but without their lock setting:
// a source that a writer holds open would be read as the fill value, and a
// source it opened itself (to size a mapping without end) would refuse our
// own open of it ("file locking flag values don't match"). Set as the
// program loads, before any call of the library, it reaches every open.
[[maybe_unused]] const bool file_locks_off_everywhere = [] {
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    return true;
}();

// The access properties with the file lock off; H5P_DEFAULT when they cannot
// be made (the lock then stays as the library has it).
hid_t make_file_access()
{
    // (The library's variable is set as the program loads: see above.)
    setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
#if H5_VERSION_GE(1, 10, 7)
    h5_handle access(H5Pcreate(H5P_FILE_ACCESS));
    if (!access.valid()) return H5P_DEFAULT;
    // A file system without locks is no reason to refuse a file either way.
    if (H5Pset_file_locking(access.get(), false, true) < 0) return H5P_DEFAULT;
    return access.release();  // kept for every open of the run
#else
    return H5P_DEFAULT;
#endif
}

// The tests' seam before libhdf5's open of a claimed file (null: none).
std::atomic<hdf5_claimed_open_seam> claimed_open_seam{nullptr};

void before_claimed_open(const char *name)
{
    if (const hdf5_claimed_open_seam seam = claimed_open_seam.load()) seam(name);
}

// Whether the file's superblock (version 3) says that a single-writer/
// multiple-reader writer holds it open.
bool held_by_swmr_writer(int fd)
{
    unsigned char sb[12] = {0};
    const bool got = pread(fd, sb, sizeof sb, 0) == ssize_t(sizeof sb);
    return got && is_hdf5_signature(sb) && sb[8] >= 3 && (sb[11] & 0x04);
}

// A name of the descriptor's file that opens that very file, whatever has
// the name it was opened by meanwhile.
std::string descriptor_path(int fd) { return HDF5_DESCRIPTORS_FOLDER + std::to_string(fd); }

// The path of the descriptor's file as the kernel has it now (every link
// on the way resolved); "" when unknown.
std::string real_path_of_descriptor(int fd)
{
    char real[PATH_MAX];
    return realpath(descriptor_path(fd).c_str(), real) ? std::string(real) : std::string();
}

// Whether libhdf5's file is the claimed one (its descriptor's device and
// inode).
bool library_file_is(hid_t file, const file_identity &claimed)
{
    void *handle = nullptr;
    file_identity opened;
    return H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle &&
           identity_of_descriptor(*static_cast<int *>(handle), &opened) && opened.device == claimed.device &&
           opened.inode == claimed.inode;
}

// libhdf5's read-only open of library (the file descriptor fd holds). A
// single-writer/multiple-reader reader gets no end-of-allocation checks from
// HDF5: addresses and sizes are taken as the file states them and reads past
// its end come back as zeros, so one damaged size makes the library allocate
// and clear gigabytes; and a damaged checksum is read again many times with
// pauses between. That access is asked for only for a file that such a
// writer holds open, which the plain read-only open refuses.
hid_t open_in_library(const std::string &library, int fd)
{
    hid_t id;
    {
        quiet_hdf5_errors quiet;
        id = H5Fopen(library.c_str(), H5F_ACC_RDONLY, hdf5_file_access());
    }
    if (id >= 0 || !held_by_swmr_writer(fd)) return id;
    // HDF5 reads a metadata entry whose checksum fails again and again,
    // doubling its pause each time (from a nanosecond): its hundred tries
    // never end on a damaged file. A writer's entry caught half-written is
    // whole again within a fraction of a second, which these tries cover
    // (about 0.13 s of pauses in all).
    constexpr unsigned SWMR_READ_ATTEMPTS = 27;
    h5_handle access(H5Pcopy(hdf5_file_access()));
    if (!access.valid()) access.reset(H5Pcreate(H5P_FILE_ACCESS));
    if (access.valid()) H5Pset_metadata_read_attempts(access.get(), SWMR_READ_ATTEMPTS);
    return H5Fopen(library.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ,
                   access.valid() ? access.get() : H5P_DEFAULT);
}

}  // namespace

int is_hdf5_signature(const unsigned char *b)
{
    static const unsigned char sig[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    return b && memcmp(b, sig, 8) == 0 ? 1 : 0;
}

int is_hdf4_signature(const unsigned char *b)
{
    static const unsigned char sig[4] = {0x0e, 0x03, 0x13, 0x01};
    return b && memcmp(b, sig, 4) == 0 ? 1 : 0;
}

found_kind found_at(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return found_kind::nothing;
    return S_ISREG(st.st_mode) ? found_kind::regular : found_kind::special;
}

hid_t hdf5_file_access()
{
    static const hid_t access = make_file_access();
    return access;
}

bool hdf5_claim::take(const char *name, std::string *why)
{
    release();
    if (!name || !name[0]) return false;
    // A name that is no regular file is refused unopened (a device's open
    // may act on it); one that becomes one meanwhile opens at once, without
    // waiting for a FIFO's writer, and is refused by what was opened.
    if (found_at(name) == found_kind::special) {
        if (why) *why = file_not_regular_words(name);
        return false;
    }
    fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        if (why && known) *why = file_not_regular_words(name);
        release();
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        release();
        return false;
    }
    id = identity_from_stat(st);
    return true;
}

bool hdf5_claim::take_descriptor(int descriptor)
{
    release();
    if (descriptor < 0) return false;
    fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        release();
        return false;
    }
    id = identity_from_stat(st);
    return true;
}

void hdf5_claim::release()
{
    if (fd >= 0) close(fd);
    fd = -1;
}

int hdf5_claim::hand_over()
{
    const int held = fd;
    fd = -1;
    return held;
}

std::string hdf5_claim::path() const
{
    char real[PATH_MAX];
    return fd >= 0 && realpath(descriptor_path(fd).c_str(), real) ? std::string(real) : std::string();
}

bool hdf5_claim::left_by(const char *name) const
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (st.st_nlink == 0) return true;
    file_identity now;
    return !identity_of_path(name, &now) || now.device != id.device || now.inode != id.inode;
}

hid_t hdf5_open_claimed(const char *name, hdf5_claim &claim, bool *changed)
{
    if (changed) *changed = false;
    const int fd = claim.descriptor();
    if (fd < 0) return -1;
    // Where the file is, asked before libhdf5 asks it: a file renamed over
    // after libhdf5's open keeps the folder it was opened in.
    const std::string real = real_path_of_descriptor(fd);
    before_claimed_open(name);
    // Read through the descriptor: nothing is opened by a name that may
    // lead elsewhere (or to a FIFO) by now.
    h5_handle file(open_in_library(descriptor_path(fd), fd));
    if (!file.valid()) {
        if (changed) *changed = claim.left_by(name);
        return -1;
    }
    // Known by the user's name, found where the file was as it was opened.
    // libhdf5 knows it by the descriptor's name, which the descriptor keeps
    // for it until libhdf5 lets the file go.
    hdf5_name_opened_file(file.get(), name, name, real, claim.identity(), claim.hand_over());
    return file.release();
}

hid_t hdf5_open_by_name(const char *name, const char *path, const file_identity &expected, bool *changed)
{
    *changed = false;
    const char *opened = path && path[0] ? path : name;
    hdf5_claim claim;
    if (!claim.take(opened)) return -1;
    const bool any = expected.device == 0 && expected.inode == 0;
    const bool expected_file =
        any || (claim.identity().device == expected.device && claim.identity().inode == expected.inode);
    const std::string real = real_path_of_descriptor(claim.descriptor());
    if (expected_file) before_claimed_open(opened);
    h5_handle file(expected_file ? open_in_library(opened, claim.descriptor()) : -1);
    // Read only when libhdf5's file is the claimed one, and that the one
    // asked for: the name may have been given to another file meanwhile
    // (libhdf5 then opened that one, or failed on the way).
    if (!expected_file || (file.valid() && !library_file_is(file.get(), claim.identity())) ||
        (!file.valid() && claim.left_by(opened))) {
        *changed = true;
        return -1;
    }
    if (!file.valid()) return -1;
    hdf5_name_opened_file(file.get(), name, opened, real, claim.identity(), -1);
    return file.release();
}

void hdf5_at_claimed_open(hdf5_claimed_open_seam seam) { claimed_open_seam.store(seam); }

hid_t hdf5_open_memory_image(const unsigned char *image, size_t length)
{
    return H5LTopen_file_image(const_cast<unsigned char *>(image), length,
                               H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE);
}

hid_t hdf5_open_read_only(const char *name, std::string *why)
{
    // A file written anew under its name between the claim and libhdf5's
    // open is claimed again, as a plain open would have found the new one,
    // as often as a read is made again whose source changed under it.
    for (int attempt = 0; attempt < HDF5_READS_WHILE_SOURCES_CHANGE; attempt++) {
        hdf5_claim claim;
        if (!claim.take(name, why)) return -1;
        if (hdf5_this_process() == hdf5_process::viewer && !hdf5_same_file_within_read(name, claim.identity())) {
            // Read again from the start (hdf5_read_pixels), else refused so.
            const std::string changed = source_refusal_text(source_fault::changed, name);
            hdf5_keep_source_change("Vesk: " + changed + ".");
            if (why) *why = changed;
            return -1;
        }
        bool changed = false;
        const hid_t id = hdf5_open_claimed(name, claim, &changed);
        if (id >= 0 || !changed) return id;
    }
    // Given to another file at every claim: said so, never as a file HDF5
    // cannot open.
    if (why) *why = source_refusal_text(source_fault::changed, name);
    return -1;
}
