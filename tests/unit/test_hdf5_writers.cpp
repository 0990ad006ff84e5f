// HDF5 files as writers make them (scripts/make-fixtures-hdf5.py): masters
// whose data files are missing, damaged or moved (HDF5_EXT_PREFIX), a pick of
// each link in the Info window's listing, values that are not numbers or not
// wavelengths, and every deflate layout. The frames and values expected are
// h5py's read of the same files in the same places, and the fixtures' own
// numbers (pixel (100, 100) of each frame holds the frame's number).
#include "hdf5_test_support.h"
#include "scratch_dir.h"

#include "imagefiles/hdf5/hdf5_chunks.h"
#include "windows/info_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace test_hdf5_writers {

using namespace hdf5_test;

namespace {

constexpr int FRAME_W = 128, FRAME_H = 112, FRAMES_PER_FILE = 4, DATA_FILES = 3;

bool copy_file(const std::string &from, const std::string &to, size_t keep = SIZE_MAX)
{
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > keep) bytes.resize(keep);
    std::ofstream out(to, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string data_file(int i)
{
    char name[32];
    snprintf(name, sizeof name, "x_data_%06d.h5", i);
    return name;
}

// h5py's read of the frames of a link (or data set) of a master: all its
// frames saved as .npy into `npy`, nothing when h5py cannot read them. Run in
// the folder `cwd`, with HDF5_EXT_PREFIX as given (unset when null).
void h5py_frames(const std::string &master, const std::string &path, const std::string &npy,
                 const std::string &cwd, const char *ext_prefix = nullptr)
{
    const std::string script = cwd + "/oracle.py";
    {
        std::ofstream s(script);
        s << "import sys\nimport h5py\nimport numpy as np\n"
             "try:\n"
             "    with h5py.File(sys.argv[1], 'r') as f:\n"
             "        np.save(sys.argv[3], f[sys.argv[2]][...])\n"
             "except (OSError, KeyError):\n"
             "    pass\n";
    }
    unlink(npy.c_str());
    std::string env = "env -u HDF5_EXT_PREFIX";
    if (ext_prefix) env = std::string("env HDF5_EXT_PREFIX='") + ext_prefix + "'";
    const std::string cmd = "cd '" + cwd + "' && " + env + " /usr/bin/python3 '" + script + "' '" + master +
                            "' '" + path + "' '" + npy + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Frame k of a stack read by load_npy.
std::vector<int32_t> npy_frame(const std::vector<double> &all, size_t k)
{
    const size_t n = size_t(FRAME_W) * FRAME_H;
    std::vector<int32_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = int32_t(all[k * n + i]);
    return out;
}

int32_t pixel_100_100(const image_record &rec) { return rec.data[size_t(100) * size_t(rec.total_pixels_x) + 100]; }

// Reads a master as the viewer does, in the folder `cwd`.
int read_in(const std::string &cwd, const std::string &master, std::string *err, const char *dataset = nullptr)
{
    char before[4096];
    if (!getcwd(before, sizeof before) || chdir(cwd.c_str()) != 0) return -2;
    testing::internal::CaptureStderr();
    const int r = read_file(master, dataset);
    *err = testing::internal::GetCapturedStderr();
    if (chdir(before) != 0) return -2;
    return r;
}

class Hdf5Writers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture_dir();
        reset_reader_state();
        ASSERT_FALSE(root.path().empty());
        elsewhere = root.path() + "/elsewhere";
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        unsetenv("HDF5_EXT_PREFIX");
        reset_reader_state();
    }
    // A folder holding the master and the data files named (those given
    // with keep > 0 cut to that many bytes).
    std::string folder_with(const std::string &name, const std::map<int, size_t> &files)
    {
        const std::string folder = root.path() + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        EXPECT_TRUE(copy_file(fixture("x_master.h5"), folder + "/x_master.h5"));
        for (const auto &f : files)
            EXPECT_TRUE(copy_file(fixture(data_file(f.first).c_str()), folder + "/" + data_file(f.first),
                                  f.second ? f.second : SIZE_MAX));
        return folder;
    }
    scratch_dir root{"/tmp/vesk_h5w_XXXXXX"};
    std::string elsewhere;  // the working directory of the reads: none of the files there
};

}  // namespace

// The frames of a master start with its first data file: when that one is
// missing or damaged the read fails naming it, with the later files there;
// with a later one missing the first one's frames still read.
TEST_F(Hdf5Writers, MasterFramesStartWithTheFirstDataFile)
{
    struct master_case {
        const char *what;
        std::map<int, size_t> files;  // data file -> bytes kept (0: whole)
        bool reads;
    } cases[] = {
        {"all data files", {{1, 0}, {2, 0}, {3, 0}}, true},
        {"the first data file missing", {{2, 0}, {3, 0}}, false},
        {"the first data file cut in half", {{1, 15000}, {2, 0}, {3, 0}}, false},
        {"the last data file missing", {{1, 0}, {2, 0}}, true},
    };
    int n = 0;
    for (const master_case &c : cases) {
        const std::string folder = folder_with("m" + std::to_string(n++), c.files);
        const std::string master = folder + "/x_master.h5", npy = folder + "/h5py.npy";
        h5py_frames(master, "/entry/data/data_000001", npy, elsewhere);
        ASSERT_EQ(exists(npy), c.reads) << c.what << ": h5py reads the master otherwise";
        for (int slab = 0; slab < FRAMES_PER_FILE; slab++) {
            reset_reader_state();
            current_slab = slab;
            std::string err;
            const int r = read_in(elsewhere, master, &err);
            if (!c.reads) {
                EXPECT_EQ(r, -1) << c.what << ": another file's frames shown as the first ones\n" << err;
                const char *said = c.files.count(1) ? "x_data_000001.h5 is there, but HDF5 cannot open it"
                                                    : "x_data_000001.h5 is missing";
                EXPECT_NE(err.find(said), std::string::npos) << c.what << err;
                EXPECT_EQ(err.find("Found Dataset /entry/data/data_00000"), std::string::npos) << c.what << err;
                break;
            }
            ASSERT_EQ(r, 1) << c.what << "\n" << err;
            EXPECT_EQ(total_slabs, FRAMES_PER_FILE) << c.what;
            EXPECT_EQ(pixel_100_100(marimage), slab + 1) << c.what;
            EXPECT_EQ(pixels(marimage), npy_frame(load_npy(npy), size_t(slab))) << c.what << " slab " << slab;
        }
    }
}

// A double click on a listing line picks what that line names: a link line
// reads that link's frames (its file beside the master), a data-set line its
// data set; a pick that cannot be read fails, naming it.
TEST_F(Hdf5Writers, InfoPickOfEachLinkReadsThatLink)
{
    const std::string folder = folder_with("pick", {{1, 0}, {3, 0}});  // data file 2 missing
    const std::string master = folder + "/x_master.h5";
    std::string err;
    ASSERT_EQ(read_in(elsewhere, master, &err), 1) << err;
    ASSERT_NE(hdf5_header_listing(), nullptr);
    const std::string listing = hdf5_header_listing();
    std::vector<std::string> picks;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.find("/entry/data/data_") == 0 || line.find("/pixel_mask =") != std::string::npos)
            picks.push_back(line);
    ASSERT_EQ(picks.size(), size_t(DATA_FILES + 1)) << listing;
    for (const std::string &line : picks) {
        // What the line names: a link's own path, or a data set's.
        const std::string named = line.substr(0, std::min(line.find(" -> "), line.find(" =")));
        const std::string path = info_pick_path(line);
        EXPECT_EQ(path, named) << line;
        const std::string npy = folder + "/pick.npy";
        h5py_frames(master, named, npy, folder);  // h5py beside the master: the link's own file or none
        reset_reader_state();
        snprintf(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, "%s", path.c_str());
        dataset_from_info_list = 1;
        for (int slab : {0, 2}) {
            current_slab = slab;
            const int r = read_in(elsewhere, master, &err);
            const bool mask = line.find("pixel_mask") != std::string::npos;
            const bool missing = line.find(data_file(2)) != std::string::npos;
            if (missing) {
                EXPECT_FALSE(exists(npy)) << line;
                EXPECT_EQ(r, -1) << line << ": another data set read in place of the pick\n" << err;
                EXPECT_NE(err.find("/entry/data/data_000002"), std::string::npos) << err;
                EXPECT_EQ(err.find("Found Dataset /entry/data/data_000001"), std::string::npos) << err;
                EXPECT_EQ(err.find("Found Dataset /entry/data/data_000003"), std::string::npos) << err;
                break;
            }
            ASSERT_EQ(r, 1) << line << "\n" << err;
            EXPECT_NE(err.find("Found Dataset " + named + "\n"), std::string::npos) << line << "\n" << err;
            ASSERT_TRUE(exists(npy)) << line;
            std::vector<size_t> shape;
            const auto expected = load_npy(npy, &shape);
            if (mask) {
                EXPECT_EQ(pixels(marimage), std::vector<int32_t>(expected.begin(), expected.end())) << line;
                break;
            }
            // data_00000N holds frames 4(N-1)+1 to 4N.
            const int file = atoi(line.c_str() + strlen("/entry/data/data_"));
            EXPECT_EQ(pixel_100_100(marimage), FRAMES_PER_FILE * (file - 1) + slab + 1) << line;
            EXPECT_EQ(pixels(marimage), npy_frame(expected, size_t(slab))) << line;
        }
    }
}

// A data file of the link's name both under HDF5_EXT_PREFIX and beside the
// master (a collection moved, an older copy left behind): the prefix's is the
// link's, as HDF5 and h5py take it. Here the moved copy holds the frames of
// the collection's second file (5 to 8), the one beside the master those of
// the first (1 to 4).
TEST_F(Hdf5Writers, PrefixIsSearchedBeforeTheMastersFolder)
{
    const std::string folder = folder_with("both", {{1, 0}});
    const std::string moved = root.path() + "/moved";
    ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
    ASSERT_TRUE(copy_file(fixture(data_file(2).c_str()), moved + "/" + data_file(1)));
    const std::string master = folder + "/x_master.h5", npy = root.path() + "/both.npy";
    h5py_frames(master, "/entry/data/data_000001", npy, elsewhere, moved.c_str());
    ASSERT_TRUE(exists(npy));
    const std::vector<double> expected = load_npy(npy);
    setenv("HDF5_EXT_PREFIX", moved.c_str(), 1);
    for (int slab = 0; slab < FRAMES_PER_FILE; slab++) {
        reset_reader_state();
        current_slab = slab;
        std::string err;
        ASSERT_EQ(read_in(elsewhere, master, &err), 1) << err;
        EXPECT_EQ(pixel_100_100(marimage), FRAMES_PER_FILE + slab + 1)
            << "slab " << slab << ": the copy beside the master";
        EXPECT_EQ(pixels(marimage), npy_frame(expected, size_t(slab))) << "slab " << slab;
    }
}

// HDF5_EXT_PREFIX says where data files were moved: followed when set, as
// h5py follows it, also where an entry names the working directory (by its
// path or as "."); after the master's folder the working directory is
// searched, as libhdf5 searches it.
TEST_F(Hdf5Writers, DataFilesUnderHdf5ExtPrefix)
{
    const std::string folder = folder_with("moved", {});
    const std::string moved = root.path() + "/data";
    ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
    for (int i = 1; i <= DATA_FILES; i++)
        ASSERT_TRUE(copy_file(fixture(data_file(i).c_str()), moved + "/" + data_file(i)));
    const std::string master = folder + "/x_master.h5", npy = root.path() + "/prefix.npy";
    const std::string two_entries = "/nowhere:" + moved;
    const std::string moved_slash = moved + "/", empty_then_moved = "::" + moved;
    struct prefix_case {
        const char *what;
        const char *prefix;  // null: unset
        std::string cwd;
        bool h5py_reads, reads;
    } cases[] = {
        {"unset", nullptr, elsewhere, false, false},
        {"the folder the files moved to", moved.c_str(), elsewhere, true, true},
        {"a list whose second entry is that folder", two_entries.c_str(), elsewhere, true, true},
        // h5py reads these from the working directory, and so does the viewer.
        {"unset, in the files' folder", nullptr, moved, true, true},
        {"empty, in the files' folder", "", moved, true, true},
        {"the working directory by its path", moved.c_str(), moved, true, true},
        {"the working directory by its path with a slash", moved_slash.c_str(), moved, true, true},
        {"the working directory as \".\"", ".", moved, true, true},
        {"empty entries, then the working directory", empty_then_moved.c_str(), moved, true, true},
    };
    for (const prefix_case &c : cases) {
        h5py_frames(master, "/entry/data/data_000001", npy, c.cwd, c.prefix);
        EXPECT_EQ(exists(npy), c.h5py_reads) << c.what;
        reset_reader_state();
        if (c.prefix)
            setenv("HDF5_EXT_PREFIX", c.prefix, 1);
        else
            unsetenv("HDF5_EXT_PREFIX");
        current_slab = 1;
        std::string err;
        const int r = read_in(c.cwd, master, &err);
        if (!c.reads) {
            EXPECT_EQ(r, -1) << c.what << "\n" << err;
            EXPECT_NE(err.find("x_data_000001.h5 is missing"), std::string::npos) << c.what << err;
            continue;
        }
        ASSERT_EQ(r, 1) << c.what << "\n" << err;
        EXPECT_EQ(pixel_100_100(marimage), 2) << c.what;
        EXPECT_EQ(pixels(marimage), npy_frame(load_npy(npy), 1)) << c.what;
    }
    // "${ORIGIN}" in HDF5_EXT_PREFIX is no folder to libhdf5 (only a data
    // set's access prefix expands it): h5py finds nothing there, nor may
    // the viewer.
    const char *origin = "${ORIGIN}/../data";
    h5py_frames(master, "/entry/data/data_000001", npy, elsewhere, origin);
    EXPECT_FALSE(exists(npy)) << "h5py read the frames under " << origin;
    reset_reader_state();
    setenv("HDF5_EXT_PREFIX", origin, 1);
    std::string err;
    ASSERT_EQ(read_in(elsewhere, master, &err), -1) << err;
    EXPECT_NE(err.find("x_data_000001.h5 is missing"), std::string::npos) << err;
}

// h5py's values of a file's geometry, by key ("nan", "inf" as Python prints them).
std::map<std::string, double> h5py_values(const std::string &file, const std::string &cwd)
{
    const std::string script = cwd + "/values.py", out = cwd + "/values.txt";
    {
        std::ofstream s(script);
        s << "import sys\nimport h5py\n"
             "with h5py.File(sys.argv[1], 'r') as f, open(sys.argv[2], 'w') as out:\n"
             "    def show(name, obj):\n"
             "        if isinstance(obj, h5py.Dataset) and obj.shape == () and obj.dtype.kind in 'fiu':\n"
             "            out.write('%s %r\\n' % (name.split('/')[-1], float(obj[()])))\n"
             "    f.visititems(show)\n";
    }
    std::map<std::string, double> values;
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + file + "' '" + out + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    for (std::string key, value; in >> key >> value;) values[key] = strtod(value.c_str(), nullptr);
    return values;
}

// NaN and infinities, as some writers fill values they do not know, are never
// taken; nor is a wavelength below 0.01 A from any row (a storage ring's
// energy in GeV under .../source/energy read as a photon energy in joules):
// the next key, or the value in force, stands.
TEST_F(Hdf5Writers, ValuesThatAreNotNumbersOrWavelengthsAreNeverTaken)
{
    for (const char *name : {"x_values_nan.h5", "x_values_inf.h5", "x_values_neginf.h5"}) {
        const auto values = h5py_values(fixture(name), root.path());
        for (const char *key : {"beam_center_x", "beam_center_y", "detector_distance", "incident_wavelength",
                                "countrate_correction_cutoff", "detector_pixelsize"}) {
            ASSERT_EQ(values.count(key), 1u) << name << " " << key;
            EXPECT_FALSE(std::isfinite(values.at(key))) << name << " " << key;
        }
        reset_reader_state();
        beam_x_px = 33.0;
        beam_y_px = 44.0;
        pixel_size = 0.172;
        overload_value = 1234;
        marimage.lambda = 0.8f;
        marimage.distance = 321.0f;
        std::string err;
        ASSERT_EQ(read_in(fixture_dir(), fixture(name), &err), 1) << name << "\n" << err;
        EXPECT_EQ(h5_beam_x(), H5_NOT_FOUND) << name;
        EXPECT_EQ(h5_beam_y(), H5_NOT_FOUND) << name;
        EXPECT_EQ(h5_wavelength(), H5_NOT_FOUND) << name;
        EXPECT_EQ(h5_distance(), H5_NOT_FOUND) << name;
        EXPECT_EQ(h5_pixel_size(), H5_NOT_FOUND) << name;
        EXPECT_EQ(h5_overload(), H5_NOT_FOUND) << name;
        EXPECT_EQ(beam_x_px, 33.0) << name;
        EXPECT_EQ(beam_y_px, 44.0) << name;
        EXPECT_EQ(pixel_size, 0.172) << name;
        EXPECT_EQ(overload_value, 1234) << name;
        EXPECT_FLOAT_EQ(marimage.lambda, 0.8f) << name;
        EXPECT_FLOAT_EQ(marimage.distance, 321.0f) << name;
    }
    // The ring's 3 GeV: no wavelength; its distance of 0.125 m is taken.
    auto values = h5py_values(fixture("x_ring.h5"), root.path());
    ASSERT_EQ(values.count("energy"), 1u);
    EXPECT_LT(1.98645e-15 / values["energy"], 0.01);
    reset_reader_state();
    marimage.lambda = 0.8f;
    std::string err;
    ASSERT_EQ(read_in(fixture_dir(), fixture("x_ring.h5"), &err), 1) << err;
    EXPECT_EQ(h5_wavelength(), H5_NOT_FOUND);
    EXPECT_FLOAT_EQ(marimage.lambda, 0.8f);
    EXPECT_NEAR(marimage.distance, values["detector_distance"] * 1000.0, 1e-3);
    // A wavelength of 0.004 A before a photon energy of 12398.42 eV (1 A).
    values = h5py_values(fixture("x_tiny_wavelength.h5"), root.path());
    ASSERT_EQ(values.count("photon_energy_eV"), 1u);
    EXPECT_LT(values["wavelength"], 0.01);
    reset_reader_state();
    ASSERT_EQ(read_in(fixture_dir(), fixture("x_tiny_wavelength.h5"), &err), 1) << err;
    EXPECT_NEAR(h5_wavelength(), 12398.42 / values["photon_energy_eV"], 1e-5);
    EXPECT_NEAR(marimage.lambda, 1.0, 1e-5);
    // The master with plain numbers keeps them all.
    values = h5py_values(fixture("x_master.h5"), root.path());
    reset_reader_state();
    ASSERT_EQ(read_in(fixture_dir(), fixture("x_master.h5"), &err), 1) << err;
    EXPECT_NEAR(h5_beam_x(), values["beam_center_x"], 1e-9);
    EXPECT_NEAR(h5_beam_y(), values["beam_center_y"], 1e-9);
    EXPECT_NEAR(h5_wavelength(), values["incident_wavelength"], 1e-5);
}

// The same frames in every deflate layout: decoded directly (whole-frame
// chunks) or by HDF5 after the chunk checks, with checksums, tiles, chunks
// of two frames, big-endian values and a frame never written.
TEST_F(Hdf5Writers, EveryDeflateLayoutReadsAsWritten)
{
    std::vector<size_t> shape;
    const auto all = load_npy(fixture("gzip_layouts.npy"), &shape);
    ASSERT_EQ(shape.size(), 3u);
    const size_t n = shape[1] * shape[2];
    struct layout {
        const char *path;
        bool direct;  // decoded here (HDF5 decodes the others, after the chunk checks)
    } cases[] = {
        {"/gzip", true},
        {"/shuffle_gzip", true},
        {"/gzip_fletcher", true},
        {"/shuffle_gzip_fletcher", true},
        {"/gzip_tiles", true},
        {"/gzip_two_frames", true},
        {"/gzip_big_endian", false},
        {"/scaleoffset", false},
        {"/scaleoffset_gzip", false},
        {"/gzip_unwritten", true},
    };
    for (const layout &c : cases) {
        for (int slab = 0; slab < 3; slab++) {
            reset_reader_state();
            current_slab = slab;
            const long before = hdf5_direct_chunk_reads;
            testing::internal::CaptureStderr();
            const int r = read_file(fixture("gzip_layouts.h5"), c.path);
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_EQ(r, 1) << c.path << " " << slab << "\n" << err;
            std::vector<int32_t> expected(n);
            for (size_t i = 0; i < n; i++)
                expected[i] =
                    std::string(c.path) == "/gzip_unwritten" && slab == 2 ? 5 : int32_t(all[size_t(slab) * n + i]);
            EXPECT_EQ(pixels(marimage), expected) << c.path << " " << slab;
            if (!(std::string(c.path) == "/gzip_unwritten" && slab == 2)) {
                EXPECT_EQ(hdf5_direct_chunk_reads > before, c.direct) << c.path;
            }
        }
    }
}

}  // namespace test_hdf5_writers
