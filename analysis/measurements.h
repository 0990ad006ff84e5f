// Measurements the Statistics window shows and prints: the statistics of a box
// of pixels and the three-point measurement (an angle, or the rotation of a
// point seen from the crystal).
#pragma once

#include <cstdint>

// Count, average, sample standard deviation, smallest and largest value of a
// box of pixels. All 0 for an empty box; the deviation is 0 for one pixel.
struct box_values {
    int64_t count;
    double average;
    double sdev;
    int32_t minimum;
    int32_t maximum;
};

// The pixels of the box_width x box_height box whose first column and row are
// (x0, y0), clipped to the image; with positive_only only the values above 0.
// Sums are exact (64-bit values, 128-bit squares), so the deviation is never
// negative under the root and large boxes of large values lose nothing.
box_values box_statistics_of(const int32_t *data, int width, int height, int64_t x0, int64_t y0, int64_t box_width,
                             int64_t box_height, bool positive_only);

// Two measured points closer than this (pixels) count as one place.
constexpr double THREE_POINT_CLOSE = 3.0;

// What three points measure. With no two points close: the angle at the
// second point between the first and the third (degrees). Otherwise the
// horizontal and vertical rotation (degrees) of the offset the points give,
// seen from the crystal at distance_mm.
struct three_point_result {
    bool is_angle;
    double angle;
    double horizontal;
    double vertical;
};

// x, y: the three points in pixels (y counted upwards); beam centre in mm.
three_point_result evaluate_three_points(const double x[3], const double y[3], double pixel_size_mm,
                                         double beam_x_mm, double beam_y_mm, double distance_mm);
