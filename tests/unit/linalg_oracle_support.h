// Runs scripts/linalg_oracle.py on a case list written by a test and reads
// back what it computed (scipy and numpy as the independent oracle).
#pragma once

#include "load_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace oracle {

inline bool python_available() { return access("/usr/bin/python3", X_OK) == 0; }

// Runs the oracle on the given case lines; true when it exited with 0.
inline bool run(const loadtest::scratch_dir &dir, const std::string &cases)
{
    std::string list = dir.file("cases.txt");
    std::ofstream(list) << cases;
    std::string cmd = std::string("/usr/bin/python3 ") + VESK_SOURCE_DIR + "/scripts/linalg_oracle.py " + list;
    return system(cmd.c_str()) == 0;
}

template <typename T> std::vector<T> read(const std::string &path)
{
    std::vector<unsigned char> bytes = loadtest::read_bytes(path);
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

}  // namespace oracle
