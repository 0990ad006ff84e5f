// The one protocol of the HDF5 jobs of the reading process: a request
// written as the text a job carries and read back there. The texts here are
// written out by hand: what the viewer sends is exactly that, and the
// reading process takes a whole request or none (a number missing, out of
// its range or followed by anything, lengths that are not those of the
// strings after them). And the time limits of the jobs, against figures
// written out here.
#include <gtest/gtest.h>

#include "imagefiles/hdf5/hdf5_isolated_read.h"
#include "imagefiles/hdf5/hdf5_job.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_hdf5_job {

namespace {

// A read of frames 3-4 of a 2 x 5 x 7 box of /entry/data of a claimed file
// whose path holds a space and a line's end; as text, by hand.
hdf5_job_request a_read()
{
    hdf5_job_request q;
    q.claimed = true;
    q.file.device = 2049;
    q.file.inode = 18446744073709551615ull;
    q.type_index = 3;
    q.rank = 3;
    q.bytes = 280;
    q.start[0] = 3;
    q.size[0] = 2;
    q.start[1] = 1;
    q.size[1] = 5;
    q.start[2] = 0;
    q.size[2] = 7;
    q.path = "/data/run 1/x\n.h5";
    q.dataset = "/entry/data";
    return q;
}
const char A_READ[] = "1 2049 18446744073709551615 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                      "11\n/data/run 1/x\n.h5/entry/data";

}  // namespace

TEST(Hdf5Job, ARequestIsWrittenAsItsTextAndReadBack)
{
    EXPECT_EQ(hdf5_job_text(a_read()), A_READ);
    hdf5_job_request q;
    ASSERT_TRUE(hdf5_job_parse(A_READ, &q));
    EXPECT_TRUE(q.claimed);
    EXPECT_EQ(q.file.device, 2049u);
    EXPECT_EQ(q.file.inode, 18446744073709551615ull);
    EXPECT_EQ(q.first, 0u);
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(q.type_index, 3);
    EXPECT_EQ(q.rank, 3);
    EXPECT_EQ(q.bytes, 280u);
    const uint64_t start[4] = {3, 1, 0, 0}, size[4] = {2, 5, 7, 0};
    for (int d = 0; d < 4; d++) {
        EXPECT_EQ(q.start[d], start[d]) << d;
        EXPECT_EQ(q.size[d], size[d]) << d;
    }
    EXPECT_EQ(q.path, "/data/run 1/x\n.h5");
    EXPECT_EQ(q.dataset, "/entry/data");
}

TEST(Hdf5Job, AProbeOfAClaimedFileAndOfAFileByItsName)
{
    // The probe of a claimed file and the frames whose blocks it reads too.
    hdf5_job_request q;
    ASSERT_TRUE(
        hdf5_job_parse("1 64768 4242 9 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4607182418800017408 0 8 0\n/m/x.nxs", &q));
    EXPECT_TRUE(q.claimed);
    EXPECT_EQ(q.file.device, 64768u);
    EXPECT_EQ(q.file.inode, 4242u);
    EXPECT_EQ(q.first, 9u);
    EXPECT_EQ(q.count, 4u);
    EXPECT_EQ(q.rank, 0);
    EXPECT_EQ(q.path, "/m/x.nxs");
    EXPECT_EQ(q.dataset, "");
    // A source probed by its name: nothing claimed, nothing more.
    const hdf5_job_request none;
    EXPECT_EQ(hdf5_job_text(none), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4607182418800017408 0 0 0\n");
    ASSERT_TRUE(hdf5_job_parse("0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4607182418800017408 0 0 0\n", &q));
    EXPECT_FALSE(q.claimed);
    EXPECT_EQ(q.path, "");
}

TEST(Hdf5Job, AFoldOfASumTravelsToTheLastBit)
{
    // An average of 50 frames, 16-bit values signed, bytes and words
    // exchanged, scaled by a third (a scale no short decimal says) and
    // offset by -7.
    hdf5_job_request q = a_read();
    q.bytes = 140;
    q.fold.frames = 50;
    q.fold.sum = false;
    q.fold.signed16 = true;
    q.fold.swaps = HDF5_JOB_SWAP_BYTES | HDF5_JOB_SWAP_WORDS;
    q.fold.scale = 1.0 / 3.0;
    q.fold.offset = -7;
    const char text[] = "1 2049 18446744073709551615 0 0 3 3 140 3 2 1 5 0 7 0 0 50 1 1 3 4599676419421066581 "
                        "4294967289 17 11\n/data/run 1/x\n.h5/entry/data";
    EXPECT_EQ(hdf5_job_text(q), text);
    hdf5_job_request back;
    ASSERT_TRUE(hdf5_job_parse(text, &back));
    EXPECT_EQ(back.fold.frames, 50u);
    EXPECT_FALSE(back.fold.sum);
    EXPECT_TRUE(back.fold.signed16);
    EXPECT_EQ(back.fold.swaps, HDF5_JOB_SWAP_BYTES | HDF5_JOB_SWAP_WORDS);
    EXPECT_EQ(back.fold.scale, 1.0 / 3.0);
    EXPECT_EQ(back.fold.offset, -7);
    EXPECT_EQ(back.dataset, "/entry/data");
    // No fold: a sum, unscaled, nothing exchanged.
    ASSERT_TRUE(hdf5_job_parse(A_READ, &back));
    EXPECT_EQ(back.fold.frames, 0u);
    EXPECT_TRUE(back.fold.sum);
    EXPECT_EQ(back.fold.scale, 1.0);
    EXPECT_EQ(back.fold.offset, 0);
}

TEST(Hdf5Job, AnythingButAWholeRequestIsRefused)
{
    struct row {
        const char *what, *text;
    };
    const row rows[] = {
        {"no text", ""},
        {"a number missing",
         "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 4607182418800017408 0 0 17\n/data/run 1/x\n.h5"},
        {"a number too many", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 17 0 0 0 0 4607182418800017408 0 11 "
                              "0\n/data/run 1/x\n.h5/entry/data"},
        {"no line's end", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 11 /data/run "
                          "1/x\n.h5/entry/data"},
        {"two spaces", "1 2049  77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 11\n/data/run "
                       "1/x\n.h5/entry/data"},
        {"a sign", "1 2049 77 0 0 3 -3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 11\n/data/run "
                   "1/x\n.h5/entry/data"},
        {"a letter after a number", "1 2049 77 0 0 3 3 280x 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                                    "11\n/data/run 1/x\n.h5/entry/data"},
        {"a number past 64 bits", "1 18446744073709551616 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 "
                                  "4607182418800017408 0 17 11\n/data/run 1/x\n"
                                  ".h5/entry/data"},
        {"claimed neither 0 nor 1", "2 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                                    "11\n/data/run 1/x\n.h5/entry/data"},
        {"a first frame past an int",
         "1 2049 77 2147483648 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4607182418800017408 0 8 0\n/m/x.nxs"},
        {"a count past an int",
         "1 2049 77 0 2147483648 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4607182418800017408 0 8 0\n/m/x.nxs"},
        {"a type out of range", "1 2049 77 0 0 1001 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                                "11\n/data/run 1/x\n.h5/entry/data"},
        {"five dimensions", "1 2049 77 0 0 3 5 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 11\n/data/run "
                            "1/x\n.h5/entry/data"},
        {"the strings one byte short", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                                       "11\n/data/run 1/x\n.h5/entry/dat"},
        {"the strings one byte long", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                                      "11\n/data/run 1/x\n.h5/entry/data/"},
        {"a path longer than the rest", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 99 "
                                        "0\n/data/run 1/x\n.h5/entry/data"},
        {"a fold's frames past an int",
         "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 2147483648 0 0 0 4607182418800017408 0 17 11\n/data/run 1/x\n"
         ".h5/entry/data"},
        {"averaged neither 0 nor 1", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 2 0 0 4607182418800017408 0 17 "
                                     "11\n/data/run 1/x\n.h5/entry/data"},
        {"signed16 neither 0 nor 1", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 0 2 0 4607182418800017408 0 17 "
                                     "11\n/data/run 1/x\n.h5/entry/data"},
        {"an exchange not known", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 0 0 8 4607182418800017408 0 17 "
                                  "11\n/data/run 1/x\n.h5/entry/data"},
        {"a scale that is no number (NaN)", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 0 0 0 9221120237041090560 0 "
                                            "17 11\n/data/run 1/x\n.h5/entry/data"},
        {"an infinite scale", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 0 0 0 9218868437227405312 0 17 "
                              "11\n/data/run 1/x\n.h5/entry/data"},
        {"an offset past 32 bits",
         "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 5 0 0 0 4607182418800017408 4294967296 17 11\n/data/run 1/x\n"
         ".h5/entry/data"},
        {"lengths that wrap", "1 2049 77 0 0 3 3 280 3 2 1 5 0 7 0 0 0 0 0 0 4607182418800017408 0 17 "
                              "18446744073709551615\n/data/run 1/x\n"
                              ".h5/entry/data"},
    };
    for (const row &r : rows) {
        hdf5_job_request q;
        q.dataset = "kept";
        EXPECT_FALSE(hdf5_job_parse(r.text, &q)) << r.what;
        EXPECT_EQ(q.dataset, "kept") << r.what << ": a refused text leaves the request as it was";
    }
    hdf5_job_request q;
    EXPECT_FALSE(hdf5_job_parse(nullptr, &q));
}

// The time a job that opens a file's structure is given: 20 s, and 2 s more
// for each whole MiB of the file, at most 10 minutes (the figures as the
// README gives them, written out here). A file of a million runs' mappings
// (24 MB) is given more than its decode takes on a loaded machine (some
// 25 s); one of unknown size (-1) the 20 s.
TEST(Hdf5Job, StructureTimeGrowsWithTheFile)
{
    constexpr int64_t MIB = int64_t(1) << 20;
    const struct row {
        const char *what;
        int64_t bytes;
        int ms;
    } rows[] = {
        {"unknown", -1, 20000},
        {"empty", 0, 20000},
        {"under a MiB", MIB - 1, 20000},
        {"one MiB", MIB, 22000},
        {"a million runs' mappings (24,002,160 bytes)", 24002160, 20000 + 22 * 2000},
        {"just under the most", 289 * MIB + MIB - 1, 20000 + 289 * 2000},
        {"the most", 290 * MIB, 600000},
        {"a 16 GB data file", int64_t(16) << 30, 600000},
        {"the largest size", INT64_MAX, 600000},
    };
    for (const row &r : rows) EXPECT_EQ(hdf5_structure_time_ms(r.bytes), r.ms) << r.what;
}

// The time a job of values is given: 20 s for each batch of up to four
// frames (at least one), 20 ms more for each mapping of a virtual data set
// and then 2 s for each whole MiB of its file, at most 30 minutes (the
// figures as the README gives them, written out here).
TEST(Hdf5Job, ReadTimeGrowsWithFramesMappingsAndTheFile)
{
    constexpr int64_t MIB = int64_t(1) << 20;
    const struct row {
        const char *what;
        uint64_t frames, mappings;
        int64_t bytes;
        int ms;
    } rows[] = {
        {"a frame of a plain data set", 0, 0, 5 * MIB, 20000},
        {"one frame folded", 1, 0, 5 * MIB, 20000},
        {"a sum of 4 frames", 4, 0, -1, 20000},
        {"a sum of 5 frames", 5, 0, -1, 40000},
        {"a sum of 9 frames", 9, 0, -1, 60000},
        {"a frame of 3 mappings in a small file", 0, 3, 4000, 20060},
        {"a frame of 16 mappings in 3.5 MiB", 0, 16, 7 * MIB / 2, 20000 + 320 + 6000},
        {"a sum of 8 frames of 16 mappings in 3.5 MiB", 8, 16, 7 * MIB / 2, 40000 + 320 + 6000},
        {"a frame of 5,000 row files (a file of 2 MiB)", 0, 5000, 2 * MIB, 20000 + 100000 + 4000},
        {"a million runs' mapping (24,002,160 bytes)", 0, 1, 24002160, 20000 + 20 + 22 * 2000},
        {"a mapping in the largest file", 0, 1, INT64_MAX, 20000 + 20 + 580000},
        {"a sum of 360 frames", 360, 0, -1, 1800000},
        {"a sum of 2,100 frames", 2100, 0, -1, 1800000},
        {"80,000 mappings", 0, 80000, 0, 20000 + 1600000},
        {"90,000 mappings", 0, 90000, 0, 1800000},
    };
    for (const row &r : rows) EXPECT_EQ(hdf5_read_time_ms(r.frames, r.mappings, r.bytes), r.ms) << r.what;
}

namespace {

// The description's bytes written out here as its format says: numbers of
// eight bytes, least significant first; a length before each string.
void number(std::vector<unsigned char> &out, uint64_t v)
{
    for (int i = 0; i < 8; i++) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void text(std::vector<unsigned char> &out, const std::string &s)
{
    number(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

// Two virtual data sets: /entry/data/data (3-D, chosen as /data through a
// link, read in the reading process) and /other (4-D, a name holding a NUL
// and a line's end), each with type bytes of their own.
std::vector<described_virtual> two_described()
{
    described_virtual a;
    a.address = 1400;
    a.path = "/entry/data/data";
    a.chosen = "/data";
    a.read_there = true;
    a.rank = 3;
    a.dims[0] = 2;
    a.dims[1] = 1000;
    a.dims[2] = 1000;
    a.mappings = 1;
    a.type = {0x10, 0x08, 0x00, 0x00, 0x04};
    described_virtual b;
    b.address = 18446744073709551614ull;
    b.path = std::string("/oth\0er\n", 9);
    b.rank = 4;
    b.dims[0] = 1;
    b.dims[1] = 70000;
    b.dims[2] = 16;
    b.dims[3] = 16;
    b.mappings = 70000;
    b.type = {0x10, 0x08, 0x00, 0x00, 0x02};
    return {a, b};
}

std::vector<unsigned char> two_described_by_hand()
{
    std::vector<unsigned char> out;
    number(out, 0x76647364);
    number(out, 2);
    for (const uint64_t v : {1400ull, 3ull, 2ull, 1000ull, 1000ull, 1ull, 1ull}) number(out, v);
    text(out, "/entry/data/data");
    text(out, "/data");
    text(out, std::string("\x10\x08\x00\x00\x04", 5));
    for (const uint64_t v : {18446744073709551614ull, 4ull, 1ull, 70000ull, 16ull, 16ull, 70000ull, 0ull})
        number(out, v);
    text(out, std::string("/oth\0er\n", 9));
    text(out, "");
    text(out, std::string("\x10\x08\x00\x00\x02", 5));
    return out;
}

}  // namespace

// The structure probe's description of a file's virtual data sets goes to
// the viewer as these bytes, and comes back whole.
TEST(Hdf5Job, DescribedVirtualsAsBytes)
{
    const std::vector<unsigned char> bytes = two_described_by_hand();
    EXPECT_EQ(hdf5_described_bytes(two_described()), bytes);
    std::vector<described_virtual> back;
    ASSERT_TRUE(hdf5_described_parse(bytes.data(), bytes.size(), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].address, 1400u);
    EXPECT_EQ(back[0].path, "/entry/data/data");
    EXPECT_EQ(back[0].chosen, "/data");
    EXPECT_TRUE(back[0].read_there);
    ASSERT_EQ(back[0].rank, 3);
    EXPECT_EQ(back[0].dims[0], 2u);
    EXPECT_EQ(back[0].dims[1], 1000u);
    EXPECT_EQ(back[0].dims[2], 1000u);
    EXPECT_EQ(back[0].mappings, 1u);
    EXPECT_EQ(back[0].type, (std::vector<unsigned char>{0x10, 0x08, 0x00, 0x00, 0x04}));
    EXPECT_EQ(back[1].address, 18446744073709551614ull);
    EXPECT_EQ(back[1].path, std::string("/oth\0er\n", 9));
    EXPECT_TRUE(back[1].chosen.empty());
    EXPECT_FALSE(back[1].read_there);
    ASSERT_EQ(back[1].rank, 4);
    EXPECT_EQ(back[1].dims[1], 70000u);
    EXPECT_EQ(back[1].dims[3], 16u);
    EXPECT_EQ(back[1].mappings, 70000u);
    // None described: the magic and a count of 0.
    std::vector<unsigned char> none;
    number(none, 0x76647364);
    number(none, 0);
    EXPECT_EQ(hdf5_described_bytes({}), none);
    back = two_described();
    ASSERT_TRUE(hdf5_described_parse(none.data(), none.size(), &back));
    EXPECT_TRUE(back.empty());
}

// Bytes that are no whole description are refused, and what they were to
// fill stays as it was: each cut short, and each field out of its range.
TEST(Hdf5Job, DescribedVirtualsRefused)
{
    const std::vector<unsigned char> whole = two_described_by_hand();
    std::vector<described_virtual> kept(1);
    kept[0].path = "kept";
    for (size_t n = 0; n < whole.size(); n++) {
        std::vector<described_virtual> got = kept;
        EXPECT_FALSE(hdf5_described_parse(whole.data(), n, &got)) << "cut to " << n << " bytes";
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].path, "kept");
    }
    // Offsets of the first data set's fields in the bytes above.
    constexpr size_t MAGIC = 0, COUNT = 8, RANK = 24, THERE = 64, PATH_LENGTH = 72, TYPE_LENGTH = 109;
    const struct row {
        const char *what;
        size_t at;
        uint64_t value;
    } rows[] = {
        {"another magic", MAGIC, 0x76647365},
        {"more data sets than a listing holds", COUNT, 20001},
        {"more data sets than there are", COUNT, 3},
        {"fewer data sets than there are (bytes left over)", COUNT, 1},
        {"a rank of 1", RANK, 1},
        {"a rank past the most", RANK, 33},
        {"read there neither 0 nor 1", THERE, 2},
        {"a path past the end", PATH_LENGTH, 1u << 20},
        {"a path longer than any", PATH_LENGTH, 65537},
        {"a path whose length wraps", PATH_LENGTH, 18446744073709551615ull},
        {"a type past the end", TYPE_LENGTH, 500},
    };
    for (const row &r : rows) {
        std::vector<unsigned char> bytes = whole;
        for (int i = 0; i < 8; i++) bytes[r.at + size_t(i)] = static_cast<unsigned char>(r.value >> (8 * i));
        std::vector<described_virtual> got = kept;
        EXPECT_FALSE(hdf5_described_parse(bytes.data(), bytes.size(), &got)) << r.what;
        EXPECT_EQ(got.size(), 1u) << r.what;
    }
    std::vector<unsigned char> longer = whole;
    longer.push_back(0);
    std::vector<described_virtual> got = kept;
    EXPECT_FALSE(hdf5_described_parse(longer.data(), longer.size(), &got)) << "a byte after the last data set";
    EXPECT_FALSE(hdf5_described_parse(nullptr, 0, &got));
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace test_hdf5_job
