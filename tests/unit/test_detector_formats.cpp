// MAR345, R-AXIS, marccd, EDF and Bruker images against fabio's reading of the
// same files (fixtures made by scripts/make-fixtures-detectors.py), and the
// refusal of truncated, corrupt and hostile files.
#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/edf_bruker.h"
#include "imagefiles/image_file.h"
#include "imagefiles/mar.h"
#include "imagefiles/raxis_marccd.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include "file_contents.h"

#include "generated_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace test_detector_formats {

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// The static local makes the fixtures once, on the first call, and later calls return the kept
// path. An empty path means the script failed; DetectorFixtures::SetUp checks for that before a
// test body runs.
const std::string &fixture_dir()
{
    static const std::string dir = generated::fixtures("detectors");
    return dir;
}

bytes read_bytes(const std::string &path) { return file_contents<unsigned char>(path); }

// Truncates on opening, because several tests write one file name again and again with contents of
// different lengths, and old bytes left behind the new ones would change what a short file tests.
void write_bytes(const std::string &path, const bytes &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Creating a directory that exists already is no error, so a second run works in the same place
// and overwrites the files of the first. A name per test keeps equal file names of different tests
// apart.
std::string scratch_dir(const std::string &test)
{
    fs::path dir = fs::path(VESK_BINARY_DIR) / "test-data" / "detector-scratch" / test;
    fs::create_directories(dir);
    return dir.string();
}

// Keys and values are split at white space, so neither may contain a blank: an extra word would
// shift the pairing of everything after it. A file that does not open gives an empty map, and a
// repeated key keeps its last value.
std::map<std::string, std::string> read_meta(const std::string &path)
{
    std::map<std::string, std::string> m;
    std::ifstream in(path);
    std::string k, v;
    while (in >> k >> v) m[k] = v;
    return m;
}

// The options and the image's values as the program starts, and no header
// or pixels of an earlier read.
void reset_options()
{
    // The readers leave their results in globals, so this has to run before any option a test
    // sets: called afterwards it would put the option back to its startup value.
    reset_startup_values();
    header_text[0] = '\0';
    marimage.total_pixels_x = marimage.total_pixels_y = 0;
    // Clears the leading MAR_HEADER_BYTES of the record, the same stretch that the tests hand to
    // format_mar_header as raw header bytes.
    memset(&marimage, 0, MAR_HEADER_BYTES);
}

// The reader of a fixture, chosen by its file name as the dispatch would.
int call_reader(const std::string &path, image_file *f, image_record *rec)
{
    const char *name = path.c_str();
    std::string ext = fs::path(path).extension().string();
    if (ext == ".mar2300" || ext == ".mar") return read_mar_image(name, rec, f);
    if (ext == ".img") return read_raxis_image(name, rec, f);
    if (ext == ".mccd") return read_marccd_image(name, rec, f);
    if (ext == ".edf") return read_edf_image(name, rec, f);
    if (ext == ".sfrm") return read_bruker_image(name, rec, f);
    // The failure is recorded as well as returned: -1 by itself is what the refusal tests expect,
    // so an extension without a reader would pass there unnoticed.
    ADD_FAILURE() << "no reader for " << path;
    return -1;
}

// rc is the reader's own 1 or -1, or -2 when the file could not be opened, so that a missing file
// does not count as a refusal. err holds what the reader wrote to stderr, or the reason for the
// -2.
struct read_result {
    int rc;
    std::string err;
};

// Reads a file straight from its stream (no detection): the reader gets an
// image_file with nothing in head.
read_result read_direct(const std::string &path, image_record *rec, int raxis_type = FT_RAXIS4)
{
    image_file f;
    f.file = fopen(path.c_str(), "rb");
    f.kind = 1;
    if (!f.file) return {-2, "cannot open " + path};
    // Detection would have set this global. The two R-AXIS types share the extension .img, so the
    // caller has to say which one is meant; the readers of the other formats are chosen by
    // extension alone.
    file_type = raxis_type;
    // Only one stderr capture can be active in gtest, so it begins after the early return above
    // and ends right behind the reader, with no way out between the two.
    testing::internal::CaptureStderr();
    int rc = call_reader(path, &f, rec);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f.file);
    return {rc, err};
}

std::vector<std::string> fixtures(bool with_expect)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(fixture_dir())) {
        if (e.path().extension() != ".meta") continue;
        fs::path stem = e.path();
        // Removes only the .meta ending, so that .expect and the image's own extension can be
        // appended to the same stem.
        stem.replace_extension("");
        bool has = fs::exists(stem.string() + ".expect");
        if (has == with_expect) names.push_back(stem.string());
    }
    // Directory order is unspecified; sorting makes runs comparable, and the damage test, which
    // draws from one random sequence across the fixtures, depends on it to damage the same bytes
    // each time.
    std::sort(names.begin(), names.end());
    return names;
}

// Tries the known image extensions in turn and gives an empty string when none of them exists. A
// new format has to be added here and in call_reader.
std::string image_of(const std::string &stem)
{
    for (const char *ext : {".mar2300", ".img", ".mccd", ".edf", ".sfrm"})
        if (fs::exists(stem + ext)) return stem + ext;
    return "";
}

// The type detection should find. The extension settles it except for .img, where the .meta file
// names the type and FT_RAXIS4 is assumed without an entry. Whatever is left counts as Bruker.
int expected_type(const std::string &path, const std::map<std::string, std::string> &meta)
{
    std::string ext = fs::path(path).extension().string();
    if (ext == ".mar2300") return FT_MAR;
    if (ext == ".img") return meta.count("file_type") ? std::stoi(meta.at("file_type")) : FT_RAXIS4;
    if (ext == ".mccd") return FT_MARCCD;
    if (ext == ".edf") return FT_EDF;
    return FT_BRUKER;
}

// Base of the tests that walk the generated fixtures. Its SetUp gives each test fresh globals;
// tests declared with plain TEST do not pass through it and have to call reset_options themselves.
class DetectorFixtures : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a failed script is
        // reported once here and not as a row of missing files.
        ASSERT_FALSE(fixture_dir().empty()) << "fixture script failed";
        reset_options();
    }
};

// Every fixture with an oracle: detected, opened and read as the dispatch
// does, pixels equal to fabio's reading, header values as the file says.
void check_against_oracle(const std::string &stem)
{
    {
        reset_options();
        std::string path = image_of(stem);
        auto meta = read_meta(stem + ".meta");
        // The word swap is an option of the user and not found by detection, so it has to be set
        // before the file is opened and read.
        if (meta.count("swaw")) swap_words = std::stoi(meta["swaw"]);

        image_file f;
        ASSERT_EQ(open_image_file(path.c_str(), &f), 1);
        ASSERT_EQ(detect_file_type(path.c_str(), &f), 1);
        // Compared before the reader runs: after a complete read_image a Bruker file leaves FT_EDF
        // in file_type, as ReadThroughDispatch expects, while detection by itself must say
        // FT_BRUKER.
        EXPECT_EQ(file_type, expected_type(path, meta));
        testing::internal::CaptureStderr();
        int rc = call_reader(path, &f, &marimage);
        std::string err = testing::internal::GetCapturedStderr();
        close_image_file(path.c_str(), &f);

        bytes expect = read_bytes(stem + ".expect");
        int w = std::stoi(meta["width"]), h = std::stoi(meta["height"]);
        // A fixture marked may_fail has two good outcomes: refused with a message, which ends the
        // check here, or read, and then its pixels must match like those of any other fixture.
        if (meta.count("may_fail") && rc == -1) {
            EXPECT_FALSE(err.empty()) << "a refused frame must say why";
            return;
        }
        ASSERT_EQ(rc, 1) << err;
        ASSERT_EQ(marimage.total_pixels_x, w);
        ASSERT_EQ(marimage.total_pixels_y, h);
        // The .expect file is bare 32-bit integers in row order, 4 bytes a pixel, so a 64 x 48
        // image needs 12288 bytes. Checking the length first keeps the loop below inside the
        // buffer.
        ASSERT_EQ(expect.size(), size_t(w) * h * 4);
        size_t bad = 0, first_bad = 0;
        for (size_t i = 0; i < size_t(w) * h; i++) {
            int32_t v;
            memcpy(&v, expect.data() + 4 * i, 4);
            // bad++ is evaluated only for a differing pixel and is 0 only at the first of them, so
            // first_bad keeps that index while bad goes on counting. One message then stands for
            // the whole image instead of one per pixel.
            if (marimage.data[i] != v && bad++ == 0) first_bad = i;
        }
        EXPECT_EQ(bad, 0u) << "first difference at pixel " << first_bad;
        // The .meta file lists only the header values that the format carries, so an absent key
        // means there is nothing to compare. The tolerances allow for values held in single
        // precision.
        if (meta.count("distance")) {
            EXPECT_NEAR(marimage.distance, std::stod(meta["distance"]), 1e-3);
        }
        if (meta.count("wavelength")) {
            EXPECT_NEAR(marimage.lambda, std::stod(meta["wavelength"]), 1e-5);
        }
        if (meta.count("pixel")) {
            EXPECT_NEAR(marimage.p_x, std::stod(meta["pixel"]), 1e-5);
        }
        if (meta.count("beam_x")) {
            EXPECT_NEAR(beam_x_px, std::stod(meta["beam_x"]), 1e-3);
        }
        if (meta.count("beam_y")) {
            EXPECT_NEAR(beam_y_px, std::stod(meta["beam_y"]), 1e-3);
        }
    }
}

TEST_F(DetectorFixtures, PixelsAndHeaderValuesMatchFabio)
{
    auto cases = fixtures(true);
    // A loop over an empty or shrunken list would pass without testing anything; the lower bound
    // makes lost fixtures a failure.
    ASSERT_GE(cases.size(), 20u);
    for (const std::string &stem : cases) {
        SCOPED_TRACE(stem);
        // An ASSERT inside the helper returns from the helper only, so one bad fixture does not
        // stop the ones after it, and the trace names the one that failed.
        check_against_oracle(stem);
    }
}

// Files that must be refused: damaged packed identifier, 64-bit integers,
// hostile Bruker headers.
TEST_F(DetectorFixtures, CorruptAndHostileFilesFailWithAMessage)
{
    auto cases = fixtures(false);
    ASSERT_GE(cases.size(), 8u);
    for (const std::string &stem : cases) {
        SCOPED_TRACE(stem);
        reset_options();
        // Read without detection, so that the refusal comes from the reader itself. The expected
        // -1 also rules out the -2 of a file that could not be opened.
        read_result r = read_direct(image_of(stem), &marimage);
        EXPECT_EQ(r.rc, -1);
        EXPECT_FALSE(r.err.empty());
    }
}

// Every readable fixture cut inside its header and inside its data: -1 and a
// message, nothing else (ASan builds check the "nothing else").
TEST_F(DetectorFixtures, TruncatedFilesFailWithAMessage)
{
    std::string dir = scratch_dir("truncated");
    for (const std::string &stem : fixtures(true)) {
        std::string path = image_of(stem);
        auto meta = read_meta(stem + ".meta");
        bytes whole = read_bytes(path);
        // The padding after an R-AXIS file's last row is never read.
        size_t tail = meta.count("unread_tail") ? std::stoul(meta["unread_tail"]) : 0;
        // Two cuts at fixed places near the start, one in the middle, and one that takes 3 bytes
        // of what the reader needs: a file of 10000 bytes with an unread tail of 1000 is cut at
        // 8997. Without subtracting the tail, the last cut of such a file would remove only
        // padding and the read would rightly succeed.
        for (size_t cut : {size_t(100), size_t(600), whole.size() / 2, whole.size() - tail - 3}) {
            SCOPED_TRACE(stem + " cut at " + std::to_string(cut));
            reset_options();
            // Set again in each round, because reset_options has just put the option back.
            if (meta.count("swaw")) swap_words = 1;
            // The fixture's file name is kept, since call_reader picks the reader by the
            // extension.
            std::string out = dir + "/" + fs::path(path).filename().string();
            // The fixtures must be at least 600 bytes long, or the fixed cuts would lie behind the
            // end of the vector.
            write_bytes(out, bytes(whole.begin(), whole.begin() + long(cut)));
            read_result r =
                read_direct(out, &marimage, meta.count("file_type") ? std::stoi(meta["file_type"]) : FT_RAXIS4);
            EXPECT_EQ(r.rc, -1);
            EXPECT_FALSE(r.err.empty());
        }
    }
}

// A group member of another size than the first image is refused, for every
// reader, before anything is read into the smaller buffer.
TEST_F(DetectorFixtures, GroupMemberOfAnotherSizeIsRefused)
{
    std::string first = fixture_dir() + "/edf_u16.edf";  // 30 x 20
    // This read gives marimage the size that later members are measured against. There is no
    // reset_options between the reads: it would set that size to zero.
    ASSERT_EQ(read_direct(first, &marimage).rc, 1);
    for (const char *other :
         {"mar345_le.mar2300", "raxis4_be.img", "marccd_le.mccd", "bruker100_u8.sfrm", "edf_long_header.edf"}) {
        SCOPED_TRACE(other);
        // Group members go into the second record, mar2, while marimage keeps the first image and
        // its 30 x 20.
        read_result r = read_direct(fixture_dir() + "/" + other, &mar2);
        EXPECT_EQ(r.rc, -1);
        EXPECT_NE(r.err.find("vesk: error: file1: 30 x 20, file2: "), std::string::npos) << r.err;
    }
    // The same size is accepted into the group.
    read_result r = read_direct(fixture_dir() + "/edf_s16.edf", &mar2);
    EXPECT_EQ(r.rc, 1) << r.err;
}

// ------------------------------------------------------------------ MAR345

// Overflow records address pixels counting from 1: fabio writes the first
// pixel's record with address 1 and the last one's with width * height, and
// both land where fabio reads them (checked in the oracle table); here the
// records themselves are looked at.
TEST_F(DetectorFixtures, Mar345OverflowAddressesCountFromOne)
{
    bytes file = read_bytes(fixture_dir() + "/mar345_le.mar2300");
    int32_t rec[8];
    // The records start right behind the 4096-byte header as pairs of address and value; eight
    // integers are four pairs, of which the first is looked at. The copy takes the file's
    // low-byte-first integers as they are, so the host must have the same byte order.
    memcpy(rec, file.data() + 4096, sizeof rec);
    EXPECT_EQ(rec[0], 1);  // pixel 0
    EXPECT_EQ(rec[1], 70000);
    read_result r = read_direct(fixture_dir() + "/mar345_le.mar2300", &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(marimage.data[0], 70000);
    // Address 90000, the last of 300 x 300, must land on index 89999. A reader counting from 0
    // would put the value one pixel too far, behind the image.
    EXPECT_EQ(marimage.data[300 * 300 - 1], 65536);
    EXPECT_EQ(marimage.data[17 * 300 + 123], 1234567);
    EXPECT_EQ(marimage.data[5 * 300 + 5], 65535);
    EXPECT_EQ(mar_packed, 1);
    // 70000, 65536 and 1234567 count. The pixel of exactly 65535 at row 5, column 5 does not,
    // although it is the largest value 16 bits can hold.
    EXPECT_EQ(marimage.overflow_pixels, 3);  // values above 65535
    EXPECT_EQ(marimage.total_pixels_x, 300);
    // The text lines reach header_text; the binary fields are then not listed.
    EXPECT_NE(std::string(header_text).find("DISTANCE       250.000"), std::string::npos);
    // The length is taken before the call and compared after it: text that is already long has to
    // stay untouched by format_mar_header.
    size_t len = strlen(header_text);
    format_mar_header(reinterpret_cast<unsigned char *>(&marimage));
    EXPECT_EQ(strlen(header_text), len);
}

TEST_F(DetectorFixtures, Mar345BigEndianSwapsDecodedPixelsOnlyWithSwapOption)
{
    // Set after SetUp has reset the options. The file needs no swap to be read rightly, so the
    // option has to spoil the decoded pixels in a predictable way.
    swap_bytes = 1;
    read_result r = read_direct(fixture_dir() + "/mar345_be.mar2300", &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    bytes expect = read_bytes(fixture_dir() + "/mar345_be.expect");
    int32_t e1;
    memcpy(&e1, expect.data() + 4, 4);  // pixel 1 (no overflow there)
    uint16_t v = static_cast<uint16_t>(e1);
    // The expected pixel is fabio's value with its two bytes exchanged: 258 (0x0102) would become
    // 513 (0x0201).
    EXPECT_EQ(marimage.data[1], (v >> 8) | ((v & 0xFF) << 8));
    EXPECT_EQ(marimage.data[0], 70000);  // overflow records are applied after the swap
}

// The text lines from byte 128 on: the first line skipped, keys in any case,
// "END OF HEADER" with a trailing blank does not end the scan.
TEST(Mar345Header, TextLinesSetTheHeaderValues)
{
    reset_options();
    unsigned char hdr[MAR_HEADER_BYTES] = {};
    // Each line tests one rule: the first DISTANCE must be ignored, the second taken in lower
    // case, the empty line passed over, the centre found behind the false end, and the last
    // DISTANCE left unread behind the true one.
    const char *text = "DISTANCE 999\n"
                       "distance 150.0\n"
                       "WAVELENGTH 1.5418\n"
                       "\n"
                       "PIXEL LENGTH 100  HEIGHT 100\n"
                       "END OF HEADER \n"
                       "CENTER X 1725.000  Y 1700.500\n"
                       "END OF HEADER\n"
                       "DISTANCE 77\n";
    // The terminating zero is not copied; the array was filled with zeros, so the text still ends
    // properly.
    memcpy(hdr + 128, text, strlen(text));
    image_record rec{};
    parse_mar345_header(hdr, &rec);
    EXPECT_FLOAT_EQ(rec.distance, 150.0f);
    EXPECT_FLOAT_EQ(rec.lambda, 1.5418f);
    EXPECT_FLOAT_EQ(rec.p_x, 100.0f);
    // PIXEL LENGTH is in micrometres and stays so in p_x, while pixel_size is in millimetres: 100
    // becomes 0.1.
    EXPECT_DOUBLE_EQ(pixel_size, 0.1);
    EXPECT_DOUBLE_EQ(beam_x_px, 1725.0);
    EXPECT_DOUBLE_EQ(beam_y_px, 1700.5);
    EXPECT_EQ(beam_center_known, 1);
    std::string listed(header_text);
    EXPECT_EQ(listed.find("DISTANCE 999"), std::string::npos);
    EXPECT_NE(listed.find("distance 150.0\n"), std::string::npos);
    EXPECT_EQ(listed.find("DISTANCE 77"), std::string::npos);
    // Fixed values stay.
    reset_options();
    // With both values fixed by the user, the same header must leave the distance of 42 alone and
    // must not declare the beam centre known.
    distance_fixed = beam_center_fixed = 1;
    image_record rec2{};
    rec2.distance = 42;
    parse_mar345_header(hdr, &rec2);
    EXPECT_FLOAT_EQ(rec2.distance, 42.0f);
    EXPECT_EQ(beam_center_known, 0);
}

// ------------------------------------------------------------------ old MAR image plate

struct old_mar {
    // Describes a plate for write_old_mar. pixels needs w * h values in row order; overflows are
    // pairs of an address counting from 1 and the true value. The writer does not mark overflowing
    // pixels, so a test sets them to 65535 itself. vax changes only the two header floats, big the
    // order of bytes in integers, floats and pixels.
    int w, h;
    std::vector<uint16_t> pixels;
    std::vector<std::pair<int32_t, int32_t>> overflows;
    float distance = 150, lambda = 1.0f;
    bool big = false, vax = false;
};

void put32(bytes &b, size_t off, uint32_t v, bool big)
{
    // The shift picks the byte for position i, so the result does not depend on the host:
    // 0x01020304 is written as 01 02 03 04 when big and as 04 03 02 01 otherwise. The vector must
    // already reach to off + 4.
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
}

uint32_t float_bits(float f)
{
    uint32_t u;
    // Copying the bytes is the permitted way to see a float's bits; reading it through an integer
    // pointer would break the aliasing rules.
    memcpy(&u, &f, 4);
    return u;
}

std::string write_old_mar(const std::string &path, const old_mar &m)
{
    bytes b(2400, 0);
    put32(b, 0, m.w, m.big);
    put32(b, 4, m.h, m.big);
    put32(b, 16, uint32_t(m.overflows.size()), m.big);
    // The same bits mean four times as much in IEEE as in VAX F-floating, and VAX stores the two
    // 16-bit halves the other way round. So 180 is written as the bits of 720, 0x44340000, with
    // the halves exchanged: 0x00004434. Read as IEEE that is next to nothing, which is how the
    // reader can tell.
    auto fl = [&](float v) {
        uint32_t u = float_bits(m.vax ? v * 4 : v);
        return m.vax ? (u >> 16) | (u << 16) : u;
    };
    put32(b, 76, fl(m.lambda), m.big);
    put32(b, 80, fl(m.distance), m.big);
    memcpy(b.data() + 100, "14-DEC-2026 12:00:00.00", 23);
    // The first record is as long as a row, and never shorter than the 2400-byte header. For a
    // width of 1210 that adds 20 bytes. They are filled with 0xEE, so a reader that starts too
    // early shows pixels of 61166 instead of harmless zeros.
    if (m.w > 1200) b.resize(b.size() + size_t(m.w - 1200) * 2, 0xEE);
    for (uint16_t p : m.pixels) {
        b.push_back(m.big ? p >> 8 : p & 0xFF);
        b.push_back(m.big ? p & 0xFF : p >> 8);
    }
    // The records follow the last pixel, 8 bytes each; their number was written at offset 16 of
    // the header.
    for (auto [a, v] : m.overflows) {
        size_t off = b.size();
        b.resize(off + 8);
        put32(b, off, uint32_t(a), m.big);
        put32(b, off + 4, uint32_t(v), m.big);
    }
    write_bytes(path, b);
    return path;
}

TEST(OldMarImage, ReadsFirstRecordPixelsAndOneBasedOverflows)
{
    reset_options();
    auto_rotate = 0;
    std::string dir = scratch_dir("oldmar");
    old_mar m;
    m.w = 1210;  // the first record is 2420 bytes: 10 words follow the header
    m.h = 3;
    // The largest value is 3629 * 7 = 25403, so nothing wraps and no ordinary pixel looks like the
    // overflow mark 65535.
    for (int i = 0; i < m.w * m.h; i++) m.pixels.push_back(uint16_t(i * 7));
    m.pixels[0] = 65535;
    m.pixels[m.w * m.h - 1] = 65535;
    // Two good records for the first and last pixel, then two odd ones: address 5 names a pixel
    // that was not marked, and 3631 is one past the 3630 pixels, which as row and column is row 3,
    // column 0. The first odd one is applied with a warning, the second must only be reported.
    m.overflows = {{1, 100000}, {m.w * m.h, 200000}, {5, 7}, {m.w * m.h + 1, 9}};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        m.big = big;
        std::string path = write_old_mar(dir + "/plate.mar", m);
        read_result r = read_direct(path, &marimage);
        ASSERT_EQ(r.rc, 1) << r.err;
        EXPECT_EQ(marimage.total_pixels_x, 1210);
        EXPECT_EQ(marimage.total_pixels_y, 3);
        EXPECT_EQ(marimage.data[0], 100000);
        EXPECT_EQ(marimage.data[m.w * m.h - 1], 200000);
        EXPECT_EQ(marimage.data[4], 7);  // address 5 is pixel 4; it was 28, not 65535: warned
        EXPECT_EQ(marimage.data[1], 7);
        // Index 1211 is the second pixel of the second row. Its value 8477 shows that rows follow
        // one another without padding, unlike the first record.
        EXPECT_EQ(marimage.data[m.w + 1], (m.w + 1) * 7);
        EXPECT_NE(r.err.find("image 1210 x 3 pixels."), std::string::npos);
        EXPECT_NE(r.err.find("warning, overflow pixel at [0,4] was 28, not 65535"), std::string::npos);
        EXPECT_NE(r.err.find("warning row: 3 col: 0"), std::string::npos);
        EXPECT_FLOAT_EQ(marimage.distance, 150.0f);
        EXPECT_EQ(mar_packed, 0);
    }
    // -swap on a byte-swapped file undoes the swap of the pixels.
    swap_bytes = 1;
    // The loop above ended with the big-endian plate, so that is the file on disk now. Its pixel
    // of 7 comes out as 7 * 256 = 1792.
    read_result r = read_direct(dir + "/plate.mar", &marimage);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(marimage.data[1], 7 << 8);
}

TEST(OldMarImage, StandardSizesPrintNoSizeMessage)
{
    reset_options();
    auto_rotate = 0;
    old_mar m;
    // 1200 x 1200 is one of the sizes the reader knows, so the line that reports 1210 x 3 in the
    // test above must be missing here.
    m.w = m.h = 1200;
    m.pixels.assign(1200 * 1200, 3);
    read_result r = read_direct(write_old_mar(scratch_dir("oldmar") + "/std.mar", m), &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(r.err.find("pixels."), std::string::npos);
}

// Rotation by -90 degrees moves pixel (x, y) to (y, w - 1 - x); an overflow
// record follows its pixel there. Address w (row 0, column w - 1) lands on
// index 0 and address w * w (the last pixel) on index w - 1, the end of the
// first row.
TEST(OldMarImage, RotatedOverflowsFollowTheirPixels)
{
    reset_options();
    auto_rotate = 1;
    old_mar m;
    m.w = m.h = 4;
    for (int i = 0; i < 16; i++) m.pixels.push_back(uint16_t(i));
    // Indices 3, 15 and 4 are addresses 4, 16 and 5 of the records below. The marks sit at the
    // places before the rotation, while the records have to find them after it.
    m.pixels[3] = m.pixels[15] = m.pixels[4] = 65535;
    m.overflows = {{4, 1000}, {16, 2000}, {5, 3000}};
    read_result r = read_direct(write_old_mar(scratch_dir("oldmar") + "/rot.mar", m), &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    // New (x', y') = (y, 3 - x) holds old (x, y), whose value was y * 4 + x.
    EXPECT_EQ(marimage.data[5], 6);      // old (2, 1)
    EXPECT_EQ(marimage.data[12], 0);     // old (0, 0)
    EXPECT_EQ(marimage.data[0], 1000);   // address 4: old (3, 0)
    EXPECT_EQ(marimage.data[3], 2000);   // address 16: old (3, 3)
    EXPECT_EQ(marimage.data[13], 3000);  // address 5: old (0, 1)
    // No warning means that each record met a 65535 where it was applied, so the reader looked at
    // the rotated place and not only wrote there.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// VAX F-floating headers are recognised by implausible IEEE values and converted.
TEST(OldMarImage, VaxFloatsAreConverted)
{
    reset_options();
    auto_rotate = 0;
    old_mar m;
    m.w = m.h = 8;
    m.pixels.assign(64, 1);
    m.vax = true;
    m.distance = 180;
    m.lambda = 1.5418f;
    read_result r = read_direct(write_old_mar(scratch_dir("oldmar") + "/vax.mar", m), &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_FLOAT_EQ(marimage.distance, 180.0f);
    EXPECT_FLOAT_EQ(marimage.lambda, 1.5418f);
    // The check that rejected the header as stored has to accept it once the floats are converted.
    EXPECT_EQ(mar_header_plausible(&marimage), 1);
}

TEST(OldMarImage, HeaderListingUnlessTextIsLong)
{
    reset_options();
    image_record rec{};
    rec.total_pixels_x = 2000;
    rec.lambda = 1.5418f;
    strcpy(rec.scanning_date_time, "14-DEC-2026");
    // With a short text, such as the name lines, the listing is appended. The 120 characters
    // further down stand for a header that brought its own text, and then nothing may be added.
    strcpy(header_text, "short.mar\n\n");
    format_mar_header(reinterpret_cast<unsigned char *>(&rec));
    std::string t(header_text);
    EXPECT_NE(t.find("            total_pixels_x   2000\n"), std::string::npos);
    EXPECT_NE(t.find(" programmed_exp_time_units      0\n"), std::string::npos);
    EXPECT_NE(t.find("                    lambda  1.542\n"), std::string::npos);
    EXPECT_NE(t.find("scanning_date_time              14-DEC-2026\n"), std::string::npos);
    std::string long_name(120, 'x');
    strcpy(header_text, long_name.c_str());
    format_mar_header(reinterpret_cast<unsigned char *>(&rec));
    EXPECT_EQ(std::string(header_text), long_name);
}

}  // namespace

// ------------------------------------------------------------------ EDF by hand

namespace {

// Writes an EDF file with a header of whole 512-byte blocks, at least as many as asked for,
// followed by the data unchanged. keys must end with a line break, so that the padding begins on a
// line of its own.
std::string write_edf(const std::string &name, const std::string &keys, const bytes &data, size_t blocks = 1)
{
    std::string h = "{\n" + keys;
    // Rounds up to whole blocks with room for the closing brace and its line break: 60 characters
    // need 62, which gives 512, and 450 blanks are put in between. More blocks than needed only
    // add blanks.
    size_t total = std::max(blocks * 512, (h.size() + 2 + 511) / 512 * 512);
    h.append(total - h.size() - 2, ' ');
    h += "}\n";
    bytes b(h.begin(), h.end());
    b.insert(b.end(), data.begin(), data.end());
    std::string path = scratch_dir("edf") + "/" + name;
    write_bytes(path, b);
    return path;
}

// Writes the bytes out one by one, so the order in the file is the one asked for on any host; 300
// (0x012C) gives 2C 01, or 01 2C when big.
bytes u16_bytes(std::initializer_list<uint16_t> v, bool big = false)
{
    bytes b;
    for (uint16_t x : v) {
        b.push_back(big ? x >> 8 : x & 0xFF);
        b.push_back(big ? x & 0xFF : x >> 8);
    }
    return b;
}

}  // namespace

TEST(EdfImage, KeysTypesAndSwaps)
{
    // An empty message means that stderr is not looked at in that case, not that it must be empty.
    struct edf_case {
        const char *what;
        std::string keys;
        bytes data;
        std::vector<int32_t> expect;
        const char *message;  // expected on stderr, or ""
    };
    // clang-format off
    const edf_case cases[] = {
        {"unknown type reads unsigned 16-bit",
         "Dim_1 = 2 ;\nDim_2 = 1 ;\nDataType = UnsignedLong ;\n", u16_bytes({65535, 2}), {65535, 2},
         "Using UnsignedShort."},
        {"high byte first swaps 16-bit data",
         "Dim_1 = 3 ;\nDim_2 = 1 ;\nByteOrder = HighByteFirst ;\nDataType = SignedShort ;\n",
         u16_bytes({0xFFFE, 1, 300}, true), {-2, 1, 300}, "Swapping Bytes..."},
        {"keys in any case, FloatValue is Float",
         "dim_1 = 2 ;\nDIM_2 = 1 ;\ndatatype = FloatValue ;\n",
         [] { float f[2] = {5000.0f, -12.75f}; bytes b(8); memcpy(b.data(), f, 8); return b; }(),
         {5000, -12}, ""},
    };
    // clang-format on
    for (const edf_case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_options();
        read_result r = read_direct(write_edf("case.edf", c.keys, c.data), &marimage);
        ASSERT_EQ(r.rc, 1) << r.err;
        // Fractions are cut towards zero, so -12.75 has to come out as -12. The 65535 of the first
        // case would be -1 if the fallback type were signed.
        for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(marimage.data[i], c.expect[i]) << i;
        if (*c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

TEST(EdfImage, HeaderValuesBeamCentreAndScaling)
{
    reset_options();
    std::string keys = "Dim_1 = 4 ;\nDim_2 = 2 ;\nDISTANCE = 123.5 ;\nTWO_THETA = 12 ;\n"
                       "Center_1 = 1.5 ;\nCenter_2 = 0.5 ;\n";
    bytes data = u16_bytes({0, 1, 2, 3, 4, 5, 6, 65535});
    // Three blocks where one would do: the data begin at byte 1536, behind a long run of blanks
    // that the reader must skip and keep out of the listing.
    std::string path = write_edf("hdr.edf", keys, data, 3);
    // Both axes are flipped: the centre is measured from the far side, 4 - 1.5 = 2.5 in x and 2 -
    // 0.5 = 1.5 in y.
    beam_flip_flags = 3;
    read_result r = read_direct(path, &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    EXPECT_FLOAT_EQ(marimage.distance, 123.5f);
    EXPECT_DOUBLE_EQ(two_theta, 12.0);
    EXPECT_DOUBLE_EQ(beam_x_px, 4 - 1.5);
    EXPECT_DOUBLE_EQ(beam_y_px, 2 - 0.5);
    EXPECT_EQ(marimage.data[7], 65535);
    // The listing has the header lines and none of the padding.
    std::string t(header_text);
    EXPECT_NE(t.find("DISTANCE = 123.5 ;\n"), std::string::npos);
    EXPECT_EQ(t.find("   "), std::string::npos) << t;
    // -iscale and -offset: trunc((v + offset) * iscale).
    reset_options();
    // The first pixel becomes (0 + 3) * 0.5 = 1.5, cut to 1, and the last (65535 + 3) * 0.5 =
    // 32769. Adding the offset after the scaling would give 3 and 32770.
    pixel_iscale = 0.5;
    pixel_offset = 3;
    r = read_direct(path, &marimage);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(marimage.data[0], 1);
    EXPECT_EQ(marimage.data[7], 32769);
    // No centre in the header: unknown.
    reset_options();
    r = read_direct(write_edf("nocentre.edf", "Dim_1 = 1 ;\nDim_2 = 1 ;\n", u16_bytes({9})), &marimage);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(beam_x_px, -1);
    EXPECT_EQ(beam_y_px, -1);
}

TEST(EdfImage, BadHeadersFailWithAMessage)
{
    struct bad_case {
        const char *what;
        std::string file;
        const char *message;
    };
    std::string dir = scratch_dir("edf");
    // An opening brace and then blanks without a closing one: the search for the end of the header
    // has to give up with a message.
    bytes endless(80000, ' ');
    endless[0] = '{';
    write_bytes(dir + "/endless.edf", endless);
    // The files are written while this table is built, so each needs a name of its own. The giant
    // size has 4e18 pixels, far beyond 32 bits, and the short one needs 200 bytes but has 4.
    const bad_case cases[] = {
        {"no size", write_edf("nosize.edf", "DataType = UnsignedShort ;\n", u16_bytes({1})), "is 0 x 0 pixels."},
        {"negative size", write_edf("neg.edf", "Dim_1 = -5 ;\nDim_2 = 3 ;\n", u16_bytes({1})),
         "is -5 x 3 pixels."},
        {"giant size", write_edf("giant.edf", "Dim_1 = 2000000000 ;\nDim_2 = 2000000000 ;\n", u16_bytes({1})),
         "pixels."},
        {"header without end", dir + "/endless.edf", "error reading header of"},
        {"64-bit integers", write_edf("s64.edf", "Dim_1 = 1 ;\nDim_2 = 1 ;\nDataType = Signed64 ;\n", bytes(8)),
         "Can't read 8 byte data with VESK_TYPE of 4 bytes."},
        {"short data", write_edf("short.edf", "Dim_1 = 10 ;\nDim_2 = 10 ;\n", u16_bytes({1, 2})),
         "the image data end early"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_options();
        read_result r = read_direct(c.file, &marimage);
        EXPECT_EQ(r.rc, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// ------------------------------------------------------------------ R-AXIS and marccd by hand

TEST(RaxisMarccd, HostileHeadersAreRefused)
{
    std::string dir = scratch_dir("raxis");
    // edit fills the buffer with a complete file, ext decides which reader gets it, and message is
    // a part of the refusal that must show which check stopped the file.
    struct hostile {
        const char *what;
        std::string ext;
        std::function<void(bytes &)> edit;
        const char *message;
    };
    // Returns a function that builds the file later, so the three numbers are captured by value;
    // references would be dead by the time the loop calls it. Width, height and record length are
    // written high byte first.
    auto raxis = [](int32_t w, int32_t h, int32_t record) {
        return [=](bytes &b) {
            b.assign(1024 + 64, 0);
            memcpy(b.data(), "R-AXIS4", 7);
            put32(b, 768, w, true);
            put32(b, 772, h, true);
            put32(b, 784, record, true);
        };
    };
    // order is the byte-order mark of the header: 1234 means the numbers are in native order, and
    // any other value, such as 77, makes the reader swap them.
    auto marccd = [](int32_t order, int32_t w, int32_t h) {
        return [=](bytes &b) {
            b.assign(4096 + 64, 0);
            put32(b, 1052, order, false);
            put32(b, 1104, w, false);
            put32(b, 1108, h, false);
        };
    };
    // Each row breaks one rule and keeps the others where it can: the giant height has a fitting
    // record of 20000 * 2 = 40000 bytes, and the short record has 100 bytes where a row of 100
    // pixels needs 200. In the last row, 0x40000000 swapped is 64, a good width, and 1 swapped is
    // 16777216, a bad height.
    const hostile cases[] = {
        {"R-AXIS zero width", ".img", raxis(0, 10, 100), "bad raxis image size: 0 x 10"},
        {"R-AXIS width above 20000", ".img", raxis(30000, 10, 60000), "bad raxis image size"},
        {"R-AXIS negative height", ".img", raxis(10, -4, 20), "bad raxis image size: 10 x -4"},
        {"R-AXIS giant height", ".img", raxis(20000, 2000000000, 40000), "bad raxis image size"},
        {"R-AXIS record shorter than a row", ".img", raxis(100, 4, 100), "bad raxis record length"},
        {"marccd giant size in native order", ".mccd", marccd(1234, 100000, 100000), "bad marccd image size"},
        {"marccd zero size", ".mccd", marccd(1234, 0, 5), "bad marccd image size"},
        {"marccd swapped, width out of range", ".mccd", marccd(77, 0x40000000, 1),
         "bad marccd image size: 64 x 16777216"},
    };
    for (const hostile &c : cases) {
        SCOPED_TRACE(c.what);
        reset_options();
        bytes b;
        c.edit(b);
        std::string path = dir + "/hostile" + c.ext;
        write_bytes(path, b);
        read_result r = read_direct(path, &marimage);
        EXPECT_EQ(r.rc, -1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(RaxisMarccd, HeaderListings)
{
    reset_options();
    read_result r = read_direct(fixture_dir() + "/raxis4_be.img", &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    // Emptied first, because the listing is left out when header_text already holds a long text.
    header_text[0] = '\0';
    format_raxis_header(raxis_header);
    std::string t(header_text);
    EXPECT_NE(t.find("          device R-AXIS4             \n"), std::string::npos) << t;
    EXPECT_NE(t.find("            wave 1.542 \n"), std::string::npos) << t;
    EXPECT_NE(t.find("         pix_num 700 40\n"), std::string::npos) << t;
    // 1400 is the record length in bytes, two for each of the 700 pixels of a row, and 40 is the
    // number of rows.
    EXPECT_NE(t.find("          record 1400 40\n"), std::string::npos) << t;

    // Set to 0 before the read, so that the 1 found afterwards can only come from the marccd
    // reader.
    stats_from_reader = 0;
    r = read_direct(fixture_dir() + "/marccd_be.mccd", &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    // A single frame brings its statistics along.
    EXPECT_EQ(stats_from_reader, 1);
    // The reader gathers the extremes while it reads; they are compared with a separate pass over
    // the 64 x 48 finished pixels.
    EXPECT_EQ(data_max, *std::max_element(marimage.data, marimage.data + 64 * 48));
    EXPECT_EQ(data_min, *std::min_element(marimage.data, marimage.data + 64 * 48));
    header_text[0] = '\0';
    format_marccd_header(marccd_header);
    t = header_text;
    EXPECT_NE(t.find("            total_pixels_x     64\n"), std::string::npos) << t;
    EXPECT_NE(t.find("                    beam_x   1024\n"), std::string::npos) << t;
    EXPECT_NE(t.find("                    lambda  0.978\n"), std::string::npos) << t;
    // Suppressed behind a long text.
    std::string long_name(150, 'y');
    strcpy(header_text, long_name.c_str());
    format_marccd_header(marccd_header);
    format_raxis_header(raxis_header);
    EXPECT_EQ(std::string(header_text), long_name);
}

// ------------------------------------------------------------------ Bruker by hand

TEST(BrukerImage, ListingLinearAndBeamSwing)
{
    reset_options();
    strcpy(header_text, "name.sfrm\n\n");
    bytes file = read_bytes(fixture_dir() + "/bruker100_u16.sfrm");
    read_result r = read_direct(fixture_dir() + "/bruker100_u16.sfrm", &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    // rfind with a start of 0 can only match at the very beginning, so this demands that the
    // header lines replaced the name put there above.
    EXPECT_EQ(std::string(header_text).rfind("FORMAT :100", 0), 0u) << "the file name is not listed";
    // LINEAR slope and offset, in single precision, rounded.
    std::string text(file.begin(), file.begin() + 7680);
    // The header is 96 lines of 80 characters without line breaks, 7680 bytes. A replacement must
    // fill its 80 exactly, here 16 characters and 64 blanks, or all later lines and the pixel data
    // would shift.
    text.replace(58 * 80, 80, std::string("LINEAR :0.5 10.0").append(64, ' '));
    // ANGLES 90: the centre moves by a quarter turn of distance / pixel size.
    text.replace(46 * 80, 80, std::string("ANGLES :90.0 0 0 0").append(62, ' '));
    bytes edited(text.begin(), text.end());
    edited.insert(edited.end(), file.begin() + 7680, file.end());
    std::string path = scratch_dir("bruker") + "/linear.sfrm";
    write_bytes(path, edited);
    int32_t first_raw = 0;
    uint16_t v;
    // The first raw pixel lies right behind the header, taken from the untouched file since the
    // edits do not change the data.
    memcpy(&v, file.data() + 7680, 2);
    first_raw = v;
    reset_options();
    r = read_direct(path, &marimage);
    ASSERT_EQ(r.rc, 1) << r.err;
    // The last 0.5 rounds the result: a raw value of 7 gives 3.5 + 10 + 0.5 = 14.
    EXPECT_EQ(marimage.data[0], int32_t(float(first_raw) * 0.5f + 10.0f + 0.5f));
    double pixel = 5 / 37.037;
    // With a distance of 50 and a pixel of about 0.135, the quarter turn moves the centre by about
    // 581.8 pixels from 60.25 to about 642.0.
    EXPECT_NEAR(beam_y_px, 60.25 + 0.25 * 50 / pixel * 6.283185306, 1e-6);
    EXPECT_NEAR(marimage.p_x, pixel, 1e-6);
}

// Random damage to the headers of every fixture: each read ends in 1 or -1,
// never in a crash or an out-of-bounds access (run the ASan build to see the
// latter).
TEST_F(DetectorFixtures, DamagedHeadersNeverCrash)
{
    std::string dir = scratch_dir("damaged");
    // A fixed seed makes a failure repeatable: the stem and round in the message are enough to
    // find the same damage again.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so they are dropped;
        // otherwise the remainders taken below would follow a short pattern.
        return seed >> 8;
    };
    for (const std::string &stem : fixtures(true)) {
        std::string path = image_of(stem);
        auto meta = read_meta(stem + ".meta");
        bytes whole = read_bytes(path);
        // Damage is kept to the front of the file, where the header is; the minimum keeps the
        // index valid for a file shorter than that.
        size_t header = std::min<size_t>(whole.size(), fs::path(path).extension() == ".sfrm" ? 7680 : 4096);
        for (int round = 0; round < 12; round++) {
            // Each round starts from the whole file, so damage does not pile up from one round to
            // the next.
            bytes b = whole;
            for (int k = 0; k < 6; k++) {
                size_t at = next() % header;
                int kind = next() % 3;
                // Three sorts of damage: any byte, 0xFF, which makes binary numbers negative or
                // huge, and a 9, which keeps a number in a text header readable but changes its
                // size.
                b[at] = kind == 0 ? uint8_t(next()) : kind == 1 ? 0xFF : '9';
            }
            std::string out = dir + "/" + fs::path(path).filename().string();
            write_bytes(out, b);
            reset_options();
            read_result r =
                read_direct(out, &marimage, meta.count("file_type") ? std::stoi(meta["file_type"]) : FT_RAXIS4);
            // Success is allowed as well, since the changed bytes may be ones the reader does not
            // use. A refusal has to come with a message.
            EXPECT_TRUE(r.rc == 1 || r.rc == -1) << stem << " round " << round;
            if (r.rc == -1) {
                EXPECT_FALSE(r.err.empty()) << stem << " round " << round;
            }
        }
    }
}

// Through the reader dispatch: the type is detected, the reader runs, the
// header listing follows the dispatch's name lines (Bruker replaces them).
TEST_F(DetectorFixtures, ReadThroughDispatch)
{
    // type_after is the type once the read is over, which for the Bruker file is FT_EDF. listed is
    // a piece of text that has to appear in header_text.
    struct via {
        const char *file;
        int type_after;
        const char *listed;
    };
    const via cases[] = {
        {"mar345_le.mar2300", FT_MAR, "WAVELENGTH     0.97800"},
        {"raxis4_be.img", FT_RAXIS4, "        pix_num 700 40\n"},
        {"raxis2_be.img", FT_RAXIS2, "        pix_num 900 2\n"},
        {"marccd_le.mccd", FT_MARCCD, "            total_pixels_y     48\n"},
        {"edf_u16.edf", FT_EDF, "SampleDistance = 0.25 ;\n"},
        {"bruker86.sfrm", FT_EDF, "FORMAT :86"},
    };
    for (const via &c : cases) {
        SCOPED_TRACE(c.file);
        reset_options();
        std::string path = fixture_dir() + "/" + c.file;
        testing::internal::CaptureStderr();
        int rc = read_image(path.c_str(), &marimage);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 1) << err;
        EXPECT_EQ(file_type, c.type_after);
        EXPECT_NE(std::string(header_text).find(c.listed), std::string::npos) << header_text;
        bytes expect = read_bytes(fixture_dir() + "/" + fs::path(c.file).stem().string() + ".expect");
        int32_t last;
        // Only the last pixel is compared: it is right only if the size and the place of the data
        // were, and PixelsAndHeaderValuesMatchFabio compares the whole images.
        memcpy(&last, expect.data() + expect.size() - 4, 4);
        EXPECT_EQ(marimage.data[expect.size() / 4 - 1], last);
    }
}

}  // namespace test_detector_formats
