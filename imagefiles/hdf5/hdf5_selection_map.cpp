// A virtual data set's mappings as libhdf5's read holds them: see
// hdf5_selection_map.h.
#include "imagefiles/hdf5/hdf5_selection_map.h"

#include "imagefiles/hdf5/hdf5_handles.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A regular hyperslab's parameters, as regular_of finds them.
struct regular_slab {
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
};

// The parameters of a regular hyperslab; false for any other selection.
bool regular_of(hid_t space, regular_slab *r)
{
    if (H5Sget_select_type(space) != H5S_SEL_HYPERSLABS || H5Sis_regular_hyperslab(space) <= 0 ||
        H5Sget_regular_hyperslab(space, r->start, r->stride, r->count, r->block) < 0)
        return false;
    // (A single block may come back with no stride, which no selection call takes.)
    for (hsize_t &s : r->stride) s = std::max<hsize_t>(s, 1);
    return true;
}

// A new space of rank dimensions and extent dims selecting nothing.
hid_t nothing_selected(int rank, const hsize_t *dims)
{
    h5_handle made(H5Screate_simple(rank, dims, nullptr));
    return made.valid() && H5Sselect_none(made.get()) >= 0 ? made.release() : -1;
}

// A new space of rank dimensions whose extent holds dims and, where given,
// the bounds [.., end] of a selection; nothing selected yet.
hid_t space_holding(int rank, const hsize_t *dims, const hsize_t *end)
{
    hsize_t extent[H5S_MAX_RANK];
    for (int d = 0; d < rank; d++) {
        extent[d] = dims[d];
        if (end && end[d] >= extent[d]) extent[d] = end[d] + 1;
    }
    return H5Screate_simple(rank, extent, nullptr);
}

// The last coordinate of a run of `count` blocks of `block`, `stride` apart,
// from `start`.
hsize_t run_end(hsize_t start, hsize_t stride, hsize_t count, hsize_t block)
{
    return start + (count - 1) * stride + block - 1;
}

hid_t regular_made_anew(const regular_slab &r, int rank, const hsize_t *dims)
{
    hsize_t end[H5S_MAX_RANK];
    for (int d = 0; d < rank; d++) {
        if (r.count[d] == 0 || r.block[d] == 0) return nothing_selected(rank, dims);
        end[d] = run_end(r.start[d], r.stride[d], r.count[d], r.block[d]);
    }
    h5_handle made(space_holding(rank, dims, end));
    if (!made.valid() || H5Sselect_hyperslab(made.get(), H5S_SELECT_SET, r.start, r.stride, r.count, r.block) < 0)
        return -1;
    return made.release();
}

// Any other hyperslab: a copy of it in an extent that holds it. Such a
// selection is only ever read (as a projection's source or the selection it
// intersects, or cut), never built into: libhdf5 reads a copied tree within
// its blocks then, and a copy costs nothing by the mapping's runs, where
// rebuilding it walks every one (millions in a mapping of single elements).
hid_t hyperslab_made_anew(hid_t held, int rank, const hsize_t *dims)
{
    if (H5Sget_select_npoints(held) == 0) return nothing_selected(rank, dims);
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK], extent[H5S_MAX_RANK];
    if (H5Sget_select_bounds(held, start, end) < 0) return -1;
    for (int d = 0; d < rank; d++) extent[d] = std::max(dims[d], end[d] + 1);
    h5_handle made(H5Scopy(held));
    if (!made.valid() || H5Sset_extent_simple(made.get(), rank, extent, nullptr) < 0) return -1;
    return made.release();
}

hid_t points_made_anew(hid_t held, int rank, const hsize_t *dims)
{
    const hssize_t n = H5Sget_select_elem_npoints(held);
    if (n < 0) return -1;
    std::vector<hsize_t> points(size_t(n) * size_t(rank));
    if (n > 0 && H5Sget_select_elem_pointlist(held, 0, hsize_t(n), points.data()) < 0) return -1;
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    if (n > 0 && H5Sget_select_bounds(held, start, end) < 0) return -1;
    h5_handle made(space_holding(rank, dims, n > 0 ? end : nullptr));
    if (!made.valid()) return -1;
    const herr_t selected = n > 0 ? H5Sselect_elements(made.get(), H5S_SELECT_SET, size_t(n), points.data())
                                  : H5Sselect_none(made.get());
    return selected < 0 ? -1 : made.release();
}

// Whether the selection is one box (all of its extent, or a hyperslab of
// one block in every dimension): its bounds into start and end.
bool one_box(hid_t space, hsize_t *start, hsize_t *end)
{
    const H5S_sel_type type = H5Sget_select_type(space);
    if (type != H5S_SEL_ALL && type != H5S_SEL_HYPERSLABS) return false;
    if (H5Sget_select_npoints(space) <= 0 || H5Sget_select_bounds(space, start, end) < 0) return false;
    if (type == H5S_SEL_ALL) return true;
    return H5Sget_select_hyper_nblocks(space) == 1;
}

// A read's selection as libhdf5's projection takes it: points in the order
// of their coordinates (it turns a read of points into spans appended one
// after another, and drops a point that comes before the one appended last);
// any other selection as it is. -1: the read as it is.
hid_t read_in_order(hid_t read)
{
    if (read == H5S_ALL || H5Sget_select_type(read) != H5S_SEL_POINTS) return -1;
    const int rank = H5Sget_simple_extent_ndims(read);
    const hssize_t n = H5Sget_select_elem_npoints(read);
    if (rank < 1 || n < 2) return -1;
    std::vector<hsize_t> flat(size_t(n) * size_t(rank));
    if (H5Sget_select_elem_pointlist(read, 0, hsize_t(n), flat.data()) < 0) return -1;
    std::vector<size_t> order(static_cast<size_t>(n));
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    const size_t r = size_t(rank);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::lexicographical_compare(&flat[a * r], &flat[a * r] + r, &flat[b * r], &flat[b * r] + r);
    });
    std::vector<hsize_t> sorted;
    sorted.reserve(flat.size());
    for (size_t k : order) sorted.insert(sorted.end(), &flat[k * r], &flat[k * r] + r);
    h5_handle made(H5Scopy(read));
    if (!made.valid() || H5Sselect_elements(made.get(), H5S_SELECT_SET, size_t(n), sorted.data()) < 0) return -1;
    return made.release();
}

// All of a line of n elements: a destination libhdf5's projection builds
// into from scratch.
hid_t all_in_line(hsize_t n)
{
    h5_handle line(H5Screate_simple(1, &n, nullptr));
    return line.valid() && H5Sselect_all(line.get()) >= 0 ? line.release() : -1;
}

// The run [first, first + count) of a line of n elements.
hid_t run_in_line(hsize_t n, hsize_t first, hsize_t count)
{
    h5_handle line(H5Screate_simple(1, &n, nullptr));
    if (!line.valid() || count == 0 || first + count > n ||
        H5Sselect_hyperslab(line.get(), H5S_SELECT_SET, &first, nullptr, &count, nullptr) < 0)
        return -1;
    return line.release();
}

// The elements of sel (a hyperslab or all) whose first coordinate lies in
// [lo, hi]: libhdf5 clips its tree without copying what it keeps. -1 for a
// selection of points, or when it cannot be cut.
hid_t first_dim_part(hid_t sel, hsize_t lo, hsize_t hi)
{
    const H5S_sel_type type = H5Sget_select_type(sel);
    hsize_t dims[H5S_MAX_RANK], start[H5S_MAX_RANK] = {}, count[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_dims(sel, dims, nullptr);
    if ((type != H5S_SEL_HYPERSLABS && type != H5S_SEL_ALL) || rank < 1 || lo > hi || hi >= dims[0]) return -1;
    std::copy(dims, dims + rank, count);
    start[0] = lo;
    count[0] = hi - lo + 1;
    h5_handle part(H5Scopy(sel));
    if (!part.valid() || H5Sselect_hyperslab(part.get(), H5S_SELECT_AND, start, nullptr, count, nullptr) < 0)
        return -1;
    return part.release();
}

// How many elements of sel come before first coordinate f (-1: not known).
hssize_t elements_before(hid_t sel, hsize_t f)
{
    if (f == 0) return 0;
    const h5_handle part(first_dim_part(sel, 0, f - 1));
    return part.valid() ? H5Sget_select_npoints(part.get()) : -1;
}

// The first coordinate of the element at position k of sel, found by
// halving (-1: not known).
hssize_t first_coordinate_of(hid_t sel, hsize_t k)
{
    hsize_t dims[H5S_MAX_RANK];
    if (H5Sget_simple_extent_dims(sel, dims, nullptr) < 1 || dims[0] == 0) return -1;
    hsize_t lo = 0, hi = dims[0] - 1;
    while (lo < hi) {
        const hsize_t mid = lo + (hi - lo) / 2;
        const hssize_t n = elements_before(sel, mid + 1);
        if (n < 0) return -1;
        if (hsize_t(n) > k)
            hi = mid;
        else
            lo = mid + 1;
    }
    return hssize_t(lo);
}

// A selection's elements from position `before` on: the part of it whose
// first coordinates a span of positions covers, and how many come before.
struct selection_span {
    h5_handle part;  // invalid: the whole selection
    hsize_t before = 0, count = 0;
};

// The part of sel (n elements) holding positions lo..hi, cut by first
// coordinate; the whole selection when it cannot be cut.
selection_span span_of_positions(hid_t sel, hsize_t n, hsize_t lo, hsize_t hi)
{
    selection_span s;
    s.count = n;
    const hssize_t first = first_coordinate_of(sel, lo), last = first_coordinate_of(sel, hi);
    if (first < 0 || last < first) return s;
    h5_handle part(first_dim_part(sel, hsize_t(first), hsize_t(last)));
    const hssize_t before = elements_before(sel, hsize_t(first));
    const hssize_t count = part.valid() ? H5Sget_select_npoints(part.get()) : -1;
    if (before < 0 || count <= 0) return s;
    s.part = std::move(part);
    s.before = hsize_t(before);
    s.count = hsize_t(count);
    return s;
}

// The part of vsel (nv elements) the read can meet: its elements within the
// read's first coordinates.
selection_span span_of_read(hid_t vsel, hsize_t nv, hid_t read)
{
    selection_span s;
    s.count = nv;
    hsize_t lo[H5S_MAX_RANK], hi[H5S_MAX_RANK], dims[H5S_MAX_RANK];
    if (read == H5S_ALL || H5Sget_select_bounds(read, lo, hi) < 0 ||
        H5Sget_simple_extent_dims(vsel, dims, nullptr) < 1 || dims[0] == 0 || lo[0] >= dims[0])
        return s;
    h5_handle part(first_dim_part(vsel, lo[0], std::min(hi[0], dims[0] - 1)));
    const hssize_t before = elements_before(vsel, lo[0]);
    const hssize_t count = part.valid() ? H5Sget_select_npoints(part.get()) : -1;
    if (before < 0 || count < 0) return s;
    s.part = std::move(part);
    s.before = hsize_t(before);
    s.count = hsize_t(count);
    return s;
}

// libhdf5's projection reads past its blocks when its destination is an
// irregular hyperslab (the tree it shares into what it builds is copied with
// more bounds than it holds), wherever the tree came from; as a source or
// the selection intersected it reads within them, and so it does into a
// destination of one dimension or one made of regular runs. The part an
// irregular source selection ssel gives a read, or any whose sides hold
// unequal counts, is therefore found through positions: the positions of
// the virtual elements read (onto a line of nv), the source selection as
// offsets of its extent in their order (onto a line of the extent's
// elements: the order of a hyperslab's elements is that of their offsets),
// the offsets at those positions (as far as the ns of them go), and those
// offsets as coordinates of the extent. Each side is first cut to the first
// coordinates the positions read lie in (a selection's elements come in the
// order of their coordinates): a frame read of a mapping of millions of
// runs projects that frame's runs, not all of them. *past: one past the
// last position read.
hid_t part_through_positions(hid_t vsel, hid_t ssel, hsize_t nv, hsize_t ns, hid_t read, hsize_t *past)
{
    hsize_t dims[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_dims(ssel, dims, nullptr);
    if (rank < 1) return -1;
    hsize_t elements = 1;
    for (int d = 0; d < rank; d++) {
        if (dims[d] != 0 && elements > HSIZE_UNDEF / 2 / dims[d]) return -1;
        elements *= dims[d];
    }
    h5_handle none(H5Scopy(ssel));
    if (!none.valid() || H5Sselect_none(none.get()) < 0) return -1;
    const selection_span v = span_of_read(vsel, nv, read);
    if (v.count == 0) return none.release();
    const h5_handle virtual_line(run_in_line(nv, v.before, v.count));
    if (!virtual_line.valid()) return -1;
    const h5_handle positions(
        read == H5S_ALL
            ? H5Scopy(virtual_line.get())
            : H5Sselect_project_intersection(v.part.valid() ? v.part.get() : vsel, virtual_line.get(), read));
    if (!positions.valid()) return -1;
    hsize_t lo = 0, hi = 0;
    const hssize_t taken = H5Sget_select_npoints(positions.get());
    if (taken > 0 && H5Sget_select_bounds(positions.get(), &lo, &hi) >= 0) *past = hi + 1;
    if (taken <= 0 || lo >= ns) return none.release();
    // The source selection's offsets, in order, of the part the positions
    // reach: of all of the extent, the line itself.
    const selection_span src = span_of_positions(ssel, ns, lo, std::min(hi, ns - 1));
    const h5_handle offsets_line(all_in_line(elements)), extent(H5Screate_simple(rank, dims, nullptr));
    const h5_handle source_line(run_in_line(ns, src.before, src.count));
    if (!offsets_line.valid() || !extent.valid() || !source_line.valid() || H5Sselect_all(extent.get()) < 0)
        return -1;
    const hid_t source_part = src.part.valid() ? src.part.get() : ssel;
    const h5_handle offsets(H5Sget_select_type(source_part) == H5S_SEL_ALL
                                ? H5Scopy(offsets_line.get())
                                : H5Sselect_project_intersection(extent.get(), offsets_line.get(), source_part));
    if (!offsets.valid() || H5Sget_select_npoints(offsets.get()) != hssize_t(src.count)) return -1;
    const h5_handle taken_offsets(
        H5Sselect_project_intersection(source_line.get(), offsets.get(), positions.get()));
    if (!taken_offsets.valid()) return -1;
    return H5Sselect_project_intersection(offsets_line.get(), extent.get(), taken_offsets.get());
}

}  // namespace

int selection_unlimited_dim(hid_t space)
{
    quiet_hdf5_errors quiet;
    regular_slab r;
    if (!regular_of(space, &r)) return -1;
    const int rank = H5Sget_simple_extent_ndims(space);
    for (int d = 0; d < rank && d < H5S_MAX_RANK; d++)
        if (r.count[d] == H5S_UNLIMITED || r.block[d] == H5S_UNLIMITED) return d;
    return -1;
}

hid_t selection_made_anew(hid_t held, int rank, const hsize_t *dims)
{
    quiet_hdf5_errors quiet;
    if (held < 0 || rank < 1 || rank > H5S_MAX_RANK) return -1;
    const H5S_sel_type type = H5Sget_select_type(held);
    if (type == H5S_SEL_ALL) {
        h5_handle made(H5Screate_simple(rank, dims, nullptr));
        return made.valid() && H5Sselect_all(made.get()) >= 0 ? made.release() : -1;
    }
    if (H5Sget_simple_extent_ndims(held) != rank) return -1;
    switch (type) {
    case H5S_SEL_NONE: return nothing_selected(rank, dims);
    case H5S_SEL_POINTS: return points_made_anew(held, rank, dims);
    case H5S_SEL_HYPERSLABS: {
        if (selection_without_end(held)) return -1;
        regular_slab r;
        return regular_of(held, &r) ? regular_made_anew(r, rank, dims) : hyperslab_made_anew(held, rank, dims);
    }
    default: return -1;
    }
}

hsize_t unlimited_positions_below(hid_t space, hsize_t extent)
{
    regular_slab r;
    const int u = selection_unlimited_dim(space);
    if (u < 0 || !regular_of(space, &r) || extent <= r.start[u]) return 0;
    const hsize_t from = extent - r.start[u];
    if (r.block[u] == H5S_UNLIMITED) return from;
    if (r.stride[u] == 0) return std::min(from, r.block[u]);
    const hsize_t full = from / r.stride[u], rest = from % r.stride[u];
    return full * r.block[u] + std::min(rest, r.block[u]);
}

hid_t unlimited_selection_clipped(hid_t space, int rank, const hsize_t *dims, hsize_t positions)
{
    quiet_hdf5_errors quiet;
    regular_slab r;
    const int u = selection_unlimited_dim(space);
    if (u < 0 || !regular_of(space, &r) || H5Sget_simple_extent_ndims(space) != rank) return -1;
    if (positions == 0) return nothing_selected(rank, dims);
    // Whole blocks along the unlimited dimension, then what is left of one.
    regular_slab whole = r, part = r;
    hsize_t rest = 0;
    if (r.block[u] == H5S_UNLIMITED) {
        whole.count[u] = 1;
        whole.block[u] = positions;
    } else {
        whole.count[u] = positions / r.block[u];
        rest = positions % r.block[u];
        part.start[u] = r.start[u] + whole.count[u] * r.stride[u];
        part.count[u] = 1;
        part.block[u] = rest;
    }
    hsize_t end[H5S_MAX_RANK];
    for (int d = 0; d < rank; d++) {
        const regular_slab &last = rest ? part : whole;
        end[d] = run_end(last.start[d], last.stride[d], last.count[d], last.block[d]);
        if (d != u && (r.count[d] == 0 || r.block[d] == 0)) return nothing_selected(rank, dims);
    }
    h5_handle made(space_holding(rank, dims, end));
    if (!made.valid()) return -1;
    if (whole.count[u] > 0 &&
        H5Sselect_hyperslab(made.get(), H5S_SELECT_SET, whole.start, whole.stride, whole.count, whole.block) < 0)
        return -1;
    if (rest > 0 && H5Sselect_hyperslab(made.get(), whole.count[u] > 0 ? H5S_SELECT_OR : H5S_SELECT_SET,
                                        part.start, part.stride, part.count, part.block) < 0)
        return -1;
    return made.release();
}

bool selection_meets(hid_t a, hid_t read)
{
    quiet_hdf5_errors quiet;
    const hssize_t n = H5Sget_select_npoints(a);
    if (n <= 0) return false;
    if (read == H5S_ALL) return true;
    hsize_t start[H5S_MAX_RANK], end[H5S_MAX_RANK];
    if (one_box(read, start, end)) return H5Sselect_intersect_block(a, start, end) > 0;
    if (H5Sget_select_npoints(read) <= 0) return false;
    // The positions of a's elements the read holds (onto a line: a
    // destination of one regular run).
    const h5_handle line(all_in_line(hsize_t(n)));
    const h5_handle ordered(read_in_order(read));
    const h5_handle held(
        line.valid() ? H5Sselect_project_intersection(a, line.get(), ordered.valid() ? ordered.get() : read)
                     : hid_t(-1));
    return !held.valid() || H5Sget_select_npoints(held.get()) != 0;
}

hid_t mapped_source_part(hid_t vsel, hid_t ssel, hid_t read_space, hsize_t *past)
{
    quiet_hdf5_errors quiet;
    *past = 0;
    const hssize_t nv = H5Sget_select_npoints(vsel), ns = H5Sget_select_npoints(ssel);
    if (vsel < 0 || ssel < 0 || nv < 0 || ns < 0) return -1;
    const h5_handle ordered(read_in_order(read_space));
    const hid_t read = ordered.valid() ? ordered.get() : read_space;
    regular_slab r;
    const H5S_sel_type type = H5Sget_select_type(ssel);
    if (nv == ns && (type != H5S_SEL_HYPERSLABS || regular_of(ssel, &r))) {
        if (read_space == H5S_ALL) return H5Scopy(ssel);
        return H5Sselect_project_intersection(vsel, ssel, read);
    }
    return part_through_positions(vsel, ssel, hsize_t(nv), hsize_t(ns), read, past);
}

bool same_selection(hid_t a, hid_t b)
{
    quiet_hdf5_errors quiet;
    const int rank = H5Sget_simple_extent_ndims(a);
    const hssize_t n = H5Sget_select_npoints(a);
    if (rank != H5Sget_simple_extent_ndims(b) || n != H5Sget_select_npoints(b) || n < 0 || rank > H5S_MAX_RANK)
        return false;
    if (n == 0) return true;
    hsize_t sa[H5S_MAX_RANK], ea[H5S_MAX_RANK], sb[H5S_MAX_RANK], eb[H5S_MAX_RANK];
    if (H5Sget_select_bounds(a, sa, ea) < 0 || H5Sget_select_bounds(b, sb, eb) < 0) return false;
    for (int d = 0; d < rank; d++)
        if (sa[d] != sb[d] || ea[d] != eb[d]) return false;
    return H5Sselect_shape_same(a, b) > 0;
}
