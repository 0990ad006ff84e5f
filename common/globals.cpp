// Definitions, with start-up values, of the shared records and globals.
#include "common/globals.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/image_record.h"
#include "common/predictions.h"

// Image store.
image_record marimage;
image_record mar2;
image_record bg_image;

int image_width = 0, image_height = 0;
double crystal_distance = 0.0;
double wavelength = 0.0;
double pixel_size = 0.0;
double beam_x_px = -1.0, beam_y_px = -1.0;
double beam_x_mm = 0.0, beam_y_mm = 0.0;
double two_theta = 0.0;
int overload_value = 65000;
int underload_value = -1;
int header_overload_value = 0;
double osc_start = 0.0, osc_end = 0.0, osc_range = 0.0;
int data_min = 0, data_max = 0;
float data_mean = 0.0f;
int min_valid_value = 0;
char header_text[HEADER_TEXT_SIZE];
char saved_header_text[HEADER_TEXT_SIZE];
int beam_center_known = 0;
char image_file_name[IMAGE_NAME_SIZE];
char last_header_name[IMAGE_NAME_SIZE];
int loaded_before = 0;
int stats_from_reader = 0;
int overflow_spots = 0;
int image_shown = 0;
int file_type = FT_UNKNOWN;
int32_t *loaded_data = nullptr;

// Modes and messages.
int standalone = 0;
int debug_mode = 0;
int verbose_mode = 0;
char message_text[MESSAGE_TEXT_SIZE];
const char *program_name = "vesk";

// Raw data and format choice.
int raw_int = 0, raw_long = 0, raw_unsigned_short = 0, raw_unsigned_char = 0, raw_signed_char = 0;
int raw_signed_short = 0, raw_float = 0, raw_double = 0, raw_unsigned_int = 0;
int raw_packed = 0;
int header_skip = 0;
int fuji_mode = 0;
int force_minicbf = 0, force_marccd = 0, force_tiff = 0, force_edf = 0, force_bruker = 0;
int force_numpy = 0, force_mrc = 0;
int no_own_cbf_reader = 0;
int slow_cbf = 0;

// Value transforms and orientation.
double pixel_iscale = 1.0;
int pixel_offset = 0;
int swap_bytes = 0, swap_words = 0, swap_dwords = 0;
int rotate_angle = 0;
int flip_flags = 0;
int auto_rotate = 1;
int group_count = 1;
int dectris_kludge = 0, no_dectris_kludge = 0;

// Fixed header values.
int distance_fixed = 0, wavelength_fixed = 0, pixel_size_fixed = 0, two_theta_fixed = 0;
int beam_center_fixed = 0, overload_fixed = 0, min_valid_fixed = 0;
double pending_beam_x_px = -1000.0, pending_beam_y_px = -1000.0;
int swap_beam_center = 0;
int beam_flip_flags = 0;
int beam_center_file_enabled = 1;
int beam_center_in_pixels = 1;
int pilatus12m = 0;

// Load sequence and display options.
int autoload = 0;
int exit_after_load = 0;
int print_header_flag = 0;
int log_scale = 0;
int no_display = 0;
int border_flags = 1;
int main_iconified = 0;
int padsmooth = 0;
int smooth_threshold = 50;
int smoothing_chosen = 0;
int fit_to_window = 1;
double scale_factor = 1.0;
int show_overload = 1, show_underload = 0;
int readout_glyphs = 1;
int scan_origin_px = 1, fast_scan_px = 1, scan_origin_mm = 3, fast_scan_mm = 1;
int mosflm_convention = 0;
char spindle_horizontal = 1, spindle_clockwise = 1;
int old_genfile = 0;
int smv_32bits = 0;
int auto_sigma = 0;
int find_peaks_mode = 0;
int peaks_vsk = 0;
// Valid from the start, so that batch modes that never initialise a display get it too.
double two_pi = 6.283185307179586;
int cylinder_axis = 0;
int bgsub_active = 0;

// HDF5 and multi-frame files.
char hdf5_dataset_names[HDF5_DATASET_NAME_COUNT][HDF5_DATASET_NAME_SIZE];
int dataset_from_info_list = 0;
int pixel_mask_loaded = 0;
char pixel_mask_file[OPTION_PATH_SIZE];
char pixel_mask_dataset[OPTION_PATH_SIZE] = "/entry/instrument/detector/detectorSpecific/pixel_mask";
char pixel_map_path[OPTION_PATH_SIZE];
int pixel_map_type = 0;
int current_slab = 0;
int slab_thickness = 1;
int total_slabs = 0;
int slab_combine_sum = 1;

// Magnify and 3-D view.
int magnification = 8;
int magnify_mode = 3;
int use_gl = 0, gl_lines = 0, gl_lighting = 0, gl_smooth = 0, gl_quad_strip_bug = 1;
int use_label_pixmaps = 1;

// Predictions and spot types.
prediction_list predictions;
int predictions_kind = 0;
int predictions_loaded = 0;
int predictions_shown = 0;
int auto_predictions = 0;
char pred_filename[PRED_FILENAME_SIZE];
spot_type spot_types[SPOT_TYPE_COUNT];

// Display and colour state.
Display *display = nullptr;
Visual *visual = nullptr;
Visual *default_visual = nullptr;
XVisualInfo visual_info;
int visual_class = -1;
long visual_id = 0;
int depth = 8, default_depth = 8;
Colormap colormap = 0;
int private_colormap = 0;
int bytes_per_pixel = 1;
int direct_pixels = 0;
unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
int red_shift = 0, green_shift = 0, blue_shift = 0;
int swap_pixel_bytes = 0;
XColor colors[MAX_COLORS + 1];
unsigned long pixels[MAX_COLORS];
int ncolors = 64;
int color_scheme = 1;
int invert_colors = 0;
double ramp_alpha = 1.3, ramp_power = 1.0;
double ramp_red[MAX_COLORS], ramp_green[MAX_COLORS], ramp_blue[MAX_COLORS];
unsigned long overload_pixel = 0, underload_pixel = 0;
int contrast_min = CONTRAST_AUTO, contrast_max = CONTRAST_AUTO;
double hist_offset = 0.0, hist_factor = 1.0;
int32_t image_histogram[HIST_BINS];
double saved_hist_offset = 0.0, saved_hist_factor = 1.0;

static const char *const type_names[FT_COUNT] = {
    "Binary Unsigned Short", "Binary Signed Int", "Mar", "SMV", "RAXIS2", "RAXIS4",
    "UNKNOWN", "Binary Unsigned Char", "Binary Signed Short", "MARCCD", "CBF",
    "Binary Signed Long", "EDF", "BRUKER", "Binary Float", "Binary Double", "NUMPY",
    "Binary Signed Char", "Binary Unsigned Int", "MINICBF", "HDF5", "TIFF", "MRC"};

const char *file_type_name(int code)
{
    if (code < 0 || code >= FT_COUNT) return "UNKNOWN";
    return type_names[code];
}
