// Values of data sets the viewer does not decode itself (a plugin's filter,
// SZIP, N-bit, scale-offset, virtual data sets, external raw files, another
// byte order) are read in the reading process, where a crash or a hang is a
// failed read: chunks through the one chunk decoder, each step run through
// libhdf5's filter function for it, everything else by libhdf5 after every
// chunk passed the checks of chunks_come_out_whole. The viewer takes back
// exactly the bytes it asked for.
#include "imagefiles/hdf5/hdf5_isolated_read.h"

#include "common/helpers.h"
#include "common/safety.h"
#include "imagefiles/child_read.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_checked_read.h"
#include "imagefiles/hdf5/hdf5_element_types.h"
#include "imagefiles/hdf5/hdf5_job.h"
#include "imagefiles/hdf5/hdf5_layout.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_opened_files.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_process.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_slabs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ISOLATED_READ_MAGIC = 0x68357264;  // "h5rd"
constexpr int ISOLATED_READ_TIMEOUT_MS = 20000;
// A sum's job may use the processor for the time its batches of frames had
// as one job each, up to this; a worker that stalls is still stopped after
// a read's time (isolated_job::blocked_ms).
constexpr int SUM_TIMEOUT_MOST_MS = 30 * 60 * 1000;

// The processor time a virtual data set's job is given for each of its
// mappings, beside its frames': the job checks the sources each touches (a
// frame of thousands of module or row files opens each, as libhdf5's read
// does after it). Some 2 ms a source on a quiet machine; a loaded one's
// file opens cost the processor several times that (5,000 row files: 11 s
// alone, over 45 s among a suite's parallel tests).
constexpr uint64_t VIRTUAL_MAPPING_MS = 20;

struct isolated_read_result {
    uint32_t magic = 0;
    uint32_t ok = 0;
    uint64_t bytes = 0;
    char reason[1024] = {};  // why it failed, as the reading process found it first
    uint32_t said = 0;       // 1: the reading process said it on standard error already
    uint32_t fault = 0;      // its kind (source_fault) and cause, apart (hdf5_reason)
    char cause[1024] = {};
};
static_assert(sizeof(isolated_read_result) <= ISOLATED_RESULT_SIZE, "the result area holds the result");

}  // namespace

int hdf5_read_time_ms(uint64_t frames, uint64_t mappings, int64_t file_bytes)
{
    const uint64_t batches = std::max<uint64_t>((frames + SUM_BATCH_FRAMES - 1) / SUM_BATCH_FRAMES, 1);
    const uint64_t most = uint64_t(SUM_TIMEOUT_MOST_MS);
    if (batches >= most / ISOLATED_READ_TIMEOUT_MS || mappings >= most / VIRTUAL_MAPPING_MS) return int(most);
    const uint64_t decode = mappings > 0 ? uint64_t(hdf5_structure_time_ms(file_bytes) - HDF5_STRUCTURE_MS) : 0;
    return int(std::min(most, batches * ISOLATED_READ_TIMEOUT_MS + mappings * VIRTUAL_MAPPING_MS + decode));
}

namespace {

// The job of read_in_reading_process, with the fold of a sum or none.
int read_job(hid_t ds, const chunk_layout &layout, hid_t type, hid_t file_space, const hdf5_job_fold &fold,
             unsigned char *dst, size_t bytes)
{
    hsize_t dims[H5S_MAX_RANK], start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    int rank = -1;
    {
        const h5_handle space(hdf5_whole_space(ds, layout));
        rank = space.valid() ? H5Sget_simple_extent_dims(space.get(), dims, nullptr) : -1;
    }
    if (rank < 1 || rank > 4) return -1;
    if (file_space == H5S_ALL) {
        for (int i = 0; i < rank; i++) {
            start[i] = 0;
            end[i] = dims[i] ? dims[i] - 1 : 0;
        }
    } else if (H5Sget_select_bounds(file_space, start, end) < 0) {
        return -1;
    }
    const bool unopened = !layout.unopened.empty();
    const std::string file = hdf5_file_name_of(ds), path = unopened ? layout.unopened : hdf5_object_path(ds);
    if (file.empty() || path.empty()) return -1;
    const int type_index = hdf5_element_index(type);
    // The data set's own type is the only other the reading process knows
    // (one left unopened is read as numbers only).
    if (type_index == HDF5_ELEMENT_TYPES && unopened) {
        hdf5_refuse("Vesk: %s of %s is read only in the reading process, as numbers.", path.c_str(), file.c_str());
        return -1;
    }
    if (type_index == HDF5_ELEMENT_TYPES) {
        const h5_handle stored(H5Dget_type(ds));
        const h5_handle native(stored.valid() ? H5Tget_native_type(stored.get(), H5T_DIR_ASCEND) : -1);
        const hid_t n = native.get();
        const bool own = native.valid() && H5Tequal(n, type) > 0 && H5Tis_variable_str(n) <= 0 &&
                         H5Tdetect_class(n, H5T_VLEN) <= 0;
        if (!own) {
            hdf5_refuse("Vesk: %s of %s is read only in the reading process, as numbers.", path.c_str(),
                        file.c_str());
            return -1;
        }
    }
    // The job: the file as the viewer opened it (its device and inode, and
    // the path it was opened by, its folder resolved then), so that the
    // reading process reads that file or none, by that path (a "latest" link
    // re-pointed since leads nowhere new); the type, the box and its bytes;
    // the data set's path.
    hdf5_job_request request;
    request.claimed = hdf5_opened_identity(ds, &request.file);
    request.path = hdf5_opened_path(ds);
    request.type_index = type_index;
    request.rank = rank;
    request.bytes = bytes;
    for (int i = 0; i < rank; i++) {
        request.start[i] = start[i];
        request.size[i] = end[i] - start[i] + 1;
    }
    request.dataset = path;
    request.fold = fold;
    const std::string text = hdf5_job_text(request);
    isolated_job job;
    job.kind = isolated_kind::hdf5_read;
    job.name = file.c_str();
    job.text = text.c_str();
    // A file held in memory (read through a decompression command) goes
    // along with the job.
    const hdf5_kept_file &kept = hdf5_kept;
    std::string user_name;
    if (kept.image_length > 0 && kept.id.valid() && hdf5_file_name_of(kept.id.get()) == file) {
        job.input = kept.image.data();
        job.input_length = kept.image_length;
        // Its links' files are looked for beside the user's file.
        user_name = kept.name;
        job.name = user_name.c_str();
    }
    const int64_t file_bytes = job.input_length > 0 ? int64_t(job.input_length) : request.file.size;
    job.timeout_ms =
        hdf5_read_time_ms(fold.frames, layout.virtual_mappings, file_bytes);  // shortened by the tests
    job.blocked_ms = ISOLATED_READ_TIMEOUT_MS;
    isolated_answer answer;
    if (!run_isolated(job, &answer)) {
        hdf5_refuse("Vesk: no reading process for %s of %s.", path.c_str(), file.c_str());
        return -1;
    }
    // Said as every job of the reading process says how it ended.
    if (!answer.ended_well) {
        hdf5_refuse("Vesk: %s.", isolated_failure_text(answer, "HDF5", path + " of " + file).c_str());
        return -1;
    }
    isolated_read_result r;
    if (!isolated_result(&r, sizeof r) || r.magic != ISOLATED_READ_MAGIC || !r.ok) {
        // The reading process said why where it found it; its reason is the read's.
        r.reason[sizeof r.reason - 1] = '\0';
        r.cause[sizeof r.cause - 1] = '\0';
        const bool known_fault = r.fault <= uint32_t(source_fault::changed);
        if (r.magic == ISOLATED_READ_MAGIC && r.reason[0] && r.cause[0] && known_fault)
            hdf5_keep_cause(r.reason, r.said != 0, source_fault(r.fault), r.cause);
        else if (r.magic == ISOLATED_READ_MAGIC && r.reason[0])
            hdf5_keep_reason(r.reason, r.said != 0);
        else
            hdf5_refuse("Vesk: HDF5 could not read %s of %s.", path.c_str(), file.c_str());
        return -1;
    }
    if (r.bytes != bytes || !isolated_payload(dst, bytes)) {
        hdf5_refuse("Vesk: the reading process gave %" PRIu64 " bytes of %s of %s for %zu.", r.bytes, path.c_str(),
                    file.c_str(), bytes);
        return -1;
    }
    return 0;
}

}  // namespace

int read_in_reading_process(hid_t ds, const chunk_layout &layout, hid_t type, hid_t file_space, unsigned char *dst,
                            size_t bytes)
{
    return read_job(ds, layout, type, file_space, hdf5_job_fold(), dst, bytes);
}

int sum_in_reading_process(hid_t ds, const chunk_layout &layout, hid_t type, hid_t file_space,
                           const hdf5_job_fold &fold, int32_t *out, size_t pixels)
{
    if (fold.frames < 1 || hdf5_element_index(type) >= HDF5_ELEMENT_TYPES || pixels > SIZE_MAX / sizeof *out)
        return -1;
    return read_job(ds, layout, type, file_space, fold, reinterpret_cast<unsigned char *>(out),
                    pixels * sizeof *out);
}

namespace {

hid_t open_isolated_file(const isolated_work_job &job, const hdf5_job_request &q,
                         std::vector<unsigned char> &image)
{
    if (job.input_length) {
        // The payload will overwrite the shared input: the file is read from
        // a copy of its own.
        image.assign(job.input, job.input + job.input_length);
        return hdf5_open_memory_image(image.data(), image.size());
    }
    // By a name, so that libhdf5 finds its virtual data sets' sources and
    // its links' files beside it: the path the viewer opened its file by,
    // its folder resolved then; the file the viewer opened, or none.
    bool changed = false;
    const hid_t file = hdf5_open_by_name(job.name, q.path.c_str(), q.claimed ? q.file : file_identity(), &changed);
    if (changed)
        hdf5_refuse("Vesk: %s is no longer the file being read: its name was given to another file.", job.name);
    return file;
}

// The stored bytes of a batch exchanged as the viewer's options ask, in
// their order, before the fold.
void swap_as_asked(unsigned swaps, unsigned char *data, size_t bytes)
{
    apply_byte_exchanges((swaps & HDF5_JOB_SWAP_BYTES) != 0, (swaps & HDF5_JOB_SWAP_WORDS) != 0,
                         (swaps & HDF5_JOB_SWAP_DWORDS) != 0, data, bytes);
}

// The frames of the box folded into the payload, one frame of 32-bit
// values, a batch of them (those of one chunk) read at a time into a buffer
// of that many frames: the viewer's fold of a sum (hdf5_pixels.cpp) done
// where the frames are read, with one open of the file and its sources.
// True when the payload holds the fold; *got its bytes.
bool isolated_sum_values(hid_t ds, const chunk_layout &layout, hid_t type, hid_t fspace, const hdf5_job_request &q,
                         uint64_t *got)
{
    const hdf5_element kind = hdf5_element_of(type);
    const int rank = q.rank, fd = rank - 3;
    const int frames = int(q.fold.frames);
    // The frames along one dimension, one at a time along any before it.
    if (kind == hdf5_element::none || rank < 3 || q.size[fd] != q.fold.frames || (fd == 1 && q.size[0] != 1))
        return false;
    if (q.size[rank - 2] > uint64_t(MAX_IMAGE_PIXELS) || q.size[rank - 1] > uint64_t(MAX_IMAGE_PIXELS))
        return false;
    const uint64_t n = q.size[rank - 2] * q.size[rank - 1];
    if (n > uint64_t(MAX_IMAGE_PIXELS) || n * sizeof(int32_t) != q.bytes) return false;
    const size_t frame_bytes = size_t(n) * hdf5_element_size(kind);
    const int batch_most = sum_batch_frames(layout, rank, fd);
    const bool average = !q.fold.sum && frames > 1;
    const std::unique_ptr<unsigned char[]> elements(
        new (std::nothrow) unsigned char[frame_bytes * size_t(batch_most)]);
    const std::unique_ptr<double[]> sums(average ? new (std::nothrow) double[size_t(n)] : nullptr);
    int32_t *out = static_cast<int32_t *>(isolated_work_payload(size_t(q.bytes)));
    if (!elements || (average && !sums) || !out) {
        hdf5_refuse("Vesk: not enough memory to sum %d frames of %s.", frames, q.dataset.c_str());
        return false;
    }
    // A virtual data set's sources looked at once for all the frames.
    std::unique_ptr<virtual_sources_expected> sources;
    if (layout.route == read_route::libhdf5_virtual) {
        sources = std::make_unique<virtual_sources_expected>(ds, layout, fspace);
        if (!sources->ok()) return false;
    }
    frame_fold how;
    how.scale = q.fold.scale;
    how.offset = q.fold.offset;
    how.sum = q.fold.sum;
    how.signed16 = q.fold.signed16;
    for (int k = 0; k < frames;) {
        const hsize_t at = q.start[fd] + hsize_t(k);
        const int b = int(std::min<hsize_t>(hsize_t(frames - k), hsize_t(batch_most) - at % hsize_t(batch_most)));
        hsize_t start[HDF5_JOB_RANK], count[HDF5_JOB_RANK];
        for (int i = 0; i < rank; i++) {
            start[i] = q.start[i];
            count[i] = q.size[i];
        }
        start[fd] = at;
        count[fd] = hsize_t(b);
        const hsize_t memory_dims[3] = {hsize_t(b), count[rank - 2], count[rank - 1]};
        const h5_handle memory(H5Screate_simple(3, memory_dims, nullptr));
        if (!memory.valid() || H5Sselect_hyperslab(fspace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            read_dataset_checked(ds, layout, type, memory.get(), fspace, elements.get()) < 0)
            return false;
        swap_as_asked(q.fold.swaps, elements.get(), frame_bytes * size_t(b));
        for (int j = 0; j < b; j++)
            widen_frame(kind, how, out, sums.get(), elements.get() + size_t(j) * frame_bytes, size_t(n), k + j,
                        frames);
        k += b;
    }
    // Every frame from one version of each source: looked at once, after
    // the last batch, naming all the frames.
    if (sources) {
        hsize_t start[HDF5_JOB_RANK], count[HDF5_JOB_RANK];
        for (int i = 0; i < rank; i++) {
            start[i] = q.start[i];
            count[i] = q.size[i];
        }
        if (H5Sselect_hyperslab(fspace, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            !sources->unchanged(ds, fspace))
            return false;
    }
    *got = q.bytes;
    return true;
}

// Why the part asked of the data set ds is not read, said as the read's
// reason: the frames asked that its extent, as found here, does not hold (it
// may have grown or shrunk since the viewer looked), or another shape.
void say_not_held(hid_t ds, hid_t fspace, const hdf5_job_request &q)
{
    hsize_t dims[HDF5_JOB_RANK] = {};
    const int rank = fspace >= 0 ? H5Sget_simple_extent_dims(fspace, dims, nullptr) : -1;
    const std::string name = hdf5_object_path(ds, HDF5_PATH_SAID), file = hdf5_file_name_of(ds);
    if (rank != q.rank || rank < 1) {
        hdf5_refuse("Vesk: %s of %s cannot be read: it has %d dimensions, not %d.", name.c_str(), file.c_str(),
                    rank, q.rank);
        return;
    }
    // The frames: the first dimension of any that is not whole.
    const int f = q.rank >= 3 ? q.rank - 3 : 0;
    hdf5_refuse("Vesk: frames %" PRIu64 "-%" PRIu64 " of %s in %s cannot be read: it holds %" PRIu64 " now.",
                uint64_t(q.start[f] + 1), uint64_t(q.start[f] + q.size[f]), name.c_str(), file.c_str(),
                uint64_t(dims[f]));
}

// The read itself; true when the payload holds the values.
bool isolated_read_values(hid_t file, const hdf5_job_request &q, uint64_t *got)
{
    const h5_handle dataset(H5Dopen2(file, q.dataset.c_str(), hdf5_dataset_access_for(file)));
    if (!dataset.valid()) {
        const std::string why = hdf5_error_words();
        hdf5_refuse("Vesk: %s of %s cannot be opened: %s.", q.dataset.c_str(), hdf5_file_name_of(file).c_str(),
                    why.c_str());
        return false;
    }
    const hid_t ds = dataset.get();
    hid_t type = q.type_index >= 0 && q.type_index < HDF5_ELEMENT_TYPES
                     ? hdf5_element_types()[size_t(q.type_index)].native
                     : hid_t(-1);
    h5_handle own_type;
    if (type < 0) {
        if (q.fold.frames > 0) return false;  // a fold is of numbers of a row's type
        const h5_handle stored(H5Dget_type(ds));
        own_type.reset(stored.valid() ? H5Tget_native_type(stored.get(), H5T_DIR_ASCEND) : -1);
        type = own_type.get();
    }
    hsize_t start[HDF5_JOB_RANK], count[HDF5_JOB_RANK];
    for (int i = 0; i < q.rank; i++) {
        start[i] = q.start[i];
        count[i] = q.size[i];
    }
    const h5_handle fspace_handle(H5Dget_space(ds)), mspace_handle(H5Screate_simple(q.rank, count, nullptr));
    const hid_t fspace = fspace_handle.get(), mspace = mspace_handle.get();
    bool ok = type >= 0 && fspace >= 0 && mspace >= 0 && H5Sget_simple_extent_ndims(fspace) == q.rank &&
              H5Sselect_hyperslab(fspace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
              H5Sselect_valid(fspace) > 0;
    if (!ok) say_not_held(ds, fspace, q);
    // The route of its values, decided here once: the reading process's own
    // decoder where it has every filter function, else libhdf5.
    chunk_layout layout;
    read_chunk_layout(ds, hdf5_process::reading_process, &layout);
    if (q.fold.frames > 0) return ok && isolated_sum_values(ds, layout, type, fspace, q, got);
    uint64_t bytes = 0;
    if (ok) {
        bytes = uint64_t(H5Sget_select_npoints(fspace)) * H5Tget_size(type);
        ok = bytes == q.bytes;
    }
    void *payload = ok ? isolated_work_payload(size_t(bytes)) : nullptr;
    ok = payload && read_dataset_checked(ds, layout, type, mspace, fspace, payload) >= 0;
    *got = bytes;
    return ok;
}

}  // namespace

void hdf5_read_isolated_work(const isolated_work_job &job)
{
    hdf5_set_up_reading_process();
    hdf5_forget_reason();
    // A read of one to four dimensions, or none.
    hdf5_job_request q;
    if (!hdf5_job_parse(job.text, &q) || q.rank < 1 || q.dataset.empty()) return;
    hdf5_job_reads(q.claimed && job.input_length == 0 ? &q.file : nullptr);
    std::vector<unsigned char> image;
    uint64_t got = 0;
    bool ok = false;
    // A source written anew while it was read (a writer that re-creates its
    // files) is read again, from a fresh open of everything, a few times;
    // the values kept are then those of one whole version of each source.
    for (int attempt = 0; attempt < HDF5_READS_WHILE_SOURCES_CHANGE; attempt++) {
        if (attempt > 0) {
            hdf5_forget_reason();
            hdf5_job_reads(nullptr);
            hdf5_let_go_of_held();
        }
        {
            const h5_handle file(open_isolated_file(job, q, image));
            if (!file.valid()) {
                hdf5_refuse("Vesk: the reading process cannot open %s.", job.name);
                return;
            }
            if (job.input_length > 0) hdf5_name_memory_image(file.get(), job.name);
            ok = isolated_read_values(file.get(), q, &got);
            // Never a refusal without its reason: libhdf5's words where
            // nothing on the way said one.
            if (!ok && hdf5_read_reason().text.empty()) {
                const std::string why = hdf5_error_words();
                hdf5_refuse("Vesk: %s of %s cannot be read: %s.", q.dataset.c_str(), job.name, why.c_str());
            }
        }
        hdf5_forget_closed_files();
        if (ok || !hdf5_read_reason().source_changed) break;
    }
    hdf5_forget_closed_files();  // the worker serves further jobs
    isolated_read_result r;
    r.magic = ISOLATED_READ_MAGIC;
    r.ok = ok ? 1 : 0;
    r.bytes = got;
    if (!ok) {
        copy_bounded(r.reason, sizeof r.reason,
                     reason_within(hdf5_read_reason().text, sizeof r.reason - 1).c_str());
        r.said = hdf5_read_reason().said ? 1 : 0;
        r.fault = uint32_t(hdf5_read_reason().fault);
        copy_bounded(r.cause, sizeof r.cause, reason_within(hdf5_read_reason().cause, sizeof r.cause - 1).c_str());
    }
    unsigned char *out = isolated_work_result();
    if (out) memcpy(out, &r, sizeof r);
    if (ok) isolated_work_ended_cleanly();
}
