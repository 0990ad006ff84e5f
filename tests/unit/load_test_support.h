// Shared set-up of the loader tests: a scratch directory, fixture writers and
// the option globals put back to their start-up values.
#pragma once

#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace loadtest {

// A scratch directory removed when the object goes.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char tmpl[] = "/tmp/vesk_load_XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p ? p : "/tmp";
    }
    ~scratch_dir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (path.rfind("/tmp/vesk_load_", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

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

// Every option and state the loader reads, back to its start-up value, in
// batch mode so that no window is touched.
inline void reset_load_state()
{
    standalone = 1;
    debug_mode = verbose_mode = 0;
    raw_int = raw_long = raw_unsigned_short = raw_unsigned_char = raw_signed_char = 0;
    raw_signed_short = raw_float = raw_double = raw_unsigned_int = 0;
    raw_packed = 0;
    header_skip = 0;
    fuji_mode = 0;
    pixel_iscale = 1.0;
    pixel_offset = 0;
    swap_bytes = swap_words = swap_dwords = 0;
    rotate_angle = 0;
    flip_flags = 0;
    group_count = 1;
    distance_fixed = wavelength_fixed = pixel_size_fixed = two_theta_fixed = 0;
    beam_center_fixed = overload_fixed = min_valid_fixed = 0;
    pending_beam_x_px = pending_beam_y_px = -1000.0;
    beam_center_file_enabled = 1;
    beam_center_in_pixels = 1;
    autoload = 0;
    exit_after_load = 0;
    print_header_flag = 0;
    log_scale = 0;
    padsmooth = 0;
    pixel_mask_loaded = 0;
    crystal_distance = wavelength = pixel_size = 0.0;
    beam_x_px = beam_y_px = -1.0;
    overload_value = 65000;
    image_width = image_height = 0;
    stats_from_reader = 0;
    pred_filename[0] = '\0';
    image_file_name[0] = '\0';
    last_header_name[0] = '\0';
    current_slab = 0;
    slab_thickness = 1;
}

}  // namespace loadtest
