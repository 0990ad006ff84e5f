// Loading a prediction or spot file and showing it over the image: the
// Predictions window's busy state, the overlay erased and redrawn, the
// "Show Predictions" toggle, and the Settings fields a ".x" trailer changes.
// The parsing itself is imagefiles/predictions.h's.
#pragma once

struct prediction_list;

// Reads a named predictions or spot file into `predictions`, choosing the
// reader by the name's ending and the first word. The number of spots, or -1
// (after "bad prediction file: %s\n").
int load_predictions(const char *path);

// Reads a ".vsk" list (PRED_LIST_VSK), a "DPS-PF" peak file (PRED_LIST_DPS)
// or a genfile (PRED_LIST_GENFILE) into list and shows it. The number of
// spots, -1 when the file cannot be opened (list unchanged), 0 when the list
// cannot be allocated.
int load_pred_list(const char *path, prediction_list *list, int kind);

// Reads a Denzo ".x" file: reflections mapped to image pixels, the spot mask
// and the trailer's wavelength, distance, beam position and ellipses, which
// become the current values. The number of reflections, or -1 for a
// malformed file.
int load_denzo_x_file(const char *path, prediction_list *list);

// Redraws the image without the overlay.
void erase_predictions();

// Posts how many spots of the list lie off the current image, if any.
void report_spots_off_image();
