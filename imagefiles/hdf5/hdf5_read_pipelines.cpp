// The pipelines a read through libhdf5 meets: see hdf5_read_pipelines.h.
#include "imagefiles/hdf5/hdf5_read_pipelines.h"

#include "imagefiles/hdf5/hdf5_pattern_blocks.h"
#include "imagefiles/hdf5/hdf5_refusals.h"
#include "imagefiles/hdf5/hdf5_source_walk.h"

#include <hdf5.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A pipeline as the filters of ours see it, from the data set's layout: the
// size of its chunks as they leave the pipeline (exact for fixed-size
// elements; for variable-length ones, stored as heap references, a bound)
// and what each step hands on. False when its chunks are not known.
bool pipeline_of(const chunk_layout &l, expected_pipeline *e)
{
    if (l.chunk_bytes == 0 || l.filters < 1 || l.filters > MAX_CHUNK_FILTERS) return false;
    e->bytes = l.variable ? 2 * uint64_t(l.chunk_bytes) : uint64_t(l.chunk_bytes);
    e->filters = l.filters;
    uint64_t checksums = 0;
    for (int k = 0; k < l.filters; k++) {
        e->id[k] = l.step[k].id;
        e->out[k] = e->bytes + checksums;
        // Fletcher-32 adds a 4-byte checksum to what the filters before it hand on.
        if (l.step[k].id == H5Z_FILTER_FLETCHER32) checksums += 4;
    }
    return true;
}

void expect_pipeline(const chunk_layout &l, chunk_expectation *e)
{
    expected_pipeline p;
    if (!pipeline_of(l, &p)) return;
    if (l.variable) e->exact = false;
    for (const expected_pipeline &q : e->p)
        if (q.bytes == p.bytes && q.filters == p.filters && std::equal(q.id, q.id + q.filters, p.id)) return;
    e->p.push_back(p);
    for (int k = 0; k < p.filters; k++) e->room = std::max(e->room, p.out[k]);
}

// The pipelines of the sources of the virtual data set ds that the read of
// file_space takes, walked where libhdf5 will find them for the read, so
// that the filters of ours decode their chunks to the sources' chunk
// lengths and nothing else: a pattern's blocks those the read touches (a
// mapping of thousands of blocks opens few), a virtual source's own
// sources level by level. Every source the read touches is checked on the
// way: one libhdf5 would read as the fill value (missing, not opened,
// without its data set, shorter than the part read, more files than may be
// held open) or follow without end (a source of itself, nested too deep),
// or that must not be opened (no regular file), refuses the read, naming
// it. False then (reported). The sources opened stay open in held.
bool expect_virtual_sources(hid_t ds, hdf5_process process, hid_t file_space, chunk_expectation *e,
                            held_sources *held)
{
    return walk_virtual_sources(
               ds, file_space,
               [&](const walked_source &s) {
                   if (!s.why.empty()) {
                       // Said once, by the viewer, as the read's reason: the
                       // frames refused and the file at fault.
                       const std::string why = walked_refusal_words(s, s.why);
                       hdf5_keep_reason("Vesk: " + frames_refusal_text(ds, s.read_lo, s.read_hi, why) + ".", false,
                                        true);
                       return walk_next::stop;
                   }
                   chunk_layout l;
                   if (s.source >= 0 && !s.nested &&
                       read_storage_layout(s.source, process, &l, virtual_readers{hdf5_dataset_space}))
                       expect_pipeline(l, e);
                   return walk_next::go_on;
               },
               held) == 0;
}

}  // namespace

bool expect_read_pipelines(hid_t ds, const chunk_layout &l, bool virtual_sources, hid_t file_space,
                           chunk_expectation *e, held_sources *held)
{
    expect_pipeline(l, e);
    return !virtual_sources || expect_virtual_sources(ds, l.process, file_space, e, held);
}
