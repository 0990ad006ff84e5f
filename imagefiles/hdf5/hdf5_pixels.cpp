// The values of an HDF5 data set: its type and shape, the frames a slab
// position selects, and the read. Chunks in filters this viewer decodes are
// read raw and decoded (hdf5_chunks.h) straight into buffers that only grow,
// which avoids HDF5's chunk cache and its copies; plain storage goes through
// H5Dread; anything else is read in the reading process.
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_route.h"

#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/ccp4_pack.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5/hdf5_element_types.h"
#include "imagefiles/hdf5/hdf5_job.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_pixelmap.h"
#include "imagefiles/hdf5/hdf5_read_steps.h"
#include "imagefiles/hdf5/hdf5_slabs.h"
#include "imagefiles/hdf5/hdf5_virtual.h"
#include "imagefiles/image_store.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <vector>

namespace {

// The reader's buffers, kept from one read to the next: the stored values of
// a frame (or of the few frames of a sum read at once) and the work of a
// rotation.
byte_buffer element_buffer, work_buffer;

// The stored values of the selection into dst (bytes of them, in the memory
// type), by the route decided when the data set was opened (read_by_route).
// 0, or -1 (reported); with sum_first (the first read of a sum's frames), 1
// when the whole sum goes to the reading process instead (sum_there).
int read_stored_values(hid_t ds, const chunk_layout &l, hid_t type, hid_t memory_space, hid_t file_space,
                       unsigned char *dst, size_t bytes, bool sum_first = false)
{
    route_read r = route_read_of(read_purpose::frames, ds, l, type, memory_space, file_space, dst, bytes);
    r.sum_first = sum_first;
    const read_result got = read_by_route(r);
    return got == read_result::done ? 0 : got == read_result::elsewhere && sum_first ? 1 : -1;
}

}  // namespace

namespace {

// A stored frame (or the first frames of a batch) folded into the image:
// frame k of `frames`, by the user's settings.
void fold_elements(hdf5_element kind, int32_t *out, double *acc, const void *src, size_t n, int k, int frames)
{
    frame_fold how;
    how.scale = pixel_iscale;
    how.offset = pixel_offset;
    how.sum = slab_combine_sum != 0;
    how.signed16 = hdf5_u16_read_as_signed();
    widen_frame(kind, how, out, acc, src, n, k, frames);
}

// The fold of a sum of `frames` frames as the user's settings say, for the
// reading process.
hdf5_job_fold fold_asked(int frames)
{
    hdf5_job_fold f;
    f.frames = uint64_t(frames);
    f.sum = slab_combine_sum != 0;
    f.signed16 = hdf5_u16_read_as_signed();
    f.swaps = (swap_bytes ? HDF5_JOB_SWAP_BYTES : 0u) | (swap_words ? HDF5_JOB_SWAP_WORDS : 0u) |
              (swap_dwords ? HDF5_JOB_SWAP_DWORDS : 0u);
    f.scale = pixel_iscale;
    f.offset = pixel_offset;
    return f;
}

// Pages for one read's work (the running sums of an average), given back to
// the system when they go, whatever their size.
struct scratch_pages {
    void *data = nullptr;
    size_t bytes = 0;
    explicit scratch_pages(size_t n) : bytes(n)
    {
        if (!n) return;
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = p == MAP_FAILED ? nullptr : p;
    }
    ~scratch_pages()
    {
        if (data) munmap(data, bytes);
    }
    scratch_pages(const scratch_pages &) = delete;
    scratch_pages &operator=(const scratch_pages &) = delete;
};

// The frames of a sum or average read a few at a time (those of one chunk)
// into one frame-sized element buffer and folded one by one into out: the
// memory of a few frames whatever their number, and no limit but the
// file's. Frames the reading process reads are all read and folded there,
// in one job, and come back as one frame. file_space selects the frames
// along its first dimension (3-D) or its second (4-D). 0, or a negative
// status (reported when it is memory).
int read_frames_folded(hid_t ds, const chunk_layout &l, hid_t file_space, hdf5_element kind, size_t n, int frames,
                       int32_t *out)
{
    const int rank = H5Sget_simple_extent_ndims(file_space);
    hsize_t start[4], end[4];
    if (rank < 3 || rank > 4 || H5Sget_select_bounds(file_space, start, end) < 0) return -1;
    const int fd = rank - 3;
    if (end[fd] - start[fd] + 1 != hsize_t(frames)) return -1;
    const size_t esize = hdf5_element_size(kind);
    const size_t frame_bytes = n * esize;
    const hsize_t chunk_frames = hsize_t(sum_batch_frames(l, rank, fd));
    const int batch_max = int(chunk_frames);
    const bool average = !slab_combine_sum;
    const bool scaled = pixel_iscale != 1.0 || pixel_offset != 0;
    const bool swapped = swap_bytes || swap_words || swap_dwords;
    // A plain 32-bit sum takes its first frame as it is: straight into the image.
    const bool first_straight =
        !average && !scaled && !swapped && (kind == hdf5_element::i32 || kind == hdf5_element::u32);
    scratch_pages sums(average ? n * sizeof(double) : 0);
    if (!element_buffer.reserve_with_room(frame_bytes * size_t(batch_max)) || (average && !sums.data)) {
        post_formatted(kind == hdf5_element::i16 ? "1 not enough memory: %ld bytes."
                                                 : "not enough memory: %ld bytes.",
                       long(frame_bytes * size_t(batch_max) + (average ? n * sizeof(double) : 0)));
        return -1;
    }
    double *acc = static_cast<double *>(sums.data);
    for (int k = 0; k < frames;) {
        const hsize_t at = start[fd] + hsize_t(k);
        const int b = int(std::min<hsize_t>(hsize_t(frames - k), chunk_frames - at % chunk_frames));
        hsize_t bstart[4], bcount[4];
        for (int i = 0; i < rank; i++) {
            bstart[i] = start[i];
            bcount[i] = end[i] - start[i] + 1;
        }
        bstart[fd] = at;
        bcount[fd] = hsize_t(b);
        const hsize_t mem_dims[3] = {hsize_t(b), bcount[rank - 2], bcount[rank - 1]};
        const h5_handle space(H5Scopy(file_space));
        const h5_handle mem(H5Screate_simple(3, mem_dims, nullptr));
        const bool straight = k == 0 && b == 1 && first_straight;
        unsigned char *dst = straight ? reinterpret_cast<unsigned char *>(out) : element_buffer.data();
        int status = -1;
        if (space.valid() && mem.valid() &&
            H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, bstart, nullptr, bcount, nullptr) >= 0)
            status = read_stored_values(ds, l, hdf5_element_memory_type(kind), mem.get(), space.get(), dst,
                                        frame_bytes * size_t(b), k == 0);
        // Frames the reading process reads: all of them there, in one job.
        if (status == 1)
            return sum_there(ds, l, hdf5_element_memory_type(kind), file_space, fold_asked(frames), out, n);
        if (status < 0) return status;
        if (!straight) {
            apply_swap_options(dst, frame_bytes * size_t(b));
            for (int j = 0; j < b; j++)
                fold_elements(kind, out, acc, dst + size_t(j) * frame_bytes, n, k + j, frames);
        }
        k += b;
    }
    return 0;
}

// A sum's element buffer goes back once it holds more than one frame: only
// a single frame's stays for the next read.
void keep_one_frame_of_elements(size_t frame_bytes)
{
    if (element_buffer.capacity() <= frame_bytes + frame_bytes / 8) return;
    element_buffer.release();
    // The allocator keeps a large block's pages once its threshold has
    // grown: they go back to the system now.
    malloc_trim(0);
}

}  // namespace

bool hdf5_u16_read_as_signed() { return hdf5_kept.signed16 && no_dectris_kludge == 0; }

int h5_read_converted(hid_t ds, const chunk_layout &l, hid_t native_type, hid_t memory_space, hid_t file_space,
                      int32_t *out)
{
    hsize_t dims[H5S_MAX_RANK];
    int rank = -1;
    if (memory_space >= 0) rank = H5Sget_simple_extent_dims(memory_space, dims, nullptr);
    if (rank < 1) {
        const h5_handle own_space(hdf5_whole_space(ds, l));
        rank = own_space.valid() ? H5Sget_simple_extent_dims(own_space.get(), dims, nullptr) : -1;
    }
    if (rank < 2 || rank > 3) {
        fprintf(stderr, "Error: can not convert a %d-dimensional selection\n", rank);
        return -1;
    }
    for (int i = 0; i < rank; i++)
        if (dims[i] == 0 || dims[i] > hsize_t(MAX_IMAGE_PIXELS)) return -1;
    size_t n = 0;
    int frames = 1;
    if (rank == 2) {
        if (!checked_pixel_count(int64_t(dims[1]), int64_t(dims[0]), &n)) return -1;
    } else if (dims[2] == 1) {
        if (!checked_pixel_count(int64_t(dims[1]), int64_t(dims[0]), &n)) return -1;
        if (slab_thickness > 1) {
            fprintf(stderr, "Warning: dims[2]: %d Slab Thick: %d\n", 1, slab_thickness);
            slab_thickness = 1;
        }
        frames = 1;
    } else {
        if (!checked_pixel_count(int64_t(dims[2]), int64_t(dims[1]), &n)) return -1;
        if (dims[0] < hsize_t(slab_thickness)) {
            fprintf(stderr, "Warning: dims[0]: %d Slab Thick: %d\n", int(dims[0]), slab_thickness);
            slab_thickness = int(dims[0]);
        }
        frames = int(dims[0]);
    }
    if (frames < 1) frames = 1;
    const hdf5_element kind = native_type >= 0 ? hdf5_element_of(native_type) : hdf5_element::none;
    if (kind == hdf5_element::none) {
        fprintf(stderr, "Error: Unknown type: %d\n", int(native_type));
        return -1;
    }
    const size_t esize = hdf5_element_size(kind);
    if (frames > 1) {
        // Without a selection the frames are the whole data set's.
        const h5_handle whole(file_space >= 0 ? -1 : hdf5_whole_space(ds, l));
        const int status =
            read_frames_folded(ds, l, file_space >= 0 ? file_space : whole.get(), kind, n, frames, out);
        keep_one_frame_of_elements(n * esize);
        return status;
    }
    const size_t bytes = checked_bytes(int64_t(n), esize);
    const bool plain = pixel_iscale == 1.0 && pixel_offset == 0 && !swap_bytes && !swap_words && !swap_dwords;
    const bool straight = plain && (kind == hdf5_element::i32 || kind == hdf5_element::u32);
    if (bytes == 0 || (!straight && !element_buffer.reserve_with_room(bytes))) {
        post_formatted(kind == hdf5_element::i16 ? "1 not enough memory: %ld bytes."
                                                 : "not enough memory: %ld bytes.",
                       long(n * esize));
        return -1;
    }
    // A plain 32-bit frame is decoded straight into the image; anything else
    // into the element buffer and then converted.
    unsigned char *dst = straight ? reinterpret_cast<unsigned char *>(out) : element_buffer.data();
    if (read_stored_values(ds, l, hdf5_element_memory_type(kind), memory_space, file_space, dst, bytes) < 0)
        return -1;
    if (straight) return 0;
    apply_swap_options(element_buffer.data(), bytes);
    fold_elements(kind, out, nullptr, element_buffer.data(), n, 0, 1);
    return 0;
}

namespace {

// The message of a failed read of the pixels, which names the element type.
void report_read_error(hid_t native_type, int status, const char *name)
{
    static const struct {
        hid_t t;
        const char *fmt;
    } messages[] = {
        {H5T_NATIVE_SCHAR, "7read error %d on %s\n"}, {H5T_NATIVE_UCHAR, "8read error %d on %s\n"},
        {H5T_NATIVE_SHORT, "9read error %d on %s\n"}, {H5T_NATIVE_USHORT, "10read error %d on %s\n"},
        {H5T_NATIVE_INT, "11read error %d on %s\n"},  {H5T_NATIVE_UINT, "12read error %d on %s\n"},
        {H5T_NATIVE_LONG, "0read error %d on %s\n"},  {H5T_NATIVE_ULONG, "1read error %d on %s\n"},
        {H5T_NATIVE_LLONG, "2read error %d on %s\n"}, {H5T_NATIVE_ULLONG, "3read error %d on %s\n"},
        {H5T_NATIVE_FLOAT, "4read error %d on %s\n"}, {H5T_NATIVE_DOUBLE, "5read error %d on %s\n"},
    };
    // A failure whose reason is known (a data file of a virtual data set
    // missing, a filter not available, a damaged chunk) is said by that
    // reason in the message area, as a missing data file behind an external
    // link is, not by the library's status. A reason found on the way was
    // said on standard error where it was found, and the status line stays
    // there beside it; a refused frame of a virtual data set is said once,
    // by its reason alone. Autoload's retries and the steps through the
    // frames of the file on screen say it on standard error only.
    const hdf5_reason &why = hdf5_read_reason();
    const bool reason_said = !why.text.empty() && why.said;
    if (!why.text.empty() && !why.said) {
        hdf5_report_reason();
        return;
    }
    for (const auto &m : messages)
        if (H5Tequal(native_type, m.t) > 0) {
            // A step through the frames of the file on screen names the
            // damaged frame in the message area itself.
            if (frames_step_reading || reason_said)
                fprintf(stderr, m.fmt, status, name);
            else
                post_formatted(m.fmt, status, name);
            break;
        }
    hdf5_report_reason();
}

// With a pixel map the image is remapped onto the map's grid: its size
// (into out_w, out_h) and whether the values go through the map. -1 when the
// map cannot be used.
int pixel_map_output(int width, int height, bool ccp4, int *out_w, int *out_h, bool *remap)
{
    if (!pixel_map_path[0]) return 1;
    if (pixel_map_type == 20) {
        if (width != pixel_map_width || height != pixel_map_height)
            fprintf(stderr, "Warning: Image size: %d x %d, Geom size: %d x %d\n", width, height, pixel_map_width,
                    pixel_map_height);
        if (!pixel_map_index_built || pixel_size == 0.0 ||
            std::fabs(pixel_size - pixel_map_index_pixel_size) > 1e-6) {
            pixel_map_index_built = 0;
            if (build_pixelmap_index(pixel_map_x, pixel_map_y, pixel_map_height, pixel_map_width,
                                     pixel_size / 1000.0) < 0)
                return -1;  // a map too large is a failed read, not an empty image
            pixel_map_index_built = 1;
            pixel_map_index_pixel_size = pixel_size;
        }
        if (!pixel_map_index || pixel_map_out_width < 1 || pixel_map_out_height < 1) return -1;
        *out_w = pixel_map_out_width;
        *out_h = pixel_map_out_height;
        *remap = !ccp4;
    } else {
        fprintf(stderr, "CrystFEL format no longer supported.\n");
    }
    return 1;
}

// Where the values are read to: the record, or with a pixel map the work
// buffer (cleared to -1) that the map then picks from. Null when there is no
// memory (reported).
int32_t *pixel_target(image_record *rec, bool remap, size_t out_pixels, size_t image_pixels)
{
    if (!remap) return rec->data;
    const size_t map_pixels = size_t(pixel_map_width) * size_t(pixel_map_height);
    const size_t work = std::max(std::max(map_pixels, out_pixels), image_pixels);
    if (!work_buffer.reserve_with_room(work * sizeof(int32_t))) {
        post_formatted("not enough memory: %d bytes.", saturate_to_int32(double(work) * 4.0));
        return nullptr;
    }
    int32_t *target = reinterpret_cast<int32_t *>(work_buffer.data());
    for (size_t i = 0; i < work; i++) target[i] = -1;
    return target;
}

// The opaque bytes of a packed PILATUS 6M frame, decoded into out. 1, or -1.
int read_packed_dataset(const read_handles &h, const dataset_shape &d, int32_t *out, size_t out_pixels)
{
    if (H5Tget_size(h.native_type.get()) != 1 || d.dims[0] < 1 || d.dims[0] > hsize_t(MAX_IMAGE_PIXELS) * 4) {
        hdf5_refuse("Vesk: opaque data set of %llu bytes is not a packed image",
                    static_cast<unsigned long long>(d.dims[0]));
        return -1;
    }
    std::vector<unsigned char> packed(static_cast<size_t>(d.dims[0]));
    if (read_stored_values(h.dataset.get(), h.layout, h.native_type.get(), -1, -1, packed.data(), packed.size()) <
        0)
        return -1;
    if (unpack_ccp4_buffer(packed.data(), packed.size(), 2463, 2527, out, out_pixels) < 0) return -1;
    return 1;
}

}  // namespace

// ---- The dataset: its type and its shape --------------------------------------------

// Opens the chosen dataset and its types: the stored type must be a number
// (or compound or opaque, told apart by the caller). 1, or -1 (reported).
int hdf5_open_pixel_dataset(const hdf5_kept_file &file, read_handles &h, bool *compound, bool *opaque)
{
    const chosen_dataset chosen = hdf5_choose(file);
    h.dataset.reset(chosen.dataset);
    const described_virtual *described = chosen.described;
    if (!h.dataset.valid() && !described) {
        hdf5_refuse("Vesk: can not open HDF5 dataset.");
        return -1;
    }
    h.stored_type.reset(described ? described_type(*described) : H5Dget_type(h.dataset.get()));
    h.native_type.reset(h.stored_type.valid() ? H5Tget_native_type(h.stored_type.get(), H5T_DIR_ASCEND) : -1);
    if (!h.stored_type.valid() || !h.native_type.valid()) {
        hdf5_refuse("Warning: Unknown type.");
        return -1;
    }
    if (H5Tget_class(h.stored_type.get()) == H5T_STRING) {
        hdf5_refuse("Warning: Vesk can not read H5T_STRING data.");
        return -1;
    }
    const H5T_class_t native_class = H5Tget_class(h.native_type.get());
    *compound = native_class == H5T_COMPOUND;
    *opaque = native_class == H5T_OPAQUE;
    if (!*compound && !*opaque && hdf5_element_of(h.native_type.get()) == hdf5_element::none) {
        hdf5_refuse("Warning: Unknown type.");
        return -1;
    }
    // Where its values are read is decided here, once; a described one's
    // was decided by the structure probe.
    if (described && !described_storage_layout(*described, &h.layout)) {
        hdf5_refuse("Warning: Unknown type.");
        return -1;
    }
    if (!described) read_chunk_layout(h.dataset.get(), hdf5_process::viewer, &h.layout);
    // The reads of a data set left unopened are given its file.
    h.values_of = described ? file.id.get() : h.dataset.get();
    return 1;
}

// A 2-D image, a 3-D stack (or a 2-D image with a last dimension of 1), a
// 4-D stack of stacks, or packed bytes; total_slabs counts the frames.
// 1, or -1 (reported).
int hdf5_read_dataset_shape(read_handles &h, bool opaque, dataset_shape *d)
{
    h.file_space.reset(hdf5_whole_space(h.values_of, h.layout));
    const hsize_t *dims = d->dims;
    d->rank = h.file_space.valid() ? H5Sget_simple_extent_dims(h.file_space.get(), d->dims, nullptr) : -1;
    for (int i = 0; i < d->rank; i++)
        if (dims[i] > hsize_t(INT_MAX)) {
            hdf5_refuse("Vesk: HDF5 dataset dimension %d is too large: %llu", i,
                        static_cast<unsigned long long>(dims[i]));
            return -1;
        }
    total_slabs = 1;
    if (d->rank == 2 || (d->rank == 3 && dims[2] == 1)) {
        d->width = int64_t(dims[1]);
        d->height = int64_t(dims[0]);
    } else if (d->rank == 3) {
        total_slabs = int(dims[0]);
        if (dims[0] == 1) {
            // A thickness asked with "slabs" is lowered to the one frame
            // first: the Slabs field shows that.
            take_slabs_within_file();
            take_slab_from_end();
            read_the_only_frame();
        }
        d->width = int64_t(dims[2]);
        d->height = int64_t(dims[1]);
        d->select = true;
    } else if (d->rank == 4) {
        total_slabs = int(dims[1]);
        fprintf(stderr, "Dimensions: %d x %d x %d x %d\n", int(dims[0]), int(dims[1]), int(dims[2]), int(dims[3]));
        d->width = int64_t(dims[3]);
        d->height = int64_t(dims[2]);
        d->select = true;
    } else if (d->rank == 1 && opaque) {
        fprintf(stderr, "Read Opaque data here. %d bytes\n", int(dims[0]));
        d->width = 2463;
        d->height = 2527;
        d->ccp4 = true;
    } else {
        hdf5_refuse("Dataset is not two-dimensional");
        hdf5_refuse("Vesk: HDF5 dataset is %d dimensional.", d->rank);
        return -1;
    }
    return 1;
}

namespace {

// Why a good file is not read goes where the user looks: the message area,
// once for each request of autoload (its retries of the same counter, every
// two seconds, say it on standard error only).
void refuse_slabs(const char *format, ...) __attribute__((format(printf, 1, 2)));
void refuse_slabs(const char *format, ...)
{
    char text[MESSAGE_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vformat_bounded(text, sizeof text, format, ap);
    va_end(ap);
    if (autoload_retrying)
        fprintf(stderr, "%s\n", text);
    else
        post_message(text);
}

// Frames asked past the end of a virtual data set whose sources a pattern
// names: the extent libhdf5 gives ends where a block's file is missing, cut
// or no regular file, and the refusal names that file.
void say_where_frames_stop(const read_handles &h, int rank)
{
    // (A data set left unopened names no pattern's blocks.)
    if (rank != 3 || current_slab < 0 || h.layout.route == read_route::plain_here || !h.dataset.valid()) return;
    const std::string why = virtual_pattern_stop(h.dataset.get());
    if (why.empty()) return;
    const std::string name = hdf5_object_path(h.dataset.get(), HDF5_PATH_SAID);
    const std::string holder = hdf5_file_name_of(h.dataset.get());
    const long long first = (long long)current_slab + 1,
                    last = (long long)current_slab + std::max(slab_thickness, 1);
    if (first == last)
        refuse_slabs("Vesk: frame %lld of %s in %s cannot be read: %s.", first, name.c_str(), holder.c_str(),
                     why.c_str());
    else
        refuse_slabs("Vesk: frames %lld-%lld of %s in %s cannot be read: %s.", first, last, name.c_str(),
                     holder.c_str(), why.c_str());
}

}  // namespace

// The frames of a stack that the slab position names: checked against the
// file's count, announced, and selected in the file's space with a memory
// space of their own. -1 when the position does not fit the file.
int hdf5_select_slabs(read_handles &h, int rank, const hsize_t *dims)
{
    take_slabs_within_file();
    take_slab_from_end();
    if (current_slab < 0 || current_slab >= total_slabs) {
        refuse_slabs("WARNING: Bad slab value. Range is %d - %d", 1, total_slabs);
        say_where_frames_stop(h, rank);
        return -1;
    }
    if (slab_thickness < 1 || slab_thickness > total_slabs) {
        refuse_slabs("WARNING: Bad slab thickness. Range is %d - %d", 1, total_slabs);
        return -1;
    }
    if (int64_t(current_slab) + slab_thickness > total_slabs) {
        refuse_slabs("WARNING: current_slab + slab_thickness > total_slabs");
        say_where_frames_stop(h, rank);
        return -1;
    }
    if (slab_thickness == 1)
        post_formatted("Reading slab %d of %d", current_slab + 1, total_slabs);
    else
        post_formatted("Reading slabs %d-%d of %d", current_slab + 1, current_slab + slab_thickness, total_slabs);
    const hsize_t t = hsize_t(slab_thickness), c = hsize_t(current_slab);
    if (rank == 3) {
        const hsize_t start[3] = {c, 0, 0}, count[3] = {t, dims[1], dims[2]};
        H5Sselect_hyperslab(h.file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
        h.memory_space.reset(H5Screate_simple(3, count, nullptr));
    } else {
        const hsize_t start[4] = {0, c, 0, 0}, count[4] = {1, t, dims[2], dims[3]};
        H5Sselect_hyperslab(h.file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hsize_t mem[3] = {t, dims[2], dims[3]};
        h.memory_space.reset(H5Screate_simple(3, mem, nullptr));
    }
    return h.memory_space.valid() ? 1 : -1;
}

// ---- The pixels ---------------------------------------------------------------------------

// The values into the record's out_w x out_h pixels, through the pixel map
// when it remaps them. 1, or -1.
int hdf5_read_pixels(const char *name, image_record *rec, const read_handles &h, const dataset_shape &d,
                     bool compound, size_t image_pixels)
{
    // Output size: the image's, or the remapped grid of a pixel map.
    int out_w = int(d.width), out_h = int(d.height);
    bool remap = false;
    if (pixel_map_output(int(d.width), int(d.height), d.ccp4, &out_w, &out_h, &remap) != 1) return -1;
    size_t out_pixels = 0;
    if (!checked_pixel_count(out_w, out_h, &out_pixels)) {
        hdf5_refuse("Vesk: file %s is %d x %d pixels.", name, out_w, out_h);
        return -1;
    }
    rec->total_pixels_x = out_w;
    rec->total_pixels_y = out_h;
    // A frame read ahead is handed over before the record's buffer is grown:
    // the read then needs no buffer besides its own.
    if (check_record_pixels(rec, out_w, out_h, "marimage == mar2\n", "Vesk") != 1) return -1;
    const bool taken = !compound && !d.ccp4 && !remap && d.select && d.rank == 3 && h.dataset.valid() &&
                       take_prefetched_hdf5_frame(name, h.dataset.get(), h.layout, out_w, out_h, rec);
    if (prepare_record_pixels(rec, out_w, out_h, out_pixels, nullptr, "Vesk") != 1) return -1;

    int32_t *target = pixel_target(rec, remap, out_pixels, image_pixels);
    if (!target) return -1;
    if (compound) {
        hdf5_refuse("Warning: Can't read H5T_COMPOUND data type.");
        return -1;
    }
    if (d.ccp4) {
        if (read_packed_dataset(h, d, rec->data, out_pixels) != 1) return -1;
    } else if (taken) {
        // The frame was read ahead while the one before it was shown.
    } else {
        // What failed before this read (a candidate data set passed over)
        // is no reason of its failure. A file written anew while it was
        // read (a data file a writer re-creates) is read again, a few times,
        // each time as a read of its own: the values kept are those of one
        // whole version of every file.
        int status = -1;
        for (int attempt = 0; attempt < HDF5_READS_WHILE_SOURCES_CHANGE; attempt++) {
            if (attempt > 0) hdf5_look_for_places_anew();
            hdf5_forget_reason();
            status = h5_read_converted(h.values_of, h.layout, h.native_type.get(), h.memory_space.get(),
                                       h.file_space.get(), target);
            if (status >= 0 || !hdf5_read_reason().source_changed) break;
        }
        if (status < 0) {
            report_read_error(h.native_type.get(), status, name);
            return -1;
        }
    }
    if (remap) {
        const size_t cells = size_t(out_w) * size_t(out_h);
        for (size_t i = 0; i < cells; i++)
            rec->data[i] = pixel_map_index[i] == -1 ? -1 : target[pixel_map_index[i]];
    }
    return 1;
}
