#!/usr/bin/env bash
# The viewer ends cleanly while it reads the next frame ahead: a step with
# the Load window's next button, the movie over a PILATUS 6M mini-CBF series,
# and the movie over the frames of a bitshuffle-LZ4 stack with +Slabs, each
# followed at once by "exit" on the remote control. The viewer must end with
# status 0 within the deadline, with no abort or crash on standard error.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
/usr/bin/python3 -c 'import h5py, numpy, lz4' 2>/dev/null || { echo "h5py or lz4 missing: skipped"; exit "$GUI_SKIP_STATUS"; }

F=$GUI_WORK/frames
mkdir -p "$F" && cd "$F" || exit 1
gui_generated make-prefetch-frames.py || gui_finish prefetch_exit

# Offsets inside the Load window (its geometry is fixed by its table).
NEXT=(75 289)
MOVIE=(183 289)

wait_title() {
    _title_is() { [ "$(gui_title "$MAIN_ID")" = "$1" ]; }
    gui_until _title_is "$1" || gui_fail "title never became '$1' (it is '$(gui_title "$MAIN_ID")')"
}

# start FILE [TITLE]: the viewer on FILE with its Load window shown.
start() {
    VESK_DISPLAY_PORT=0 gui_run -socket "$1"
    MAIN_ID=$(gui_wait_window "${2:-Vesk - $1}") || return 1
    gui_send "raise_window Load"
    LOAD_ID=$(gui_wait_window "Vesk Load") || return 1
    read -r LX LY _ _ <<<"$(gui_geometry "$LOAD_ID")"
}

click_at() { xdotool mousemove "$((LX + $1))" "$((LY + $2))" click 1; }

# finish_cleanly WHAT: "exit" at once; the viewer ends with 0 and without a crash.
finish_cleanly() {
    gui_send "exit"
    gui_wait_exit || gui_fail "$1: the viewer did not end"
    [ "$GUI_STATUS" = 0 ] || gui_fail "$1: status $GUI_STATUS"
    if grep -E "terminate called|Aborted|Segmentation|AddressSanitizer|runtime error|ThreadSanitizer" "$GUI_LOG"; then
        gui_fail "$1: a crash on standard error"
    fi
}

gui_start_xvfb 24

# A step, then exit while the frame after it is read.
if start pil_0001.cbf; then
    click_at "${NEXT[@]}"
    wait_title "Vesk - $F/pil_0002.cbf"
    finish_cleanly "after a step"
fi

# The movie over the series, ended by exit after its first frames.
if start pil_0001.cbf; then
    click_at "${MOVIE[@]}"
    gui_wait_log "pil_0002.cbf"
    finish_cleanly "during the movie of the series"
fi

# The movie over the frames of a stack.
if start stack.h5 "Vesk - stack.h5 (1/5)"; then
    gui_send "increment_slabs"
    click_at "${MOVIE[@]}"
    gui_wait_log "Reading slab 2 of 5"
    finish_cleanly "during the movie of a stack"
fi

gui_finish prefetch_exit
