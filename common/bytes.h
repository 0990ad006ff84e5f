// Values read out of byte buffers (file headers, records) in the host's order,
// which is little-endian: without alignment demands and without aliasing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T> inline T load_le(const unsigned char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline int16_t get_i16(const unsigned char *b, size_t offset) { return load_le<int16_t>(b + offset); }
inline int32_t get_i32(const unsigned char *b, size_t offset) { return load_le<int32_t>(b + offset); }
inline float get_f32(const unsigned char *b, size_t offset) { return load_le<float>(b + offset); }
