// The one factor that scales every wait and time limit of the tests.
#pragma once

#include <cstdlib>

// VESK_TEST_TIMEOUT_FACTOR: a number from 1 to 1000 (1 unless set). ctest's
// limits are scaled by the same variable, so a loaded machine raises both.
inline double timeout_factor()
{
    const char *text = getenv("VESK_TEST_TIMEOUT_FACTOR");
    const double f = text ? atof(text) : 1.0;
    return f >= 1.0 && f <= 1000.0 ? f : 1.0;
}
