#!/usr/bin/env bash
# Remote control as beamline software uses it: a plain Python client sends
# every command and checks what it changed (titles, windows, pixels, files,
# standard error, the exit status); hostile input, a second client and a
# flood of 20,000 commands leave the viewer running and lose nothing. On a
# 24-bit screen all commands, on an 8-bit screen those that depend on colours.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_generated make-gui-frames.py pilatus6m.cbf small.img || exit 1

for depth in 24 8; do
    gui_start_xvfb "$depth"
    echo "== depth $depth"
    /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/socket_check.py" "$GUI_WORK" "$depth" ||
        gui_fail "remote control at depth $depth"
done
gui_finish gui_socket
