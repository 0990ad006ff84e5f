#!/usr/bin/env bash
# The Control window driven as a user drives it, on a 24-bit (TrueColor) and
# an 8-bit (PseudoColor) screen: the load messages in its message area, the
# zoom toggles, the colour schemes and their overload colours, Invert, the
# contrast slider and fields, a button-2 stretch on the colour scale, every
# menu entry showing its window, and "Exit..." ending the program with status 1.
set -u
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init

check() { gui_check frame_check.py "$@"; }

# Four bands: no counts (white in gray), 1000, 2000 and overloads (the
# overload colour). Shown fitted (scale 2) they are 150 window pixels wide, in
# rows 100..499 of the image window.
gui_make_smv bands.img 300 200 0 1000 2000 65535
IMAGE_TITLE="Vesk - bands.img"

# Places in the Control window (its widgets stand at fixed places; the labels
# are the built-in pictures, so the sizes do not depend on the fonts).
declare -A AT=(
    [zoom25]="76 46" [zoom50]="122 46" [zoom100]="172 46" [zoomfit]="224 46"
    [gray]="50 96" [heat]="50 118" [rainbow]="50 140" [invert]="40 177"
    [slider]="233 162" [slider_top]="233 90" [cmin]="238 237" [cmax]="238 77"
    [scale_middle]="144 159" [scale_top]="144 70"
    [file]="20 15" [view]="68 15" [edit]="113 15" [help]="263 15"
)
control_click() {  # control_click PLACE [BUTTON]
    read -r dx dy <<<"${AT[$1]}"
    xdotool mousemove "$((CX + dx))" "$((CY + dy))" click "${2:-1}"
}

# pixel_of SHOT X Y
pixel_of() { gui_pixel "$1" "$2" "$3"; }

# wait_pixel X Y "R G B" WHAT: the image window shows that colour there.
wait_pixel() {
    local got
    _coloured() {
        gui_screenshot now.png "$IMAGE_ID"
        got=$(pixel_of now.png "$1" "$2")
        [ "$got" = "$3" ]
    }
    gui_wait_for "$4" _coloured "$@" && return 0
    gui_fail "$depth-bit $4: pixel ($1,$2) is '$got', expected '$3'"
    return 1
}

# wait_change X Y "R G B" WHAT: the colour there is no longer this one; the
# new one is left in CHANGED.
wait_change() {
    _recoloured() {
        gui_screenshot now.png "$IMAGE_ID"
        CHANGED=$(pixel_of now.png "$1" "$2")
        [ "$CHANGED" != "$3" ]
    }
    gui_wait_for "$4" _recoloured "$@" && return 0
    gui_fail "$depth-bit $4: pixel ($1,$2) stayed '$3'"
    return 1
}

# type_field FIELD TEXT: replaces the field's text and presses Enter.
type_field() {
    control_click "$1"
    xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
        BackSpace BackSpace BackSpace
    xdotool type "$2"
    xdotool key Return
}

# menu_entry MENU KEYS... TITLE: chooses the entry with the keyboard once
# the menu is posted and waits for the window of that title (closed first,
# the way a window manager does, when it is shown already).
menu_entry() {
    local menu=$1 title=${*: -1} keys=("${@:2:$#-2}") id dx dy
    id=$(gui_find_window "$title")
    if [ -n "$id" ] && gui_is_viewable "$id"; then
        gui_wm_delete "$id"
        gui_until eval '! gui_is_viewable "$id"' || gui_fail "$depth-bit: '$title' stayed shown after its close"
    fi
    read -r dx dy <<<"${AT[$menu]}"
    gui_menu "$((CX + dx))" "$((CY + dy))" "${keys[@]}" Return &&
        gui_wait_shown "$title" && return 0
    gui_fail "$depth-bit: the $menu menu entry (${keys[*]}) did not show '$title'"
}

for depth in 24 8; do
    gui_start_xvfb "$depth"
    # The message area's font, as the server draws it.
    "$GUI_WORK/text_bitmap" "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1" "300 x 200 pixels" >loaded.txt ||
        gui_fail "no text bitmap"
    gui_run bands.img
    IMAGE_ID=$(gui_wait_window "$IMAGE_TITLE") || continue
    control=$(gui_wait_window "Vesk Control") || continue
    read -r CX CY _ _ <<<"$(gui_geometry "$control")"
    gui_wait_log "Scale factor: 2.00"

    # The load's messages in the message area (rows 331..486 of the window).
    found=0
    messages_shown() {
        gui_screenshot control.png "$control"
        check text control.png loaded.txt 3 331 285 487
    }
    gui_wait_for "the load's messages" messages_shown && found=1
    [ "$found" = 1 ] || gui_fail "$depth-bit: the message area does not show '300 x 200 pixels'"

    # Fitted: the overload band at x 450..599, yellow on the gray scheme.
    yellow="255 255 0"
    wait_pixel 500 300 "$yellow" "fitted overload band"
    white=$(pixel_of now.png 50 300)
    [ "$white" = "255 255 255" ] || gui_fail "$depth-bit: the zero band is '$white'"
    gray1000=$(pixel_of now.png 225 300)

    # Zoom: at 100 % the image is 300 x 200 in the middle (x 150..449), at
    # 50 % 150 x 100 (x 225..374), at 25 % 75 x 50 (x 263..337); around it
    # the colour of level 0.
    control_click zoom100
    wait_pixel 420 300 "$yellow" "100%: overload band"
    wait_pixel 500 300 "$white" "100%: beyond the image"
    control_click zoom50
    wait_pixel 360 300 "$yellow" "50%: overload band"
    wait_pixel 400 300 "$white" "50%: beyond the image"
    control_click zoom25
    wait_pixel 330 300 "$yellow" "25%: overload band"
    wait_pixel 345 300 "$white" "25%: beyond the image"
    control_click zoomfit
    wait_pixel 500 300 "$yellow" "fitted again"

    # Colour schemes: overloads blue on heat, green on rainbow, yellow on
    # gray; the bands take the scheme's colours.
    control_click heat
    wait_pixel 500 300 "0 0 255" "heat overload"
    heat1000=$(pixel_of now.png 225 300)
    [ "$heat1000" != "$gray1000" ] || gui_fail "$depth-bit: heat left the 1000 band '$gray1000'"
    control_click rainbow
    wait_pixel 500 300 "0 255 0" "rainbow overload"
    control_click gray
    wait_pixel 500 300 "$yellow" "gray overload"
    wait_pixel 225 300 "$gray1000" "gray again"

    # Invert: the zero band turns black, and back.
    control_click invert
    wait_pixel 50 300 "0 0 0" "inverted zero band"
    control_click invert
    wait_pixel 50 300 "$white" "zero band after the second Invert"

    # The contrast slider dragged to the top changes the picture.
    read -r sx sy <<<"${AT[slider]}"
    read -r tx ty <<<"${AT[slider_top]}"
    xdotool mousemove "$((CX + sx))" "$((CY + sy))" mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
        xdotool mousemove "$((CX + sx))" "$((CY + sy - step * (sy - ty) / 8))"
    done
    xdotool mouseup 1
    wait_change 225 300 "$gray1000" "contrast slider"

    # Contrast fields: a window of 0..1000 makes the 1000 band the highest
    # level, black on the gray scheme.
    type_field cmin 0
    type_field cmax 1000
    wait_pixel 225 300 "0 0 0" "contrast window 0..1000"

    # A button-2 drag on the colour scale from its middle to its top
    # stretches the colours: the middle band of 0..1000 changes.
    read -r mx my <<<"${AT[scale_middle]}"
    read -r qx qy <<<"${AT[scale_top]}"
    type_field cmax 4000
    wait_change 225 300 "0 0 0" "contrast window 0..4000"
    stretched_from=$CHANGED
    xdotool mousemove "$((CX + mx))" "$((CY + my))" mousedown 2
    for step in 1 2 3 4; do
        xdotool mousemove "$((CX + mx))" "$((CY + my - step * (my - qy) / 4))"
    done
    xdotool mouseup 2
    wait_change 225 300 "$stretched_from" "button-2 stretch"

    # Every menu entry shows its window.
    menu_entry file "Vesk Load"
    menu_entry file Down "Vesk Save"
    menu_entry view Right "Vesk Line"
    menu_entry view Right Down "Vesk Line"
    menu_entry view Down "Vesk Info"
    menu_entry view Down Down "Vesk Predictions"
    menu_entry view Down Down Down "Vesk Statistics"
    menu_entry edit "Vesk Settings"
    menu_entry edit Down "Vesk Properties"
    menu_entry edit Down Down "Vesk Background"
    downs=()
    for topic in $(seq 13); do
        menu_entry help "${downs[@]}" "Vesk Help"
        downs+=(Down)
    done

    # "Exit..." ends the program with status 1.
    read -r dx dy <<<"${AT[file]}"
    gui_menu "$((CX + dx))" "$((CY + dy))" Down Down Return
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "$depth-bit: Exit... gave status $GUI_STATUS"
done
gui_stop_xvfb
gui_finish gui_control
