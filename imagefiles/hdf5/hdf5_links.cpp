// Where the files an HDF5 file names are: external links followed only
// beside the file holding them, the places libhdf5 looks for a virtual data
// set's sources, and the names files and objects go by (a file held in
// memory is named by the user's file, beside which its links are looked for).
#include "imagefiles/hdf5/hdf5_links.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The folder of a file's name, with its "/" ("" for a name without one).
std::string folder_of(const char *name)
{
    const char *slash = name ? strrchr(name, '/') : nullptr;
    return slash ? std::string(name, size_t(slash - name) + 1) : std::string();
}

std::string library_name_of(hid_t object)
{
    const ssize_t n = H5Fget_name(object, nullptr, 0);
    if (n <= 0 || n > 65536) return "";
    std::vector<char> name(size_t(n) + 1, '\0');
    if (H5Fget_name(object, name.data(), name.size()) < 0) return "";
    return std::string(name.data());
}

// The place found within one read for a virtual data set's source.
struct found_place {
    bool may_open = true;
    std::string where;
};

// A file libhdf5 holds under a name of the program's: one opened through a
// descriptor (the viewer's way) or by its name after a claim, or a file
// read through a decompression command, opened from memory under a name
// libhdf5 makes up.
struct opened_file {
    std::string library;  // the name libhdf5 knows it by
    std::string user;     // the user's name of it
    std::string folder;   // where it was found as it was opened, with its "/" ("" unknown)
    std::string opened;   // the path it was opened by, its folder resolved then ("" unknown)
    file_identity identity;
    bool claimed = false;  // opened by hdf5_open_read_only (identity known)
    int descriptor = -1;   // the descriptor whose name libhdf5 knows it by, held
    unsigned read = 0;     // the read the places below were found for
    std::map<std::string, found_place> places;
};

// Every such file while libhdf5 has it open. Kept until a later open finds
// it closed: a descriptor's name is then free for another file.
struct opened_file_list {
    std::mutex lock;
    std::list<opened_file> files;
};

opened_file_list &opened_files()
{
    static opened_file_list *list = new opened_file_list;  // never destroyed: read until exit
    return *list;
}

std::atomic<unsigned> current_read{0};

// The names of the files libhdf5 has open for the program's objects.
bool library_names_in_use(std::unordered_set<std::string> *names)
{
    const ssize_t n = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (n < 0) return false;
    std::vector<hid_t> ids(size_t(n) + 1);
    const ssize_t got = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_ALL, ids.size(), ids.data());
    if (got < 0) return false;
    for (ssize_t i = 0; i < got; i++) {
        // Every datatype the program holds is listed too (a data set's type,
        // the element types kept for reads); only a committed one lives in
        // a file, and asking any other for its file's name is an error.
        const hid_t id = ids[size_t(i)];
        if (H5Iget_type(id) == H5I_DATATYPE && H5Tcommitted(id) <= 0) continue;
        names->insert(library_name_of(id));
    }
    return true;
}

// The files libhdf5 has let go of are forgotten, their descriptors closed
// (the list's lock held).
void forget_closed(opened_file_list &list, const std::unordered_set<std::string> &in_use)
{
    for (auto it = list.files.begin(); it != list.files.end();) {
        if (in_use.count(it->library) == 0) {
            if (it->descriptor >= 0) close(it->descriptor);
            it = list.files.erase(it);
        } else {
            ++it;
        }
    }
}

// A newly opened file: the files libhdf5 has let go of are forgotten and
// this one is remembered.
void remember_opened(opened_file f)
{
    std::unordered_set<std::string> in_use;
    const bool known = library_names_in_use(&in_use);
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    if (known) forget_closed(list, in_use);
    // One libhdf5 name, one file: an older one of that name is gone.
    for (auto it = list.files.begin(); it != list.files.end();) {
        if (it->library == f.library) {
            if (it->descriptor >= 0 && it->descriptor != f.descriptor) close(it->descriptor);
            it = list.files.erase(it);
        } else {
            ++it;
        }
    }
    list.files.push_back(std::move(f));
}

// The file whose places are looked for: its user's name, the folder it was
// found in, and whether it is one of the program's opened files.
struct holder_file {
    std::string library, name, folder;
    std::string beside;  // for a file the program opened: its opened path's folder
    bool known = false;
    bool through_descriptor = false;  // libhdf5 knows it by a descriptor's name
    bool as_opened = false;           // folder: its descriptor's, taken as the program opened it
};

// The folder beside which what the file names is looked for: for a file the
// program opened itself, the folder of its name as it was opened, every link
// on the way resolved then and taken once (so that every data file and
// source of a read comes from one place, however a "latest" folder link is
// re-pointed meanwhile); else the folder of its name.
std::string beside_folder(const holder_file &h) { return h.as_opened ? h.beside : folder_of(h.name.c_str()); }

// The path a file opened as real_path is known beside, as libhdf5 knows it
// beside the name it is given: named (the user's name) with its folder
// resolved, when that path leads to the very file (a master that is itself
// a symbolic link, into a folder holding links to its data files, keeps
// that folder); else the real path (the folder was re-pointed since the
// open, and only the file's own folder is sure to be its run's).
std::string opened_path_of(const std::string &named, const std::string &real_path)
{
    if (named.empty() || real_path.empty()) return real_path;
    const std::string folder = folder_of(named.c_str());
    const std::string last = named.substr(folder.size());
    char resolved[PATH_MAX], target[PATH_MAX];
    if (last.empty() || !realpath(folder.empty() ? "." : folder.c_str(), resolved)) return real_path;
    std::string path(resolved);
    if (path.empty() || path.back() != '/') path += '/';
    path += last;
    return realpath(path.c_str(), target) && real_path == target ? path : real_path;
}

// The folder of the file a symbolic link names, with its "/" ("" when name
// is no link), as the link is now: for a file libhdf5 opened itself, which
// the program knows only by name.
std::string resolved_folder_of(const std::string &name)
{
    struct stat st {};
    if (name.empty() || lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
    char real[PATH_MAX];
    if (!realpath(name.c_str(), real)) return "";
    return folder_of(real);
}

// The file libhdf5 knows as library; name_hint is its name when the program
// did not open it (a file libhdf5 opened itself goes by the name it found).
holder_file holder_of_library(const std::string &library, const char *name_hint)
{
    holder_file h;
    h.library = library;
    {
        opened_file_list &list = opened_files();
        std::lock_guard<std::mutex> hold(list.lock);
        for (const opened_file &f : list.files) {
            if (f.library != library) continue;
            h.name = f.user;
            h.folder = f.folder;
            h.beside = folder_of(f.opened.c_str());
            h.known = true;
            h.through_descriptor = f.descriptor >= 0;
            h.as_opened = f.claimed && !f.opened.empty();
            break;
        }
    }
    if (!h.known) {
        h.name = name_hint && name_hint[0] ? std::string(name_hint) : library;
        h.folder = resolved_folder_of(h.name);
    }
    return h;
}

holder_file holder_of(hid_t object, const char *name_hint = nullptr)
{
    return holder_of_library(library_name_of(object), name_hint);
}

// The user's name for the file libhdf5 knows as name (name itself for a
// file libhdf5 opened by a name of its own).
std::string user_name_of(const std::string &name) { return holder_of_library(name, nullptr).name; }

// The place found for key within the current read, if any.
bool place_found_before(const holder_file &h, const std::string &key, found_place *found)
{
    if (!h.known) return false;
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    for (opened_file &f : list.files) {
        if (f.library != h.library) continue;
        if (f.read != current_read.load()) {
            f.places.clear();
            f.read = current_read.load();
        }
        const auto it = f.places.find(key);
        if (it == f.places.end()) return false;
        *found = it->second;
        return true;
    }
    return false;
}

void remember_place(const holder_file &h, const std::string &key, const found_place &found)
{
    if (!h.known) return;
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    for (opened_file &f : list.files)
        if (f.library == h.library && f.read == current_read.load() && f.places.size() < 4096)
            f.places[key] = found;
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
// folder beside the file holding the link, `beside`, with its "/" or "" for
// the working directory) followed by the link's file name (its last
// component when the link names an absolute path). An empty entry is the
// working directory to libhdf5 (with_empty), and left out otherwise.
std::vector<std::string> prefix_places(const char *target, const std::string &beside, const char *variable,
                                       bool with_empty)
{
    std::vector<std::string> places;
    const char *env = getenv(variable);
    if (!env || !env[0]) return places;
    const char *slash = strrchr(target, '/');
    const std::string name = target[0] == '/' && slash ? std::string(slash + 1) : std::string(target);
    if (name.empty()) return places;
    std::string origin = beside;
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
// component of an absolute one), the variable's prefixes, the folder beside
// the file holding the link (beside_folder: for a file the program opened,
// the one it was found in as it was opened, never again its name's), the
// working directory, and the folder the file holding the link was found in.
std::vector<std::string> library_places(const char *target, const holder_file &holder, const char *variable)
{
    std::vector<std::string> places;
    if (!target || !target[0]) return places;
    if (target[0] == '/') places.emplace_back(target);
    const std::string beside = beside_folder(holder);
    for (std::string &p : prefix_places(target, beside, variable, true)) places.push_back(std::move(p));
    const char *slash = strrchr(target, '/');
    const std::string name = target[0] == '/' && slash ? std::string(slash + 1) : std::string(target);
    if (name.empty()) return places;
    places.push_back(beside + name);
    // A file libhdf5 opened through a descriptor has the descriptors'
    // folder for its own: libhdf5 looks there too (after the folder it is
    // given), and so must the check.
    if (holder.through_descriptor) places.push_back(HDF5_DESCRIPTORS_FOLDER + name);
    places.push_back(name);
    // Last the folder a link under the name led to as the file was opened:
    // a link re-pointed since does not move it.
    if (!holder.folder.empty() && holder.folder != beside) places.push_back(holder.folder + name);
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
    const holder_file holder = holder_of_library(parent_file ? parent_file : "", nullptr);
    std::string why = refusal_among(library_places(child_file, holder, "HDF5_EXT_PREFIX"));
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
        if (why->empty()) *why = file_unopenable_words(where);
        return -1;
    }
    // The data set keeps its file open until it is closed itself.
    const hid_t ds = H5Dopen2(linked.get(), object, hdf5_dataset_access_for(linked.get()));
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
        if (H5Lget_val(file, path, value.data(), value.size(), hdf5_dataset_access_for(file)) < 0 ||
            H5Lunpack_elink_val(value.data(), value.size(), &flags, &target, &object) < 0 || !target || !object ||
            !target[0]) {
            *why = std::string("its link ") + path + " names no file";
            return -1;
        }
    }
    // HDF5's order: an absolute name as it is, the prefixes, the folder
    // beside the file holding the link (the one it was found in as it was
    // opened, for a file the program opened), and the folder a link under
    // its name led to then.
    const holder_file holder = holder_of(file, holder_name);
    std::vector<std::string> places;
    if (target[0] == '/') places.emplace_back(target);
    const std::string beside = beside_folder(holder);
    for (std::string &p : prefix_places(target, beside, "HDF5_EXT_PREFIX", false)) places.push_back(std::move(p));
    if (target[0] != '/') {
        places.push_back(beside + target);
        if (!holder.folder.empty() && holder.folder != beside) places.push_back(holder.folder + target);
    }
    for (const std::string &where : places) {
        bool there = false;
        const hid_t ds = open_linked_dataset(where, object, &there, why);
        // The first file found is the link's: a damaged one is not passed over.
        if (there) return ds;
    }
    *why = file_missing_words(target);
    return -1;
}

hid_t open_dataset_at(hid_t file, const char *path, const char *holder_name, std::string *why)
{
    bool external = false;
    H5L_info_t info;
    link_refusal().clear();
    {
        quiet_hdf5_errors quiet;
        const hid_t access = hdf5_dataset_access_for(file);
        external = H5Lexists(file, path, access) > 0 && H5Lget_info(file, path, &info, access) >= 0 &&
                   info.type == H5L_TYPE_EXTERNAL;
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

// Dataset access for a file the program opened (through a descriptor, or
// from memory): libhdf5 would look for its virtual data sets' sources and
// its links' files beside the name it knows the file by (the descriptors'
// folder, or the working directory for a name it made up); they are beside
// the user's file (folder: its folder, "" for the working directory).
hid_t make_access_beside(const std::string &folder)
{
    const std::string prefix = folder.empty() ? std::string("./") : folder;
    // A list of its own (a copy of the one with a file access list in it
    // breaks libhdf5's shutdown); the lock stays off through the library's
    // variable.
    h5_handle access(H5Pcreate(H5P_DATASET_ACCESS));
    if (!access.valid() || H5Pset_virtual_prefix(access.get(), prefix.c_str()) < 0 ||
        H5Pset_elink_prefix(access.get(), prefix.c_str()) < 0 ||
        H5Pset_elink_cb(access.get(), check_link_target, nullptr) < 0)
        return hdf5_dataset_access();
    return access.release();
}

}  // namespace

hid_t hdf5_dataset_access()
{
    static const hid_t access = make_dataset_access();
    return access;
}

bool virtual_source_place(const std::string &source, hid_t holder, std::string *where)
{
    const holder_file h = holder_of(holder);
    const std::string key = source;
    found_place found;
    if (place_found_before(h, key, &found)) {
        *where = found.where;
        return found.may_open;
    }
    found.may_open = first_place(library_places(source.c_str(), h, "HDF5_VDS_PREFIX"), &found.where);
    remember_place(h, key, found);
    *where = found.where;
    return found.may_open;
}

std::vector<std::string> virtual_source_places(const std::string &source, hid_t holder)
{
    return library_places(source.c_str(), holder_of(holder), "HDF5_VDS_PREFIX");
}

bool virtual_source_found(const std::string &source, hid_t holder, std::string *where)
{
    where->clear();
    for (const std::string &place : virtual_source_places(source, holder)) {
        const found_kind kind = found_at(place);
        if (kind == found_kind::nothing) continue;
        *where = place;
        return kind == found_kind::regular;
    }
    return true;
}

std::string virtual_source_refusal(hid_t ds)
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
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < count; i++) {
        const std::string name = virtual_mapping_name(H5Pget_virtual_filename, create.get(), i);
        if (name.empty() || name == "." || name.find('%') != std::string::npos || !seen.insert(name).second)
            continue;
        std::string where;
        if (!virtual_source_place(name, ds, &where)) return not_regular(where);
    }
    return "";
}

hid_t h5_open_dataset(hid_t file, const char *path, const char *holder_name, std::string *why)
{
    std::string reason;
    hid_t ds = open_dataset_at(file, path, holder_name, &reason);
    if (ds >= 0) {
        reason = virtual_source_refusal(ds);
        if (!reason.empty()) {
            H5Dclose(ds);
            ds = -1;
        }
    }
    if (why) *why = reason;
    return ds;
}

std::string hdf5_file_name_of(hid_t object) { return user_name_of(library_name_of(object)); }

std::string hdf5_folder_beside(hid_t object) { return beside_folder(holder_of(object)); }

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
    opened_file f;
    f.library = library_name_of(file);
    f.user = user_name ? user_name : "";
    f.folder = resolved_folder_of(f.user);
    if (!f.library.empty()) remember_opened(std::move(f));
}

void hdf5_name_opened_file(hid_t file, const std::string &user_name, const std::string &named,
                           const std::string &real_path, const file_identity &identity, int descriptor)
{
    opened_file f;
    f.library = library_name_of(file);
    f.user = user_name;
    f.opened = opened_path_of(named, real_path);
    f.folder = folder_of(real_path.c_str());
    f.identity = identity;
    f.claimed = true;
    f.descriptor = descriptor;
    if (f.library.empty()) {
        if (descriptor >= 0) close(descriptor);
        return;
    }
    remember_opened(std::move(f));
}

bool hdf5_opened_identity(hid_t object, file_identity *identity)
{
    const std::string library = library_name_of(object);
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    for (const opened_file &f : list.files) {
        if (f.library != library || !f.claimed) continue;
        *identity = f.identity;
        return true;
    }
    return false;
}

std::string hdf5_opened_path(hid_t object)
{
    const std::string library = library_name_of(object);
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    for (const opened_file &f : list.files)
        if (f.library == library && f.claimed) return f.opened;
    return "";
}

void hdf5_forget_closed_files()
{
    std::unordered_set<std::string> in_use;
    if (!library_names_in_use(&in_use)) return;
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    forget_closed(list, in_use);
}

void hdf5_look_for_places_anew() { current_read++; }

unsigned hdf5_read_number() { return current_read.load(); }

bool hdf5_same_file_within_read(const std::string &name, const file_identity &identity)
{
    struct read_files {
        std::mutex lock;
        unsigned read = 0;
        std::map<std::string, file_identity> files;
    };
    static read_files *within = new read_files;  // never destroyed: read until exit
    std::lock_guard<std::mutex> hold(within->lock);
    if (within->read != current_read.load()) {
        within->files.clear();
        within->read = current_read.load();
    }
    const auto it = within->files.find(name);
    if (it == within->files.end()) {
        // A read names a few thousand files at most.
        if (within->files.size() < 65536) within->files[name] = identity;
        return true;
    }
    return it->second.device == identity.device && it->second.inode == identity.inode;
}

hid_t hdf5_dataset_access_for(hid_t file)
{
    const holder_file h = holder_of(file);
    if (!h.known) return hdf5_dataset_access();
    // One list for each folder: a session reads from few.
    static std::mutex lock;
    static std::map<std::string, hid_t> *made = new std::map<std::string, hid_t>;  // never destroyed
    const std::string folder = beside_folder(h);
    std::lock_guard<std::mutex> hold(lock);
    const auto it = made->find(folder);
    if (it != made->end()) return it->second;
    // A long session's lists start again (a data set opened with one keeps
    // a copy of its own).
    if (made->size() >= 256) {
        for (const auto &m : *made)
            if (m.second != hdf5_dataset_access()) H5Pclose(m.second);
        made->clear();
    }
    return (*made)[folder] = make_access_beside(folder);
}
