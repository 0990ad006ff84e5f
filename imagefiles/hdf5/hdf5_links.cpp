// Where the files an HDF5 file names are: external links followed only
// beside the file holding them, and the places libhdf5 looks for a virtual
// data set's sources, beside the file holding them as the registry of
// opened files knows it (hdf5_opened_files.h).
#include "imagefiles/hdf5/hdf5_links.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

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

// A name in a folder as libhdf5 joins them: "/" between them unless the
// folder ends with one ("" the working directory).
std::string in_folder(const std::string &folder, const std::string &name)
{
    if (folder.empty()) return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// The folder of the file that names a part, with its "/" ("" for the
// working directory): the folder it was found in as the program opened it,
// never the descriptors' folder libhdf5 knows a file read through a
// descriptor by (a bare number there names one of the program's own
// descriptors, another file altogether).
std::string naming_folder(const holder_file &holder)
{
    const std::string beside = beside_folder(holder);
    if (beside.compare(0, strlen(HDF5_DESCRIPTORS_FOLDER), HDF5_DESCRIPTORS_FOLDER) != 0) return beside;
    return holder.folder.compare(0, strlen(HDF5_DESCRIPTORS_FOLDER), HDF5_DESCRIPTORS_FOLDER) == 0 ? std::string()
                                                                                                   : holder.folder;
}

// A prefix with "${ORIGIN}" at its start made the folder of the file that
// names the part.
std::string origin_expanded(const std::string &prefix, const std::string &folder)
{
    const std::string marker = "${ORIGIN}";
    if (prefix.compare(0, marker.size(), marker) != 0) return prefix;
    std::string expanded = folder.empty() ? std::string(".") : folder;
    const std::string rest = prefix.substr(marker.size());
    // Said as one path ("/data/run1/raw", not "/data/run1//raw").
    if (expanded.size() > 1 && expanded.back() == '/' && (rest.empty() || rest[0] == '/')) expanded.pop_back();
    return expanded + rest;
}

// The name libhdf5 looks for beyond an absolute one: its last component.
std::string name_looked_for(const std::string &target)
{
    return !target.empty() && target[0] == '/' ? target.substr(target.rfind('/') + 1) : target;
}

// Where libhdf5 (1.10) looks for the file an external link or a virtual
// data set's source names, in its order (H5F_prefix_open_file): an
// absolute name as it is; then, by the name (from here on only the last
// component of an absolute one), each entry of the variable (HDF5_EXT_PREFIX,
// HDF5_VDS_PREFIX) split at ':', empty entries skipped, each as it is; for a
// source, the data set's access prefix, which the variable, when set, stands
// in for whole, "${ORIGIN}" at its start the folder of the file holding it
// (the program's own access lists name no prefix libhdf5 would not also
// try here: see make_access_beside); the folder of the file that names it;
// the working directory; and the folder a symbolic link under the file's
// name led to as it was opened (a link re-pointed since does not move it).
std::vector<std::string> library_places(named_part kind, const std::string &target, const holder_file &holder)
{
    std::vector<std::string> places;
    if (target.empty()) return places;
    if (target[0] == '/') places.push_back(target);
    const std::string name = name_looked_for(target);
    if (name.empty()) return places;
    const std::string folder = naming_folder(holder);
    const char *env = getenv(kind == named_part::virtual_source ? "HDF5_VDS_PREFIX" : "HDF5_EXT_PREFIX");
    const std::string list = env ? env : "";
    for (size_t from = 0; from < list.size();) {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from) places.push_back(in_folder(list.substr(from, colon - from), name));
        from = colon + 1;
    }
    if (kind == named_part::virtual_source && !list.empty() && list != ".")
        places.push_back(in_folder(origin_expanded(list, folder), name));
    places.push_back(folder + name);
    places.push_back(name);
    if (!holder.folder.empty() && holder.folder != folder) places.push_back(holder.folder + name);
    // A place tried twice finds what it found the first time.
    std::vector<std::string> once;
    for (std::string &p : places)
        if (std::find(once.begin(), once.end(), p) == once.end()) once.push_back(std::move(p));
    return once;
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

// Why the last external link libhdf5 was stopped at on this thread was not
// followed ("" when none was).
std::string &link_refusal()
{
    thread_local std::string why;
    return why;
}

// Whether libhdf5, following a part named by a file it knows by a
// descriptor's name (the viewer's open), would come to the descriptors'
// folder before the place where the part is (where, "" for none): it tries
// that folder after the folder the program's access list names (the
// naming folder's place in places), before the working directory; a bare
// number there is one of the program's own descriptors.
bool descriptors_come_first(const holder_file &holder, const std::vector<std::string> &places,
                            const std::string &where, const std::string &target)
{
    if (!holder.through_descriptor) return false;
    const std::string name = name_looked_for(target);
    const std::string folder_place = naming_folder(holder) + name;
    for (const std::string &p : places) {
        if (p == where) return false;
        if (p == folder_place) break;
    }
    return found_at(HDF5_DESCRIPTORS_FOLDER + name) != found_kind::nothing;
}

// Called by libhdf5 before it opens the file of an external link it follows
// itself (a path through a linked group): a target that is no regular file,
// or that libhdf5 would look for among the program's descriptors first (a
// file named by a bare number), stops the traversal.
herr_t check_link_target(const char *parent_file, const char *, const char *child_file, const char *, unsigned *,
                         hid_t, void *)
{
    const holder_file holder = holder_of_library(parent_file ? parent_file : "", nullptr);
    const std::string target = child_file ? child_file : "";
    const std::vector<std::string> places = library_places(named_part::external_link, target, holder);
    std::string where, why;
    if (!first_place(places, &where))
        why = file_not_regular_words(where);
    else if (descriptors_come_first(holder, places, where, target))
        why = where.empty() ? file_missing_words(target)
                            : target + " is found only past a place where HDF5 would read another file";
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
    if (ds < 0) *why = source_refusal_text(source_fault::no_dataset, where, object);
    return ds;
}

// The file of a data set's external link, looked for where the user said
// and beside the file holding the link; -1 with the reason when it cannot be
// read.
hid_t open_external_dataset(hid_t file, const char *path, size_t value_size, const char *holder_name,
                            std::string *why)
{
    // The file is looked for where libhdf5 looks (library_places); the first
    // one there is the link's: a damaged one is said, not passed over for
    // another collection's file of the same name further on.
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
    // HDF5's order (library_places), from the folder the file holding the
    // link was found in as it was opened.
    const std::vector<std::string> places =
        library_places(named_part::external_link, target, holder_of(file, holder_name));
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
    found.may_open = first_place(library_places(named_part::virtual_source, source, h), &found.where);
    remember_place(h, key, found);
    *where = found.where;
    return found.may_open;
}

bool virtual_source_place_reported(const std::string &file, hid_t holder, std::string *where)
{
    if (virtual_source_place(file, holder, where)) return true;
    hdf5_refuse("Vesk: the virtual data set in %s cannot be read: %s.", hdf5_file_name_of(holder).c_str(),
                file_not_regular_words(*where).c_str());
    return false;
}

source_fault absent_source_fault(const std::string &source, hid_t holder)
{
    for (const std::string &place : virtual_source_places(source, holder)) {
        struct stat st {};
        if (stat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        return st.st_size == 0 ? source_fault::empty : source_fault::not_hdf5;
    }
    return source_fault::missing;
}

std::vector<std::string> virtual_source_places(const std::string &source, hid_t holder)
{
    return library_places(named_part::virtual_source, source, holder_of(holder));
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
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    if (!creation) return "";
    const size_t count = virtual_mapping_count(creation->get());
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < count; i++) {
        const virtual_mapping m = virtual_mapping_at(creation->get(), i, false);
        const std::string &name = m.file;
        if (name.empty() || name == "." || m.kind != virtual_name_kind::plain || !seen.insert(name).second)
            continue;
        std::string where;
        if (!virtual_source_place(name, ds, &where)) return file_not_regular_words(where);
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

hid_t hdf5_dataset_access_for(hid_t file)
{
    const holder_file h = holder_of(file);
    if (!h.known) return hdf5_dataset_access();
    // One list for each folder: a session reads from few.
    static std::mutex lock;
    static std::map<std::string, hid_t> *made = new std::map<std::string, hid_t>;  // never destroyed
    const std::string folder = naming_folder(h);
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

std::string external_raw_file_place(hid_t ds, const std::string &name)
{
    if (!name.empty() && name[0] == '/') return name;
    std::string prefix;
    const char *env = getenv("HDF5_EXTFILE_PREFIX");
    if (env && env[0]) {
        prefix = env;
    } else {
        const h5_handle access(H5Dget_access_plist(ds));
        const ssize_t n = access.valid() ? H5Pget_efile_prefix(access.get(), nullptr, 0) : -1;
        if (n > 0 && n < 65536) {
            std::vector<char> text(size_t(n) + 1, '\0');
            H5Pget_efile_prefix(access.get(), text.data(), text.size());
            prefix = text.data();
        }
    }
    prefix = origin_expanded(prefix, naming_folder(holder_of(ds)));
    std::string place = prefix.empty() || prefix == "." ? name : in_folder(prefix, name);
    if (place[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here)) place = std::string(here) + "/" + place;
    }
    return place;
}

namespace {

// Whether a name tried in the descriptors' folder may open one of the
// program's descriptors: its first component a number ("%b" makes one).
bool may_name_a_descriptor(const std::string &name)
{
    const std::string first = name.substr(0, name.find('/'));
    if (first.empty()) return false;
    for (size_t i = 0; i < first.size(); i++) {
        if (first[i] >= '0' && first[i] <= '9') continue;
        if (first[i] == '%' && i + 1 < first.size() && first[i + 1] == 'b') {
            i++;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

bool hdf5_library_may_follow(hid_t ds)
{
    quiet_hdf5_errors quiet;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    const size_t count = creation ? virtual_mapping_count(creation->get()) : 0;
    if (count == 0) return true;
    // A leading "${ORIGIN}" of the variable is that folder to libhdf5.
    const char *env = getenv("HDF5_VDS_PREFIX");
    const std::string marker = "${ORIGIN}";
    std::string under;
    const bool origin = env && strncmp(env, marker.c_str(), marker.size()) == 0;
    if (origin) {
        under = env + marker.size();
        const size_t past_slashes = under.find_first_not_of('/');
        under.erase(0, past_slashes == std::string::npos ? under.size() : past_slashes);
    }
    bool numbered = false;
    for (size_t i = 0; i < count && !numbered; i++) {
        const std::string file = virtual_mapping_at(creation->get(), i, false).file;
        if (file.empty() || file == ".") continue;
        const std::string name = name_looked_for(file);
        numbered = may_name_a_descriptor(name) || (origin && may_name_a_descriptor(under.empty() ? name : under));
    }
    // Only a file libhdf5 knows by a descriptor's name has that folder.
    return !numbered || !holder_of(ds).through_descriptor;
}
