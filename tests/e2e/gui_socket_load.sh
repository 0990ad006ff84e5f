#!/usr/bin/env bash
# Remote control under load and faults, as a beamline runs it: a burst of
# short clients, clients that stay connected, more clients than are served at
# once, a frame that cannot be read, and autoload of a file that keeps failing,
# fails slowly or is still being written. Plain Python clients; verdicts from
# standard error and the main window's title.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/socket_load_check.py" "$GUI_WORK" 24 ||
    gui_fail "remote control under load"
gui_finish gui_socket_load
