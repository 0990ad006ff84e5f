// The remote-control server, until it is built: says that it is not there.
#include "app/socket_server.h"

#include <cstdio>

void init_display_socket(int port, Widget)
{
    fprintf(stderr, "vesk: remote control on port %d is not available yet\n", port);
    fflush(stderr);
}
