// Which way each stored data set of the fixtures is read: the route its
// layout decides in the viewer and in the reading process, and what the
// dispatcher makes of each purpose of a read by that route in the viewer
// (read, declined so that the caller reads otherwise, or refused). One row
// per data set, its storage known from how the fixture scripts wrote it; a
// change to the decision or to the dispatcher shows as a changed cell.
#include "hdf5_test_support.h"

#include "imagefiles/hdf5/hdf5_chunks.h"
#include "imagefiles/hdf5/hdf5_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_hdf5_route_table {

using namespace hdf5_test;

namespace {

// What read_by_route (or the read-ahead's read_ahead_chunk) gave for one purpose.
enum outcome { declined, read, refused };

struct route_case {
    const char *set;  // the fixture set (scripts/make-fixtures-SET.py)
    const char *file, *dataset;
    const char *storage;  // as the script wrote it
    read_route viewer, reading_process;
    outcome frames, values, source_run, read_ahead;  // in the viewer, of the first frame
};

constexpr read_route plain = read_route::plain_here, chunks = read_route::chunks_here,
                     runs = read_route::virtual_runs, vds_elsewhere = read_route::virtual_elsewhere,
                     elsewhere = read_route::elsewhere, libhdf5_virtual = read_route::libhdf5_virtual;

const route_case CASES[] = {
    // set, file, data set, storage: viewer, reading process; frames, values, source run, read-ahead
    {"hdf5", "filters.h5", "/f/contiguous", "contiguous", plain, plain, read, read, read, declined},
    {"hdf5", "filters.h5", "/f/plain_chunked", "chunked, no filter", chunks, chunks, read, read, read, read},
    {"hdf5", "filters.h5", "/f/bslz4", "bitshuffle-LZ4", chunks, chunks, read, read, read, read},
    {"hdf5", "filters.h5", "/f/lz4", "LZ4", chunks, chunks, read, read, read, read},
    {"hdf5", "filters.h5", "/f/lzf", "LZF", chunks, chunks, read, read, read, read},
    {"hdf5", "filters.h5", "/f/gzip_tiles", "deflate, tiles of 3 frames", chunks, chunks, read, read, read, read},
    {"hdf5", "gzip_layouts.h5", "/shuffle_gzip_fletcher", "shuffle, deflate, Fletcher-32", chunks, chunks, read,
     read, read, read},
    {"hdf5", "gzip_layouts.h5", "/gzip_big_endian", "deflate, big-endian", elsewhere, chunks, read, refused, read,
     declined},
    {"hdf5", "gzip_layouts.h5", "/scaleoffset", "scale-offset", elsewhere, chunks, read, refused, read, declined},
    {"hdf5", "types.h5", "/t/u16be", "contiguous, big-endian", plain, plain, read, read, read, declined},
    {"hdf5-hostile", "nbit_ok.h5", "/data", "N-bit", elsewhere, chunks, read, refused, read, declined},
    // Blosc's plugin, which the fixture script needs too, decodes these in the reading process.
    {"hdf5-hostile", "blosc_blosclz.h5", "/data", "Blosc, BloscLZ named", elsewhere, chunks, read, refused, read,
     declined},
    {"hdf5-hostile", "blosc_env_blosclz.h5", "/data", "Blosc, LZ4 named, BloscLZ inside", chunks, chunks, read,
     refused, read, refused},
    {"hdf5-hostile", "edge_unfiltered.h5", "/data", "deflate, edges unfiltered", chunks, chunks, read, read, read,
     read},
    {"hdf5-hostile", "vds_ok.h5", "/data", "virtual, runs of plain frames", runs, libhdf5_virtual, read, refused,
     declined, declined},
    {"hdf5-hostile", "vds_lz4.h5", "/data", "virtual, runs of LZ4 frames", runs, libhdf5_virtual, read, refused,
     declined, declined},
    {"hdf5-hostile", "vds_halves_lz4.h5", "/data", "virtual, halves of frames", vds_elsewhere, libhdf5_virtual,
     read, refused, declined, declined},
};

const char *route_name(read_route r)
{
    switch (r) {
    case read_route::plain_here: return "plain_here";
    case read_route::chunks_here: return "chunks_here";
    case read_route::virtual_runs: return "virtual_runs";
    case read_route::virtual_elsewhere: return "virtual_elsewhere";
    case read_route::elsewhere: return "elsewhere";
    case read_route::libhdf5: return "libhdf5";
    case read_route::libhdf5_virtual: return "libhdf5_virtual";
    }
    return "?";
}

// Byte 0xa5 throughout: a read that says it read wrote over some of it.
constexpr unsigned char UNTOUCHED = 0xa5;

bool touched(const std::vector<unsigned char> &b)
{
    for (unsigned char c : b)
        if (c != UNTOUCHED) return true;
    return false;
}

// One read of the first frame (the first index of every other dimension
// whole) for `purpose` (read_by_route), or by the read-ahead's entry
// (read_ahead_chunk) where `purpose` is none, in the data set's own native
// type.
outcome read_first_frame(hid_t ds, const chunk_layout &l, const read_purpose *purpose,
                         std::vector<unsigned char> &dst, bool *wrote)
{
    const h5_handle stored(H5Dget_type(ds));
    const h5_handle native(H5Tget_native_type(stored.get(), H5T_DIR_ASCEND));
    const h5_handle space(H5Dget_space(ds));
    hsize_t dims[H5S_MAX_RANK] = {0}, start[H5S_MAX_RANK] = {0}, count[H5S_MAX_RANK] = {0};
    const int rank = H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    size_t elems = 1;
    for (int d = 0; d < rank; d++) {
        count[d] = rank > 2 && d == 0 ? 1 : dims[d];
        elems *= size_t(count[d]);
    }
    EXPECT_GE(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr), 0);
    const h5_handle memory(H5Screate_simple(rank, count, nullptr));
    dst.assign(elems * H5Tget_size(native.get()), UNTOUCHED);
    route_read r;
    r.dataset = ds;
    r.layout = &l;
    r.memory_type = native.get();
    r.memory_space = purpose && *purpose == read_purpose::values ? memory.get() : H5S_ALL;
    r.file_space = space.get();
    r.dst = dst.data();
    r.bytes = dst.size();
    r.source = "/data";
    r.source_file = "the source";
    testing::internal::CaptureStderr();
    read_result got;
    if (purpose) {
        r.purpose = *purpose;
        got = read_by_route(r);
    } else {
        got = read_ahead_chunk(ds, l, start, dst.data());
    }
    testing::internal::GetCapturedStderr();
    *wrote = touched(dst);
    return got == read_result::done ? read : got == read_result::not_so ? declined : refused;
}

}  // namespace

TEST(Hdf5RouteTable, EachStoredDataSetTakesItsRouteForEachPurpose)
{
    fixture_dir();  // no plugins in this process, as in the viewer's tests
    for (const route_case &c : CASES) {
        const std::string path = generated::fixtures(c.set) + "/" + c.file;
        const std::string where = path + ":" + c.dataset + " (" + c.storage + ")";
        reset_reader_state();
        const h5_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        ASSERT_TRUE(file.valid()) << where;
        const h5_handle ds(H5Dopen2(file.get(), c.dataset, H5P_DEFAULT));
        ASSERT_TRUE(ds.valid()) << where;

        chunk_layout in_viewer, in_reader;
        read_chunk_layout(ds.get(), hdf5_process::viewer, &in_viewer);
        read_chunk_layout(ds.get(), hdf5_process::reading_process, &in_reader);
        EXPECT_STREQ(route_name(in_viewer.route), route_name(c.viewer)) << where << ": in the viewer";
        EXPECT_STREQ(route_name(in_reader.route), route_name(c.reading_process))
            << where << ": in the reading process";
        if (in_viewer.route != c.viewer) continue;

        static const read_purpose frames = read_purpose::frames, values = read_purpose::values,
                                  source_run = read_purpose::source_run;
        const struct {
            const read_purpose *purpose;  // none: the read-ahead's entry
            outcome want;
            const char *name;
        } purposes[] = {{&frames, c.frames, "frames"},
                        {&values, c.values, "values"},
                        {&source_run, c.source_run, "source run"},
                        {nullptr, c.read_ahead, "read-ahead"}};
        for (const auto &p : purposes) {
            std::vector<unsigned char> dst;
            bool wrote = false;
            const outcome got = read_first_frame(ds.get(), in_viewer, p.purpose, dst, &wrote);
            EXPECT_EQ(got, p.want) << where << ": " << p.name;
            // A declined read leaves the caller's buffer as it was.
            if (got == declined) {
                EXPECT_FALSE(wrote) << where << ": " << p.name;
            } else if (got == read) {
                EXPECT_TRUE(wrote) << where << ": " << p.name;
            }
        }
    }
}

}  // namespace test_hdf5_route_table
