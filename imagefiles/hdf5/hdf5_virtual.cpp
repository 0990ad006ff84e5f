// Virtual data sets whose sources the viewer reads itself. A collection's
// master file maps the frames of its data files in runs of whole frames;
// each run is read by its data file's own route (vesk's decoder for the
// codecs it decodes, libhdf5 for plain storage), as if the data file had been
// named. Any other mapping, and sources the viewer does not decode, are
// libhdf5's, in the reading process. A source file is opened here only after
// the reading process has read its structure, as every file the viewer opens.
#include "imagefiles/hdf5/hdf5_virtual.h"

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_probe.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"
#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_source_walk.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_selection_map.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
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

// A virtual data set's source as the viewer opens it (a run's data file, a
// pattern's block): the file and its data set, where it was found, or why
// not in words naming the file (said already: said).
struct viewer_source {
    h5_handle file, dataset;
    std::string place;
    std::string why;
    bool said = false;
};

// The data set dset of the file at place, opened into *s once the reading
// process has read its structure: 1; 0 with s->why (the file named as
// `file`) when it is not there as a source (it does not open, or holds no
// such data set); -1 with s->why when its open refused it (another file
// than earlier in the read).
int open_found_source(const std::string &place, const std::string &file, const std::string &dset, viewer_source *s)
{
    quiet_hdf5_errors quiet;
    std::string why;
    s->file.reset(hdf5_open_read_only(place.c_str(), &why));
    if (!s->file.valid() && !why.empty()) {
        s->why = why;
        return -1;
    }
    if (s->file.valid()) s->dataset.reset(H5Dopen2(s->file.get(), dset.c_str(), H5P_DEFAULT));
    if (s->dataset.valid()) return 1;
    s->why =
        source_refusal_text(s->file.valid() ? source_fault::no_dataset : source_fault::unopenable, file, dset);
    return 0;
}

// Why the source (file, dset) that the virtual data set ds names cannot be
// read, found without a word said (a place that is no regular file named,
// never opened); "" when it opens, into *s.
std::string why_source_unread(hid_t ds, const std::string &file, const std::string &dset, viewer_source *s)
{
    if (!virtual_source_place(file, ds, &s->place))
        s->why = source_refusal_text(source_fault::not_regular, s->place);
    else if (s->place.empty())
        s->why = source_refusal_text(absent_source_fault(file, ds), file);
    else if (!source_structure_read(s->place))
        s->why = source_refusal_text(source_fault::unreadable, file);
    else
        open_found_source(s->place, file, dset, s);
    return s->why;
}

// The source of the run p of ds, opened for its read: true, or false with
// s->why (said already where s->said). A place that is no regular file and
// a structure that was not read are refused at once; a pattern's block that
// does not open, or holds no such data set, ends the data set there, as
// libhdf5 has it, until its file changes.
bool open_run_source(hid_t ds, const virtual_frames &p, viewer_source *s)
{
    if (!virtual_source_place_reported(p.file, ds, &s->place)) {
        s->said = true;
        s->why = source_refusal_text(source_fault::not_regular, s->place);
        return false;
    }
    if (s->place.empty()) {
        const bool unfinished_block = pattern_block_there(ds, p.file, p.first);
        s->why = source_refusal_text(unfinished_block ? source_fault::unopenable : source_fault::missing, p.file);
        return false;
    }
    // Gone since its place was found (earlier in the read, when this read
    // met the name before): a file a writer replaces, read again whole.
    file_identity there;
    if (!identity_of_path(s->place.c_str(), &there)) {
        const std::string changed = source_refusal_text(source_fault::changed, p.file);
        if (hdf5_named_within_read(s->place))
            hdf5_keep_source_change("Vesk: " + frames_refusal_text(ds, p.first, p.first, changed) + ".");
        s->why = source_refusal_text(absent_source_fault(p.file, ds), p.file);
        return false;
    }
    if (!source_structure_read(s->place)) {
        s->said = true;
        s->why = source_refusal_text(source_fault::unreadable, p.file);
        return false;
    }
    // The file as it was before it was tried: a pattern's block found
    // unfinished is looked at again once its own file changed.
    file_identity seen;
    if (!identity_of_path(s->place.c_str(), &seen)) seen = file_identity();
    const int opened = open_found_source(s->place, p.file, p.dataset, s);
    if (opened == 0) pattern_block_unopenable(ds, p.first, s->place, seen);
    return opened == 1;
}

// A run of a piece's frames: frames [lo, hi] of the box (start, end) of a
// virtual data set, all from the piece p's source.
struct frames_run {
    const virtual_frames &p;
    hsize_t lo, hi;
    const hsize_t *start, *end;
};

// Where a run's values go: `bytes` bytes at `into`, in the memory type `type`.
struct run_target {
    hid_t type;
    unsigned char *into;
    size_t bytes;
};

// Frames [lo, hi] of the virtual data set ds cannot be read, for the reason
// why (which names the data file): kept as the read's reason, which the
// read's report says once. Returns -1.
int refuse_frames(hid_t ds, hsize_t lo, hsize_t hi, const std::string &why)
{
    hdf5_keep_reason("Vesk: " + frames_refusal_text(ds, lo, hi, why) + ".", false, true);
    return -1;
}

// A run of frames [lo, hi] that failed in the data file `file`, whose own
// reason (a damaged chunk, a filter not available, libhdf5's words) names
// its data set: said as the read's reason, naming the frames and the file,
// its cause and kind kept ("filter 307 (...) is not available to read
// x_000001.h5"). Returns -1.
int name_data_file(hid_t ds, hsize_t lo, hsize_t hi, const std::string &file)
{
    const hdf5_reason &why = hdf5_read_reason();
    const std::string cause = !why.cause.empty()  ? why.cause
                              : !why.text.empty() ? why.text
                                                  : "HDF5 gives no reason";
    const source_fault fault = why.fault == source_fault::filter_missing ? why.fault : source_fault::failed;
    return refuse_frames(ds, lo, hi, source_refusal_text(fault, file, cause));
}

// The part of the source (open as `space`, of extent dims) a run takes, in
// the order of the run's frames: into s_start and s_count. False when the
// source holds no such part.
bool run_part(const frames_run &r, int rank, hid_t space, hsize_t *s_start, hsize_t *s_count)
{
    s_start[0] = r.p.source_first + (r.lo - r.p.first);
    s_count[0] = r.hi - r.lo + 1;
    for (int d = 1; d < rank; d++) {
        s_start[d] = r.p.source_origin[d] + r.start[d];
        s_count[d] = r.end[d] - r.start[d] + 1;
    }
    return H5Sselect_hyperslab(space, H5S_SELECT_SET, s_start, nullptr, s_count, nullptr) >= 0 &&
           H5Sselect_valid(space) > 0;
}

// The run r of the virtual data set ds (layout l) read from its source (the
// data set `source` of the file at path) by the source's own route: as
// read_piece.
int read_source_run(hid_t ds, const chunk_layout &l, const frames_run &r, const run_target &t, hid_t source,
                    const std::string &path)
{
    const virtual_frames &p = r.p;
    // The source's extent and type its own: the layout of plain
    // (contiguous or compact) storage says only its route.
    chunk_layout sl;
    const h5_handle source_type(H5Dget_type(source));
    const h5_handle space(hdf5_dataset_space(source));
    hsize_t dims[H5S_MAX_RANK];
    if (!read_chunk_layout(source, hdf5_process::viewer, &sl) || !source_type.valid() ||
        H5Tequal(source_type.get(), t.type) <= 0 || H5Tget_size(source_type.get()) != l.elem_size ||
        !space.valid() || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != l.rank)
        return 0;
    if (p.source_whole) {
        if (dims[0] > p.count) return 0;  // a shorter one is refused below
        for (int d = 1; d < l.rank; d++)
            if (dims[d] != l.dims[d]) return 0;
    }
    const hsize_t wanted_end = p.source_first + (r.hi - p.first) + 1;
    if (dims[0] < wanted_end)
        return refuse_frames(
            ds, r.lo, r.hi,
            source_refusal_text(source_fault::too_few_frames, p.file, p.dataset, dims[0], wanted_end));
    hsize_t s_start[H5S_MAX_RANK], s_count[H5S_MAX_RANK];
    if (!run_part(r, l.rank, space.get(), s_start, s_count)) return 0;
    // A data file read only in the reading process (or a chunk of it decoded
    // only there): the run is read there by the data file's own route, which
    // names what it lacks (a filter not available).
    const h5_handle memory(H5Screate_simple(l.rank, s_count, nullptr));
    if (!memory.valid()) {
        hdf5_refuse("Vesk: HDF5 could not read %s of %s.", p.dataset.c_str(), path.c_str());
        return -1;
    }
    route_read run =
        route_read_of(read_purpose::source_run, source, sl, t.type, memory.get(), space.get(), t.into, t.bytes);
    run.source = p.dataset.c_str();
    run.source_file = path.c_str();
    const read_result got = read_by_route(run);
    if (got == read_result::done) return 1;
    if (got == read_result::not_so) return 0;
    return name_data_file(ds, r.lo, r.hi, p.file);
}

// One run of frames of the virtual data set ds (layout l) from its piece
// into its target: 1, 0 (not read here), -1 (reported). A data file that is
// not there, cannot be opened or holds too few frames fails the read naming
// it: libhdf5 would give those frames its fill value, as if they had been
// recorded so.
int read_piece(hid_t ds, const chunk_layout &l, const frames_run &r, const run_target &t)
{
    const virtual_frames &p = r.p;
    if (p.file == ".") return 0;  // the file itself: libhdf5's
    viewer_source s;
    if (!open_run_source(ds, p, &s)) {
        if (s.said || hdf5_read_reason().source_changed) return -1;
        return refuse_frames(ds, r.lo, r.hi, s.why);
    }
    quiet_hdf5_errors quiet;
    const int got = read_source_run(ds, l, r, t, s.dataset.get(), s.place);
    // Values are only as good as the file they came from: one written anew
    // while its run was read gives parts of two versions, or none.
    file_identity opened, now;
    if (got == 1 && hdf5_opened_identity(s.dataset.get(), &opened) &&
        (!identity_of_path(s.place.c_str(), &now) || !now.unchanged_since_read(opened))) {
        hdf5_keep_source_change(
            "Vesk: " + frames_refusal_text(ds, r.lo, r.hi, source_refusal_text(source_fault::changed, p.file)) +
            ".");
        return -1;
    }
    return got;
}

// The piece holding frame `at` (into *found): a pattern's block named by its
// number, or the run that maps it; false when none does.
bool piece_of_frame(const chunk_layout &l, hsize_t at, virtual_frames *found)
{
    if (l.pattern_blocks > 0) {
        const virtual_frames &blocks = l.pieces.front();
        const hsize_t k = at / blocks.count;
        if (k >= l.pattern_blocks) return false;
        *found = blocks;
        found->first = k * blocks.count;
        return virtual_pattern_name(blocks.file, k, &found->file) &&
               virtual_pattern_name(blocks.dataset, k, &found->dataset);
    }
    for (const virtual_frames &p : l.pieces)
        if (p.first <= at && at - p.first < p.count) {
            *found = p;
            return true;
        }
    return false;
}

// Whether libhdf5 reads the part `touched` of a source (-1: all of it) by
// itself, in the stored type: "" when it does (or when the part is larger
// than a read of it here should be), else why not, naming the file: its
// frames stored past the file's end (a file cut short, whose source libhdf5
// may read as fill values), or libhdf5's own words.
std::string plain_read_failure(hid_t source, const std::string &file, hid_t touched)
{
    const haddr_t at = H5Dget_offset(source);
    const hsize_t stored = H5Dget_storage_size(source);
    struct stat st;
    if (at != HADDR_UNDEF && stat(hdf5_file_name_of(source).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (at > uint64_t(st.st_size) || stored > uint64_t(st.st_size) - at))
        return source_refusal_text(source_fault::past_end, file);
    const h5_handle type(H5Dget_type(source)), all(H5Dget_space(source));
    const hid_t part = touched < 0 ? all.get() : touched;
    const hssize_t points = part < 0 ? -1 : H5Sget_select_npoints(part);
    const size_t size = type.valid() ? H5Tget_size(type.get()) : 0;
    if (points <= 0 || size == 0 || uint64_t(points) > (uint64_t(1) << 28) / size) return "";
    std::vector<unsigned char> values(size_t(points) * size);
    const hsize_t count = hsize_t(points);
    const h5_handle memory(H5Screate_simple(1, &count, nullptr));
    if (!memory.valid() || H5Dread(source, type.get(), memory.get(), part, H5P_DEFAULT, values.data()) >= 0)
        return "";
    return source_refusal_text(source_fault::failed, file, hdf5_error_words());
}

// Why a source that is no virtual data set made libhdf5's read fail: a
// step whose filter libhdf5 cannot load here (libhdf5 runs every step
// through its own registry, whatever this process's decoder would take: a
// Blosc chunk of any compressor), or a chunk the read takes that does not
// come out whole; "" when neither.
std::string plain_source_failure(hid_t source, const std::string &file, hid_t touched)
{
    chunk_layout l;
    if (!read_chunk_layout(source, hdf5_this_process(), &l)) return "";
    for (int k = 0; k < l.filters; k++)
        if (H5Zfilter_avail(l.step[k].id) <= 0) {
            l.missing_step = k;
            return source_refusal_text(source_fault::filter_missing, file, missing_filter_text(l));
        }
    std::string why;
    if (l.filters > 0 && l.chunk_bytes > 0 &&
        !chunks_come_out_whole(source, touched < 0 ? H5S_ALL : touched, l, &why))
        return source_refusal_text(source_fault::failed, file, why);
    // (A read of filtered chunks here would run the filters outside the
    // read they know the chunks of.)
    return l.filters == 0 ? plain_read_failure(source, file, touched) : "";
}

}  // namespace

std::string virtual_read_failure(hid_t ds, hid_t file_space)
{
    std::string why;
    walk_virtual_sources(ds, file_space, [&](const walked_source &s) {
        std::string found = s.why;
        if (found.empty() && s.source >= 0 && !s.nested) found = plain_source_failure(s.source, s.file, s.part);
        if (found.empty()) return walk_next::go_on;
        why = walked_refusal_words(s, found);
        return walk_next::stop;
    });
    return why;
}

namespace {

// What keeps the source (file, dset) of a pattern's block out of the
// extent, in words naming the file; "" when nothing does.
std::string why_block_missing(hid_t ds, const std::string &file, const std::string &dset, hsize_t block_frames)
{
    quiet_hdf5_errors quiet;
    viewer_source s;
    const std::string why = why_source_unread(ds, file, dset, &s);
    if (!why.empty()) return why;
    const h5_handle space(hdf5_dataset_space(s.dataset.get()));
    hsize_t dims[H5S_MAX_RANK];
    const int rank = space.valid() ? H5Sget_simple_extent_dims(space.get(), dims, nullptr) : -1;
    if (rank >= 1 && block_frames > 0 && dims[0] < block_frames)
        return source_refusal_text(source_fault::too_few_frames, file, dset, dims[0], block_frames);
    return "";
}

}  // namespace

std::string virtual_pattern_stop(hid_t ds)
{
    quiet_hdf5_errors quiet;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    const size_t count = creation ? virtual_mapping_count(creation->get()) : 0;
    for (size_t i = 0; i < count; i++) {
        const virtual_mapping m = virtual_mapping_at(creation->get(), i);
        if (!m.pattern()) continue;
        const h5_handle vspace = m.virtual_selection();
        hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], blocks[H5S_MAX_RANK], block[H5S_MAX_RANK];
        if (!vspace.valid() || H5Sis_regular_hyperslab(vspace.get()) <= 0 ||
            H5Sget_regular_hyperslab(vspace.get(), start, stride, blocks, block) < 0)
            continue;
        // The block after the last the extent holds, unless the mapping has
        // no more blocks.
        const size_t held = virtual_pattern_blocks(ds, creation->get(), i);
        if (blocks[0] != H5S_UNLIMITED && held >= blocks[0]) continue;
        std::string f, d;
        if (!virtual_pattern_name(m.file, held, &f) || !virtual_pattern_name(m.dset, held, &d)) continue;
        const std::string why = why_block_missing(ds, f, d, block[0] == H5S_UNLIMITED ? 0 : block[0]);
        if (!why.empty()) return why;
    }
    return "";
}

// A virtual data set of more mappings than this is libhdf5's in the reading
// process, whatever its mappings: finding its runs would cost the viewer
// about as much as their read.
constexpr size_t MOST_RUNS_READ_HERE = 65536;

void read_virtual_pieces(hid_t ds, chunk_layout *l)
{
    l->pieces.clear();
    l->pattern_blocks = 0;
    // Blocks named by a pattern: one piece stands for every block.
    virtual_frames blocks_piece;
    hsize_t blocks = 0;
    if (pattern_pieces(ds, l->rank, l->dims, &blocks_piece, &blocks)) {
        if (blocks == 0) return;  // no frames: nothing to read by block
        l->pieces.push_back(std::move(blocks_piece));
        l->pattern_blocks = blocks;
        return;
    }
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    const size_t count = creation ? virtual_mapping_count(creation->get()) : 0;
    if (count < 1 || count > MOST_RUNS_READ_HERE || l->rank < 2 || l->rank > 4) return;
    std::vector<virtual_frames> pieces;
    for (size_t i = 0; i < count; i++) {
        const virtual_mapping m = virtual_mapping_at(creation->get(), i);
        virtual_frames p;
        p.file = m.file;
        p.dataset = m.dset;
        // Names with printf-style patterns in any other mapping are left to
        // libhdf5.
        if (p.file.empty() || p.dataset.empty() || m.kind != virtual_name_kind::plain) return;
        const h5_handle vspace = m.virtual_selection();
        if (vspace.valid() && !selection_without_end(vspace.get()) && H5Sget_select_npoints(vspace.get()) == 0)
            continue;  // maps nothing: no frame of it to read
        const h5_handle sspace = m.source_selection();
        hsize_t vb[H5S_MAX_RANK], ve[H5S_MAX_RANK], sb[H5S_MAX_RANK], se[H5S_MAX_RANK];
        uint64_t volume = 0;
        if (!selection_box(vspace.get(), l->rank, nullptr, vb, ve, &volume) || ve[0] >= l->dims[0]) return;
        // A source selected whole: its extent is known once it is opened.
        p.source_whole = sspace.valid() && H5Sget_select_type(sspace.get()) == H5S_SEL_ALL;
        if (p.source_whole) {
            for (int d = 0; d < l->rank; d++) {
                sb[d] = 0;
                se[d] = ve[d] - vb[d];
            }
        } else if (!selection_box(sspace.get(), l->rank, nullptr, sb, se, &volume)) {
            return;
        }
        for (int d = 0; d < l->rank; d++) {
            if (ve[d] - vb[d] != se[d] - sb[d]) return;
            if (d > 0 && (vb[d] != 0 || ve[d] + 1 != l->dims[d])) return;
            p.source_origin[d] = sb[d];
        }
        p.first = vb[0];
        p.count = ve[0] - vb[0] + 1;
        p.source_first = sb[0];
        pieces.push_back(std::move(p));
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const virtual_frames &a, const virtual_frames &b) { return a.first < b.first; });
    for (size_t i = 1; i < pieces.size(); i++)
        if (pieces[i].first < pieces[i - 1].first + pieces[i - 1].count) return;  // overlapping: libhdf5's
    l->pieces = std::move(pieces);
}

void virtual_source_probed(const std::string &path, const file_identity &identity)
{
    note_probed_source(path, identity);
}

read_result read_virtual_frames(hid_t ds, const chunk_layout &l, hid_t type, hid_t file_space, unsigned char *dst,
                                size_t bytes)
{
    if (l.pieces.empty() || !l.same_order || l.variable || l.elem_size == 0 || H5Tget_size(type) != l.elem_size)
        return read_result::not_so;
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    uint64_t volume = 0;
    if (!selection_box(file_space, l.rank, l.dims, start, end, &volume)) return read_result::not_so;
    uint64_t frame_bytes = l.elem_size;
    for (int d = 1; d < l.rank; d++) frame_bytes *= end[d] - start[d] + 1;
    if (frame_bytes == 0 || (end[0] - start[0] + 1) > bytes / frame_bytes) return read_result::not_so;
    // Every frame of the box from one piece, in runs.
    struct run {
        virtual_frames piece;
        hsize_t lo, hi;
    };
    std::vector<run> runs;
    for (hsize_t at = start[0]; at <= end[0];) {
        // Frames no source maps: libhdf5 gives them the fill value.
        virtual_frames found;
        if (!piece_of_frame(l, at, &found)) return read_result::not_so;
        const hsize_t hi = std::min(end[0], found.first + found.count - 1);
        runs.push_back({std::move(found), at, hi});
        at = hi + 1;
    }
    for (const run &r : runs) {
        unsigned char *into = dst + size_t((r.lo - start[0]) * frame_bytes);
        const int got = read_piece(ds, l, {r.piece, r.lo, r.hi, start, end},
                                   {type, into, size_t((r.hi - r.lo + 1) * frame_bytes)});
        if (got != 1) return got == 0 ? read_result::not_so : read_result::damaged;
    }
    return read_result::done;
}
