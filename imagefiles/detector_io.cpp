// Shared pieces of the detector-format readers.
#include "imagefiles/detector_io.h"

#include "common/globals.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "imagefiles/image_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void widen_u16_in_place(int32_t *buffer, size_t n)
{
    const uint16_t *src = reinterpret_cast<const uint16_t *>(buffer);
    for (size_t i = n; i-- > 0;) {
        uint16_t v;
        memcpy(&v, src + i, sizeof v);
        buffer[i] = v;
    }
}

