// Shared by the HDF5 tests: the fixture files of scripts/make-fixtures-hdf5.py,
// a small .npy reader for the expected values, and a reset of the reader state
// between tests.
#pragma once

#include "common/globals.h"
#include "common/image_record.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/image_file.h"

#include "generated_fixtures.h"

#include <H5PLpublic.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hdf5_test {

inline std::string fixture_dir()
{
    static std::string dir;
    if (!dir.empty()) return dir;
    // The tests prove the filters registered by the reader itself: no plugins.
    H5PLset_loading_state(0);
    dir = generated::fixtures("hdf5");
    return dir;
}

inline std::string fixture(const char *name) { return fixture_dir() + "/" + name; }

// The values of a .npy file of a little-endian integer or float type, as doubles.
inline std::vector<double> load_npy(const std::string &path, std::vector<size_t> *shape = nullptr)
{
    std::vector<double> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char magic[10];
    if (fread(magic, 1, 10, f) != 10) {
        fclose(f);
        return out;
    }
    const size_t hlen = magic[8] | (magic[9] << 8);
    std::string header(hlen, '\0');
    if (fread(&header[0], 1, hlen, f) != hlen) {
        fclose(f);
        return out;
    }
    const size_t d = header.find("'descr': '") + 10;
    const std::string descr = header.substr(d, header.find('\'', d) - d);
    const size_t s = header.find("'shape': (") + 10;
    const std::string dims = header.substr(s, header.find(')', s) - s);
    size_t count = 1;
    std::vector<size_t> sh;
    for (const char *p = dims.c_str(); *p;) {
        char *end;
        const unsigned long v = strtoul(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        sh.push_back(v);
        count *= v;
        p = end;
    }
    if (shape) *shape = sh;
    std::vector<unsigned char> raw;
    const size_t esize = size_t(atoi(descr.c_str() + 2));
    raw.resize(count * esize);
    if (fread(raw.data(), 1, raw.size(), f) != raw.size()) {
        fclose(f);
        return {};
    }
    fclose(f);
    out.resize(count);
    for (size_t i = 0; i < count; i++) {
        const unsigned char *p = raw.data() + i * esize;
        const char kind = descr[1];
        if (kind == 'f' && esize == 8) {
            double v;
            memcpy(&v, p, 8);
            out[i] = v;
        } else if (kind == 'f' && esize == 4) {
            float v;
            memcpy(&v, p, 4);
            out[i] = v;
        } else if (kind == 'u') {
            uint64_t v = 0;
            memcpy(&v, p, esize);
            out[i] = double(v);
        } else {
            int64_t v = 0;
            memcpy(&v, p, esize);
            if (esize < 8) {
                int sh2 = int(64 - 8 * esize);
                v = (v << sh2) >> sh2;
            }
            out[i] = double(v);
        }
    }
    return out;
}

// Back to the start-up state of everything the reader reads or keeps.
inline void reset_reader_state()
{
    hdf5_close_file();
    reset_startup_values();
    hdf5_dataset_names[0][0] = '\0';
    standalone = 1;
    beam_x_px = beam_y_px = 0.0;
    overload_value = 0;
    marimage.total_pixels_x = marimage.total_pixels_y = 0;
    marimage.lambda = marimage.distance = 0.0f;
}

// Reads a file the way the dispatcher hands it over (a plain stream), with
// slot 1 naming the data set when given.
inline int read_file(const std::string &path, const char *dataset = nullptr, image_record *rec = &marimage)
{
    if (dataset) snprintf(hdf5_dataset_names[1], HDF5_DATASET_NAME_SIZE, "%s", dataset);
    image_file f;
    f.file = fopen(path.c_str(), "rb");
    f.kind = 1;
    const int r = read_hdf5_image(path.c_str(), rec, &f);
    if (f.file) fclose(f.file);
    return r;
}

inline std::vector<int32_t> pixels(const image_record &rec)
{
    return std::vector<int32_t>(rec.data, rec.data + size_t(rec.total_pixels_x) * size_t(rec.total_pixels_y));
}

}  // namespace hdf5_test
