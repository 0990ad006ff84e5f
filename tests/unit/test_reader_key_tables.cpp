// The header keys of the EDF, Bruker, MAR345 and mini-CBF readers, one case
// per key, each built from bytes in the test: a key routed to the wrong field,
// scaled by the wrong unit or matched too loosely shows as a wrong value.
#include "scratch_dir.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/cbf.h"
#include "imagefiles/image_file.h"
#include "imagefiles/mar.h"
#include "imagefiles/minicbf.h"
#include "imagefiles/readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace test_reader_key_tables {

namespace {

using bytes = std::vector<unsigned char>;

// Every option and current-image value back to its start-up value; no
// header text yet.
void reset_options()
{
    reset_startup_values();
    // Ending the text at its first byte is enough, since the tests read header_text as a C string;
    // without it, lines gathered by an earlier test could satisfy or spoil a search.
    header_text[0] = '\0';
}

// The image record the readers fill, with its header cleared (the pixel
// buffer stays; readers grow it).
image_record &fresh_image()
{
    // Clears only the leading MAR_HEADER_BYTES of the record, so its header fields must lie before
    // the pixel pointer in the struct. Cases that expect 0 for a key that is not matched rest on
    // this clearing, as marimage is shared by the tests.
    memset(&marimage, 0, MAR_HEADER_BYTES);
    return marimage;
}

// Runs a reader on bytes held in memory, as the dispatch hands it an open
// file. The reader's messages are kept out of the test's output.
int read_bytes_with(int (*reader)(const char *, image_record *, image_file *), const bytes &b, image_record *rec,
                    std::string *err = nullptr)
{
    // The stream reads b's own memory rather than a copy, so b must outlive it. The const_cast
    // only meets fmemopen's signature: in mode "rb" nothing is written.
    image_file f;
    f.file = fmemopen(const_cast<unsigned char *>(b.data()), b.size(), "rb");
    f.kind = 1;
    // Returns before the capture starts, as googletest allows one stderr capture at a time and
    // this one would be left open. The value -2 keeps a failed set-up apart from the 1 and -1 that
    // the tests expect of a reader.
    if (!f.file) return -2;
    testing::internal::CaptureStderr();
    const int rc = reader("memory", rec, &f);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    close_image_file("memory", &f);
    return rc;
}

// ------------------------------------------------------------------------ EDF

// A 2 x 2 unsigned 16-bit EDF image with extra header lines, padded to one
// 512-byte block; pixels 1, 2, 3, 4 in the stated byte order.
bytes edf_file(const std::string &lines, bool big_endian = false)
{
    // The caller's lines follow the default Dim_1 and Dim_2, so a test can state a dimension again
    // and have the later value count, as "Dim_2 = 1" does below.
    std::string h = "{\nDim_1 = 2 ;\nDim_2 = 2 ;\n" + lines + "}\n";
    // Puts the pixels at offset 512. A longer header would be cut here, closing brace included:
    // the fixed text takes 28 bytes, which leaves 484 for the caller's lines.
    h.resize(512, ' ');
    bytes b(h.begin(), h.end());
    for (uint16_t v : {1, 2, 3, 4}) {
        if (big_endian) {
            b.push_back(static_cast<unsigned char>(v >> 8));
            b.push_back(static_cast<unsigned char>(v & 0xff));
        } else {
            b.push_back(static_cast<unsigned char>(v & 0xff));
            b.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    return b;
}

// One header line, or a few, with the value it must produce. The value is fetched by a function
// because some keys land in the record and others in globals such as two_theta and beam_x_px;
// those lambdas ignore their argument.
struct header_case {
    const char *what;
    std::string lines;
    std::function<double(const image_record &)> value;
    double expected;
};

TEST(ReaderKeyTables, EdfKeysReachTheirFieldsInTheirUnits)
{
    // Lengths arrive in metres and are kept in smaller units: 0.25 m becomes 250 mm, 0.000172 m
    // becomes 0.172 mm, and a wavelength of 9.5e-11 m becomes 0.95 angstrom. SampleDistanceX
    // begins with a real key, so a reader matching by prefix would give 500 there instead of 0.
    const header_case cases[] = {
        {"DISTANCE in mm", "DISTANCE = 123.5 ;\n", [](const image_record &r) { return r.distance; }, 123.5},
        {"SampleDistance in m", "SampleDistance = 0.25 ;\n", [](const image_record &r) { return r.distance; },
         250},
        {"WaveLength in m", "WaveLength = 9.5e-11 ;\n", [](const image_record &r) { return r.lambda; }, 0.95},
        {"Psize_1 in m", "Psize_1 = 0.000172 ;\n", [](const image_record &r) { return r.p_x; }, 0.172},
        {"TWOTHETA", "TWOTHETA = 12.5 ;\n", [](const image_record &) { return two_theta; }, 12.5},
        {"TWO_THETA", "TWO_THETA = -3 ;\n", [](const image_record &) { return two_theta; }, -3},
        {"Center_1 is x", "Center_1 = 10.5 ;\nCenter_2 = 20.25 ;\n",
         [](const image_record &) { return beam_x_px; }, 10.5},
        {"Center_2 is y", "Center_1 = 10.5 ;\nCenter_2 = 20.25 ;\n",
         [](const image_record &) { return beam_y_px; }, 20.25},
        {"keys in any case", "dim_1 = 2 ;\nsampledistance = 0.5 ;\n",
         [](const image_record &r) { return r.distance; }, 500},
        {"an unknown key changes nothing", "SampleDistanceX = 0.5 ;\n",
         [](const image_record &r) { return r.distance; }, 0},
    };
    for (const header_case &c : cases) {
        // Needed for each case, since angles and centres are globals that would otherwise carry
        // over from the case before.
        reset_options();
        image_record &rec = fresh_image();
        ASSERT_EQ(read_bytes_with(read_edf_image, edf_file(c.lines), &rec), 1) << c.what;
        // The tolerance absorbs rounding in the unit conversion and still exposes a wrong power of
        // ten.
        EXPECT_NEAR(c.value(rec), c.expected, 1e-4) << c.what;
        EXPECT_EQ(rec.total_pixels_x, 2) << c.what;
        EXPECT_EQ(rec.total_pixels_y, 2) << c.what;
        // The last pixel shows that the extra header lines moved neither the start of the data nor
        // its layout.
        EXPECT_EQ(rec.data[3], 4) << c.what;
    }
}

TEST(ReaderKeyTables, EdfByteOrderAndDataTypeChooseTheElements)
{
    reset_options();
    image_record &rec = fresh_image();
    // Read in the wrong order, the first pixel's bytes 00 01 would give 256 and the last one's 00
    // 04 would give 1024.
    ASSERT_EQ(read_bytes_with(read_edf_image, edf_file("ByteOrder = HighByteFirst ;\n", true), &rec), 1);
    EXPECT_EQ(rec.data[0], 1);
    EXPECT_EQ(rec.data[3], 4);

    // Four bytes of a signed 32-bit value: 0x00020001 little-endian is 131073.
    reset_options();
    // Two 32-bit pixels in one row take the same 8 bytes as the four 16-bit ones, so the file's
    // length still fits its header. The second pixel is made of the bytes 03 00 04 00, hence
    // 0x00040003.
    ASSERT_EQ(read_bytes_with(read_edf_image, edf_file("Dim_2 = 1 ;\nDataType = SignedInteger ;\n"), &rec), 1);
    EXPECT_EQ(rec.total_pixels_y, 1);
    EXPECT_EQ(rec.data[0], 0x00020001);
    EXPECT_EQ(rec.data[1], 0x00040003);

    // An unknown type is read as unsigned 16-bit, with a warning.
    reset_options();
    std::string err;
    ASSERT_EQ(read_bytes_with(read_edf_image, edf_file("DataType = Quaternion ;\n"), &rec, &err), 1);
    EXPECT_EQ(rec.data[2], 3);
    EXPECT_NE(err.find("Using UnsignedShort."), std::string::npos) << err;
    // The header line it names reaches the terminal escaped, never as a
    // command to it.
    reset_options();
    // A hex escape in a C++ literal runs on for as long as hex digits follow. Here "]" ends the
    // first and a space the second; a letter from a to f in their place would change the byte.
    ASSERT_EQ(read_bytes_with(read_edf_image, edf_file("DataType = Q\x1b]0;pwned\x07 ;\n"), &rec, &err), 1);
    // The doubled backslashes make this search for the printed characters \x1b and \x07, while the
    // next check looks for the raw bytes anywhere in the output.
    EXPECT_NE(err.find("Warning: DataType = Q\\x1b]0;pwned\\x07 ;\n"), std::string::npos) << err;
    EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
}

TEST(ReaderKeyTables, EdfSwapBeamCenterExchangesTheCentreKeys)
{
    reset_options();
    // Set after reset_options, which would put it back to its start-up value.
    swap_beam_center = 1;
    image_record &rec = fresh_image();
    ASSERT_EQ(read_bytes_with(read_edf_image, edf_file("Center_1 = 10.5 ;\nCenter_2 = 20.25 ;\n"), &rec), 1);
    EXPECT_DOUBLE_EQ(beam_x_px, 20.25);
    EXPECT_DOUBLE_EQ(beam_y_px, 10.5);
    swap_beam_center = 0;
}

// The dispatch makes the record's size the current image's after a read of
// any format; a failed read leaves the size as it was.
TEST(ReaderKeyTables, TheDispatchCommitsTheSizeTheReaderFilled)
{
    reset_options();
    const scratch_dir folder("/tmp/vesk-key-tables-XXXXXX");
    ASSERT_TRUE(folder);
    const std::string dir = folder.path();
    const std::string good = dir + "/frame.edf", cut = dir + "/cut.edf";
    // Restates both dimensions over the 2 x 2 defaults: one column of three rows.
    bytes b = edf_file("Dim_1 = 1 ;\nDim_2 = 3 ;\n");
    b.resize(512 + 6);  // 1 x 3 pixels: 1, 2, 3
    // Both files share one header that promises 6 bytes of pixels. The cut one is written 2 bytes
    // short, so it holds only two of its three pixels and must be refused.
    for (const auto &[path, size] : {std::pair<std::string, size_t>{good, b.size()}, {cut, b.size() - 2}}) {
        FILE *out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(b.data(), 1, size, out), size);
        fclose(out);
    }
    // A size that neither file has, so finding 1 x 3 afterwards shows that the dispatch wrote it.
    image_width = 7;
    image_height = 9;
    fresh_image();
    testing::internal::CaptureStderr();
    const int read = read_image(good.c_str(), &marimage);
    // Must come after the good read, whose size and pixels are what the checks below expect to
    // find still in place.
    const int failed = read_image(cut.c_str(), &marimage);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, 1);
    EXPECT_EQ(failed, -1);
    // The failed read put back the values of the read before it.
    EXPECT_EQ(image_width, 1);
    EXPECT_EQ(image_height, 3);
    // The third pixel is present in the good file only.
    EXPECT_EQ(marimage.data[2], 3);
}

// --------------------------------------------------------------------- Bruker

// A FORMAT 86 frame of 2 x 2 unsigned 16-bit pixels 5, 6, 7, 8 with seven
// header blocks (44 lines of 80 characters); keyed lines go to lines 3 on.
bytes bruker_file(const std::vector<std::string> &keyed)
{
    std::vector<std::string> lines(44);
    lines[0] = "FORMAT :        86";
    lines[1] = "VERSION:         8";
    lines[2] = "HDRBLKS:         7";
    // Keyed lines fill indexes 3 to 19, so at most 17 fit; an eighteenth would be overwritten by
    // NOVERFL at index 20. The layout lines are set last and at fixed indexes, so they hold
    // whatever the caller passes.
    for (size_t i = 0; i < keyed.size(); i++) lines[3 + i] = keyed[i];
    lines[20] = "NOVERFL:         0         0         0";
    lines[39] = "NPIXELB:         2         1";
    lines[40] = "NROWS  :         2";
    lines[41] = "NCOLS  :         2";
    bytes b;
    for (std::string l : lines) {
        // Fixed-width lines without line ends: a short one is filled with spaces, and one over 80
        // characters would be cut.
        l.resize(80, ' ');
        b.insert(b.end(), l.begin(), l.end());
    }
    // The 44 lines take 3520 bytes; padding to 3584, the seven blocks that HDRBLKS states, puts
    // the pixels where that count says they begin.
    b.resize(7 * 512, ' ');
    for (uint16_t v : {5, 6, 7, 8}) {
        b.push_back(static_cast<unsigned char>(v & 0xff));
        b.push_back(static_cast<unsigned char>(v >> 8));
    }
    return b;
}

// Takes a list of lines because the ANGLES case needs distance, pixel size and centre in the same
// header.
struct bruker_case {
    const char *what;
    std::vector<std::string> lines;
    std::function<double(const image_record &)> value;
    double expected;
};

TEST(ReaderKeyTables, BrukerKeysReachTheirFieldsInTheirUnits)
{
    // Used for the ANGLES case. A swing of 90 degrees is a quarter turn, 1.5708 radians; 10 cm is
    // 100 mm, or 1000 pixels of 0.1 mm; the centre moves by that arc, about 1570.8 pixels, from 20
    // to about 1590.8. The pixel size itself is 5 / 50.0 = 0.1.
    const double two_pi = 6.283185306;
    // clang-format off
    const bruker_case cases[] = {
        {"DISTANC in cm", {"DISTANC:     12.5"}, [](const image_record &r) { return r.distance; }, 125},
        {"WAVELEN: the first of three", {"WAVELEN:     0.71073 0.70930 0.71359"},
         [](const image_record &r) { return r.lambda; }, 0.71073},
        {"DETTYPE: 5 cm over pixels per cm", {"DETTYPE:  CCD-PXL   50.0  1.0"},
         [](const image_record &r) { return r.p_x; }, 0.1},
        {"CENTER: the first pair", {"CENTER :     10.5 20.25 30 40"}, [](const image_record &) { return beam_x_px; },
         10.5},
        {"CENTER: y", {"CENTER :     10.5 20.25 30 40"}, [](const image_record &) { return beam_y_px; }, 20.25},
        // The two-theta of ANGLES moves the centre along the detector's swing.
        {"ANGLES move the centre",
         {"DISTANC:     10", "DETTYPE:  CCD  50.0", "CENTER :     10 20", "ANGLES :     90 0 0 0"},
         [](const image_record &) { return beam_y_px; }, 20 + 0.25 * (100 / 0.1) * two_pi},
        {"keys compare byte for byte", {"distanc:     12.5"}, [](const image_record &r) { return r.distance; }, 0},
    };
    // clang-format on
    for (const bruker_case &c : cases) {
        reset_options();
        image_record &rec = fresh_image();
        ASSERT_EQ(read_bytes_with(read_bruker_image, bruker_file(c.lines), &rec), 1) << c.what;
        EXPECT_NEAR(c.value(rec), c.expected, 1e-4) << c.what;
        EXPECT_EQ(rec.total_pixels_x, 2) << c.what;
        EXPECT_EQ(rec.data[0], 5) << c.what;
        EXPECT_EQ(rec.data[3], 8) << c.what;
    }
}

TEST(ReaderKeyTables, BrukerRefusesRowsThatDisagreeWithTheLayout)
{
    reset_options();
    image_record &rec = fresh_image();
    bytes b = bruker_file({});
    // A later NROWS line says 3; the layout's line 40 says 2.
    const std::string line = "NROWS  :         3";
    // Index 42 is a blank line just after NCOLS. Writing over it in place keeps the header's
    // length, so the pixels stay at their offset and only the row count is in conflict.
    std::copy(line.begin(), line.end(), b.begin() + 42 * 80);
    std::string err;
    EXPECT_EQ(read_bytes_with(read_bruker_image, b, &rec, &err), -1);
    EXPECT_NE(err.find("but NROWS 3 and NCOLS 2"), std::string::npos) << err;
}

// --------------------------------------------------------------------- MAR345

TEST(ReaderKeyTables, Mar345TextLinesReachTheirFields)
{
    reset_options();
    unsigned char header[MAR_HEADER_BYTES] = {};
    const char text[] = "mar research\n"  // the first line is the program's, never a key
                        "DISTANCE      250.000\n"
                        "WAVELENGTH    0.97950\n"
                        "PIXEL         LENGTH 150 HEIGHT 150\n"
                        "CENTER        X 1150.500 Y 1100.250\n"
                        "END OF HEADER\n"
                        "DISTANCE      999\n";
    // The keyed text starts 128 bytes into the header. sizeof includes the closing zero, so the
    // text ends as a C string.
    memcpy(header + 128, text, sizeof text);
    image_record rec{};
    rec.total_pixels_x = rec.total_pixels_y = 2300;
    parse_mar345_header(header, &rec);
    // A parser that ran past END OF HEADER would leave 999 here.
    EXPECT_FLOAT_EQ(rec.distance, 250.0f);
    EXPECT_FLOAT_EQ(rec.lambda, 0.9795f);
    EXPECT_FLOAT_EQ(rec.p_x, 150.0f);  // micrometres in the record
    // The same 150 micrometres in millimetres: the record and the global hold the pixel size in
    // different units.
    EXPECT_DOUBLE_EQ(pixel_size, 0.15);
    EXPECT_DOUBLE_EQ(beam_x_px, 1150.5);
    EXPECT_DOUBLE_EQ(beam_y_px, 1100.25);
    EXPECT_EQ(beam_center_known, 1);
    // The lines go to the header text, up to the end marker.
    EXPECT_NE(std::string(header_text).find("WAVELENGTH    0.97950"), std::string::npos);
    EXPECT_EQ(std::string(header_text).find("999"), std::string::npos);
}

// ------------------------------------------------------------------- mini-CBF

struct pilatus_case {
    const char *what;
    const char *lines;
    std::function<double(const cbf_header_values &)> value;
    double expected;
};

TEST(ReaderKeyTables, PilatusCommentLinesReachTheirFields)
{
    // An absent key must give the default, 1.0 for the wavelength and 100 for the distance.
    // Count_cutoff is tried on both sides of 2^20: 1048575 is kept, while 1048576 becomes 1048500.
    // The end of the range is computed, 10 + 0.25 = 10.25, and a pixel of 172e-6 m is stored as
    // 0.172 mm.
    const pilatus_case cases[] = {
        {"Wavelength", "# Wavelength 0.9795 A\n", [](const cbf_header_values &v) { return v.wavelength; }, 0.9795},
        {"no Wavelength", "", [](const cbf_header_values &v) { return v.wavelength; }, 1.0},
        {"Detector_distance in m", "# Detector_distance 0.25 m\n",
         [](const cbf_header_values &v) { return v.distance; }, 250},
        {"no Detector_distance", "", [](const cbf_header_values &v) { return v.distance; }, 100},
        {"Pixel_size x", "# Pixel_size 172e-6 m x 150e-6 m\n",
         [](const cbf_header_values &v) { return v.pixel_x; }, 0.172},
        {"Pixel_size y", "# Pixel_size 172e-6 m x 150e-6 m\n",
         [](const cbf_header_values &v) { return v.pixel_y; }, 0.150},
        {"Count_cutoff", "# Count_cutoff 1000000 counts\n", [](const cbf_header_values &v) { return v.overload; },
         1000000},
        {"Count_cutoff held below 2^20", "# Count_cutoff 1048576 counts\n",
         [](const cbf_header_values &v) { return v.overload; }, 1048500},
        {"Count_cutoff at the counter's top kept", "# Count_cutoff 1048575 counts\n",
         [](const cbf_header_values &v) { return v.overload; }, 1048575},
        {"Start_angle", "# Start_angle 10.5 deg.\n", [](const cbf_header_values &v) { return v.phi_start; }, 10.5},
        {"Angle_increment ends the range", "# Start_angle 10 deg.\n# Angle_increment 0.25 deg.\n",
         [](const cbf_header_values &v) { return v.phi_end; }, 10.25},
        {"Beam_xy x", "# Beam_xy (1231.5, 1263.25) pixels\n", [](const cbf_header_values &v) { return v.beam_x; },
         1231.5},
        {"Beam_xy y", "# Beam_xy (1231.5, 1263.25) pixels\n", [](const cbf_header_values &v) { return v.beam_y; },
         1263.25},
        {"Beam_x and Beam_y apart", "# Beam_x 11.5\n# Beam_y 22.5\n",
         [](const cbf_header_values &v) { return v.beam_y; }, 22.5},
        {"Beam_xy over a Beam_x before it", "# Beam_x 5\n# Beam_xy (1231.5, 1263.25) pixels\n",
         [](const cbf_header_values &v) { return v.beam_x; }, 1231.5},
        {"Detector_2theta", "# Detector_2theta 15.0 deg.\n",
         [](const cbf_header_values &v) { return v.two_theta; }, 15.0},
        {"fastest dimension", "X-Binary-Size-Fastest-Dimension: 2463\r\n",
         [](const cbf_header_values &v) { return v.width; }, 2463},
        {"second dimension", "X-Binary-Size-Second-Dimension: 2527\r\n",
         [](const cbf_header_values &v) { return v.height; }, 2527},
    };
    for (const pilatus_case &c : cases) {
        reset_options();
        // A new set of values for each case, so that no field can pass on what an earlier case put
        // there.
        cbf_header_values v;
        testing::internal::CaptureStderr();
        parse_pilatus_header(c.lines, &v);
        testing::internal::GetCapturedStderr();
        // Far tighter than the 1e-4 used for the EDF and Bruker readers, leaving room only for
        // rounding in double arithmetic.
        EXPECT_NEAR(c.value(v), c.expected, 1e-9) << c.what;
    }
}

TEST(ReaderKeyTables, PilatusTwelveMegapixelIsNamed)
{
    reset_options();
    cbf_header_values v;
    testing::internal::CaptureStderr();
    parse_pilatus_header("# Detector: PILATUS 12M, S/N 120-0100\n", &v);
    const std::string err = testing::internal::GetCapturedStderr();
    // The detector's type goes to a global, not to v, so the reset above is what ties the 1 to
    // this header line.
    EXPECT_EQ(pilatus12m, 1);
    EXPECT_NE(err.find("Detector is PILATUS 12M"), std::string::npos);
}

}  // namespace

}  // namespace test_reader_key_tables
