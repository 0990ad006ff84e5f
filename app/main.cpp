// vesk: an interactive viewer for X-ray area-detector diffraction images.
#include "app/batch.h"
#include "app/startup.h"
#include "common/globals.h"
#include "common/program_end.h"
#include "common/threads.h"
#include "imagefiles/child_read.h"

#include <csignal>

#include <cstdio>

CONTEXT_ENTRY(main_thread);
int main(int argc, char **argv)
{
    // Messages go out unbuffered (the default, made explicit): see post_message.
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The reading process that keeps CBFlib and HDF5 crashes away from the
    // viewer is this program again; it serves there and never comes back.
    run_read_helper_if_asked(argc, argv);
    if (argc > 0 && argv[0]) program_name = argv[0];
    // A write beyond the file-size limit fails (and is reported, its file
    // removed) instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
    // An interrupted run leaves no half-written output behind.
    take_ending_signals();
    prescan_arguments(argc, argv);
    if (find_peaks_mode) batch_find_peaks(argc, argv);
    if (print_header_flag && standalone) batch_print_header(argc, argv);
    if (standalone) batch_convert(argc, argv);
    start_interactive(argc, argv);
}
