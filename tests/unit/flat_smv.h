// A flat unsigned 16-bit SMV frame, for tests and benchmarks that need some
// image to show and do not care what it holds.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline bool write_flat_smv(const std::string &path, int side, unsigned char fill = 0)
{
    std::string header = "{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=" +
                         std::to_string(side) + ";\nSIZE2=" + std::to_string(side) + ";\nPIXEL_SIZE=0.1;\n}\n";
    header.resize(512, ' ');
    std::vector<unsigned char> pixels(size_t(side) * side * 2, fill);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(header.data(), 1, header.size(), f) == header.size() &&
                    fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    return fclose(f) == 0 && ok;
}
