// Shared helpers called across subsystems. Each is defined in the file of the
// subsystem that owns it (named beside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Owns what malloc gave (std::unique_ptr<T, free_deleter>).
struct free_deleter {
    void operator()(void *p) const { free(p); }
};

struct image_record;

// Messages (common/window_hooks.cpp). Standard error carries every message
// of the program and stays unbuffered, as the C library opens it (main says so
// once more; nothing sets a buffer on it): a line is out before the next step
// runs, in order with the others and also when the process then dies, without
// a flush of its own.
// post_message writes the text and a newline there and, outside batch mode, in
// the Control window's message area; it and repeat_in_message_area are the
// only ways into that area. Both say the text with every control character
// but its line breaks escaped (said_lines, common/strings.h).
void post_message(const char *text);
// The message area alone, for a text already on standard error (a reason said
// where it was found, shown once its read has failed).
void repeat_in_message_area(const char *text);
// post_message of a printf format. The text, cut at MESSAGE_TEXT_SIZE - 1
// bytes (between characters), is also left in message_text.
void post_formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Coordinates (common/coords.cpp).
void pixel_to_mm(double x, double y, double *x_mm, double *y_mm);
// The same in a width x height image that is not yet the current one (a
// reader placing its header's centre).
void pixel_to_mm_sized(int width, int height, double x, double y, double *x_mm, double *y_mm);
void mm_to_pixel(double x_mm, double y_mm, double *x, double *y);
void pixel_to_user_pixel(double x, double y, double *ux, double *uy);
void user_pixel_to_pixel(double ux, double uy, double *x, double *y);

// Geometry: resolution_at in analysis/statistics.cpp, the others in common/coords.cpp.
double resolution_at(double dx, double dy);
double deg_to_rad(double degrees);
double vec_length(double a, double b);

// Buffers; lengths in bytes, words = length / word size (imagefiles/byteswap.cpp).
void swab16_buffer(void *buffer, size_t bytes);
void swab32_buffer(void *buffer, size_t bytes);
void swab32_words(void *buffer, size_t bytes);
void swap_halfwords32_buffer(void *buffer, size_t bytes);
void swap_words64_buffer(void *buffer, size_t bytes);
void swap_halfwords32(void *word);
void reverse_bit_order(void *buffer, size_t bytes);
extern "C" int is_big_endian();

// Sorting (common/sorting.cpp), boxes (imagedisplay/zoom.cpp).
void sort_elements(void *array, size_t count, size_t element_size, int (*compare)(const void *, const void *));
void extract_box(const int32_t *src, int src_width, int src_height, int32_t *dst, int box_width, int box_height,
                 int box_x, int box_y);
