#!/usr/bin/env bash
# Sequences of use of the image window on a 2048 x 2048 frame: a fit after a
# pan centres the frame and smaller scales keep it in sight; the readout is
# drawn whole after a resize.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_generated make-gui-frames.py smv2048.img || exit 1

gui_start_xvfb 24
/usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/interactive_check.py" "$GUI_WORK" 24 ||
    gui_fail "sequences of use at depth 24"
gui_finish gui_interactive
