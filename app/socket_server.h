// The remote-control server: listens on a TCP port for the command lines of
// app/socket_commands.h.
#pragma once

#include <X11/Intrinsic.h>

// Starts listening on the port; the widget gives the application context.
void init_display_socket(int port, Widget w);
