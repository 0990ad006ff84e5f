// The remote-control server.
#include "app/callbacks.h"

#include <cstdio>

void init_display_socket(int port, Widget)
{
    fprintf(stderr, "vesk: remote control on port %d is not available yet\n", port);
    fflush(stderr);
}
