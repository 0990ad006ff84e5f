// A whole file read into a vector in one read, for fixtures and oracles
// (numpy's pixels, detector frames): an empty vector when it cannot be read.
// One read, not a character at a time, which is slow under the sanitizers on
// files of detector size.
#pragma once

#include <fstream>
#include <string>
#include <vector>

template <typename T> std::vector<T> file_contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<T> v(size_t(size) / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(v.data()), std::streamsize(v.size() * sizeof(T)));
    if (!in) v.clear();
    return v;
}
