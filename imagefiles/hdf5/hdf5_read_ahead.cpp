// The HDF5 folder's entry for the read-ahead: see hdf5_read_ahead.h.
#include "imagefiles/hdf5/hdf5_read_ahead.h"

#include "common/safety.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_element_types.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_slabs.h"

#include <hdf5.h>

namespace {

// The data set holds one frame per chunk (whether decoded here its route
// tells, read_ahead_chunk).
bool frame_chunks(const chunk_layout &l, const hsize_t *dims)
{
    return l.rank == 3 && l.dims[0] == dims[0] && l.dims[1] == dims[1] && l.dims[2] == dims[2] &&
           l.chunk[0] == 1 && l.chunk[1] == dims[1] && l.chunk[2] == dims[2];
}

// The stored values widened to 32 bits, scaled and offset as the reader
// does for a single frame; on this thread, as the settings are the request's.
void widen(hdf5_element kind, const hdf5_ahead_request &q, const void *src, int32_t *out, int n)
{
    frame_fold how;
    how.scale = q.iscale;
    how.offset = q.offset;
    how.signed16 = q.signed16;
    how.spread = false;
    widen_frame(kind, how, out, nullptr, src, size_t(n), 0, 1);
}

bool read_ahead_dataset(hid_t file, const hdf5_ahead_request &q, byte_buffer &elements, pixel_buffer &pixels,
                        hdf5_ahead_frame *frame)
{
    h5_handle ds(h5_open_dataset(file, q.dataset, q.path));
    if (ds.get() < 0) return false;
    h5_handle space(hdf5_dataset_space(ds.get()));
    hsize_t dims[3] = {0, 0, 0};
    if (space.get() < 0 || H5Sget_simple_extent_ndims(space.get()) != 3 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 3)
        return false;
    size_t n = 0;
    if (q.slab < 0 || hsize_t(q.slab) >= dims[0] || dims[2] == 1 ||
        !checked_pixel_count(int64_t(dims[2]), int64_t(dims[1]), &n))
        return false;
    h5_handle stored(H5Dget_type(ds.get()));
    h5_handle native(stored.get() >= 0 ? H5Tget_native_type(stored.get(), H5T_DIR_ASCEND) : -1);
    if (native.get() < 0 || H5Tequal(stored.get(), native.get()) <= 0) return false;
    // The kinds a frame chunk holds here: no 64-bit values.
    hdf5_element kind = hdf5_element_of(native.get());
    if (kind == hdf5_element::i64 || kind == hdf5_element::u64 || kind == hdf5_element::f64)
        kind = hdf5_element::none;
    const size_t elem_size = hdf5_element_size(kind);
    if (!q.layout) return false;
    const chunk_layout &layout = *q.layout;
    if (kind == hdf5_element::none || !frame_chunks(layout, dims) || layout.elem_size != elem_size) return false;
    const size_t frame_bytes = n * elem_size;
    if (layout.chunk_bytes != frame_bytes) return false;
    // Plain 32-bit values are decoded straight into the pixels, as the reader does.
    const bool straight =
        (kind == hdf5_element::i32 || kind == hdf5_element::u32) && q.iscale == 1.0 && q.offset == 0;
    if ((!straight && !elements.reserve(frame_bytes)) || !pixels.reserve(n)) return false;
    unsigned char *into = straight ? reinterpret_cast<unsigned char *>(pixels.data()) : elements.data();
    const hsize_t offset[3] = {hsize_t(q.slab), 0, 0};
    // A damaged chunk is reported by the reader's own read at the step.
    if (read_ahead_chunk(ds.get(), layout, offset, into) != read_result::done) return false;
    if (!straight) widen(kind, q, elements.data(), pixels.data(), int(n));
    frame->width = int(dims[2]);
    frame->height = int(dims[1]);
    return true;
}

}  // namespace

// The frame through a handle of the worker's own (HDF5 shares the open file
// with the reader's); the file opened must be the reader's as its structure
// was read (its change time too: no probe reads it here), and the same
// before and after.
bool hdf5_read_ahead(const hdf5_ahead_request &q, byte_buffer &elements, pixel_buffer &pixels,
                     hdf5_ahead_frame *frame)
{
    if (!identity_of_path(q.path, &frame->identity) || !frame->identity.unchanged_since_read(q.opened))
        return false;
    quiet_hdf5_errors quiet;
    h5_handle file(hdf5_open_read_only(q.path));
    file_identity opened;
    if (file.get() < 0 || !hdf5_opened_identity(file.get(), &opened) || !opened.unchanged_since_read(q.opened))
        return false;
    if (!read_ahead_dataset(file.get(), q, elements, pixels, frame)) return false;
    file_identity after;
    return identity_of_path(q.path, &after) && after.same_contents(frame->identity);
}

void hdf5_read_ahead_prepare() { H5open(); }

hdf5_ahead_source hdf5_ahead_source_of(int64_t dataset, const chunk_layout &layout)
{
    hdf5_ahead_source source;
    source.dataset = hdf5_object_path(hid_t(dataset));
    // A path longer than any a detector writes is not read ahead.
    if (source.dataset.size() >= 1024) source.dataset.clear();
    if (source.dataset.empty()) return source;
    source.layout = std::make_shared<const chunk_layout>(layout);
    source.signed16 = hdf5_u16_read_as_signed();
    return source;
}
