// Option flags and run state shared by every subsystem. Each is a plain global
// preset here to its start-up value; the option parser sets them from the
// command line, the windows and the socket change some while the viewer runs.
#pragma once

#include <cstddef>
#include <cstdint>

// Modes and messages.
extern int standalone;      // batch mode: no windows; text fields and message area do nothing
extern int debug_mode;      // -debug
extern int verbose_mode;    // -verbose
constexpr size_t MESSAGE_TEXT_SIZE = 2048;
extern char message_text[MESSAGE_TEXT_SIZE];  // scratch for formatting a message
extern const char *program_name;              // argv[0], prefix of "%s:" reader messages

// Raw data and format choice.
extern int raw_int, raw_long, raw_unsigned_short, raw_unsigned_char, raw_signed_char;
extern int raw_signed_short, raw_float, raw_double, raw_unsigned_int;
extern int raw_packed;      // the raw file holds packed 16-bit data (".pck")
extern int header_skip;     // -skip, bytes before raw data
extern int fuji_mode;       // -fuji
extern int force_minicbf, force_marccd, force_tiff, force_edf, force_bruker, force_numpy, force_mrc;
extern int no_own_cbf_reader;  // -no_vesk_cbf
extern int slow_cbf;           // -slow_cbf

// Value transforms and orientation.
extern double pixel_iscale;  // -iscale
extern int pixel_offset;     // -offset
extern int swap_bytes, swap_words, swap_dwords;
extern int rotate_angle;     // degrees, folded into -179..180
extern int flip_flags;       // bit 0 -flip H, bit 1 -flip V
extern int auto_rotate;      // cleared by -norotate
extern int group_count;      // files summed per load, at least 1
extern int dectris_kludge, no_dectris_kludge;

// Header values fixed by options: a fixed value is not replaced by a header's.
extern int distance_fixed, wavelength_fixed, pixel_size_fixed, two_theta_fixed;
extern int beam_center_fixed, overload_fixed, min_valid_fixed;
extern double pending_beam_x_px, pending_beam_y_px;  // -beam_center(_pixels), -1000 when none
extern int swap_beam_center;
extern int beam_flip_flags;           // -flip_beam: bit 0 mirrors the header centre's y, bit 1 its x
extern int beam_center_file_enabled;  // cleared by -no_vesk_beam_center / NO_VESK_BEAM_CENTER
extern int beam_center_in_pixels;     // Settings window shows the centre in pixels
extern int pilatus12m;

// Load sequence and display options.
extern int autoload;
extern int exit_after_load;   // -exit
extern int print_header_flag; // -printheader
extern int log_scale;         // -log
extern int no_display;        // -nodisplay
extern int border_flags;      // bit 0 window border, bit 1 rectangle around the image
extern int main_iconified;
extern int padsmooth;
extern int smooth_threshold;  // 0 never, 25, 50, 100 always
extern int smoothing_chosen;  // the smoothing was chosen by the user
extern int fit_to_window;
extern double scale_factor;
extern int show_overload, show_underload;
extern int readout_glyphs;
extern int scan_origin_px, fast_scan_px, scan_origin_mm, fast_scan_mm;
extern int mosflm_convention;
extern char spindle_horizontal, spindle_clockwise;
extern int old_genfile;
extern int smv_32bits;
extern int auto_sigma;
extern int find_peaks_mode;
extern int peaks_vsk;
extern double two_pi;
extern int cylinder_axis;     // 0 horizontal, 1 vertical
extern int bgsub_active;      // a background operation is redisplaying its own result

// HDF5 and multi-frame files.
constexpr int HDF5_DATASET_NAME_COUNT = 12;
constexpr size_t HDF5_DATASET_NAME_SIZE = 80;
extern char hdf5_dataset_names[HDF5_DATASET_NAME_COUNT][HDF5_DATASET_NAME_SIZE];
extern int dataset_from_info_list;
extern int pixel_mask_loaded;
constexpr size_t OPTION_PATH_SIZE = 1024;
extern char pixel_mask_file[OPTION_PATH_SIZE];
extern char pixel_mask_dataset[OPTION_PATH_SIZE];
extern char pixel_map_path[OPTION_PATH_SIZE];
extern int pixel_map_type;
extern int current_slab;      // 0-based first frame
extern int slab_thickness;    // frames combined
extern int total_slabs;
extern int slab_combine_sum;  // 1 sum, 0 average

// Magnify window and 3-D view settings read outside the display.
extern int magnification;     // 1..128
extern int magnify_mode;      // 1..4
extern int use_gl, gl_lines, gl_lighting, gl_smooth, gl_quad_strip_bug;
extern int use_label_pixmaps;
