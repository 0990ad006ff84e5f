// The one place where header values meet the values the options fixed.
#include "imagefiles/header_values.h"

#include "common/globals.h"
#include "common/image_record.h"

// Moves values between three holders: the options' fixed values, the image record and the current
// image values. A read begins with start_image_values, which resets the current values and, given
// a record, seeds it through start_header_values. The reader's parsed header then goes through
// apply_header_values, which tests the same fixed flags, so a seeded fixed value survives.
// Presence decides, not size: a header distance of 0 is still taken.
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
            current_image.read.pixel_size_from = VALUE_FROM_HEADER;
        }
    } else if (v.pixel_size_y) {
        // start_header_values seeds only p_x with the fixed size, so a header's differing y size
        // is overridden here; without one, p_y is left alone.
        rec->p_y = static_cast<float>(pixel_size);
    }
    if (v.two_theta && !two_theta_fixed) {
        two_theta = *v.two_theta;
        current_image.read.two_theta_from = VALUE_FROM_HEADER;
        taken.two_theta = true;
    }
    if (v.overload && !overload_fixed) {
        overload_value = *v.overload;
        current_image.read.overload_from = VALUE_FROM_HEADER;
    }
    if (!beam_center_fixed && (v.beam_x || v.beam_y)) {
        // Each coordinate is written alone; one the header lacks keeps its earlier value.
        if (v.beam_x) (v.beam_in_mm ? beam_x_mm : beam_x_px) = *v.beam_x;
        if (v.beam_y) (v.beam_in_mm ? beam_y_mm : beam_y_px) = *v.beam_y;
        if (v.beam_marks_known) beam_center_known = 1;
        current_image.read.beam_from = VALUE_FROM_HEADER;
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

// A geometry value the user gave stays, fixed or typed into a window; one
// that came from an image goes.
void keep_user_geometry(double now, value_source now_from, int fixed, double *next, value_source *next_from)
{
    // Typed but unfixed values pass too, yet a header can still win in the record: with 150 typed
    // and 200 in the header, the current distance stays 150 while rec->distance goes from 0 to
    // 200.
    if (!fixed && now_from != VALUE_FROM_USER) return;
    *next = now;
    *next_from = VALUE_FROM_USER;
}

}  // namespace

void start_image_values(image_record *rec)
{
    per_read_values &now = current_image.read;
    per_read_values next;
    keep_user_geometry(now.distance, now.distance_from, distance_fixed, &next.distance, &next.distance_from);
    keep_user_geometry(now.wavelength, now.wavelength_from, wavelength_fixed, &next.wavelength,
                       &next.wavelength_from);
    keep_user_geometry(now.pixel_size, now.pixel_size_from, pixel_size_fixed, &next.pixel_size,
                       &next.pixel_size_from);
    if (two_theta_fixed) {
        next.two_theta = now.two_theta;
        next.two_theta_from = VALUE_FROM_USER;
    }
    if (beam_center_fixed) {
        next.beam_x_px = now.beam_x_px;
        next.beam_y_px = now.beam_y_px;
        next.beam_from = VALUE_FROM_USER;
    }
    if (overload_fixed) {
        next.overload = now.overload;
        next.overload_from = VALUE_FROM_USER;
    }
    // Assigned only now because now refers to the live values, which the steps above still read.
    now = next;
    if (rec) start_header_values(rec, true);
}

void forget_beam_center()
{
    if (!beam_center_fixed) {
        beam_x_px = -1.0;
        beam_y_px = -1.0;
    }
    // Cleared even for a fixed centre, whose coordinates stay.
    beam_center_known = 0;
}

void forget_two_theta()
{
    if (!two_theta_fixed) two_theta = 0.0;
}
