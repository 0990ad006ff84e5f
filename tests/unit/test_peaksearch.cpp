// Peak search: synthetic frames with Gaussian spots at known sub-pixel
// positions, an independent scipy.ndimage oracle, shift invariance, ice rings,
// close pairs, the peak files and their failures.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "scratch_dir.h"

#include "analysis/peaksearch.h"
#include "analysis/statistics.h"
#include "app/batch.h"
#include "common/globals.h"
#include "common/image_record.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test_peaksearch {

namespace {

// Runs a test inside a fresh scratch directory (the peak files have fixed
// names in the current directory) with the search's globals at batch values.
struct PeakSearchTest : ::testing::Test {
    scratch_dir folder{scratch_dir::none};
    std::string dir, old_cwd;
    int saved_min_valid, saved_overload, saved_show_overload, saved_peaks_vsk, saved_find_peaks, saved_standalone;
    double saved_bx, saved_by;

    void SetUp() override
    {
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        folder = scratch_dir("/tmp/vesk_peaks_XXXXXX");
        ASSERT_TRUE(folder);
        dir = folder.path();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        saved_min_valid = min_valid_value;
        saved_overload = overload_value;
        saved_show_overload = show_overload;
        saved_peaks_vsk = peaks_vsk;
        saved_find_peaks = find_peaks_mode;
        saved_standalone = standalone;
        saved_bx = beam_x_px;
        saved_by = beam_y_px;
        min_valid_value = 0;
        overload_value = 1 << 30;
        show_overload = 0;
        peaks_vsk = 0;
        find_peaks_mode = 1;
        standalone = 1;
        init_vesk_circles();
    }
    void TearDown() override
    {
        if (chdir(old_cwd.c_str()) != 0) {
        }
        folder.remove();
        min_valid_value = saved_min_valid;
        overload_value = saved_overload;
        show_overload = saved_show_overload;
        peaks_vsk = saved_peaks_vsk;
        find_peaks_mode = saved_find_peaks;
        standalone = saved_standalone;
        beam_x_px = saved_bx;
        beam_y_px = saved_by;
    }
};

struct spot {
    double y, x, amplitude;
};

struct frame {
    int width, height;
    std::vector<int32_t> data;
    std::vector<spot> spots;
};

enum background_kind { FLAT, NOISE, SLOPE, LOW_NOISE };

// A frame with `count` Gaussian spots (sigma 1.1 pixels) at sub-pixel
// positions at least 25 pixels apart and 20 pixels inside the edges.
frame make_frame(int width, int height, background_kind kind, int count, unsigned seed, double min_amplitude = 600,
                 double max_amplitude = 4000)
{
    frame f{width, height, std::vector<int32_t>(static_cast<size_t>(width) * height), {}};
    std::mt19937 rng(seed);
    std::vector<double> base(f.data.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double b = 20;
            if (kind == NOISE) b = 50;
            if (kind == SLOPE) b = 10 + 0.1 * x + 0.05 * y;
            if (kind == LOW_NOISE) b = 5;
            base[static_cast<size_t>(y) * width + x] = b;
        }
    std::uniform_real_distribution<double> ux(20, width - 21), uy(20, height - 21),
        ua(min_amplitude, max_amplitude);
    for (int tries = 0; static_cast<int>(f.spots.size()) < count && tries < 100000; tries++) {
        spot s{uy(rng), ux(rng), ua(rng)};
        bool clear = true;
        for (const spot &o : f.spots)
            if (std::hypot(o.x - s.x, o.y - s.y) < 25) clear = false;
        if (clear) f.spots.push_back(s);
    }
    for (const spot &s : f.spots)
        for (int y = static_cast<int>(s.y) - 8; y <= static_cast<int>(s.y) + 8; y++)
            for (int x = static_cast<int>(s.x) - 8; x <= static_cast<int>(s.x) + 8; x++) {
                const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                base[static_cast<size_t>(y) * width + x] += s.amplitude * std::exp(-d2 / (2 * 1.1 * 1.1));
            }
    for (size_t i = 0; i < base.size(); i++) {
        if (kind == FLAT) {
            f.data[i] = static_cast<int32_t>(std::lround(base[i]));
        } else {
            std::poisson_distribution<int> p(base[i]);
            f.data[i] = p(rng);
        }
    }
    return f;
}

struct found {
    double y, x, strength;
};

// "peaks.file": header, then "y x" lines.
std::vector<found> read_peak_file(const char *name = "peaks.file", std::string *header = nullptr)
{
    std::vector<found> out;
    std::ifstream in(name);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            if (header) *header = line;
            first = false;
            continue;
        }
        found p{0, 0, 0};
        std::istringstream(line) >> p.y >> p.x;
        out.push_back(p);
    }
    return out;
}

// "peaks.vsk": "x y strength" lines.
std::vector<found> read_vsk_file()
{
    std::vector<found> out;
    std::ifstream in("peaks.vsk");
    found p{0, 0, 0};
    while (in >> p.x >> p.y >> p.strength) out.push_back(p);
    return out;
}

std::vector<found> list_peaks(int n)
{
    std::vector<found> out;
    for (int i = 0; i < n; i++) out.push_back({peak_list[i].y, peak_list[i].x, peak_list[i].strength});
    return out;
}

// The nearest found peak to (y, x) and its distance.
double nearest(const std::vector<found> &peaks, double y, double x)
{
    double best = 1e9;
    for (const found &p : peaks) best = std::min(best, std::hypot(p.y - y, p.x - x));
    return best;
}

void expect_spots_found(const frame &f, const std::vector<found> &peaks, const char *what)
{
    for (const spot &s : f.spots)
        EXPECT_LE(nearest(peaks, s.y, s.x), 0.3) << what << ": spot at y " << s.y << " x " << s.x;
    for (const found &p : peaks) {
        double best = 1e9;
        for (const spot &s : f.spots) best = std::min(best, std::hypot(p.y - s.y, p.x - s.x));
        EXPECT_LE(best, 1.0) << what << ": peak at y " << p.y << " x " << p.x << " matches no spot";
    }
}

bool have_python_oracle() { return access("/usr/bin/python3", X_OK) == 0; }

// The oracle's spots of a frame: (y, x) centres of mass of the regions above
// threshold after a median background.
std::vector<found> oracle_spots(const frame &f, double threshold)
{
    const std::string raw = "frame.raw";
    FILE *out = fopen(raw.c_str(), "wb");
    if (!out) return {};
    fwrite(f.data.data(), sizeof(int32_t), f.data.size(), out);
    fclose(out);
    const std::string cmd = std::string("/usr/bin/python3 ") + VESK_SOURCE_DIR + "/scripts/peak_oracle.py " + raw +
                            " " + std::to_string(f.width) + " " + std::to_string(f.height) + " " +
                            std::to_string(threshold) + " > oracle.txt";
    if (system(cmd.c_str()) != 0) return {};
    std::vector<found> spots;
    std::ifstream in("oracle.txt");
    found s{0, 0, 0};
    while (in >> s.y >> s.x >> s.strength) spots.push_back(s);
    return spots;
}

}  // namespace

// Strong spots on each background are found by both searches at their true
// sub-pixel centres; the files hold them strongest first.
TEST_F(PeakSearchTest, FindsGaussianSpotsOnSeveralBackgrounds)
{
    const struct {
        background_kind kind;
        const char *name;
    } cases[] = {{FLAT, "flat"}, {NOISE, "poisson 50"}, {SLOPE, "sloped"}, {LOW_NOISE, "poisson 5"}};
    for (const auto &c : cases) {
        const frame f = make_frame(512, 512, c.kind, 40, 11 + c.kind);
        ASSERT_EQ(f.spots.size(), 40u);

        peaks_vsk = 1;
        // The count includes the entries removed as close pairs; the file does not.
        const int n = dps_peaksearch(f.data.data(), f.width, f.height, 0, 5.0, 6);
        EXPECT_EQ(peak_files_written, 1);
        const std::vector<found> fast = read_peak_file();
        EXPECT_GE(n, static_cast<int>(fast.size())) << c.name;
        expect_spots_found(f, fast, c.name);

        const std::vector<found> vsk = read_vsk_file();
        ASSERT_EQ(vsk.size(), fast.size());
        for (size_t i = 1; i < vsk.size(); i++)
            EXPECT_GE(vsk[i - 1].strength, vsk[i].strength) << c.name << " line " << i;

        const int nfull = dps_peaksearch_full(f.data.data(), f.width, f.height, 0, 5.0, 6, 1, nullptr);
        const std::vector<found> full = list_peaks(nfull);
        expect_spots_found(f, full, c.name);
        for (int i = 1; i < nfull; i++) EXPECT_GE(peak_list[i - 1].strength, peak_list[i].strength);
    }
}

// The same spots as scipy.ndimage finds them: labelled regions above a median
// background, centres of mass. Matched one to one as sets; both estimates
// carry their own error (the oracle's regions are cut by the noise), so the
// match allows 0.5 pixel where the comparison with the true centres allows 0.3.
TEST_F(PeakSearchTest, AgreesWithScipyLabelAndCentreOfMass)
{
    if (!have_python_oracle()) GTEST_SKIP() << "no /usr/bin/python3";
    for (background_kind kind : {NOISE, SLOPE}) {
        const frame f = make_frame(512, 512, kind, 30, 101 + kind);
        const std::vector<found> oracle = oracle_spots(f, 100.0);
        ASSERT_EQ(oracle.size(), f.spots.size()) << "the oracle sees every spot once";

        dps_peaksearch(f.data.data(), f.width, f.height, 0, 5.0, 6);
        const std::vector<found> fast = read_peak_file();
        const int nfull = dps_peaksearch_full(f.data.data(), f.width, f.height, 0, 5.0, 6, 1, nullptr);
        const std::vector<found> full = list_peaks(nfull);

        for (const auto *set : {&fast, &full}) {
            EXPECT_EQ(set->size(), oracle.size());
            std::vector<bool> used(set->size(), false);
            for (const found &o : oracle) {
                int match = -1;
                for (size_t i = 0; i < set->size(); i++)
                    if (!used[i] && std::hypot((*set)[i].y - o.y, (*set)[i].x - o.x) <= 0.5)
                        match = static_cast<int>(i);
                EXPECT_GE(match, 0) << "oracle spot y " << o.y << " x " << o.x << " nearest "
                                    << nearest(*set, o.y, o.x) << (set == &fast ? " fast" : " full");
                if (match >= 0) used[match] = true;
            }
        }
    }
}

TEST_F(PeakSearchTest, NoPeaksOnPureNoise)
{
    for (background_kind kind : {NOISE, LOW_NOISE, SLOPE}) {
        const frame f = make_frame(512, 512, kind, 0, 7 + kind);
        EXPECT_EQ(dps_peaksearch(f.data.data(), f.width, f.height, 0, 5.0, 6), 0) << kind;
        EXPECT_TRUE(read_peak_file().empty());
        EXPECT_EQ(dps_peaksearch_full(f.data.data(), f.width, f.height, 0, 5.0, 6, 1, nullptr), 0) << kind;
    }
}

// max_peaks 0 writes all; a limit writes exactly the strongest that many.
TEST_F(PeakSearchTest, MaxPeaksKeepsTheStrongest)
{
    const frame f = make_frame(512, 512, NOISE, 40, 5);
    peaks_vsk = 1;
    // The count includes the entries removed as close pairs (sorted last).
    const int all = dps_peaksearch(f.data.data(), f.width, f.height, 0, 5.0, 6);
    ASSERT_GE(all, 40);
    std::vector<found> every = read_vsk_file();
    ASSERT_EQ(every.size(), 40u);
    std::vector<double> strengths;
    for (const found &p : every) strengths.push_back(p.strength);

    EXPECT_EQ(dps_peaksearch(f.data.data(), f.width, f.height, 10, 5.0, 6), 10);
    const std::vector<found> ten = read_vsk_file();
    ASSERT_EQ(ten.size(), 10u);
    for (int i = 0; i < 10; i++) EXPECT_DOUBLE_EQ(ten[i].strength, strengths[i]);
    EXPECT_EQ(read_peak_file().size(), 10u);

    // More allowed than found: every entry.
    EXPECT_EQ(dps_peaksearch(f.data.data(), f.width, f.height, 300, 5.0, 6), all);
    EXPECT_EQ(read_peak_file().size(), 40u);
}

// Moving the content moves the full search's spots by the same amount and
// leaves their strengths alone (the fast search's tiles are fixed to the image).
TEST_F(PeakSearchTest, FullSearchIsShiftInvariant)
{
    const frame canvas = make_frame(600, 560, NOISE, 40, 23);
    const int w = 512, h = 480, margin = 40;
    auto crop = [&](int ox, int oy) {
        std::vector<int32_t> out(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out[static_cast<size_t>(y) * w + x] =
                    canvas.data[static_cast<size_t>(y + oy) * canvas.width + x + ox];
        return out;
    };
    const std::vector<int32_t> a = crop(0, 0), b = crop(37, 19);
    const int na = dps_peaksearch_full(a.data(), w, h, 0, 5.0, 6, 1, nullptr);
    std::vector<peak> pa(peak_list, peak_list + na);
    const int nb = dps_peaksearch_full(b.data(), w, h, 0, 5.0, 6, 1, nullptr);
    std::vector<peak> pb(peak_list, peak_list + nb);

    int compared = 0;
    for (const peak &p : pa) {
        // Only spots well inside both views: the ring box reaches 24 pixels.
        const double bx = p.x - 37, by = p.y - 19;
        if (bx < margin || by < margin || bx >= w - margin || by >= h - margin || p.x >= w - margin ||
            p.y >= h - margin)
            continue;
        const peak *match = nullptr;
        for (const peak &q : pb)
            if (std::fabs(q.x - bx) < 1e-3 && std::fabs(q.y - by) < 1e-3) match = &q;
        ASSERT_NE(match, nullptr) << "spot y " << p.y << " x " << p.x;
        EXPECT_FLOAT_EQ(match->strength, p.strength);
        EXPECT_FLOAT_EQ(match->background, p.background);
        compared++;
    }
    EXPECT_GE(compared, 10);
}

// A bright ring on a noisy background is marked in the ice-ring mask, and the
// removal drops the spots on it and keeps the others.
TEST_F(PeakSearchTest, IceRingIsFoundAndItsSpotsRemoved)
{
    const int w = 512, h = 512;
    beam_x_px = 256;
    beam_y_px = 250;
    std::mt19937 rng(3);
    std::vector<int32_t> data(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double r = std::hypot(x - 256.0, y - 250.0);
            double mean = 40 + 400.0 / (1 + r / 30.0);                         // falling background
            mean += 300 * std::exp(-(r - 150) * (r - 150) / (2 * 2.0 * 2.0));  // the ring
            std::poisson_distribution<int> p(mean);
            data[static_cast<size_t>(y) * w + x] = p(rng);
        }
    find_ice_rings(data.data(), w, h);
    EXPECT_TRUE(ice_ring_mask[150]) << "the ring radius";
    EXPECT_TRUE(ice_ring_mask[145] && ice_ring_mask[155]);
    int marked = 0;
    for (int r = 0; r < ICE_RING_RADII; r++) marked += ice_ring_mask[r];
    EXPECT_LT(marked, 60) << "only the ring's neighbourhood";
    for (int r : {60, 100, 200, 240}) EXPECT_FALSE(ice_ring_mask[r]) << r;

    peak list[3] = {{250, 256 + 150.2f, 50, 0, 0},
                    {250, 256 + 100, 40, 0, 0},
                    {PEAK_REMOVED, PEAK_REMOVED, PEAK_REMOVED, 0, 0}};
    remove_ice_ring_peaks(list, 3);
    EXPECT_EQ(list[0].strength, PEAK_REMOVED);
    EXPECT_EQ(list[1].strength, 40);
}

TEST_F(PeakSearchTest, IceRingsWithAFarBeamCentreUseTheLargestRadius)
{
    std::vector<int32_t> data(64 * 64, 10);
    beam_x_px = 20000;
    beam_y_px = 0;
    testing::internal::CaptureStderr();
    find_ice_rings(data.data(), 64, 64);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: Radius Too Large: "), std::string::npos);
    EXPECT_NE(err.find(", Using: 8192\n"), std::string::npos);
}

// The grid-based close-pair removal gives what the pairwise scan in list order gives.
TEST(PeakClosePairs, GridMatchesPairwiseScan)
{
    auto pairwise = [](std::vector<peak> list, double s) {
        for (size_t i = 0; i < list.size(); i++) {
            if (list[i].strength == PEAK_REMOVED) continue;
            for (size_t j = i + 1; j < list.size(); j++) {
                if (std::fabs(double(list[i].y) - list[j].y) < s && std::fabs(double(list[i].x) - list[j].x) < s) {
                    if (list[i].strength > list[j].strength) {
                        list[j].y = list[j].x = list[j].strength = PEAK_REMOVED;
                    } else {
                        list[i].y = list[i].x = list[i].strength = PEAK_REMOVED;
                        break;
                    }
                }
            }
        }
        return list;
    };
    std::mt19937 rng(99);
    for (int round = 0; round < 60; round++) {
        const int n = 50 + round * 37;
        const double extent = 40 + round * 10, s = 1 + round % 9;
        std::uniform_real_distribution<double> pos(0, extent);
        std::uniform_int_distribution<int> strength(1, 8);  // many ties
        std::vector<peak> list(n);
        for (peak &p : list) {
            p = {static_cast<float>(pos(rng)), static_cast<float>(pos(rng)), static_cast<float>(strength(rng)), 0,
                 0};
            if (rng() % 17 == 0) p.y = p.x = p.strength = PEAK_REMOVED;
            if (rng() % 11 == 0) p.x = std::floor(p.x);  // exact spacing distances
        }
        const std::vector<peak> expect = pairwise(list, s);
        remove_close_peaks(list.data(), n, s);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(list[i].strength, expect[i].strength) << "round " << round << " entry " << i;
            ASSERT_EQ(list[i].x, expect[i].x);
        }
    }
}

TEST(PeakClosePairs, StrongerSurvivesAndATieRemovesTheEarlier)
{
    peak pair[2] = {{100, 100, 10, 0, 0}, {100, 103, 20, 0, 0}};
    remove_close_peaks(pair, 2, 6);
    EXPECT_EQ(pair[0].strength, PEAK_REMOVED);
    EXPECT_EQ(pair[1].strength, 20);
    peak tie[2] = {{100, 100, 10, 0, 0}, {103, 100, 10, 0, 0}};
    remove_close_peaks(tie, 2, 6);
    EXPECT_EQ(tie[0].strength, PEAK_REMOVED);
    EXPECT_EQ(tie[1].strength, 10);
    peak apart[2] = {{100, 100, 10, 0, 0}, {100, 106, 5, 0, 0}};  // exactly the spacing: not close
    remove_close_peaks(apart, 2, 6);
    EXPECT_EQ(apart[1].strength, 5);
}

TEST_F(PeakSearchTest, TwoSpotsCloserThanTheSpacingGiveOne)
{
    std::vector<int32_t> data(128 * 128, 20);
    auto blob = [&](int cx, int cy, int amp) {
        for (int y = cy - 4; y <= cy + 4; y++)
            for (int x = cx - 4; x <= cx + 4; x++)
                data[y * 128 + x] +=
                    static_cast<int>(amp * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 2.0));
    };
    blob(60, 64, 1000);
    blob(63, 64, 3000);
    dps_peaksearch(data.data(), 128, 128, 0, 5.0, 6);
    const std::vector<found> peaks = read_peak_file();
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].x, 63, 1.0);
}

// The file format, to the byte.
TEST_F(PeakSearchTest, PeakFilesFormat)
{
    peaks_vsk = 1;
    peak list[4] = {{100.5f, 200.25f, 12.5f, 0, 0},
                    {0.0f, 10.0f, 9, 0, 0},
                    {10.0f, 0.0f, 8, 0, 0},
                    {PEAK_REMOVED, PEAK_REMOVED, PEAK_REMOVED, 0, 0}};
    ASSERT_EQ(write_peak_files(list, 4), 1);
    std::ifstream a("peaks.file"), b("peaks.vsk");
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    EXPECT_EQ(sa.str(), "DPS-PF A1.0\n100.50 200.25\n");
    EXPECT_EQ(sb.str(), "200.25 100.50 12.50\n");
}

TEST_F(PeakSearchTest, ZeroImageWritesOnlyTheHeader)
{
    std::vector<int32_t> zeros(256 * 256, 0);
    EXPECT_EQ(dps_peaksearch(zeros.data(), 256, 256, 300, 5.0, 6), 0);
    EXPECT_EQ(peak_files_written, 1);
    std::string header;
    EXPECT_TRUE(read_peak_file("peaks.file", &header).empty());
    EXPECT_EQ(header, "DPS-PF A1.0");
}

// Saturated spots: with show_overload set, the fast search drops a spot with
// more than 6 pixels at or above the overload value in its measuring box, the
// full search one with more than 4 in its rings; without it both keep it.
TEST_F(PeakSearchTest, SaturatedSpotsAreRejectedAboveTheirLimits)
{
    struct saturation_case {
        bool full;
        int show;
        int saturated;  // pixels of the spot at the overload value
        int kept;
    } cases[] = {
        {false, 1, 0, 1}, {false, 1, 6, 1}, {false, 1, 7, 0}, {false, 0, 9, 1},
        {true, 1, 0, 1},  {true, 1, 4, 1},  {true, 1, 5, 0},  {true, 0, 9, 1},
    };
    // Filled in this order, so that the spot stays centred on (64, 64).
    const int order[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    overload_value = 1000;
    for (const saturation_case &c : cases) {
        show_overload = c.show;
        std::vector<int32_t> data(128 * 128, 20);
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) data[(64 + dy) * 128 + 64 + dx] = 500;
        for (int k = 0; k < c.saturated; k++) data[(64 + order[k][1]) * 128 + 64 + order[k][0]] = 1000;
        std::vector<found> peaks;
        if (c.full) {
            peaks = list_peaks(dps_peaksearch_full(data.data(), 128, 128, 0, 5.0, 6, 1, nullptr));
        } else {
            ASSERT_GT(dps_peaksearch(data.data(), 128, 128, 0, 5.0, 6), -1);
            peaks = read_peak_file();  // the list counts removed entries too
        }
        EXPECT_EQ(int(peaks.size()), c.kept) << (c.full ? "full" : "fast") << " search, show_overload " << c.show
                                             << ", " << c.saturated << " saturated";
        for (const found &p : peaks) EXPECT_LT(std::hypot(p.x - 64, p.y - 64), 0.5);
    }
}

// With zero pixels avoided nothing within 6 pixels of the edge is kept.
TEST_F(PeakSearchTest, SpotsAtTheEdgeAreNotKept)
{
    std::vector<int32_t> data(128 * 128, 20);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) data[(64 + dy) * 128 + 4 + dx] += 2000 / (1 + dx * dx + dy * dy);
    EXPECT_EQ(dps_peaksearch(data.data(), 128, 128, 0, 5.0, 6), 0);
}

// A peak file that cannot be created is a failure: no success flag, return 0,
// the message, and the batch mode's status is not 0.
TEST_F(PeakSearchTest, UnwritablePeakFileIsAFailure)
{
    const frame f = make_frame(256, 256, NOISE, 5, 17);
    ASSERT_EQ(mkdir("peaks.file", 0755), 0);  // not openable for writing, even for root
    testing::internal::CaptureStderr();
    EXPECT_EQ(dps_peaksearch(f.data.data(), f.width, f.height, 300, 5.0, 6), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peak_files_written, 0);
    EXPECT_NE(err.find("error: can not write peaks.file\npeaks.file: "), std::string::npos) << err;

    image_record rec{};
    rec.total_pixels_x = f.width;
    rec.total_pixels_y = f.height;
    rec.data = const_cast<int32_t *>(f.data.data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(batch_peak_search_image(&rec), 1);
    testing::internal::GetCapturedStderr();

    // "peaks.vsk" failing after "peaks.file" is a failure as well.
    ASSERT_EQ(rmdir("peaks.file"), 0);
    ASSERT_EQ(mkdir("peaks.vsk", 0755), 0);
    peaks_vsk = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dps_peaksearch(f.data.data(), f.width, f.height, 300, 5.0, 6), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peak_files_written, 0);
    EXPECT_NE(err.find("error: can not write peaks.vsk\n"), std::string::npos);
    EXPECT_EQ(read_peak_file().size(), 5u);
}

TEST_F(PeakSearchTest, BatchPeakSearchStatus)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(batch_peak_search("no_such_image.img"), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vesk: error loading no_such_image.img\n"), std::string::npos);
    EXPECT_NE(access("peaks.file", F_OK), 0) << "no peaks.file after a failed load";

    const frame f = make_frame(256, 256, NOISE, 5, 19);
    image_record rec{};
    rec.total_pixels_x = f.width;
    rec.total_pixels_y = f.height;
    rec.data = const_cast<int32_t *>(f.data.data());
    EXPECT_EQ(batch_peak_search_image(&rec), 0);
    EXPECT_EQ(image_width, 256);
    EXPECT_EQ(read_peak_file().size(), 5u);
}

// Bright spots whose ring sums pass 2^31 keep a positive, finite strength.
TEST_F(PeakSearchTest, RingSumsBeyond32Bits)
{
    const int w = 128, h = 128;
    std::vector<int32_t> data(static_cast<size_t>(w) * h, 10);
    int64_t sum = 0, n = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (std::hypot(x - 64, y - 64) <= 4.5)
                data[y * w + x] = 1000000000 - static_cast<int>(std::hypot(x - 64, y - 64) * 1000);
    float bg = 0;
    const double s = ring_strength(data.data(), w, h, 64, 64, &bg);
    EXPECT_EQ(bg, 10.0f);
    EXPECT_GT(s, 1e5);
    EXPECT_TRUE(std::isfinite(s));
    (void)sum;
    (void)n;
    int nsat = 0;
    const double ssat = ring_strength_sat(data.data(), w, h, 64, 64, &bg, 999990000, &nsat);
    EXPECT_GT(ssat, 1e5);
    EXPECT_GT(nsat, 0);
    EXPECT_EQ(ring_strength(data.data(), w, h, -1, 5, &bg), 0.0);
}

// A box whose values nearly cancel would put the centroid thousands of pixels
// away; the spot stays at its pixel instead.
TEST_F(PeakSearchTest, CentroidOfANearZeroTotalStaysAtThePixel)
{
    min_valid_value = -100000;
    const int w = 128, h = 128;
    std::vector<int32_t> data(static_cast<size_t>(w) * h, 0);
    data[50 * w + 50] = 1000;
    data[50 * w + 53] = -999;  // the 7 x 7 box sums to 1
    ASSERT_EQ(dps_peaksearch(data.data(), w, h, 0, 5.0, 6), 1);
    std::vector<found> peaks = read_peak_file();
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_DOUBLE_EQ(peaks[0].x, 50.0);
    EXPECT_DOUBLE_EQ(peaks[0].y, 50.0);

    const int n = dps_peaksearch_full(data.data(), w, h, 0, 5.0, 6, 1, nullptr);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(peak_list[0].x, 50.0f);
    EXPECT_EQ(peak_list[0].y, 50.0f);
}

TEST(PeakSearchHelpers, LocalMaxAndBadPixels)
{
    const int saved = min_valid_value;
    min_valid_value = 0;
    std::vector<int32_t> data(32 * 32, 5);
    data[16 * 32 + 16] = 9;
    EXPECT_EQ(is_local_max(data.data(), 32, 32, 16, 16, 3), 1);
    data[13 * 32 + 19] = 10;  // a corner of the border
    EXPECT_EQ(is_local_max(data.data(), 32, 32, 16, 16, 3), 0);
    data[15 * 32 + 17] = 50;  // inside, not on the border: not compared
    data[13 * 32 + 19] = 5;
    EXPECT_EQ(is_local_max(data.data(), 32, 32, 16, 16, 3), 1);
    EXPECT_EQ(is_local_max(data.data(), 32, 32, 2, 16, 3), 0);

    EXPECT_EQ(near_bad_pixels(data.data(), 32, 32, 16, 16), 0);
    EXPECT_EQ(near_bad_pixels(data.data(), 32, 32, 5, 16), 1);
    EXPECT_EQ(near_bad_pixels(data.data(), 32, 32, 16, 26), 1);
    data[12 * 32 + 12] = 0;  // a lone zero is no cluster
    EXPECT_EQ(near_bad_pixels(data.data(), 32, 32, 16, 16), 0);
    data[12 * 32 + 13] = 0;
    data[13 * 32 + 12] = 0;
    EXPECT_EQ(near_bad_pixels(data.data(), 32, 32, 16, 16), 1);
    min_valid_value = saved;

    float values[4] = {1, 2, 3, 4}, sigma = -1, mean = -1;
    float_mean_and_sigma(values, 4, &sigma, &mean);
    EXPECT_FLOAT_EQ(mean, 2.5f);
    EXPECT_NEAR(sigma, 1.2909944f, 1e-6);
    mean = 7;
    float_mean_and_sigma(values, 1, &sigma, &mean);
    EXPECT_EQ(sigma, 0.0f);
    EXPECT_EQ(mean, 7.0f);

    peak a{0, 0, 1, 0, 0}, b{0, 0, 2, 0, 0};
    EXPECT_EQ(compare_peaks(&a, &b), 1);
    EXPECT_EQ(compare_peaks(&b, &a), -1);
    EXPECT_EQ(compare_peaks(&a, &a), 0);
}

TEST(PeakSearchHelpers, SwitchesStartAsTheBatchSearchsSettings)
{
    const peak_search_switches batch;
    EXPECT_FALSE(batch.ignore_ice_rings);
    EXPECT_TRUE(batch.fast);
    EXPECT_TRUE(batch.avoid_zero_pixels);
}

// Tiny images, extreme values and odd spacings: every search ends with a
// result, nothing is read outside the image (run under the sanitizers too).
TEST_F(PeakSearchTest, ExtremeImagesAndParameters)
{
    std::mt19937 rng(8);
    const int sizes[][2] = {{1, 1}, {7, 7}, {8, 8}, {9, 30}, {40, 3}, {64, 64}};
    const int spacings[] = {-3, 0, 1, 2, 3, 5, 9, 40};
    min_valid_value = -1;
    show_overload = 1;
    overload_value = 65000;
    for (const auto &sz : sizes) {
        std::vector<int32_t> data(static_cast<size_t>(sz[0]) * sz[1]);
        for (int32_t &v : data) {
            const unsigned r = rng() % 6;
            v = r == 0   ? INT32_MAX
                : r == 1 ? INT32_MIN
                : r == 2 ? -1
                : r == 3 ? 0
                         : static_cast<int32_t>(rng() % 70000);
        }
        for (int s : spacings) {
            testing::internal::CaptureStderr();
            const int n = dps_peaksearch(data.data(), sz[0], sz[1], 0, 5.0, s);
            const int m = dps_peaksearch_full(data.data(), sz[0], sz[1], 0, 0.0, s, 1, nullptr);
            const int k = dps_peaksearch_full(data.data(), sz[0], sz[1], 0, -1.0, s, 0, nullptr);
            beam_x_px = rng() % 2 ? 1e12 : sz[0] / 2.0;
            find_ice_rings(data.data(), sz[0], sz[1]);
            testing::internal::GetCapturedStderr();
            EXPECT_GE(n, 0);
            EXPECT_GE(m, 0);
            for (int i = 0; i < k; i++) {
                EXPECT_TRUE(peak_list[i].x >= 0 && peak_list[i].x <= sz[0] - 1) << peak_list[i].x;
                EXPECT_TRUE(peak_list[i].y >= 0 && peak_list[i].y <= sz[1] - 1) << peak_list[i].y;
            }
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(dps_peaksearch(nullptr, 10, 10, 0, 5.0, 6), 0);
    EXPECT_EQ(peak_files_written, 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace test_peaksearch
