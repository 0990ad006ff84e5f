// Names for the modes and sentinel values that the windows, the handlers and
// the display compare. The globals themselves stay plain ints (options, the
// socket and the toggles' userData set them from numbers); these are the
// numbers they hold.
#pragma once

// rb_mode: what a button-1 drag draws in the image and Magnify windows and
// which profile its release plots.
enum rubber_band_mode : int {
    RB_CIRCLE_THROUGH_PRESS = 0,  // a circle through the press point, its centre following the pointer (azimuthal)
    RB_CIRCLE_ABOUT_PRESS = 1,    // a circle about the press point (azimuthal)
    RB_RADIAL = 3,                // a circle about the press point (radial profile)
    RB_LINE = 4,                  // a line (line profile); the start-up mode
};

// line_window_mode: what the Line window shows.
enum line_window_content : int {
    LINE_IMAGE_HISTOGRAM = 0,
    LINE_MAGNIFY_HISTOGRAM = 1,
    LINE_IMAGE_PROFILE = 2,    // a profile drawn in the image window
    LINE_MAGNIFY_PROFILE = 3,  // a profile drawn in the Magnify window
};

// plotmode: how a profile or histogram curve is drawn. PLOT_READOUT, passed in
// its place, writes the plot coordinates under a window point instead.
enum plot_style : int {
    PLOT_JOINED = 0,  // a line through the points
    PLOT_DOTS = 1,    // a small mark at each point
    PLOT_STEPS = 2,   // a step outline; the start-up style
    PLOT_READOUT = 3,
};

// lineinterp: sampling between pixels along a profile.
enum interpolation : int {
    INTERP_NONE = 0,
    INTERP_BILINEAR = 1,
    INTERP_SPLINE = 2,
};

// color_scheme: the colour table.
enum colour_scheme : int {
    SCHEME_HEAT = 0,
    SCHEME_GRAY = 1,
    SCHEME_RAINBOW = 2,
};

// scan_origin_px, scan_origin_mm: the corner where the user's axes start.
enum scan_origin : int {
    ORIGIN_UPPER_LEFT = 1,
    ORIGIN_UPPER_RIGHT = 2,
    ORIGIN_LOWER_LEFT = 3,
    ORIGIN_LOWER_RIGHT = 4,
};

// Position arguments of the profile plots: recompute the last profile with the
// present settings, redraw it as computed, or make a finished vertical-scale
// drag the base scale.
enum plot_redraw : int {
    PLOT_RECOMPUTE = -1000,
    PLOT_REDRAW = -2000,
    PLOT_FIX_SCALE = -1234,
};

// draw_histogram: -1 as the last bin keeps the plotted range (and -1 as a
// marker position gives no marker); the mode HISTOGRAM_FULL_REDRAW clears and
// redraws everything, HISTOGRAM_UPDATE redraws markers and cursor over the
// plot, HISTOGRAM_FIX_SCALE makes a finished vertical-scale drag the base.
enum histogram_redraw : int {
    HISTOGRAM_LAST_RANGE = -1,
    HISTOGRAM_NO_MARKER = -1,
    HISTOGRAM_FULL_REDRAW = -1000,
    HISTOGRAM_UPDATE = 1000,
    HISTOGRAM_FIX_SCALE = 1234,
};

// The rubber bands' mode argument: forget the remembered shape (the next
// erase draws nothing), act on the remembered shape (erase it with draw 0,
// draw it again with draw 1, following a change of scale or position), or draw
// a new shape and remember it.
enum band_mode : int {
    BAND_FORGET = 3,
    BAND_REMEMBERED = 4,
    BAND_NEW = 5,
};

// Position arguments of draw_magnify: keep the present centre, move it by
// (dx, dy) image pixels from where the last drag began, or note the present
// centre as the start of the next drag without drawing.
enum magnify_redraw : int {
    MAGNIFY_KEEP_CENTRE = -1000,
    MAGNIFY_MOVE_BY = -3000,
    MAGNIFY_MARK_DRAG = -4000,
};

// magnify_mode: what the Magnify window shows.
enum magnify_view : int {
    MAGNIFY_PIXELS = 1,         // zoomed pixels
    MAGNIFY_VALUES = 2,         // a table of the pixel values
    MAGNIFY_PIXELS_VALUES = 3,  // zoomed pixels with their values written in; the start-up mode
    MAGNIFY_3D = 4,             // a 3-D view of the region
};

// Indices of the interface font table (font_lists, font_structs) by use.
enum font_role : int {
    FONT_LABEL = 0,         // labels, buttons, toggles, menu entries (bold)
    FONT_LABEL_LARGE = 1,   // a larger bold face
    FONT_FIELD = 2,         // text fields, texts and lists (medium)
    FONT_NUMBERS = 3,       // fixed-width bold, 12 point: numbers over the image
    FONT_MONO_BOLD_14 = 4,  // fixed-width bold, 14 point
    FONT_IMAGE_TEXT = 5,    // text over the image unless -ifont names one
    FONT_MONO_8 = 6,        // fixed-width medium, 8 point
    FONT_MONO_10 = 7,       // fixed-width medium, 10 point
    FONT_LONG_TEXT = 8,     // fixed-width medium, 12 point: long texts and the Line window
    FONT_VALUES = 9,        // the Magnify window's pixel values
    FONT_VALUES_BOLD = 10,
    FONT_DIGITS = 11,  // fixed-width bold, 14 point: digits over the image
    FONT_ROLE_COUNT = 12,
};

// save_format and save_source: the Save window's choices.
enum save_format_code : int {
    SAVE_ASCII = 0,
    SAVE_SMV = 1,
    SAVE_POSTSCRIPT = 2,  // the start-up format
    SAVE_TIFF = 3,
    SAVE_JPEG = 4,
};
enum save_source_code : int {
    SAVE_FROM_IMAGE = 0,
    SAVE_FROM_MAGNIFY = 1,
    SAVE_FROM_LINE = 2,
};

// spot_action: what a click on a spot does.
enum spot_action_code : int {
    SPOT_ADD = 1,
    SPOT_REMOVE = 2,
    SPOT_INFO = 3,  // the start-up action
};

// ring_mode: the resolution rings.
enum ring_display : int {
    RINGS_OFF = 0,
    RINGS_ON = 1,
    RINGS_ANCHORED = 2,  // rings about a clicked point
};

// cylinder_axis: the direction of two-theta.
enum cylinder_direction : int {
    CYLINDER_HORIZONTAL = 0,
    CYLINDER_VERTICAL = 1,
};

// contrast_min, contrast_max: the window is chosen from the histogram.
constexpr int CONTRAST_AUTO = -9999;

// x and y of a spot-list item that was removed by hand.
constexpr float SPOT_REMOVED = -9999.0f;

// vscale_press_y: no vertical-scale drag is in progress in the Line window.
constexpr int NO_VSCALE_DRAG = -9999;

// beam_x_mm, beam_y_mm: the centre is not known in mm.
constexpr double BEAM_MM_UNKNOWN = -9999.0;

// pending_beam_x_px, pending_beam_y_px: no centre was given by an option.
constexpr double NO_PENDING_BEAM = -1000.0;
