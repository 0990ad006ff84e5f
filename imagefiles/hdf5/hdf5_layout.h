// A data set's storage as the reader needs it, and where its values are
// read: the route, decided once when the data set is opened
// (read_storage_layout here, read_chunk_layout in hdf5_route.h with a virtual
// data set's runs), which every read of it takes. The lowest of the reader's
// read files: the steps (hdf5_steps.h), the chunk reads (hdf5_chunks.h),
// virtual data sets (hdf5_virtual.h) and the dispatcher (hdf5_route.h) build
// on these types and call nothing above them from here.
//
// Which storage is read where:
// - chunks whose every filter is one this viewer decodes itself (deflate,
//   shuffle, Fletcher-32, LZ4, bitshuffle, LZF, and Blosc with LZ4, LZ4HC
//   or zlib inside) are decoded here, in the viewer, with checked lengths;
// - contiguous and compact data without external files are read by HDF5 in
//   the viewer (no filter runs on them);
// - everything else (a plugin's filter, SZIP, N-bit, scale-offset, a virtual
//   data set, external raw files, a stored type in another byte order) is
//   read in the reading process, under its time limit: there the chunks of
//   any pipeline whose filter functions libhdf5 has are decoded once by the
//   same decoder, each step run through its function with checked lengths;
//   a virtual data set and external raw files are read by HDF5, whose calls
//   of the filters registered here are checked against the sources' chunks;
// - but a virtual data set of runs of whole frames of data files (a master
//   file's) is read run by run, each by its data file's own route.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_buffer.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_job.h"
#include "imagefiles/hdf5/hdf5_process_kind.h"

// How a chunk or route function's work ended. One type for all of them, so
// that no two layers read one number two ways.
enum class read_result {
    done,       // the values (the chunk, the box) are in place
    not_so,     // not read this way (not one box, not this route's purpose): the caller reads otherwise
    damaged,    // the read failed: reported (or, below the chunk reads, said by the step's `what`)
    no_filter,  // a step's filter is not available in this process (said by the step's `what`)
    elsewhere,  // in the viewer, a chunk decoded only in the reading process: the read goes there
};

// The scratch of one decoding thread: the raw chunk, two step buffers, and
// the tile, a whole chunk decoded for the part of it a box takes (or only
// checked, by chunks_come_out_whole).
struct chunk_scratch {
    byte_buffer raw, step[2], tile;
};

// Who reads a data set's values, decided once when it is opened
// (read_chunk_layout); read_by_route (hdf5_route.h) is its one dispatcher,
// and ROUTE_TABLE there says what each does for each purpose of a read.
enum class read_route {
    // Both processes:
    plain_here,   // contiguous or compact without external files: HDF5 reads it here, no filter runs
    chunks_here,  // every chunk through decode_one_chunk in this process
    // The viewer:
    virtual_runs,       // a virtual data set of runs of whole frames (pieces): each run by its source's route
    virtual_elsewhere,  // any other virtual data set: its sources checked, then read in the reading process
    elsewhere,          // anything else: read in the reading process
    // The reading process (a step whose filter it lacks refuses the chunks that need it):
    libhdf5,          // libhdf5 reads it, every chunk checked first
    libhdf5_virtual,  // libhdf5 reads a virtual data set, our filters knowing its sources' chunks
};
constexpr int READ_ROUTES = 7;

constexpr int MAX_CHUNK_FILTERS = 16;

struct chunk_filter_step {
    H5Z_filter_t id = H5Z_FILTER_NONE;
    unsigned cd[20] = {0};
    size_t ncd = 0;
    std::string name;  // as the file names it, whole
};

// Frames [first, first + count) of a virtual data set, taken from frame
// source_first on of the data set `dataset` in the file `file`.
struct virtual_frames {
    hsize_t first = 0, count = 0, source_first = 0;
    hsize_t source_origin[H5S_MAX_RANK] = {0};  // where the box of the other dimensions starts in the source
    bool source_whole = false;                  // all of the source, which must be of the run's shape
    std::string file, dataset;
};

// A data set's storage as the decoder needs it.
struct chunk_layout {
    read_route route = read_route::elsewhere;
    hdf5_process process = hdf5_process::viewer;  // the one the route was decided for
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {0};
    hsize_t chunk[H5S_MAX_RANK] = {0};
    size_t elem_size = 0;           // of the stored type
    size_t chunk_elems = 0;         // elements of one chunk
    size_t chunk_bytes = 0;         // one decoded chunk
    bool edges_unfiltered = false;  // partial edge chunks are stored as they are
    int filters = 0;
    chunk_filter_step step[MAX_CHUNK_FILTERS];
    unsigned char fill[64] = {0};  // one element of the fill value, in the stored type
    bool same_order = false;       // the stored type is the native one
    bool variable = false;         // elements of variable length (heap references)
    int missing_step = -1;         // the step whose filter is not available, where one is looked for
    // virtual_runs: every mapping is a run of whole frames (all but the first
    // dimension whole) of a data set in a file, read by the source's own
    // route (hdf5_virtual.cpp).
    std::vector<virtual_frames> pieces;
    // A virtual data set's mappings: its reading process's job is given time
    // for each (its sources are checked there, mapping by mapping).
    size_t virtual_mappings = 0;
    // virtual_runs of blocks named by a "%b" pattern: this many blocks, the
    // one piece standing for each (its names the patterns, block k's frames
    // from k * count on); 0 when the pieces are the runs themselves.
    hsize_t pattern_blocks = 0;
    // virtual_elsewhere: a data set the viewer never opened (the structure
    // probe described it, described_virtual in hdf5_job.h), read by this path in its
    // file; the reads are given the file's identifier in the data set's
    // place, and rank and dims are its extent. "" for a data set opened here.
    std::string unopened;
    // Its stored number type, where vesk does not read it
    // (unread_number_type, hdf5_element_types.h): every read of it is
    // refused, and nothing else of its layout is read (its fill value
    // least of all). "" for any other.
    std::string unread_type;
};

// Whether the data set ds, of that extent (space), may be described as the
// structure probe describes a virtual data set to the viewer
// (described_virtual, hdf5_job.h): a
// virtual data set of two or more dimensions, none unlimited, no mapping
// naming a pattern's blocks (or a name libhdf5 refuses).
bool describable_virtual(hid_t ds, hid_t space);

// The stored type of a described data set, or -1 when its bytes are no
// type (decoded, encoded again, the same bytes).
hid_t described_type(const described_virtual &v);

// The storage of a described data set chosen for its values (read_there),
// which the viewer leaves unopened: read in the reading process by its path
// (l->unopened), its mappings counted as its job's time limit needs. False
// when its type is none.
bool described_storage_layout(const described_virtual &v, chunk_layout *l);

// What only a virtual data set's own files can tell the decision, found by
// the files above it: its extent (hdf5_dataset_space, hdf5_pattern_blocks.h:
// pattern-named blocks counted without libhdf5 opening each), and l->pieces
// when its mappings are runs of whole frames (read_virtual_pieces,
// hdf5_virtual.h). Null: libhdf5's extent, no pieces looked for.
struct virtual_readers {
    hid_t (*space)(hid_t dataset) = nullptr;
    void (*pieces)(hid_t dataset, chunk_layout *l) = nullptr;
};

// Reads the data set's layout, pipeline and fill value and decides its route
// for the process that reads it. A virtual data set in the viewer is read in
// runs when `virt.pieces` finds its mappings are runs of whole frames. False
// when HDF5 cannot tell them (the data set is then read by libhdf5 in the
// reading process, where nothing it does can harm the viewer).
bool read_storage_layout(hid_t dataset, hdf5_process process, chunk_layout *l, const virtual_readers &virt);

// Whether the selection of space (H5S_ALL: all of dims) is one box of rank
// dimensions, each side under 2^40 elements: its bounds into start and end
// and its elements into *volume. With dims, the box must lie within them.
bool selection_box(hid_t space, int rank, const hsize_t *dims, hsize_t *start, hsize_t *end, uint64_t *volume);

// The creation properties of the open data set ds, made once while the
// handle ds stays open and handed to every caller: libhdf5 makes a copy at
// each H5Dget_create_plist, and that of a virtual data set copies every
// mapping (about a second at tens of thousands of them). Null when there
// are none. A caller may hold it past ds's close; the one kept here goes
// with the handle (a few handles are kept, the last asked).
std::shared_ptr<const h5_handle> dataset_creation(hid_t ds);

// A virtual data set is held open from the listing that meets it until its
// file is let go of (hdf5_let_go_of_held): its reads open it again at once,
// sharing the mappings libhdf5 decoded (seconds of work at tens of thousands
// of them), instead of decoding them anew at each open. Every other data
// set is left as it is.
void hdf5_hold_if_virtual(hid_t ds);
// Closes the virtual data sets held; as a kept file is closed.
void hdf5_let_go_of_held();
// In the reading process, whose worker serves many jobs: the virtual data
// sets held while a job read the file of that identity (its structure)
// stay held for the jobs after it that read the same file, unchanged (the
// read of its values, the next frames'), and are let go of at the start of
// a job of any other file (hdf5_job_reads; file null: none named).
struct file_identity;
void hdf5_keep_held_for(const file_identity &file);
void hdf5_job_reads(const file_identity *file);

// How libhdf5 reads a source's file or data-set name: "%b" stands for a
// block's number, "%%" for one "%", and any other "%" makes the name one it
// refuses.
enum class virtual_name_kind { plain, pattern, refused };
virtual_name_kind virtual_name_kind_of(const std::string &stored);

// One mapping of a virtual data set, as its creation properties hold it:
// the file and data set it names ("" where there is none, or one longer
// than any a file holds by right), and its two selections, made when asked
// (a copy each; a source's selection the file's, before its source was
// opened: see hdf5_selection_map.h). Where either name holds a "%b" the
// mapping names a pattern's blocks and both names stay as stored (their
// blocks' names: virtual_pattern_name); else both are the names libhdf5
// opens, each "%%" one "%".
struct virtual_mapping {
    hid_t dcpl = -1;
    size_t index = 0;
    std::string file, dset;
    virtual_name_kind kind = virtual_name_kind::plain;
    bool pattern() const { return kind == virtual_name_kind::pattern; }
    bool name_refused() const { return kind == virtual_name_kind::refused; }
    h5_handle virtual_selection() const { return h5_handle(H5Pget_virtual_vspace(dcpl, index)); }
    h5_handle source_selection() const { return h5_handle(H5Pget_virtual_srcspace(dcpl, index)); }
};
// How many mappings the creation properties hold: 0 for a data set that is
// not virtual.
size_t virtual_mapping_count(hid_t dcpl);
// Mapping i of them (the names only with names; the data set's name too
// with dset).
virtual_mapping virtual_mapping_at(hid_t dcpl, size_t i, bool dset = true);
