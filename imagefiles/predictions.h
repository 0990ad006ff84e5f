// Prediction and spot files: the readers that fill the overlay list
// `predictions` (common/predictions.h) from ".vsk" coordinate lists, "DPS-PF"
// peak files, Denzo ".x" files with their spot-shape mask, and binary genfiles;
// and the outline tracer that turns the spot mask into line segments.
#pragma once

#include <cstdio>
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>  // XSegment: four signed 16-bit ends of one outline step

struct prediction_list;

// Reader kinds of load_pred_list.
constexpr int PRED_LIST_VSK = 0;     // ".vsk": x y [value] or x y h k l, user pixels
constexpr int PRED_LIST_DPS = 1;     // "DPS-PF": header line, then y x [h k l], image pixels
constexpr int PRED_LIST_GENFILE = 2; // binary genfile

// Values of predictions_kind after a load.
constexpr int PREDICTIONS_VSK = 1, PREDICTIONS_DPS = 2, PREDICTIONS_DENZO = 3, PREDICTIONS_GENFILE = 5,
              PREDICTIONS_SOCKET = 6;

// Largest side of a ".x" spot-shape mask; larger masks are ignored.
constexpr int SPOT_MASK_MAX_SIDE = 1024;
// Segments trace_spot_outline may write: the caller's array holds this many.
constexpr int OUTLINE_MAX_SEGMENTS = 1002;

// Reads a named predictions or spot file into `predictions`, choosing the
// reader by the name's ending and the first word. The number of spots, or -1
// (after "bad prediction file: %s\n").
int load_predictions(const char *path);

// Reads a ".vsk" list (kind 0), a "DPS-PF" peak file (1) or a genfile (2) into
// list. The number of spots, -1 when the file cannot be opened (list
// unchanged), 0 when the list cannot be allocated.
int load_pred_list(const char *path, prediction_list *list, int kind);

// Reads a Denzo ".x" file: reflections mapped to image pixels, the spot mask
// and the trailer's wavelength, distance, beam position and ellipses. The
// number of reflections, or -1 for a malformed file.
int load_denzo_x_file(const char *path, prediction_list *list);

// Fills list with the spots of the current image's frame from the open genfile.
void load_genfile(const char *path, FILE *stream, prediction_list *list);

// 1 for the old spot-record layout, 2 for the new; the stream is left where it was.
int detect_genfile_version(FILE *stream, int nspot, int nfull);

// 1 when the predictions file should follow the image series (the image's
// name reduces to the same base name as pred_filename), else 0.
int next_pred_file(const char *image_name);

// Number of runs of non-white-space characters; -1 for a null line.
int count_words(const char *line);

// Redraws the image without the overlay.
void erase_predictions();

// Prints a mask row by row on standard output, one digit per cell.
void print_spot_mask(const unsigned char *mask, int width, int height);

// Outline of the mask cells equal to value, as unit steps in corner
// coordinates (corner (x, y) is the top-left corner of cell (x, y)); masks of
// at most 128 x 128 cells are traced with their rows and columns filled in.
// Writes at most OUTLINE_MAX_SEGMENTS segments; returns their number.
int trace_spot_outline(const unsigned char *mask, int width, int height, XSegment *segments, int value);

// One step of the tracer from corner (*x, *y), having come from (*px, *py)
// (equal at the start: taken as a move to the right).
void outline_step(int *x, int *y, int *px, int *py, const unsigned char *mask, int width, int height,
                  int value);

// The Predictions window's "Show Predictions" switch, handed over by the window builder.
void set_show_predictions_toggle(Widget toggle);
