#!/usr/bin/env bash
# The readout follows the pointer over the image window and is erased when the
# pointer leaves it.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_make_smv bands.img 300 200 0 1000 65535
gui_start_xvfb 24
VESK_DISPLAY_PORT=0 gui_run -socket bands.img
if id=$(gui_wait_window "Vesk - bands.img"); then
    gui_wait_log "MaxI:"
    read -r wx wy ww wh <<<"$(gui_geometry "$id")"
    # Park the pointer outside every window first, so the picture has no readout.
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
    gui_wait_still before.png "$id"

    # wait_picture REFERENCE TEST THRESHOLD SHOT: polls screenshots of the window
    # into SHOT until the count of pixels differing from REFERENCE passes TEST
    # (gt or eq) THRESHOLD; 0 when it did.
    wait_picture() {
        local reference=$1 test=$2 threshold=$3 shot=$4 diff
        _pictured() {
            gui_screenshot "$shot" "$id"
            diff=$(compare -metric AE "$reference" "$shot" null: 2>&1 | cut -d' ' -f1)
            [ "${diff%.*}" -"$test" "$threshold" ] 2>/dev/null
        }
        gui_wait_for "the picture of the readout" _pictured
    }

    # Over the middle band: the readout appears (the window's picture changes).
    xdotool mousemove "$((wx + 300))" "$((wy + 300))"
    wait_picture before.png gt 50 over.png || gui_fail "no readout drawn with the pointer over the image"

    # Another pixel: the readout changes with it.
    xdotool mousemove "$((wx + 500))" "$((wy + 300))"
    wait_picture over.png gt 10 moved.png || gui_fail "the readout did not follow the pointer"

    # Leaving the window erases it.
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
    wait_picture before.png eq 0 left.png || gui_fail "the readout stayed after the pointer left"
    gui_wm_delete "$id"
    gui_wait_exit
fi
gui_finish
