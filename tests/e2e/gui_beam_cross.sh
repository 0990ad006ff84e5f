#!/usr/bin/env bash
# The beam-centre cross marks the beam's pixel at every zoom, on 24-bit and
# 8-bit screens: on an ADSC Q315 frame (3072 x 3072) fitted to the window, at
# "100%" and after Shift + button 2 on another pixel there; on a PILATUS 100K
# frame (487 x 195) fitted to the window (about 123 %) and to windows three
# and four times its size. The beam's pixel comes from the header (SMV
# millimetres) or from the pixel under the click; the cross's centre is read
# back from a screenshot and must be the middle of the window pixels that
# show that pixel.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check overlay_check.py "$@"; }

# frame NAME WIDTH HEIGHT PIXEL_MM BX BY [X Y ...]: an SMV frame of one grey
# with the beam on pixel (BX, BY) in its header, as its detector writes it
# (millimetres from the corner, y from the bottom); the beam's pixel and each
# further pixel (X, Y) marked in a second grey with its eight neighbours in a
# third.
frame() {
    /usr/bin/python3 - "$@" <<'PY' || gui_fail "cannot write $1"
import sys
import numpy as np
name, w, h, mm, bx, by = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), *map(int, sys.argv[5:7])
img = np.full((h, w), 1000, np.uint16)
marks = [int(v) for v in sys.argv[5:]]
for x, y in zip(marks[0::2], marks[1::2]):
    img[y - 1:y + 2, x - 1:x + 2] = 3000
    img[y, x] = 2000
text = ("{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\nSIZE1=%d;\nSIZE2=%d;\n"
        "PIXEL_SIZE=%g;\nDISTANCE=200;\nWAVELENGTH=1.0;\nBEAM_CENTER_X=%.6f;\nBEAM_CENTER_Y=%.6f;\n}\n"
        % (w, h, mm, (bx + 0.5) * mm, (h - 1 - by + 0.5) * mm))
with open(name, "wb") as f:
    f.write(text.ljust(512).encode() + img.astype("<u2").tobytes())
PY
}

# header_beam FILE: the beam's pixel "X Y" from the header as a detector of
# the SMV family means it: millimetres over the pixel size, less half a pixel,
# rounded; y counted from the bottom.
header_beam() {
    awk -F'[=;]' 'function rounded(v) { return int(v + 0.5) }
        /^SIZE2=/ { h = $2 } /^PIXEL_SIZE=/ { p = $2 } /^BEAM_CENTER_X=/ { x = $2 } /^BEAM_CENTER_Y=/ { y = $2 }
        END { printf "%d %d\n", rounded(x / p - 0.5), h - 1 - rounded(y / p - 0.5) }' <(head -c 512 "$1")
}

Q315_W=3072 Q315_H=3072
P100K_W=487 P100K_H=195
# The click at 100 % lands on this pixel of the Q315 frame (the one of the
# report: 1638, 1687), marked like the beam's.
CLICK_X=1638 CLICK_Y=1687

# cross_case WHAT ID FRAME_W FRAME_H SCALE BX BY: once the frame shows at the
# scale (the marker where the scale puts it) and the picture is still, the
# cross's centre must be the middle of the window pixels of (BX, BY).
cross_case() {
    local what=$1 id=$2
    shift 2
    _placed() {
        gui_screenshot placed.png "$id"
        check cross placed.png "$@" --placed >/dev/null 2>&1
    }
    if ! gui_wait_for "$what: the frame at this scale" _placed "$@"; then
        cp placed.png "failed_${what// /_}.png"
        gui_fail "$what: the frame never showed at this scale: $(check cross placed.png "$@" --placed 2>&1 | tr '\n' ' ')"
        return 1
    fi
    gui_wait_still cross.png "$id" || return 1
    local out
    if ! out=$(check cross cross.png "$@" 2>&1); then
        cp cross.png "failed_${what// /_}.png"
        gui_fail "$what: $(echo "$out" | tr '\n' ' ')"
        return 1
    fi
    echo "$what: $out"
}

# beam_file_says DIR TEXT: the viewer has drawn the cross there (the marker
# writes the centre it drew into the folder's beam-centre file).
beam_file_says() {
    _said() { [ "$(cat "$1/.vesk_beam_center" 2>/dev/null)" = "$2" ]; }
    gui_wait_for "the beam centre $2 in $1/.vesk_beam_center" _said "$1" "$2" && return 0
    gui_fail "$1/.vesk_beam_center holds '$(cat "$1/.vesk_beam_center" 2>/dev/null)', not '$2'"
    return 1
}

close_viewer() {
    gui_wm_delete "$1"
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "close: status $GUI_STATUS"
}

# resize_to ID WIDTH HEIGHT: the window at the screen's top left corner (a
# screenshot shows only what is on the screen), resized as a user would.
resize_to() {
    xdotool windowmove "$1" 0 0
    xdotool windowsize "$1" "$2" "$3"
    _sized() { [ "$(gui_geometry "$1" | awk '{ print $3, $4 }')" = "$2 $3" ]; }
    gui_wait_for "the window to become $2 x $3" _sized "$@" && return 0
    gui_fail "the window never became $2 x $3"
    return 1
}

mkdir -p q315 p100k
frame q315/q315.img $Q315_W $Q315_H 0.10259 1538 1529 $CLICK_X $CLICK_Y
frame p100k/p100k.img $P100K_W $P100K_H 0.172 300 100
read -r QBX QBY <<<"$(header_beam q315/q315.img)"
read -r PBX PBY <<<"$(header_beam p100k/p100k.img)"
[ "$QBX $QBY" = "1538 1529" ] && [ "$PBX $PBY" = "300 100" ] ||
    gui_fail "the headers give the beam on $QBX $QBY and $PBX $PBY, not 1538 1529 and 300 100"
# Each viewer remembers the centres it draws in its frame's folder.
unset NO_VESK_BEAM_CENTER

for depth in 24 8; do
    gui_start_xvfb "$depth" 2048x1024
    rm -f q315/.vesk_beam_center p100k/.vesk_beam_center

    # The Q315 frame: fitted (about 20 %), then "100%" in the Control window,
    # then Shift + button 2 on another pixel.
    VESK_DISPLAY_PORT=0 gui_run -socket -contrast 0 4000 q315/q315.img
    if id=$(gui_wait_window "Vesk - q315/q315.img") && control=$(gui_wait_window "Vesk Control"); then
        gui_wait_log "Scale factor:"
        beam_file_says q315 "$QBX $QBY $Q315_W $Q315_H"
        cross_case "depth $depth, Q315 fitted" "$id" $Q315_W $Q315_H fit "$QBX" "$QBY"
        # "100%": the second toggle from the right in the row of zoom toggles.
        read -r cx cy _ _ <<<"$(gui_geometry "$control")"
        xdotool mousemove "$((cx + 172))" "$((cy + 46))" click 1
        cross_case "depth $depth, Q315 at 100 %" "$id" $Q315_W $Q315_H 1 "$QBX" "$QBY"
        # Shift + button 2 on the window pixel of (CLICK_X, CLICK_Y); the pixel
        # under the click is the new beam centre.
        read -r ww wh <<<"$(gui_geometry "$id" | awk '{ print $3, $4 }')"
        read -r px py <<<"$(check place $Q315_W $Q315_H 1 "$ww" "$wh" $CLICK_X $CLICK_Y)"
        xdotool mousemove --window "$id" "$px" "$py" keydown shift click 2 keyup shift
        xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
        beam_file_says q315 "$CLICK_X $CLICK_Y $Q315_W $Q315_H" &&
            cross_case "depth $depth, Q315 at 100 % after Shift + button 2" "$id" $Q315_W $Q315_H 1 $CLICK_X $CLICK_Y
        close_viewer "$id"
    fi

    # The PILATUS 100K frame: fitted to the window it opens in, then to
    # windows three and four times its size.
    VESK_DISPLAY_PORT=0 gui_run -socket -contrast 0 4000 p100k/p100k.img
    if id=$(gui_wait_window "Vesk - p100k/p100k.img"); then
        gui_wait_log "Scale factor:"
        beam_file_says p100k "$PBX $PBY $P100K_W $P100K_H"
        cross_case "depth $depth, PILATUS 100K fitted" "$id" $P100K_W $P100K_H fit "$PBX" "$PBY"
        for times in 3 4; do
            mark=$(gui_log_lines)
            resize_to "$id" $((times * P100K_W)) $((times * P100K_H)) &&
                gui_wait_log_since "$mark" "Scale factor: $times.00" &&
                cross_case "depth $depth, PILATUS 100K at ${times}00 %" "$id" $P100K_W $P100K_H fit "$PBX" "$PBY"
        done
        close_viewer "$id"
    fi
done

gui_finish "gui beam cross"
