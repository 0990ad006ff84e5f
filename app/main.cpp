// vesk: an interactive viewer for X-ray area-detector diffraction images.
#include "app/batch.h"
#include "app/startup.h"
#include "common/globals.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Messages go out unbuffered (the default, made explicit): see post_message.
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (argc > 0 && argv[0]) program_name = argv[0];
    prescan_arguments(argc, argv);
    if (find_peaks_mode) batch_find_peaks(argc, argv);
    if (print_header_flag && standalone) batch_print_header(argc, argv);
    if (standalone) batch_convert(argc, argv);
    start_interactive(argc, argv);
}
