// Option flags and run state shared by every layer. Their start-up values are
// written in one place, the table of common/startup_values.h; the option
// parser (app/options.cpp) puts them back there before it reads the command
// line. The note beside each says who writes it after that: "options" is the
// option parser at start-up; later writers are named. The values of the modes
// are named in common/modes.h (the enum named beside each).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/current_image.h"

// Modes and messages.
extern int standalone;    // options and the pre-scan (-sa, -find_peaks); batch mode: no windows, text fields and
                          // message area do nothing
extern int debug_mode;    // options: -debug
extern int verbose_mode;  // options: -verbose
constexpr size_t MESSAGE_TEXT_SIZE = 2048;
extern char message_text[MESSAGE_TEXT_SIZE];  // anyone: scratch for formatting a message
extern const char *program_name;              // main and options: argv[0], prefix of "%s:" reader messages

// Reads of image files, counted: advanced at the start of every read and again
// when one fails, by imagefiles/dispatch.cpp alone. Work kept for the display
// of one read (imagefiles/work_ahead_hooks.h) is kept with this number, so no
// other read takes it, whatever buffer its pixels lie in.
extern unsigned long frame_reads;

// Raw data and format choice (options).
extern int raw_int, raw_long, raw_unsigned_short, raw_unsigned_char, raw_signed_char;
extern int raw_signed_short, raw_float, raw_double, raw_unsigned_int;
extern int raw_packed;   // the raw file holds packed 16-bit data (".pck"); the type detection
extern int header_skip;  // -skip, bytes before raw data
extern int fuji_mode;    // -fuji
extern int force_minicbf, force_marccd, force_tiff, force_edf, force_bruker, force_numpy, force_mrc;
extern int no_own_cbf_reader;  // -no_vesk_cbf
extern int slow_cbf;           // -slow_cbf
extern int o_direct;           // -o_direct
// mar_packed (the MAR and Denzo readers: the image is MAR345-packed) and
// smv_packed (the SMV reader: CCP4-packed) are fields of the current-image record.

// Value transforms and orientation (options).
extern double pixel_iscale;  // -iscale
extern int pixel_offset;     // -offset
extern int swap_bytes, swap_words, swap_dwords;
extern int rotate_angle;  // degrees, folded into -179..180
extern int flip_flags;    // bit 0 -flip H, bit 1 -flip V
extern int auto_rotate;   // cleared by -norotate
extern int group_count;   // files summed per load, at least 1
extern int dectris_kludge, no_dectris_kludge;

// Header values fixed by options: a fixed value is not replaced by a header's
// (imagefiles/header_values.h). Options; the Settings window's fix toggles.
extern int distance_fixed, wavelength_fixed, pixel_size_fixed, two_theta_fixed;
extern int beam_center_fixed, overload_fixed, min_valid_fixed;
extern double pending_beam_x_px,
    pending_beam_y_px;                // options: -beam_center(_pixels), -1000 when none; taken by the first load
extern int swap_beam_center;          // -swap_beam_center
extern int beam_flip_flags;           // -flip_beam: bit 0 mirrors the header centre's y, bit 1 its x
extern int beam_center_file_enabled;  // cleared by -no_vesk_beam_center / NO_VESK_BEAM_CENTER
extern int beam_center_in_pixels;     // the Settings window shows the centre in pixels; its toggles

// Load sequence and display options (options unless noted).
extern int autoload;
extern int autoload_retrying;  // app/autoload.cpp, while it reads again the counter and path that failed
                               // before: a failed read refreshes the Info window where it is, without
                               // raising it or taking the keyboard
extern int exit_after_load;    // -exit
extern int print_header_flag;  // -printheader
extern int find_peaks_mode;    // -find_peaks
extern int log_scale;          // -log
extern int no_display;         // -nodisplay
extern int border_flags;  // bit 0 window border (-noborder clears it), bit 1 rectangle around the image (-border)
extern int main_iconified;    // the main window's map and unmap handler
extern int padsmooth;         // -padsmooth; the Control window's weak-data toggle
extern int smooth_threshold;  // 0 never, 25, 50, 100 always; the Control window
extern int smoothing_chosen;  // the smoothing was chosen by the user
extern int fit_to_window;     // the zoom handlers
extern double scale_factor;   // the display: scale of the shown image
extern int show_overload, show_underload;
extern int readout_glyphs;
extern int scan_origin_px, fast_scan_px, scan_origin_mm,
    fast_scan_mm;  // -scan_origin_*, -fast_scan_*, -mosflm; a ".x" file; origins: scan_origin
extern int mosflm_convention;
extern char spindle_horizontal, spindle_clockwise;
extern int old_genfile;
extern int smv_32bits;
extern int auto_sigma;
extern int peaks_vsk;
constexpr double two_pi = 6.283185307179586;
extern int bgsub_active;  // the background window: a background operation is redisplaying its own result

// Display and drawing choices (options).
extern int q_axis;                                  // -q: Line window x axis in q units
extern int hist_32bits;                             // -hist32bits
extern int no_pixmap;                               // -nopixmap
extern int no_backing_store;                        // -nobs
extern int new_pixmap;                              // -newpixmap
extern int old_contrast;                            // -oldcontrast
extern int text_white_background;                   // cleared by -itext
extern int postscript_level;                        // -level1 makes it 1
extern int small_cursor;                            // -small_cursor
extern int use_scandir;                             // -scandir
extern int show_predictions_window;                 // -ps
extern int fix_contrast;                            // -fix_contrast, -contrast; the Settings window's fix toggle
extern int contrast_min_fixed, contrast_max_fixed;  // -contrast_min, -contrast_max
extern int frame_stride;                            // -stride
extern int movie_delay_usecs;                       // -delay (milliseconds on the command line)
constexpr size_t FONT_NAME_SIZE = 128;
extern char image_font_name[FONT_NAME_SIZE];  // -ifont
extern char ring_font_name[FONT_NAME_SIZE];   // -rfont

// Resolution rings (options; the Properties window and the keys change them).
constexpr int MAX_RING_RESOLUTIONS = 32;
extern int ring_mode;                                  // ring_display: -rings, the Properties window
extern int rings_no_labels;                            // -rings_only
extern double ring_resolutions[MAX_RING_RESOLUTIONS];  // Angstrom, largest first
extern int ring_count;
extern int rings_given;
extern double ring_anchor_x,
    ring_anchor_y;  // the image and Magnify pointer handlers: the point anchored rings pass through (image pixels)

// Batch conversion (options).
extern int jpeg_quality;                                         // -jpeg_quality
extern float jpeg_scale;                                         // -jpeg_scale, percent of the size, in (0, 100]
extern int sa_crop_width, sa_crop_height, sa_crop_x, sa_crop_y;  // -sa_crop
extern int tiff32;                                               // -tiff32

// Remote control (options).
extern int socket_enabled;  // -socket
extern int socket_port;     // -socket N; -1 when no port was given

// Window placement (the pre-scan of the arguments, before the options).
extern int no_default_win_pos;                // -no_default_win_pos
extern int win_pos_delta_x, win_pos_delta_y;  // -win_pos_delta_x N, -win_pos_delta_y N

// HDF5 and multi-frame files.
constexpr int HDF5_DATASET_NAME_COUNT = 12;
// Room for a data-set path as the HDF5 listing gives it: the Info window's pick
// and -hdf5dataset are taken whole or refused, never cut.
constexpr size_t HDF5_DATASET_NAME_SIZE = 1024;
// Slot 0: the Info window's pick; 1: -hdf5dataset; 2..11: the HDF5 reader's built-in paths.
extern char hdf5_dataset_names[HDF5_DATASET_NAME_COUNT][HDF5_DATASET_NAME_SIZE];
extern int dataset_from_info_list;  // the Info window: a load of the data set picked there is running
extern int pixel_mask_loaded;       // options: 2 while the -pixel_mask_file is read, 1 once it is
constexpr size_t OPTION_PATH_SIZE = 1024;
extern char pixel_mask_file[OPTION_PATH_SIZE];     // -pixel_mask_file
extern char pixel_mask_dataset[OPTION_PATH_SIZE];  // -pixel_mask_dataset
extern int pixel_mask_width, pixel_mask_height;    // options: the mask read at start-up
extern int32_t *pixel_mask;                        // options: its values
extern char pixel_map_path[OPTION_PATH_SIZE];      // -pixelmap
extern int pixel_map_type;                         // options: 20 for an HDF5 pixel map
// current_slab (-slab, 0-based first frame; the Load window; the HDF5 and MRC
// readers correct it), slab_thickness (-slabs, frames combined) and
// total_slabs (the readers: frames in the file) are fields of the
// current-image record (common/current_image.h).
extern int slab_combine_sum;     // -slab_combine: 1 sum, 0 average
extern int increment_slabs;      // the Load window's all-slabs toggle
extern int slab_from_end;        // the Load window's step back into a file: the next multi-frame read takes
                                 // the file's own last slab_thickness frames (the reader clears it)
extern int slabs_within_file;    // the remote "slabs": the next read lowers slab_thickness to the frames
                                 // it counts in its file (the reader clears it)
extern int frames_step_reading;  // app/load_stepping.cpp, while a step reads other frames of the file on
                                 // screen: a reader's read error of the frames goes to standard error only
                                 // (the step names the frames in the message area)

// Magnify window and 3-D view settings read outside the display (options;
// the Magnify window's controls change them).
extern int magnification;  // 1..128
extern int magnify_mode;   // magnify_view
extern int magnify_value_autowidth;
extern int use_gl, gl_lines, gl_lighting, gl_smooth, gl_quad_strip_bug;
extern int use_label_pixmaps;

// Windows and tools: presets the windows' controls start from and change.
extern int sort_alphabetical;      // the Load window's listing order
extern int linewidth;              // the Properties window: width of a line profile
extern int line_window_mode;       // the Line window: what it shows (line_window_content)
extern int profile_sampling;       // the Properties window
extern int lineinterp;             // the Properties window: interpolation
extern int plotmode;               // the Properties window: plot_style
extern int rb_mode;                // the rubber band's shape and profile: rubber_band_mode
extern int spot_fields_in_pixels;  // the Predictions window
extern int spot_action;            // the Predictions window: spot_action_code
// The Predictions window's peak search: the values last read from its fields
// by an arrow press or a search (app/predictions_callbacks.cpp).
extern int dps_nspots;
extern double dps_isigma;
extern int dps_minspacing;
extern int save_format;  // the Save window: save_format_code
extern int save_source;  // the Save window: save_source_code
// A movie runs forward or back: the Load window's stepping callbacks; while
// one runs the busy state is not shown.
extern int movie_forward_running, movie_reverse_running;

// Puts every global of the start-up table (common/startup_values.h) back to
// its start-up value.
void reset_startup_values();
