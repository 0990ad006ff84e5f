// Pixel maps: load the coordinate maps, estimate the pixel size from them, and
// build the index that lays the stored pixels onto a regular output grid.
#include "imagefiles/hdf5/hdf5_pixelmap.h"
#include "imagefiles/hdf5/hdf5_access.h"
#include "imagefiles/hdf5/hdf5_links.h"
#include "imagefiles/hdf5/hdf5_route.h"
#include "imagefiles/hdf5/hdf5_reader.h"

#include "common/image_record.h"
#include "common/program_end.h"
#include "common/safety.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Turns two maps of per-pixel coordinates in metres into a lookup table from output grid cell to
// stored pixel. load_pixelmap fills the maps; build_pixelmap_index takes maps as arguments, asks
// estimate_pixel_size for a spacing when given none, and leaves the table and its size in these
// globals. Maps and table are malloc'd, and the old one is freed before its replacement is made. A
// failed load ends the program, while a failed build returns -1 and leaves no table.
float *pixel_map_x = nullptr, *pixel_map_y = nullptr;
int pixel_map_width = 0, pixel_map_height = 0;
// Row by row, pixel_map_out_width cells to a row: the storage index of the pixel shown in the
// cell, or -1 where none lands.
int *pixel_map_index = nullptr;
int pixel_map_out_width = 0, pixel_map_out_height = 0;
int pixel_map_index_built = 0;
double pixel_map_index_pixel_size = 0.0;

namespace {

// Reads one 2-D map as native floats; exits as the option handler expects on failure.
float *read_map(hid_t file, const char *path, int *width, int *height)
{
    const h5_handle ds(H5Dopen2(file, path, hdf5_dataset_access_for(file)));
    if (!ds.valid()) {
        fprintf(stderr, "Vesk: can not open HDF5 dataset %s\n", path);
        end_program(-1);
    }
    const h5_handle space(H5Dget_space(ds.get()));
    hsize_t dims[H5S_MAX_RANK] = {0};
    const int nd = space.valid() ? H5Sget_simple_extent_dims(space.get(), dims, nullptr) : -1;
    size_t n = 0;
    // Rows come first, so dims[0] is the height. A dimension above INT64_MAX could turn negative
    // in the cast, hence the clamp before the check.
    if (nd != 2 || !checked_pixel_count(int64_t(std::min<hsize_t>(dims[1], hsize_t(INT64_MAX))),
                                        int64_t(std::min<hsize_t>(dims[0], hsize_t(INT64_MAX))), &n)) {
        fprintf(stderr, "Vesk: pixel map %s is not a two-dimensional map of a usable size\n", path);
        end_program(-1);
    }
    float *map = static_cast<float *>(malloc(n * sizeof(float)));
    if (!map || read_dataset_checked(ds.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, map) < 0) {
        fprintf(stderr, "Vesk: can not read HDF5 dataset %s\n", path);
        end_program(-1);
    }
    *width = int(dims[1]);
    *height = int(dims[0]);
    return map;
}

// v rounded to the nearest integer (halves to even); false when outside [0, limit).
inline bool cell_of(double v, int limit, int *cell)
{
    const double r = std::nearbyint(v);
    // Negated so that NaN, which fails both comparisons, is refused too; the range is tested
    // before the cast because converting an out-of-range double to int is undefined.
    if (!(r >= 0.0 && r < double(limit))) return false;
    *cell = int(r);
    return true;
}

}  // namespace

// Leaves pixel_map_index alone: an index built from earlier maps stays until build_pixelmap_index
// runs again.
void load_pixelmap(const char *path)
{
    int yw = 0, yh = 0;
    {
        const h5_handle file(hdf5_open_read_only(path));
        if (!file.valid()) {
            fprintf(stderr, "Vesk: can not open HDF5 file %s.\n", path);
            end_program(-1);
        }
        free(pixel_map_x);
        pixel_map_x = read_map(file.get(), "/x", &pixel_map_width, &pixel_map_height);
        free(pixel_map_y);
        pixel_map_y = read_map(file.get(), "/y", &yw, &yh);
    }
    // Both maps are indexed by the same storage index: they must agree in size.
    if (yw != pixel_map_width || yh != pixel_map_height) {
        fprintf(stderr, "Vesk: pixel map /y is %d x %d, /x is %d x %d\n", yw, yh, pixel_map_width,
                pixel_map_height);
        end_program(-1);
    }
}

// Returns millimetres from a map in metres, 0 for no map. The commonest step between neighbours
// gives a first guess per direction, two averaging passes refine it, then the directions are
// merged or one is chosen.
double estimate_pixel_size(const float *map, int width, int height)
{
    if (!map || width < 1 || height < 1) return 0.0;
    const size_t n = size_t(width) * size_t(height);
    double lo = map[0], hi = map[0];
    for (size_t i = 1; i < n; i++) {
        if (map[i] < lo) lo = map[i];
        if (map[i] > hi) hi = map[i];
    }
    std::vector<long> hist_h(1000, 0), hist_v(1000, 0);
    auto count_step = [](std::vector<long> &hist, double step_m) {
        // One bin per micrometre, rounded: a step of 0.000172 m gives 172.5 and lands in bin 172.
        // NaN and steps of about 1 mm or more go uncounted.
        const double bin = std::fabs(step_m) * 1000.0 / 0.001 + 0.5;
        if (bin >= 0.0 && bin < 1000.0) hist[size_t(bin)]++;
    };
    for (int r = 0; r + 1 < height; r++)
        for (int c = 0; c + 1 < width; c++) {
            const size_t s = size_t(r) * size_t(width) + size_t(c);
            count_step(hist_h, double(map[s + 1]) - map[s]);
            count_step(hist_v, double(map[s + size_t(width)]) - map[s]);
        }
    auto peak = [](const std::vector<long> &hist) {
        // Bins 0 to 4 are passed over: along one direction a coordinate may hardly change, and
        // those near-zero steps would win. On a tie the smaller step stays.
        int p = 5;
        for (int b = 6; b < 1000; b++)
            if (hist[size_t(b)] > hist[size_t(p)]) p = b;
        return p;
    };
    const int ph = peak(hist_h), pv = peak(hist_v);
    // Also reached by a single row or column, which has no pairs to count; the coordinate range
    // over the width stands in.
    if (ph == 5 && pv == 5) return (hi - lo) * 1000.0 / width;

    struct direction {
        double expected, mean, sd;
        long count;
        bool real;
    } d[2];
    d[0] = {ph / 1000.0, 0, 0, 0, hist_h[size_t(ph)] > 0};
    d[1] = {pv / 1000.0, 0, 0, 0, hist_v[size_t(pv)] > 0};
    // Steps in mm, per direction: 0 horizontal, 1 vertical.
    auto for_steps = [&](auto &&visit) {
        for (int r = 0; r + 1 < height; r++)
            for (int c = 0; c + 1 < width; c++) {
                const size_t s = size_t(r) * size_t(width) + size_t(c);
                visit(0, std::fabs(double(map[s + 1]) - map[s]) * 1000.0);
                visit(1, std::fabs(double(map[s + size_t(width)]) - map[s]) * 1000.0);
            }
    };
    double sum[2] = {0, 0}, sumsq[2] = {0, 0};
    for_steps([&](int k, double step) {
        if (step > 0.1 * d[k].expected && step < 10.0 * d[k].expected) {
            d[k].count++;
            sum[k] += step;
            sumsq[k] += step * step;
        }
    });
    for (int k = 0; k < 2; k++) {
        const double c = double(d[k].count);
        // Sample deviation from the running sums, 0 when there are too few steps or rounding
        // leaves no positive difference. The strict test in the next pass then accepts no step,
        // and this first mean stands.
        d[k].sd = (d[k].count >= 2 && sumsq[k] > sum[k] * sum[k] / c)
                      ? std::sqrt((sumsq[k] - sum[k] * sum[k] / c) / (c - 1.0))
                      : 0.0;
        d[k].mean = d[k].count ? sum[k] / c : d[k].expected;
    }
    double sum3[2] = {0, 0};
    long count3[2] = {0, 0};
    for_steps([&](int k, double step) {
        if (std::fabs(step - d[k].mean) < 5.0 * d[k].sd) {
            sum3[k] += step;
            count3[k]++;
        }
    });
    for (int k = 0; k < 2; k++)
        if (count3[k]) d[k].mean = sum3[k] / double(count3[k]);

    // A direction in which no step was counted has no spacing of its own (its
    // peak is the starting bin by default): the other direction decides.
    if (d[0].real != d[1].real) return d[0].real ? d[0].mean : d[1].mean;
    const double h = d[0].mean, v = d[1].mean, s = h + v;
    // True while the larger is under three times the smaller: 0.172 and 0.170 average to 0.171.
    // Otherwise the one nearer 0.1 mm wins, so 0.172 beats 0.01.
    if (s != 0.0 && std::fabs(h - v) / s < 0.5) return s / 2.0;
    return std::fabs(h - 0.1) < std::fabs(v - 0.1) ? h : v;
}

// Returns 1 once the table is built. A pixel_size_m of 0 asks for an estimate, which also
// overwrites the global pixel_size, in millimetres; a given size leaves that global alone.
int build_pixelmap_index(const float *x, const float *y, int map_height, int map_width, double pixel_size_m)
{
    free(pixel_map_index);
    pixel_map_index = nullptr;
    pixel_map_out_width = pixel_map_out_height = 0;
    if (!x || !y || map_width < 1 || map_height < 1) return -1;
    const size_t n = size_t(map_width) * size_t(map_height);
    double xmin = 10000, xmax = -10000, ymin = 10000, ymax = -10000;
    for (size_t i = 0; i < n; i++) {
        if (x[i] < xmin) xmin = x[i];
        if (x[i] > xmax) xmax = x[i];
        if (y[i] < ymin) ymin = y[i];
        if (y[i] > ymax) ymax = y[i];
    }
    double f = pixel_size_m;
    if (pixel_size_m == 0.0) {
        const double px = estimate_pixel_size(x, map_width, map_height);
        const double py = estimate_pixel_size(y, map_width, map_height);
        double ps;
        if (px + py != 0.0 && std::fabs(px - py) / (px + py) < 0.5)
            ps = (px + py) / 2.0;
        else
            ps = std::fabs(px - 0.1) < std::fabs(py - 0.1) ? px : py;
        pixel_size = ps;
        if (pixel_size == 0.0) {
            pixel_size = 0.1;
            f = 0.0001;
        } else {
            f = pixel_size / 1000.0;
        }
        fprintf(stderr, "Setting pixelsize to %f\n", pixel_size);
    }
    if (!(f > 0.0) || !std::isfinite(f)) {
        fprintf(stderr, "Transformed image too large: %d x %d\n", 0, 0);
        return -1;
    }
    // Both end cells count, hence the 1: 0 to 0.0172 m at 0.000172 m gives 100 - 0 + 1 = 101
    // cells. The sizes stay double until the limit is passed, so the int casts below can not
    // overflow.
    const double wd = std::nearbyint(xmax / f) - std::nearbyint(xmin / f) + 1.0;
    const double hd = std::nearbyint(ymax / f) - std::nearbyint(ymin / f) + 1.0;
    if (!(wd >= 1.0 && hd >= 1.0) || wd * hd > 4e8) {
        fprintf(stderr, "Transformed image too large: %d x %d\n", saturate_to_int32(wd), saturate_to_int32(hd));
        return -1;
    }
    const int w = int(wd), h = int(hd);
    const size_t cells = size_t(w) * size_t(h);
    pixel_map_index = static_cast<int *>(malloc(cells * sizeof(int)));
    if (!pixel_map_index) {
        fprintf(stderr, "Memory allocation error.\n");
        return -1;
    }
    for (size_t i = 0; i < cells; i++) pixel_map_index[i] = -1;
    pixel_map_out_width = w;
    pixel_map_out_height = h;

    for (size_t s = 0; s < n; s++) {
        int cx, cy;
        // When two pixels share a cell, the later in storage order wins. The extent's ends were
        // rounded separately, so the bounds matter: ends at 0.6 and 10.4 steps give w = 10, while
        // the last pixel, 9.8 steps in, rounds to cell 10 and is left out.
        if (cell_of((x[s] - xmin) / f, w, &cx) && cell_of((y[s] - ymin) / f, h, &cy))
            pixel_map_index[size_t(cy) * size_t(w) + size_t(cx)] = int(s);
    }
    // Gap filling: neighbours less than two steps apart also fill the cells between them.
    auto fill = [&](double xv, double yv, size_t s) {
        int cx, cy;
        if (cell_of((xv - xmin) / f, w, &cx) && cell_of((yv - ymin) / f, h, &cy)) {
            int &cell = pixel_map_index[size_t(cy) * size_t(w) + size_t(cx)];
            // Only empty cells are taken, so the direct pass must come first to keep each placed
            // pixel in its own cell; among fills the earliest wins.
            if (cell == -1) cell = int(s);
        }
    };
    if (map_height >= 2) {
        for (int r = 0; r + 1 < map_height; r++)
            for (int c = 0; c + 1 < map_width; c++) {
                const size_t s = size_t(r) * size_t(map_width) + size_t(c);
                const double x0 = x[s], x1 = x[s + 1], y0 = y[s], y1 = y[s + 1];
                const bool near_x = std::fabs(x0 - x1) < 2 * f, near_y = std::fabs(y0 - y1) < 2 * f;
                // Neighbours 10.4 and 12.0 steps from xmin land in cells 10 and 12; their
                // midpoint, 11.2, gives cell 11 the index of pixel s.
                if (near_x) fill((x0 + x1) / 2, y0, s);
                if (near_y) fill(x0, (y0 + y1) / 2, s);
                if (near_x && near_y) fill((x0 + x1) / 2, (y0 + y1) / 2, s);
            }
    }
    return 1;
}
