#!/usr/bin/env bash
# The overlays of the image window on a real detector size (2463 x 2527): the
# resolution rings cross the pixels that the detector geometry gives them,
# flat and swung by 20 degrees, on 24-bit and 8-bit screens; a spot list's
# boxes sit at its positions; "Find Peaks" in the Predictions window finds the
# spots of a frame, writes peaks.file and draws them; a click on a spot shows
# it in the Spot Info fields or removes it; the beam-centre file is written
# beside the frame.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check overlay_check.py "$@"; }

gui_generated make-gui-frames.py pilatus6m.cbf || exit 1
# The frame's header: 0.172 mm pixels, 250 mm, 0.9795 A, beam at (1231.5, 1263.5).
W=2463 H=2527 DIST_PX=$(awk 'BEGIN { printf "%.6f", 250 / 0.172 }') BX=1231.5 BY=1263.5 LAMBDA=0.9795
RINGS="3.0 2.0 1.5 1.2"

# shoot NAME FRAME ARGS...: runs the viewer with the arguments (and its
# remote control, which says when it has drawn) and screenshots the window
# of the frame once the picture stops changing; leaves the viewer running ($id).
shoot() {
    local name=$1 frame=$2
    shift 2
    VESK_DISPLAY_PORT=0 gui_run -socket "$@"
    id=$(gui_wait_window "Vesk - $frame") || return 1
    gui_wait_still "$name" "$id"
}

close_viewer() {
    gui_wm_delete "$id"
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "close: status $GUI_STATUS"
}

rings_case() {
    local depth=$1 swing=$2
    shoot plain.png pilatus6m.cbf -twotheta "$swing" pilatus6m.cbf && close_viewer
    shoot rings.png pilatus6m.cbf -twotheta "$swing" -rings_only -rings $RINGS pilatus6m.cbf && close_viewer
    # The swing runs along y (the start-up direction).
    check rings rings.png plain.png $W $H "$DIST_PX" $BX $BY $LAMBDA "$swing" v $RINGS ||
        { cp rings.png "failed_rings_${depth}_$swing.png"; gui_fail "depth $depth, two-theta $swing: rings misplaced"; }
    grep -q "Error\|error" "$GUI_LOG" && gui_fail "depth $depth, two-theta $swing: $(grep -i error "$GUI_LOG" | head -1)"
}

gui_start_xvfb 24 1280x1024
rings_case 24 0
rings_case 24 20

# A spot list given after the frame: its boxes at the listed positions; the
# broken line and the spot far off the frame are reported, the rest drawn.
SPOTS="300 400 1231 1263 2000 600 700 2200 2400 2500"
{
    echo "$SPOTS" | awk '{ for (i = 1; i < NF; i += 2) print $i, $(i + 1), 10 }'
    echo "not a spot"
    echo "99999 5 1"
} >spots.vsk
shoot spots.png pilatus6m.cbf pilatus6m.cbf spots.vsk && close_viewer
check spots spots.png $W $H $SPOTS || { cp spots.png failed_spots.png; gui_fail "spots: boxes misplaced"; }
grep -q "Skipped 1 lines of spots.vsk" "$GUI_LOG" || gui_fail "spots: the broken line was not reported"
grep -q "1 of 6 spots lie outside the 2463 x 2527 image" "$GUI_LOG" || gui_fail "spots: the far spot was not reported"

# "Find Peaks" on a frame with twelve known spots, in this (temporary) directory.
/usr/bin/python3 - "$VESK_SOURCE_DIR/tests/e2e/lib" <<'PY' >peak_spots.txt
import sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from fixtures import write_smv
w = h = 1024
rng = np.random.default_rng(7)
img = rng.poisson(100, size=(h, w)).astype(np.float64)
yy, xx = np.mgrid[0:h, 0:w]
spots = [(150 + 70 * k + 13.3 * (k % 3), 120 + 61 * k) for k in range(12)]
for x, y in spots:
    img += 6000 * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * 1.2 ** 2))
write_smv("peaks.img", np.clip(img, 0, 65535))
print(" ".join("%.2f %.2f" % s for s in spots))
PY
rm -f peaks.file
VESK_DISPLAY_PORT=0 gui_run -socket -ps peaks.img
if id=$(gui_wait_window "Vesk - peaks.img") && pred=$(gui_wait_window "Vesk Predictions"); then
    # "Find Peaks": the button's centre in the window (its frame at 10, 34;
    # the button 100 x 34 at 101, 222 in the frame).
    xdotool mousemove --window "$pred" 161 273 click 1
    gui_wait_log " Peaks" && [ -s peaks.file ] || gui_fail "Find Peaks wrote no peaks.file"
    [ -f peaks.file ] && { check peaks peaks.file $(cat peak_spots.txt) || gui_fail "Find Peaks: spots missing from peaks.file"; }
    gui_wait_still found.png "$id"
    check spots found.png 1024 1024 $(cat peak_spots.txt) || { cp found.png failed_found.png; gui_fail "Find Peaks: the peaks are not drawn"; }

    # A click on the first spot (150, 120) picks it: with "Spot Info", the
    # start-up action, its fields in the Spot Info frame (10, 462, 303 x 100)
    # are filled; with " Remove Peaks" (the third switch of the picking
    # frame, its centre at 152, 408) it goes from peaks.file.
    read -r ww wh <<<"$(gui_geometry "$id" | awk '{ print $3, $4 }')"
    read -r sx sy <<<"$(gui_check frame_check.py point 1024 1024 "$ww" "$wh" \
        0.146484375 0.1171875)"
    gui_screenshot pred_before.png "$pred"
    xdotool mousemove --window "$id" "$sx" "$sy" click 1
    box=none
    fields_filled() {
        gui_screenshot pred_after.png "$pred"
        box=$(gui_check frame_check.py changed pred_before.png pred_after.png)
        [ "$box" != none ]
    }
    gui_wait_for "the Spot Info fields to change" fields_filled
    read -r bx0 by0 bx1 by1 <<<"$box"
    if [ "$box" = none ] || [ "$bx0" -lt 10 ] || [ "$by0" -lt 462 ] || [ "$bx1" -gt 313 ] || [ "$by1" -gt 562 ]; then
        gui_fail "a click on a spot did not fill the Spot Info fields (change: $box)"
    fi
    xdotool mousemove --window "$pred" 152 408 click 1
    gui_wait_log "Remove Spots..."
    xdotool mousemove --window "$id" "$sx" "$sy" click 1
    removed=0
    spot_removed() { [ "$(grep -c . peaks.file)" = 12 ] && ! check peaks peaks.file 150 120 >/dev/null; }
    gui_wait_for "the picked spot to leave peaks.file" spot_removed && removed=1
    [ "$removed" = 1 ] || gui_fail "the picked spot was not removed from peaks.file: $(head -3 peaks.file | tr '\n' ' ')"
    check peaks peaks.file $(cut -d' ' -f3- peak_spots.txt) >/dev/null || gui_fail "Remove Peaks took other spots too"
    close_viewer
fi

# The beam-centre file beside the frame once the marker is drawn.
mkdir -p frames
cp pilatus6m.cbf frames/
unset NO_VESK_BEAM_CENTER
shoot beam.png frames/pilatus6m.cbf frames/pilatus6m.cbf && close_viewer
[ "$(cat frames/.vesk_beam_center 2>/dev/null)" = "1232 1264 2463 2527" ] ||
    gui_fail "beam-centre file: '$(cat frames/.vesk_beam_center 2>/dev/null)'"
export NO_VESK_BEAM_CENTER=1

gui_start_xvfb 8 1280x1024
rings_case 8 20

gui_finish "gui overlays"
