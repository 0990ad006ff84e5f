// Opening an HDF5 file: the structure probe in the reading process, the
// single-writer open, external links followed only beside the file that holds
// them, and the choice of the data set that holds the images.
#include "imagefiles/hdf5_reader.h"

#include "common/file_identity.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5_chunks.h"
#include "imagefiles/hdf5_filters.h"
#include "imagefiles/hdf5_listing.h"
#include "imagefiles/hdf5_read_steps.h"
#include "imagefiles/hdf5_virtual.h"
#include "imagefiles/image_file.h"
#include "imagefiles/readers.h"

#include <H5LTpublic.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

// The folder of a file's name, with its "/" ("" for a name without one).
std::string folder_of(const char *name)
{
    const char *slash = name ? strrchr(name, '/') : nullptr;
    return slash ? std::string(name, size_t(slash - name) + 1) : std::string();
}

std::string not_regular(const std::string &path) { return path + ": not a regular file"; }

// The folder of the file a symbolic link names, with its "/" ("" when name
// is no link). libhdf5 looks there too, last, for the files a file links
// to: a master linked into another folder finds its data files beside the
// real file.
std::string resolved_folder_of(const std::string &name)
{
    struct stat st {};
    if (name.empty() || lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
    char real[PATH_MAX];
    if (!realpath(name.c_str(), real)) return "";
    return folder_of(real);
}

// A file read through a decompression command is opened from memory, under
// a name libhdf5 makes up: the name libhdf5 knows it by, and the user's.
struct memory_image_name {
    std::mutex lock;
    std::string library, user;
};

memory_image_name &memory_image()
{
    static memory_image_name *names = new memory_image_name;  // never destroyed: read until exit
    return *names;
}

// The user's name for the file libhdf5 knows as name (name itself for every
// file opened by its own name).
std::string user_name_of(const std::string &name)
{
    memory_image_name &m = memory_image();
    std::lock_guard<std::mutex> hold(m.lock);
    return !m.library.empty() && name == m.library ? m.user : name;
}

enum class found_kind { nothing, regular, special };

// What is at the path. HDF5 opens a FIFO, a device or a folder as it opens a
// file, and the open of a FIFO waits for a writer that may never come: only
// a regular file is given to it.
found_kind found_at(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return found_kind::nothing;
    return S_ISREG(st.st_mode) ? found_kind::regular : found_kind::special;
}

// Whether a regular file begins with HDF5's signature (read without waiting).
bool starts_as_hdf5(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[8] = {0};
    const bool ok =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, head, sizeof head) == ssize_t(sizeof head);
    close(fd);
    return ok && is_hdf5_signature(head);
}

// The places an environment variable's prefixes name for a linked file, in
// their order: each prefix (entries separated by ':'; "${ORIGIN}" is the
// folder of the file holding the link) followed by the link's file name (its
// last component when the link names an absolute path). An empty entry is
// the working directory to libhdf5 (with_empty), and left out otherwise.
std::vector<std::string> prefix_places(const char *target, const char *holder_name, const char *variable,
                                       bool with_empty)
{
    std::vector<std::string> places;
    const char *env = getenv(variable);
    if (!env || !env[0]) return places;
    const char *slash = strrchr(target, '/');
    const std::string name = target[0] == '/' && slash ? std::string(slash + 1) : std::string(target);
    if (name.empty()) return places;
    std::string origin = folder_of(holder_name);
    if (origin.empty()) origin = ".";
    std::string list(env);
    size_t from = 0;
    while (from <= list.size()) {
        const size_t colon = std::min(list.find(':', from), list.size());
        std::string prefix = list.substr(from, colon - from);
        from = colon + 1;
        const std::string marker = "${ORIGIN}";
        if (prefix.compare(0, marker.size(), marker) == 0) prefix = origin + prefix.substr(marker.size());
        if (prefix.empty()) {
            if (with_empty) places.push_back(name);
            continue;
        }
        places.push_back(prefix + (prefix.back() == '/' ? "" : "/") + name);
    }
    return places;
}

// Where libhdf5 itself looks for the file an external link (variable
// HDF5_EXT_PREFIX) or a virtual data set's source (HDF5_VDS_PREFIX) names,
// in its order: an absolute name as it is; then, by the name (the last
// component of an absolute one), the variable's prefixes, the folder of the
// file holding the link, and the working directory.
std::vector<std::string> library_places(const char *target, const char *holder_name, const char *variable)
{
    std::vector<std::string> places;
    if (!target || !target[0]) return places;
    if (target[0] == '/') places.emplace_back(target);
    for (std::string &p : prefix_places(target, holder_name, variable, true)) places.push_back(std::move(p));
    const char *slash = strrchr(target, '/');
    const std::string name = target[0] == '/' && slash ? std::string(slash + 1) : std::string(target);
    if (name.empty()) return places;
    places.push_back(folder_of(holder_name) + name);
    places.push_back(name);
    const std::string resolved = resolved_folder_of(holder_name);
    if (!resolved.empty()) places.push_back(resolved + name);
    return places;
}

// The places libhdf5 tries in turn, up to the first HDF5 file it would open:
// that file in *where ("" when none is there); false when a place before it
// must not be opened (*where names it).
bool first_place(const std::vector<std::string> &places, std::string *where)
{
    where->clear();
    for (const std::string &place : places) {
        const found_kind kind = found_at(place);
        if (kind == found_kind::special || (kind == found_kind::regular && starts_as_hdf5(place))) {
            *where = place;
            return kind == found_kind::regular;
        }
    }
    return true;
}

// Why one of the places must not be opened, or "" when none is in the way.
std::string refusal_among(const std::vector<std::string> &places)
{
    std::string where;
    return first_place(places, &where) ? "" : not_regular(where);
}

// Why the last external link libhdf5 was stopped at on this thread was not
// followed ("" when none was).
std::string &link_refusal()
{
    thread_local std::string why;
    return why;
}

// Called by libhdf5 before it opens the file of an external link it follows
// itself (a path through a linked group): a target that is no regular file
// stops the traversal.
herr_t check_link_target(const char *parent_file, const char *, const char *child_file, const char *, unsigned *,
                         hid_t, void *)
{
    const std::string holder = user_name_of(parent_file ? parent_file : "");
    std::string why = refusal_among(library_places(child_file, holder.c_str(), "HDF5_EXT_PREFIX"));
    if (why.empty()) return 0;
    link_refusal() = std::move(why);
    return -1;
}

hid_t make_dataset_access()
{
    h5_handle access(H5Pcreate(H5P_DATASET_ACCESS));
    if (!access.valid()) return H5P_DEFAULT;
    // The file of an external link is opened as every other file is.
    if (hdf5_file_access() != H5P_DEFAULT && H5Pset_elink_fapl(access.get(), hdf5_file_access()) < 0)
        return H5P_DEFAULT;
    if (H5Pset_elink_cb(access.get(), check_link_target, nullptr) < 0) return H5P_DEFAULT;
    return access.release();  // kept for every open of the run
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

hid_t hdf5_file_access()
{
    static const hid_t access = make_file_access();
    return access;
}

hid_t hdf5_dataset_access()
{
    static const hid_t access = make_dataset_access();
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

namespace {

// Closes the kept file (once a frame read ahead from it is done) and forgets
// its name, so that nothing is reused from it.
void close_kept_file(hdf5_kept_file &file)
{
    prefetch_wait();
    file.id.reset();
    file.name.clear();
}

// The data set `object` of the file at `where`, or -1 with the reason; *there
// tells whether anything is there at all (a file there that HDF5 cannot open
// is damaged, and something else than a file is refused unopened).
hid_t open_linked_dataset(const std::string &where, const char *object, bool *there, std::string *why)
{
    const found_kind kind = found_at(where);
    *there = kind != found_kind::nothing;
    if (!*there) return -1;
    quiet_hdf5_errors quiet;
    const h5_handle linked(hdf5_open_read_only(where.c_str(), why));
    if (!linked.valid()) {
        if (why->empty()) *why = where + " is missing or damaged";
        return -1;
    }
    // The data set keeps its file open until it is closed itself.
    const hid_t ds = H5Dopen2(linked.get(), object, hdf5_dataset_access());
    if (ds < 0) *why = where + " holds no data set " + object;
    return ds;
}

// The file of a data set's external link, looked for where the user said
// and beside the file holding the link; -1 with the reason when it cannot be
// read.
hid_t open_external_dataset(hid_t file, const char *path, size_t value_size, const char *holder_name,
                            std::string *why)
{
    // HDF5 itself would also look for a link's file in the working directory:
    // with the right file missing or damaged, another collection's file of the
    // same name would be shown as this one's frames. The file is looked for
    // under the prefixes the user gave in HDF5_EXT_PREFIX (HDF5's way to say
    // where data files were moved), then beside the file holding the link.
    std::vector<char> value(value_size > 0 ? value_size : 1);
    const char *target = nullptr, *object = nullptr;
    unsigned flags = 0;
    {
        quiet_hdf5_errors quiet;
        if (H5Lget_val(file, path, value.data(), value.size(), hdf5_dataset_access()) < 0 ||
            H5Lunpack_elink_val(value.data(), value.size(), &flags, &target, &object) < 0 || !target || !object ||
            !target[0]) {
            *why = std::string("its link ") + path + " names no file";
            return -1;
        }
    }
    // HDF5's order: an absolute name as it is, the prefixes, the folder of
    // the file holding the link, and the folder of the real file when that
    // name is a symbolic link.
    std::vector<std::string> places;
    if (target[0] == '/') places.emplace_back(target);
    for (std::string &p : prefix_places(target, holder_name, "HDF5_EXT_PREFIX", false))
        places.push_back(std::move(p));
    if (target[0] != '/') {
        places.push_back(folder_of(holder_name) + target);
        const std::string resolved = resolved_folder_of(holder_name);
        if (!resolved.empty()) places.push_back(resolved + target);
    }
    for (const std::string &where : places) {
        bool there = false;
        const hid_t ds = open_linked_dataset(where, object, &there, why);
        // The first file found is the link's: a damaged one is not passed over.
        if (there) return ds;
    }
    *why = std::string(target) + " is missing or damaged";
    return -1;
}

hid_t open_dataset_at(hid_t file, const char *path, const char *holder_name, std::string *why)
{
    bool external = false;
    H5L_info_t info;
    link_refusal().clear();
    {
        quiet_hdf5_errors quiet;
        external = H5Lexists(file, path, hdf5_dataset_access()) > 0 &&
                   H5Lget_info(file, path, &info, hdf5_dataset_access()) >= 0 && info.type == H5L_TYPE_EXTERNAL;
    }
    if (external) return open_external_dataset(file, path, info.u.val_size, holder_name, why);
    if (!link_refusal().empty()) {
        *why = link_refusal();
        return -1;
    }
    const hid_t ds = H5Dopen2(file, path, hdf5_dataset_access_for(file));
    if (ds < 0) *why = link_refusal();
    return ds;
}

}  // namespace

bool hdf5_vds_source_place(const std::string &source, const std::string &holder, std::string *where)
{
    return first_place(library_places(source.c_str(), holder.c_str(), "HDF5_VDS_PREFIX"), where);
}

std::string hdf5_vds_source_refusal(hid_t ds)
{
    {
        // Stored in one piece in the file: no sources. Asked first, since the
        // listing asks this of every small data set, and the creation
        // properties are a copy.
        quiet_hdf5_errors quiet;
        if (H5Dget_offset(ds) != HADDR_UNDEF) return "";
    }
    const h5_handle create(H5Dget_create_plist(ds));
    if (!create.valid() || H5Pget_layout(create.get()) != H5D_VIRTUAL) return "";
    size_t count = 0;
    if (H5Pget_virtual_count(create.get(), &count) < 0) return "";
    const std::string holder = hdf5_file_name_of(ds);
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < count; i++) {
        const std::string name = virtual_mapping_name(H5Pget_virtual_filename, create.get(), i);
        if (name.empty() || name == "." || name.find('%') != std::string::npos || !seen.insert(name).second)
            continue;
        std::string where;
        if (!hdf5_vds_source_place(name, holder, &where)) return not_regular(where);
    }
    return "";
}

hid_t h5_open_dataset(hid_t file, const char *path, const char *holder_name, std::string *why)
{
    std::string reason;
    hid_t ds = open_dataset_at(file, path, holder_name, &reason);
    if (ds >= 0) {
        reason = hdf5_vds_source_refusal(ds);
        if (!reason.empty()) {
            H5Dclose(ds);
            ds = -1;
        }
    }
    if (why) *why = reason;
    return ds;
}

// Slots 2 to 11 of the candidate paths: where NeXus, Eiger and other writers
// put their images, tried in this order.
void hdf5_init_dataset_names()
{
    static const char *builtin[HDF5_DATASET_NAME_COUNT - 2] = {
        "/data", "/data/data", "/intensities", "/real", "/entry/data", "/entry/data/data",
        "/entry_1/data_1/data", "/entry_1/image_1/data", "/entry_1/instrument_1/detector_1/data",
        "/entry/instrument/detector/data"};
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 2; i < HDF5_DATASET_NAME_COUNT; i++)
        if (!hdf5_dataset_names[i][0]) copy_bounded(hdf5_dataset_names[i], HDF5_DATASET_NAME_SIZE, builtin[i - 2]);
}

namespace {

// Does the listing hold a data-set or link line for this path?
bool listing_has_path(const char *path)
{
    const char *listing = hdf5_header_listing();
    if (!listing || !path[0]) return false;
    const std::string a = std::string("\n") + path + " =";
    const std::string b = std::string("\n") + path + " ->";
    return strstr(listing, a.c_str()) || strstr(listing, b.c_str());
}

hid_t open_dataset_quietly(const hdf5_kept_file &file, const char *path, std::string *why = nullptr)
{
    quiet_hdf5_errors quiet;
    return h5_open_dataset(file.id.get(), path, file.name.c_str(), why);
}

const char *name_or(const hdf5_kept_file &file, const char *instead)
{
    return !file.name.empty() ? file.name.c_str() : instead;
}

// A candidate that the listing holds but that cannot be read is passed over
// for the next one; what kept it from being read is said when it is known.
void say_why_not_read(const hdf5_kept_file &file, const char *path, const std::string &why)
{
    if (!why.empty())
        fprintf(stderr, "Vesk: the HDF5 dataset %s of %s cannot be read: %s.\n", path, name_or(file, "the file"),
                why.c_str());
}

}  // namespace

hid_t hdf5_choose_dataset(const hdf5_kept_file &file)
{
    if (pixel_mask_loaded == 2) {
        hid_t ds = h5_open_dataset(file.id.get(), pixel_mask_dataset, file.name.c_str());
        if (ds >= 0) {
            fprintf(stderr, "Found Dataset %s\n", pixel_mask_dataset);
            return ds;
        }
    }
    const int last = dataset_from_info_list == 1 ? 0 : HDF5_DATASET_NAME_COUNT - 1;
    std::string why;
    for (int slot = 0; slot <= last; slot++) {
        char path[HDF5_DATASET_NAME_SIZE];
        copy_bounded(path, sizeof path, hdf5_dataset_names[slot]);
        if (!path[0]) continue;
        if (verbose_mode) fprintf(stderr, "Looking for Dataset: %s\n", path);
        const bool listed = listing_has_path(path);
        if (slot <= 1 && debug_mode) {
            hid_t ds = h5_open_dataset(file.id.get(), path, file.name.c_str(), &why);
            if (ds >= 0) {
                fprintf(stderr, "Found Dataset %s\n", path);
                return ds;
            }
        } else {
            if (!listed) continue;
            fprintf(stderr, "Found Dataset %s\n", path);
            hid_t ds = open_dataset_quietly(file, path, &why);
            if (ds >= 0) return ds;
        }
        // The data set the user named (-hdf5dataset) is the one read, or
        // none: another shown in its place would be taken for it.
        if (slot == 1 && listed) {
            fprintf(stderr, "Vesk: can not read the HDF5 dataset %s named by -hdf5dataset in %s: %s.\n", path,
                    name_or(file, "the file"), !why.empty() ? why.c_str() : "HDF5 cannot open it");
            return -1;
        }
        if (slot == 0 && dataset_from_info_list == 1) break;
        say_why_not_read(file, path, why);
    }
    // A data set picked in the Info window is the one read, or none: another
    // shown in its place would be taken for the pick.
    if (dataset_from_info_list == 1) {
        if (why.empty())
            fprintf(stderr, "Vesk: can not read the HDF5 dataset %s picked in the listing of %s.\n",
                    hdf5_dataset_names[0], name_or(file, "the file"));
        else
            fprintf(stderr, "Vesk: can not read the HDF5 dataset %s picked in the listing of %s: %s.\n",
                    hdf5_dataset_names[0], name_or(file, "the file"), why.c_str());
        return -1;
    }
    // A master file's frames are its first /entry/data/data_NNNNNN entry, not
    // the first image-like data set of the listing (often a flat field), nor a
    // later data file: its frames shown as the first ones would be numbered
    // wrong. When the first data set cannot be opened (its file is missing or
    // damaged) the read fails naming it.
    const std::vector<std::pair<std::string, std::string>> frames = h5_master_frames();
    if (!frames.empty()) {
        const std::string &first = frames.front().first;
        std::string reason;
        hid_t ds = open_dataset_quietly(file, first.c_str(), &reason);
        if (ds >= 0) {
            fprintf(stderr, "Found Dataset %s\n", first.c_str());
            return ds;
        }
        if (reason.empty())
            reason = (frames.front().second.empty() ? first : frames.front().second) + " is missing or damaged";
        fprintf(stderr, "Vesk: the frames of %s (%s) cannot be read: %s.\n", name_or(file, "the master file"),
                first.c_str(), reason.c_str());
        return -1;
    }
    std::string guess = h5_guess_dataset();
    if (!guess.empty()) {
        fprintf(stderr, "Trying to open dataset: %s\n", guess.c_str());
        std::string reason;
        hid_t ds = h5_open_dataset(file.id.get(), guess.c_str(), file.name.c_str(), &reason);
        if (ds >= 0) return ds;
        say_why_not_read(file, guess.c_str(), reason);
    }
    // The first words of the listing: the root line and the first object after it.
    if (const char *listing = hdf5_header_listing()) {
        const char *p = listing;
        std::string words[2];
        for (int k = 0; k < 2; k++) {
            while (*p && isspace(static_cast<unsigned char>(*p))) p++;
            const char *s = p;
            while (*p && !isspace(static_cast<unsigned char>(*p))) p++;
            words[k].assign(s, size_t(p - s));
        }
        const std::string &word = words[0] == "/" ? words[1] : words[0];
        if (!word.empty()) {
            hid_t ds = open_dataset_quietly(file, word.c_str());
            if (ds >= 0) return ds;
        }
    }
    return -1;
}

// Failure after the file was opened: close it, forget it, and have the
// listing shown in the Info window.
int hdf5_fail_open_file(hdf5_kept_file &file)
{
    close_kept_file(file);
    last_read_report.show_header = true;
    last_read_report.hdf5_listing = true;
    return -1;
}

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

void hdf5_close_file() { close_kept_file(hdf5_kept); }

std::string h5_guess_dataset()
{
    const char *listing = hdf5_header_listing();
    if (!listing) return "";
    for (const char *p = listing; *p;) {
        const char *nl = strchr(p, '\n');
        if (!nl) break;  // only whole lines count
        const std::string line(p, size_t(nl - p));
        p = nl + 1;
        const bool image_like = scan_dimensions(line.c_str()) && line.find("H5T_COMPOUND") == std::string::npos;
        if (image_like || (!scan_dimensions(line.c_str()) && line.find("stream of opaque bytes") != std::string::npos)) {
            const size_t eq = line.find(" =");
            if (eq != std::string::npos) return line.substr(0, eq);
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> h5_master_frames()
{
    std::vector<std::pair<std::string, std::string>> frames;
    const char *listing = hdf5_header_listing();
    if (!listing) return frames;
    static const char prefix[] = "\n/entry/data/data_";
    for (const char *p = strstr(listing, prefix); p; p = strstr(p + 1, prefix)) {
        const char *q = p + sizeof prefix - 1;
        const char *digits = q;
        while (isdigit(static_cast<unsigned char>(*q))) q++;
        if (q == digits) continue;
        std::string path(p + 1, size_t(q - p - 1)), file;
        if (strncmp(q, " -> ", 4) == 0) {
            // An external link: "-> file" or "-> file ( object )".
            const char *start = q + 4, *end = strchr(start, '\n');
            std::string target = end ? std::string(start, size_t(end - start)) : std::string(start);
            const size_t paren = target.find(" ( ");
            file = paren == std::string::npos ? target : target.substr(0, paren);
        } else if (strncmp(q, " =", 2) != 0) {
            continue;
        }
        frames.emplace_back(path, file);
    }
    return frames;
}

std::string h5_first_master_frame()
{
    const auto frames = h5_master_frames();
    return frames.empty() ? std::string() : frames.front().first;
}

namespace {

// Room for a decompression command's whole output in the kept file's image
// buffer (the context), which only grows, 16384 bytes at a time once it
// holds the head.
unsigned char *grow_image_buffer(size_t want, void *context)
{
    byte_buffer &image = static_cast<hdf5_kept_file *>(context)->image;
    if (image && want <= image.capacity()) return image.data();
    if (want > (size_t(1) << 34)) return nullptr;
    if (!image.grow_keeping(std::max(want, image.capacity() + IMAGE_STREAM_BLOCK))) return nullptr;
    return image.data();
}

// HDF5 hid_t of the file: a memory image of `length` bytes at image (which
// the file never frees), or the named file when length is 0.
hid_t open_source(const unsigned char *image, const char *name, size_t length)
{
    if (length > 0)
        return H5LTopen_file_image(const_cast<unsigned char *>(image), length,
                                   H5LT_FILE_IMAGE_DONT_COPY | H5LT_FILE_IMAGE_DONT_RELEASE);
    return hdf5_open_read_only(name);
}

}  // namespace

void hdf5_prepare_reading_process()
{
    hdf5_become_reading_process();
    H5open();
    hdf5_register_filters();
    // Made once here, so that each worker forked from the helper has them.
    hdf5_file_access();
    hdf5_dataset_access();
}

// The reading process's part of the probe: everything the first read of a
// file asks of HDF5's metadata (open, the object listing, the data set chosen
// and its type and space), its messages discarded; a 1 in the result when
// all went through.
void hdf5_probe_isolated_work(const isolated_work_job &job)
{
    // The worker serves many probes: the descriptor that silenced its
    // standard error is closed once it is copied there.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0 && quiet != STDERR_FILENO) {
        dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    hdf5_serve_in_reading_process();  // the listing's reads of values decode here
    hdf5_init_dataset_names();
    hdf5_kept_file &file = hdf5_kept;
    file.name = job.name ? job.name : "";
    file.id.reset(open_source(job.input, job.name, job.input_length));
    if (!file.id.valid()) return;
    if (job.input_length > 0) hdf5_name_memory_image(file.id.get(), job.name);
    hdf5_header_clear();
    h5_dump_header(file.id.get());
    {
        // The type and space are read from the file as the real read will.
        const h5_handle ds(hdf5_choose_dataset(file));
        if (ds.valid()) {
            const h5_handle type(H5Dget_type(ds.get()));
            const h5_handle space(H5Dget_space(ds.get()));
        }
    }
    unsigned char *out = isolated_work_result();
    if (out) out[0] = 1;
    // The file closed and the shared input let go, the worker may serve the
    // next probe.
    close_kept_file(file);
    isolated_work_ended_cleanly();
}

bool hdf5_unchanged_since_opened(const hdf5_kept_file &file, const char *name)
{
    file_identity now;
    return identity_of_path(name, &now) && now == file.identity;
}

int hdf5_open_file(hdf5_kept_file &file, const char *name, image_file *f)
{
    close_kept_file(file);
    file.name = name;
    size_t length = 0;
    if (f && f->kind == 2) {
        const bool ok = image_file_read_all(f, grow_image_buffer, &file, &length) == 1;
        close_image_file(name, f);
        if (!ok) {
            fprintf(stderr, "Vesk: memory allocation error\n");
            file.name.clear();
            return -1;
        }
        if (length == 0) length = 1;  // an empty stream is no file; HDF5 refuses the one byte
    } else if (f) {
        close_image_file(name, f);
    }
    if (!hdf5_structure_readable(name, length ? file.image.data() : nullptr, length)) {
        file.name.clear();
        return -1;
    }
    file.id.reset(open_source(file.image.data(), name, length));
    if (file.id.valid() && length > 0) hdf5_name_memory_image(file.id.get(), name);
    if (!file.id.valid()) {
        fprintf(stderr, "Vesk: can not open HDF5 file %s.\n", name);
        file.name.clear();
        return -1;
    }
    file.image_length = length;
    if (!identity_of_path(name, &file.identity)) file.identity = file_identity();
    return 1;
}

namespace {

std::string library_name_of(hid_t object)
{
    const ssize_t n = H5Fget_name(object, nullptr, 0);
    if (n <= 0 || n > 65536) return "";
    std::vector<char> name(size_t(n) + 1, '\0');
    if (H5Fget_name(object, name.data(), name.size()) < 0) return "";
    return std::string(name.data());
}

// Dataset access for a file held in memory: libhdf5 would look for its
// virtual data sets' sources and its links' files beside the name it made
// up (the working directory); they are beside the user's file.
hid_t make_memory_image_access(const std::string &user)
{
    const std::string folder = folder_of(user.c_str());
    if (folder.empty()) return hdf5_dataset_access();
    // A list of its own (a copy of the one with a file access list in it
    // breaks libhdf5's shutdown); the lock stays off through the library's
    // variable.
    h5_handle access(H5Pcreate(H5P_DATASET_ACCESS));
    if (!access.valid() || H5Pset_virtual_prefix(access.get(), folder.c_str()) < 0 ||
        H5Pset_elink_prefix(access.get(), folder.c_str()) < 0 ||
        H5Pset_elink_cb(access.get(), check_link_target, nullptr) < 0)
        return hdf5_dataset_access();
    return access.release();
}

}  // namespace

std::string hdf5_file_name_of(hid_t object) { return user_name_of(library_name_of(object)); }

std::string hdf5_object_path(hid_t object, size_t most)
{
    const ssize_t n = H5Iget_name(object, nullptr, 0);
    if (n <= 0) return "";
    std::vector<char> name(size_t(n) + 1, '\0');
    if (H5Iget_name(object, name.data(), name.size()) < 0) return "";
    std::string path(name.data());
    if (path.size() > most) path.resize(most);
    return path;
}

void hdf5_name_memory_image(hid_t file, const char *user_name)
{
    memory_image_name &m = memory_image();
    const std::string library = library_name_of(file);
    std::lock_guard<std::mutex> hold(m.lock);
    m.library = library;
    m.user = user_name ? user_name : "";
}

hid_t hdf5_dataset_access_for(hid_t file)
{
    const std::string library = library_name_of(file);
    std::string user;
    {
        memory_image_name &m = memory_image();
        std::lock_guard<std::mutex> hold(m.lock);
        if (m.library.empty() || library != m.library) return hdf5_dataset_access();
        user = m.user;
    }
    // One list for each user's name in turn: a session reads few such files.
    static std::mutex lock;
    static std::string made_for;
    static hid_t made = H5P_DEFAULT;
    std::lock_guard<std::mutex> hold(lock);
    if (made == H5P_DEFAULT || made_for != user) {
        if (made != H5P_DEFAULT && made != hdf5_dataset_access()) H5Pclose(made);
        made = make_memory_image_access(user);
        made_for = user;
    }
    return made;
}

// HDF5 itself crashes on some damaged files (a link message or B-tree header
// whose fields it trusts), which no check of ours can foresee in full. The
// metadata of a newly opened file are therefore read once in a separate
// process first; a crash or a hang there makes the file fail with a message,
// and the viewer goes on.
bool hdf5_structure_readable(const char *name, const unsigned char *image, size_t length)
{
    isolated_job job;
    job.kind = isolated_kind::hdf5_probe;
    job.name = name;
    job.input = image;
    job.input_length = length;
    job.timeout_ms = 20000;
    isolated_answer answer;
    if (!run_isolated(job, &answer)) return true;  // no reading process: read as before
    // A clean refusal by HDF5 (no 1 in the result) is reported by the real open.
    if (answer.ended_well) return true;
    // A read stopped by its time limit is slow, not known to be damaged.
    if (answer.timed_out)
        fprintf(stderr, "Vesk: reading the structure of %s took too long (%s).\n", name, answer.why.c_str());
    else
        fprintf(stderr, "Vesk: HDF5 could not read the structure of %s (%s): the file is damaged.\n", name,
                answer.why.c_str());
    return false;
}
