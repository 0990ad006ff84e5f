// The geometry of a CBF image from its CIF categories, or from the "#"
// comment lines where a category is missing or where the file keeps its
// geometry there (PILATUS, SLS). Runs in the reading process, on CBFlib's
// handle of the parsed file.
#include "imagefiles/cbf_read_steps.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/safety.h"
#include "imagefiles/minicbf.h"

#include <cbf_simple.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reports a CBFlib code when it is not 0; returns it.
int cbflib_check(int code)
{
    if (code) report_cbflib_error(code);
    return code;
}

// The value of column `col` in the current row, or null.
const char *column_text(cbf_handle h, const char *col)
{
    const char *v = nullptr;
    if (cbf_find_column(h, col) || cbf_get_value(h, &v)) return nullptr;
    return v;
}

namespace {

bool column_double(cbf_handle h, const char *col, double *out)
{
    return cbf_find_column(h, col) == 0 && cbf_get_doublevalue(h, out) == 0;
}

// The number after a "# Key" comment line, read with the given format.
bool comment_number(const char *text, const char *key, double *out)
{
    const char *p = strstr(text, key);
    return p && sscanf(p, "%*s%*s%lf", out) == 1;
}

// Each geometry value from its CIF category, else from the "#" comment lines.

void cbf_wavelength(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (cbf_find_category(h, "diffrn_radiation_wavelength") == 0 &&
        column_double(h, "wavelength", &v->wavelength)) {
    } else {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Wavelength not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        double w = 0;
        v->wavelength = comment_number(text, "# Wavelength", &w) && w >= 0.01 && w <= 100 ? w : 1.0;
    }
}

void cbf_distance(cbf_handle h, const char *text, cbf_header_values *v)
{
    bool have_category = cbf_find_category(h, "diffrn_measurement") == 0;
    if (!(have_category && column_double(h, "sample_detector_distance", &v->distance))) {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Distance not found in CBF header\n");
            fprintf(stderr, have_category ? " looking for this in comments section.\n"
                                          : " looking for this in comments section...\n");
        }
        double d = 0;
        if (comment_number(text, "# Detector_distance", &d)) {
            if (d < 10) d *= 1000;
            if (d < 1 || d > 10000) d = 100;
        } else {
            d = 100;
        }
        v->distance = d;
    }
}

// The phi scan's start, and its end by range or increment.
void cbf_scan(cbf_handle h, cbf_header_values *v)
{
    v->phi_start = v->phi_end = v->phi_step = 0;
    if (cbf_find_category(h, "diffrn_scan_axis") == 0 && cbf_rewind_row(h) == 0) {
        const char *axis = column_text(h, "axis_id");
        if (axis && strcasecmp(axis, "phi") == 0) {
            double start = 0, range = 0, inc = 0;
            column_double(h, "angle_start", &start);
            v->phi_start = start;
            if (column_double(h, "angle_range", &range)) {
                v->phi_step = range;
                v->phi_end = start + range;
            } else {
                fprintf(stderr, "CBF: Can't find angle_range\n");
            }
            if (column_double(h, "angle_increment", &inc)) {
                v->phi_step = inc;
                v->phi_end = start + inc;
            } else {
                fprintf(stderr, "CBF: Can't find angle_increment\n");
            }
        }
    }
}

// Metres in the file.
void cbf_pixel_size(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (cbf_find_category(h, "array_element_size") == 0 && cbf_rewind_row(h) == 0) {
        double s = 0;
        if (column_double(h, "size", &s)) v->pixel_x = s * 1000;
        if (cbf_next_row(h) == 0 && column_double(h, "size", &s)) v->pixel_y = s * 1000;
    } else {
        if (verbose_mode) {
            fprintf(stderr, "Warning: Pixelsize not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        double s = 0;
        if (comment_number(text, "# Pixel_size", &s)) s *= 1000;
        if (s < 0.001 || s > 10) s = 0.1;
        v->pixel_x = v->pixel_y = s;
    }
}

void cbf_beam_center(cbf_handle h, const char *text, cbf_header_values *v)
{
    cbf_detector det = nullptr;
    double index_slow = 0, index_fast = 0;
    if (cbf_construct_detector(h, &det, 0) == 0 && det) {
        if (cbf_get_beam_center(det, &index_slow, &index_fast, nullptr, nullptr) == 0) {
            v->beam_x = index_fast;
            v->beam_y = index_slow;
        } else {
            v->beam_x = v->beam_y = CBF_BEAM_NOT_GIVEN;
        }
        cbf_free_detector(det);
    } else {
        v->beam_x = v->beam_y = CBF_BEAM_NOT_GIVEN;
        if (verbose_mode) {
            fprintf(stderr, "Warning: Beam Center not found in CBF header\n");
            fprintf(stderr, " looking for this in comments section...\n");
        }
        const char *p = strstr(text, "# Beam_xy");
        double x = 0, y = 0;
        if (p && sscanf(p, "%*[^0-9-+.]%lf, %lf", &x, &y) == 2 && x >= -10000 && x <= 10000) {
            v->beam_x = x;
            v->beam_y = y;
        }
    }
}

void cbf_intensities(cbf_handle h, cbf_header_values *v)
{
    v->gain = 0;
    v->overload = 0;
    if (cbf_find_category(h, "array_intensities") == 0 && cbf_rewind_row(h) == 0) {
        double g = 0, o = 0;
        if (column_double(h, "gain", &g)) v->gain = g;
        if (column_double(h, "overload", &o)) v->overload = saturate_to_int32(o);
    }
}

void geometry_from_categories(cbf_handle h, const char *text, cbf_header_values *v)
{
    cbf_wavelength(h, text, v);
    cbf_distance(h, text, v);
    cbf_scan(h, v);
    cbf_pixel_size(h, text, v);
    cbf_beam_center(h, text, v);
    double tt = 0;
    v->two_theta = comment_number(text, "# Detector_2theta", &tt) ? tt : 0;
    cbf_intensities(h, v);
}

}  // namespace

// PILATUS and SLS files keep their geometry in "#" comment lines; others in
// the CIF categories.
void cbf_geometry(cbf_handle h, const char *text, cbf_header_values *v)
{
    if (const char *conv = strstr(text, "_array_data.header_convention")) {
        const char *after = conv + strlen("_array_data.header_convention");
        if (find_in_prefix(after, "PILATUS", 16) || find_in_prefix(after, "SLS", 16)) {
            // The size is CBFlib's array's; a comment number that does not
            // fit its field is left out (the values it would set keep theirs).
            const int width = v->width, height = v->height;
            parse_pilatus_header(text, v);
            v->width = width;
            v->height = height;
            return;
        }
    }
    geometry_from_categories(h, text, v);
}
