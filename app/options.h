// Command-line options and environment: the parser, its word tests and the
// option globals that no shared header declares yet. The shared option globals
// (raw types, orientation, fix flags, display choices...) live in
// common/globals.h and common/display_state.h; parse_options presets them too.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets every option global to its start-up value, reads the environment and
// the arguments, then runs the after-parse steps (version line, byte-order
// lines, pixel mask, the loader's no-name call). May end the process: usage
// texts (status 0), fatal option values (status -1).
void parse_options(int argc, char **argv);

// Only the presets and the environment, without the arguments (used by
// parse_options and by tests).
void preset_options();
void read_option_environment();

// 1 when the word holds at least one decimal digit and otherwise only "+", ",",
// "-", ".", blanks and double quotes; 0 else (also for an empty word).
int is_number_list(const char *word);
// 1 when every character is a decimal digit (an empty word counts).
int is_all_digits(const char *word);
// qsort comparison of two doubles, larger first.
int compare_double_desc(const void *a, const void *b);

// Lenient number reading, as the options read their values: the number at the
// start of the word (after blanks), the rest ignored, 0 when there is none.
// Integers saturate at the int32 range instead of overflowing.
int lenient_int(const char *word);
double lenient_double(const char *word);

// Display and drawing choices.
extern int q_axis;                 // -q: Line window x axis in q units
extern int hist_32bits;            // -hist32bits
extern int no_pixmap;              // -nopixmap
extern int no_backing_store;       // -nobs
extern int new_pixmap;             // -newpixmap
extern int old_contrast;           // -oldcontrast
extern int text_white_background;  // cleared by -itext
extern int postscript_level;       // -level1 makes it 1
extern int small_cursor;           // -small_cursor
extern int o_direct;               // -o_direct
extern int use_scandir;            // -scandir
extern int show_predictions_window;  // -ps
extern int fix_contrast;           // -fix_contrast, -contrast
extern int contrast_min_fixed, contrast_max_fixed;
extern int frame_stride;           // -stride
extern int movie_delay_usecs;      // -delay (milliseconds on the command line)
constexpr size_t FONT_NAME_SIZE = 128;
extern char image_font_name[FONT_NAME_SIZE];  // -ifont
extern char ring_font_name[FONT_NAME_SIZE];   // -rfont

// Resolution rings.
constexpr int MAX_RING_RESOLUTIONS = 32;
extern int ring_mode;              // 0 none, 1 rings, 2 rings anchored at a clicked point
extern int rings_no_labels;        // -rings_only
extern double ring_resolutions[MAX_RING_RESOLUTIONS];  // Angstrom, largest first
extern int ring_count;
extern int rings_given;

// Batch conversion.
extern int jpeg_quality;           // -jpeg_quality
extern float jpeg_scale;           // -jpeg_scale, percent of the size, in (0, 100]
extern int sa_crop_width, sa_crop_height, sa_crop_x, sa_crop_y;  // -sa_crop
extern int tiff32;                 // -tiff32

// Remote control.
extern int socket_enabled;         // -socket
extern int socket_port;            // -socket N; -1 when no port was given

// Beam centre in pixels from -beam_center(_pixels): pending_beam_x_px/_y_px
// (common/globals.h) hold it.

// Pixel mask read after parsing (-pixel_mask_file).
extern int pixel_mask_width, pixel_mask_height;
extern int32_t *pixel_mask;

// Run state preset by the parser that the windows read and change.
extern int magnify_value_autowidth;
extern int sort_alphabetical;
extern int linewidth;
extern int line_window_mode;
extern int profile_sampling;
extern int lineinterp;
extern int plotmode;
extern int spot_fields_in_pixels;
extern int spot_action;
extern int save_format;
extern int save_source;
extern int mar_packed, smv_packed;
extern int rb_mode;
extern int increment_slabs;
