// Definitions of the shared records and globals. The start-up values of the
// options and of the run state the option parser resets come from the table
// in common/startup_values.h; the rest start as defined here.
#include "common/globals.h"

#include "common/display_state.h"
#include "common/file_types.h"
#include "common/frame_request.h"
#include "common/image_record.h"
#include "common/modes.h"
#include "common/predictions.h"
#include "common/safety.h"

// The rows of the start-up table as definitions.
#define STARTUP(type, name, value) type name = value;
#define STARTUP_TEXT(name, size, text) char name[size] = text;
#define STARTUP_SLOT(lvalue, text)
#include "common/startup_values.h"
#undef STARTUP
#undef STARTUP_TEXT
#undef STARTUP_SLOT

current_image_record current_image;
unsigned long frame_reads = 0;

void reset_startup_values()
{
    // The record's own start (its member initialisers), then the table's rows.
    current_image = current_image_record();
    requested_frames = frame_request();
#define STARTUP(type, name, value) name = value;
#define STARTUP_TEXT(name, size, text) copy_bounded(name, sizeof name, text);
#define STARTUP_SLOT(lvalue, text) copy_bounded(lvalue, sizeof lvalue, text);
#include "common/startup_values.h"
#undef STARTUP
#undef STARTUP_TEXT
#undef STARTUP_SLOT
}

// Image store.
image_record marimage;
image_record mar2;
image_record bg_image;

char header_text[HEADER_TEXT_SIZE];
char saved_header_text[HEADER_TEXT_SIZE];
int loaded_before = 0;
int overflow_spots = 0;

// Messages.
char message_text[MESSAGE_TEXT_SIZE];
const char *program_name = "vesk";

// Run state the windows and readers keep.
int readout_glyphs = 1;
int bgsub_active = 0;
char hdf5_dataset_names[HDF5_DATASET_NAME_COUNT][HDF5_DATASET_NAME_SIZE];
int pixel_mask_width = 0, pixel_mask_height = 0;
int32_t *pixel_mask = nullptr;
double ring_resolutions[MAX_RING_RESOLUTIONS];
int no_default_win_pos = 0;
int win_pos_delta_x = 0, win_pos_delta_y = 0;

// Predictions and spot types.
prediction_list predictions;
int predictions_kind = 0;
int auto_predictions = 0;
spot_type spot_types[SPOT_TYPE_COUNT];

// Display and colour state.
Display *display = nullptr;
Visual *visual = nullptr;
Visual *default_visual = nullptr;
XVisualInfo visual_info;
int depth = 8, default_depth = 8;
Colormap colormap = 0;
int bytes_per_pixel = 1;
int direct_pixels = 0;
unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
int red_shift = 0, green_shift = 0, blue_shift = 0;
int swap_pixel_bytes = 0;
XColor colors[MAX_COLORS + 1];
unsigned long pixels[MAX_COLORS];
double ramp_red[MAX_COLORS], ramp_green[MAX_COLORS], ramp_blue[MAX_COLORS];
unsigned long overload_pixel = 0, underload_pixel = 0;
int32_t mag_histogram[HIST_BINS];
double mag_hist_offset = 0.0, mag_hist_factor = 1.0;
Widget image_drawingArea = nullptr;
Window line_xwindow = 0, colorscale_window = 0;
GC line_gc = nullptr;
XFontStruct *line_font = nullptr;
int line_window_width = 0, line_window_height = 0;
int vscale_press_y = NO_VSCALE_DRAG, vscale_drag_y = 0;
Window magnify_xwindow = 0;
GC magnify_gc = nullptr;
Pixmap magnify_pixmap = 0;
Drawable magnify_drawable = 0;
unsigned char *magnify_buffer = nullptr;

// clang-format off
static const char *const type_names[FT_COUNT] = {
    "Binary Unsigned Short", "Binary Signed Int", "Mar", "SMV", "RAXIS2", "RAXIS4",
    "UNKNOWN", "Binary Unsigned Char", "Binary Signed Short", "MARCCD", "CBF",
    "Binary Signed Long", "EDF", "BRUKER", "Binary Float", "Binary Double", "NUMPY",
    "Binary Signed Char", "Binary Unsigned Int", "MINICBF", "HDF5", "TIFF", "MRC"};
// clang-format on

const char *file_type_name(int code)
{
    if (code < 0 || code >= FT_COUNT) return "UNKNOWN";
    return type_names[code];
}
