// Prediction and spot files. Placeholder until the spot-file readers land.
#include "imagefiles/predictions.h"

int load_predictions(const char *) { return -1; }
