// Sums of many frames in the batch conversion: 65 frames of 2048 x 2048
// (more than 2^28 pixels in all) summed and averaged into a 32-bit TIFF equal
// to numpy's sum of the frames as h5py reads them, by a process whose peak
// memory is that of one frame's conversion plus a few frames. The frames and
// the expected values are scripts/make-slab-frames.py's; the peak is the
// conversion's maximum resident size as wait4 reports it.
#include "generated_fixtures.h"
#include "hdf5_test_support.h"
#include "peak_memory.h"

#include <tiffio.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace test_slab_sum_batch {

namespace {

constexpr int SIDE = 2048;
constexpr double FRAME_BYTES = double(SIDE) * SIDE * 4.0;  // one frame of 32-bit pixels

// Runs vesk -sa -tiff32 with the options and the file, writing out; the
// conversion's peak resident size in bytes, 0 when it did not succeed.
double converted_peak(const std::vector<std::string> &options, const std::string &file, const std::string &out)
{
    std::vector<std::string> command = {VESK_BINARY_DIR "/vesk", "-sa", "-tiff32"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(file);
    command.push_back(out);
    return peak_memory::peak_resident_bytes(command);
}

// The 32-bit pixels of a TIFF as libtiff reads them; empty when it is not one
// of SIDE x SIDE signed 32-bit samples.
std::vector<int32_t> tiff_pixels(const std::string &path)
{
    std::vector<int32_t> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (w == SIDE && h == SIDE && bits == 32 && samples == 1 && TIFFScanlineSize(t) == SIDE * 4) {
        out.resize(size_t(w) * h);
        for (uint32_t y = 0; y < h; y++)
            if (TIFFReadScanline(t, out.data() + size_t(y) * w, y, 0) < 0) {
                out.clear();
                break;
            }
    }
    TIFFClose(t);
    return out;
}

struct SlabSumBatch : testing::Test {
    static std::string *frames;
    static void SetUpTestSuite()
    {
        frames = new std::string(generated::shared_fixtures("slabs", "make-slab-frames.py"));
    }
    static void TearDownTestSuite()
    {
        delete frames;
        frames = nullptr;
    }
    scratch_dir work{"/tmp/vesk_slabsum_XXXXXX"};
    void SetUp() override
    {
        ASSERT_TRUE(frames && !frames->empty()) << "the frames could not be made";
        ASSERT_TRUE(work);
    }
};
std::string *SlabSumBatch::frames = nullptr;

TEST_F(SlabSumBatch, SumsOfMoreThan2To28PixelsInTheMemoryOfAFewFrames)
{
    const std::string deep = *frames + "/deep.h5";
    // The peaks first, while this process is small.
    const double one = converted_peak({"-slabs", "1"}, deep, work.file("one.tif"));
    ASSERT_GT(one, 0.0) << "one frame of " << deep << " could not be converted";
    struct sum_case {
        const char *what;
        std::vector<std::string> options;
        const char *expected;  // .npy beside the frames
    };
    const sum_case cases[] = {
        {"sum of 65 frames", {"-slabs", "65"}, "deep_sum.npy"},
        {"average of 65 frames", {"-slabs", "65", "-slab_combine", "average"}, "deep_mean.npy"},
    };
    for (const sum_case &c : cases) {
        const std::string out = work.file(std::string(c.expected) + ".tif");
        const double peak = converted_peak(c.options, deep, out);
        ASSERT_GT(peak, 0.0) << c.what << ": the conversion failed";
        EXPECT_LE(peak - one, 4.0 * FRAME_BYTES)
            << c.what << ": the conversion's peak is " << peak / 1e6 << " MB, one frame's " << one / 1e6 << " MB";
        const std::vector<int32_t> got = tiff_pixels(out);
        ASSERT_EQ(got.size(), size_t(SIDE) * SIDE) << c.what << ": " << out << " is no 2048 x 2048 32-bit TIFF";
        const std::vector<double> want = hdf5_test::load_npy(*frames + "/" + c.expected);
        ASSERT_EQ(want.size(), got.size()) << c.expected;
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < got.size(); i++)
            if (double(got[i]) != want[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << c.what << ": " << wrong << " pixels differ from numpy's, the first at ("
                             << first % SIDE << ", " << first / SIDE << "): " << got[first] << " for "
                             << want[first];
    }
}

}  // namespace

}  // namespace test_slab_sum_batch
