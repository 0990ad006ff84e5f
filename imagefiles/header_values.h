// Header values on their way into the image record and the current image
// values. A reader parses its header into a header_values record and hands it
// to apply_header_values, the one place where header values meet the options:
// a value an option fixed (-distance, -wavelength, -pixelsize, -twotheta,
// -overload, -beam_center) is never replaced by a header's, and every other
// value the header gave replaces the one before.
#pragma once

#include <optional>

struct image_record;

struct header_values {
    std::optional<float> distance;             // mm: the record's distance
    std::optional<float> wavelength;           // Angstrom: the record's lambda
    std::optional<float> pixel_size;           // mm (or micrometres): the record's p_x
    std::optional<float> pixel_size_y;         // the record's p_y; a fixed pixel size replaces it
    std::optional<double> current_pixel_size;  // mm: pixel_size, the current value
    std::optional<double> two_theta;           // degrees: two_theta
    std::optional<int> overload;               // overload_value
    // The beam centre, each coordinate on its own: beam_x_px/beam_y_px, or
    // beam_x_mm/beam_y_mm with beam_in_mm. A coordinate taken marks the centre
    // known (beam_center_known) unless beam_marks_known is cleared.
    std::optional<double> beam_x, beam_y;
    bool beam_in_mm = false;
    bool beam_marks_known = true;
};

// Which of the given values apply_header_values took (given and not fixed).
struct header_values_taken {
    bool two_theta = false;
    bool beam = false;  // at least one coordinate
};

// Writes every given value that no option fixed.
header_values_taken apply_header_values(const header_values &v, image_record *rec);

// Before a header is read: the record's distance, lambda and p_x take the
// values the options fixed, and with unfixed_to_zero the others become 0
// (nothing read yet).
void start_header_values(image_record *rec, bool unfixed_to_zero);

// At the start of every read, the current-image record starts afresh: what
// the user fixed stays, a distance, wavelength or pixel size the user typed
// stays as the value to use when the header has none, and every other value
// goes back to none (no centre, two-theta 0, the default overload, no flags),
// so that a reader finds nothing of the previous image. The record's
// distance, lambda and p_x take the fixed values or 0.
void start_image_values(image_record *rec);
// No beam centre known, and unless the centre is fixed none at all (-1, -1).
void forget_beam_center();
// Two-theta 0 unless fixed.
void forget_two_theta();
