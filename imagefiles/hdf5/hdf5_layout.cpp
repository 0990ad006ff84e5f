// Where a data set's values are read, decided once: see hdf5_layout.h.
#include "imagefiles/hdf5/hdf5_layout.h"

#include "common/file_identity.h"
#include "common/program_end.h"
#include "imagefiles/hdf5/hdf5_element_types.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/chunk_codecs.h"
#include "imagefiles/hdf5/hdf5_steps.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace {

// The chunk shape and pipeline of a chunked data set; where it is read.
bool read_chunk_pipeline(hid_t dcpl, hid_t type, chunk_layout *l)
{
    if (H5Pget_chunk(dcpl, H5S_MAX_RANK, l->chunk) != l->rank || l->rank < 1) return false;
    uint64_t elems = 1;
    for (int i = 0; i < l->rank; i++) {
        if (l->chunk[i] == 0 || elems > MAX_HDF5_CHUNK_BYTES / l->chunk[i]) return false;
        elems *= l->chunk[i];
    }
    if (l->elem_size == 0 || elems > MAX_HDF5_CHUNK_BYTES / l->elem_size) return false;
    l->chunk_elems = size_t(elems);
    l->chunk_bytes = size_t(elems * l->elem_size);
    unsigned opts = 0;
    l->edges_unfiltered = H5Pget_chunk_opts(dcpl, &opts) >= 0 && (opts & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS);
    const int n = H5Pget_nfilters(dcpl);
    if (n < 0 || n > MAX_CHUNK_FILTERS) return false;
    l->filters = n;
    bool native = true, native_parameters = true;
    // A filter's name is stored with a 16-bit length: asked with room for
    // the longest, it comes whole (a filter not available is named by it).
    static thread_local std::vector<char> name(65536);
    for (int k = 0; k < n; k++) {
        chunk_filter_step &f = l->step[k];
        unsigned flags = 0, config = 0;
        f.ncd = sizeof f.cd / sizeof f.cd[0];
        name[0] = '\0';
        f.id = H5Pget_filter2(dcpl, unsigned(k), &flags, &f.ncd, f.cd, name.size(), name.data(), &config);
        if (f.id < 0) return false;
        name.back() = '\0';
        f.name = name.data();
        // More parameters than held here: only libhdf5 can run it.
        if (f.ncd > sizeof f.cd / sizeof f.cd[0]) {
            f.ncd = sizeof f.cd / sizeof f.cd[0];
            native = false;
            native_parameters = false;
        }
        if (!step_decoded_here(f)) native = false;
    }
    if (l->elem_size <= sizeof l->fill && H5Pget_fill_value(dcpl, type, l->fill) < 0)
        memset(l->fill, 0, sizeof l->fill);
    l->variable = H5Tdetect_class(type, H5T_VLEN) > 0 || H5Tis_variable_str(type) > 0 ||
                  (H5Tget_class(type) == H5T_COMPOUND && H5Tdetect_class(type, H5T_STRING) > 0);
    const bool reading_process = l->process == hdf5_process::reading_process;
    if (native && l->same_order && !l->variable)
        l->route = read_route::chunks_here;
    else if (!reading_process || l->variable)
        l->route = reading_process ? read_route::libhdf5 : read_route::elsewhere;
    else {
        // The reading process decodes any pipeline through the same decoder;
        // the bytes come out in the stored type, converted by the caller. A
        // step whose filter it lacks is judged chunk by chunk, as libhdf5
        // judges it: a chunk whose filter mask skips it (an optional filter
        // that was not there when the chunk was written) reads, one that
        // needs it is refused naming the filter.
        l->route = native_parameters ? read_route::chunks_here : read_route::libhdf5;
    }
    return true;
}

// Where libhdf5's own read goes, in each process: storage the viewer does not
// decode is read in the reading process; there libhdf5 reads it.
read_route libhdf5_route(hdf5_process process)
{
    return process == hdf5_process::reading_process ? read_route::libhdf5 : read_route::elsewhere;
}

}  // namespace

namespace {

// The data sets asked last, each with its copy, by the object they are in
// their file (another handle of the same data set shares it): kept while a
// handle it was made for stays open (libhdf5 never gives a closed handle's
// number to another object). The copies whose handles are closed go at the
// next ask, and all of them as the program ends, before libhdf5's own
// ending (which would close a virtual data set's copy after what it refers
// to, and crash). The read-ahead's thread asks too.
struct kept_creation {
    unsigned long file;
    haddr_t address;
    std::vector<hid_t> handles;
    std::shared_ptr<const h5_handle> dcpl;
};
std::mutex kept_creations_lock;
std::vector<kept_creation> &kept_creations()
{
    static auto *kept = new std::vector<kept_creation>;  // emptied as the program ends
    return *kept;
}

void forget_kept_creations()
{
    std::lock_guard<std::mutex> hold(kept_creations_lock);
    kept_creations().clear();
}

}  // namespace

std::shared_ptr<const h5_handle> dataset_creation(hid_t ds)
{
    constexpr size_t KEPT = 8;
    quiet_hdf5_errors quiet;
    H5O_info_t where;
    if (H5Oget_info2(ds, &where, H5O_INFO_BASIC) < 0) return nullptr;
    std::lock_guard<std::mutex> hold(kept_creations_lock);
    std::vector<kept_creation> &kept = kept_creations();
    for (kept_creation &k : kept)
        k.handles.erase(
            std::remove_if(k.handles.begin(), k.handles.end(), [](hid_t h) { return H5Iis_valid(h) <= 0; }),
            k.handles.end());
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](const kept_creation &k) { return k.handles.empty(); }),
               kept.end());
    for (kept_creation &k : kept)
        if (k.file == where.fileno && k.address == where.addr) {
            if (std::find(k.handles.begin(), k.handles.end(), ds) == k.handles.end()) k.handles.push_back(ds);
            return k.dcpl;
        }
    auto dcpl = std::make_shared<const h5_handle>(H5Dget_create_plist(ds));
    if (!dcpl->valid()) return nullptr;
    if (kept.empty()) at_program_end(forget_kept_creations);
    if (kept.size() >= KEPT) kept.erase(kept.begin());
    kept.push_back({where.fileno, where.addr, {ds}, dcpl});
    return dcpl;
}

namespace {

std::mutex held_lock;
std::vector<hid_t> &held_virtuals()
{
    static auto *held = new std::vector<hid_t>;  // let go of with their files
    return *held;
}

void let_go(std::vector<hid_t> &held)
{
    quiet_hdf5_errors quiet;
    for (const hid_t ds : held)
        if (H5Iis_valid(ds) > 0) H5Idec_ref(ds);
    held.clear();
}

}  // namespace

namespace {

// Whether a mapping of the virtual data set follows its source without end
// (a live collection's), other than one named by a pattern: libhdf5 finds
// such a data set's extent from its sources as they are when it is opened,
// and holds them as they were then for as long as the data set stays open.
bool maps_live_sources(hid_t dcpl)
{
    // The extent the file stores, as every mapping's virtual selection has
    // it (H5Dget_space would have libhdf5 open the sources to find it).
    const size_t count = virtual_mapping_count(dcpl);
    const h5_handle stored = count > 0 ? virtual_mapping{dcpl, 0, "", ""}.virtual_selection() : h5_handle();
    hsize_t dims[H5S_MAX_RANK], most[H5S_MAX_RANK];
    const int rank = stored.valid() ? H5Sget_simple_extent_dims(stored.get(), dims, most) : -1;
    if (rank < 1 || std::none_of(most, most + rank, [](hsize_t m) { return m == H5S_UNLIMITED; })) return false;
    for (size_t i = 0; i < count; i++) {
        const virtual_mapping m = virtual_mapping_at(dcpl, i);
        if (m.pattern()) continue;
        const h5_handle vspace = m.virtual_selection();
        hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], blocks[H5S_MAX_RANK], block[H5S_MAX_RANK];
        if (!vspace.valid() || H5Sget_select_type(vspace.get()) != H5S_SEL_HYPERSLABS ||
            H5Sis_regular_hyperslab(vspace.get()) <= 0 ||
            H5Sget_regular_hyperslab(vspace.get(), start, stride, blocks, block) < 0)
            continue;
        for (int d = 0; d < rank; d++)
            if (blocks[d] == H5S_UNLIMITED || block[d] == H5S_UNLIMITED) return true;
    }
    return false;
}

}  // namespace

void hdf5_hold_if_virtual(hid_t ds)
{
    const std::shared_ptr<const h5_handle> dcpl = dataset_creation(ds);
    if (!dcpl || H5Pget_layout(dcpl->get()) != H5D_VIRTUAL) return;
    // A live one is opened afresh at each read, as a plain data set that
    // grows is read as it is then (the mappings of such a data set are few).
    if (maps_live_sources(dcpl->get())) return;
    std::lock_guard<std::mutex> hold(held_lock);
    if (std::find(held_virtuals().begin(), held_virtuals().end(), ds) != held_virtuals().end()) return;
    if (H5Iinc_ref(ds) < 0) return;
    held_virtuals().push_back(ds);
    // (The kept creation properties go with the handles that made them.)
    if (held_virtuals().size() == 1) at_program_end(hdf5_let_go_of_held);
}

void hdf5_let_go_of_held()
{
    std::vector<hid_t> held;
    {
        std::lock_guard<std::mutex> hold(held_lock);
        held.swap(held_virtuals());
    }
    let_go(held);
}

namespace {

// The virtual data sets kept from one job of the reading process to the
// next, and the file they are of.
struct held_for_next_job {
    file_identity file;
    std::vector<hid_t> held;
};
held_for_next_job &kept_for_next_job()
{
    static auto *kept = new held_for_next_job;  // let go of at a job of another file
    return *kept;
}

}  // namespace

void hdf5_keep_held_for(const file_identity &file)
{
    held_for_next_job &kept = kept_for_next_job();
    let_go(kept.held);
    std::lock_guard<std::mutex> hold(held_lock);
    kept.held.swap(held_virtuals());
    kept.file = file;
}

void hdf5_job_reads(const file_identity *file)
{
    held_for_next_job &kept = kept_for_next_job();
    if (!kept.held.empty() && (!file || !file->unchanged_since_read(kept.file))) let_go(kept.held);
}

bool read_storage_layout(hid_t ds, hdf5_process process, chunk_layout *l, const virtual_readers &virt)
{
    *l = chunk_layout();
    l->process = process;
    l->route = libhdf5_route(process);
    quiet_hdf5_errors quiet;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    if (!creation) return false;
    const h5_handle &dcpl = *creation;
    const H5D_layout_t layout = H5Pget_layout(dcpl.get());
    const int external = H5Pget_external_count(dcpl.get());
    const h5_handle type_handle(H5Dget_type(ds));
    const hid_t type = type_handle.get();
    // A number type vesk does not read: refused at every read, before
    // anything asks for its fill value.
    if (type >= 0 && !(l->unread_type = unread_number_type(type)).empty()) return true;
    // The many small values of a listing: plain storage needs nothing more.
    if ((layout == H5D_CONTIGUOUS || layout == H5D_COMPACT) && external == 0) {
        l->route = read_route::plain_here;
        return true;
    }
    {
        const h5_handle space(virt.space ? virt.space(ds) : H5Dget_space(ds));
        l->rank = space.valid() ? H5Sget_simple_extent_dims(space.get(), l->dims, nullptr) : -1;
    }
    if (l->rank < 0 || type < 0) return false;
    l->elem_size = H5Tget_size(type);
    {
        const h5_handle native(H5Tget_native_type(type, H5T_DIR_ASCEND));
        l->same_order = native.valid() && H5Tequal(type, native.get()) > 0;
    }
    bool ok = true;
    if (external != 0) {
        l->route = libhdf5_route(process);  // raw files named by the file itself
    } else if (layout == H5D_CHUNKED) {
        ok = read_chunk_pipeline(dcpl.get(), type, l);
        if (!ok) {
            // Nothing of a pipeline half read is used: libhdf5 reads it, in
            // the reading process.
            l->route = libhdf5_route(process);
            l->filters = 0;
            l->chunk_bytes = 0;
            l->missing_step = -1;
        }
    } else if (layout == H5D_VIRTUAL && process == hdf5_process::reading_process) {
        l->route = read_route::libhdf5_virtual;
    } else if (layout == H5D_VIRTUAL) {
        if (H5Pget_virtual_count(dcpl.get(), &l->virtual_mappings) < 0) l->virtual_mappings = 0;
        if (virt.pieces) virt.pieces(ds, l);
        l->route = l->pieces.empty() ? read_route::virtual_elsewhere : read_route::virtual_runs;
    } else {
        l->route = libhdf5_route(process);  // a layout yet to come
    }
    return ok;
}

bool describable_virtual(hid_t ds, hid_t space)
{
    quiet_hdf5_errors quiet;
    hsize_t dims[H5S_MAX_RANK], most[H5S_MAX_RANK];
    const int rank = space >= 0 ? H5Sget_simple_extent_dims(space, dims, most) : -1;
    if (rank < 2 || std::any_of(most, most + rank, [](hsize_t m) { return m == H5S_UNLIMITED; }) ||
        H5Dget_offset(ds) != HADDR_UNDEF)
        return false;
    const std::shared_ptr<const h5_handle> creation = dataset_creation(ds);
    const size_t count = creation ? virtual_mapping_count(creation->get()) : 0;
    if (count == 0) return false;
    for (size_t i = 0; i < count; i++)
        if (virtual_mapping_at(creation->get(), i).kind != virtual_name_kind::plain) return false;
    return true;
}

hid_t described_type(const described_virtual &v)
{
    if (v.type.empty()) return -1;
    quiet_hdf5_errors quiet;
    h5_handle type(H5Tdecode(v.type.data()));
    size_t n = 0;
    if (!type.valid() || H5Tencode(type.get(), nullptr, &n) < 0 || n != v.type.size()) return -1;
    std::vector<unsigned char> again(n);
    if (H5Tencode(type.get(), again.data(), &n) < 0 || again != v.type) return -1;
    return type.release();
}

bool described_storage_layout(const described_virtual &v, chunk_layout *l)
{
    *l = chunk_layout();
    l->process = hdf5_process::viewer;
    l->route = read_route::virtual_elsewhere;
    const h5_handle type(described_type(v));
    if (!type.valid() || !v.read_there || v.chosen.empty() || v.rank < 1 || v.rank > H5S_MAX_RANK) return false;
    l->rank = v.rank;
    std::copy(v.dims, v.dims + v.rank, l->dims);
    l->unread_type = unread_number_type(type.get());
    l->elem_size = H5Tget_size(type.get());
    {
        quiet_hdf5_errors quiet;
        const h5_handle native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
        l->same_order = native.valid() && H5Tequal(type.get(), native.get()) > 0;
    }
    l->virtual_mappings = size_t(std::min<uint64_t>(v.mappings, SIZE_MAX));
    l->unopened = v.chosen;
    return true;
}

bool selection_box(hid_t space, int rank, const hsize_t *dims, hsize_t *start, hsize_t *end, uint64_t *volume)
{
    if (rank < 1 || rank > H5S_MAX_RANK) return false;
    if (space == H5S_ALL) {
        if (!dims) return false;
        for (int d = 0; d < rank; d++) {
            if (dims[d] == 0) return false;
            start[d] = 0;
            end[d] = dims[d] - 1;
        }
    } else if (space < 0 || H5Sget_simple_extent_ndims(space) != rank ||
               H5Sget_select_bounds(space, start, end) < 0) {
        return false;
    }
    uint64_t v = 1;
    for (int d = 0; d < rank; d++) {
        if (end[d] < start[d] || end[d] - start[d] >= (uint64_t(1) << 40) || (dims && end[d] >= dims[d]))
            return false;
        const uint64_t side = end[d] - start[d] + 1;
        if (v > (uint64_t(1) << 62) / side) return false;
        v *= side;
    }
    if (space != H5S_ALL && H5Sget_select_npoints(space) != hssize_t(v)) return false;
    *volume = v;
    return true;
}

namespace {

std::string mapping_name(ssize_t (*get)(hid_t, size_t, char *, size_t), hid_t dcpl, size_t i)
{
    const ssize_t n = get(dcpl, i, nullptr, 0);
    if (n <= 0 || n > 65536) return "";
    std::vector<char> text(size_t(n) + 1, '\0');
    get(dcpl, i, text.data(), text.size());
    return std::string(text.data());
}

}  // namespace

size_t virtual_mapping_count(hid_t dcpl)
{
    quiet_hdf5_errors quiet;
    size_t count = 0;
    if (dcpl < 0 || H5Pget_layout(dcpl) != H5D_VIRTUAL || H5Pget_virtual_count(dcpl, &count) < 0) return 0;
    return count;
}

virtual_name_kind virtual_name_kind_of(const std::string &stored)
{
    virtual_name_kind kind = virtual_name_kind::plain;
    for (size_t i = 0; i < stored.size(); i++) {
        if (stored[i] != '%') continue;
        const char next = i + 1 < stored.size() ? stored[i + 1] : '\0';
        if (next == 'b')
            kind = virtual_name_kind::pattern;
        else if (next != '%')
            return virtual_name_kind::refused;
        i++;
    }
    return kind;
}

namespace {

// A plain name as libhdf5 opens it: each "%%" one "%".
std::string literal_name(const std::string &stored)
{
    std::string name;
    for (size_t i = 0; i < stored.size(); i++) {
        name += stored[i];
        if (stored[i] == '%' && i + 1 < stored.size() && stored[i + 1] == '%') i++;
    }
    return name;
}

}  // namespace

virtual_mapping virtual_mapping_at(hid_t dcpl, size_t i, bool dset)
{
    virtual_mapping m;
    m.dcpl = dcpl;
    m.index = i;
    m.file = mapping_name(H5Pget_virtual_filename, dcpl, i);
    if (dset) m.dset = mapping_name(H5Pget_virtual_dsetname, dcpl, i);
    const virtual_name_kind file = virtual_name_kind_of(m.file), set = virtual_name_kind_of(m.dset);
    if (file == virtual_name_kind::refused || set == virtual_name_kind::refused)
        m.kind = virtual_name_kind::refused;
    else if (file == virtual_name_kind::pattern || set == virtual_name_kind::pattern)
        m.kind = virtual_name_kind::pattern;
    if (m.kind != virtual_name_kind::plain) return m;
    m.file = literal_name(m.file);
    m.dset = literal_name(m.dset);
    return m;
}
