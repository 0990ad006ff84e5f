// How every HDF5 file is opened: the file-access properties of each open
// and the one read-only open, given only a regular file.
#include "imagefiles/hdf5/hdf5_access.h"

#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_reader.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The access properties with the file lock off; H5P_DEFAULT when they cannot
// be made (the lock then stays as the library has it).
hid_t make_file_access()
{
    // libhdf5 (1.10) opens a virtual data set's source files with the access
    // properties of the file holding it but without their lock setting: a
    // source that a writer holds open would be read as the fill value. The
    // library's variable, read at every open, reaches those opens too.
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

// Whether the file's superblock (version 3) says that a single-writer/
// multiple-reader writer holds it open.
bool held_by_swmr_writer(const char *name)
{
    unsigned char sb[12] = {0};
    FILE *fp = fopen(name, "rb");
    if (!fp) return false;
    const bool got = fread(sb, 1, sizeof sb, fp) == sizeof sb;
    fclose(fp);
    return got && is_hdf5_signature(sb) && sb[8] >= 3 && (sb[11] & 0x04);
}

}  // namespace

found_kind found_at(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return found_kind::nothing;
    return S_ISREG(st.st_mode) ? found_kind::regular : found_kind::special;
}

std::string not_regular(const std::string &path) { return path + ": not a regular file"; }

hid_t hdf5_file_access()
{
    static const hid_t access = make_file_access();
    return access;
}

// A single-writer/multiple-reader reader gets no end-of-allocation checks from
// HDF5: addresses and sizes are taken as the file states them and reads past
// its end come back as zeros, so one damaged size makes the library allocate
// and clear gigabytes; and a damaged checksum is read again many times with
// pauses between. That access is asked for only for a file that such a
// writer holds open, which the plain read-only open refuses.
hid_t hdf5_open_read_only(const char *name, std::string *why)
{
    if (!name || !name[0]) return -1;
    if (found_at(name) == found_kind::special) {
        if (why) *why = not_regular(name);
        return -1;
    }
    hid_t id;
    {
        quiet_hdf5_errors quiet;
        id = H5Fopen(name, H5F_ACC_RDONLY, hdf5_file_access());
    }
    if (id >= 0 || !held_by_swmr_writer(name)) return id;
    // HDF5 reads a metadata entry whose checksum fails again and again,
    // doubling its pause each time (from a nanosecond): its hundred tries
    // never end on a damaged file. A writer's entry caught half-written is
    // whole again within a fraction of a second, which these tries cover
    // (about 0.13 s of pauses in all).
    constexpr unsigned SWMR_READ_ATTEMPTS = 27;
    h5_handle access(H5Pcopy(hdf5_file_access()));
    if (!access.valid()) access.reset(H5Pcreate(H5P_FILE_ACCESS));
    if (access.valid()) H5Pset_metadata_read_attempts(access.get(), SWMR_READ_ATTEMPTS);
    return H5Fopen(name, H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access.valid() ? access.get() : H5P_DEFAULT);
}
