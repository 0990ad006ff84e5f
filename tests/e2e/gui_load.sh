#!/usr/bin/env bash
# The first load and autoload of the running viewer: the image named on the
# command line (also under ".Z"), missing and unreadable names, FIFOs that must
# not block, -exit, -socket without an image, and the autoload status file.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24 1024x768

gui_make_smv bands.img 300 200 0 1000 65535
gui_make_smv other.img 200 200 500
head -c 5000 /dev/urandom >junk.img
gzip -c bands.img >zipped.img.Z
mkfifo fifo.img status.fifo
printf '%s\n' "-100 -100" >p.vsk

# -exit ends the program after the first load whatever it gave; the status
# says whether an image was read: a missing file, a FIFO (never opened for
# reading) and a file that fails to load end with -1, a good one with 0.
for name in missing.img fifo.img junk.img; do
    gui_run_wait -exit "$name"
    [ "$GUI_STATUS" = 255 ] || gui_fail "-exit $name: status $GUI_STATUS"
done
gui_run_wait -exit bands.img
[ "$GUI_STATUS" = 0 ] || gui_fail "-exit bands.img: status $GUI_STATUS"
gui_run_wait -exit missing.img
grep -qxF "No such file: missing.img" "$GUI_LOG" || gui_fail "missing image: no message"
gui_run_wait -exit zipped.img
[ "$GUI_STATUS" = 0 ] || gui_fail "-exit zipped.img: status $GUI_STATUS"
grep -qF "Loading zipped.img.Z" "$GUI_LOG" || gui_fail "the .Z form of a missing name was not loaded"
grep -qF "No such file" "$GUI_LOG" && gui_fail "the .Z form was reported missing"

# -printheader without -sa is the viewer, which prints the header of its load.
gui_run -printheader bands.img
gui_wait_log "Begin Header for bands.img"
gui_close_viewer "Vesk - bands.img"

# Without -exit a missing name, a FIFO or a failed load shows the Load window.
for name in missing.img fifo.img junk.img; do
    gui_run "$name"
    gui_wait_window "Vesk Load" >/dev/null
    gui_close_viewer "Vesk"
done

# A good image is shown under its name; the Load window stays hidden.
gui_run bands.img
gui_wait_window "Vesk - bands.img" >/dev/null
gui_is_viewable "$(gui_find_window "Vesk Load")" && gui_fail "Load window shown after a good load"
gui_close_viewer "Vesk - bands.img"

# No image: the Load window, except with -socket.
gui_run p.vsk
gui_wait_window "Vesk Load" >/dev/null
gui_close_viewer "Vesk"
gui_run -debug -socket p.vsk
gui_wait_log "Called autoload_poll"
gui_is_viewable "$(gui_find_window "Vesk Load")" && gui_fail "-socket: Load window shown"
gui_close_viewer "Vesk"

# Autoload that cannot start: the reason is posted and the viewer goes on.
gui_run -autoload bands.img
gui_wait_log "Warning: environment variable XFORMSTATUSFILE not set"
gui_close_viewer "Vesk"
# A status-file path longer than the viewer keeps is refused, not cut.
XFORMSTATUSFILE=/$(printf 'd%.0s' $(seq 200)) gui_run -autoload bands.img
gui_wait_log "XFORMSTATUSFILE is too long"
gui_close_viewer "Vesk"
for status_file in "$GUI_WORK/none.txt" "$GUI_WORK/status.fifo" "$GUI_WORK"; do
    XFORMSTATUSFILE=$status_file gui_run -autoload bands.img
    gui_wait_log "Can not open XFORMSTATUSFILE: $status_file"
    gui_close_viewer "Vesk"
done

# The status file: counter and path, replaced atomically as a writer would.
set_status() {
    printf '%s\n' "$1" >status.tmp
    mv status.tmp status.txt
}
set_status "0 $GUI_WORK/bands.img"
XFORMSTATUSFILE=$GUI_WORK/status.txt gui_run -debug -autoload other.img
# Counter 0 loads nothing, poll after poll; the command-line image is not loaded.
gui_wait_log "xform_count=0 prev_xform_count=-1 file=$GUI_WORK/bands.img" 2
grep -qF "Auto Loading" "$GUI_LOG" && gui_fail "counter 0 loaded an image"
grep -qF "Loading other.img" "$GUI_LOG" && gui_fail "-autoload loaded the command-line image"
# A new counter loads its image once.
set_status "1 $GUI_WORK/bands.img   "
gui_wait_window "Vesk - $GUI_WORK/bands.img" >/dev/null
gui_wait_log "xform_count=1 prev_xform_count=1 file=$GUI_WORK/bands.img"
[ "$(grep -cF "Auto Loading: $GUI_WORK/bands.img" "$GUI_LOG")" = 1 ] || gui_fail "counter 1 loaded more than once"
# The same counter with another path loads nothing.
set_status "1 $GUI_WORK/other.img"
gui_wait_log "xform_count=1 prev_xform_count=1 file=$GUI_WORK/other.img"
grep -qF "Auto Loading: $GUI_WORK/other.img" "$GUI_LOG" && gui_fail "same counter loaded another path"
# A counter naming a missing file is tried again at every poll until it exists.
set_status "2 $GUI_WORK/later.img"
gui_wait_log "Auto Loading: $GUI_WORK/later.img" 2
cp other.img later.img
gui_wait_window "Vesk - $GUI_WORK/later.img" >/dev/null
# A status file without a path is reported and polling goes on.
set_status "3"
gui_wait_log "vesk: No image in XFORMSTATUSFILE: \"$GUI_WORK/status.txt\"" 2
# A status file that goes away is reported at each poll; polling goes on.
rm status.txt
gui_wait_log "vesk: Can not open XFORMSTATUSFILE: \"$GUI_WORK/status.txt\"" 2
gui_close_viewer "Vesk - $GUI_WORK/later.img"

gui_finish "gui load"
