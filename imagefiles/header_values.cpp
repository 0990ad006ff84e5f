// The one place where header values meet the values the options fixed.
#include "imagefiles/header_values.h"

#include "common/globals.h"
#include "common/image_record.h"

header_values_taken apply_header_values(const header_values &v, image_record *rec)
{
    header_values_taken taken;
    if (v.distance && !distance_fixed) rec->distance = *v.distance;
    if (v.wavelength && !wavelength_fixed) rec->lambda = *v.wavelength;
    if (!pixel_size_fixed) {
        if (v.pixel_size) rec->p_x = *v.pixel_size;
        if (v.pixel_size_y) rec->p_y = *v.pixel_size_y;
        if (v.current_pixel_size) {
            pixel_size = *v.current_pixel_size;
            current_image.pixel_size_from = VALUE_FROM_HEADER;
        }
    } else if (v.pixel_size_y) {
        rec->p_y = static_cast<float>(pixel_size);
    }
    if (v.two_theta && !two_theta_fixed) {
        two_theta = *v.two_theta;
        current_image.two_theta_from = VALUE_FROM_HEADER;
        taken.two_theta = true;
    }
    if (v.overload && !overload_fixed) {
        overload_value = *v.overload;
        current_image.overload_from = VALUE_FROM_HEADER;
    }
    if (!beam_center_fixed && (v.beam_x || v.beam_y)) {
        if (v.beam_x) (v.beam_in_mm ? beam_x_mm : beam_x_px) = *v.beam_x;
        if (v.beam_y) (v.beam_in_mm ? beam_y_mm : beam_y_px) = *v.beam_y;
        if (v.beam_marks_known) beam_center_known = 1;
        current_image.beam_from = VALUE_FROM_HEADER;
        taken.beam = true;
    }
    return taken;
}

void start_header_values(image_record *rec, bool unfixed_to_zero)
{
    if (distance_fixed)
        rec->distance = static_cast<float>(crystal_distance);
    else if (unfixed_to_zero)
        rec->distance = 0.0f;
    if (wavelength_fixed)
        rec->lambda = static_cast<float>(wavelength);
    else if (unfixed_to_zero)
        rec->lambda = 0.0f;
    if (pixel_size_fixed)
        rec->p_x = static_cast<float>(pixel_size);
    else if (unfixed_to_zero)
        rec->p_x = 0.0f;
}

namespace {

// The overload a fresh start has, when no option or window fixed one.
constexpr int DEFAULT_OVERLOAD = 65000;

// A value the user gave stays; one that came from an image goes.
void start_geometry_value(double *value, value_source *from, int fixed)
{
    if (fixed) {
        *from = VALUE_FROM_USER;
        return;
    }
    if (*from == VALUE_FROM_USER) return;
    *value = 0.0;
    *from = VALUE_FROM_START;
}

}  // namespace

void start_image_values(image_record *rec)
{
    current_image_record &c = current_image;
    start_geometry_value(&c.distance, &c.distance_from, distance_fixed);
    start_geometry_value(&c.wavelength, &c.wavelength_from, wavelength_fixed);
    start_geometry_value(&c.pixel_size, &c.pixel_size_from, pixel_size_fixed);
    if (two_theta_fixed) {
        c.two_theta_from = VALUE_FROM_USER;
    } else {
        c.two_theta = 0.0;
        c.two_theta_from = VALUE_FROM_START;
    }
    if (beam_center_fixed) {
        c.beam_from = VALUE_FROM_USER;
    } else {
        c.beam_x_px = c.beam_y_px = -1.0;
        c.beam_from = VALUE_FROM_START;
    }
    c.beam_center_known = 0;
    if (overload_fixed) {
        c.overload_from = VALUE_FROM_USER;
    } else {
        c.overload = DEFAULT_OVERLOAD;
        c.overload_from = VALUE_FROM_START;
    }
    c.header_overload = 0;
    c.pilatus12m = 0;
    c.mar_packed = 0;
    c.smv_packed = 0;
    c.stats_from_reader = 0;
    c.osc_start = c.osc_end = c.osc_range = 0.0;
    if (rec) start_header_values(rec, true);
}

void forget_beam_center()
{
    if (!beam_center_fixed) {
        beam_x_px = -1.0;
        beam_y_px = -1.0;
    }
    beam_center_known = 0;
}

void forget_two_theta()
{
    if (!two_theta_fixed) two_theta = 0.0;
}
