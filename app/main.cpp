// vesk: an interactive viewer for X-ray area-detector diffraction images.
#include "app/startup.h"
#include "common/globals.h"

#include <cstdlib>
#include <strings.h>

int main(int argc, char **argv)
{
    program_name = argv[0];
    for (int i = 1; i < argc; i++) {
        if (strcasecmp(argv[i], "-version") == 0) {
            print_version();
            exit(0);
        }
    }
    return 0;
}
