// Pattern-named whole-frame blocks of a virtual data set: see
// hdf5_pattern_blocks.h.
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"

#include "common/file_identity.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// One mapping whose blocks are runs of whole frames, one after another from
// the first frame: block k holds frames [k * block, (k + 1) * block), from
// source frame source_first on of the data set dset_pattern names in the
// file file_pattern names (each with its "%b" made k).
struct block_mapping {
    std::string file_pattern, dset_pattern;
    int rank = 0;
    hsize_t frame[H5S_MAX_RANK] = {0};    // the sizes of the other dimensions ([0] unused)
    hsize_t maxdims[H5S_MAX_RANK] = {0};  // the data set's largest extent
    hsize_t block = 0;                    // frames per block
    hsize_t most = 0;                     // blocks the mapping may have
    hsize_t stored = 0;                   // blocks the extent stored in the file holds
    hsize_t source_first = 0;
    bool source_whole = false;
};

// Whether a source selection takes whole frames [*first, *first + block) of
// a source of frames of the mapping's size. A source selected whole (its
// extent then unknown until it is opened) is checked against the mapping's
// run when it is read.
bool source_takes_frames(hid_t sspace, const block_mapping &m, hsize_t *first, bool *whole)
{
    *first = 0;
    *whole = sspace >= 0 && H5Sget_select_type(sspace) == H5S_SEL_ALL;
    if (*whole) return true;
    hsize_t b[H5S_MAX_RANK], e[H5S_MAX_RANK];
    uint64_t volume = 0;
    if (sspace < 0 || H5Sget_simple_extent_ndims(sspace) != m.rank ||
        !selection_box(sspace, m.rank, nullptr, b, e, &volume))
        return false;
    if (e[0] - b[0] + 1 != m.block) return false;
    for (int d = 1; d < m.rank; d++)
        if (b[d] != 0 || e[d] + 1 != m.frame[d]) return false;
    *first = b[0];
    return true;
}

// The mapping of the virtual data set whose creation properties are dcpl,
// when it is one pattern-named mapping of whole-frame blocks.
bool read_block_mapping(hid_t dcpl, block_mapping *m)
{
    if (virtual_mapping_count(dcpl) != 1) return false;
    const virtual_mapping mapping = virtual_mapping_at(dcpl, 0);
    m->file_pattern = mapping.file;
    m->dset_pattern = mapping.dset;
    if (m->file_pattern.empty() || m->dset_pattern.empty() || m->file_pattern == "." || !mapping.pattern())
        return false;
    std::string probe;
    if (!virtual_pattern_name(m->file_pattern, 0, &probe) || !virtual_pattern_name(m->dset_pattern, 0, &probe))
        return false;
    const h5_handle vspace = mapping.virtual_selection(), sspace = mapping.source_selection();
    if (!vspace.valid() || !sspace.valid()) return false;
    hsize_t dims[H5S_MAX_RANK], start[H5S_MAX_RANK], stride[H5S_MAX_RANK], cnt[H5S_MAX_RANK], blk[H5S_MAX_RANK];
    m->rank = H5Sget_simple_extent_dims(vspace.get(), dims, m->maxdims);
    if (m->rank < 2 || m->rank > 4 || H5Sis_regular_hyperslab(vspace.get()) <= 0 ||
        H5Sget_regular_hyperslab(vspace.get(), start, stride, cnt, blk) < 0)
        return false;
    // Blocks one after another from the first frame, each all of a frame.
    if (start[0] != 0 || blk[0] == 0 || blk[0] == H5S_UNLIMITED || (cnt[0] != 1 && stride[0] != blk[0]))
        return false;
    for (int d = 1; d < m->rank; d++) {
        if (start[d] != 0 || cnt[d] != 1 || blk[d] != dims[d] || dims[d] == 0) return false;
        m->frame[d] = dims[d];
    }
    m->block = blk[0];
    m->most = cnt[0] == H5S_UNLIMITED ? hsize_t(INT_MAX) : cnt[0];
    // The frame count must fit the viewer's frame numbers.
    m->most = std::min<hsize_t>(m->most, hsize_t(INT_MAX) / m->block);
    if (m->maxdims[0] != H5S_UNLIMITED) m->most = std::min(m->most, m->maxdims[0] / m->block);
    m->stored = std::min(dims[0] / m->block, m->most);
    return source_takes_frames(sspace.get(), *m, &m->source_first, &m->source_whole);
}

// What is known of one such data set between reads: how many blocks are
// there, and what says to look again (their folder's time; the file of a
// block found unfinished).
struct block_state {
    block_mapping mapping;
    file_identity master;
    size_t blocks = 0;
    bool cut = false;  // ended at a block a read found unopenable
    std::string cut_place;
    file_identity cut_seen;  // that block's file as the read found it
    std::string folder;
    bool folder_known = false;
    int64_t folder_sec = 0, folder_nsec = 0;
    double folder_first_seen = 0;  // when (steady seconds) that time was first seen
    bool settled = false;          // looked at once the folder's last change was past
    bool spread = false;           // blocks in more than one folder (one each)
    unsigned looked = 0;           // the read that looked last (hdf5_read_number)
    // Folders found to hold more block names than a listing keeps, with
    // their size then: asked name by name while they are no smaller.
    std::map<std::string, int64_t> unlistable;
};

std::mutex block_states_lock;
std::map<std::string, block_state> &block_states()
{
    static auto *states = new std::map<std::string, block_state>;  // read until exit
    return *states;
}

// The folder's modification time; false when it cannot be had.
bool folder_time(const std::string &folder, int64_t *sec, int64_t *nsec)
{
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0) return false;
    *sec = st.st_mtim.tv_sec;
    *nsec = st.st_mtim.tv_nsec;
    return true;
}

// The folder of a place, with its "/" ("./" for a bare name).
std::string folder_of_place(const std::string &place)
{
    const size_t slash = place.rfind('/');
    return slash == std::string::npos ? std::string("./") : place.substr(0, slash + 1);
}

// Whether a change made at second `sec` may still be within the same tick
// of the clock as a look now: the look counts once the change is past.
bool too_recent(int64_t sec)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) - sec < 2;
}

// Seconds on a clock that no one sets.
double steady_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Whether the environment asks for a line on standard error at each look
// at a pattern's blocks (how a test sees, from outside, how often the
// blocks are counted and their folders listed).
bool tracing()
{
    static const bool on = [] {
        const char *env = getenv("VESK_TRACE_PATTERN_BLOCKS");
        return env && env[0] && env[0] != '0';
    }();
    return on;
}

// Whether block k's file is at a place libhdf5 looks for it, told by stat
// alone (a regular file at the first place where anything is): its place
// into *where. No block is opened to find the extent; one that holds no
// HDF5 file yet ends the data set when a read opens it
// (pattern_block_unopenable).
bool block_there(hid_t ds, const block_state &s, hsize_t k, std::string *where)
{
    std::string name;
    if (!virtual_pattern_name(s.mapping.file_pattern, k, &name)) return false;
    return virtual_source_found(name, ds, where) && !where->empty();
}

// The last component of a name.
std::string last_component(const std::string &name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The text every name of a block shares before and after what the pattern's
// "%b" makes of the block's number, told from the names of blocks 0 and 1.
void shared_ends(const std::string &a, const std::string &b, std::string *head, std::string *tail)
{
    size_t h = 0, t = 0;
    while (h < a.size() && h < b.size() && a[h] == b[h]) h++;
    while (t < a.size() - h && t < b.size() - h && a[a.size() - 1 - t] == b[b.size() - 1 - t]) t++;
    *head = a.substr(0, h);
    *tail = a.substr(a.size() - t);
}

// Block files told as block_there tells them, for a count of thousands:
// where every block's places are one list of folders (the pattern's "%b"
// in the file's own name), a folder asked often is read once as a listing,
// one pass over it in place of a stat for each block (a name the listing
// shows as a link, or of a kind it does not say, is still stat'ed). A
// folder is listed only where the blocks asked in it, or expected (the
// count before), are many beside the names it holds, which its size tells
// without reading it: a few blocks in a folder of many other files are
// asked name by name. A listing keeps only names shaped as the blocks'
// and is used only when complete.
class block_finder {
public:
    block_finder(hid_t ds, block_state &s, size_t expected) : ds_(ds), s_(s), expected_(expected)
    {
        std::string name0, name1;
        if (!virtual_pattern_name(s.mapping.file_pattern, 0, &name0) ||
            !virtual_pattern_name(s.mapping.file_pattern, 1, &name1))
            return;
        const std::string last0 = last_component(name0), last1 = last_component(name1);
        const std::vector<std::string> places0 = virtual_source_places(name0, ds),
                                       places1 = virtual_source_places(name1, ds);
        if (last0 == last1 || places0.empty() || places0.size() != places1.size()) return;
        for (size_t j = 0; j < places0.size(); j++) {
            const std::string &p = places0[j];
            if (p.size() < last0.size() || p.compare(p.size() - last0.size(), last0.size(), last0) != 0) return;
            const std::string folder = p.substr(0, p.size() - last0.size());
            if (!folder.empty() && folder.back() != '/') return;
            if (places1[j] != folder + last1) return;
            folders_.emplace_back();
            folders_.back().folder = folder;
        }
        shared_ends(last0, last1, &head_, &tail_);
        by_folders_ = true;
    }

    bool there(hsize_t k, std::string *where)
    {
        if (!by_folders_) return block_there(ds_, s_, k, where);
        std::string name;
        if (!virtual_pattern_name(s_.mapping.file_pattern, k, &name)) return false;
        const std::string last = last_component(name);
        for (folder_names &f : folders_) {
            const found_kind kind = kind_in(f, last);
            if (kind == found_kind::nothing) continue;
            *where = f.folder + last;
            return kind == found_kind::regular;
        }
        where->clear();
        return false;
    }

    size_t listings() const { return listings_; }

private:
    // A folder's block names and what each is (a dirent type), once listed.
    struct folder_names {
        std::string folder;
        size_t asked = 0;
        size_t list_at = 0;  // the asks at which it is listed (0: not judged yet)
        int64_t size = 0;    // its size in bytes when judged
        bool listed = false, whole = false;
        std::unordered_map<std::string, unsigned char> names;
    };
    // A folder is listed once asked more than this often, and once the
    // blocks asked (or expected) in it are at least one in so many of the
    // names its size tells (a stat costs about as much as reading that many
    // names); one with more block names than the most kept is asked name by
    // name.
    static constexpr size_t ASKED_BEFORE_LISTING = 8;
    static constexpr int64_t NAMES_PER_ASK = 8;
    // A folder's size in bytes over the least that one name takes there
    // (a name of a few characters: 16 bytes or more on the file systems
    // this runs on).
    static constexpr int64_t BYTES_PER_NAME = 16;
    static constexpr size_t MOST_NAMES = size_t(1) << 18;

    // The asks at which folder f is listed, judged from its size (into
    // f.size); SIZE_MAX for never.
    size_t asks_worth_listing(folder_names &f) const
    {
        struct stat st;
        if (stat(f.folder.empty() ? "." : f.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return SIZE_MAX;
        f.size = std::max<int64_t>(int64_t(st.st_size), 0);
        const auto unlistable = s_.unlistable.find(f.folder);
        if (unlistable != s_.unlistable.end() && f.size >= unlistable->second) return SIZE_MAX;
        const int64_t names = f.size / BYTES_PER_NAME;
        return std::max<size_t>(ASKED_BEFORE_LISTING + 1, size_t(names / NAMES_PER_ASK));
    }

    void list(folder_names &f)
    {
        f.listed = true;
        DIR *dir = opendir(f.folder.empty() ? "." : f.folder.c_str());
        if (!dir) return;
        listings_++;
        f.whole = true;
        for (;;) {
            // A listing that ends in an error is incomplete: not used.
            errno = 0;
            const dirent *e = readdir(dir);
            if (!e) {
                if (errno != 0) {
                    f.whole = false;
                    f.names.clear();
                }
                break;
            }
            const size_t length = strlen(e->d_name);
            if (length < head_.size() + tail_.size() ||
                head_.compare(0, head_.size(), e->d_name, head_.size()) != 0 ||
                tail_.compare(0, tail_.size(), e->d_name + length - tail_.size(), tail_.size()) != 0)
                continue;
            if (f.names.size() >= MOST_NAMES) {
                f.whole = false;
                f.names.clear();
                s_.unlistable[f.folder] = f.size;
                break;
            }
            f.names.emplace(std::string(e->d_name, length), e->d_type);
        }
        closedir(dir);
        if (tracing())
            fprintf(stderr, "vesk trace: pattern blocks: listed %s, %s\n", f.folder.c_str(),
                    f.whole ? "complete" : "incomplete (too many block names, or an error), asked name by name");
    }

    found_kind kind_in(folder_names &f, const std::string &name)
    {
        if (!f.listed && ++f.asked > ASKED_BEFORE_LISTING) {
            if (f.list_at == 0) f.list_at = asks_worth_listing(f);
            if (f.list_at != SIZE_MAX && f.asked + expected_ >= f.list_at) list(f);
        }
        if (!f.whole) return found_at(f.folder + name);
        const auto it = f.names.find(name);
        if (it == f.names.end()) return found_kind::nothing;
        if (it->second == DT_REG) return found_kind::regular;
        if (it->second == DT_LNK || it->second == DT_UNKNOWN) return found_at(f.folder + name);
        return found_kind::special;
    }

    hid_t ds_;
    block_state &s_;
    size_t expected_;
    bool by_folders_ = false;
    std::string head_, tail_;
    std::vector<folder_names> folders_;
    size_t listings_ = 0;
};

// The blocks from `from` on, in order, up to the first whose file is not
// there (and before block `end`): libhdf5's extent of the mapping (its gap
// between blocks none). `expected` blocks are likely there (the count
// before), which makes a listing of their folder worth reading at once.
void count_blocks_from(hid_t ds, block_state &s, size_t from, size_t end, size_t expected = 0)
{
    std::string where;
    size_t k = from;
    if (from == 0) s.spread = false;
    end = std::min<size_t>(end, s.mapping.most);
    block_finder finder(ds, s, expected);
    while (k < end && finder.there(k, &where)) {
        if (k == 0)
            s.folder = folder_of_place(where);
        else if (!s.spread && folder_of_place(where) != s.folder)
            s.spread = true;
        k++;
    }
    s.blocks = k;
    if (tracing())
        fprintf(stderr, "vesk trace: pattern blocks: counted from block %zu: %zu blocks, %zu listings\n", from, k,
                finder.listings());
}

// The folder watched: block 0's, or where it is looked for first. A look
// counts once its folder's last change was past when it began (`started`,
// steady seconds): by the clock, or, for a folder whose time is ahead of
// it (a file server's clock), once that time was seen unchanged for longer
// than a tick of any clock.
void note_folder(hid_t ds, block_state &s, double started)
{
    if (s.blocks == 0) {
        s.folder = hdf5_folder_beside(ds);
        if (s.folder.empty()) s.folder = "./";
    }
    int64_t sec = 0, nsec = 0;
    const bool known = folder_time(s.folder, &sec, &nsec);
    if (!known || !s.folder_known || sec != s.folder_sec || nsec != s.folder_nsec)
        s.folder_first_seen = steady_seconds();
    s.folder_known = known;
    s.folder_sec = sec;
    s.folder_nsec = nsec;
    s.settled = known && (!too_recent(sec) || started - s.folder_first_seen >= 2.0);
}

// Whether the block file a read found unfinished may be another by now: its
// own file changed (inode, size, modification time or change time, which a
// copy that keeps times moves too, or it is gone), or its last change was
// too recent to tell (a writer that finishes it in place changes neither
// the folder nor its place).
bool cut_block_changed(const block_state &s)
{
    file_identity now;
    return !identity_of_path(s.cut_place.c_str(), &now) || !now.unchanged_since_read(s.cut_seen) ||
           too_recent(now.mtime_sec);
}

// The data set's state brought up to date (the lock held; once a read):
// looked at anew when its folder changed (a block removed or replaced)
// and, for blocks in folders of their own, whose many folders' times are
// not watched, at every read; else past its known end at every read (a
// collection that grows), its last known block checked to be there still
// (a removal that the folder's time does not show), and a block found
// unfinished again once its own file changed.
void refresh_blocks(hid_t ds, block_state &s, bool fresh)
{
    const double started = steady_seconds();
    int64_t sec = 0, nsec = 0;
    const bool changed = fresh || !s.folder_known || !s.settled || !folder_time(s.folder, &sec, &nsec) ||
                         sec != s.folder_sec || nsec != s.folder_nsec;
    if (tracing()) fprintf(stderr, "vesk trace: pattern blocks: looked at%s\n", changed ? ", folder changed" : "");
    // A block found unfinished, unchanged since, still ends the blocks,
    // whatever else changed in its folder.
    if (s.cut && cut_block_changed(s)) s.cut = false;
    if (changed || s.spread) {
        // As many blocks as counted before, or, at first, as the extent
        // stored in the master holds, are likely there.
        const size_t cut_at = s.blocks;
        const bool cut = s.cut;
        count_blocks_from(ds, s, 0, cut ? cut_at : s.mapping.most, std::max(s.blocks, size_t(s.mapping.stored)));
        s.cut = cut && s.blocks == cut_at;
        note_folder(ds, s, started);
        return;
    }
    if (s.cut) return;
    std::string where;
    if (s.blocks > 0 && !block_there(ds, s, s.blocks - 1, &where)) {
        count_blocks_from(ds, s, 0, s.mapping.most, s.blocks);
        note_folder(ds, s, started);
    } else if (s.blocks < s.mapping.most && block_there(ds, s, s.blocks, &where)) {
        count_blocks_from(ds, s, s.blocks, s.mapping.most);
    }
}

// The state of ds when it is a pattern-named data set of whole-frame blocks
// (the lock held), brought up to date; null for any other.
block_state *state_of(hid_t ds)
{
    file_identity master;
    if (!hdf5_opened_identity(ds, &master)) master = file_identity();
    const std::string key = hdf5_file_name_of(ds) + '\n' + hdf5_object_path(ds);
    std::map<std::string, block_state> &states = block_states();
    // The reading process looks for no extent: it reads what the viewer
    // asks (a probe, the blocks of the frames asked) within the one stored.
    const bool looks = hdf5_this_process() == hdf5_process::viewer;
    auto it = states.find(key);
    if (it != states.end() && it->second.master.same_contents(master)) {
        // Looked at once a read: its shape, its layout and its frames see
        // one extent (a collection's next block is the next read's).
        if (looks && it->second.looked != hdf5_read_number()) {
            it->second.looked = hdf5_read_number();
            refresh_blocks(ds, it->second, false);
        }
        return &it->second;
    }
    quiet_hdf5_errors quiet;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    block_mapping m;
    if (!creation || !read_block_mapping(creation->get(), &m)) {
        if (it != states.end()) states.erase(it);
        return nullptr;
    }
    // The data sets of a session are few; a long one's list starts again.
    if (states.size() >= 64) states.clear();
    block_state &s = states[key];
    s = block_state();
    s.mapping = m;
    s.master = master;
    s.looked = hdf5_read_number();
    if (looks)
        refresh_blocks(ds, s, true);
    else
        s.blocks = size_t(m.stored);
    return &s;
}

// Whether the data set may be one of pattern-named blocks, told without a
// copy of its creation properties where its storage says it is not.
bool may_be_virtual(hid_t ds)
{
    quiet_hdf5_errors quiet;
    return H5Dget_offset(ds) == HADDR_UNDEF;
}

// The extent a virtual data set's file stores (its mappings' virtual
// space), found without libhdf5 opening a source.
hid_t stored_space(hid_t ds)
{
    quiet_hdf5_errors quiet;
    const std::shared_ptr<const h5_handle> dcpl = dataset_creation(ds);
    const h5_handle vspace = dcpl ? virtual_mapping{dcpl->get(), 0, "", ""}.virtual_selection() : h5_handle();
    hsize_t dims[H5S_MAX_RANK], maxdims[H5S_MAX_RANK];
    const int rank = vspace.valid() ? H5Sget_simple_extent_dims(vspace.get(), dims, maxdims) : -1;
    return rank < 1 ? -1 : H5Screate_simple(rank, dims, maxdims);
}

}  // namespace

hid_t hdf5_dataset_space(hid_t ds)
{
    if (may_be_virtual(ds)) {
        std::lock_guard<std::mutex> hold(block_states_lock);
        if (const block_state *s = state_of(ds)) {
            hsize_t dims[H5S_MAX_RANK];
            dims[0] = hsize_t(s->blocks) * s->mapping.block;
            for (int d = 1; d < s->mapping.rank; d++) dims[d] = s->mapping.frame[d];
            return H5Screate_simple(s->mapping.rank, dims, s->mapping.maxdims);
        }
        if (!hdf5_library_may_follow(ds)) return stored_space(ds);
    }
    return H5Dget_space(ds);
}

bool pattern_block_count(hid_t ds, size_t *blocks)
{
    if (!may_be_virtual(ds)) return false;
    std::lock_guard<std::mutex> hold(block_states_lock);
    const block_state *s = state_of(ds);
    if (!s) return false;
    *blocks = s->blocks;
    return true;
}

bool pattern_pieces(hid_t ds, int rank, const hsize_t *dims, virtual_frames *blocks_piece, hsize_t *blocks)
{
    if (!may_be_virtual(ds)) return false;
    std::lock_guard<std::mutex> hold(block_states_lock);
    const block_state *s = state_of(ds);
    if (!s || s->mapping.rank != rank || dims[0] % s->mapping.block != 0) return false;
    for (int d = 1; d < rank; d++)
        if (dims[d] != s->mapping.frame[d]) return false;
    // As many blocks as the extent the read was given: found again since,
    // it may hold more or fewer, and a block not there is named by the read.
    virtual_frames p;
    p.file = s->mapping.file_pattern;
    p.dataset = s->mapping.dset_pattern;
    p.count = s->mapping.block;
    p.source_first = s->mapping.source_first;
    p.source_whole = s->mapping.source_whole;
    *blocks_piece = std::move(p);
    *blocks = dims[0] / s->mapping.block;
    return true;
}

void pattern_block_unopenable(hid_t ds, hsize_t first, const std::string &place, const file_identity &seen)
{
    if (!may_be_virtual(ds)) return;
    std::lock_guard<std::mutex> hold(block_states_lock);
    block_state *s = state_of(ds);
    if (!s || s->mapping.block == 0) return;
    const size_t k = size_t(first / s->mapping.block);
    if (k < s->blocks) {
        s->blocks = k;
        s->cut = true;
        s->cut_place = place;
        s->cut_seen = seen;
    }
}

std::vector<std::string> pattern_block_places(hid_t ds, hsize_t first, hsize_t count, size_t most)
{
    std::vector<std::string> places;
    if (count == 0 || most == 0 || !may_be_virtual(ds)) return places;
    std::lock_guard<std::mutex> hold(block_states_lock);
    const block_state *s = state_of(ds);
    if (!s || s->mapping.block == 0) return places;
    // The viewer's extent bounds the blocks; the reading process, which
    // looks for none, takes those of the frames asked up to the first not
    // there.
    const bool viewer = hdf5_this_process() == hdf5_process::viewer;
    const hsize_t block = s->mapping.block, held = viewer ? hsize_t(s->blocks) : s->mapping.most;
    // The frame numbers fit an int (read_block_mapping): no sum overflows.
    const hsize_t last = std::min(first + std::min<hsize_t>(count, INT_MAX) - 1, held * block);
    for (hsize_t k = first / block; k < held && k * block <= last && places.size() < most; k++) {
        std::string where;
        if (!block_there(ds, *s, k, &where)) break;
        places.push_back(where);
    }
    return places;
}

bool virtual_pattern_name(const std::string &pattern, hsize_t block, std::string *name)
{
    name->clear();
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            *name += pattern[i];
            continue;
        }
        if (i + 1 >= pattern.size()) return false;
        const char c = pattern[++i];
        if (c == '%')
            *name += '%';
        else if (c == 'b')
            *name += std::to_string(block);
        else
            return false;
    }
    return true;
}

size_t virtual_pattern_blocks(hid_t ds, hid_t dcpl, size_t i)
{
    constexpr hsize_t MOST_PATTERN_FILES = 4096;
    // Whole-frame blocks: as many as their files found now.
    size_t found = 0;
    if (pattern_block_count(ds, &found)) return found;
    const h5_handle vspace = virtual_mapping{dcpl, i, "", ""}.virtual_selection();
    const h5_handle space(hdf5_dataset_space(ds));
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK],
        dims[H5S_MAX_RANK];
    if (!vspace.valid() || !space.valid() || H5Sget_simple_extent_ndims(space.get()) < 1 ||
        H5Sget_simple_extent_ndims(vspace.get()) != H5Sget_simple_extent_ndims(space.get()) ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 || H5Sis_regular_hyperslab(vspace.get()) <= 0 ||
        H5Sget_regular_hyperslab(vspace.get(), start, stride, count, block) < 0)
        return 0;
    // The blocks of the first dimension the data set's extent holds now.
    if (stride[0] == 0 || dims[0] <= start[0]) return 0;
    hsize_t n = (dims[0] - start[0] + stride[0] - 1) / stride[0];
    if (count[0] != H5S_UNLIMITED) n = std::min(n, count[0]);
    return size_t(std::min(n, MOST_PATTERN_FILES));
}
