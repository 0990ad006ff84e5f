// The one walk of a virtual data set's sources: see hdf5_source_walk.h.
#include "imagefiles/hdf5/hdf5_source_walk.h"

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_element_types.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_selection_map.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What the walk keeps of what it met (held_sources::state holds them).
namespace walk_records {

// A data set as libhdf5 knows it, whatever name led to it.
struct object_place {
    unsigned long file = 0;
    haddr_t address = 0;
    bool operator==(const object_place &o) const { return file == o.file && address == o.address; }
};

bool operator<(const object_place &a, const object_place &b)
{
    return a.file != b.file ? a.file < b.file : a.address < b.address;
}

// Where a mapping's virtual selection lies, for passing over the mappings a
// read cannot touch without asking libhdf5 about each: its bounds (to the
// extent, for one without end).
struct mapping_bounds {
    hsize_t lo[H5S_MAX_RANK] = {0}, hi[H5S_MAX_RANK] = {0};
    bool known = false;  // false: the mapping is asked whatever the read
};

// A virtual data set the walk met: its creation properties (which hold its
// mappings), its extent, and each mapping's bounds.
struct virtual_known {
    // Held: a copy of the creation properties of a data set that may close.
    std::shared_ptr<const h5_handle> dcpl;
    object_place where;  // (its file's number: what its sources' names are looked for from)
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {0};
    std::vector<mapping_bounds> maps;
};

// A source as the walk opened it (a file it names and a data set in it).
struct source_known {
    std::string why;
    source_fault fault = source_fault::failed;
    std::string place;  // where its file was found ("." its holder's own)
    h5_handle dataset;
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {0};
    bool is_virtual = false;
    object_place where;
    bool visited = false;  // (a source that is not virtual is visited once)
};

}  // namespace walk_records

using namespace walk_records;

namespace {

object_place place_of(hid_t object)
{
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return object_place();
    return {info.fileno, info.addr};
}

}  // namespace

// What a walk opened and found, kept while the read it prepares runs: the
// files by their identity (each held open once, however many mappings and
// names lead to it), the sources by who names them and how, the virtual data
// sets met and the parts of each walked.
// A source file as the walk opened it: where it was found, as its mapping
// names it, and as it was just before libhdf5 opened it.
struct held_file {
    std::string place, name;
    file_identity identity;
};

struct held_sources::state {
    std::map<std::pair<uint64_t, uint64_t>, h5_handle> files;
    std::vector<held_file> opened;
    std::map<std::string, source_known> sources;
    std::map<object_place, virtual_known> virtuals;
    std::map<object_place, std::map<std::string, std::vector<h5_handle>>> parts;
    size_t files_may_open = 0;  // more files than these the process cannot hold open
    uint64_t open_limit = 0;    // how many it could open when the walk began
};

held_sources::held_sources() : s(new state) {}
held_sources::~held_sources()
{
    // The data sets first, then their files.
    if (!s) return;
    s->sources.clear();
    s->virtuals.clear();
    s->parts.clear();
    s->files.clear();
}

std::string held_sources::changed_file() const
{
    for (const held_file &f : s->opened) {
        file_identity now;
        if (!identity_of_path(f.place.c_str(), &now) || !now.unchanged_since_read(f.identity)) return f.name;
    }
    return "";
}

namespace {

// Descriptors left free while the sources are held: one for the claim of
// the file being opened beside libhdf5's own descriptor of it, one for what
// libhdf5 opens in a read (a filter plugin's library). The read takes its
// values through the sources the walk opened and opens nothing more.
constexpr uint64_t DESCRIPTORS_SPARE = 2;

// How many more files this process may open: its limit, less those open
// (the listing's own descriptor and its "." and ".." not counted) and the
// spare.
void count_files_may_open(held_sources::state &h)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        h.files_may_open = SIZE_MAX;
        return;
    }
    uint64_t open_now = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        const std::string own = std::to_string(dirfd(d));
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.' && e->d_name != own) open_now++;
        closedir(d);
    }
    const uint64_t used = open_now + DESCRIPTORS_SPARE;
    h.files_may_open = limit.rlim_cur > used ? size_t(limit.rlim_cur - used) : 0;
    h.open_limit = h.files_may_open;
}

// A virtual data set a walk has come through, and the part of it read there
// (in its extent).
struct chain_link {
    object_place where;
    h5_handle part;
};

// The first link of a walk: the data set read, and its selection read
// (file_space; H5S_ALL: all of it).
std::vector<chain_link> chain_from(hid_t ds, hid_t file_space)
{
    std::vector<chain_link> chain;
    h5_handle part(file_space != H5S_ALL ? H5Scopy(file_space) : hdf5_dataset_space(ds));
    if (part.valid() && file_space == H5S_ALL) H5Sselect_all(part.get());
    chain.push_back({place_of(ds), std::move(part)});
    return chain;
}

// A walk under way: the visitor, what it opened (held), the virtual data
// sets it has come through with the parts read of them (the one read first)
// and the frames read.
struct source_walk_state {
    const source_visitor &visit;
    held_sources::state &held;
    std::vector<chain_link> chain;
    std::vector<std::string> names;  // the chain's files, as named
    hsize_t read_lo = 0, read_hi = 0;
};

// Whether reading `part` of the virtual data set at `where` comes back to a
// read the walk is in: the same elements of it, read again on the way down
// from them (libhdf5 would read them over and over, without end). A read of
// other elements of a data set it has come through, a frame mapped from
// another frame of its own data set, comes to an end as any source does.
bool reads_again(const source_walk_state &w, const object_place &where, hid_t part)
{
    for (const chain_link &c : w.chain)
        if (c.where == where && (!c.part.valid() || same_selection(c.part.get(), part))) return true;
    return false;
}

int walk_level(hid_t ds, hid_t read_space, int level, source_walk_state &w);

// The virtual data set ds as the walk knows it: its mappings' bounds, found
// once however often the walk meets it.
const virtual_known *known_virtual(hid_t ds, source_walk_state &w)
{
    const object_place at = place_of(ds);
    const auto found = w.held.virtuals.find(at);
    if (found != w.held.virtuals.end()) return found->second.dcpl ? &found->second : nullptr;
    virtual_known &v = w.held.virtuals[at];
    v.where = at;
    quiet_hdf5_errors quiet;
    std::shared_ptr<const h5_handle> dcpl = dataset_creation(ds);
    const h5_handle space(hdf5_dataset_space(ds));
    const size_t count = dcpl ? virtual_mapping_count(dcpl->get()) : 0;
    if (count == 0 || !space.valid()) return nullptr;
    v.rank = H5Sget_simple_extent_ndims(space.get());
    if (v.rank < 1 || v.rank > H5S_MAX_RANK || H5Sget_simple_extent_dims(space.get(), v.dims, nullptr) < 0)
        return nullptr;
    v.maps.resize(count);
    for (size_t i = 0; i < count; i++) {
        const h5_handle vspace = virtual_mapping{dcpl->get(), i, "", ""}.virtual_selection();
        mapping_bounds &b = v.maps[i];
        if (!vspace.valid() || H5Sget_simple_extent_ndims(vspace.get()) != v.rank) continue;
        const int u = selection_unlimited_dim(vspace.get());
        if (u < 0) {
            b.known =
                H5Sget_select_npoints(vspace.get()) > 0 && H5Sget_select_bounds(vspace.get(), b.lo, b.hi) >= 0;
            continue;
        }
        // Without end: from its first element on, in every dimension.
        hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], blocks[H5S_MAX_RANK], block[H5S_MAX_RANK];
        if (H5Sget_regular_hyperslab(vspace.get(), start, stride, blocks, block) < 0) continue;
        for (int d = 0; d < v.rank; d++) {
            b.lo[d] = start[d];
            b.hi[d] = HSIZE_UNDEF - 1;
        }
        b.known = true;
    }
    v.dcpl = std::move(dcpl);
    return &v;
}

// Whether the bounds of a mapping and of a read meet.
bool bounds_meet(const mapping_bounds &m, int rank, const hsize_t *lo, const hsize_t *hi)
{
    if (!m.known) return true;
    for (int d = 0; d < rank; d++)
        if (m.hi[d] < lo[d] || m.lo[d] > hi[d]) return false;
    return true;
}

std::string refused_source(source_known &s, source_fault fault, const std::string &file,
                           const std::string &what = "")
{
    s.fault = fault;
    s.why = source_refusal_text(fault, file, what);
    return s.why;
}

// The file at place (found where libhdf5 looks), held open by the walk: the
// one opened before under any name, or opened now when the process may hold
// one more; -1 with why.
hid_t source_file(const std::string &place, const std::string &file, source_known &s, source_walk_state &w)
{
    file_identity id;
    if (!identity_of_path(place.c_str(), &id)) {
        refused_source(s, source_fault::missing, file);
        return -1;
    }
    const auto key = std::make_pair(id.device, id.inode);
    const auto held = w.held.files.find(key);
    if (held != w.held.files.end()) return held->second.get();
    if (w.held.files_may_open == 0) {
        s.fault = source_fault::too_many_files;
        s.why = source_refusal_text(source_fault::too_many_files, file, "", 0, w.held.open_limit);
        return -1;
    }
    // By its place, as libhdf5 will open it: libhdf5's own open of it in
    // the read then finds it open.
    // The file stat'ed is the one libhdf5 opens (another put under the name
    // meanwhile is refused as changed); whether it then changes before the
    // read is over is asked of it as it was here (held_sources::changed_file).
    bool changed = false;
    h5_handle f(hdf5_open_by_name(place.c_str(), nullptr, id, &changed));
    if (!f.valid()) {
        refused_source(s, changed ? source_fault::changed : source_fault::unopenable, file);
        return -1;
    }
    w.held.files_may_open--;
    const hid_t opened = f.get();
    w.held.files[key] = std::move(f);
    w.held.opened.push_back({place, file, id});
    return opened;
}

// The data set of a source, open, with its extent and whether it is virtual.
void open_source_data_set(hid_t file, const std::string &name, const std::string &dset, source_known &s)
{
    s.dataset.reset(H5Dopen2(file, dset.c_str(), hdf5_dataset_access_for(file)));
    if (!s.dataset.valid()) {
        refused_source(s, source_fault::no_dataset, name, dset);
        return;
    }
    // A number type vesk does not read is refused before its fill value (a
    // virtual source's own level) or a read of it is asked for.
    const h5_handle type(H5Dget_type(s.dataset.get()));
    const std::string unread = type.valid() ? unread_number_type(type.get()) : std::string();
    if (!unread.empty()) {
        refused_source(s, source_fault::failed, name,
                       "the elements of its data set " + said_name(dset) + " are " + unread +
                           ", a type vesk does not read");
        return;
    }
    const h5_handle space(hdf5_dataset_space(s.dataset.get()));
    s.rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (s.rank < 1 || s.rank > H5S_MAX_RANK || H5Sget_simple_extent_dims(space.get(), s.dims, nullptr) < 0) {
        refused_source(s, source_fault::failed, name, "its data set " + said_name(dset) + " has no extent");
        return;
    }
    const std::shared_ptr<const h5_handle> dcpl = dataset_creation(s.dataset.get());
    s.is_virtual = dcpl && H5Pget_layout(dcpl->get()) == H5D_VIRTUAL;
    s.where = place_of(s.dataset.get());
}

// The source (file, dset) a mapping of the virtual data set holder names,
// opened once for the walk (by the file holding the mapping, its name and
// the data set's): where libhdf5 finds it, or why it cannot be read.
source_known &known_source(hid_t holder, const virtual_known &v, const std::string &file, const std::string &dset,
                           source_walk_state &w)
{
    source_known &s = w.held.sources[std::to_string(v.where.file) + '\n' + file + '\n' + dset];
    if (!s.why.empty() || s.dataset.valid()) return s;
    quiet_hdf5_errors quiet;
    if (file == ".") {
        s.place = ".";
        const h5_handle here(H5Iget_file_id(holder));
        if (here.valid()) open_source_data_set(here.get(), hdf5_file_name_of(holder), dset, s);
        return s;
    }
    if (!virtual_source_place(file, holder, &s.place)) {
        refused_source(s, source_fault::not_regular, s.place);
        return s;
    }
    if (s.place.empty()) {
        refused_source(s, absent_source_fault(file, holder), file);
        return s;
    }
    const hid_t f = source_file(s.place, file, s, w);
    if (f >= 0) open_source_data_set(f, file, dset, s);
    return s;
}

// What keeps the part `part` of the source s (named file) from being read:
// elements past its extent (a source shorter than mapped: libhdf5 would give
// them the fill value); "" when none.
std::string part_outside(const source_known &s, const std::string &file, const std::string &dset, hid_t part)
{
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK];
    if (H5Sget_select_npoints(part) <= 0 || H5Sget_select_bounds(part, lo, hi) < 0) return "";
    if (hi[0] >= s.dims[0])
        return source_refusal_text(source_fault::too_few_frames, file, dset, s.dims[0], hi[0] + 1);
    for (int d = 1; d < s.rank; d++)
        if (hi[d] >= s.dims[d]) return source_refusal_text(source_fault::smaller_than_mapped, file, dset);
    return "";
}

// A mapping's two selections as libhdf5 holds them once it has opened the
// source: each made anew in its own extent (a source selected whole is all
// of its real extent), one without end clipped to what its source holds;
// or why they cannot be made.
struct mapping_sides {
    h5_handle vsel, ssel;
    std::string why;
    source_fault fault = source_fault::failed;
};

// A mapping without end: both sides as far as its source holds positions
// along that dimension, as libhdf5 clips them (a virtual position past them,
// in a collection still being written, is mapped nowhere: the fill value,
// as libhdf5 and h5py give it).
void endless_sides(hid_t vspace, hid_t sspace, const virtual_known &v, const source_known &s,
                   const std::string &file, mapping_sides *m)
{
    const int us = selection_unlimited_dim(sspace);
    if (us < 0 || us >= s.rank) {
        m->fault = source_fault::failed;
        m->why = source_refusal_text(source_fault::failed, file, "its mapping has no end on one side only");
        return;
    }
    const hsize_t held = unlimited_positions_below(sspace, s.dims[us]);
    m->ssel.reset(unlimited_selection_clipped(sspace, s.rank, s.dims, held));
    m->vsel.reset(unlimited_selection_clipped(vspace, v.rank, v.dims, held));
}

mapping_sides sides_of(hid_t vspace, hid_t sspace, const virtual_known &v, const source_known &s,
                       const std::string &file, const std::string &dset)
{
    mapping_sides m;
    if (selection_without_end(vspace)) {
        endless_sides(vspace, sspace, v, s, file, &m);
    } else if (H5Sget_select_type(sspace) == H5S_SEL_ALL) {
        // A source selected whole: all of its real extent, whatever the
        // property list says of it.
        m.vsel.reset(selection_made_anew(vspace, v.rank, v.dims));
        m.ssel.reset(H5Screate_simple(s.rank, s.dims, nullptr));
        if (m.ssel.valid() && H5Sselect_all(m.ssel.get()) < 0) m.ssel.reset();
    } else {
        m.vsel.reset(selection_made_anew(vspace, v.rank, v.dims));
        m.ssel.reset(selection_made_anew(sspace, s.rank, s.dims));
    }
    if (m.why.empty() && (!m.vsel.valid() || !m.ssel.valid()))
        m.why = source_refusal_text(source_fault::failed, file,
                                    "its mapping's selection is not one of " + std::to_string(s.rank) +
                                        " dimensions, as its data set " + said_name(dset) + " is");
    return m;
}

// The part of the source src that a read of `read` takes through a mapping
// (its selections as handed: vspace, sspace), or why the read cannot take
// it: a read that takes virtual elements paired with none (libhdf5 would
// leave them as the buffer held them) reads a source selected whole that
// is shorter than mapped, or a mapping whose sides hold unequal counts.
struct found_part {
    h5_handle part;
    std::string why;
    source_fault fault = source_fault::failed;
};

found_part part_of_mapping(hid_t vspace, hid_t sspace, const virtual_known &v, const source_known &src, hid_t read,
                           const walked_source &s)
{
    found_part out;
    mapping_sides m = sides_of(vspace, sspace, v, src, s.file, s.dset);
    if (!m.why.empty()) {
        out.fault = m.fault;
        out.why = m.why;
        return out;
    }
    hsize_t past = 0;
    out.part.reset(mapped_source_part(m.vsel.get(), m.ssel.get(), read, &past));
    const hsize_t held = hsize_t(std::max<hssize_t>(H5Sget_select_npoints(m.ssel.get()), 0));
    if (!out.part.valid()) {
        out.why = source_refusal_text(source_fault::failed, s.file, "the part of it read cannot be told");
    } else if (past > held && H5Sget_select_type(m.ssel.get()) == H5S_SEL_ALL) {
        // Whole frames of the source in order: the frame the last position
        // read would lie in, counted in the source's frames as it holds them
        // (of its extent's other dimensions, however many it holds now).
        hsize_t frame = 1;
        for (int d = 1; d < src.rank && frame > 0; d++)
            frame = src.dims[d] > 0 && frame > HSIZE_UNDEF / src.dims[d] ? HSIZE_UNDEF : frame * src.dims[d];
        out.fault = frame ? source_fault::too_few_frames : source_fault::smaller_than_mapped;
        out.why = frame ? source_refusal_text(source_fault::too_few_frames, s.file, s.dset, src.dims[0],
                                              (past - 1) / frame + 1)
                        : source_refusal_text(source_fault::smaller_than_mapped, s.file, s.dset);
    } else if (past > held) {
        out.fault = source_fault::unequal_mapping;
        out.why = source_refusal_text(source_fault::unequal_mapping, s.holder_file, "",
                                      uint64_t(std::max<hssize_t>(H5Sget_select_npoints(m.vsel.get()), 0)), held);
    } else if (!(out.why = part_outside(src, s.file, s.dset, out.part.get())).empty()) {
        out.fault = source_fault::too_few_frames;
    }
    return out;
}

// Whether the part of the virtual source s was walked before (the same
// elements), else noted as walked.
bool walked_before(const source_known &s, hid_t part, source_walk_state &w)
{
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK];
    std::string key = std::to_string(H5Sget_select_npoints(part));
    if (H5Sget_select_bounds(part, lo, hi) >= 0)
        for (int d = 0; d < s.rank; d++) key += ' ' + std::to_string(lo[d]) + '-' + std::to_string(hi[d]);
    std::vector<h5_handle> &same_bounds = w.held.parts[s.where][key];
    for (const h5_handle &p : same_bounds)
        if (same_selection(p.get(), part)) return true;
    same_bounds.emplace_back(H5Scopy(part));
    return false;
}

// The words of a circle met at the source s (src): a mapping of a data set
// onto elements of its own that lead back to themselves says that the data
// set maps itself; any other circle names the file it comes back through.
std::string circle_words(walked_source &s, const source_known &src, const source_walk_state &w)
{
    const bool itself = s.file == "." && src.where == w.chain.back().where;
    s.fault = itself ? source_fault::maps_itself : source_fault::source_of_itself;
    return source_refusal_text(s.fault, s.file == "." ? s.holder_file : s.file);
}

// The source of one touched mapping, its sides made, visited; a virtual one
// then walked with the part of it read. -1 when the visitor stopped.
int visit_touched(walked_source &s, hid_t vspace, hid_t sspace, const virtual_known &v, hid_t read,
                  source_walk_state &w)
{
    source_known &src = known_source(s.holder, v, s.file, s.dset, w);
    s.source = src.dataset.get();
    if (!src.why.empty()) {
        s.why = src.why;
        s.fault = src.fault;
        return w.visit(s) == walk_next::stop ? -1 : 0;
    }
    found_part found = part_of_mapping(vspace, sspace, v, src, read, s);
    h5_handle part = std::move(found.part);
    s.why = found.why;
    s.fault = found.fault;
    if (s.why.empty() && H5Sget_select_npoints(part.get()) == 0) return 0;  // clipped to nothing: not read
    s.part = part.get();
    if (s.why.empty() && src.is_virtual) {
        if (reads_again(w, src.where, part.get()))
            s.why = circle_words(s, src, w);
        else if (w.chain.size() >= size_t(MAX_VIRTUAL_LEVELS))
            s.why = source_refusal_text(s.fault = source_fault::too_deep, s.file, "", 0, MAX_VIRTUAL_LEVELS);
        else if (walked_before(src, part.get(), w))
            return 0;
        else
            s.nested = true;
    } else if (s.why.empty()) {
        if (src.visited) return 0;
        src.visited = true;
    }
    if (w.visit(s) == walk_next::stop) return -1;
    if (!s.nested) return 0;
    w.chain.push_back({src.where, h5_handle(H5Scopy(part.get()))});
    w.names.push_back(s.file == "." ? s.holder_file : s.file);
    const int r = walk_level(src.dataset.get(), part.get(), s.level + 1, w);
    w.names.pop_back();
    w.chain.pop_back();
    return r;
}

// The blocks of a mapping named by a pattern ("%b") whose frames the read
// (bounds rlo, rhi) touches: each as a mapping of its own from that block of
// the virtual selection to the block file's source selection, handed to
// `each` (block number, its virtual selection) in order until it says stop.
// -1 when it stopped.
template <typename each_block>
int for_touched_blocks(hid_t vspace, const virtual_known &v, hid_t read, const hsize_t *rlo, const hsize_t *rhi,
                       each_block each)
{
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
    const int u = selection_unlimited_dim(vspace);
    if (u < 0 || H5Sget_regular_hyperslab(vspace, start, stride, count, block) < 0 || block[u] == H5S_UNLIMITED ||
        block[u] == 0 || rhi[u] < start[u])
        return 0;
    if (stride[u] < block[u]) stride[u] = block[u];
    const hsize_t first = rlo[u] < start[u] + block[u] ? 0 : (rlo[u] - start[u] - block[u]) / stride[u] + 1;
    const hsize_t last = (rhi[u] - start[u]) / stride[u];
    for (hsize_t b = first; b <= last; b++) {
        hsize_t at[H5S_MAX_RANK];
        std::copy(start, start + v.rank, at);
        at[u] = start[u] + b * stride[u];
        count[u] = 1;
        const h5_handle vblock(H5Screate_simple(v.rank, v.dims, nullptr));
        if (!vblock.valid() || H5Sselect_hyperslab(vblock.get(), H5S_SELECT_SET, at, stride, count, block) < 0)
            return 0;
        if (!selection_meets(vblock.get(), read)) continue;
        if (each(b, vblock.get()) == walk_next::stop) return -1;
    }
    return 0;
}

// One mapping named by a pattern: each block the read touches walked, up
// to the first not there (libhdf5's extent ends before it).
int walk_blocks(hid_t vspace, hid_t sspace, const virtual_known &v, hid_t read, const hsize_t *rlo,
                const hsize_t *rhi, const walked_source &one, source_walk_state &w)
{
    bool stopped = false;
    for_touched_blocks(vspace, v, read, rlo, rhi, [&](hsize_t b, hid_t vblock) {
        walked_source s = one;
        if (!virtual_pattern_name(one.file, b, &s.file) || !virtual_pattern_name(one.dset, b, &s.dset))
            return walk_next::stop;
        if (visit_touched(s, vblock, sspace, v, read, w) < 0) {
            stopped = true;
            return walk_next::stop;
        }
        // (libhdf5's extent ends at the first block it finds no HDF5 file of.)
        const bool absent = s.fault == source_fault::missing || s.fault == source_fault::empty ||
                            s.fault == source_fault::not_hdf5;
        return !s.why.empty() && absent ? walk_next::stop : walk_next::go_on;
    });
    return stopped ? -1 : 0;
}

// Whether a read of `read` touches the mapping whose virtual selection is
// vspace: when the read holds an element of it (of one without end, as far
// as the data set's extent goes). A source is opened only for a mapping a
// read touches.
bool mapping_touched(hid_t vspace, const virtual_known &v, hid_t read)
{
    const int u = selection_unlimited_dim(vspace);
    const h5_handle vsel(
        u < 0 ? selection_made_anew(vspace, v.rank, v.dims)
              : unlimited_selection_clipped(vspace, v.rank, v.dims, unlimited_positions_below(vspace, v.dims[u])));
    return !vsel.valid() || selection_meets(vsel.get(), read);
}

// Mapping i of the virtual data set ds (known as v), for the read of
// read_space (bounds rlo, rhi) at the walk's level: walked when it is
// touched. -1 when the visitor stopped.
int walk_mapping(hid_t ds, const virtual_known &v, size_t i, hid_t read, const hsize_t *rlo, const hsize_t *rhi,
                 int level, source_walk_state &w)
{
    const virtual_mapping m = virtual_mapping_at(v.dcpl->get(), i);
    const h5_handle vspace = m.virtual_selection();
    // A mapping that selects nothing (a data file with no frames yet, mapped
    // ahead) touches no read; libhdf5 does not even hand out its source's
    // selection.
    if (vspace.valid() && !selection_without_end(vspace.get()) && H5Sget_select_npoints(vspace.get()) == 0)
        return 0;
    const h5_handle sspace = m.source_selection();
    walked_source s;
    s.holder = ds;
    s.holder_file = w.names.back();
    s.level = level;
    s.read_lo = w.read_lo;
    s.read_hi = w.read_hi;
    s.file = m.file;
    s.dset = m.dset;
    if (!vspace.valid() || !sspace.valid() || s.file.empty() || s.dset.empty()) {
        s.why = source_refusal_text(source_fault::failed, s.holder_file,
                                    "a mapping of " + said_name(hdf5_object_path(ds)) + " cannot be read");
        return w.visit(s) == walk_next::stop ? -1 : 0;
    }
    if (m.name_refused()) {
        s.why = source_refusal_text(source_fault::failed, s.holder_file,
                                    "a mapping of " + said_name(hdf5_object_path(ds)) + " names its source " +
                                        said_name(s.file) + " with a \"%\" HDF5 does not take");
        return w.visit(s) == walk_next::stop ? -1 : 0;
    }
    if (m.pattern()) {
        s.block = true;
        return walk_blocks(vspace.get(), sspace.get(), v, read, rlo, rhi, s, w);
    }
    if (!mapping_touched(vspace.get(), v, read)) return 0;
    return visit_touched(s, vspace.get(), sspace.get(), v, read, w);
}

// The sources of the virtual data set ds that the read of read_space takes.
int walk_level(hid_t ds, hid_t read_space, int level, source_walk_state &w)
{
    quiet_hdf5_errors quiet;
    const virtual_known *v = known_virtual(ds, w);
    if (!v) return 0;
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK];
    if (read_space == H5S_ALL) {
        for (int d = 0; d < v->rank; d++) {
            if (v->dims[d] == 0) return 0;
            lo[d] = 0;
            hi[d] = v->dims[d] - 1;
        }
    } else if (H5Sget_simple_extent_ndims(read_space) != v->rank || H5Sget_select_npoints(read_space) <= 0 ||
               H5Sget_select_bounds(read_space, lo, hi) < 0) {
        return 0;
    }
    if (level == 1) {
        w.read_lo = lo[0];
        w.read_hi = hi[0];
    }
    for (size_t i = 0; i < v->maps.size(); i++) {
        if (!bounds_meet(v->maps[i], v->rank, lo, hi)) continue;
        if (walk_mapping(ds, *v, i, read_space, lo, hi, level, w) < 0) return -1;
    }
    return 0;
}

// The read itself (read_virtual_exactly): the walk's order, every touched
// mapping of every level taken in turn, a source met again read again.
// Where the values go is a selection of a line of the buffer's elements:
// the buffer's element paired with each element of the level's read, in
// that read's order (libhdf5's projection builds into one dimension
// without reading past its blocks).
struct exact_read {
    source_walk_state &w;
    hid_t type;
    void *buffer;
    std::string why;
};

int read_level(hid_t ds, hid_t read, hid_t into, exact_read &x);

// The fill value of the data set ds in the memory type, written at the
// buffer's elements `into`: the elements of a level that none of its
// mappings give a value to hold its own fill value, whatever a mapping
// above wrote there first (libhdf5 1.10.8 leaves them as they were when its
// mappings' counts, overlaps counted twice, reach the elements read).
bool fill_level(hid_t ds, hid_t into, exact_read &x)
{
    const size_t size = H5Tget_size(x.type);
    std::vector<unsigned char> fill(size, 0);
    const std::shared_ptr<const h5_handle> dcpl = dataset_creation(ds);
    H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
    if (dcpl && H5Pfill_value_defined(dcpl->get(), &defined) >= 0 && defined != H5D_FILL_VALUE_UNDEFINED &&
        H5Pget_fill_value(dcpl->get(), x.type, fill.data()) < 0)
        std::fill(fill.begin(), fill.end(), 0);
    return size > 0 && H5Dfill(fill.data(), x.type, x.buffer, x.type, into) >= 0;
}

// The buffer's elements `here` selects, in the extent of the read's own box
// (memory_is_read_box below) or on a line of the buffer's elements, as a
// selection of that line: a virtual source's own sources are placed on the
// line, as the read's levels below the first always are (libhdf5 1.10.8's
// projection onto a selection of several dimensions made by an earlier
// projection reads past what it allocated).
hid_t buffer_line(hid_t ds, hid_t memory_space, hid_t file_space);

hid_t on_a_line(hid_t ds, hid_t here)
{
    if (H5Sget_simple_extent_ndims(here) == 1) return H5Scopy(here);
    return buffer_line(ds, here, H5S_ALL);
}

// One touched mapping's values: its source's part read into the buffer's
// elements paired with the level's elements the mapping covers; a virtual
// source's part read level by level below it.
int read_mapping(hid_t ds, const virtual_known &v, hid_t vspace, hid_t sspace, const std::string &file,
                 const std::string &dset, hid_t read, hid_t into, exact_read &x)
{
    source_known &src = known_source(ds, v, file, dset, x.w);
    if (!src.why.empty() || !src.dataset.valid()) {
        x.why = !src.why.empty() ? src.why : source_refusal_text(source_fault::failed, file, "it did not open");
        return -1;
    }
    const mapping_sides m = sides_of(vspace, sspace, v, src, file, dset);
    if (!m.why.empty()) {
        x.why = m.why;
        return -1;
    }
    if (!selection_meets(m.vsel.get(), read)) return 0;
    hsize_t past = 0;
    const h5_handle part(mapped_source_part(m.vsel.get(), m.ssel.get(), read, &past));
    const h5_handle here(part.valid() ? H5Sselect_project_intersection(read, into, m.vsel.get()) : hid_t(-1));
    const hssize_t n = part.valid() ? H5Sget_select_npoints(part.get()) : -1;
    if (n < 0 || !here.valid() || H5Sget_select_npoints(here.get()) != n) {
        x.why = source_refusal_text(source_fault::failed, file, "the part of it read cannot be told");
        return -1;
    }
    if (n == 0) return 0;
    if (src.is_virtual) {
        const h5_handle line(on_a_line(ds, here.get()));
        if (!line.valid() || !fill_level(src.dataset.get(), line.get(), x)) {
            x.why = source_refusal_text(source_fault::failed, file, hdf5_error_words());
            return -1;
        }
        return read_level(src.dataset.get(), part.get(), line.get(), x);
    }
    // The part in the source's own extent, as libhdf5 reads it.
    if (H5Sget_simple_extent_ndims(part.get()) == src.rank)
        H5Sset_extent_simple(part.get(), src.rank, src.dims, nullptr);
    if (H5Dread(src.dataset.get(), x.type, here.get(), part.get(), H5P_DEFAULT, x.buffer) < 0) {
        x.why = source_refusal_text(source_fault::failed, file, hdf5_error_words());
        return -1;
    }
    return 0;
}

int read_level(hid_t ds, hid_t read, hid_t into, exact_read &x)
{
    quiet_hdf5_errors quiet;
    const virtual_known *v = known_virtual(ds, x.w);
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK];
    if (!v || H5Sget_simple_extent_ndims(read) != v->rank || H5Sget_select_npoints(read) < 0) {
        x.why = source_refusal_text(source_fault::failed, hdf5_file_name_of(ds), "its mappings cannot be read");
        return -1;
    }
    if (H5Sget_select_npoints(read) == 0) return 0;
    if (H5Sget_select_bounds(read, lo, hi) < 0) return -1;
    for (size_t i = 0; i < v->maps.size(); i++) {
        if (!bounds_meet(v->maps[i], v->rank, lo, hi)) continue;
        const virtual_mapping m = virtual_mapping_at(v->dcpl->get(), i);
        const h5_handle vspace = m.virtual_selection();
        if (vspace.valid() && !selection_without_end(vspace.get()) && H5Sget_select_npoints(vspace.get()) == 0)
            continue;
        const h5_handle sspace = m.source_selection();
        if (!vspace.valid() || !sspace.valid() || m.kind == virtual_name_kind::refused) {
            x.why = source_refusal_text(source_fault::failed, hdf5_file_name_of(ds),
                                        "a mapping of " + said_name(hdf5_object_path(ds)) + " cannot be read");
            return -1;
        }
        int r = 0;
        if (m.pattern()) {
            r = for_touched_blocks(vspace.get(), *v, read, lo, hi, [&](hsize_t b, hid_t vblock) {
                std::string f, d;
                if (!virtual_pattern_name(m.file, b, &f) || !virtual_pattern_name(m.dset, b, &d))
                    return walk_next::stop;
                return read_mapping(ds, *v, vblock, sspace.get(), f, d, read, into, x) < 0 ? walk_next::stop
                                                                                           : walk_next::go_on;
            });
            if (!x.why.empty()) return -1;
        } else if (mapping_touched(vspace.get(), *v, read)) {
            r = read_mapping(ds, *v, vspace.get(), sspace.get(), m.file, m.dset, read, into, x);
        }
        if (r < 0) return -1;
    }
    return 0;
}

// The buffer's elements a read of memory_space (H5S_ALL: as file_space
// lays them out, itself H5S_ALL: the data set's extent) writes, in order, as
// a selection of a line of all of the buffer's elements.
hid_t buffer_line(hid_t ds, hid_t memory_space, hid_t file_space)
{
    h5_handle all(memory_space != H5S_ALL ? H5Scopy(memory_space)
                  : file_space != H5S_ALL ? H5Scopy(file_space)
                                          : hdf5_dataset_space(ds));
    if (!all.valid()) return -1;
    const hssize_t n = H5Sget_simple_extent_npoints(all.get());
    if (n < 0) return -1;
    const hsize_t elements = hsize_t(n);
    h5_handle line(H5Screate_simple(1, &elements, nullptr));
    if (!line.valid() || H5Sselect_all(line.get()) < 0) return -1;
    const bool everything = memory_space != H5S_ALL
                                ? H5Sget_select_type(memory_space) == H5S_SEL_ALL
                                : file_space == H5S_ALL || H5Sget_select_type(file_space) == H5S_SEL_ALL;
    if (everything) return line.release();
    // The offsets of the selected elements in their extent.
    const hid_t selected = memory_space != H5S_ALL ? memory_space : file_space;
    if (H5Sselect_all(all.get()) < 0) return -1;
    return H5Sselect_project_intersection(all.get(), line.get(), selected);
}

// Whether the memory space, every element selected, is laid out as the
// read's selection `read`, a box of the same rank whose sides are the
// extent's: the buffer's elements are then those of the memory space as it
// stands, in the same order as on a line of them, and libhdf5 maps a
// source's part onto a box of it box by box, where onto a line it goes
// element by element (a module of half a million elements read so
// thousands of times). A virtual source's own sources go on the line
// (on_a_line).
bool memory_is_read_box(hid_t memory_space, hid_t read)
{
    if (memory_space == H5S_ALL || H5Sget_select_type(memory_space) != H5S_SEL_ALL) return false;
    hsize_t dims[H5S_MAX_RANK], lo[H5S_MAX_RANK], hi[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_ndims(read);
    if (rank < 1 || rank > H5S_MAX_RANK || H5Sget_simple_extent_dims(memory_space, dims, nullptr) != rank ||
        H5Sget_select_bounds(read, lo, hi) < 0)
        return false;
    uint64_t volume = 1;
    for (int d = 0; d < rank; d++) {
        if (hi[d] < lo[d] || hi[d] - lo[d] + 1 != dims[d]) return false;
        volume *= dims[d];
    }
    return H5Sget_select_npoints(read) == hssize_t(volume);
}

}  // namespace

int walk_virtual_sources(hid_t ds, hid_t file_space, const source_visitor &visit, held_sources *held)
{
    held_sources own;
    held_sources::state &h = *(held ? held : &own)->s;
    if (h.files.empty()) count_files_may_open(h);
    source_walk_state w{visit, h, chain_from(ds, file_space), {hdf5_file_name_of(ds)}, 0, 0};
    return walk_level(ds, file_space, 1, w);
}

herr_t read_virtual_exactly(hid_t ds, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer,
                            held_sources &held, std::string *why)
{
    quiet_hdf5_errors quiet;
    const source_visitor none = [](const walked_source &) { return walk_next::go_on; };
    source_walk_state w{none, *held.s, chain_from(ds, file_space), {hdf5_file_name_of(ds)}, 0, 0};
    exact_read x{w, memory_type, buffer, ""};
    h5_handle read(file_space != H5S_ALL ? H5Scopy(file_space) : hdf5_dataset_space(ds));
    if (read.valid() && file_space == H5S_ALL) H5Sselect_all(read.get());
    const h5_handle into(read.valid() && memory_is_read_box(memory_space, read.get())
                             ? H5Scopy(memory_space)
                             : buffer_line(ds, memory_space, file_space));
    int r = -1;
    if (into.valid() && read.valid() && H5Sget_select_npoints(into.get()) == H5Sget_select_npoints(read.get()))
        r = fill_level(ds, into.get(), x) ? read_level(ds, read.get(), into.get(), x) : -1;
    if (r < 0 && why) *why = x.why.empty() ? hdf5_error_words() : x.why;
    return r < 0 ? -1 : 0;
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
    return why + " (a source of " + said_name(hdf5_object_path(s.holder)) + " in " + said_name(s.holder_file) +
           ")";
}

std::string read_refusal_text(hid_t ds, hid_t file_space, const std::string &why)
{
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK], dims[H5S_MAX_RANK];
    const h5_handle space(file_space == H5S_ALL ? hdf5_dataset_space(ds) : H5Scopy(file_space));
    const int rank = space.valid() ? H5Sget_simple_extent_dims(space.get(), dims, nullptr) : -1;
    if (rank < 1 || H5Sget_select_npoints(space.get()) <= 0 || H5Sget_select_bounds(space.get(), lo, hi) < 0)
        return said_name(hdf5_object_path(ds)) + " of " + said_name(hdf5_file_name_of(ds)) +
               " cannot be read: " + why;
    return frames_refusal_text(ds, lo[0], hi[0], why);
}
