// The load sequence and the post-load step: read a file (or a group) into the
// image store, take over its header values, title the window, show and
// measure the image, and follow the predictions file along a series.
#include "app/load_sequence.h"

#include "analysis/statistics.h"
#include "app/icon.h"
#include "app/messages.h"
#include "app/prediction_files.h"
#include "app/window_sync.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/program_end.h"
#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/magnify.h"
#include "imagedisplay/plots.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/image_store.h"
#include "imagefiles/paths.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/predictions.h"
#include "imagefiles/readers.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "windows/frame.h"
#include "windows/load_window.h"
#include "windows/properties_window.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char main_window_title[MAIN_WINDOW_TITLE_SIZE];

namespace {

void sequence_busy(int on)
{
    if (!standalone) set_busy(veskworking_text, on);
}

void no_ext_basename(const char *path, char *out, size_t cap)
{
    copy_bounded(out, cap, path ? path : "");
    basename_no_ext(out);
}

// What a geometry value becomes when the header has none and the user gave
// none: the defaults the readers use for a header without them.
constexpr double DEFAULT_DISTANCE = 100.0;     // mm
constexpr double DEFAULT_WAVELENGTH = 1.5418;  // Angstrom, Cu K-alpha

// The image's pixel size in mm: fixed, from the header, typed by the user, or
// the default of the format. Micrometres are taken for values above 10.
void apply_pixel_size_rule(const image_record *rec)
{
    current_image_record &c = current_image;
    if (!pixel_size_fixed && rec->p_x > 0.0f) {
        c.read.pixel_size = rec->p_x;
        c.read.pixel_size_from = VALUE_FROM_HEADER;
    }
    if (c.read.pixel_size > 10.0) c.read.pixel_size /= 1000.0;  // micrometres
    if (!(c.read.pixel_size > 0.0) || c.read.pixel_size > 1000.0) {
        c.read.pixel_size = file_type == FT_MAR ? 0.15 : 0.0707;
        c.read.pixel_size_from = VALUE_FROM_DEFAULT;
    }
}

// One of distance and wavelength: fixed, from the header, typed by the user
// (start_image_values kept it), or the default.
void take_geometry_value(double header, int fixed, double fallback, double *value, value_source *from)
{
    if (fixed) return;
    if (header > 0.0) {
        *value = header;
        *from = VALUE_FROM_HEADER;
    } else if (!(*from == VALUE_FROM_USER && *value > 0.0)) {
        *value = fallback;
        *from = VALUE_FROM_DEFAULT;
    }
}

void apply_wavelength_and_distance(const image_record *rec)
{
    current_image_record &c = current_image;
    take_geometry_value(rec->lambda, wavelength_fixed, DEFAULT_WAVELENGTH, &c.read.wavelength,
                        &c.read.wavelength_from);
    take_geometry_value(rec->distance, distance_fixed, DEFAULT_DISTANCE, &c.read.distance, &c.read.distance_from);
}

// The title names the file as the load was given it (a step's whole path),
// so that frames of the same name in two folders (a re-collection) are told
// apart on the screen.
void format_title(const char *name)
{
    char text[sizeof main_window_title];
    format_bounded(text, sizeof text, "Vesk - %s", name ? name : "");
    char with[sizeof main_window_title];
    if (group_files_read > 1) {
        format_bounded(with, sizeof with, "%s (%d)", text, group_files_read);
        copy_bounded(text, sizeof text, with);
    }
    if (total_slabs > 1) {
        if (slab_thickness > 1)
            format_bounded(with, sizeof with, "%s ( [%d-%d]/%d)", text, current_slab + 1,
                           current_slab + slab_thickness, total_slabs);
        else
            format_bounded(with, sizeof with, "%s (%d/%d)", text, current_slab + 1, total_slabs);
        copy_bounded(text, sizeof text, with);
    }
    copy_bounded(main_window_title, sizeof main_window_title, text);
}

// Derives the predictions file of the new image from that of the previous one
// when the previous image's name matched it.
void follow_predictions(const char *previous, const char *name)
{
    if (!next_pred_file(previous) || !pred_filename[0]) return;
    char old_base[IMAGE_NAME_SIZE], new_base[IMAGE_NAME_SIZE];
    no_ext_basename(previous, old_base, sizeof old_base);
    if (!old_base[0]) return;
    no_ext_basename(name, new_base, sizeof new_base);
    char next[PRED_FILENAME_SIZE];
    if (replace_into_buffer(pred_filename, old_base, new_base, next, sizeof next) != 1) return;
    int saved = auto_predictions;
    auto_predictions = 1;
    load_predictions(next);
    auto_predictions = saved;
}

// The image window's border (bit 0 of -border/-noborder) and, while the main
// window is iconified, an icon made from the new image.
void frame_main_window()
{
    if (standalone) return;
    if (main_shell) XtVaSetValues(main_shell, XmNborderWidth, Dimension(border_flags & 1 ? 1 : 0), nullptr);
    if (main_iconified) make_icon_pixmap();
}

bool line_window_shown() { return lineWindow && XtIsManaged(lineWindow); }

// The image histogram, plotted over twice the bin of the contrast maximum,
// unless the Line window shows a profile or the magnified region's histogram.
void refresh_line_window_histogram()
{
    if (!line_window_shown()) return;
    if (line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE) return;
    if (line_window_mode == LINE_MAGNIFY_HISTOGRAM) {
        magnify_histogram();
        return;
    }
    raise_window(lineWindow);
    line_window_mode = LINE_IMAGE_HISTOGRAM;
    shown_histogram = image_histogram;
    int64_t bins = 2 * int64_t(std::trunc((contrast_max + hist_offset) * hist_factor));
    bins = std::clamp<int64_t>(bins, 0, 65536);
    hist_offset = saved_hist_offset;
    hist_factor = saved_hist_factor;
    draw_histogram(display, line_xwindow, line_gc, line_font, image_histogram, int(bins), HISTOGRAM_NO_MARKER,
                   HISTOGRAM_NO_MARKER, HISTOGRAM_FULL_REDRAW);
}

// With -exit the process ends after the load; a script learns from the status
// whether the image could be read.
[[noreturn]] void exit_after_load_now(int result) { end_program(result == 1 ? 0 : -1); }

}  // namespace

void apply_beam_center_rule()
{
    current_image_record &c = current_image;
    if (beam_center_fixed) {
        if (!beam_center_in_pixels) mm_to_pixel(beam_x_mm, beam_y_mm, &beam_x_px, &beam_y_px);
        c.read.beam_from = VALUE_FROM_USER;
        return;
    }
    double x = beam_x_px, y = beam_y_px;
    const bool pending = pending_beam_x_px != -1000.0 && pending_beam_y_px != -1000.0;
    if (rotate_angle == 0 && flip_flags == 0) {
        read_beam_center(&x, &y);
        if (pending)
            c.read.beam_from = VALUE_FROM_USER;
        else if (x != beam_x_px || y != beam_y_px)
            c.read.beam_from = x == -1.0 && y == -1.0 ? VALUE_FROM_START : VALUE_FROM_FILE;
    }
    const int W = image_width, H = image_height;
    if (x == -1.0 && y == -1.0) {
        x = W / 2;
        y = H / 2;
        c.read.beam_from = VALUE_FROM_DEFAULT;
    } else {
        orient_point(&x, &y, W, H);
    }
    beam_x_px = x;
    beam_y_px = y;
    pixel_to_mm(x, y, &beam_x_mm, &beam_y_mm);
}

void (*after_successful_read)() = nullptr;

int load_image_file(const char *name, image_record *rec)
{
    int result = -1;
    char previous_name[IMAGE_NAME_SIZE];

    if (!name || !rec) goto end;

    // Announce the load and show the busy sign. The header shown and printed
    // stays the image's on screen until another image is read whole (the read
    // starts the current-image record afresh, and puts it back when it fails).
    if (!autoload) post_formatted("Loading %s", name);
    // The first load shows its file in the Load window (autoload shows each
    // frame's once it is read).
    if (!loaded_before) show_file_in_load_window(name);
    sequence_busy(1);
    copy_bounded(previous_name, sizeof previous_name, image_file_name);

    // Read the file (or the group); the windows follow what the read reports.
    {
        const int read = read_image_group(name, rec);
        act_on_read_report(last_read_report);
        if (read != 1) {
            show_asked_frames();
            sequence_busy(0);
            if (print_header_flag) print_read_header(name);
            goto end;
        }
    }

    // The new size and block background.
    image_width = rec->total_pixels_x;
    image_height = rec->total_pixels_y;
    refresh_block_statistics(rec->data, image_width, image_height);

    // The pixel size; an image without pixels stops here.
    apply_pixel_size_rule(rec);
    if (image_width <= 0 || image_height <= 0) {
        sequence_busy(0);
        goto end;
    }

    // Wavelength, distance and size in the message area; the oscillation range.
    if (autoload && group_count == 1) post_formatted("Loading %s", name);
    apply_wavelength_and_distance(rec);
    post_formatted("%d x %d pixels", image_width, image_height);
    post_formatted("Distance: %1.0f mm, Lambda: %1.3f A", crystal_distance, wavelength);
    osc_start = rec->phi_start;
    osc_end = rec->phi_end;
    osc_range = osc_end - osc_start;

    // The display buffers for the new size.
    if (alloc_zoom_buffers(image_width, image_height, 1) == -1) {
        post_message("vesk: load_image_file: not enough memory...");
        sequence_busy(0);
        goto end;
    }

    // The window title and the image's name.
    cached_image_sigma = 0.0f;
    format_title(name);
    if (!standalone && main_shell) set_window_title(main_shell, main_window_title);
    sync_save_file_name(previous_name, name);
    copy_bounded(image_file_name, sizeof image_file_name, name);
    if (after_successful_read) after_successful_read();

    // The beam centre; the record is now the new image's, and the windows
    // show it before anything is drawn from it. Display, window frame,
    // predictions.
    apply_beam_center_rule();
    current_image.settled = 1;
    show_current_image_values();
    if (!standalone) make_image_pixmap();
    show_loaded_image(rec, 0);
    frame_main_window();
    if (loaded_before) follow_predictions(previous_name, name);
    sequence_busy(0);
    result = 1;

end:
    // Every call ends here: a later load is no longer the first, and -exit
    // ends the process with the load's result.
    loaded_before = 1;
    forget_reduction_ahead();
    if (exit_after_load) exit_after_load_now(result);
    return result;
}

int show_loaded_image(image_record *rec, int changed_in_place)
{
    if (!rec) rec = &marimage;
    size_t n = 0;
    bool have_image =
        rec->data && checked_pixel_count(image_width, image_height, &n) && n <= record_data_capacity(rec);
    if (!have_image) n = 0;

    // The sigma request and the pixel mask.
    float sigma = verbose_mode ? 1.0f : 0.0f;
    bool mask_applied = false;
    if (pixel_mask_loaded == 1 && pixel_mask && n > 0) {
        if (pixel_mask_width == image_width && pixel_mask_height == image_height) {
            apply_pixel_mask(rec->data, pixel_mask, n);
            mask_applied = true;
        } else {
            fprintf(stderr, "Warning: Image size: %d x %d, Mask size: %d x %d\n", image_width, image_height,
                    pixel_mask_width, pixel_mask_height);
            fprintf(stderr, "Warning: Not applying pixel mask.\n");
        }
    }

    // The statistics, unless the reader made them on the same values; without
    // -verbose the histogram in the same pass.
    bool histogram_made = false;
    if (log_scale) {
        if (!bgsub_active) log_scale_data(rec->data, n);
        image_statistics(rec->data, n, &data_min, &data_max, &data_mean, &sigma);
    } else if (!(stats_from_reader && !changed_in_place && !mask_applied && !verbose_mode && pixel_iscale == 1.0 &&
                 pixel_offset == 0)) {
        if (verbose_mode)
            image_statistics(rec->data, n, &data_min, &data_max, &data_mean, &sigma);
        else
            histogram_made =
                statistics_and_histogram_ahead(rec->data, int64_t(n), !changed_in_place && !mask_applied,
                                               &data_min, &data_max, &data_mean, image_histogram);
    }
    stage_statistics_ahead(nullptr, 0);  // made ahead for this display at most, whichever way it went
    // A reduction made ahead is of the values as read.
    if (changed_in_place || mask_applied || log_scale) forget_reduction_ahead();

    // Which values count as no data.
    if (!min_valid_fixed) min_valid_value = no_data_level(file_type, data_min, data_max, overload_value);

    // The overflows, counted and posted with the maximum and mean.
    rec->overflow_pixels = 0;
    overflow_spots = 0;
    if (overload_value > 0 && data_max >= overload_value && n > 0) {
        int count = 0, spots = 0;
        count_overflows(rec->data, image_width, image_height, overload_value, &count, &spots);
        rec->overflow_pixels = count;
        overflow_spots = spots;
    }
    const int mean = saturate_to_int32(data_mean);
    const int ovf = rec->overflow_pixels;
    const char *ovf_s = ovf == 1 ? "" : "s";
    const char *spot_s = overflow_spots == 1 ? "" : "s";
    if (!verbose_mode) {
        if (ovf == 0)
            post_formatted("MaxI: %d, AvgI: %d\n0 Overflows", data_max, mean);
        else
            post_formatted("MaxI: %d, AvgI: %d\n%d Overflow%s (%d Spot%s)", data_max, mean, ovf, ovf_s,
                           overflow_spots, spot_s);
    } else {
        if (ovf == 0)
            post_formatted("AvgI: %d, Sigma: %1.1f\n0 Overflows", mean, sigma);
        else
            post_formatted("AvgI: %d, Sigma: %1.1f\n%d Overflow%s (%d Spot%s)", mean, sigma, ovf, ovf_s,
                           overflow_spots, spot_s);
    }

    // Contrast, conversion to pixels, display.
    auto_contrast_with(rec, data_max, changed_in_place, histogram_made);
    image_shown = 1;
    if (direct_pixels)
        scale_image_truecolor();
    else if (marimage.pixel_image && n > 0)
        data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min, contrast_max,
                      ncolors);
    if (!standalone) {
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width, image_height,
                      depth, pixmap_width, pixmap_height);
        draw_readout(0, 0, 0, 0.0f, -1.0f);
        // The Magnify window shows the new frame's pixels and values about
        // the same point.
        if (magnifyWindow && XtIsManaged(magnifyWindow))
            draw_magnify(MAGNIFY_KEEP_CENTRE, MAGNIFY_KEEP_CENTRE, 0, 0, 1);
    }

    // The Line window's histogram follows the new image.
    if (!standalone) refresh_line_window_histogram();

    // The header as shown and printed.
    copy_bounded(saved_header_text, HEADER_TEXT_SIZE, header_text);
    if (file_type == FT_HDF5) hdf5_listing_shown();
    if (print_header_flag) print_read_header(image_file_name);

    // A profile's band follows the new image; the colour scale.
    if (!standalone && line_window_shown() &&
        (line_window_mode == LINE_IMAGE_PROFILE || line_window_mode == LINE_MAGNIFY_PROFILE))
        redraw_rubberband();
    if (!standalone) draw_colorscale();
    forget_reduction_ahead();  // made for this display at most
    stats_from_reader = 0;
    sync_windows_after_load();
    return 0;
}
