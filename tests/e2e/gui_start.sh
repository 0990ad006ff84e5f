#!/usr/bin/env bash
# The interactive start on a 24-bit (TrueColor) and an 8-bit (PseudoColor)
# screen: the order of the start sequence, the windows it builds and shows,
# the image on the screen in its colours, and the window manager's close.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

# Three bands: no counts (white), a middle value (a gray) and overloads (yellow).
gui_make_smv bands.img 300 200 0 1000 65535

for depth in 24 8; do
    gui_start_xvfb "$depth"

    # -exit: the whole start sequence, then the end once the image is converted.
    gui_run_wait -exit -debug -verbose bands.img
    [ "$GUI_STATUS" = 0 ] || gui_fail "$depth-bit -exit: status $GUI_STATUS"
    gui_log_order "Vesk Version $VESK_VERSION" "bytes_per_pixel=" "Screen is $GUI_SCREEN_WIDTH x $GUI_SCREEN_HEIGHT pixels" \
        "X Max Request Size" "backing_store=" "Initialized " "Loading bands.img" "Called display_image."
    if [ "$depth" = 8 ]; then
        grep -q "Using 8-bit PseudoColor visual" "$GUI_LOG" || gui_fail "8-bit: visual not PseudoColor"
        grep -q "bytes_per_pixel=1" "$GUI_LOG" || gui_fail "8-bit: bytes_per_pixel"
        gui_log_order "Initialized " "XStoreColors20" "Loading bands.img"
    else
        grep -q "Using 24-bit TrueColor visual" "$GUI_LOG" || gui_fail "24-bit: visual not TrueColor"
        grep -q "bytes_per_pixel=4" "$GUI_LOG" || gui_fail "24-bit: bytes_per_pixel"
        grep -q "Initialized 1024 entries" "$GUI_LOG" || gui_fail "24-bit: TrueColor does not use 1024 levels"
    fi

    # Raw data without a size ends the start before any read; a private
    # colormap goes through the whole start as well.
    gui_run_wait -raw bands.img
    [ "$GUI_STATUS" = 0 ] || gui_fail "$depth-bit -raw: status $GUI_STATUS"
    grep -qxF "Raw data needs to specify width (-nx) & height (-ny)." "$GUI_LOG" || gui_fail "-raw: no message"
    grep -qF "Loading" "$GUI_LOG" && gui_fail "-raw: an image was read"
    gui_run_wait -exit -colormap bands.img
    [ "$GUI_STATUS" = 0 ] || gui_fail "$depth-bit -colormap: status $GUI_STATUS"

    # The running viewer: image window and Control window shown, the other
    # dialogs built but hidden.
    gui_run bands.img
    id=$(gui_wait_window "Vesk - bands.img") || continue
    control=$(gui_wait_window "Vesk Control")
    read -r x y w h <<<"$(gui_geometry "$id")"
    [ "$w $h" = "600 600" ] || gui_fail "$depth-bit: image window is $w x $h"
    [ "$x $y" = "$((GUI_SCREEN_WIDTH - 608)) 31" ] || gui_fail "$depth-bit: image window at $x,$y"
    [ "$(gui_title "$control")" = "Vesk Control" ] || gui_fail "$depth-bit: Control title"
    read -r x y w h <<<"$(gui_geometry "$control")"
    [ "$x $y" = "$((GUI_SCREEN_WIDTH - 914)) 31" ] || gui_fail "$depth-bit: Control window at $x,$y"
    for title in "Vesk Help" "Vesk Settings" "Vesk Properties" "Vesk Line" "Vesk Magnify" "Vesk Load" \
        "Vesk Background" "Vesk Save" "Vesk Info" "Vesk Predictions" "Vesk Statistics"; do
        wid=$(gui_find_window "$title")
        [ -n "$wid" ] || { gui_fail "$depth-bit: no window '$title'"; continue; }
        gui_is_viewable "$wid" && gui_fail "$depth-bit: '$title' is shown at start"
    done

    # The image, scaled by 2 to fit, centred: rows 99..498 of the window, bands of
    # 200 window pixels; outside it the window's white. The middle band is read
    # off the beam-centre cross, which marks the image's centre.
    gui_wait_log "Scale factor: 2.00"
    gui_screenshot "image$depth.png" "$id"
    gui_expect_pixel "image$depth.png" 100 300 "255 255 255" 0 "$depth-bit: zero band"
    gui_expect_pixel "image$depth.png" 500 300 "255 255 0" 0 "$depth-bit: overload band"
    gui_expect_pixel "image$depth.png" 500 50 "255 255 255" 0 "$depth-bit: above the image"
    gui_expect_pixel "image$depth.png" 500 550 "255 255 255" 0 "$depth-bit: below the image"
    read -r r g b <<<"$(gui_pixel "image$depth.png" 340 340)"
    { [ "$r" = "$g" ] && [ "$g" = "$b" ] && [ "$r" -gt 40 ] && [ "$r" -lt 230 ]; } ||
        gui_fail "$depth-bit: middle band is '$r $g $b', expected a middle gray"
    read -r r2 g2 b2 <<<"$(gui_pixel "image$depth.png" 300 120)"
    [ "$r2 $g2 $b2" = "$r $g $b" ] || gui_fail "$depth-bit: middle band not uniform"
    if [ "$depth" = 24 ]; then gray24=$r; else
        # 64 levels on the 8-bit screen against 1024 on TrueColor: the same gray within a level.
        d=$((r - gray24)); [ "${d#-}" -le 8 ] || gui_fail "8-bit gray $r far from 24-bit gray $gray24"
    fi

    # The window manager's close ends the program with status 1.
    gui_wm_delete "$id"
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "$depth-bit: close gave status $GUI_STATUS"
done

# Without the backing pixmap and backing store the program redraws what an
# exposure uncovered: the window moved off the screen and back shows the image.
gui_start_xvfb 24
gui_run -debug -nopixmap -nobs bands.img
id=$(gui_wait_window "Vesk - bands.img") && {
    gui_wait_log "Scale factor: 2.00"
    xdotool windowmove "$id" -500 31
    xdotool windowmove "$id" "$((GUI_SCREEN_WIDTH - 608))" 31
    read -r x y w h <<<"$(gui_geometry "$id")"
    [ "$x" = "$((GUI_SCREEN_WIDTH - 608))" ] || gui_fail "the image window did not come back ($x)"
    gui_wait_log "Called redisplay"
    # The redraw follows the exposure; poll the screenshot until it shows.
    redrawn() {
        gui_screenshot exposed.png "$id"
        [ "$(gui_pixel exposed.png 340 340)" != "255 255 255" ]
    }
    gui_wait_for "the redraw after the exposure" redrawn
    gui_expect_pixel exposed.png 500 300 "255 255 0" 0 "redraw after exposure: overload band"
    gui_expect_pixel exposed.png 340 340 "$gray24 $gray24 $gray24" 0 "redraw after exposure: middle band"
}
gui_stop_xvfb

# Default positions follow the screen's right edge and the deltas; without them
# the image window takes the shell's own place.
gui_start_xvfb 24 1024x768
gui_run -win_pos_delta_x -50 -win_pos_delta_y 20 bands.img
id=$(gui_wait_window "Vesk - bands.img") && {
    read -r x y w h <<<"$(gui_geometry "$id")"
    [ "$x $y" = "$((1024 - 658)) 51" ] || gui_fail "deltas: image window at $x,$y"
}
control=$(gui_find_window "Vesk Control")
read -r x y w h <<<"$(gui_geometry "$control")"
[ "$x $y" = "$((1024 - 964)) 51" ] || gui_fail "deltas: Control window at $x,$y"
gui_stop_xvfb
gui_start_xvfb 24 1024x768
gui_run -no_default_win_pos bands.img
control=$(gui_wait_window "Vesk Control") && {
    read -r x y w h <<<"$(gui_geometry "$control")"
    [ "$x $y" = "377 59" ] || gui_fail "-no_default_win_pos: Control window at $x,$y"
}
id=$(gui_wait_window "Vesk - bands.img") && {
    read -r x y w h <<<"$(gui_geometry "$id")"
    [ "$x $y $w $h" = "0 0 600 600" ] || gui_fail "-no_default_win_pos: image window at $x,$y ${w}x$h"
}

gui_finish "gui start"
