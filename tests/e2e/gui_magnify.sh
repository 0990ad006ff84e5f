#!/usr/bin/env bash
# The Magnify window of the running viewer on a frame of a real detector's
# size (2463 x 2527, shown at a fifth of its size), on a 24-bit TrueColor and
# an 8-bit PseudoColor screen: a pixel position typed into the image window
# centres the Magnify window on exactly that pixel, each cell in its pixel's
# colour; the wheel zooms about the pixel under the pointer; "?" prints the
# help of either window. Under -gl the viewer starts with its OpenGL context,
# shows the Magnify window and prints the OpenGL keys, with no X error.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

frame=pilatus6m.cbf
gui_generated make-gui-frames.py "$frame" || exit 1
# The reference colours: the batch conversion shares contrast and colours.
"$VESK" -sa "$frame" ref.tif >/dev/null 2>&1 || gui_fail "batch conversion of $frame"

# cells SHOT "WX WY IX IY" ...: each window point of the Magnify screenshot
# shows the colour of image pixel (IX, IY) of the reference.
cells() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np
from PIL import Image
shot = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
ref = np.asarray(Image.open("ref.tif").convert("RGB")).astype(int)
bad = []
for spec in sys.argv[2:]:
    wx, wy, ix, iy = map(int, spec.split())
    got, want = shot[wy, wx], ref[iy, ix]
    if np.abs(got - want).max() > 12:
        bad.append("window %d,%d shows %s, pixel %d,%d is %s" % (wx, wy, tuple(got), ix, iy, tuple(want)))
print("; ".join(bad))
sys.exit(1 if bad else 0)
PY
}

# wait_cells WHAT SPEC...: polls screenshots of the Magnify window until the
# cells hold (the window is drawn after it is mapped).
wait_cells() {
    local what=$1 out
    shift
    _cells_shown() {
        gui_screenshot mag.png "$mag"
        out=$(cells mag.png "$@")
    }
    gui_wait_for "$what" _cells_shown "$@" && return 0
    cp mag.png "failed_${what// /_}.png"
    gui_fail "$what: $out"
}

# The marker's top left pixel: the marker covers x >= w/12, y >= h/12.
mx=206
my=211

for depth in 24 8; do
    gui_start_xvfb "$depth" 1280x1024
    gui_run "$frame"
    id=$(gui_wait_window "Vesk - $frame") || continue
    gui_wait_log "Scale factor:"
    read -r wx wy _ _ <<<"$(gui_geometry "$id")"

    # Digits, a comma and Return, typed with the pointer over the image window.
    xdotool mousemove $((wx + 300)) $((wy + 300))
    xdotool type --delay 20 "$mx,$my"
    xdotool key Return
    mag=$(gui_wait_window "Vesk Magnify") || { gui_close_viewer "Vesk - $frame"; continue; }
    # 41 cells of 8 pixels; the middle one, (156..163, 156..163), is the typed pixel.
    wait_cells "depth $depth typed position" "160 160 $mx $my" "152 160 $((mx - 1)) $my" "160 152 $mx $((my - 1))" \
        "200 200 $((mx + 5)) $((my + 5))" "10 310 $((mx - 19)) $((my + 19))"

    # The wheel over the typed pixel: twice the magnification, the pixel stays
    # under the pointer (its 16-pixel cell now spans 152..167).
    read -r gx gy _ _ <<<"$(gui_geometry "$mag")"
    xdotool mousemove $((gx + 160)) $((gy + 160))
    xdotool click 4
    wait_cells "depth $depth wheel up" "160 160 $mx $my" "150 160 $((mx - 1)) $my" "160 150 $mx $((my - 1))" \
        "168 168 $((mx + 1)) $((my + 1))"
    xdotool click 5
    wait_cells "depth $depth wheel down" "160 160 $mx $my" "152 160 $((mx - 1)) $my" "155 155 $((mx - 1)) $((my - 1))"

    # "?" in each window: its help lines.
    : >"$GUI_LOG"
    xdotool key question
    gui_wait_log "h - Adjust histogram contrast"
    xdotool mousemove $((wx + 300)) $((wy + 300))
    xdotool key question
    gui_wait_log "m - Adjust histogram contrast (Magnify Window)"
    grep -c "Arrow Keys - Adjust cursor" "$GUI_LOG" | grep -qx 2 || gui_fail "depth $depth: help not printed twice"
    grep -q "For 3-D with OpenGL" "$GUI_LOG" && gui_fail "depth $depth: OpenGL keys listed without -gl"
    gui_close_viewer "Vesk - $frame"
done

# OpenGL: the context on the Magnify window, the zoomed pixels in the OpenGL
# visual, the OpenGL keys in the help; an X error would end the viewer.
gui_start_xvfb 24 1280x1024
gui_run -gl "$frame"
if id=$(gui_wait_window "Vesk - $frame"); then
    gui_wait_log "Scale factor:"
    read -r wx wy _ _ <<<"$(gui_geometry "$id")"
    xdotool mousemove $((wx + 300)) $((wy + 300))
    xdotool type --delay 20 "$mx $my"
    xdotool key Return
    if mag=$(gui_wait_window "Vesk Magnify"); then
        wait_cells "-gl typed position" "160 160 $mx $my" "152 160 $((mx - 1)) $my"
        read -r gx gy _ _ <<<"$(gui_geometry "$mag")"
        xdotool mousemove $((gx + 100)) $((gy + 100))
        xdotool key question
        gui_wait_log "w - Toggle wire mesh / surface"
    fi
    grep -q "GLX Extension not supported" "$GUI_LOG" && gui_fail "-gl: no GLX on Xvfb"
    grep -q "glXMakeCurrent returned 0" "$GUI_LOG" && gui_fail "-gl: the context was not made current"
    grep -q "X Error" "$GUI_LOG" && gui_fail "-gl: an X error"
    gui_close_viewer "Vesk - $frame"
fi

gui_finish "gui magnify"
