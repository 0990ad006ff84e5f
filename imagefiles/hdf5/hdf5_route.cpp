// The one dispatcher of a data set's reads: see hdf5_route.h.
#include "imagefiles/hdf5/hdf5_route.h"

#include "imagefiles/hdf5/hdf5_checked_read.h"
#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_isolated_read.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_source_walk.h"
#include "imagefiles/hdf5/hdf5_virtual.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The scratch the dispatcher lends the actions that decode chunks here, kept
// for each thread (the main thread's, the read-ahead worker's) from one read
// to the next and grown only by a larger chunk: one for a read, one for the
// runs of a virtual data set's data files, which are read within the read of
// its frames (no source_run cell of the table reads runs again).
thread_local chunk_scratch read_scratch, run_scratch;

chunk_scratch &scratch_for(read_purpose purpose)
{
    return purpose == read_purpose::source_run ? run_scratch : read_scratch;
}

unsigned char *dst_bytes(const route_read &r) { return static_cast<unsigned char *>(r.dst); }

read_result done_or_damaged(bool ok) { return ok ? read_result::done : read_result::damaged; }

// All of the selection, in order, read in the reading process.
read_result read_whole_selection_there(const route_read &r)
{
    const h5_handle space(r.file_space == H5S_ALL ? hdf5_whole_space(r.dataset, *r.layout)
                                                  : H5Scopy(r.file_space));
    const hssize_t points = space.valid() ? H5Sget_select_npoints(space.get()) : -1;
    const size_t size = H5Tget_size(r.memory_type);
    if (points < 0 || size == 0 || uint64_t(points) > (uint64_t(1) << 36) / size) return read_result::damaged;
    return done_or_damaged(read_in_reading_process(r.dataset, *r.layout, r.memory_type, r.file_space, dst_bytes(r),
                                                   size_t(points) * size) >= 0);
}

// Storage the viewer does not decode itself: frames, a virtual data set's
// run of a data file so stored (read there by the data file's own route, as
// if it had been named, so that a filter not available is named and no other
// run is read twice), and values of a plain number type taken whole and in
// order, come from the reading process; any other read of it is refused.
read_result read_there(const route_read &r)
{
    if (r.purpose == read_purpose::frames && r.sum_first) return read_result::elsewhere;
    if (r.purpose != read_purpose::values)
        return done_or_damaged(read_in_reading_process(r.dataset, *r.layout, r.memory_type, r.file_space,
                                                       dst_bytes(r), r.bytes) >= 0);
    if (r.memory_space == H5S_ALL) return read_whole_selection_there(r);
    const std::string name =
        r.layout->unopened.empty() ? hdf5_object_path(r.dataset, HDF5_PATH_SAID) : r.layout->unopened;
    hdf5_refuse("Vesk: %s is stored in a way read only in the reading process.", name.c_str());
    return read_result::damaged;
}

// A virtual data set of whole frames: each run by its data file's route;
// else read there as any other virtual data set, its sources checked there.
read_result read_runs(const route_read &r)
{
    const read_result got =
        read_virtual_frames(r.dataset, *r.layout, r.memory_type, r.file_space, dst_bytes(r), r.bytes);
    return got != read_result::not_so ? got : read_there(r);
}

// The data set read, as a refusal names it: a run's data set and data file,
// one left unopened by its path, else its own.
std::string read_subject(const route_read &r)
{
    if (r.purpose == read_purpose::source_run) return said_name(r.source) + " of " + said_name(r.source_file);
    const std::string name =
        r.layout->unopened.empty() ? hdf5_object_path(r.dataset, HDF5_PATH_SAID) : r.layout->unopened;
    return said_name(name) + " of " + said_name(hdf5_file_name_of(r.dataset));
}

// A number type vesk does not read (chunk_layout::unread_type): nothing of
// the data set is read, its fill value least of all.
read_result refuse_unread_type(const route_read &r)
{
    hdf5_refuse_cause(read_subject(r), source_fault::failed,
                      "its elements are " + r.layout->unread_type + ", a type vesk does not read");
    return read_result::damaged;
}

read_result read_plain(const route_read &r)
{
    quiet_hdf5_errors quiet;
    if (H5Dread(r.dataset, r.memory_type, r.memory_space, r.file_space, H5P_DEFAULT, r.dst) >= 0)
        return read_result::done;
    // Said why in libhdf5's words (a file cut short says so), asked before
    // any other call of the library.
    const std::string why = hdf5_error_words();
    const bool run = r.purpose == read_purpose::source_run;
    const std::string name = run ? r.source : hdf5_object_path(r.dataset, HDF5_PATH_SAID),
                      file = run ? r.source_file : hdf5_file_name_of(r.dataset);
    hdf5_refuse_cause(said_name(name) + " of " + said_name(file), source_fault::failed, why);
    return read_result::damaged;
}

// libhdf5 reads it here, every chunk checked first. Only a failed read asks
// why, when nothing on the way said it already: in a virtual data set's
// sources at any level (a source not there, a filter libhdf5 cannot load, a
// damaged chunk), else as libhdf5 says it; in words naming the file.
read_result read_checked_by_libhdf5(const route_read &r, bool virtual_sources)
{
    std::string library;
    if (read_by_libhdf5(r.dataset, *r.layout, virtual_sources, r.memory_type, r.memory_space, r.file_space, r.dst,
                        &library) >= 0)
        return read_result::done;
    if (!hdf5_read_reason().text.empty()) return read_result::damaged;
    if (virtual_sources) {
        // The frames refused and the source at fault, said once as the read's
        // reason.
        std::string why = virtual_read_failure(r.dataset, r.file_space);
        if (why.empty()) why = library;
        hdf5_keep_reason("Vesk: " + read_refusal_text(r.dataset, r.file_space, why) + ".", false);
        return read_result::damaged;
    }
    const std::string name = hdf5_object_path(r.dataset, HDF5_PATH_SAID), file = hdf5_file_name_of(r.dataset);
    hdf5_refuse("Vesk: %s of %s cannot be read: %s.", name.c_str(), file.c_str(), library.c_str());
    return read_result::damaged;
}

// Chunks this process decodes, each once, straight into the values, in the
// dispatcher's scratch; a chunk whose header names a codec only a plugin
// decodes sends the read to the reading process.

read_result read_box_or_run_there(const route_read &r, chunk_scratch &scratch)
{
    const read_result got = read_box_of_chunks(r.dataset, *r.layout, r.file_space, scratch, dst_bytes(r), r.bytes);
    return got == read_result::elsewhere ? read_there(r) : got;
}

read_result read_box_or_frames_there(const route_read &r, chunk_scratch &scratch)
{
    if (H5Tget_size(r.memory_type) == r.layout->elem_size) {
        const read_result got =
            read_box_of_chunks(r.dataset, *r.layout, r.file_space, scratch, dst_bytes(r), r.bytes);
        if (got != read_result::not_so && got != read_result::elsewhere) return got;
    }
    return read_there(r);
}

read_result read_box_or_values_there(const route_read &r)
{
    const read_result got =
        read_decoded_box(r.dataset, *r.layout, r.memory_type, r.memory_space, r.file_space, r.dst);
    if (got == read_result::elsewhere && r.memory_space == H5S_ALL) return read_whole_selection_there(r);
    if (got == read_result::not_so) return read_checked_by_libhdf5(r, false);
    return got == read_result::done ? got : read_result::damaged;
}

}  // namespace

hid_t hdf5_whole_space(hid_t dataset, const chunk_layout &l)
{
    if (l.unopened.empty()) return hdf5_dataset_space(dataset);
    return l.rank >= 1 && l.rank <= H5S_MAX_RANK ? H5Screate_simple(l.rank, l.dims, nullptr) : hid_t(-1);
}

bool read_chunk_layout(hid_t dataset, hdf5_process process, chunk_layout *l)
{
    static const virtual_readers virt{hdf5_dataset_space, read_virtual_pieces};
    return read_storage_layout(dataset, process, l, virt);
}

read_result read_by_route(const route_read &r)
{
    if (!r.layout->unread_type.empty()) return refuse_unread_type(r);
    chunk_scratch &scratch = scratch_for(r.purpose);
    using a = route_action;
    switch (route_action_of(r.layout->route, r.purpose)) {
    case a::decline: return read_result::not_so;
    case a::plain_here: return read_plain(r);
    case a::box_or_run_there: return read_box_or_run_there(r, scratch);
    case a::box_or_frames_there: return read_box_or_frames_there(r, scratch);
    case a::box_or_values_there: return read_box_or_values_there(r);
    case a::runs: return read_runs(r);
    case a::there: return read_there(r);
    case a::libhdf5_checked: return read_checked_by_libhdf5(r, false);
    case a::libhdf5_checked_sources: return read_checked_by_libhdf5(r, true);
    }
    return read_result::damaged;
}

read_result read_ahead_chunk(hid_t dataset, const chunk_layout &layout, const hsize_t *chunk, void *dst)
{
    if (layout.route != read_route::chunks_here) return read_result::not_so;
    const read_result got =
        decode_one_chunk(dataset, layout, chunk, read_scratch, static_cast<unsigned char *>(dst), false);
    return done_or_damaged(got == read_result::done);
}

int sum_there(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t file_space,
              const hdf5_job_fold &fold, int32_t *out, size_t pixels)
{
    return sum_in_reading_process(dataset, layout, memory_type, file_space, fold, out, pixels);
}

route_read route_read_of(read_purpose purpose, hid_t dataset, const chunk_layout &layout, hid_t memory_type,
                         hid_t memory_space, hid_t file_space, void *dst, size_t bytes)
{
    route_read r;
    r.purpose = purpose;
    r.dataset = dataset;
    r.layout = &layout;
    r.memory_type = memory_type;
    r.memory_space = memory_space >= 0 ? memory_space : H5S_ALL;
    r.file_space = file_space >= 0 ? file_space : H5S_ALL;
    r.dst = dst;
    r.bytes = bytes;
    return r;
}

herr_t read_dataset_checked(hid_t dataset, const chunk_layout &layout, hid_t memory_type, hid_t memory_space,
                            hid_t file_space, void *buffer)
{
    const route_read r =
        route_read_of(read_purpose::values, dataset, layout, memory_type, memory_space, file_space, buffer, 0);
    return read_by_route(r) == read_result::done ? 0 : -1;
}

herr_t read_dataset_checked(hid_t dataset, hid_t memory_type, hid_t memory_space, hid_t file_space, void *buffer)
{
    chunk_layout l;
    read_chunk_layout(dataset, hdf5_this_process(), &l);
    return read_dataset_checked(dataset, l, memory_type, memory_space, file_space, buffer);
}
