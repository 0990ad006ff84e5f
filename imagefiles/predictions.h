// Prediction and spot files.
#pragma once

// Reads a predictions or spot file as the overlay list; the number of spots
// read, or -1.
int load_predictions(const char *path);
