// Shared set-up of the loader tests: a scratch directory, fixture writers and
// the option globals put back to their start-up values.
#pragma once

#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "flat_smv.h"
#include "scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace loadtest {

// A scratch directory removed when the object goes (scratch_dir.h).
using ::scratch_dir;

inline void write_bytes(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    if (n) fwrite(data, 1, n, f);
    fclose(f);
}

inline std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::vector<unsigned char> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    size_t r;
    while ((r = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + r);
    fclose(f);
    return out;
}

template <typename T> void write_values(const std::string &path, const std::vector<T> &v)
{
    write_bytes(path, v.data(), v.size() * sizeof(T));
}

// The tests' SMV writer (flat_smv.h).
using ::write_smv_frame;
using ::write_smv_pixels;

// Every option and state the loader reads, back to its start-up value, in
// batch mode so that no window is touched.
inline void reset_load_state()
{
    reset_startup_values();
    standalone = 1;
}

}  // namespace loadtest
