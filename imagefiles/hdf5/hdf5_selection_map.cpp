// The part of a source a read takes through a mapping: see
// hdf5_selection_map.h.
//
// A selection is held in the order libhdf5 pairs its elements: a regular one
// (all of an extent, or a hyperslab of evenly spaced blocks) as one run of
// blocks in each dimension, whose elements are numbered as the digits of a
// number whose digit d counts the elements of dimension d; any other
// (irregular hyperslabs, points) as runs along the last dimension in order,
// bounded in number. The virtual elements the read holds become ranges of
// those numbers (positions), and the positions become the source elements
// they are paired with. Where both selections are regular and number their
// elements alike in every dimension (a mapping of equal shapes, strided or
// not, the usual case), a box of positions is a box of the source at once.
#include "imagefiles/hdf5/hdf5_selection_map.h"

#include "imagefiles/hdf5/hdf5_handles.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// What one mapping may cost here; past any of these the part is not told
// (the caller takes all of the source).
constexpr size_t MAX_READ_BOXES = 4096;        // blocks of a read's selection taken one by one
constexpr size_t MAX_ORDER_RUNS = 65536;       // runs an irregular or point selection is held in
constexpr size_t MAX_POSITION_RANGES = 65536;  // ranges of positions a read takes
constexpr size_t MAX_RESULT_PIECES = 4096;     // hyperslabs the part is made of
constexpr uint64_t MAX_ELEMENTS = uint64_t(1) << 62;

// One dimension of a regular selection: `count` blocks of `block`
// coordinates, `stride` apart, from `start`. Its elements are numbered in
// order: element i is the (i % block)-th of block i / block.
struct dim_run {
    uint64_t start = 0, stride = 1, count = 1, block = 1;
    uint64_t size() const { return count * block; }
};

// A box of elements numbered in each dimension: [a[d], b[d]].
struct index_box {
    uint64_t a[H5S_MAX_RANK] = {0}, b[H5S_MAX_RANK] = {0};
};

// A selection in the order libhdf5 pairs its elements.
struct selection_order {
    int rank = 0;
    uint64_t elements = 0;
    bool regular = false;
    dim_run dim[H5S_MAX_RANK];
    // Not regular: runs along the last dimension, in order; run r starts at
    // coordinates at[r * rank ...], holds length[r] elements and comes after
    // position[r] elements.
    std::vector<hsize_t> at;
    std::vector<uint64_t> length, position;

    void add_run(const hsize_t *first, uint64_t n)
    {
        at.insert(at.end(), first, first + rank);
        length.push_back(n);
        position.push_back(elements);
        elements += n;
    }
    // Whether coordinates continue the last run by one along the last dimension.
    bool continues_last(const hsize_t *c) const
    {
        if (length.empty()) return false;
        const hsize_t *last = &at[at.size() - size_t(rank)];
        return std::equal(c, c + rank - 1, last) && c[rank - 1] == last[rank - 1] + length.back();
    }
};

// The numbers [*a, *b] of the elements of r within coordinates [lo, hi];
// false when it holds none there.
bool indices_within(const dim_run &r, uint64_t lo, uint64_t hi, uint64_t *a, uint64_t *b)
{
    const uint64_t n = r.size();
    if (n == 0 || hi < r.start || hi < lo) return false;
    uint64_t first = 0;
    if (lo > r.start) {
        const uint64_t from = lo - r.start, q = from / r.stride, m = from % r.stride;
        first = m < r.block ? q * r.block + m : (q + 1) * r.block;
    }
    const uint64_t to = hi - r.start, q = to / r.stride, m = to % r.stride;
    const uint64_t last = q >= r.count ? n - 1 : (m < r.block ? q * r.block + m : q * r.block + r.block - 1);
    if (first >= n || first > last) return false;
    *a = first;
    *b = last;
    return true;
}

// The coordinates of elements [a, b] of r, as at most three hyperslab runs.
void pieces_of(const dim_run &r, uint64_t a, uint64_t b, std::vector<dim_run> *out)
{
    out->clear();
    const auto one_block = [&](uint64_t k, uint64_t from, uint64_t to) {
        const uint64_t n = to - from + 1;
        out->push_back({r.start + k * r.stride + from, n, 1, n});
    };
    uint64_t fa = a / r.block, la = b / r.block;
    if (fa == la) {
        one_block(fa, a % r.block, b % r.block);
        return;
    }
    if (a % r.block != 0) one_block(fa++, a % r.block, r.block - 1);
    const bool tail = b % r.block != r.block - 1;
    if (tail) la--;
    if (fa <= la) out->push_back({r.start + fa * r.stride, r.stride, la - fa + 1, r.block});
    if (tail) one_block(b / r.block, 0, b % r.block);
}

// A regular selection (all of its extent, or a regular hyperslab) in order.
bool regular_order(hid_t space, selection_order *o)
{
    hsize_t dims[H5S_MAX_RANK];
    if (H5Sget_simple_extent_dims(space, dims, nullptr) != o->rank) return false;
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
    const bool all = H5Sget_select_type(space) == H5S_SEL_ALL;
    if (!all && H5Sget_regular_hyperslab(space, start, stride, count, block) < 0) return false;
    uint64_t elements = 1;
    for (int d = 0; d < o->rank; d++) {
        dim_run r = all ? dim_run{0, 1, 1, dims[d]} : dim_run{start[d], stride[d], count[d], block[d]};
        // A mapping without end has no order to pair.
        if (r.count == H5S_UNLIMITED || r.block == H5S_UNLIMITED || r.count >= MAX_ELEMENTS ||
            r.block >= MAX_ELEMENTS)
            return false;
        if (r.count == 1 || r.stride == r.block) {
            if (r.count > 1 && r.block > MAX_ELEMENTS / r.count) return false;
            r.block *= r.count;
            r.count = 1;
        }
        if (r.count == 1) r.stride = std::max<uint64_t>(r.block, 1);
        if (r.stride < r.block) return false;  // overlapping blocks: no selection libhdf5 makes
        const uint64_t n = r.size();
        if (n != 0 && elements > MAX_ELEMENTS / n) return false;
        elements *= n;
        o->dim[d] = r;
    }
    o->regular = true;
    o->elements = elements;
    return true;
}

// An irregular hyperslab in order: its blocks' rows sorted by their
// coordinates, those that touch along the last dimension joined.
bool hyperslab_runs(hid_t space, selection_order *o)
{
    const int rank = o->rank;
    const hssize_t blocks = H5Sget_select_hyper_nblocks(space);
    if (blocks < 0 || uint64_t(blocks) > MAX_ORDER_RUNS) return false;
    std::vector<hsize_t> list(size_t(blocks) * 2 * size_t(rank));
    if (blocks > 0 && H5Sget_select_hyper_blocklist(space, 0, hsize_t(blocks), list.data()) < 0) return false;
    // Each row of each block: its coordinates (the last its first column) and its last column.
    std::vector<hsize_t> rows;
    const size_t stride = size_t(rank) + 1;
    for (hssize_t k = 0; k < blocks; k++) {
        const hsize_t *lo = &list[size_t(k) * 2 * size_t(rank)], *hi = lo + rank;
        std::vector<hsize_t> c(lo, lo + rank);
        for (;;) {
            if (rows.size() / stride >= MAX_ORDER_RUNS) return false;
            rows.insert(rows.end(), c.begin(), c.end());
            rows.push_back(hi[rank - 1]);
            int d = rank - 2;
            while (d >= 0 && c[size_t(d)] == hi[d]) c[size_t(d)] = lo[d], d--;
            if (d < 0) break;
            c[size_t(d)]++;
        }
    }
    std::vector<size_t> order(rows.size() / stride);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return std::lexicographical_compare(&rows[x * stride], &rows[x * stride] + rank, &rows[y * stride],
                                            &rows[y * stride] + rank);
    });
    for (const size_t r : order) {
        const hsize_t *c = &rows[r * stride];
        const uint64_t n = c[rank] - c[rank - 1] + 1;
        if (o->continues_last(c)) {
            o->length.back() += n;
            o->elements += n;
        } else {
            o->add_run(c, n);
        }
    }
    return true;
}

// A point selection in the order of its points.
bool point_runs(hid_t space, selection_order *o)
{
    const int rank = o->rank;
    const hssize_t points = H5Sget_select_elem_npoints(space);
    if (points < 0 || uint64_t(points) > MAX_ORDER_RUNS) return false;
    std::vector<hsize_t> list(size_t(points) * size_t(rank));
    if (points > 0 && H5Sget_select_elem_pointlist(space, 0, hsize_t(points), list.data()) < 0) return false;
    for (hssize_t k = 0; k < points; k++) {
        const hsize_t *c = &list[size_t(k) * size_t(rank)];
        if (o->continues_last(c)) {
            o->length.back()++;
            o->elements++;
        } else {
            o->add_run(c, 1);
        }
    }
    return true;
}

bool order_of(hid_t space, selection_order *o)
{
    o->rank = H5Sget_simple_extent_ndims(space);
    if (o->rank < 1 || o->rank > H5S_MAX_RANK) return false;
    switch (H5Sget_select_type(space)) {
    case H5S_SEL_NONE: return true;
    case H5S_SEL_ALL: return regular_order(space, o);
    case H5S_SEL_POINTS: return point_runs(space, o);
    case H5S_SEL_HYPERSLABS:
        return H5Sis_regular_hyperslab(space) > 0 ? regular_order(space, o) : hyperslab_runs(space, o);
    default: return false;
    }
}

// The boxes a read's selection is made of, each as its first and last
// coordinates (rank of each); very many are taken as their bounding box.
bool read_boxes(hid_t read, int rank, std::vector<hsize_t> *boxes)
{
    if (H5Sget_simple_extent_ndims(read) != rank) return false;
    const size_t r = size_t(rank);
    const auto bounding = [&] {
        boxes->resize(2 * r);
        return H5Sget_select_bounds(read, boxes->data(), boxes->data() + r) >= 0;
    };
    switch (H5Sget_select_type(read)) {
    case H5S_SEL_NONE: return true;
    case H5S_SEL_ALL: return H5Sget_select_npoints(read) == 0 || bounding();
    case H5S_SEL_HYPERSLABS: {
        const hssize_t n = H5Sget_select_hyper_nblocks(read);
        if (n < 0 || uint64_t(n) > MAX_READ_BOXES) return bounding();
        boxes->resize(size_t(n) * 2 * r);
        return n == 0 || H5Sget_select_hyper_blocklist(read, 0, hsize_t(n), boxes->data()) >= 0;
    }
    case H5S_SEL_POINTS: {
        const hssize_t n = H5Sget_select_elem_npoints(read);
        if (n < 0 || uint64_t(n) > MAX_READ_BOXES) return bounding();
        std::vector<hsize_t> points(size_t(n) * r);
        if (n > 0 && H5Sget_select_elem_pointlist(read, 0, hsize_t(n), points.data()) < 0) return false;
        for (hssize_t k = 0; k < n; k++) {
            const hsize_t *c = &points[size_t(k) * r];
            boxes->insert(boxes->end(), c, c + r);
            boxes->insert(boxes->end(), c, c + r);
        }
        return true;
    }
    default: return false;
    }
}

// The part being made: hyperslabs joined into a copy of the source selection's space.
struct part_made {
    h5_handle space;
    size_t pieces = 0;
    std::vector<dim_run> per_dim[H5S_MAX_RANK];

    // Every combination of the runs of per_dim (rank of them) joined.
    bool add_combinations(int rank)
    {
        size_t combinations = 1;
        for (int d = 0; d < rank; d++) {
            if (per_dim[d].empty()) return true;
            combinations *= per_dim[d].size();
            if (combinations > MAX_RESULT_PIECES) return false;
        }
        if ((pieces += combinations) > MAX_RESULT_PIECES) return false;
        size_t pick[H5S_MAX_RANK] = {0};
        for (;;) {
            hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
            for (int d = 0; d < rank; d++) {
                const dim_run &r = per_dim[d][pick[d]];
                start[d] = r.start;
                stride[d] = r.stride;
                count[d] = r.count;
                block[d] = r.block;
            }
            if (H5Sselect_hyperslab(space.get(), H5S_SELECT_OR, start, stride, count, block) < 0) return false;
            int d = rank - 1;
            while (d >= 0 && ++pick[d] == per_dim[d].size()) pick[d--] = 0;
            if (d < 0) return true;
        }
    }
};

// The source elements numbered by the box (in every dimension of the regular source s).
bool join_box(const selection_order &s, const index_box &box, part_made *part)
{
    for (int d = 0; d < s.rank; d++) pieces_of(s.dim[d], box.a[d], box.b[d], &part->per_dim[d]);
    return part->add_combinations(s.rank);
}

// The source elements at positions [p, q) of the regular source s: boxes of
// whole inner dimensions, at most two for each dimension.
bool join_positions_regular(const selection_order &s, uint64_t p, uint64_t q, part_made *part)
{
    const int rank = s.rank;
    uint64_t unit[H5S_MAX_RANK + 1];  // unit[d + 1]: the elements one step in dimension d spans
    unit[rank] = 1;
    for (int d = rank - 1; d >= 0; d--) unit[d] = unit[d + 1] * s.dim[d].size();
    // k steps of dimension d from p, every dimension after it whole.
    const auto steps = [&](int d, uint64_t k) {
        index_box box;
        uint64_t left = p;
        for (int e = 0; e < rank; e++) {
            const uint64_t i = left / unit[e + 1];
            left %= unit[e + 1];
            box.a[e] = e < d ? i : (e == d ? i : 0);
            box.b[e] = e < d ? i : (e == d ? i + k - 1 : s.dim[e].size() - 1);
        }
        p += k * unit[d + 1];
        return join_box(s, box, part);
    };
    // Up to the next whole step of each outer dimension, then down to q.
    for (int d = rank - 1; d >= 0 && p < q; d--) {
        const uint64_t outer = unit[d], up = (p + outer - 1) / outer * outer;
        const uint64_t k = std::min(up - p, q - p) / unit[d + 1];
        if (k > 0 && !steps(d, k)) return false;
        if (p % outer != 0) break;
    }
    for (int d = 0; d < rank && p < q; d++) {
        const uint64_t k = (q - p) / unit[d + 1];
        if (k > 0 && !steps(d, k)) return false;
    }
    return p == q;
}

// The source elements at positions [p, q) of the runs of s.
bool join_positions_runs(const selection_order &s, uint64_t p, uint64_t q, part_made *part)
{
    const int rank = s.rank;
    size_t r = size_t(std::upper_bound(s.position.begin(), s.position.end(), p) - s.position.begin());
    r = r > 0 ? r - 1 : 0;
    for (; r < s.length.size() && s.position[r] < q; r++) {
        const uint64_t from = std::max(p, s.position[r]), to = std::min(q, s.position[r] + s.length[r]);
        if (from >= to) continue;
        const hsize_t *c = &s.at[r * size_t(rank)];
        for (int d = 0; d < rank; d++) part->per_dim[d].assign(1, dim_run{c[d], 1, 1, 1});
        dim_run &last = part->per_dim[rank - 1][0];
        last.start += from - s.position[r];
        last.block = last.stride = to - from;
        if (!part->add_combinations(rank)) return false;
    }
    return true;
}

// The positions the box read (first and last coordinates) holds of the
// virtual selection v, as ranges [first, past), added to *ranges.
bool positions_read(const selection_order &v, const hsize_t *lo, const hsize_t *hi,
                    std::vector<std::pair<uint64_t, uint64_t>> *ranges)
{
    const int rank = v.rank;
    if (!v.regular) {
        for (size_t r = 0; r < v.length.size(); r++) {
            const hsize_t *c = &v.at[r * size_t(rank)];
            bool inside = true;
            for (int d = 0; d + 1 < rank && inside; d++) inside = c[d] >= lo[d] && c[d] <= hi[d];
            const uint64_t x0 = c[rank - 1], x1 = x0 + v.length[r] - 1;
            if (!inside || x1 < lo[rank - 1] || x0 > hi[rank - 1]) continue;
            const uint64_t from = std::max<uint64_t>(x0, lo[rank - 1]), to = std::min<uint64_t>(x1, hi[rank - 1]);
            if (ranges->size() >= MAX_POSITION_RANGES) return false;
            ranges->emplace_back(v.position[r] + (from - x0), v.position[r] + (to - x0) + 1);
        }
        return true;
    }
    index_box box;
    for (int d = 0; d < rank; d++)
        if (!indices_within(v.dim[d], lo[d], hi[d], &box.a[d], &box.b[d])) return true;
    uint64_t unit[H5S_MAX_RANK + 1];
    unit[rank] = 1;
    for (int d = rank - 1; d >= 0; d--) unit[d] = unit[d + 1] * v.dim[d].size();
    // Dimensions after k are whole: each combination before it is one range.
    int k = rank - 1;
    while (k > 0 && box.a[k] == 0 && box.b[k] + 1 == v.dim[k].size()) k--;
    uint64_t at[H5S_MAX_RANK];
    for (int d = 0; d < k; d++) at[d] = box.a[d];
    for (;;) {
        uint64_t first = box.a[k] * unit[k + 1];
        for (int d = 0; d < k; d++) first += at[d] * unit[d + 1];
        if (ranges->size() >= MAX_POSITION_RANGES) return false;
        ranges->emplace_back(first, first + (box.b[k] - box.a[k] + 1) * unit[k + 1]);
        int d = k - 1;
        while (d >= 0 && at[d] == box.b[d]) at[d] = box.a[d], d--;
        if (d < 0) return true;
        at[d]++;
    }
}

// Whether the regular selections v and s number their elements alike in
// every dimension: a box of v's numbers is then the same box of s's.
bool numbered_alike(const selection_order &v, const selection_order &s)
{
    if (!v.regular || !s.regular || v.rank != s.rank) return false;
    for (int d = 0; d < v.rank; d++)
        if (v.dim[d].size() != s.dim[d].size()) return false;
    return true;
}

bool join_read(const selection_order &v, const selection_order &s, const std::vector<hsize_t> &boxes,
               part_made *part)
{
    const size_t r = size_t(v.rank);
    if (numbered_alike(v, s)) {
        for (size_t at = 0; at < boxes.size(); at += 2 * r) {
            index_box box;
            bool any = true;
            for (int d = 0; d < v.rank && any; d++)
                any = indices_within(v.dim[d], boxes[at + size_t(d)], boxes[at + r + size_t(d)], &box.a[d],
                                     &box.b[d]);
            if (any && !join_box(s, box, part)) return false;
        }
        return true;
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t at = 0; at < boxes.size(); at += 2 * r)
        if (!positions_read(v, &boxes[at], &boxes[at + r], &ranges)) return false;
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto &range : ranges) {
        if (!joined.empty() && range.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, range.second);
        else
            joined.push_back(range);
    }
    for (const auto &range : joined) {
        const bool ok = s.regular ? join_positions_regular(s, range.first, range.second, part)
                                  : join_positions_runs(s, range.first, range.second, part);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool selection_without_end(hid_t space)
{
    quiet_hdf5_errors quiet;
    if (H5Sget_select_type(space) != H5S_SEL_HYPERSLABS || H5Sis_regular_hyperslab(space) <= 0) return false;
    hsize_t start[H5S_MAX_RANK], stride[H5S_MAX_RANK], count[H5S_MAX_RANK], block[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 1 || rank > H5S_MAX_RANK || H5Sget_regular_hyperslab(space, start, stride, count, block) < 0)
        return true;
    for (int d = 0; d < rank; d++)
        if (count[d] == H5S_UNLIMITED || block[d] == H5S_UNLIMITED) return true;
    return false;
}

hid_t mapped_source_selection(hid_t vspace, hid_t sspace, hid_t read_space)
{
    if (vspace < 0 || sspace < 0 || selection_without_end(vspace)) return -1;
    quiet_hdf5_errors quiet;
    if (read_space == H5S_ALL) return H5Scopy(sspace);
    selection_order v, s;
    if (!order_of(vspace, &v) || !order_of(sspace, &s) || v.elements != s.elements) return -1;
    std::vector<hsize_t> boxes;
    if (read_space < 0 || !read_boxes(read_space, v.rank, &boxes)) return -1;
    part_made part;
    part.space.reset(H5Scopy(sspace));
    if (!part.space.valid() || H5Sselect_none(part.space.get()) < 0 || !join_read(v, s, boxes, &part)) return -1;
    return part.space.release();
}
