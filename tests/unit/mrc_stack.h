// A little-endian MRC stack for the tests that step through the frames of
// one file: nz sections of 6 x 4 signed 16-bit values, section k holding
// 10 * (k + 1).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::string mrc_stack_bytes(int nz)
{
    std::vector<unsigned char> h(1024, 0);
    const int32_t words[4] = {6, 4, nz, 1};
    memcpy(h.data(), words, sizeof words);
    memcpy(h.data() + 208, "MAP ", 4);
    const unsigned char stamp[4] = {0x44, 0x44, 0, 0};
    memcpy(h.data() + 212, stamp, 4);
    std::string bytes(reinterpret_cast<const char *>(h.data()), h.size());
    for (int k = 0; k < nz; k++) {
        std::vector<int16_t> section(24, int16_t(10 * (k + 1)));
        bytes.append(reinterpret_cast<const char *>(section.data()), section.size() * 2);
    }
    return bytes;
}
