/*
 * Guards sizes, number conversions and text buffers against values that do not fit. Size checks
 * refuse by returning false or 0, conversions clamp to the nearest bound, and text functions cut.
 * The append goes through the bounded copy and the variadic formatter through its va_list form, so
 * each cutting rule is kept in one place.
 */
#include "common/safety.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

bool checked_pixel_count(int64_t width, int64_t height, size_t *count)
{
    if (width < 1 || height < 1) return false;
    // Each side is bounded before multiplying; 2^28 by 2 passes here and is refused by the product
    // test.
    if (width > MAX_IMAGE_PIXELS || height > MAX_IMAGE_PIXELS) return false;
    int64_t n = width * height;  // both <= 2^28: no overflow in 64 bits
    if (n > MAX_IMAGE_PIXELS) return false;
    *count = static_cast<size_t>(n);
    return true;
}

size_t checked_bytes(int64_t n, size_t element_size)
{
    // With at most 64 bytes per element the product stays within 2^34.
    if (n < 1 || n > MAX_IMAGE_PIXELS || element_size == 0 || element_size > 64) return 0;
    return static_cast<size_t>(n) * element_size;
}

int32_t saturate_to_int32(double v)
{
    if (std::isnan(v)) return 0;
    // Casting a double outside the int range is undefined, so both bounds are tested first.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t saturate_round_to_int32(double v)
{
    if (std::isnan(v)) return 0;
    return saturate_to_int32(std::round(v));
}

int64_t saturate_to_int64(double v)
{
    if (std::isnan(v)) return 0;
    // As a double this literal rounds up to 2^63, the first value that does not fit, hence >=.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

size_t copy_bounded(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0) return 0;
    if (!src) src = "";
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

size_t append_bounded(char *dst, size_t cap, const char *src)
{
    if (!dst || cap == 0) return 0;
    size_t len = strnlen(dst, cap);
    if (len >= cap) {  // not terminated: terminate at the end
        dst[cap - 1] = '\0';
        return cap - 1;
    }
    return len + copy_bounded(dst + len, cap - len, src);
}

size_t vformat_bounded(char *dst, size_t cap, const char *fmt, va_list ap)
{
    if (!dst || cap == 0) return 0;
    int n = vsnprintf(dst, cap, fmt, ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf returns the uncut length: 12 characters into cap 8 report 7.
    return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

size_t format_bounded(char *dst, size_t cap, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    size_t n = vformat_bounded(dst, cap, fmt, ap);
    va_end(ap);
    return n;
}

std::string string_printf(const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    // The measuring pass consumes ap, so the writing pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}
