// The part of a virtual data set's source that a read takes through one
// mapping, its two selections as a file holds them (written into a virtual
// data set and handed back by its creation properties, as the reading
// process gets them) and made anew in the extents they have in the read.
// The expected part is found here element by element from libhdf5's own
// answers: each selection's elements listed in the order libhdf5 pairs them
// (a hyperslab's in the order of its coordinates, each coordinate asked of
// libhdf5 whether the selection holds it; a point selection's in the order
// of its points), the k-th virtual element paired with the k-th source
// element, and the source elements kept whose virtual element the read's
// selection holds. Strided, blocked, irregular and point selections,
// selections of other shapes and ranks, reads of boxes, strides and points;
// then random ones; then mappings without end clipped to their source.
#include "imagefiles/hdf5/hdf5_handles.h"
#include "imagefiles/hdf5/hdf5_selection_map.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace test_hdf5_selection_map {

namespace {

using coords = std::vector<hsize_t>;

h5_handle space_of(const coords &dims)
{
    return h5_handle(H5Screate_simple(int(dims.size()), dims.data(), nullptr));
}

// A selection made on a new space of the given extent.
using selector = std::function<void(hid_t)>;

h5_handle selected(const coords &dims, const selector &select)
{
    h5_handle s = space_of(dims);
    if (select) select(s.get());
    return s;
}

selector hyperslab(coords start, coords stride, coords count, coords block)
{
    return [=](hid_t s) {
        EXPECT_GE(H5Sselect_hyperslab(s, H5S_SELECT_SET, start.data(), stride.data(), count.data(), block.data()),
                  0);
    };
}

// Boxes joined: (start, count) pairs, an irregular hyperslab.
selector boxes(std::vector<std::pair<coords, coords>> list)
{
    return [=](hid_t s) {
        H5Sselect_none(s);
        for (const auto &b : list)
            EXPECT_GE(H5Sselect_hyperslab(s, H5S_SELECT_OR, b.first.data(), nullptr, b.second.data(), nullptr), 0);
    };
}

selector points(std::vector<coords> list)
{
    return [=](hid_t s) {
        std::vector<hsize_t> flat;
        for (const coords &c : list) flat.insert(flat.end(), c.begin(), c.end());
        EXPECT_GE(H5Sselect_elements(s, H5S_SELECT_SET, list.size(), flat.data()), 0);
    };
}

// One box, as one block (libhdf5 lists it as one block, not row by row).
selector box(coords start, coords size)
{
    coords ones(start.size(), 1);
    return hyperslab(start, ones, ones, size);
}

selector all_selected()
{
    return [](hid_t s) { H5Sselect_all(s); };
}

selector none_selected()
{
    return [](hid_t s) { H5Sselect_none(s); };
}

coords extent_of(hid_t space)
{
    coords dims(H5S_MAX_RANK, 0);
    const int rank = H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    dims.resize(rank > 0 ? size_t(rank) : 0);
    return dims;
}

// Every coordinate of an extent, in order.
std::vector<coords> every_coordinate(const coords &dims)
{
    std::vector<coords> all;
    coords c(dims.size(), 0);
    for (hsize_t d : dims)
        if (d == 0) return all;
    for (;;) {
        all.push_back(c);
        int d = int(dims.size()) - 1;
        while (d >= 0 && ++c[size_t(d)] == dims[size_t(d)]) c[size_t(d--)] = 0;
        if (d < 0) return all;
    }
}

bool holds(hid_t space, const coords &c) { return H5Sselect_intersect_block(space, c.data(), c.data()) > 0; }

// The elements of a selection in the order libhdf5 pairs them.
std::vector<coords> in_order(hid_t space)
{
    const coords dims = extent_of(space);
    const int rank = int(dims.size());
    std::vector<coords> out;
    if (H5Sget_select_type(space) == H5S_SEL_POINTS) {
        const hssize_t n = H5Sget_select_elem_npoints(space);
        std::vector<hsize_t> flat(size_t(n) * size_t(rank));
        H5Sget_select_elem_pointlist(space, 0, hsize_t(n), flat.data());
        for (hssize_t k = 0; k < n; k++) out.emplace_back(flat.begin() + k * rank, flat.begin() + (k + 1) * rank);
        return out;
    }
    for (const coords &c : every_coordinate(dims))
        if (holds(space, c)) out.push_back(c);
    return out;
}

std::string said(const std::set<coords> &set)
{
    std::string s;
    for (const coords &c : set) {
        s += "(";
        for (size_t d = 0; d < c.size(); d++) s += (d ? "," : "") + std::to_string(c[d]);
        s += ") ";
    }
    return s.empty() ? "nothing" : s;
}

// The source elements the read takes, found element by element; read -1: all.
std::set<coords> expected_part(hid_t vspace, hid_t sspace, hid_t read)
{
    const std::vector<coords> v = in_order(vspace), s = in_order(sspace);
    EXPECT_EQ(v.size(), s.size()) << "a mapping pairs as many elements on both sides";
    std::set<coords> part;
    for (size_t k = 0; k < v.size() && k < s.size(); k++)
        if (read < 0 || holds(read, v[k])) part.insert(s[k]);
    return part;
}

std::set<coords> elements_of(hid_t space)
{
    std::set<coords> out;
    for (const coords &c : every_coordinate(extent_of(space)))
        if (holds(space, c)) out.insert(c);
    return out;
}

// A folder for the files that hold the mappings, removed as the tests end.
const std::string &files_folder()
{
    static const scratch_dir dir;
    return dir.path();
}

// The mapping's two selections as a file holds them: a virtual data set of
// the virtual selection's extent mapping them, written and opened again,
// its creation properties' copies of them (the kind whose span trees
// libhdf5's projection reads past). Point selections, which libhdf5 does
// not write, come as they are.
struct held_pair {
    h5_handle v, s;
};
held_pair as_held(hid_t vspace, hid_t sspace)
{
    held_pair out;
    if (H5Sget_select_type(vspace) == H5S_SEL_POINTS || H5Sget_select_type(sspace) == H5S_SEL_POINTS) {
        out.v.reset(H5Scopy(vspace));
        out.s.reset(H5Scopy(sspace));
        return out;
    }
    static int written = 0;
    const std::string name = files_folder() + "/v" + std::to_string(written++) + ".h5";
    {
        const h5_handle f(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        const h5_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
        const coords dims = extent_of(vspace);
        const h5_handle space = space_of(dims);
        EXPECT_GE(H5Pset_virtual(dcpl.get(), vspace, "src.h5", "data", sspace), 0);
        const h5_handle ds(
            H5Dcreate2(f.get(), "v", H5T_NATIVE_INT, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
        EXPECT_TRUE(ds.valid());
    }
    const h5_handle f(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    const h5_handle ds(H5Dopen2(f.get(), "v", H5P_DEFAULT));
    const h5_handle dcpl(H5Dget_create_plist(ds.get()));
    out.v.reset(H5Pget_virtual_vspace(dcpl.get(), 0));
    out.s.reset(H5Pget_virtual_srcspace(dcpl.get(), 0));
    return out;
}

// The part found as the reading process finds it: both selections made
// anew in their extents (the source's the real one), paired by libhdf5.
h5_handle part_found(hid_t vspace, hid_t sspace, hid_t read)
{
    const held_pair held = as_held(vspace, sspace);
    const coords vdims = extent_of(vspace), sdims = extent_of(sspace);
    const h5_handle v(selection_made_anew(held.v.get(), int(vdims.size()), vdims.data()));
    const h5_handle s(selection_made_anew(held.s.get(), int(sdims.size()), sdims.data()));
    EXPECT_TRUE(v.valid() && s.valid()) << "the selections are made anew";
    hsize_t past = 0;
    h5_handle part(mapped_source_part(v.get(), s.get(), read < 0 ? H5S_ALL : read, &past));
    EXPECT_LE(past, hsize_t(H5Sget_select_npoints(s.get()))) << "sides of equal counts pair every element";
    return part;
}

void expect_part(const std::string &name, hid_t vspace, hid_t sspace, hid_t read)
{
    const h5_handle got = part_found(vspace, sspace, read);
    ASSERT_TRUE(got.valid()) << name << ": the part is not told";
    EXPECT_EQ(extent_of(got.get()), extent_of(sspace)) << name << ": the part lies in the source's extent";
    const std::set<coords> want = expected_part(vspace, sspace, read), have = elements_of(got.get());
    EXPECT_EQ(H5Sget_select_npoints(got.get()), hssize_t(want.size())) << name;
    EXPECT_EQ(have, want) << name << ":\n  got  " << said(have) << "\n  want " << said(want);
}

struct mapping_case {
    const char *name;
    coords vdims;
    selector v;
    coords sdims;
    selector s;
};

struct read_case {
    const char *name;
    selector read;  // null: H5S_ALL
};

// V (6,4,5) over S (12,4,5) and others.
const std::vector<mapping_case> &mappings()
{
    // clang-format off
    static const std::vector<mapping_case> cases = {
        {"every second frame of the source", {3, 4, 5}, hyperslab({0, 0, 0}, {1, 1, 1}, {3, 4, 5}, {1, 1, 1}),
         {6, 4, 5}, hyperslab({0, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 4, 5})},
        {"every third frame from the second", {4, 4, 5}, nullptr, {12, 4, 5},
         hyperslab({1, 0, 0}, {3, 1, 1}, {4, 1, 1}, {1, 4, 5})},
        {"blocks of two frames four apart", {6, 4, 5}, nullptr, {12, 4, 5},
         hyperslab({0, 0, 0}, {4, 1, 1}, {3, 1, 1}, {2, 4, 5})},
        {"a strided destination", {6, 4, 5}, hyperslab({1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 4, 5}), {3, 4, 5},
         nullptr},
        {"strided rows and columns both sides", {6, 4, 6}, hyperslab({0, 1, 0}, {2, 2, 3}, {3, 2, 2}, {1, 1, 2}),
         {12, 8, 5}, hyperslab({2, 0, 1}, {3, 4, 2}, {3, 2, 2}, {2, 1, 1})},
        {"a crop of each frame", {5, 2, 3}, nullptr, {7, 4, 5}, hyperslab({2, 1, 1}, {1, 1, 1}, {5, 2, 3}, {1, 1, 1})},
        {"an irregular source", {2, 3, 4}, nullptr, {4, 4, 5},
         boxes({{{0, 0, 0}, {1, 2, 3}}, {{1, 0, 0}, {1, 1, 4}}, {{0, 2, 4}, {2, 1, 1}}, {{2, 0, 0}, {2, 1, 1}}, {{3, 3, 0}, {1, 1, 4}},
                {{1, 3, 0}, {1, 1, 3}}, {{3, 1, 1}, {1, 1, 3}}})},
        {"points in no order", {2, 2, 2}, nullptr, {4, 4, 5},
         points({{3, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {2, 3, 4}, {1, 1, 1}, {0, 1, 0}, {3, 3, 3}})},
        {"points onto a stride", {4, 4, 5},
         points({{3, 0, 1}, {0, 2, 0}, {0, 2, 1}, {0, 2, 2}, {2, 3, 4}, {1, 1, 1}}), {12, 4, 5},
         hyperslab({0, 1, 1}, {5, 1, 1}, {3, 1, 1}, {1, 1, 2})},
        {"another rank and shape", {3, 4, 5}, nullptr, {12, 5}, hyperslab({0, 0}, {1, 1}, {12, 1}, {1, 5})},
        {"a strided source of another shape", {3, 4, 5}, nullptr, {6, 60},
         hyperslab({0, 0}, {2, 3}, {3, 20}, {1, 1})},
    };
    // clang-format on
    return cases;
}

// Reads of the virtual data set's extent (frames first), up to (6,6,6).
const std::vector<read_case> &reads()
{
    static const std::vector<read_case> cases = {
        {"all", nullptr},
        {"all selected", all_selected()},
        {"one frame", box({1, 0, 0}, {1, 6, 6})},
        {"frames 1-3 cropped", box({1, 1, 2}, {3, 2, 3})},
        {"frames 0-4", box({0, 0, 0}, {5, 6, 6})},
        {"rows 1-2 of frames 2-5", box({2, 1, 0}, {4, 2, 6})},
        {"frames 1-2 row by row", hyperslab({1, 1, 2}, {1, 1, 1}, {2, 2, 3}, {1, 1, 1})},
        {"every second frame", hyperslab({0, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 6, 6})},
        {"blocks of two frames three apart", hyperslab({1, 0, 1}, {3, 1, 1}, {2, 1, 1}, {2, 6, 4})},
        {"two boxes", boxes({{{0, 0, 0}, {1, 1, 5}}, {{2, 2, 1}, {3, 2, 2}}})},
        {"points", points({{1, 3, 4}, {0, 0, 0}, {2, 1, 2}, {1, 0, 1}})},
        {"nothing", none_selected()},
        {"past the mapping", box({5, 5, 5}, {1, 1, 1})},
    };
    return cases;
}

}  // namespace

// Every mapping of the table read every way of the table.
TEST(SelectionMap, EveryMappingReadEveryWay)
{
    for (const mapping_case &m : mappings()) {
        const h5_handle v = selected(m.vdims, m.v), s = selected(m.sdims, m.s);
        for (const read_case &r : reads()) {
            coords dims = m.vdims;
            if (r.read) {
                // The read's selection in the virtual extent (its rank), within it.
                dims = coords(m.vdims.size(), 0);
                for (size_t d = 0; d < dims.size(); d++) dims[d] = std::max<hsize_t>(m.vdims[d], 6);
            }
            const h5_handle read = r.read ? selected(dims, r.read) : h5_handle();
            expect_part(std::string(m.name) + ", read " + r.name, v.get(), s.get(), r.read ? read.get() : -1);
        }
    }
}

// Random mappings of joined boxes onto points in a random order (and the
// reverse), read through random boxes.
TEST(SelectionMap, RandomMappings)
{
    std::mt19937 rng(20261217);
    const auto below = [&](hsize_t n) { return hsize_t(std::uniform_int_distribution<uint64_t>(0, n - 1)(rng)); };
    const coords vdims{5, 4, 6}, sdims{7, 3, 5};
    for (int round = 0; round < 60; round++) {
        const h5_handle v = space_of(vdims);
        H5Sselect_none(v.get());
        for (int k = 0; k < 4; k++) {
            coords start(3), count(3);
            for (size_t d = 0; d < 3; d++) {
                start[d] = below(vdims[d]);
                count[d] = 1 + below(vdims[d] - start[d]);
            }
            H5Sselect_hyperslab(v.get(), H5S_SELECT_OR, start.data(), nullptr, count.data(), nullptr);
        }
        const size_t n = size_t(H5Sget_select_npoints(v.get()));
        std::vector<coords> all = every_coordinate(sdims);
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(std::min(n, all.size()));
        if (all.size() != n) continue;
        const h5_handle s = selected(sdims, points(all));
        const h5_handle read = space_of(vdims);
        coords start(3), count(3);
        for (size_t d = 0; d < 3; d++) {
            start[d] = below(vdims[d]);
            count[d] = 1 + below(vdims[d] - start[d]);
        }
        H5Sselect_hyperslab(read.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
        const std::string name = "round " + std::to_string(round);
        expect_part(name + " boxes onto points", v.get(), s.get(), read.get());
        // The reverse: points of the virtual extent onto the joined boxes.
        std::vector<coords> vpoints = every_coordinate(vdims);
        std::shuffle(vpoints.begin(), vpoints.end(), rng);
        vpoints.resize(n);
        const h5_handle vp = selected(vdims, points(vpoints));
        const h5_handle sb(H5Scopy(v.get()));
        expect_part(name + " points onto boxes", vp.get(), sb.get(), read.get());
    }
}

// A random regular hyperslab of rank dims (each side within its extent)
// whose sides hold sizes[d] elements each: a number of blocks and a block
// size whose product it is, spaced apart at random.
selector random_regular(std::mt19937 &rng, const coords &dims, const coords &sizes)
{
    const auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    coords start, stride, count, block;
    for (size_t d = 0; d < dims.size(); d++) {
        std::vector<hsize_t> divisors;
        for (hsize_t k = 1; k <= sizes[d]; k++)
            if (sizes[d] % k == 0) divisors.push_back(k);
        hsize_t b = divisors[below(divisors.size())], c = sizes[d] / b;
        // Gaps as wide as the extent allows.
        const hsize_t room = dims[d] - sizes[d], gap = c > 1 ? below(room / (c - 1) + 1) : 0;
        const hsize_t s = below(room - gap * (c > 1 ? c - 1 : 0) + 1);
        start.push_back(s);
        stride.push_back(b + gap);
        count.push_back(c);
        block.push_back(b);
    }
    return hyperslab(start, stride, count, block);
}

// Random regular mappings, strided and blocked on both sides: of sides
// numbered alike in every dimension, and onto a source of another shape and
// rank; read through random boxes and random strides.
TEST(SelectionMap, RandomRegularMappings)
{
    std::mt19937 rng(1217);
    const auto below = [&](uint64_t n) { return hsize_t(std::uniform_int_distribution<uint64_t>(0, n - 1)(rng)); };
    const coords vdims{9, 6, 8}, sdims{20, 9, 12}, flat{24, 30};
    for (int round = 0; round < 80; round++) {
        const coords sizes{1 + below(4), 1 + below(3), 1 + below(4)};
        const h5_handle v = selected(vdims, random_regular(rng, vdims, sizes));
        const h5_handle s = selected(sdims, random_regular(rng, sdims, sizes));
        // The same elements on a source of rank 2: whole rows of a (24, 30) extent.
        const hsize_t n = sizes[0] * sizes[1] * sizes[2];
        hsize_t row = 1;
        for (hsize_t k = 1; k <= 30; k++)
            if (n % k == 0 && n / k <= 24) row = k;
        const h5_handle other = selected(flat, random_regular(rng, flat, {n / row, row}));
        coords start(3), size(3);
        for (size_t d = 0; d < 3; d++) {
            start[d] = below(vdims[d]);
            size[d] = 1 + below(vdims[d] - start[d]);
        }
        const h5_handle read_box = selected(vdims, box(start, size));
        const h5_handle read_strided =
            selected(vdims, random_regular(rng, vdims, {1 + below(3), 1 + below(6), 2}));
        const std::string name = "round " + std::to_string(round);
        expect_part(name + " alike, a box read", v.get(), s.get(), read_box.get());
        expect_part(name + " alike, a strided read", v.get(), s.get(), read_strided.get());
        if (H5Sget_select_npoints(other.get()) == hssize_t(n)) {
            expect_part(name + " another shape, a box read", v.get(), other.get(), read_box.get());
            expect_part(name + " another shape, a strided read", v.get(), other.get(), read_strided.get());
        }
    }
}

// Sides of unequal counts pair as libhdf5 pairs them, the k-th of each as
// far as both go: a read of positions past the source side's count takes
// elements paired with none, which the caller is told of (*past) and which
// are in no part.
TEST(SelectionMap, UnequalSidesPairAsFarAsBothGo)
{
    const h5_handle v = space_of({10, 4}), s = space_of({10, 4});
    const hsize_t start[2] = {0, 0}, three[2] = {3, 4}, two[2] = {2, 4}, from_five[2] = {5, 0};
    H5Sselect_hyperslab(v.get(), H5S_SELECT_SET, start, nullptr, three, nullptr);
    H5Sselect_hyperslab(s.get(), H5S_SELECT_SET, from_five, nullptr, two, nullptr);
    struct read_row {
        hsize_t row;
        hsize_t past;
        std::set<coords> part;
    };
    const std::vector<read_row> rows = {
        {0, 4, {{5, 0}, {5, 1}, {5, 2}, {5, 3}}},
        {1, 8, {{6, 0}, {6, 1}, {6, 2}, {6, 3}}},
        {2, 12, {}},
    };
    for (const read_row &r : rows) {
        const h5_handle read = selected({10, 4}, box({r.row, 0}, {1, 4}));
        hsize_t past = 0;
        const h5_handle part(mapped_source_part(v.get(), s.get(), read.get(), &past));
        ASSERT_TRUE(part.valid()) << "row " << r.row;
        EXPECT_EQ(past, r.past) << "row " << r.row;
        EXPECT_EQ(elements_of(part.get()), r.part) << "row " << r.row;
    }
}

// A mapping without end (a collection that grows) is clipped as libhdf5
// clips it: its source side to the positions the source's extent holds
// along that dimension (the part of a block it cuts, none of the gap after
// one), its virtual side to as many positions; the elements listed here by
// hand.
TEST(SelectionMap, MappingsWithoutEndClippedToTheirSource)
{
    struct endless_case {
        const char *name;
        coords start, stride, count, block;  // H5S_UNLIMITED in one dimension
        hsize_t extent;                      // of the unlimited dimension
        hsize_t positions;                   // held below it
        std::vector<hsize_t> first_rows;     // rows of the first `positions` positions
    };
    const hsize_t U = H5S_UNLIMITED;
    const std::vector<endless_case> cases = {
        {"every row from 2", {2, 0}, {1, 1}, {1, 1}, {U, 3}, 6, 4, {2, 3, 4, 5}},
        {"every second row", {0, 0}, {2, 1}, {U, 1}, {1, 3}, 7, 4, {0, 2, 4, 6}},
        {"blocks of two rows five apart, one cut", {1, 0}, {5, 1}, {U, 1}, {2, 3}, 7, 3, {1, 2, 6}},
        {"nothing below the start", {4, 0}, {2, 1}, {U, 1}, {1, 3}, 4, 0, {}},
        // Sources that end in the gap after a whole block: the positions
        // past the block's end up to the extent are no positions.
        {"every third row, ending two rows past the last", {0, 0}, {3, 1}, {U, 1}, {1, 3}, 8, 3, {0, 3, 6}},
        {"blocks of two rows five apart, ending in a gap", {1, 0}, {5, 1}, {U, 1}, {2, 3}, 10, 4, {1, 2, 6, 7}},
    };
    for (const endless_case &c : cases) {
        const h5_handle s = space_of({c.extent + 20, 3});
        const coords maxdims{H5S_UNLIMITED, 3}, dims{c.extent + 20, 3};
        const h5_handle endless(H5Screate_simple(2, dims.data(), maxdims.data()));
        ASSERT_GE(H5Sselect_hyperslab(endless.get(), H5S_SELECT_SET, c.start.data(), c.stride.data(),
                                      c.count.data(), c.block.data()),
                  0)
            << c.name;
        EXPECT_EQ(selection_unlimited_dim(endless.get()), 0) << c.name;
        EXPECT_EQ(unlimited_positions_below(endless.get(), c.extent), c.positions) << c.name;
        const coords held{c.extent, 3};
        const h5_handle clipped(unlimited_selection_clipped(endless.get(), 2, held.data(), c.positions));
        ASSERT_TRUE(clipped.valid()) << c.name;
        std::set<coords> want;
        for (hsize_t row : c.first_rows)
            for (hsize_t col = 0; col < 3; col++) want.insert({row, col});
        EXPECT_EQ(elements_of(clipped.get()), want) << c.name << ": " << said(elements_of(clipped.get()));
    }
}

// Whether two selections hold the same elements: judged here by listing
// both, element by element, from libhdf5's own answers (elements_of).
TEST(SelectionMap, SameSelection)
{
    struct same_case {
        const char *name;
        coords dims_a;
        selector a;
        coords dims_b;
        selector b;
    };
    const std::vector<same_case> cases = {
        {"one box, as a block and as rows",
         {6, 8},
         box({1, 2}, {3, 4}),
         {6, 8},
         hyperslab({1, 2}, {1, 1}, {3, 1}, {1, 4})},
        {"the same box in a wider extent", {6, 8}, box({1, 2}, {3, 4}), {9, 9}, box({1, 2}, {3, 4})},
        {"the same count, another place", {6, 8}, box({1, 2}, {3, 4}), {6, 8}, box({2, 2}, {3, 4})},
        {"the same bounds and count, another shape",
         {6, 8},
         boxes({{{0, 0}, {1, 4}}, {{2, 0}, {1, 4}}}),
         {6, 8},
         boxes({{{0, 0}, {1, 2}}, {{2, 0}, {1, 6}}})},
        {"strided and the boxes it holds",
         {6, 8},
         hyperslab({0, 1}, {2, 3}, {3, 2}, {1, 2}),
         {6, 8},
         boxes({{{0, 1}, {1, 2}},
                {{0, 4}, {1, 2}},
                {{2, 1}, {1, 2}},
                {{2, 4}, {1, 2}},
                {{4, 1}, {1, 2}},
                {{4, 4}, {1, 2}}})},
        {"the same count, one element apart", {6, 8}, points({{0, 0}, {3, 3}}), {6, 8}, points({{0, 0}, {3, 4}})},
        {"nothing and nothing",
         {6, 8},
         [](hid_t s) { H5Sselect_none(s); },
         {4, 4},
         [](hid_t s) { H5Sselect_none(s); }},
        {"all and the box of the extent", {3, 5}, [](hid_t s) { H5Sselect_all(s); }, {3, 5}, box({0, 0}, {3, 5})},
        {"another rank", {6, 8}, box({0, 0}, {1, 8}), {8}, box({0}, {8})},
    };
    for (const same_case &c : cases) {
        const h5_handle a = selected(c.dims_a, c.a), b = selected(c.dims_b, c.b);
        const bool want = c.dims_a.size() == c.dims_b.size() && elements_of(a.get()) == elements_of(b.get());
        EXPECT_EQ(same_selection(a.get(), b.get()), want) << c.name;
        EXPECT_EQ(same_selection(b.get(), a.get()), want) << c.name << " (the other way)";
    }
}

}  // namespace test_hdf5_selection_map
