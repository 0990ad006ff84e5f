// The one walk of a virtual data set's sources: see hdf5_source_walk.h.
#include "imagefiles/hdf5/hdf5_source_walk.h"

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_probe.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"
#include "imagefiles/hdf5/hdf5_selection_map.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The source files whose structure the reading process has read, each as
// it was then, its change time included.
std::map<std::string, file_identity> &probed_sources()
{
    static auto *probed = new std::map<std::string, file_identity>;  // read until exit
    return *probed;
}

void note_probed_source(const std::string &path, const file_identity &identity)
{
    std::map<std::string, file_identity> &probed = probed_sources();
    // The files of a session are few; a long one's list starts again.
    if (probed.size() >= 4096) probed.clear();
    probed[path] = identity;
}

// Whether the reading process has read the structure of the file at path
// as it is now (a crash or hang there is a failed read, reported). The
// reading process itself is where libhdf5 meets a file's bytes: it reads
// the structure as it opens the file.
bool source_structure_read(const std::string &path)
{
    if (hdf5_this_process() == hdf5_process::reading_process) return true;
    file_identity now;
    if (!identity_of_path(path.c_str(), &now)) return false;
    const std::map<std::string, file_identity> &probed = probed_sources();
    const auto it = probed.find(path);
    if (it != probed.end() && now.unchanged_since_read(it->second)) return true;
    if (!hdf5_structure_readable(path.c_str())) return false;
    note_probed_source(path, now);
    return true;
}

// Whether the block of a pattern that names no HDF5 file where libhdf5 looks
// (file, holding the frames from first) is there all the same: it then ends
// the data set there (its extent is found from the blocks' places alone)
// until it changes.
bool pattern_block_there(hid_t ds, const std::string &file, hsize_t first)
{
    std::string found;
    file_identity seen;
    if (!virtual_source_found(file, ds, &found) || found.empty() || !identity_of_path(found.c_str(), &seen))
        return false;
    pattern_block_unopenable(ds, first, found, seen);
    return true;
}

std::string refused(source_fault fault, source_fault *kind, const std::string &file, const std::string &what = "")
{
    if (kind) *kind = fault;
    return source_refusal_text(fault, file, what);
}

// A data set as libhdf5 knows it, whatever name led to it.
struct object_place {
    unsigned long file = 0;
    haddr_t address = 0;
    bool operator==(const object_place &o) const { return file == o.file && address == o.address; }
};

object_place place_of(hid_t object)
{
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return object_place();
    return {info.fileno, info.addr};
}

// Whether the data set maps frames of itself (libhdf5 would follow it into
// itself until the reading process's memory runs out: seconds of work to
// say what is known).
bool maps_itself(hid_t ds, const std::string &dset)
{
    quiet_hdf5_errors quiet;
    const h5_handle here(H5Iget_file_id(ds));
    H5O_info_t source;
    return here.valid() && H5Oget_info_by_name2(here.get(), dset.c_str(), &source, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 &&
           place_of(ds) == object_place{source.fileno, source.addr};
}

// A walk under way: the visitor, the virtual data sets it has come through
// (the one read first), the sources and parts visited, and the source files
// opened, each once however many mappings name it, by the place it was
// found at.
struct source_walk_state {
    const source_visitor &visit;
    std::vector<object_place> chain;
    std::set<std::string> seen;
    std::map<std::string, h5_handle> opened;
    hsize_t read_lo = 0, read_hi = 0;
};

constexpr size_t MAX_WALKED_SOURCES = 4096;
constexpr size_t MAX_WALKED_MAPPINGS = 65536;
// Source files a walk keeps open for the mappings after (each holds a
// descriptor; a pattern's thousands of blocks are each named once).
constexpr size_t MAX_KEPT_OPEN = 64;

int walk_level(hid_t ds, hid_t file_space, int level, source_walk_state &w);

// What names the part of a source a read takes, for telling a source met
// again with the same part: the part's bounds and size ("" for all of it).
std::string part_named(hid_t touched)
{
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    const int rank = touched < 0 ? -1 : H5Sget_simple_extent_ndims(touched);
    const hssize_t points = rank < 1 ? -1 : H5Sget_select_npoints(touched);
    if (points <= 0 || rank > H5S_MAX_RANK || H5Sget_select_bounds(touched, start, end) < 0) return "";
    std::string key = std::to_string(points);
    for (int d = 0; d < rank; d++) key += ' ' + std::to_string(start[d]) + '-' + std::to_string(end[d]);
    return key;
}

// The data set of the source s, found at place, from the file the walk
// opened there before or opened now (then kept for the rest of the walk).
void open_from_file(walked_source &s, const std::string &place, source_walk_state &w, h5_handle *source)
{
    const auto kept = w.opened.find(place);
    if (kept != w.opened.end()) {
        source->reset(H5Dopen2(kept->second.get(), s.dset.c_str(), H5P_DEFAULT));
        if (!source->valid()) s.why = refused(source_fault::no_dataset, &s.fault, s.file, s.dset);
        return;
    }
    h5_handle f;
    s.why = open_virtual_source(s.holder, s.file, s.dset, &f, source, nullptr, &s.fault);
    if (f.valid() && !place.empty() && w.opened.size() < MAX_KEPT_OPEN) w.opened[place] = std::move(f);
}

// The source s opened (s.source, held by *f and *source) or why not; of
// one that is virtual itself, whether its sources are walked.
void open_walked(walked_source &s, const std::string &place, source_walk_state &w, h5_handle *f,
                 h5_handle *source)
{
    quiet_hdf5_errors quiet;
    if (s.file != ".") {
        open_from_file(s, place, w, source);
    } else if (maps_itself(s.holder, s.dset)) {
        s.why = refused(source_fault::maps_itself, &s.fault, "");
    } else {
        // The file itself, open already.
        f->reset(H5Iget_file_id(s.holder));
        if (f->valid()) source->reset(H5Dopen2(f->get(), s.dset.c_str(), H5P_DEFAULT));
    }
    s.source = source->get();
    if (!s.why.empty() || s.source < 0) return;
    const h5_handle dcpl(H5Dget_create_plist(s.source));
    if (!dcpl.valid() || H5Pget_layout(dcpl.get()) != H5D_VIRTUAL) return;
    // libhdf5 would follow a source of itself round until the reading
    // process's memory ran out, and sources nested without end as deep.
    if (std::find(w.chain.begin(), w.chain.end(), place_of(s.source)) != w.chain.end())
        s.why = refused(source_fault::source_of_itself, &s.fault, s.file);
    else if (w.chain.size() >= size_t(MAX_VIRTUAL_LEVELS)) {
        s.why = source_refusal_text(source_fault::too_deep, s.file, "", 0, MAX_VIRTUAL_LEVELS);
        s.fault = source_fault::too_deep;
    } else {
        s.nested = true;
    }
}

// Where the source s is found: the place libhdf5 will open (the holder's
// own file for "."), "" where it is nowhere or no regular file.
std::string place_of_source(const walked_source &s)
{
    std::string place;
    if (s.file == ".") return ".\n" + hdf5_file_name_of(s.holder);
    return virtual_source_place(s.file, s.holder, &place) ? place : "";
}

// One source: visited unless met before with the same part, then, when it
// is virtual, its own sources with the part of it read. -1 when the visitor
// stopped the walk.
int walk_source(walked_source &s, source_walk_state &w)
{
    const std::string place = place_of_source(s);
    const std::string key = (place.empty() ? "?\n" + s.file : place) + '\n' + s.dset + '\n' + part_named(s.touched);
    if (!w.seen.insert(key).second) return 0;
    h5_handle f, source;
    open_walked(s, place, w, &f, &source);
    s.read_lo = w.read_lo;
    s.read_hi = w.read_hi;
    if (w.visit(s) == walk_next::stop) return -1;
    if (!s.nested) return 0;
    w.chain.push_back(place_of(s.source));
    const int r = walk_level(s.source, s.touched < 0 ? H5S_ALL : s.touched, s.level + 1, w);
    w.chain.pop_back();
    return r;
}

// The first and last coordinates of the selection file_space (H5S_ALL: all
// of the data set, whose space is `space`); false when it holds none.
bool read_bounds(hid_t space, hid_t file_space, int rank, hsize_t *start, hsize_t *end)
{
    if (file_space != H5S_ALL && file_space >= 0)
        return H5Sget_select_npoints(file_space) > 0 && H5Sget_select_bounds(file_space, start, end) >= 0;
    hsize_t dims[H5S_MAX_RANK];
    if (H5Sget_simple_extent_dims(space, dims, nullptr) < 0) return false;
    for (int d = 0; d < rank; d++) {
        if (dims[d] == 0) return false;
        start[d] = 0;
        end[d] = dims[d] - 1;
    }
    return true;
}

// The blocks of mapping i, named by a pattern, that frames [lo, hi] touch,
// each as the source `one` but for its names: up to the first not there
// (libhdf5's extent ends before it).
int walk_blocks(hid_t ds, hid_t dcpl, size_t i, const walked_source &one, source_walk_state &w)
{
    size_t first = 0, past = 0;
    if (!virtual_pattern_touched(ds, dcpl, i, one.lo, one.hi, &first, &past)) return 0;
    for (size_t b = first; b < past && w.seen.size() < MAX_WALKED_SOURCES; b++) {
        walked_source s = one;
        if (!virtual_pattern_name(one.file, b, &s.file) || !virtual_pattern_name(one.dset, b, &s.dset)) break;
        if (walk_source(s, w) < 0) return -1;
        if (!s.why.empty() && s.fault == source_fault::missing) break;
    }
    return 0;
}

// The sources of the virtual data set ds (of the walk's level) that the
// read of file_space takes.
int walk_level(hid_t ds, hid_t file_space, int level, source_walk_state &w)
{
    quiet_hdf5_errors quiet;
    const h5_handle dcpl(H5Dget_create_plist(ds));
    // (libhdf5's own space of a pattern's mapping would open every block.)
    const h5_handle space(hdf5_dataset_space(ds));
    size_t count = 0;
    if (!dcpl.valid() || !space.valid() || H5Pget_layout(dcpl.get()) != H5D_VIRTUAL ||
        H5Pget_virtual_count(dcpl.get(), &count) < 0)
        return 0;
    const int rank = H5Sget_simple_extent_ndims(space.get());
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    if (rank < 1 || rank > H5S_MAX_RANK || !read_bounds(space.get(), file_space, rank, start, end)) return 0;
    if (level == 1) {
        w.read_lo = start[0];
        w.read_hi = end[0];
    }
    for (size_t i = 0; i < count && i < MAX_WALKED_MAPPINGS && w.seen.size() < MAX_WALKED_SOURCES; i++) {
        walked_source s;
        s.holder = ds;
        s.level = level;
        s.lo = start[0];
        s.hi = end[0];
        s.file = virtual_mapping_name(H5Pget_virtual_filename, dcpl.get(), i);
        s.dset = virtual_mapping_name(H5Pget_virtual_dsetname, dcpl.get(), i);
        if (s.file.empty() || s.dset.empty()) continue;
        const h5_handle vspace(H5Pget_virtual_vspace(dcpl.get(), i));
        const h5_handle sspace(H5Pget_virtual_srcspace(dcpl.get(), i));
        if (!vspace.valid()) continue;
        s.sspace = sspace.get();
        if (s.file.find('%') != std::string::npos || s.dset.find('%') != std::string::npos) {
            // (A pattern's mapping is one selection over every block.)
            s.block = true;
            if (walk_blocks(ds, dcpl.get(), i, s, w) < 0) return -1;
            continue;
        }
        const h5_handle touched(mapped_source_selection(vspace.get(), sspace.get(), file_space));
        if (touched.valid() && H5Sget_select_npoints(touched.get()) == 0) continue;  // not read
        // Where the part is not told, a mapping the read's bounds do not
        // reach is not read, and one they reach gives all of its source.
        if (!touched.valid() && H5Sselect_intersect_block(vspace.get(), start, end) == 0) continue;
        s.vspace = vspace.get();
        s.touched = touched.get();
        if (walk_source(s, w) < 0) return -1;
    }
    return 0;
}

}  // namespace

int walk_virtual_sources(hid_t ds, hid_t file_space, const source_visitor &visit)
{
    source_walk_state w{visit, {place_of(ds)}, {}, {}, 0, 0};
    return walk_level(ds, file_space, 1, w);
}

std::string open_virtual_source(hid_t ds, const std::string &file, const std::string &dset, h5_handle *f,
                                h5_handle *source, piece_source_open *read, source_fault *fault)
{
    std::string found;
    std::string &path = read ? read->path : found;
    if (read ? !virtual_source_place_reported(file, ds, &path) : !virtual_source_place(file, ds, &path)) {
        if (read) read->said = true;
        return refused(source_fault::not_regular, fault, path);
    }
    if (path.empty())
        return refused(read && pattern_block_there(ds, file, read->piece.first) ? source_fault::unopenable
                                                                                 : source_fault::missing,
                       fault, file);
    if (!source_structure_read(path)) {
        if (read) read->said = true;
        return refused(source_fault::unreadable, fault, file);
    }
    // The file as it was before it was tried: a pattern's block found
    // unfinished is looked at again once its own file changed.
    file_identity seen;
    if (read && !identity_of_path(path.c_str(), &seen)) seen = file_identity();
    quiet_hdf5_errors quiet;
    std::string why;
    f->reset(hdf5_open_read_only(path.c_str(), &why));
    if (!f->valid() && !why.empty()) {
        if (fault) *fault = source_fault::failed;
        return why;
    }
    if (f->valid()) source->reset(H5Dopen2(f->get(), dset.c_str(), H5P_DEFAULT));
    if (source->valid()) return "";
    if (read) pattern_block_unopenable(ds, read->piece.first, path, seen);
    return refused(f->valid() ? source_fault::no_dataset : source_fault::unopenable, fault, file, dset);
}

std::string frames_refusal_text(hid_t ds, hsize_t lo, hsize_t hi, const std::string &why)
{
    const std::string frames = lo == hi ? "frame " + std::to_string(lo + 1)
                                        : "frames " + std::to_string(lo + 1) + "-" + std::to_string(hi + 1);
    return frames + " of " + said_name(hdf5_object_path(ds)) + " in " + said_name(hdf5_file_name_of(ds)) +
           " cannot be read: " + why;
}

std::string walked_refusal_words(const walked_source &s, const std::string &why)
{
    if (why.empty() || s.level < 2) return why;
    return why + " (a source of " + said_name(hdf5_object_path(s.holder)) + " in " +
           said_name(hdf5_file_name_of(s.holder)) + ")";
}

void virtual_source_probed(const std::string &path, const file_identity &identity)
{
    note_probed_source(path, identity);
}
