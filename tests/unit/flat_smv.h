// The SMV frames the tests (and benchmarks) write for the viewer to read:
// unsigned 16-bit little-endian pixels after a 512-byte header with the size
// lines and the header lines given ("KEY=value;\n" each). Tests of the SMV
// reader itself build their odd headers by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline bool write_smv_pixels(const std::string &path, int w, int h, const std::string &lines,
                             const std::vector<uint16_t> &values)
{
    std::string header =
        "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=" +
        std::to_string(w) + ";\nSIZE2=" + std::to_string(h) + ";\n" + lines + "}\f\n";
    if (header.size() > 512 || values.size() != size_t(w) * size_t(h)) return false;
    header.resize(512, ' ');
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(header.data(), 1, header.size(), f) == header.size() &&
                    fwrite(values.data(), 2, values.size(), f) == values.size();
    return fclose(f) == 0 && ok;
}

// Pixel (x, y) holds value(x, y).
template <typename F>
bool write_smv_frame(const std::string &path, int w, int h, const std::string &lines, F value)
{
    std::vector<uint16_t> values(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) values[size_t(y) * size_t(w) + size_t(x)] = uint16_t(value(x, y));
    return write_smv_pixels(path, w, h, lines, values);
}

// A square frame for tests that need some image to show and do not care what
// it holds: every byte of the pixels is `fill`.
inline bool write_flat_smv(const std::string &path, int side, unsigned char fill = 0)
{
    return write_smv_pixels(path, side, side, "PIXEL_SIZE=0.1;\n",
                            std::vector<uint16_t>(size_t(side) * size_t(side), uint16_t(fill * 0x101)));
}
