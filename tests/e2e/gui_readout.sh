#!/usr/bin/env bash
# The readout follows the pointer over the image window and is erased when the
# pointer leaves it.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_make_smv bands.img 300 200 0 1000 65535
gui_start_xvfb 24
gui_run bands.img
if id=$(gui_wait_window "Vesk - bands.img"); then
    gui_wait_log "MaxI:"
    read -r wx wy ww wh <<<"$(gui_geometry "$id")"
    # Park the pointer outside every window first, so the picture has no readout.
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
    sleep 0.5
    gui_screenshot before.png "$id"

    # Over the middle band: the readout appears (the window's picture changes).
    xdotool mousemove "$((wx + 300))" "$((wy + 300))"
    changed=0
    for _ in $(seq 100); do
        gui_screenshot over.png "$id"
        diff=$(compare -metric AE before.png over.png null: 2>&1 | cut -d' ' -f1)
        if [ "${diff%.*}" -gt 50 ] 2>/dev/null; then changed=1; break; fi
        sleep 0.1
    done
    [ $changed = 1 ] || gui_fail "no readout drawn with the pointer over the image"

    # Another pixel: the readout changes with it.
    xdotool mousemove "$((wx + 500))" "$((wy + 300))"
    moved=0
    for _ in $(seq 100); do
        gui_screenshot moved.png "$id"
        diff=$(compare -metric AE over.png moved.png null: 2>&1 | cut -d' ' -f1)
        if [ "${diff%.*}" -gt 10 ] 2>/dev/null; then moved=1; break; fi
        sleep 0.1
    done
    [ $moved = 1 ] || gui_fail "the readout did not follow the pointer"

    # Leaving the window erases it.
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
    erased=0
    for _ in $(seq 100); do
        gui_screenshot left.png "$id"
        diff=$(compare -metric AE before.png left.png null: 2>&1 | cut -d' ' -f1)
        if [ "${diff%.*}" -eq 0 ] 2>/dev/null; then erased=1; break; fi
        sleep 0.1
    done
    [ $erased = 1 ] || gui_fail "the readout stayed after the pointer left"
    gui_wm_delete "$id"
    gui_wait_exit
fi
gui_finish
