// The spot overlay list and the spot types defined over the socket.
#pragma once

#include <cstddef>

struct prediction {
    float x, y;  // image pixels; -9999 marks a removed spot
    int h, k, l;
    int type;
    float value;
};

struct prediction_list {
    float spot_ellipse_a, spot_ellipse_b;  // spot ellipse (image pixels)
    float bg_ellipse_a, bg_ellipse_b;      // background ellipse
    int box_x, box_y;                      // spot box
    unsigned char *shape_mask;             // spot shape mask (box_x * box_y), may be null
    int count;
    int capacity;  // grows by PREDICTION_GROWTH
    prediction *items;
    float spot_ellipse_c, bg_ellipse_c;  // third ellipse parameter of a ".x" file
};

constexpr int PREDICTION_GROWTH = 1024;

// Room for one more spot at items[count], the list grown by PREDICTION_GROWTH
// when full; false (the list as it was) when it cannot grow.
bool prediction_list_room(prediction_list *list);

// The overlay list and its state: filled by loading a prediction or spot file
// (app/prediction_files.cpp), by the peak search's peak file and by the socket;
// shown by the display and the Predictions window's toggle.
extern prediction_list predictions;
extern int predictions_kind;  // where the list came from
extern int predictions_loaded;
extern int predictions_shown;
extern int auto_predictions;  // the load sequence: a load is reloading its prediction file
constexpr size_t PRED_FILENAME_SIZE = 1024;
extern char pred_filename[PRED_FILENAME_SIZE];  // the options, then every predictions load

struct spot_type {
    unsigned long pixel;  // colour cell
    float radius;         // image pixels
};
constexpr int SPOT_TYPE_COUNT = 256;
extern spot_type spot_types[SPOT_TYPE_COUNT];  // the socket's spot-type commands
