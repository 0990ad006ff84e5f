// The image window's title with the fixture's folder taken out: the frame it
// names (the title names the whole path the load was given, which differs
// from run to run).
#pragma once

#include "app/load_sequence.h"

#include <string>

inline std::string shown_title()
{
    std::string t = main_window_title;
    const size_t start = t.rfind("Vesk - ", 0) == 0 ? 7 : std::string::npos;
    const size_t end = t.find(" (", start == std::string::npos ? 0 : start);
    const size_t slash = start == std::string::npos ? std::string::npos : t.rfind('/', end);
    if (slash != std::string::npos && slash >= start) t.erase(start, slash + 1 - start);
    return t;
}
