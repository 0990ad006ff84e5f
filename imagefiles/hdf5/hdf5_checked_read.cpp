// The checked read of a data set's values: see hdf5_checked_read.h.
#include "imagefiles/hdf5/hdf5_checked_read.h"

#include "common/image_buffer.h"
#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_decode_filters.h"
#include "imagefiles/hdf5/hdf5_external_raw.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_read_pipelines.h"
#include "imagefiles/hdf5/hdf5_refusals.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The expectation of a virtual data set's reads that a
// virtual_sources_expected keeps while it lives (dataset -1: none).
struct kept_sources_expectation {
    hid_t dataset = -1;
    chunk_expectation e;
    held_sources *held = nullptr;
};
kept_sources_expectation kept_sources;

// libhdf5 (1.10.8) leaves some elements of a virtual data set's read as the
// buffer held them: those no mapping gives values to, when its mappings'
// counts (overlaps counted twice) reach the elements read, and an element
// of some irregular mappings read together with another frame. A read
// starts from the data set's fill value in the memory type (zeros where it
// has none), as the elements mapped nowhere are to read, so that it never
// returns what an earlier read left there and a sum is the sum of its
// frames read alone.
void fill_before_read(hid_t memory_type, hid_t memory_space, hid_t file_space, hid_t dataset, void *buffer)
{
    const hid_t counted = memory_space != H5S_ALL ? memory_space : file_space;
    hssize_t n = -1;
    if (counted == memory_space && memory_space != H5S_ALL) {
        // A memory space selects within its extent: the buffer spans the extent.
        n = H5Sget_simple_extent_npoints(memory_space);
    } else if (counted != H5S_ALL) {
        n = H5Sget_select_npoints(counted);
    } else {
        const h5_handle all(H5Dget_space(dataset));
        n = all.valid() ? H5Sget_simple_extent_npoints(all.get()) : -1;
    }
    const size_t size = H5Tget_size(memory_type);
    if (n <= 0 || size == 0) return;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    memset(out, 0, size_t(n) * size);
    std::vector<unsigned char> one(size, 0);
    const std::shared_ptr<const h5_handle> dcpl = dataset_creation(dataset);
    H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
    if (!dcpl || H5Pfill_value_defined(dcpl->get(), &defined) < 0 || defined == H5D_FILL_VALUE_UNDEFINED ||
        H5Pget_fill_value(dcpl->get(), memory_type, one.data()) < 0)
        return;
    if (std::all_of(one.begin(), one.end(), [](unsigned char b) { return b == 0; })) return;
    for (hssize_t k = 0; k < n; k++) memcpy(out + size_t(k) * size, one.data(), size);
}

}  // namespace

// The selection decoded by this process's chunk decoder (each chunk once,
// every step's length checked) and converted to the memory type where that
// is another number type: see hdf5_checked_read.h.
read_result read_decoded_box(hid_t ds, const chunk_layout &l, hid_t memory_type, hid_t memory_space,
                             hid_t file_space, void *buffer)
{
    uint64_t volume = 1;
    if (file_space == H5S_ALL) {
        for (int i = 0; i < l.rank; i++) volume *= l.dims[i];
    } else {
        const hssize_t points = H5Sget_select_npoints(file_space);
        if (points < 0) return read_result::not_so;
        volume = uint64_t(points);
    }
    // The memory side takes every value in the selection's order.
    if (memory_space == H5S_ALL) {
        if (file_space != H5S_ALL && H5Sget_select_type(file_space) != H5S_SEL_ALL) return read_result::not_so;
    } else if (H5Sget_select_type(memory_space) != H5S_SEL_ALL ||
               H5Sget_select_npoints(memory_space) != hssize_t(volume)) {
        return read_result::not_so;
    }
    const size_t msize = H5Tget_size(memory_type);
    const h5_handle stored(H5Dget_type(ds));
    if (!stored.valid() || msize == 0 || volume == 0 ||
        volume > (uint64_t(1) << 36) / std::max(msize, l.elem_size))
        return read_result::not_so;
    static thread_local chunk_scratch scratch;
    if (H5Tequal(stored.get(), memory_type) > 0)
        return read_box_of_chunks(ds, l, file_space, scratch, static_cast<unsigned char *>(buffer),
                                  size_t(volume) * msize);
    const H5T_class_t from = H5Tget_class(stored.get()), to = H5Tget_class(memory_type);
    if ((from != H5T_INTEGER && from != H5T_FLOAT) || (to != H5T_INTEGER && to != H5T_FLOAT))
        return read_result::not_so;
    byte_buffer values;
    if (!values.reserve(size_t(volume) * std::max(msize, l.elem_size))) return read_result::damaged;
    const read_result r =
        read_box_of_chunks(ds, l, file_space, scratch, values.data(), size_t(volume) * l.elem_size);
    if (r != read_result::done) return r;
    if (H5Tconvert(stored.get(), memory_type, size_t(volume), values.data(), nullptr, H5P_DEFAULT) < 0)
        return read_result::damaged;
    memcpy(buffer, values.data(), size_t(volume) * msize);
    return read_result::done;
}

herr_t read_by_libhdf5(hid_t dataset, const chunk_layout &l, bool virtual_sources, hid_t memory_type,
                       hid_t memory_space, hid_t file_space, void *buffer, std::string *library_words)
{
    // Every chunk is checked first, and every raw file of external storage
    // looked for; the filters of ours it calls know the chunks of the data
    // set, or of a virtual data set's sources.
    if (!chunks_come_out_whole(dataset, file_space, l) || !external_raw_files_found(dataset)) return -1;
    chunk_expectation e;
    held_sources own;  // the sources the walk opened, open through the read
    held_sources *held = &own;
    // A sum's batches: the sources were opened once for all its frames, and
    // are looked at for a change once, after its last batch (and after a
    // batch that fails, which a change may have made fail).
    const bool batch_of_sum = virtual_sources && kept_sources.dataset == dataset;
    if (batch_of_sum) {
        e = kept_sources.e;
        held = kept_sources.held;
    } else if (!expect_read_pipelines(dataset, l, virtual_sources, file_space, &e, held)) {
        return -1;
    }
    if (!virtual_sources) {
        herr_t r;
        {
            const chunks_expected_during read(e);
            r = H5Dread(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, buffer);
        }
        if (r < 0 && library_words) *library_words = hdf5_error_words();
        return r;
    }
    fill_before_read(memory_type, memory_space, file_space, dataset, buffer);
    std::string why;
    herr_t r;
    {
        const chunks_expected_during read(e);
        r = read_virtual_exactly(dataset, memory_type, memory_space, file_space, buffer, *held, &why);
    }
    // Values are only as good as the files they came from: a source written
    // anew while it was read gives parts of two versions, or none.
    const std::string changed = batch_of_sum && r >= 0 ? std::string() : held->changed_file();
    if (!changed.empty()) {
        hdf5_keep_source_change(
            "Vesk: " +
            read_refusal_text(dataset, file_space, source_refusal_text(source_fault::changed, changed)) + ".");
        return -1;
    }
    if (r < 0 && library_words) *library_words = why;
    return r;
}

virtual_sources_expected::virtual_sources_expected(hid_t dataset, const chunk_layout &l, hid_t file_space)
{
    chunk_expectation e;
    ok_ = expect_read_pipelines(dataset, l, true, file_space, &e, &held_);
    if (!ok_) return;
    kept_sources.dataset = dataset;
    kept_sources.e = e;
    kept_sources.held = &held_;
}

bool virtual_sources_expected::unchanged(hid_t dataset, hid_t file_space) const
{
    const std::string changed = held_.changed_file();
    if (changed.empty()) return true;
    hdf5_keep_source_change(
        "Vesk: " + read_refusal_text(dataset, file_space, source_refusal_text(source_fault::changed, changed)) +
        ".");
    return false;
}

virtual_sources_expected::~virtual_sources_expected()
{
    if (ok_) kept_sources = kept_sources_expectation();
}
