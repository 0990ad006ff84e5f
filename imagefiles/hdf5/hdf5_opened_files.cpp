// The registry of the files libhdf5 holds open for the program: see
// hdf5_opened_files.h.
#include "imagefiles/hdf5/hdf5_opened_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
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

// Every such file while libhdf5 has it open, found by the name libhdf5
// knows it by. Kept until a later open finds it closed: a descriptor's name
// is then free for another file. While files held through descriptors are
// listed, every open looks for the closed ones (their descriptors are given
// back at once); else an open looks once the list has doubled since the
// last look (a read of thousands of sources opens each once by its name:
// one look each would cost as many looks as files).
struct opened_file_list {
    std::mutex lock;
    std::list<opened_file> files;
    std::unordered_map<std::string, std::list<opened_file>::iterator> by_library;
    size_t look_at = 64;     // the list's size at which an open looks for closed files
    size_t descriptors = 0;  // files of the list held through a descriptor

    opened_file *find(const std::string &library)
    {
        const auto it = by_library.find(library);
        return it == by_library.end() ? nullptr : &*it->second;
    }
    void erase(std::list<opened_file>::iterator it, int keep_descriptor = -1)
    {
        if (it->descriptor >= 0) descriptors--;
        if (it->descriptor >= 0 && it->descriptor != keep_descriptor) close(it->descriptor);
        by_library.erase(it->library);
        files.erase(it);
    }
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
        const auto next = std::next(it);
        if (in_use.count(it->library) == 0) list.erase(it);
        it = next;
    }
    list.look_at = std::max<size_t>(64, 2 * list.files.size());
}

// A newly opened file: remembered, the files libhdf5 has let go of
// forgotten once the list has doubled.
void remember_opened(opened_file f)
{
    opened_file_list &list = opened_files();
    bool look = false;
    {
        std::lock_guard<std::mutex> hold(list.lock);
        look = list.descriptors > 0 || list.files.size() >= list.look_at;
    }
    std::unordered_set<std::string> in_use;
    const bool known = look && library_names_in_use(&in_use);
    std::lock_guard<std::mutex> hold(list.lock);
    if (known) forget_closed(list, in_use);
    // One libhdf5 name, one file: an older one of that name is gone, unless
    // it is this very file opened by name again (a read's own file met as a
    // source of its sources, by its whole path): it keeps the name the user
    // gave it, the one its refusals say.
    const auto older = list.by_library.find(f.library);
    if (older != list.by_library.end()) {
        const opened_file &o = *older->second;
        const bool same_file = o.claimed && f.claimed && o.descriptor < 0 && f.descriptor < 0 &&
                               o.identity.device == f.identity.device && o.identity.inode == f.identity.inode;
        if (same_file) return;
        list.erase(older->second, f.descriptor);
    }
    if (f.descriptor >= 0) list.descriptors++;
    list.files.push_back(std::move(f));
    list.by_library[list.files.back().library] = std::prev(list.files.end());
}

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

}  // namespace

std::string beside_folder(const holder_file &h) { return h.as_opened ? h.beside : folder_of(h.name.c_str()); }

holder_file holder_of_library(const std::string &library, const char *name_hint)
{
    holder_file h;
    h.library = library;
    {
        opened_file_list &list = opened_files();
        std::lock_guard<std::mutex> hold(list.lock);
        if (const opened_file *f = list.find(library)) {
            h.name = f->user;
            h.folder = f->folder;
            h.beside = folder_of(f->opened.c_str());
            h.known = true;
            h.through_descriptor = f->descriptor >= 0;
            h.as_opened = f->claimed && !f->opened.empty();
        }
    }
    if (!h.known) {
        h.name = name_hint && name_hint[0] ? std::string(name_hint) : library;
        h.folder = resolved_folder_of(h.name);
    }
    return h;
}

holder_file holder_of(hid_t object, const char *name_hint)
{
    return holder_of_library(library_name_of(object), name_hint);
}

namespace {

// The user's name for the file libhdf5 knows as name (name itself for a
// file libhdf5 opened by a name of its own).
std::string user_name_of(const std::string &name) { return holder_of_library(name, nullptr).name; }

}  // namespace

// The place found for key within the current read, if any.
bool place_found_before(const holder_file &h, const std::string &key, found_place *found)
{
    if (!h.known) return false;
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    opened_file *f = list.find(h.library);
    if (!f) return false;
    if (f->read != current_read.load()) {
        f->places.clear();
        f->read = current_read.load();
    }
    const auto it = f->places.find(key);
    if (it == f->places.end()) return false;
    *found = it->second;
    return true;
}

void remember_place(const holder_file &h, const std::string &key, const found_place &found)
{
    if (!h.known) return;
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    opened_file *f = list.find(h.library);
    if (f && f->read == current_read.load() && f->places.size() < 4096) f->places[key] = found;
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
    const opened_file *f = list.find(library);
    if (!f || !f->claimed) return false;
    *identity = f->identity;
    return true;
}

std::string hdf5_opened_path(hid_t object)
{
    const std::string library = library_name_of(object);
    opened_file_list &list = opened_files();
    std::lock_guard<std::mutex> hold(list.lock);
    const opened_file *f = list.find(library);
    return f && f->claimed ? f->opened : "";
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

namespace {

// The files the names gave within the current read, under its lock (the
// read-ahead's thread asks too).
struct read_files {
    std::mutex lock;
    unsigned read = 0;
    std::map<std::string, file_identity> files;
};

read_files &files_within_read()
{
    static read_files *within = new read_files;  // never destroyed: read until exit
    return *within;
}

// Forgets the files of an earlier read (the lock held).
void forget_earlier_read(read_files &within)
{
    if (within.read == current_read.load()) return;
    within.files.clear();
    within.read = current_read.load();
}

}  // namespace

bool hdf5_named_within_read(const std::string &name)
{
    read_files &within = files_within_read();
    std::lock_guard<std::mutex> hold(within.lock);
    forget_earlier_read(within);
    return within.files.count(name) != 0;
}

bool hdf5_same_file_within_read(const std::string &name, const file_identity &identity)
{
    read_files *within = &files_within_read();
    std::lock_guard<std::mutex> hold(within->lock);
    forget_earlier_read(*within);
    const auto it = within->files.find(name);
    if (it == within->files.end()) {
        // A read names a few thousand files at most.
        if (within->files.size() < 65536) within->files[name] = identity;
        return true;
    }
    // Another file, or the same one written anew in place since: a read
    // never mixes two versions of a file.
    return identity.unchanged_since_read(it->second);
}
