// The HDF5 object listing: lines for every object kind, values, strings kept
// with their data set, natural order, the line limit and the metadata lookups.
#include "hdf5_test_support.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace test_hdf5_listing {

using namespace hdf5_test;

namespace {

std::vector<std::string> lines_of(const char *text)
{
    std::vector<std::string> lines;
    std::istringstream in(text ? text : "");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> listing_of(const std::string &path)
{
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(f, 0) << path;
    hdf5_header_clear();
    h5_dump_header(f);
    H5Fclose(f);
    const char *listing = hdf5_header_listing();
    return lines_of(listing ? listing : "");
}

size_t index_of(const std::vector<std::string> &lines, const std::string &line)
{
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// Sets the listing text directly, for the lookups.
void set_listing(const std::string &text) { hdf5_header_set(text); }

}  // namespace

TEST(Hdf5Listing, RootDataSetListsTwoLines)
{
    reset_reader_state();
    const auto lines = listing_of(fixture("root_only.h5"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/");
    EXPECT_EQ(lines[1], "/aaa_scalar = 3.5");
    EXPECT_EQ(lines[2], "/image = 24 x 40, H5T_STD_I32LE");
}

TEST(Hdf5Listing, ValuesLinksStringsAndOrder)
{
    const auto lines = listing_of(fixture("listing.h5"));
    const char *expected[] = {
        "/data = 64 x 32, H5T_STD_I32LE",
        "/v/scalar_double = 2.5",
        "/v/floats11 = (11 values)",
        "/v/ints3 = 1 -2 3",
        "/v/u32_max = 4294967295",
        "/v/u64_max = 4294967295",
        "/v/i16 = -7",
        "/v/i64 = -123456789012",
        "/v/two_by_three = 2 x 3, H5T_IEEE_F64LE",
        "/v/long_string = (601 byte string) * 1",
        "/links/soft -> /stash/images",
        "/links/external -> other_file.h5 ( /entry/data/data )",
        "/links/dangling -> /nowhere",
        "/links/",
        "/stash/images = 24 x 40, H5T_STD_I32LE",
    };
    for (const char *e : expected) EXPECT_LT(index_of(lines, e), lines.size()) << e;
    // Multi-line values stay directly after their data set, continuation lines indented.
    size_t i = index_of(lines, "/v/multiline_vlen = first line");
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], "  second line");
    i = index_of(lines, "/v/multiline_fixed = alpha");
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], "  beta");
    i = index_of(lines, "/v/vlen_array = one");
    ASSERT_LT(i + 2, lines.size());
    EXPECT_EQ(lines[i + 1], "  two");
    EXPECT_EQ(lines[i + 2], "  three");
    // Natural order: frame1, frame2, frame10.
    const size_t f1 = index_of(lines, "/frames/frame1 = 1"), f2 = index_of(lines, "/frames/frame2 = 2"),
                 f10 = index_of(lines, "/frames/frame10 = 10");
    EXPECT_LT(f1, f2);
    EXPECT_LT(f2, f10);
    EXPECT_LT(f10, lines.size());
    // A path far longer than any line buffer stays whole.
    bool deep = false;
    for (const auto &l : lines)
        if (l.find("level_039_with_a_long_name/value = 1") != std::string::npos && l.size() > 1050) deep = true;
    EXPECT_TRUE(deep);
}

TEST(Hdf5Listing, FilterNamesAndTheSignedSixteenBitFlag)
{
    hdf5_kept.signed16 = false;
    const auto lines = listing_of(fixture("filters.h5"));
    EXPECT_LT(index_of(lines, "/f/bslz4_u16 = 10 x 24 x 40, H5T_STD_U16LE, H5Z_FILTER_BITSHUFFLE"), lines.size());
    EXPECT_LT(index_of(lines, "/f/lz4 = 10 x 24 x 40, H5T_STD_U32LE, H5Z_FILTER_LZ4"), lines.size());
    EXPECT_LT(index_of(lines, "/f/lzf = 10 x 24 x 40, H5T_STD_U32LE, H5Z_FILTER_LZF"), lines.size());
    EXPECT_TRUE(hdf5_kept.signed16);
    const auto types = listing_of(fixture("types.h5"));
    EXPECT_LT(index_of(types, "/t/i32be = 24 x 40, H5T_STD_I32BE"), types.size());
    EXPECT_LT(index_of(types, "/t/compound = 4 x 6, H5T_COMPOUND"), types.size());
    const auto stack = listing_of(fixture("stack_u16.h5"));
    EXPECT_LT(index_of(stack, "/entry/data/data = 10 x 24 x 40, H5T_STD_U16LE, H5Z_FILTER_DEFLATE"), stack.size());
    hdf5_kept.signed16 = false;
}

TEST(Hdf5Listing, NaturalComparison)
{
    // clang-format off
    struct Case { const char *a, *b; int r; } cases[] = {
        {"frame9", "frame10", -1}, {"data_000002", "data_000010", -1}, {"x0", "x00", -1}, {"x00", "x0", 1},
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"x7y", "x007y", 0},
        {"a\xc3", "ab", -1}, {"n99999999999999999999", "n100000000000000000000", -1}};
    // clang-format on
    for (const auto &c : cases) {
        const char *a = c.a, *b = c.b;
        EXPECT_EQ(compare_natural(&a, &b), c.r) << c.a << " vs " << c.b;
    }
    const char *a = "x", *none = nullptr;
    EXPECT_EQ(compare_natural(&none, &a), -1);
    EXPECT_EQ(compare_natural(&a, &none), 1);
}

TEST(Hdf5Listing, SortKeepsTenThousandLinesAndWarns)
{
    std::string text;
    for (int i = 10004; i >= 1; i--) text += "/line" + std::to_string(i) + "\n";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    testing::internal::CaptureStderr();
    sort_header_lines(buf.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: too many lines in header. Over 10000\n"), std::string::npos);
    const auto lines = lines_of(buf.data());
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines.front(), "/line5");  // the first 10000 lines of the text were 10004 .. 5
    EXPECT_EQ(lines.back(), "/line10004");
    std::string small = "\n\nb\na2\na10\n";
    sort_header_lines(&small[0]);
    EXPECT_STREQ(small.c_str(), "a2\na10\nb\n");
}

// A file of more objects than the walk takes (30,000 groups): the walk stops
// at its bound and says so, and the data set walked before it still reads.
TEST(Hdf5Listing, WalkOfTooManyObjectsStopsAndWarns)
{
    reset_reader_state();
    testing::internal::CaptureStderr();
    const auto lines = listing_of(fixture("many_groups.h5"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: HDF5 object listing stopped after "), std::string::npos) << err;
    EXPECT_NE(err.find(" objects (too many objects).\n"), std::string::npos) << err;
    EXPECT_NE(index_of(lines, "/entry/data/data = 2 x 16 x 20, H5T_STD_I32LE"), lines.size());

    reset_reader_state();
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_file(fixture("many_groups.h5")), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("listing stopped"), std::string::npos) << err;
    std::vector<int32_t> first(16 * 20);
    for (size_t i = 0; i < first.size(); i++) first[i] = int32_t(i) + 5;  // the fixture's frame 0
    EXPECT_EQ(pixels(marimage), first);
}

TEST(Hdf5Listing, ReplaceInPlace)
{
    char text[] = "oneAA_VESK  twoAA_VESKthree";
    replace_in_place(text, "AA_VESK", "\n");
    EXPECT_STREQ(text, "one\n  two\nthree");
    char same[] = "abc";
    replace_in_place(same, "b", "longer");
    EXPECT_STREQ(same, "abc");
    replace_in_place(same, "", "");
    EXPECT_STREQ(same, "abc");
}

TEST(Hdf5Listing, DimensionLines)
{
    EXPECT_EQ(scan_dimensions("/a = 10 x 20, H5T_STD_I32LE"), 1);
    EXPECT_EQ(scan_dimensions("/a = 3 x 4 x 5"), 1);
    EXPECT_EQ(scan_dimensions("/a = 3.5"), 0);
    EXPECT_EQ(scan_dimensions("/a = 3 y 4"), 0);
    EXPECT_EQ(scan_dimensions("/a -> /b"), 0);
    EXPECT_EQ(scan_dimensions("/a =3 x 4"), 0);
    // As the Info window shows them: bold only with blanks around each "x";
    // what follows the second number does not matter.
    EXPECT_EQ(scan_dimensions("/entry/data/data = 100 x 4371 x 4150, H5T_STD_U32LE, H5Z_FILTER_LZ4"), 1);
    EXPECT_EQ(scan_dimensions("/a = 3x4"), 0);
    EXPECT_EQ(scan_dimensions("/a = 3 xx 4"), 1);
    EXPECT_EQ(scan_dimensions("/a == -3 x +4"), 1);
    EXPECT_EQ(scan_dimensions("/entry/sample/name = lysozyme x 2"), 0);
    EXPECT_EQ(scan_dimensions("/entry/data/"), 0);
    EXPECT_EQ(scan_dimensions("/a = 7"), 0);
    EXPECT_EQ(scan_dimensions(""), 0);
    EXPECT_EQ(scan_dimensions(nullptr), 0);
}

TEST(Hdf5Listing, MetadataLookupsReadTheKeysOwnLine)
{
    reset_reader_state();
    // The key's line has no '=': the old search took the next line's value.
    set_listing("/\n/entry/beam/wavelength -> /elsewhere\n/entry/beam/x = 5\n"
                "/entry/instrument/detector/detector_distance = 0.15\n"
                "/entry/x/photon_energy_ev = 12398.42\n");
    EXPECT_NEAR(h5_wavelength(), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(h5_distance(), 150.0);
    // A wavelength out of range passes to the next key.
    set_listing("/\n/b/wavelength = 25\n/b/detector_energy_in_eV = 12398.42\n");
    EXPECT_NEAR(h5_wavelength(), 1.0, 1e-9);
    // Energy in joules; keys starting with "/" only match whole path components.
    set_listing("/\n/b/energy = 1.98645e-15\n/b/myenergy = 5\n");
    EXPECT_NEAR(h5_wavelength(), 1.0, 1e-9);
    set_listing("/\n/b/myenergy = 1.98645e-15\n");
    EXPECT_DOUBLE_EQ(h5_wavelength(), -9999.0);
    // Pixel size in metres, case-insensitive keys, overloads that saturate.
    set_listing("/\n/d/X_PIXEL_SIZE = 0.000172\n/d/Beam_Center_X = "
                "1234.5\n/d/detectorSpecific/countrate_correction_cutoff = 4294967295\n");
    EXPECT_NEAR(h5_pixel_size(), 0.172, 1e-12);
    EXPECT_DOUBLE_EQ(h5_beam_x(), 1234.5);
    EXPECT_DOUBLE_EQ(h5_beam_y(), -9999.0);
    marimage.lambda = 7.0f;
    h5_apply_metadata(&marimage);
    EXPECT_EQ(overload_value, 2147483647);
    EXPECT_FLOAT_EQ(marimage.lambda, 7.0f);  // not found: unchanged
    // An overload fixed by the option stays.
    overload_fixed = 1;
    overload_value = 1000;
    h5_apply_metadata(&marimage);
    EXPECT_EQ(overload_value, 1000);
    reset_reader_state();
}

// Where two keys of one value disagree, the key named first in the reader's
// own order wins, wherever the listing (in natural order) puts it: each
// listing holds the later key's line before the earlier key's, and the later
// key's text also matches there. Numbers are the listings' own.
TEST(Hdf5Listing, FirstKeyOfAValueWinsOverALaterOne)
{
    struct row {
        const char *what;
        const char *listing;
        double (*lookup)();
        double expected;
    };
    const row rows[] = {
        {"two wavelength keys",
         "/\n/entry/instrument/beam/incident_wavelength = 1.0\n/entry/instrument/beam/wavelength = 0.9\n",
         h5_wavelength, 0.9},
        {"a wavelength before a photon energy",
         "/\n/entry/instrument/beam/photon_energy_ev = 12398.42\n/entry/instrument/beam/wavelength = 0.9\n",
         h5_wavelength, 0.9},
        {"an energy in eV before a photon wavelength",
         "/\n/entry/beam/photon_wavelength = 1.0\n/entry/detector_energy_in_eV = 13776.02\n", h5_wavelength, 0.9},
        {"two distance keys", "/\n/entry/camera_distance = 0.3\n/entry/detector/detector_distance = 0.15\n",
         h5_distance, 150.0},
        {"two pixel-size keys", "/\n/entry/d/x_pixel_size = 0.000172\n/entry/d/detector_pixelsize = 0.000075\n",
         h5_pixel_size, 0.075},
        {"two beam-centre keys", "/\n/entry/d/BEAM_CENTER_X = 99.5\n/entry/d/detector_beam_center_x = 1234.5\n",
         h5_beam_x, 1234.5},
        {"two overload keys",
         "/\n/entry/d/countrate_correction_cutoff = 50000\n/entry/d/saturation_value = 1000000\n", h5_overload,
         1000000.0},
    };
    reset_reader_state();
    for (const row &r : rows) {
        set_listing(r.listing);
        EXPECT_NEAR(r.lookup(), r.expected, 1e-6) << r.what;
    }
    reset_reader_state();
}

TEST(Hdf5Listing, GuessAndMasterFrames)
{
    set_listing("/\n/a/compound = 4 x 6, H5T_COMPOUND\n/a/flat = 10 x 12, H5T_IEEE_F32LE\n/b = 3\n");
    EXPECT_EQ(h5_guess_dataset(), "/a/flat");
    set_listing("/\n/a/opaque = stream of opaque bytes\n");
    EXPECT_EQ(h5_guess_dataset(), "/a/opaque");
    set_listing("/\n/a/flat = 10 x 12, H5T_IEEE_F32LE");  // no final line break: not a line
    EXPECT_EQ(h5_guess_dataset(), "");
    set_listing("/\n/entry/data/\n/entry/data/data_000001 -> f1.h5 ( /entry/data/data )\n"
                "/entry/data/data_000002 -> f2.h5 ( /entry/data/data )\n");
    EXPECT_EQ(h5_first_master_frame(), "/entry/data/data_000001");
    set_listing("/\n/entry/data/data_x -> f\n");
    EXPECT_EQ(h5_first_master_frame(), "");
}

// Names a file holds are said on one line of the listing, whatever they hold
// (a newline, an escape that would clear a terminal's screen, a carriage
// return in a group's name), and each picked from the listing (the Info
// window's double click, the guess) opens the name the file stores.
TEST(Hdf5Listing, NamesSaidOnOneLineAndPickedBackAsStored)
{
    reset_reader_state();
    scratch_dir dir;
    const std::string path = dir.path() + "/names.h5";
    {
        hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        const int32_t values[6] = {1, 2, 3, 4, 5, 6};
        hsize_t dims[2] = {2, 3};
        hid_t plane = H5Screate_simple(2, dims, nullptr), scalar = H5Screate(H5S_SCALAR);
        const struct {
            const char *name;
            hid_t space;
        } sets[] = {{"/a\nb", plane}, {"/x\x1b[2J", scalar}, {"/M\xc3\xbcller", scalar}, {"/g\rh/c", scalar}};
        for (const auto &s : sets) {
            hid_t d = H5Dcreate2(f, s.name, H5T_STD_I32LE, s.space, lcpl, H5P_DEFAULT, H5P_DEFAULT);
            ASSERT_GE(d, 0) << s.name;
            H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
            H5Dclose(d);
        }
        H5Lcreate_soft("/a\nb", f, "/to_ab", H5P_DEFAULT, H5P_DEFAULT);
        H5Sclose(plane);
        H5Sclose(scalar);
        H5Pclose(lcpl);
        H5Fclose(f);
    }
    const auto lines = listing_of(path);
    const std::vector<std::string> expected = {"/",
                                               "/M\xc3\xbcller = 1",
                                               "/a\\nb = 2 x 3, H5T_STD_I32LE",
                                               "/g\\rh/",
                                               "/g\\rh/c = 1",
                                               "/to_ab -> /a\\nb",
                                               "/x\\x1b[2J = 1"};
    EXPECT_EQ(lines, expected);
    // Each said name picks what the file stores; a name said as stored is itself.
    const struct {
        const char *listed, *stored;
    } names[] = {{"/a\\nb", "/a\nb"},         {"/g\\rh/c", "/g\rh/c"},
                 {"/x\\x1b[2J", "/x\x1b[2J"}, {"/M\xc3\xbcller", "/M\xc3\xbcller"},
                 {"/to_ab", "/to_ab"},        {"/not/listed", "/not/listed"}};
    for (const auto &n : names) EXPECT_EQ(hdf5_stored_name(n.listed), n.stored) << n.listed;
    EXPECT_EQ(h5_guess_dataset(), "/a\nb");
    // Kept aside while another file is read, and put back with its names.
    const hdf5_listing_copy kept = hdf5_copy_listing();
    set_listing("/\n/other = 2 x 2, H5T_STD_I32LE\n");
    EXPECT_EQ(hdf5_stored_name("/a\\nb"), "/a\\nb");
    hdf5_restore_listing(kept);
    EXPECT_EQ(lines_of(hdf5_header_listing()), expected);
    EXPECT_EQ(hdf5_stored_name("/a\\nb"), "/a\nb");
    hdf5_header_clear();
    EXPECT_EQ(hdf5_stored_name("/a\\nb"), "/a\\nb");
}

// Two names the listing says alike ("/a\\nb": one named with a newline, one
// with a backslash), as data sets and as the targets of two links: each line
// picks the name the file stores for its own name, counted as the lines
// follow one another in the listing (a value of three lines before them
// takes three lines).
TEST(Hdf5Listing, NamesSaidAlikeArePickedByTheirOwnLines)
{
    reset_reader_state();
    scratch_dir dir;
    const std::string path = dir.path() + "/alike.h5";
    const std::string newline_set = "/a\nb", backslash_set = "/a\\nb";
    {
        hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        const int32_t values[9] = {};
        for (const auto &[name, rows] : {std::pair{newline_set, 2}, std::pair{backslash_set, 3}}) {
            hsize_t dims[2] = {hsize_t(rows), 3};
            hid_t space = H5Screate_simple(2, dims, nullptr);
            hid_t d = H5Dcreate2(f, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            ASSERT_GE(d, 0) << name;
            H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
            H5Dclose(d);
            H5Sclose(space);
        }
        const char note[] = "first\nsecond\nthird";
        hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, sizeof note);
        hid_t scalar = H5Screate(H5S_SCALAR);
        hid_t d = H5Dcreate2(f, "/0note", type, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(d, 0);
        H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, note);
        H5Dclose(d);
        H5Sclose(scalar);
        H5Tclose(type);
        H5Lcreate_soft(newline_set.c_str(), f, "/to_nl", H5P_DEFAULT, H5P_DEFAULT);
        H5Lcreate_soft(backslash_set.c_str(), f, "/to_bs", H5P_DEFAULT, H5P_DEFAULT);
        H5Fclose(f);
    }
    const auto lines = listing_of(path);
    const std::vector<std::string> expected = {"/",
                                               "/0note = first",
                                               "  second",
                                               "  third",
                                               "/a\\nb = 2 x 3, H5T_STD_I32LE",
                                               "/a\\nb = 3 x 3, H5T_STD_I32LE",
                                               "/to_bs -> /a\\nb",
                                               "/to_nl -> /a\\nb"};
    ASSERT_EQ(lines, expected);
    // The line, the name it says, what the file stores for it there.
    const struct {
        size_t line;
        const char *said;
        const std::string stored;
    } picks[] = {{4, "/a\\nb", newline_set}, {5, "/a\\nb", backslash_set}, {6, "/a\\nb", backslash_set},
                 {7, "/a\\nb", newline_set}, {6, "/to_bs", "/to_bs"},      {0, "/a\\nb", "/a\\nb"},
                 {2, "/a\\nb", "/a\\nb"}};
    auto each_pick = [&](const char *when) {
        for (const auto &p : picks)
            EXPECT_EQ(hdf5_stored_name_on_line(p.line, p.said), p.stored) << when << ": line " << p.line;
    };
    each_pick("as listed");
    // The guess is the first image's line: the one named with a newline.
    EXPECT_EQ(h5_guess_dataset(), newline_set);
    // Kept aside while another file is read, and put back with its lines' names.
    const hdf5_listing_copy kept = hdf5_copy_listing();
    set_listing("/\n/other = 2 x 2, H5T_STD_I32LE\n");
    EXPECT_EQ(hdf5_stored_name_on_line(4, "/a\\nb"), "/a\\nb");
    hdf5_restore_listing(kept);
    each_pick("put back");
}

}  // namespace test_hdf5_listing
