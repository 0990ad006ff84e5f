// Little-endian MRC files for the tests: a header of any size, and a stack
// to step through the frames of one file: nz sections of 6 x 4 signed
// 16-bit values, section k holding base + 10 * (k + 1).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The 1024-byte header of a little-endian MRC file of nz sections of
// nx x ny signed 16-bit values.
inline std::string mrc_header_bytes(int nx, int ny, int nz)
{
    std::vector<unsigned char> h(1024, 0);
    const int32_t words[4] = {nx, ny, nz, 1};
    memcpy(h.data(), words, sizeof words);
    memcpy(h.data() + 208, "MAP ", 4);
    const unsigned char stamp[4] = {0x44, 0x44, 0, 0};
    memcpy(h.data() + 212, stamp, 4);
    return std::string(reinterpret_cast<const char *>(h.data()), h.size());
}

inline std::string mrc_stack_bytes(int nz, int base = 0)
{
    std::string bytes = mrc_header_bytes(6, 4, nz);
    for (int k = 0; k < nz; k++) {
        std::vector<int16_t> section(24, int16_t(base + 10 * (k + 1)));
        bytes.append(reinterpret_cast<const char *>(section.data()), section.size() * 2);
    }
    return bytes;
}
