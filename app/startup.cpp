// Program start-up helpers.
#include "app/startup.h"
#include "common/globals.h"
#include "common/safety.h"

#include <cstdio>

void print_version()
{
    format_bounded(message_text, sizeof message_text, "Vesk Version %d.%d.%d", 1, 9, 14);
    if (debug_mode || verbose_mode)
        fprintf(stderr, "%s %s %s\n", message_text, __DATE__, __TIME__);
    else
        fprintf(stderr, "%s\n", message_text);
    fprintf(stderr, "vesk is free software: a viewer for X-ray area-detector diffraction images.\n");
    fflush(stderr);
}
