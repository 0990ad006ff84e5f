#!/usr/bin/env bash
# The Background and Info windows reached from the Control window's menus and
# driven with the pointer, on a 24-bit and an 8-bit screen: " File" with the
# image itself as the background and "Original" at 100 % subtract the image
# from itself, so every band shows the one colour of 0; "Image Header..."
# shows the header text.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

gui_make_smv bands.img 300 200 1000 2000 3000 4000
IMAGE_TITLE="Vesk - bands.img"

# click WINDOW_X WINDOW_Y DX DY: button 1 at that place of a window.
click() { xdotool mousemove "$(($1 + $3))" "$(($2 + $4))" click 1; }

# open_from_menu X Y MENU_DX KEYS... TITLE: the Control window's menu entry,
# chosen with the keyboard once the menu is posted; prints the window's id.
open_from_menu() {
    local cx=$1 cy=$2 dx=$3 title=${*: -1} keys=("${@:4:$#-4}")
    gui_menu "$((cx + dx))" "$((cy + 15))" "${keys[@]}" Return || return 1
    gui_wait_shown "$title" && { echo "$GUI_ID"; return 0; }
    gui_fail "$depth-bit: the menu entry (${keys[*]}) did not show '$title'"
    return 1
}

for depth in 24 8; do
    gui_start_xvfb "$depth"
    gui_run bands.img
    image=$(gui_wait_window "$IMAGE_TITLE") || continue
    control=$(gui_wait_window "Vesk Control") || continue
    read -r CX CY _ _ <<<"$(gui_geometry "$control")"
    gui_wait_log "Scale factor: 2.00"

    # Fitted at scale 2 the four bands are 150 window pixels wide each.
    gui_screenshot before.png "$image"
    # (Row 150: the dialogs shown later stay clear of it.)
    first=$(gui_pixel before.png 75 150)
    last_before=$(gui_pixel before.png 525 150)
    [ "$first" != "$last_before" ] || gui_fail "$depth-bit: the bands look alike before ('$first')"

    # Edit > Background...: the file fields hold the start directory and the
    # image's name.
    bg=$(open_from_menu "$CX" "$CY" 113 Down Down "Vesk Background") || continue
    read -r BX BY _ _ <<<"$(gui_geometry "$bg")"
    click "$BX" "$BY" 254 52     # " File"
    click "$BX" "$BY" 77 469     # "Original"
    bands_equal() {
        gui_screenshot after.png "$image"
        first=$(gui_pixel after.png 75 150)
        last=$(gui_pixel after.png 525 150)
        [ "$first" = "$last" ] && [ "$last" != "$last_before" ]
    }
    gui_wait_for "the bands to become equal" bands_equal || gui_fail "$depth-bit: after subtracting the image from itself the bands differ ('$first', '$last')"
    grep -q "rror" "$GUI_LOG" && gui_fail "$depth-bit: errors on standard error: $(grep "rror" "$GUI_LOG" | head -3)"

    # View > Image Header...: the header's lines are drawn in the text view.
    info=$(open_from_menu "$CX" "$CY" 68 Down "Vesk Info") || continue
    header_drawn() {
        gui_screenshot info.png "$info"
        dark=$(convert info.png -crop 300x200+15+15 -threshold 50% -negate -format "%[fx:mean*w*h]" info:)
        [ "${dark%.*}" -gt 50 ]
    }
    gui_wait_for "the header text" header_drawn || gui_fail "$depth-bit: the Info window shows no header text"

    gui_close_viewer "$IMAGE_TITLE"
done
gui_stop_xvfb
gui_finish gui_background
