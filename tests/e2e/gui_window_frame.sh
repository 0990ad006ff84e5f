#!/usr/bin/env bash
# What the load does to the main window beside the image: its one-pixel
# border (none with -noborder), and the Load window brought forward when a
# directory is named instead of an image.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24 1024x768

gui_make_smv bands.img 300 200 0 1000 65535
mkdir images

border_of() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Border width: *//p'; }

for case in "1:" "0:-noborder" "1:-border"; do
    want=${case%%:*}
    option=${case#*:}
    # shellcheck disable=SC2086 # no option is no word
    gui_run $option bands.img
    id=$(gui_wait_window "Vesk - bands.img")
    got=$(border_of "$id")
    [ "$got" = "$want" ] || gui_fail "border with '${option:-no option}': '$got', expected $want"
    gui_close_viewer "Vesk - bands.img"
done

# A directory: the Load window comes forward, without a word the first time.
gui_run images
gui_wait_window "Vesk Load" >/dev/null
gui_is_viewable "$(gui_find_window "Vesk Load")" || gui_fail "directory: Load window not shown"
grep -qF "No such file" "$GUI_LOG" && gui_fail "directory reported missing"
grep -qF "is a directory" "$GUI_LOG" && gui_fail "directory reported the first time"
grep -qF "Loading images" "$GUI_LOG" || gui_fail "directory: the load was not tried"
gui_close_viewer "Vesk"
gui_run_wait -exit images
[ "$GUI_STATUS" = 255 ] || gui_fail "-exit with a directory: status $GUI_STATUS"

gui_finish
