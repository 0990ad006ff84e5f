// The pipelines a read through libhdf5 meets: see hdf5_read_pipelines.h.
#include "imagefiles/hdf5/hdf5_read_pipelines.h"

#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_pattern_blocks.h"

#include <hdf5.h>

#include <algorithm>
#include <climits>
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
    for (int i = 0; i < e->count; i++) {
        const expected_pipeline &q = e->p[i];
        if (q.bytes == p.bytes && q.filters == p.filters && std::equal(q.id, q.id + q.filters, p.id)) return;
    }
    // Beyond the table the filters refuse the chunks: the read fails, never guesses.
    if (e->count == MAX_EXPECTED_PIPELINES) return;
    e->p[e->count++] = p;
    for (int k = 0; k < p.filters; k++) e->room = std::max(e->room, p.out[k]);
}

bool expect_virtual_sources(hid_t ds, hdf5_process process, hid_t file_space, chunk_expectation *e, int level,
                            size_t *sources);

// The frames a selection of a source holds, as a key ("" for all of it).
std::string part_read(hid_t touched)
{
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    if (touched < 0 || H5Sget_select_npoints(touched) <= 0 || H5Sget_select_bounds(touched, start, end) < 0)
        return "";
    return std::to_string(start[0]) + "-" + std::to_string(end[0]);
}

// The pipeline of one source of a virtual data set (file, dataset) into e;
// of a source that is itself virtual, the pipelines of its own sources that
// the selection touched (its elements the read takes; -1: all of it) maps
// to, each level's names looked for from the file holding that level: 1 (2
// for a virtual source), 0 when the source is not there, -1 when the read
// must be refused (reported: a source that is no regular file). A filter
// libhdf5 lacks is its to judge chunk by chunk: a failed read names it.
int expect_virtual_source(hid_t ds, hdf5_process process, const std::string &file, const std::string &dset,
                          hid_t touched, chunk_expectation *e, int level, size_t *sources)
{
    h5_handle where;
    if (file == ".") {
        where.reset(H5Iget_file_id(ds));
    } else {
        std::string place;
        if (!virtual_source_place_reported(file, ds, &place)) return -1;
        if (!place.empty()) where.reset(hdf5_open_read_only(place.c_str()));
    }
    if (!where.valid()) return 0;
    const h5_handle source(H5Dopen2(where.get(), dset.c_str(), H5P_DEFAULT));
    chunk_layout l;
    if (!source.valid() || !read_storage_layout(source.get(), process, &l, virtual_readers{hdf5_dataset_space}))
        return 1;
    if (l.route == read_route::libhdf5_virtual) {
        if (level + 1 >= MAX_VIRTUAL_LEVELS) return 1;
        return expect_virtual_sources(source.get(), process, touched < 0 ? H5S_ALL : touched, e, level + 1,
                                      sources)
                   ? 2
                   : -1;
    }
    expect_pipeline(l, e);
    return 1;
}

// The pipelines of a virtual data set's sources, each opened where libhdf5
// will find it for the read, so that the filters of ours decode their
// chunks to the sources' chunk lengths and nothing else; of a pattern's
// blocks, those the read's selection file_space touches (a mapping of
// thousands of blocks opens few); of a source that is virtual itself, its
// own sources, level by level. False when a source's file is there but is
// no regular file (a FIFO would hold the read until its time runs out): the
// read is refused at once (reported).
bool expect_virtual_sources(hid_t ds, hdf5_process process, hid_t file_space, chunk_expectation *e, int level,
                            size_t *sources)
{
    const h5_handle dcpl(H5Dget_create_plist(ds));
    size_t count = 0;
    if (!dcpl.valid() || H5Pget_virtual_count(dcpl.get(), &count) < 0) return true;
    hsize_t lo = 0, hi = hsize_t(INT_MAX);
    {
        hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
        if (file_space != H5S_ALL && H5Sget_select_npoints(file_space) > 0 &&
            H5Sget_select_bounds(file_space, start, end) >= 0) {
            lo = start[0];
            hi = end[0];
        }
    }
    std::vector<std::string> seen;
    for (size_t i = 0; i < count && i < 4096; i++) {
        const std::string file = virtual_mapping_name(H5Pget_virtual_filename, dcpl.get(), i);
        const std::string dset = virtual_mapping_name(H5Pget_virtual_dsetname, dcpl.get(), i);
        if (file.empty() || dset.empty()) continue;
        // Names with printf-style patterns name one source for each block
        // the mapping has in the extent, as libhdf5 finds them.
        const bool pattern = file.find('%') != std::string::npos || dset.find('%') != std::string::npos;
        size_t b = 0, blocks = 1;
        if (pattern && !virtual_pattern_touched(ds, dcpl.get(), i, lo, hi, &b, &blocks)) continue;
        // What the read takes of the source (for one that is virtual too).
        h5_handle touched;
        if (!pattern) {
            const h5_handle vspace(H5Pget_virtual_vspace(dcpl.get(), i));
            const h5_handle sspace(H5Pget_virtual_srcspace(dcpl.get(), i));
            touched.reset(mapped_source_selection(vspace.get(), sspace.get(), file_space));
            if (touched.valid() && H5Sget_select_npoints(touched.get()) == 0) continue;  // not read
        }
        for (; b < blocks && *sources < 4096; b++) {
            std::string f = file, d = dset;
            if (pattern && (!virtual_pattern_name(file, b, &f) || !virtual_pattern_name(dset, b, &d))) break;
            // A source met again at one level is opened again only when it
            // is virtual and another part of it is read.
            const std::string key = f + '\n' + d, part = key + '\n' + part_read(touched.get());
            if (std::find(seen.begin(), seen.end(), key) != seen.end() ||
                std::find(seen.begin(), seen.end(), part) != seen.end())
                continue;
            ++*sources;
            const int r = expect_virtual_source(ds, process, f, d, touched.get(), e, level, sources);
            if (r < 0) return false;
            seen.push_back(r == 2 ? part : key);
            if (r == 0 && pattern) break;  // the first file not there ends the pattern's sources
        }
    }
    return true;
}

}  // namespace

bool expect_read_pipelines(hid_t ds, const chunk_layout &l, bool virtual_sources, hid_t file_space,
                           chunk_expectation *e)
{
    expect_pipeline(l, e);
    size_t sources = 0;
    return !virtual_sources || expect_virtual_sources(ds, l.process, file_space, e, 0, &sources);
}
