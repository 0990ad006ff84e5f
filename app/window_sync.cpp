// The windows brought up to date with the current values after a read.
#include "app/window_sync.h"

#include "app/messages.h"
#include "common/display_state.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/dispatch.h"
#include "windows/info_window.h"
#include "windows/load_window.h"
#include "windows/save_window.h"
#include "windows/statistics_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdint>
#include <cstdlib>

namespace {

}  // namespace

void show_mode_toggles()
{
    if (standalone) return;
    set_toggle(rings_on_toggle, ring_mode == RINGS_ON);
    set_toggle(rings_off_toggle, ring_mode == RINGS_OFF);
    set_toggle(rings_anchored_toggle, ring_mode == RINGS_ANCHORED);
    set_toggle(slab_sum_toggle, slab_combine_sum == 1);
    set_toggle(slab_average_toggle, slab_combine_sum != 1);
    const bool fit = fit_to_window == 1;
    set_toggle(scale_fit_toggle, fit);
    set_toggle(scale_full_toggle, !fit && scale_factor == 1.0);
    set_toggle(scale_half_toggle, !fit && scale_factor == 0.5);
    set_toggle(scale_quarter_toggle, !fit && scale_factor == 0.25);
}

// The centre as the Settings window shows it: in the user's pixels, or in mm
// with two decimals. A fixed centre too is shown in the user's pixels, the
// convention in which the window reads the fields back.
void show_beam_center_fields()
{
    if (beam_center_in_pixels) {
        double x = beam_x_px, y = beam_y_px;
        pixel_to_user_pixel(beam_x_px, beam_y_px, &x, &y);
        set_text_int(beam_x_textField, saturate_round_to_int32(x));
        set_text_int(beam_y_textField, saturate_round_to_int32(y));
    } else {
        set_text_double2(beam_x_textField, beam_x_mm);
        set_text_double2(beam_y_textField, beam_y_mm);
    }
}

// Large bounds in exponent form, so that they fit the fields.
void show_contrast_fields()
{
    if (std::abs(static_cast<int64_t>(contrast_max)) > 100000) {
        set_text_exp(cmax_textField, contrast_max);
        set_text_exp(cmin_textField, contrast_min);
    } else {
        set_text_int(cmax_textField, contrast_max);
        set_text_int(cmin_textField, contrast_min);
    }
}

void show_current_image_values()
{
    if (standalone) return;
    set_text_double_digits(distance_textField, crystal_distance, 6);
    set_text_double_digits(wavelength_textField, wavelength, 6);
    set_text_double_digits(pixelsize_textField, pixel_size, 6);
    show_beam_center_fields();
    set_text_double_auto(theta_textField, two_theta);
    set_toggle(twotheta_horiz_toggleButton, cylinder_axis == 0);
    set_toggle(twotheta_vert_toggleButton, cylinder_axis == 1);
    set_toggle(toggle_beam_center_pixels, beam_center_in_pixels == 1);
    set_toggle(toggle_beam_center_mm, beam_center_in_pixels != 1);
    // The Fix toggles stay as the user or the options left them; they show
    // the flags the load went by.
    set_toggle(fixsettingstoggleButton1, distance_fixed == 1);
    set_toggle(fixsettingstoggleButton2, pixel_size_fixed == 1);
    set_toggle(fixsettingstoggleButton3, wavelength_fixed == 1);
    set_toggle(fixsettingstoggleButton4, beam_center_fixed == 1);
    set_toggle(fixsettingstoggleButton5, two_theta_fixed == 1);
    // The Properties window's thresholds: the overload may come from the header.
    set_text_int(ovf_textField, overload_value);
    set_text_int(unf_textField, underload_value);
    set_toggle(showovftoggleButton, show_overload != 0);
    set_toggle(showunftoggleButton, show_underload != 0);
    // The reader may have moved the frames asked (a thickness lowered to the
    // file's frames, a step back to a file's last frames).
    show_asked_frames();
    set_toggle(allslabstoggleButton, increment_slabs == 1);
}

void show_asked_frames()
{
    if (standalone) return;
    if (!fields_keep_text.thickness) set_text_int(slabs_textField, asked_slab_thickness());
    if (!fields_keep_text.slab) set_text_int(fcslab_textField, asked_slab() + 1);
}

void sync_windows_after_load()
{
    if (standalone) return;
    show_current_image_values();
    show_contrast_fields();
    show_mode_toggles();

    // The Info and Statistics windows follow the image while they are shown.
    if (infoWindow && XtIsManaged(infoWindow)) refresh_info_window();
    if (statWindow && XtIsManaged(statWindow) && image_shown)
        update_statistics_window(marimage.data, STATISTICS_LAST_PIXEL, STATISTICS_LAST_PIXEL, 0);
}

void act_on_read_report(const read_report &report)
{
    if (standalone) return;
    if (report.slab_controls == SLAB_CONTROLS_SHOW) show_slab_widgets();
    if (report.slab_controls == SLAB_CONTROLS_HIDE) hide_slab_widgets();
    if (report.raise_load_window && fc_dialog) raise_window(fc_dialog);
    if (report.show_header) show_failed_read_header(report.hdf5_listing);
}

void sync_save_file_name(const char *previous_image, const char *new_image)
{
    if (standalone || !savefile_textField) return;
    const std::string field = get_text_name(savefile_textField);
    const std::string named = proposed_save_name(field, previous_image, new_image);
    if (named == field || named.size() > 1023) return;
    set_text_name(savefile_textField, named);
}
