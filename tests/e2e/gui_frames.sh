#!/usr/bin/env bash
# Frames of real detector sizes in the image window, on a 24-bit TrueColor and
# an 8-bit PseudoColor screen: each is shown whole at the scale that fits the
# window, centred, with its border, and equal to its batch conversion reduced
# to the shown size; resizing the window refits it; the readout lies in the
# window's corners and shows the value under the pointer; -nopixmap, -exit and
# a window manager.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check frame_check.py "$@"; }

gui_generated make-gui-frames.py || exit 1
declare -A frame_w frame_h
frames=()
while read -r name _ w h; do
    frames+=("$name")
    frame_w[$name]=$w
    frame_h[$name]=$h
    # The reference: the batch conversion, which shares contrast and colours.
    "$VESK" -sa "$name" "ref_$name.tif" >/dev/null 2>&1 || gui_fail "batch conversion of $name"
done <frames.txt

# window_size ID: "WIDTH HEIGHT" of the window.
window_size() { gui_geometry "$1" | awk '{ print $3, $4 }'; }

# wait_picture ID NAME WHAT [--border]: polls screenshots of the window until
# the frame NAME shows as it should at the window's size.
wait_picture() {
    local id=$1 name=$2 what=$3
    shift 3
    _pictured() {
        gui_screenshot shot.png "$id"
        check picture shot.png "ref_$name.tif" "${frame_w[$name]}" "${frame_h[$name]}" "$@" >/dev/null 2>check.err
    }
    gui_wait_for "$name shown ($what)" _pictured "$@" && return 0
    cp shot.png "failed_${what// /_}_$name.png"
    gui_fail "$name, $what: $(tr '\n' ' ' <check.err)"
    return 1
}

# expect_scale_message NAME ID SINCE: the fitted scale for the window's size
# is posted after line SINCE of standard error.
expect_scale_message() {
    local scale
    scale=$(check scale "${frame_w[$1]}" "${frame_h[$1]}" $(window_size "$2"))
    gui_wait_log_since "$3" "Scale factor: $scale"
}

# resize_to ID WIDTH HEIGHT: moves the window to the screen's top left corner
# (a screenshot shows only what is on the screen) and resizes it as a user
# would; waits until it has the new size.
resize_to() {
    xdotool windowmove "$1" 0 0
    xdotool windowsize "$1" "$2" "$3"
    _sized() { [ "$(window_size "$1")" = "$2 $3" ]; }
    gui_wait_for "the window to become $2 x $3" _sized "$@" && return 0
    gui_fail "the window never became $2 x $3"
    return 1
}

# readout_check ID NAME: with the pointer on the marker (value 9000) the
# readout appears in the window's top left and bottom left corners.
readout_check() {
    local id=$1 name=$2 px py box i
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
    gui_wait_still before.png "$id"
    read -r px py <<<"$(check point "${frame_w[$name]}" "${frame_h[$name]}" $(window_size "$id") 0.1667 0.1667)"
    xdotool mousemove --window "$id" "$px" "$py"
    box=none
    _read_out() {
        gui_screenshot after.png "$id"
        box=$(check changed before.png after.png)
        [ "$box" != none ]
    }
    gui_wait_for "the readout" _read_out
    read -r bx0 by0 bx1 by1 <<<"$box"
    read -r ww wh <<<"$(window_size "$id")"
    if [ "$box" = none ]; then
        gui_fail "$name: no readout with the pointer over the image"
    elif [ "$bx0" -lt 3 ] || [ "$bx1" -gt $((ww / 2)) ] || [ "$by0" -gt 40 ] || [ "$by1" -lt $((wh - 60)) ]; then
        gui_fail "$name: the readout is not in the window's left corners (changed: $box in ${ww}x$wh)"
    fi
    xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
}

close_viewer() {
    gui_wm_delete "$1"
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "close: status $GUI_STATUS"
}

# wait_title ID TITLE: the window's title becomes TITLE.
wait_title() {
    _titled() { [ "$(gui_title "$1")" = "$2" ]; }
    gui_until _titled "$1" "$2" || { gui_fail "the title never became '$2' (it is '$(gui_title "$1")')"; return 1; }
}

for depth in 24 8; do
    gui_start_xvfb "$depth" 1280x1024
    # One viewer shows the frames one after the other: the first named on the
    # command line, the others loaded by remote control, as a beamline does.
    # Each is fitted to the window as it is then; a resize to another size
    # refits it (the strip to a wide window).
    mark=0
    VESK_DISPLAY_PORT=0 gui_run -border -socket "${frames[0]}"
    id=$(gui_wait_window "Vesk - ${frames[0]}") || continue
    xdotool windowmove "$id" 0 0
    for name in "${frames[@]}"; do
        if [ "$name" != "${frames[0]}" ]; then
            mark=$(gui_log_lines)
            gui_send "load_image $name" || break
            wait_title "$id" "Vesk - $name" || continue
        fi
        expect_scale_message "$name" "$id" "$mark"
        wait_picture "$id" "$name" "depth $depth" --border
        case $name in
        pilatus6m.cbf | eiger16m.h5 | small.img) readout_check "$id" "$name" ;;
        esac
        mark=$(gui_log_lines)
        if [ "$name" = strip.img ]; then
            resize_to "$id" 1200 300
        elif [ "$(window_size "$id")" = "900 700" ]; then
            resize_to "$id" 700 600
        else
            resize_to "$id" 900 700
        fi
        expect_scale_message "$name" "$id" "$mark"
        wait_picture "$id" "$name" "depth $depth resized" --border
    done
    close_viewer "$id"

    # Without the backing pixmap: drawn into the window and redrawn on exposure;
    # the readout, drawn with the font, shows the marker's value.
    gui_run -nopixmap -ifont 9x15 pilatus6m.cbf
    if id=$(gui_wait_window "Vesk - pilatus6m.cbf"); then
        wait_picture "$id" pilatus6m.cbf "depth $depth -nopixmap"
        "$GUI_WORK/text_bitmap" 9x15 "I: 9000 [" >value.txt || gui_fail "no text bitmap"
        read -r px py <<<"$(check point 2463 2527 $(window_size "$id") 0.1667 0.1667)"
        xdotool mousemove --window "$id" "$px" "$py"
        found=0
        value_shown() {
            gui_screenshot shot.png "$id"
            check text shot.png value.txt 3 0 12 40
        }
        gui_wait_for "the readout 'I: 9000'" value_shown && found=1
        [ "$found" = 1 ] || gui_fail "depth $depth -nopixmap: the readout does not show 'I: 9000' in the top left"
        xdotool mousemove 5 "$((GUI_SCREEN_HEIGHT - 5))"
        resize_to "$id" 800 800
        wait_picture "$id" pilatus6m.cbf "depth $depth -nopixmap resized"
        close_viewer "$id"
    fi
done

# -exit still ends after the first load of a large frame.
gui_run_wait -exit eiger16m.h5
[ "$GUI_STATUS" = 0 ] || gui_fail "-exit eiger16m.h5: status $GUI_STATUS"

# Under a window manager the same: fitted, then refitted after a resize.
if gui_start_wm; then
    gui_run -border pilatus6m.cbf
    if id=$(gui_wait_window "Vesk - pilatus6m.cbf"); then
        wait_picture "$id" pilatus6m.cbf "window manager" --border
        mark=$(gui_log_lines)
        resize_to "$id" 700 900
        expect_scale_message pilatus6m.cbf "$id" "$mark"
        wait_picture "$id" pilatus6m.cbf "window manager resized" --border
        close_viewer "$id"
    fi
fi

gui_finish "gui frames"
