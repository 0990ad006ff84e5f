// Safe building blocks for everything sized or filled from outside input:
// files, options and the socket.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Largest image the viewer accepts: 2^28 pixels (1 GiB of 32-bit values). Far
// above any detector, far below what a 32-bit index or the machine can hold.
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 28;

// Width x height as a pixel count when both are at least 1 and the product is
// at most MAX_IMAGE_PIXELS; otherwise false and *count untouched.
bool checked_pixel_count(int64_t width, int64_t height, size_t *count);

// Same rule for a count of elements: n × element_size bytes must not overflow
// and n must be in 1..MAX_IMAGE_PIXELS. Returns the byte count or 0 when refused.
size_t checked_bytes(int64_t n, size_t element_size);

// Saturating conversions: NaN gives 0, values beyond the range give the nearest
// bound; otherwise truncation toward zero (or rounding for the _round forms).
int32_t saturate_to_int32(double v);
int32_t saturate_round_to_int32(double v);  // nearest, halves away from zero
int64_t saturate_to_int64(double v);

// Copies src into dst[cap] with a terminating zero, cutting what does not fit.
// Returns the length written.
size_t copy_bounded(char *dst, size_t cap, const char *src);
// Appends src to the zero-terminated dst[cap], cutting what does not fit.
size_t append_bounded(char *dst, size_t cap, const char *src);
// snprintf into dst[cap]; never overflows, always terminates. Returns the length written.
size_t format_bounded(char *dst, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
size_t vformat_bounded(char *dst, size_t cap, const char *fmt, va_list ap);
// printf into a std::string.
std::string string_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
