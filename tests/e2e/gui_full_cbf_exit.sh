#!/usr/bin/env bash
# The viewer ends cleanly when told "exit" on the remote control right after
# it has loaded full CBFs (a CIF header before the binary section, PILATUS 6M
# size): the viewer started on a small one, the large one loaded over the
# socket and "exit" sent behind it at once. Reading such frames leaves threads
# at work after the load (the decoded-pixel buffer made ready, the digest of
# the bytes read, the passes over the pixels); each run must end with status
# 0, with no crash or abort on standard error. The fault this guards against
# showed in about one round in three, so a dozen rounds tell.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

F=$GUI_WORK/frames
mkdir -p "$F" && cd "$F" || exit 1
gui_generated make-cbf-own-frames.py cif_6m.cbf small.cbf || gui_finish full_cbf_exit

ROUNDS=${VESK_FULL_CBF_EXIT_ROUNDS:-12}

gui_start_xvfb 24

# round N: the viewer on the small frame, the large one loaded, then "exit".
round() {
    VESK_DISPLAY_PORT=0 gui_run -socket small.cbf
    MAIN_ID=$(gui_wait_window "Vesk - small.cbf") || return 1
    gui_send "load_image $F/cif_6m.cbf" || return 1
    gui_send "exit" || return 1
    gui_wait_exit || { gui_fail "round $1: the viewer did not end"; return 1; }
    [ "$GUI_STATUS" = 0 ] || gui_fail "round $1: status $GUI_STATUS, not 0"
    grep -qF "2463 x 2527 pixels" "$GUI_LOG" || gui_fail "round $1: the large frame was never loaded"
    if grep -E "terminate called|Aborted|Segmentation|AddressSanitizer|runtime error|ThreadSanitizer" "$GUI_LOG"; then
        gui_fail "round $1: a crash on standard error"
    fi
}

for r in $(seq "$ROUNDS"); do
    round "$r" || break
done

gui_finish full_cbf_exit
