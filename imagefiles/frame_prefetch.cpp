// Reading ahead on one worker thread. The worker touches no global of the
// program but the HDF5 reader's caches, each under its own lock (README's
// table of threads names them): it gets a copy of the request, reads into
// its own buffers (grown, never shrunk, and handed back and forth with the
// image record), and says nothing; the main thread looks at its result only
// when it runs no read.
#include "imagefiles/frame_prefetch.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "common/threads.h"
#include "imagefiles/detector_io.h"
#include "imagefiles/hdf5/hdf5_read_ahead.h"
#include "imagefiles/image_store.h"
#include "imagefiles/cbf_codec.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/work_ahead_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

bool prefetch_key::same_read(const prefetch_key &o) const
{
    return kind == o.kind && kind != PREFETCH_NONE && path == o.path && dataset == o.dataset && slab == o.slab &&
           iscale == o.iscale && offset == o.offset && signed16 == o.signed16;
}

namespace {

// What the worker read: the pixels and what they were read from.
struct prefetch_result {
    bool ok = false;
    prefetch_key key;
    file_identity identity;
    int width = 0, height = 0;
    long long binary_size = -1;  // mini-CBF: the compressed bytes decoded
    pixel_buffer pixels;         // exchanged with the record's buffer on a take
    bool statistics_made = false;
    frame_statistics statistics;  // of data, when statistics_made
    bool reduction_made = false;
    frame_reduction reduction;  // of data, when reduction_made
};

// The worker's own buffers besides the result.
struct worker_buffers {
    byte_buffer file;      // a mini-CBF file as stored
    byte_buffer elements;  // an HDF5 frame in its stored type (its chunk decoded in the dispatcher's scratch)
};

// ---- Mini-CBF ------------------------------------------------------------------

constexpr size_t CBF_HEADER_LIMIT = 1 << 20;  // the text before the binary marker

long long header_number(const char *text, const char *key)
{
    const char *p = strcasestr(text, key);
    return p ? atoll(p + strlen(key)) : -1;
}

bool read_whole_file(int fd, off_t size, byte_buffer *into)
{
    if (size <= 0 || uint64_t(size) > (uint64_t(1) << 34) || !into->reserve(size_t(size) + 1)) return false;
    size_t have = 0;
    while (have < size_t(size)) {
        const ssize_t got = read(fd, into->data() + have, size_t(size) - have);
        if (got <= 0) return false;
        have += size_t(got);
    }
    return true;
}

// The file's header says 32-bit byte-offset pixels of a size; those pixels
// decoded. The checks are the reader's: anything it would send elsewhere
// (CBFlib) or refuse is no prefetch.
bool decode_minicbf(const prefetch_key &key, worker_buffers &b, prefetch_result &r)
{
    const int fd = open(key.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct fd_closer {
        int fd;
        ~fd_closer() { close(fd); }
    } closer{fd};
    if (!identity_of_descriptor(fd, &r.identity) || !read_whole_file(fd, r.identity.size, &b.file)) return false;
    const size_t length = size_t(r.identity.size);
    const void *marker = memmem(b.file.data(), std::min(length, CBF_HEADER_LIMIT), CBF_BINARY_MARKER, 4);
    if (!marker) return false;
    const size_t start = size_t(static_cast<const unsigned char *>(marker) - b.file.data()) + 4;
    // The header as text, ended where the marker begins.
    std::string header(reinterpret_cast<const char *>(b.file.data()), start - 4);
    const char *h = header.c_str();
    if (!announces_byte_offset_int32(h)) return false;
    const long long size = header_number(h, "X-Binary-Size:");
    const long long w = header_number(h, "X-Binary-Size-Fastest-Dimension:");
    const long long hgt = header_number(h, "X-Binary-Size-Second-Dimension:");
    size_t n = 0;
    if (size <= 0 || uint64_t(size) > length - start || !checked_pixel_count(w, hgt, &n)) return false;
    if (!r.pixels.reserve(n)) return false;
    if (uncompress_byte_offset(b.file.data() + start, size_t(size), r.pixels.data(), n) != n) return false;
    r.width = int(w);
    r.height = int(hgt);
    r.binary_size = size;
    return true;
}

// ---- HDF5 ------------------------------------------------------------------------

// The frame through the HDF5 folder's entry for the read-ahead.
bool decode_hdf5_frame(const prefetch_key &key, worker_buffers &b, prefetch_result &r)
{
    hdf5_ahead_request request;
    request.path = key.path.c_str();
    request.dataset = key.dataset.c_str();
    request.opened = key.opened;
    request.slab = key.slab;
    request.layout = key.layout.get();
    request.iscale = key.iscale;
    request.offset = key.offset;
    request.signed16 = key.signed16;
    hdf5_ahead_frame frame;
    if (!hdf5_read_ahead(request, b.elements, r.pixels, &frame)) return false;
    r.identity = frame.identity;
    r.width = frame.width;
    r.height = frame.height;
    return true;
}

// ---- The worker --------------------------------------------------------------------

struct prefetcher {
    std::mutex m;
    std::condition_variable changed;
    std::thread *worker = nullptr;  // joined and deleted by prefetch_stop (the ending), by no destructor
    pid_t owner = 0;                // the process the worker runs in (a forked child has none)
    bool have_request = false, running = false, stopping = false;
    prefetch_key request;
    prefetch_result result;  // the worker's while running, the main thread's otherwise
    worker_buffers buffers;  // the worker's
    prefetch_counters counts;
};

prefetcher &the_prefetcher()
{
    static prefetcher *p = new prefetcher;  // outlives every exit handler
    return *p;
}

bool decode(const prefetch_key &key, worker_buffers &b, prefetch_result &r)
{
    if (key.kind == PREFETCH_MINICBF) return decode_minicbf(key, b, r);
    if (key.kind == PREFETCH_HDF5_FRAME) return decode_hdf5_frame(key, b, r);
    return false;
}

CONTEXT_ENTRY(prefetch_worker);
void worker_loop()
{
    prefetcher &p = the_prefetcher();
    std::unique_lock<std::mutex> lock(p.m);
    for (;;) {
        p.changed.wait(lock, [&p] { return p.have_request || p.stopping; });
        if (p.stopping) return;
        const prefetch_key key = p.request;
        p.have_request = false;
        p.running = true;
        p.result.ok = false;
        p.result.statistics_made = false;
        p.result.reduction_made = false;
        lock.unlock();
        const bool ok = decode(key, p.buffers, p.result);
        const bool with_statistics = ok && key.statistics && ahead_hooks.make_frame_statistics;
        if (with_statistics)
            ahead_hooks.make_frame_statistics(
                p.result.pixels.data(), size_t(p.result.width) * size_t(p.result.height), &p.result.statistics);
        // The reduction needs the frame's maximum, so it comes with the statistics.
        const bool with_reduction = with_statistics && ahead_hooks.make_frame_reduction && key.reduce.width > 0 &&
                                    key.reduce.width == p.result.width && key.reduce.height == p.result.height;
        if (with_reduction)
            ahead_hooks.make_frame_reduction(p.result.pixels.data(), p.result.statistics.minimum,
                                             p.result.statistics.maximum, key.reduce, &p.result.reduction);
        lock.lock();
        p.result.ok = ok;
        p.result.statistics_made = with_statistics;
        p.result.reduction_made = with_reduction;
        if (with_statistics) p.counts.statistics_made++;
        p.result.key = key;
        p.running = false;
        if (ok)
            p.counts.decoded++;
        else
            p.counts.failed++;
        p.changed.notify_all();
    }
}

// The worker, started with the first request; the program's ending stops and
// joins it (prefetch_stop). HDF5 is started first, so that on an ending that
// skips end_program its own exit handler (registered at its start) still runs
// after the one that ends the worker.
void start_worker(prefetcher &p)
{
    if (p.worker) return;
    p.owner = getpid();
    hdf5_read_ahead_prepare();
    // A thread-safe HDF5 build would allow more; the reads stay one at a
    // time whatever H5is_library_threadsafe says, as the serial build needs.
    std::thread *worker = new std::thread;
    if (!start_thread(worker, worker_loop)) {
        delete worker;  // no worker: nothing is read ahead, every read is made when asked
        return;
    }
    p.worker = worker;
    at_program_end(prefetch_stop);
}

}  // namespace

namespace {

// The HDF5 data set each file's frames were last read from, for the step
// that reads ahead, and its route as the reader decided it.
std::string noted_hdf5_file, noted_hdf5_dataset;
file_identity noted_hdf5_identity;
std::shared_ptr<const chunk_layout> noted_hdf5_layout;

}  // namespace

void prefetch_frame(const prefetch_key &key)
{
    prefetcher &p = the_prefetcher();
    std::lock_guard<std::mutex> lock(p.m);
    if (p.stopping || (p.worker && p.owner != getpid())) return;
    start_worker(p);
    // The frame is read into the spare buffer of the image store; a buffer
    // the worker holds already stays its own.
    if (!p.running && !p.result.pixels) p.result.pixels = take_spare_pixels();
    p.request = key;
    const bool noted = key.kind == PREFETCH_HDF5_FRAME && key.path == noted_hdf5_file &&
                       key.dataset == noted_hdf5_dataset && key.opened.same_contents(noted_hdf5_identity);
    p.request.layout = noted ? noted_hdf5_layout : nullptr;
    p.have_request = true;
    p.counts.requested++;
    p.changed.notify_all();
}

void prefetch_wait()
{
    prefetcher &p = the_prefetcher();
    std::unique_lock<std::mutex> lock(p.m);
    p.have_request = false;
    if (p.worker && p.owner != getpid()) return;  // a forked child: the worker stayed with its parent
    p.changed.wait(lock, [&p] { return !p.running; });
}

void prefetch_settle()
{
    prefetcher &p = the_prefetcher();
    std::unique_lock<std::mutex> lock(p.m);
    if (p.worker && p.owner != getpid()) return;
    p.changed.wait(lock, [&p] { return !p.running && (!p.have_request || !p.worker || p.stopping); });
}

bool prefetch_take(const prefetch_key &key, const file_identity &now, int width, int height, long long binary_size,
                   image_record *rec)
{
    prefetch_wait();
    prefetcher &p = the_prefetcher();
    std::lock_guard<std::mutex> lock(p.m);
    prefetch_result &r = p.result;
    if (!r.ok) return false;
    r.ok = false;  // used up, whatever follows
    const bool statistics_made = r.statistics_made;
    r.statistics_made = false;
    const bool reduction_made = r.reduction_made;
    r.reduction_made = false;
    // The file as it was read ahead, its change time too: a rewrite in
    // place under its old times (a copy that keeps them) is read anew.
    const bool fits = r.key.same_read(key) && now.unchanged_since_read(r.identity) && r.width == width &&
                      r.height == height && (binary_size < 0 || r.binary_size == binary_size);
    size_t n = 0;
    if (!fits || !checked_pixel_count(width, height, &n) || n > r.pixels.capacity() ||
        !exchange_record_data(rec, &r.pixels)) {
        p.counts.missed++;
        return false;
    }
    p.counts.taken++;
    // What the record gave in exchange (none during a read into the shown
    // image) is the store's spare again.
    give_spare_pixels(std::move(r.pixels));
    // The statistics of these pixels, for the display of this read: staged
    // now, after the read's start has forgotten any made before it.
    if (statistics_made && ahead_hooks.stage_frame_statistics && decoded_values_are_shown(rec)) {
        ahead_hooks.stage_frame_statistics(rec->data, n, &r.statistics);
        p.counts.statistics_staged++;
        if (reduction_made && ahead_hooks.stage_frame_reduction)
            ahead_hooks.stage_frame_reduction(rec->data, &r.reduction);
    }
    return true;
}

bool prefetch_release_buffer(size_t n, pixel_buffer *out)
{
    prefetch_wait();
    prefetcher &p = the_prefetcher();
    std::lock_guard<std::mutex> lock(p.m);
    prefetch_result &r = p.result;
    if (p.running || r.pixels.capacity() < n) return false;
    *out = std::move(r.pixels);
    r.ok = false;
    r.statistics_made = false;
    r.reduction_made = false;
    return true;
}

void prefetch_stop()
{
    prefetcher &p = the_prefetcher();
    std::thread *worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (p.worker && p.owner != getpid()) return;  // a forked child: the worker is its parent's
        p.stopping = true;
        p.have_request = false;
        worker = p.worker;
        p.worker = nullptr;
        p.changed.notify_all();
    }
    if (worker) join_thread(*worker);
    delete worker;
}

prefetch_counters prefetch_statistics()
{
    prefetcher &p = the_prefetcher();
    std::lock_guard<std::mutex> lock(p.m);
    return p.counts;
}

// ---- The readers' side ----------------------------------------------------------------

bool take_prefetched_minicbf(const char *name, int fd, int width, int height, long long binary_size,
                             image_record *rec)
{
    // The digest check of -verbose and -debug needs the compressed bytes.
    if (!name || verbose_mode || debug_mode || binary_size <= 0) return false;
    file_identity now;
    if (!identity_of_descriptor(fd, &now)) return false;
    prefetch_key key;
    key.kind = PREFETCH_MINICBF;
    key.path = name;
    return prefetch_take(key, now, width, height, binary_size, rec);
}

bool take_prefetched_hdf5_frame(const char *name, int64_t dataset, const chunk_layout &layout, int width,
                                int height, image_record *rec)
{
    if (!name) return false;
    hdf5_ahead_source source = hdf5_ahead_source_of(dataset, layout);
    if (source.dataset.empty()) return false;
    file_identity now;
    if (!identity_of_path(name, &now)) return false;
    noted_hdf5_file = name;
    noted_hdf5_dataset = source.dataset;
    noted_hdf5_identity = now;
    noted_hdf5_layout = std::move(source.layout);
    if (slab_thickness != 1 || swap_bytes || swap_words || swap_dwords) return false;
    prefetch_key key;
    key.kind = PREFETCH_HDF5_FRAME;
    key.path = name;
    key.dataset = std::move(source.dataset);
    key.slab = current_slab;
    key.iscale = pixel_iscale;
    key.offset = pixel_offset;
    key.signed16 = source.signed16;
    return prefetch_take(key, now, width, height, -1, rec);
}

std::string prefetch_hdf5_dataset_of(const char *name, file_identity *opened)
{
    if (!name || noted_hdf5_file != name) return std::string();
    *opened = noted_hdf5_identity;
    return noted_hdf5_dataset;
}
