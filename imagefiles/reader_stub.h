// Placeholder for a format reader that is not built yet.
#pragma once
#include "common/globals.h"
#include <cstdio>
inline int reader_not_available(const char *name, const char *format)
{
    fprintf(stderr, "%s: cannot read %s: %s images are not supported yet\n", program_name,
            name ? name : "", format);
    return -1;
}
