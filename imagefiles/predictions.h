// Prediction and spot files parsed into an overlay list (`predictions`,
// common/predictions.h): ".vsk" coordinate lists, "DPS-PF" peak files, Denzo
// ".x" files with their spot-shape mask, and binary genfiles. Loading a file
// and showing it is the application's (app/prediction_files.h); the outline of
// the spot mask is traced by the display (imagedisplay/spot_outline.h).
#pragma once

#include <cstdio>

struct prediction_list;

// Reader kinds of load_pred_list.
constexpr int PRED_LIST_VSK = 0;      // ".vsk": x y [value] or x y h k l, user pixels
constexpr int PRED_LIST_DPS = 1;      // "DPS-PF": header line, then y x [h k l], image pixels
constexpr int PRED_LIST_GENFILE = 2;  // binary genfile

// Values of predictions_kind after a load.
constexpr int PREDICTIONS_VSK = 1, PREDICTIONS_DPS = 2, PREDICTIONS_DENZO = 3, PREDICTIONS_GENFILE = 5,
              PREDICTIONS_SOCKET = 6;

// Largest side of a ".x" spot-shape mask; larger masks are ignored.
constexpr int SPOT_MASK_MAX_SIDE = 1024;

// Reads a ".vsk" list (kind 0), a "DPS-PF" peak file (1) or a genfile (2)
// from the open stream into list, emptied first (no mask, 7 x 7 box, no
// ellipses). The number of spots read; *whole is false when the list could
// not hold them all (0 when it could not hold the first block).
int read_pred_list(const char *path, FILE *f, prediction_list *list, int kind, bool *whole);

// A ".x" file's values after its reflections, each as the "not given" value
// when absent.
struct denzo_trailer {
    double wavelength = 0.0;
    double distance = 0.0;
    double beam_x = -10000.0, beam_y = -10000.0;  // mm
};
// The header of a ".x" file (a first line, one more after "HEADER", three
// matrix lines of exactly six numbers, one or two lines more), with the list
// emptied for the reflections. 1, or -1 for a malformed file or no memory.
int read_denzo_x_header(FILE *f, prediction_list *list);
// The reflections, mapped to image pixels of the current image, the spot mask
// after the end line 999 w h, the ellipses and the trailer's values. The
// number of reflections, or -1 for a malformed file or no memory.
int read_denzo_x_body(FILE *f, prediction_list *list, denzo_trailer *trailer);

// Fills list with the spots of the current image's frame from the open genfile.
void load_genfile(const char *path, FILE *stream, prediction_list *list);

// 1 for the old spot-record layout, 2 for the new; the stream is left where it was.
int detect_genfile_version(FILE *stream, int nspot, int nfull);

// 1 when the predictions file pred_filename belongs to the image of this
// name: the name's extension (a compression ending set aside) is neither "x"
// nor "vsk", and both base names cut at their first "." are equal; else 0.
int matches_predictions_file(const char *image_name);
// The same for the automatic predictions of a load (with -verbose it says so
// first); 0 for an empty name.
int next_pred_file(const char *image_name);

// Number of runs of non-white-space characters; -1 for a null line.
int count_words(const char *line);

// Prints a mask row by row on standard output, one digit per cell.
void print_spot_mask(const unsigned char *mask, int width, int height);
