#!/usr/bin/env bash
# Measuring on the image with the pointer, on a 24-bit TrueColor and an 8-bit
# PseudoColor screen, with and without the backing pixmap: a button-1 drag
# shows its rubber band over the picture while the button is held, the
# release opens the Line window with the profile plotted in it, and the next
# press takes the old band away, leaving the picture as it was.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check frame_check.py "$@"; }

# A gradient of 600 x 500 pixels with a texture, as an SMV file.
/usr/bin/python3 - "$VESK_SOURCE_DIR/tests/e2e/lib" <<'PY' || { echo "fixture failed"; exit 1; }
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from fixtures import write_smv
w, h = 600, 500
x = np.arange(w)[None, :]
y = np.arange(h)[:, None]
write_smv("gradient.img", 100 + 3 * x + 2 * y + ((7 * x + 13 * y) % 11) * 5)
PY

# ink FILE: the share of the window's pixels that are not white.
ink() {
    /usr/bin/python3 -c 'import sys, numpy as np; from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
print(int(1000 * np.mean(np.any(a < 200, axis=2))))' "$1"
}

park() { xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"; }

# wait_changed BEFORE SHOT ID: polls screenshots of the window into SHOT until
# they differ from BEFORE; prints the box of the change.
wait_changed() {
    local box=none
    _changed() {
        gui_screenshot "$2" "$3"
        box=$(check changed "$1" "$2")
        [ "$box" != none ]
    }
    gui_wait_for "a change of the picture" _changed "$@" >&2
    echo "$box"
}

for depth in 24 8; do
    gui_start_xvfb "$depth" 1280x1024
    for pixmap in "" -nopixmap; do
        what="depth $depth${pixmap:+ $pixmap}"
        VESK_DISPLAY_PORT=0 gui_run $pixmap -socket gradient.img
        id=$(gui_wait_window "Vesk - gradient.img") || continue
        gui_wait_log "Scale factor:"
        park
        gui_wait_still before.png "$id"
        read -r ww wh <<<"$(gui_geometry "$id" | awk '{ print $3, $4 }')"
        read -r sx sy <<<"$(check point 600 500 "$ww" "$wh" 0.15 0.2)"
        read -r ex ey <<<"$(check point 600 500 "$ww" "$wh" 0.85 0.8)"

        # While the button is held the band is on the picture, between the ends.
        xdotool mousemove --window "$id" "$sx" "$sy" mousedown 1 mousemove --window "$id" "$ex" "$ey"
        read -r bx0 by0 bx1 by1 <<<"$(wait_changed before.png during.png "$id")"
        if [ "${bx0:-none}" = none ]; then
            gui_fail "$what: no band drawn during the drag"
        elif [ "$bx1" -lt $((ex - 3)) ] || [ "$by1" -lt $((ey - 3)) ]; then
            gui_fail "$what: the band ($bx0 $by0 $bx1 $by1) does not reach the pointer at $ex $ey"
        fi
        xdotool mouseup 1
        if lid=$(gui_wait_window "Vesk Line"); then
            plotted() {
                gui_screenshot line.png "$lid"
                [ "$(ink line.png)" -gt 20 ]
            }
            gui_wait_for "the plot in the Line window" plotted || gui_fail "$what: the Line window shows no plot"
        fi

        # A click elsewhere takes the band away; only the click's own point stays.
        read -r cx cy <<<"$(check point 600 500 "$ww" "$wh" 0.8 0.15)"
        xdotool mousemove --window "$id" "$cx" "$cy" click 1
        park
        settled=0
        band_gone() {
            gui_screenshot after.png "$id"
            read -r ax0 ay0 ax1 ay1 <<<"$(check changed before.png after.png)"
            [ "$ax0" = none ] || { [ $((ax1 - ax0)) -le 2 ] && [ $((ay1 - ay0)) -le 2 ]; }
        }
        gui_wait_for "the band to go" band_gone && settled=1
        [ "$settled" = 1 ] || gui_fail "$what: the old band stayed on the picture ($ax0 $ay0 $ax1 $ay1)"
        gui_close_viewer "Vesk - gradient.img"
    done
done

gui_finish "gui profiles"
