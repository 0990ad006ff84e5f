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
        if (v.current_pixel_size) pixel_size = *v.current_pixel_size;
    } else if (v.pixel_size_y) {
        rec->p_y = static_cast<float>(pixel_size);
    }
    if (v.two_theta && !two_theta_fixed) {
        two_theta = *v.two_theta;
        taken.two_theta = true;
    }
    if (v.overload && !overload_fixed) overload_value = *v.overload;
    if (!beam_center_fixed && (v.beam_x || v.beam_y)) {
        if (v.beam_x) (v.beam_in_mm ? beam_x_mm : beam_x_px) = *v.beam_x;
        if (v.beam_y) (v.beam_in_mm ? beam_y_mm : beam_y_px) = *v.beam_y;
        if (v.beam_marks_known) beam_center_known = 1;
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
