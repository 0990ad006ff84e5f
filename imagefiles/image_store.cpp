// The image store: pixel buffers that only grow, the header text, and the load.
#include "imagefiles/image_store.h"

#include "app/options.h"

#include "analysis/statistics.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "imagedisplay/contrast.h"
#include "imagedisplay/display.h"
#include "imagedisplay/smoothing.h"
#include "imagefiles/beam_center_file.h"
#include "imagefiles/dispatch.h"
#include "imagefiles/paths.h"
#include "imagefiles/pixel_stats.h"
#include "imagefiles/predictions.h"
#include "imagefiles/readers.h"
#include "windows/frame.h"

#include <Xm/Xm.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

size_t idata_capacity = 0;
size_t tmp_idata_capacity = 0;
size_t bg_idata_capacity = 0;

// A record whose buffer could not be grown describes no image, so that nothing
// indexes the freed buffer with the old size.
int grow_buffer(image_record *rec, int32_t **data, size_t *capacity, size_t n, const char *what)
{
    if (n <= *capacity && *data) return 1;
    size_t bytes = checked_bytes(static_cast<int64_t>(n), sizeof(int32_t));
    if (debug_mode)
        fprintf(stderr, "Alloc: %zu bytes for %s size=%zu prev_size=%zu\n", bytes, what, n, *capacity);
    if (loaded_data == *data) loaded_data = nullptr;
    free(*data);
    *data = nullptr;
    *capacity = 0;
    if (bytes == 0) {
        fprintf(stderr, "Error: not enough memory for %zu bytes\n", n * sizeof(int32_t));
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return -1;
    }
    *data = static_cast<int32_t *>(malloc(bytes));
    if (!*data) {
        fprintf(stderr, "Error: not enough memory for %zu bytes\n", bytes);
        rec->total_pixels_x = rec->total_pixels_y = 0;
        return -1;
    }
    *capacity = n;
    return 1;
}

}  // namespace

int alloc_idata(size_t n) { return grow_buffer(&marimage, &marimage.data, &idata_capacity, n, "Idata"); }

int alloc_tmp_idata(size_t n) { return grow_buffer(&mar2, &mar2.data, &tmp_idata_capacity, n, "tmp Idata"); }

int alloc_record_data(image_record *rec, size_t n)
{
    if (rec == &marimage) return alloc_idata(n);
    if (rec == &mar2) return alloc_tmp_idata(n);
    if (rec == &bg_image) return grow_buffer(&bg_image, &bg_image.data, &bg_idata_capacity, n, "bg Idata");
    return -1;
}

int prepare_record_pixels(image_record *rec, int64_t width, int64_t height, size_t n, const char *debug_text,
                          const char *prefix)
{
    if (rec != &marimage) {
        if (debug_mode && debug_text) fputs(debug_text, stderr);
        if (width != marimage.total_pixels_x || height != marimage.total_pixels_y) {
            fprintf(stderr, "%s: error: file1: %d x %d, file2: %d x %d\n", prefix, marimage.total_pixels_x,
                    marimage.total_pixels_y, static_cast<int>(width), static_cast<int>(height));
            fflush(stderr);
            return -1;
        }
    }
    free(rec->unsubtracted_data);
    rec->unsubtracted_data = nullptr;
    return alloc_record_data(rec, n) == 1 && rec->data ? 1 : -1;
}

int reader_pixel_buffer(const char *name, const char *debug_text, image_record *rec, int64_t width,
                        int64_t height, size_t *n)
{
    size_t count = 0;
    if (!checked_pixel_count(width, height, &count)) {
        fprintf(stderr, "%s: file %s is %lld x %lld pixels.\n", program_name, name,
                static_cast<long long>(width), static_cast<long long>(height));
        fflush(stderr);
        return -1;
    }
    if (prepare_record_pixels(rec, width, height, count, debug_text) != 1) return -1;
    *n = count;
    return 1;
}

size_t record_data_capacity(const image_record *rec)
{
    if (rec == &marimage) return marimage.data ? idata_capacity : 0;
    if (rec == &mar2) return mar2.data ? tmp_idata_capacity : 0;
    if (rec == &bg_image) return bg_image.data ? bg_idata_capacity : 0;
    return 0;
}

void append_header_text(const char *line)
{
    if (!line) return;
    size_t len = strnlen(header_text, HEADER_TEXT_SIZE);
    size_t add = strlen(line);
    if (len + add > 79998) return;
    memcpy(header_text + len, line, add + 1);
}

void append_header_textf(const char *fmt, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat_bounded(line, sizeof line, fmt, ap);
    va_end(ap);
    append_header_text(line);
}


// ---- Load sequence and post-load step -----------------------------------------

char main_window_title[IMAGE_NAME_SIZE + 64];

// The HDF5 reader provides its object listing as the header of HDF5 images.


namespace {

// Settings and Load window fields the loader writes. The windows are not
// built yet: null handles, which the text-field helpers ignore.
constexpr Widget distance_field = nullptr;
constexpr Widget wavelength_field = nullptr;
constexpr Widget pixelsize_field = nullptr;
constexpr Widget beam_x_field = nullptr;
constexpr Widget beam_y_field = nullptr;
constexpr Widget busy_field = nullptr;

void busy(int on)
{
    if (!standalone) set_busy(busy_field, on);
}

void post_formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void post_formatted(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat_bounded(message_text, sizeof message_text, fmt, ap);
    va_end(ap);
    post_message(message_text);
}

void no_ext_basename(const char *path, char *out, size_t cap)
{
    copy_bounded(out, cap, path ? path : "");
    basename_no_ext(out);
}

// The image's pixel size in mm, from the header or the Settings field.
void apply_pixel_size_rule(const image_record *rec)
{
    if (!pixel_size_fixed) pixel_size = rec->p_x;
    if (pixel_size > 10.0) pixel_size /= 1000.0;  // micrometres
    if (!(pixel_size > 0.0)) {
        pixel_size = get_text_double(pixelsize_field);
        if (!(pixel_size > 0.0) || pixel_size > 1000.0) pixel_size = file_type == FT_MAR ? 0.15 : 0.0707;
    }
    set_text_double_digits(pixelsize_field, pixel_size, 6);
}

void apply_wavelength_and_distance(const image_record *rec)
{
    if (wavelength_fixed) {
        set_text_double_digits(wavelength_field, wavelength, 6);
    } else if (rec->lambda > 0.0f) {
        wavelength = rec->lambda;
        set_text_double_digits(wavelength_field, wavelength, 6);
    } else {
        wavelength = get_text_double(wavelength_field);
    }
    if (rec->distance > 0.0f) {
        if (!distance_fixed) crystal_distance = rec->distance;
        set_text_double_digits(distance_field, crystal_distance, 6);
    } else if (!distance_fixed) {
        // A distance fixed by an option is never replaced, also not by the field.
        crystal_distance = get_text_double(distance_field);
    }
}

void format_title(const char *name)
{
    char text[sizeof main_window_title];
    format_bounded(text, sizeof text, "Vesk - %s", name);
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

}  // namespace

void apply_beam_center_rule()
{
    if (beam_center_fixed) {
        if (beam_center_in_pixels) {
            set_text_int(beam_x_field, saturate_round_to_int32(beam_x_px));
            set_text_int(beam_y_field, saturate_round_to_int32(beam_y_px));
        } else {
            mm_to_pixel(beam_x_mm, beam_y_mm, &beam_x_px, &beam_y_px);
            set_text_double2(beam_x_field, beam_x_mm);
            set_text_double2(beam_y_field, beam_y_mm);
        }
        return;
    }
    double x = beam_x_px, y = beam_y_px;
    if (rotate_angle == 0 && flip_flags == 0) read_beam_center(&x, &y);
    const int W = image_width, H = image_height;
    if (x == -1.0 && y == -1.0) {
        x = W / 2;
        y = H / 2;
    } else {
        orient_point(&x, &y, W, H);
    }
    beam_x_px = x;
    beam_y_px = y;
    pixel_to_mm(x, y, &beam_x_mm, &beam_y_mm);
    double ux = 0.0, uy = 0.0;
    pixel_to_user_pixel(x, y, &ux, &uy);
    if (beam_center_in_pixels) {
        set_text_int(beam_x_field, saturate_round_to_int32(ux));
        set_text_int(beam_y_field, saturate_round_to_int32(uy));
    } else {
        set_text_double2(beam_x_field, beam_x_mm);
        set_text_double2(beam_y_field, beam_y_mm);
    }
}

namespace {

// Derives the predictions file of the new image from that of the previous one
// when the previous image's name matched it.
void follow_predictions(const char *previous, const char *name)
{
    if (verbose_mode)
        fprintf(stderr, "In next_pred_file. filename: %s pred_filename: %s\n", previous, pred_filename);
    if (!pred_filename[0] || !previous || !previous[0]) return;
    char ext[IMAGE_NAME_SIZE];
    copy_bounded(ext, sizeof ext, previous);
    file_extension(ext);
    if (strcmp(ext, "x") == 0 || strcmp(ext, "vsk") == 0) return;
    char old_base[IMAGE_NAME_SIZE], pred_base[IMAGE_NAME_SIZE], new_base[IMAGE_NAME_SIZE];
    no_ext_basename(previous, old_base, sizeof old_base);
    no_ext_basename(pred_filename, pred_base, sizeof pred_base);
    if (!old_base[0] || strcmp(old_base, pred_base) != 0) return;
    no_ext_basename(name, new_base, sizeof new_base);
    char next[PRED_FILENAME_SIZE];
    if (replace_into_buffer(pred_filename, old_base, new_base, next, sizeof next) != 1) return;
    int saved = auto_predictions;
    auto_predictions = 1;
    load_predictions(next);
    auto_predictions = saved;
}

// With -exit the process ends after the load; a script learns from the status
// whether the image could be read.
[[noreturn]] void exit_after_load_now(int result) { exit(result == 1 ? 0 : -1); }

}  // namespace

int load_image_file(const char *name, image_record *rec)
{
    int result = -1;
    char previous_name[IMAGE_NAME_SIZE];

    if (!name || !rec) goto end;

    // 1-3: announce, busy, forget the last header.
    beam_center_known = 0;
    if (!autoload) post_formatted("Loading %s", name);
    busy(1);
    copy_bounded(previous_name, sizeof previous_name, image_file_name);
    saved_header_text[0] = '\0';

    // 4: read the file (or the group).
    if (read_image_group(name, rec) != 1) {
        busy(0);
        if (print_header_flag) print_header(name);
        goto end;
    }

    // 5: the new size and block background.
    image_width = rec->total_pixels_x;
    image_height = rec->total_pixels_y;
    loaded_data = rec->data;
    if (padsmooth && image_width > 256 && image_height > 256)
        block_background(rec->data, image_width, image_height, block_sigmas, block_means);
    else
        block_sigmas[136] = 0.0f;

    // 6-7.
    apply_pixel_size_rule(rec);
    if (image_width <= 0 || image_height <= 0) {
        busy(0);
        goto end;
    }

    // 8-10.
    if (autoload && group_count == 1) post_formatted("Loading %s", name);
    apply_wavelength_and_distance(rec);
    post_formatted("%d x %d pixels", image_width, image_height);
    post_formatted("Distance: %1.0f mm, Lambda: %1.3f A", crystal_distance, wavelength);
    osc_start = rec->phi_start;
    osc_end = rec->phi_end;
    osc_range = osc_end - osc_start;

    // 11: display buffers.
    if (alloc_zoom_buffers(image_width, image_height, 1) == -1) {
        post_message("vesk: load_image_file: not enough memory...");
        busy(0);
        goto end;
    }

    // 12: title and name.
    cached_image_sigma = 0.0f;
    format_title(name);
    if (!standalone && main_shell) XtVaSetValues(main_shell, XmNtitle, main_window_title, nullptr);
    copy_bounded(image_file_name, sizeof image_file_name, name);

    // 13: beam centre, display, predictions.
    apply_beam_center_rule();
    if (!standalone) make_image_pixmap();
    show_loaded_image(rec, 0);
    if (loaded_before) follow_predictions(previous_name, name);
    busy(0);
    result = 1;

end:
    // 14: every call ends here.
    loaded_before = 1;
    if (exit_after_load) exit_after_load_now(result);
    return result;
}

int show_loaded_image(image_record *rec, int changed_in_place)
{
    if (!rec) rec = &marimage;
    size_t n = 0;
    bool have_image = rec->data && checked_pixel_count(image_width, image_height, &n) &&
                      n <= record_data_capacity(rec);
    if (!have_image) n = 0;

    // 1-2: sigma request and pixel mask.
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

    // 3: statistics, unless the reader made them on the same values.
    if (log_scale) {
        if (!bgsub_active) log_scale_data(rec->data, n);
        image_statistics(rec->data, n, &data_min, &data_max, &data_mean, &sigma);
    } else if (!(stats_from_reader && !changed_in_place && !mask_applied && !verbose_mode &&
                 pixel_iscale == 1.0 && pixel_offset == 0)) {
        image_statistics(rec->data, n, &data_min, &data_max, &data_mean, &sigma);
    }

    // 4: which values count as no data.
    if (!min_valid_fixed)
        min_valid_value = (data_min < 0 || data_max > 65535 || file_type == FT_HDF5 || overload_value > 65535)
                              ? -1 : 0;

    // 5-6: overflows.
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

    // 7-8: contrast, conversion, display.
    auto_contrast(rec, data_max, data_mean, changed_in_place);
    image_shown = 1;
    if (direct_pixels)
        scale_image_truecolor();
    else if (marimage.pixel_image && n > 0)
        data_to_pixel(marimage.data, marimage.pixel_image, image_width, image_height, contrast_min,
                      contrast_max, ncolors);
    if (!standalone) {
        display_image(marimage.pixel_image, image_xwindow, image_drawable, image_gc, image_width,
                      image_height, depth, pixmap_width, pixmap_height);
        draw_readout(0, 0, 0, 0.0f, -1.0f);
    }

    // 11: the header as shown and printed.
    copy_bounded(saved_header_text, HEADER_TEXT_SIZE, header_text);
    if (print_header_flag) print_header(image_file_name);

    // 13.
    if (!standalone) draw_colorscale();
    stats_from_reader = 0;
    return 0;
}

void log_scale_data(int32_t *values, size_t n)
{
    if (!values) return;
    for (size_t i = n; i-- > 0;) {
        int32_t v = values[i];
        if (v >= -1 && v <= 1)
            values[i] = 0;
        else if (v > 1)
            values[i] = static_cast<int32_t>(1000.0 * std::log(static_cast<double>(v)) + 0.5);
        else
            values[i] = -static_cast<int32_t>(1000.0 * std::log(-static_cast<double>(v)) + 0.5);
    }
}

void print_header(const char *name)
{
    // With a name it is the header of the file just read (the batch header
    // print reads without the post-load step); without one, the header of the
    // image shown.
    const char *text = name ? header_text : saved_header_text;
    if (file_type == FT_HDF5) {
        const char *listing = hdf5_header_listing();
        if (listing) {
            text = listing;
        } else if (name) {
            return;  // an HDF5 image without its listing has no header to print
        }
    }
    if (!name) {
        fprintf(stderr, "%s\n", text);
        fflush(stderr);
        return;
    }
    if (strcmp(name, last_header_name) == 0) return;
    copy_bounded(last_header_name, sizeof last_header_name, name);
    fprintf(stderr, "Begin Header for %s\n", name);
    fprintf(stderr, "%s\n", text);
    fprintf(stderr, "End Header for %s\n", name);
    fflush(stderr);
}
