# Shared harness for the tests of the interactive viewer. Source it from a
# tests/e2e/gui_*.sh script:
#
#   . "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
#   gui_init                      # work dir, cleanup trap, tools check (exits 77 to skip)
#   gui_start_xvfb 24             # a private server: 24 (TrueColor) or 8 (PseudoColor)
#   gui_run ramp.img              # vesk in the background: $VESK_PID, log $GUI_LOG
#   id=$(gui_wait_window "Vesk - ramp.img")
#   gui_screenshot shot.png; gui_pixel shot.png 10 20   # -> "r g b"
#   gui_wm_delete "$id"; gui_wait_exit                   # -> sets $GUI_STATUS
#   gui_finish                    # prints the summary and exits 1 on failures
#
# Input goes through xdotool (gui_menu for a menu, gui_list_click for list
# items); waits go through gui_until (deadline) and gui_wait_still (the
# picture stopped changing); the Python checks of tests/e2e/lib run in one
# process per script (gui_check); SMV fixtures come from fixtures.py
# (gui_make_smv); remote-control lines go through gui_send.
#
# The server runs with a pinned font path and picks its own display number
# (-displayfd), so tests may run in parallel. Every wait has a generous upper
# bound and ends as soon as its condition holds: nothing depends on timing.
# Every bound is scaled by VESK_TEST_TIMEOUT_FACTOR (1 unless set; a loaded
# machine sets it higher, and a check that expects failure lower).
# Screenshots of every test stay in $GUI_SHOTS (kept when GUI_KEEP_SHOTS is set).
#
# A failure anywhere -- also inside $(...) or a pipeline, where a variable
# set would be lost -- is written to the failure file; gui_finish counts it,
# and a script that ends without gui_finish still ends red.

GUI_FONT_PATH=/usr/share/fonts/X11/misc,/usr/share/fonts/X11/75dpi,/usr/share/fonts/X11/100dpi
# gui_scaled SECONDS: the bound scaled by the timeout factor, whole seconds, at least 1.
gui_scaled() {
    awk -v s="$1" -v f="${VESK_TEST_TIMEOUT_FACTOR:-1}" \
        'BEGIN { if (f !~ /^[0-9]*\.?[0-9]+$/ || f + 0 <= 0) f = 1; t = int(s * f + 0.999); print (t < 1 ? 1 : t) }'
}
GUI_TIMEOUT=$(gui_scaled "${GUI_TIMEOUT:-30}")
# The Python drivers read the same scaled bound.
export GUI_TIMEOUT
# Polls of 0.1 s in one bound, for loops that count their tries.
GUI_POLLS=$((GUI_TIMEOUT * 10))
gui_failures=0
GUI_FAILURES=
XVFB_PID=
VESK_PID=
WM_PID=
GUI_STATUS=

gui_fail() {
    echo "FAIL: $*" >&2
    gui_failures=$((gui_failures + 1))
    [ -z "$GUI_FAILURES" ] || echo "$*" >>"$GUI_FAILURES"
    # With VESK_TEST_FAIL_FAST set the script ends at its first failure (a
    # recorded failure makes the verdict red whatever follows); the signal
    # reaches the script's own shell from any subshell.
    [ -z "${VESK_TEST_FAIL_FAST:-}" ] || kill -USR1 "$$" 2>/dev/null
    return 0
}

# gui_skip_case TEXT: a case that cannot run here (a tool missing). It is
# recorded like a failure, so that one skipped in a subshell is not lost; a
# script with skipped cases and no failure ends as skipped (77), never passed.
gui_skip_case() {
    echo "SKIPPED: $*"
    [ -n "$GUI_FAILURES" ] && echo "$*" >>"$GUI_FAILURES.skipped"
    return 0
}

# gui_failure_count: failures recorded so far, in this shell and in every subshell.
gui_failure_count() {
    local n=0
    [ -n "$GUI_FAILURES" ] && [ -f "$GUI_FAILURES" ] && n=$(wc -l <"$GUI_FAILURES")
    # A failure of this shell is in the file too; the variable counts those
    # recorded before the file existed.
    [ "$gui_failures" -gt "$n" ] && n=$gui_failures
    echo "$n"
}

gui_cleanup() {
    local status=$?
    local failed
    failed=$(gui_failure_count)
    [ -n "$VESK_PID" ] && kill "$VESK_PID" 2>/dev/null
    [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    [ -n "${GUI_CHECKER_PID:-}" ] && kill "$GUI_CHECKER_PID" 2>/dev/null
    wait 2>/dev/null
    if [ -n "${GUI_KEEP_SHOTS:-}" ]; then
        echo "screenshots kept in $GUI_WORK"
    else
        rm -rf "$GUI_WORK"
    fi
    # A script that ends "successfully" with failures on record is red.
    if [ "$status" -eq 0 ] && [ "$failed" -ne 0 ]; then
        echo "$failed failure(s) recorded"
        exit 1
    fi
    exit "$status"
}

# Status of a test that could not run here; ctest reports it as skipped.
GUI_SKIP_STATUS=77

# Work directory, cleanup, tools. Skips the test (status 77) without Xvfb and
# the X utilities.
gui_init() {
    : "${VESK:?VESK must name the built program}"
    : "${VESK_VERSION:?VESK_VERSION must give the version the program was built as}"
    : "${VESK_SOURCE_DIR:?}"
    local tool
    for tool in Xvfb xdotool xprop xwininfo xwd convert cc; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool missing: skipped"
            exit "$GUI_SKIP_STATUS"
        fi
    done
    GUI_WORK=$(mktemp -d)
    GUI_SHOTS=$GUI_WORK
    GUI_FAILURES=$GUI_WORK/failures.txt
    : >"$GUI_FAILURES"
    GUI_LOG=$GUI_WORK/vesk.err
    trap gui_cleanup EXIT
    [ -z "${VESK_TEST_FAIL_FAST:-}" ] || trap 'echo "stopped at the first failure"; exit 1' USR1
    cd "$GUI_WORK" || exit 1
    # The X helpers: as the build made them (VESK_E2E_HELPERS), else compiled here.
    local helper
    for helper in wm_delete text_bitmap; do
        if [ -x "${VESK_E2E_HELPERS:-}/vesk_e2e_$helper" ]; then
            ln -s "$VESK_E2E_HELPERS/vesk_e2e_$helper" "$GUI_WORK/$helper"
        else
            cc -o "$GUI_WORK/$helper" "$VESK_SOURCE_DIR/tests/e2e/lib/$helper.c" -lX11 ||
                { echo "cannot build $helper"; exit 1; }
        fi
    done
    gui_checker
    unset RUZOZEZ XFORMSTATUSFILE VESK_DISPLAY_PORT VESK_SOCKET_ADDRESS VESK_SHOW_PIXELS VESK_PATTERN
    export NO_VESK_BEAM_CENTER=1
}

# gui_start_xvfb DEPTH [WIDTHxHEIGHT]: a fresh server (the previous one ends).
gui_start_xvfb() {
    local depth=$1 size=${2:-1280x1024}
    gui_stop_xvfb
    local fd_file="$GUI_WORK/displayfd.$$"
    rm -f "$fd_file"
    exec 3>"$fd_file"
    Xvfb -displayfd 3 -nolisten tcp -noreset -fp "$GUI_FONT_PATH" -screen 0 "${size}x${depth}" \
        >"$GUI_WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    _gui_display_written() { [ -s "$fd_file" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; }
    VESK_PID= gui_until _gui_display_written
    local number
    number=$(head -1 "$fd_file")
    [ -n "$number" ] || { echo "Xvfb did not start"; cat "$GUI_WORK/xvfb.log"; exit 1; }
    export DISPLAY=":$number"
    GUI_SCREEN_WIDTH=${size%x*}
    GUI_SCREEN_HEIGHT=${size#*x}
}

# _gui_end PID: ends a child with TERM and reaps it. A TERM that reaches Xvfb
# just before it goes to sleep waiting for clients is noticed only when it
# wakes (up to ten minutes later): the signal is sent again until the child
# has ended, and after a bound it is killed.
_gui_end() {
    local pid=$1 state end=$((SECONDS + 10))
    kill "$pid" 2>/dev/null
    while state=$(ps -o stat= -p "$pid" 2>/dev/null) && [[ $state != Z* ]]; do
        sleep 0.2
        if [ "$SECONDS" -ge "$end" ]; then kill -9 "$pid" 2>/dev/null; else kill "$pid" 2>/dev/null; fi
    done
    wait "$pid" 2>/dev/null
}

gui_stop_xvfb() {
    [ -n "$VESK_PID" ] && { _gui_end "$VESK_PID"; VESK_PID=; }
    [ -n "$WM_PID" ] && { _gui_end "$WM_PID"; WM_PID=; }
    [ -n "$XVFB_PID" ] && { _gui_end "$XVFB_PID"; XVFB_PID=; }
}

# gui_start_wm: a window manager (openbox) on the running server, once it
# manages the screen; 1 when none is installed (the case recorded as skipped)
# or it did not start (a failure).
gui_start_wm() {
    command -v openbox >/dev/null || { gui_skip_case "no window manager (openbox) installed"; return 1; }
    openbox --sm-disable >"$GUI_WORK/wm.log" 2>&1 &
    WM_PID=$!
    _gui_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    VESK_PID= gui_until _gui_wm_ready && return 0
    gui_fail "the window manager did not start"
    return 1
}

# gui_run ARGS...: starts vesk (font path pinned with -nofp) in the background;
# standard error goes to $GUI_LOG, standard output to $GUI_LOG.out.
gui_run() {
    : >"$GUI_LOG"
    "$VESK" -nofp "$@" >"$GUI_LOG.out" 2>"$GUI_LOG" &
    VESK_PID=$!
}

# gui_run_wait ARGS...: runs vesk to its end (bounded); sets GUI_STATUS.
gui_run_wait() {
    gui_run "$@"
    gui_wait_exit
}

# gui_send TEXT: sends the line to the remote control of the running vesk
# (started with VESK_DISPLAY_PORT=0 and -socket: the port it listens on is
# read from standard error), as beamline software does: connect, write, close.
gui_send() {
    local port
    _gui_port() { port=$(sed -n 's/.*listening on socket port \([0-9][0-9]*\).*/\1/p' "$GUI_LOG" | tail -1); [ -n "$port" ]; }
    gui_wait_for "the listening message" _gui_port || { gui_fail "the viewer does not listen on a socket"; return 1; }
    printf '%s\n' "$1" 2>/dev/null >"/dev/tcp/127.0.0.1/$port" || { gui_fail "cannot send '$1' to port $port"; return 1; }
}

# gui_wait_exit: waits for the running vesk to end; GUI_STATUS is its status,
# or "timeout" (after which it is killed).
gui_wait_exit() {
    GUI_STATUS=timeout
    _gui_ended() { ! kill -0 "$VESK_PID" 2>/dev/null; }
    if gui_until _gui_ended; then
        wait "$VESK_PID"
        GUI_STATUS=$?
        VESK_PID=
        return 0
    fi
    kill "$VESK_PID" 2>/dev/null
    wait "$VESK_PID" 2>/dev/null
    VESK_PID=
    return 1
}

# gui_checker: one Python process (check_server.py) serves the script's
# gui_check calls, instead of starting Python with numpy and PIL for every
# poll of a screenshot.
gui_checker() {
    coproc GUI_CHECKER { exec /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/check_server.py"; }
    GUI_CHECKER_IN=${GUI_CHECKER[1]}
    GUI_CHECKER_OUT=${GUI_CHECKER[0]}
}

# gui_check PROGRAM.py ARGS...: runs that check program of tests/e2e/lib with
# these arguments in the current folder: its output, its standard error, its
# status. (Not in a pipeline: a pipeline's subshell has no way to the server.)
gui_check() {
    local line
    [ -n "${GUI_CHECKER_IN:-}" ] || { gui_fail "no check process"; return 2; }
    printf '%s\n' "$PWD" "$1" "$(($# - 1))" "${@:2}" >&"$GUI_CHECKER_IN" || { gui_fail "the check process is gone"; return 2; }
    while IFS= read -r line <&"$GUI_CHECKER_OUT"; do
        case $line in
        $'\x1e'*) return "${line#?}" ;;
        $'\x1f'*) printf '%s\n' "${line#?}" >&2 ;;
        *) printf '%s\n' "$line" ;;
        esac
    done
    gui_fail "the check process ended"
    return 2
}

# gui_wait_log TEXT [COUNT]: waits until standard error holds TEXT (COUNT times).
gui_wait_log() {
    local text=$1 count=${2:-1}
    _gui_logged() { [ "$(grep -cF -- "$1" "$GUI_LOG")" -ge "$2" ]; }
    gui_wait_for "'$text' on standard error" _gui_logged "$text" "$count" && return 0
    gui_fail "standard error never held '$text' ($count times)"
    sed 's/^/  | /' "$GUI_LOG" | tail -15
    return 1
}

# gui_find_window TITLE: id of the top-level window of that exact title, or empty
# (searched through the whole tree: a window manager reparents top-level windows).
gui_find_window() {
    xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\":" '$2 == t || index($0, " " t " ") { print $1; exit }'
}

# gui_until COMMAND [ARGS...]: runs the command every 0.1 s until it succeeds
# (0) or the scaled bound has passed (1). The bound is a deadline, not a
# count of tries, so a slow command does not stretch it. When the viewer
# started by gui_run has ended, nothing it would do can come any more: the
# wait fails at once ("vesk ended before ...", with GUI_WAITING_FOR or the
# command as what was awaited) after one last look.
gui_until() {
    local end=$((SECONDS + GUI_TIMEOUT))
    while :; do
        "$@" && return 0
        if [ -n "$VESK_PID" ] && ! kill -0 "$VESK_PID" 2>/dev/null; then
            "$@" && return 0
            echo "vesk ended before ${GUI_WAITING_FOR:-$*}" >&2
            sed 's/^/  | /' "$GUI_LOG" 2>/dev/null | tail -5 >&2
            return 1
        fi
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}

# gui_wait_for WHAT COMMAND [ARGS...]: gui_until, naming what is awaited.
gui_wait_for() {
    local GUI_WAITING_FOR=$1
    shift
    gui_until "$@"
}

# gui_sync: waits until the running viewer says it has done everything that
# came before: a line its remote control does not know goes to the socket,
# and its answer ('Bad Input: "sync_..."' on standard error) comes only once
# the load, the drawing and the events queued ahead of it are done, and then
# once more for the drawing those left to the idle loop. The viewer must have
# been started with -socket (and VESK_DISPLAY_PORT=0); 1 and a recorded
# failure otherwise. The token is new in every call, in a subshell too.
GUI_SYNCS=0
gui_sync() {
    local round token
    grep -q "listening on socket port" "$GUI_LOG" 2>/dev/null ||
        { gui_fail "the viewer has no remote control to say what it has done (start it with -socket)"; return 1; }
    for round in 1 2; do
        GUI_SYNCS=$((GUI_SYNCS + 1))
        token="sync_${BASHPID}_$GUI_SYNCS"
        gui_send "$token" || return 1
        gui_wait_log "Bad Input: \"$token\"" || return 1
    done
}

# gui_wait_still FILE.png [ID]: once the viewer says it has drawn (gui_sync),
# waits until two screenshots in a row are equal
# (the screen, or the window, has stopped changing) and leaves the last in FILE.
gui_wait_still() {
    local file=$1 id=${2:-} previous=$GUI_WORK/still.$$.png
    gui_sync || return 1
    gui_screenshot "$previous" $id
    _gui_still() {
        gui_screenshot "$file" $id
        [ "$(gui_differ "$previous" "$file")" = 0 ] && return 0
        cp "$file" "$previous"
        return 1
    }
    gui_wait_for "the picture stopped changing" _gui_still || { gui_fail "the picture never stopped changing"; return 1; }
}

# gui_differ A.png B.png: how many pixels differ (1000000 for other sizes).
gui_differ() {
    if _gui_checker_here; then
        gui_check shot.py differ "$1" "$2"
        return 0
    fi
    compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1 | cut -d. -f1
}

# gui_shown_windows: the ids of the mapped windows on the root, one a line
# (a posted menu is one of them).
gui_shown_windows() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort; }

# gui_menu X Y KEYS...: presses button 1 at X Y on the screen (a menu bar's
# title), waits until the menu is posted (a new window is mapped) and then
# types the keys, which the posted menu takes. 1 (and a recorded failure)
# when no menu was posted.
gui_menu() {
    local x=$1 y=$2 before
    shift 2
    before=$(gui_shown_windows)
    xdotool mousemove "$x" "$y" click 1
    gui_wait_posted "$before" || { gui_fail "no menu posted by a click at $x,$y"; return 1; }
    # Right posts a cascade's submenu, which takes the keys only once it is
    # mapped: a key typed before goes to the menu behind it.
    local key
    for key in "$@"; do
        before=$(gui_shown_windows)
        xdotool key "$key"
        if [ "$key" = Right ]; then
            gui_wait_posted "$before" || { gui_fail "no submenu posted by Right"; return 1; }
        fi
    done
}

# gui_wait_posted BEFORE: waits until a window is mapped that is not in the
# list BEFORE (of gui_shown_windows): a menu posted, a popup shown.
gui_wait_posted() {
    _gui_posted() { [ -n "$(comm -13 <(echo "$1") <(gui_shown_windows))" ]; }
    gui_wait_for "a menu or popup was posted" _gui_posted "$1"
}

# gui_shown_id TITLE: the id of the mapped window of exactly that title, or
# nothing (one search of the whole tree, under a window manager too).
gui_shown_id() {
    local pattern= c i ids first
    for ((i = 0; i < ${#1}; i++)); do
        c=${1:i:1}
        case $c in
        [][\\.^\$*+?\(\){}\|]) pattern+="\\$c" ;;
        *) pattern+=$c ;;
        esac
    done
    ids=$(xdotool search --onlyvisible --name "^$pattern\$" 2>/dev/null) || return 0
    read -r first _ <<<"$ids"
    [ -n "$first" ] && printf '0x%x\n' "$first"
}

# gui_wait_shown TITLE: waits until the window of that title is mapped; its id in GUI_ID.
gui_wait_shown() {
    _gui_shown() { GUI_ID=$(gui_shown_id "$1") && [ -n "$GUI_ID" ]; }
    gui_wait_for "the window '$1' was shown" _gui_shown "$1"
}

# Clicks on a list: two clicks within the toolkit's multi-click time are a
# double click. Xt's multi-click time is 200 ms (no resource changes it on a
# private server): a single click, or the first of a double click, waits
# until that time has passed since the last click on a list, and the two
# clicks of a double click go back to back.
GUI_MULTI_CLICK_MS=200
GUI_LAST_LIST_CLICK=0
_gui_clear_of_last_click() {
    local now wait_ms
    now=$(($(date +%s%3N)))
    wait_ms=$((GUI_LAST_LIST_CLICK + GUI_MULTI_CLICK_MS + 50 - now))
    [ "$wait_ms" -gt 0 ] && sleep "$(awk -v m="$wait_ms" 'BEGIN { printf "%.3f", m / 1000 }')"
    return 0
}
# gui_list_click X Y [2]: one click (or a double click) on a list item at X Y on the screen.
gui_list_click() {
    _gui_clear_of_last_click
    if [ "${3:-1}" = 2 ]; then
        xdotool mousemove "$1" "$2" click --repeat 2 --delay 0 1
    else
        xdotool mousemove "$1" "$2" click 1
    fi
    GUI_LAST_LIST_CLICK=$(($(date +%s%3N)))
}

# gui_log_lines: the number of lines on standard error so far, a mark for gui_wait_log_since.
gui_log_lines() { wc -l <"$GUI_LOG"; }

# gui_wait_log_since LINES TEXT: waits until standard error holds TEXT after its first LINES lines.
gui_wait_log_since() {
    local lines=$1 text=$2
    _gui_logged_since() { tail -n +"$((lines + 1))" "$GUI_LOG" | grep -qF -- "$text"; }
    gui_wait_for "'$text' on standard error" _gui_logged_since && return 0
    gui_fail "standard error never held '$text' (after line $lines)"
    tail -n +"$((lines + 1))" "$GUI_LOG" | sed 's/^/  | /' | tail -15
    return 1
}

# gui_wait_window TITLE: waits for the window and prints its id.
gui_wait_window() {
    gui_wait_shown "$1" && { echo "$GUI_ID"; return 0; }
    gui_fail "window '$1' never appeared"
    return 1
}

gui_is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

# gui_close_viewer TITLE: closes the main window of that title the way a
# window manager does; the viewer must end with status 1.
gui_close_viewer() {
    local id
    id=$(gui_find_window "$1")
    [ -n "$id" ] || { gui_fail "no window '$1' to close"; return; }
    gui_wm_delete "$id"
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "close of '$1': status $GUI_STATUS"
}

# gui_title ID: the window's WM_NAME.
gui_title() { xprop -id "$1" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([^)]*) = "\(.*\)"$/\1/p'; }

# gui_geometry ID: "X Y WIDTH HEIGHT" of the window on the root.
gui_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
        /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}'
}

# gui_wm_delete ID: closes the window the way a window manager does.
gui_wm_delete() { "$GUI_WORK/wm_delete" "$1"; }

# gui_screenshot FILE.png [ID]: the whole screen, or one window (its own
# pixels, without the one-pixel border the viewer gives its main window).
# Turned into a picture by the check process; in a subshell, which has no
# way to it, by ImageMagick.
gui_screenshot() {
    if _gui_checker_here; then
        gui_check shot.py grab "$1" "$DISPLAY" ${2:+"$2"}
        return
    fi
    local target=(-root)
    [ -n "${2:-}" ] && target=(-id "$2" -nobdrs)
    xwd -silent "${target[@]}" | convert xwd:- "$1"
}

# _gui_checker_here: the check process can be reached from this shell.
_gui_checker_here() { [ -n "${GUI_CHECKER_IN:-}" ] && { : >&"$GUI_CHECKER_IN"; } 2>/dev/null; }

# gui_pixel FILE.png X Y: "R G B" of that pixel, 0-255 each.
gui_pixel() {
    if _gui_checker_here; then
        gui_check shot.py pixel "$1" "$2" "$3" 2>/dev/null
        return 0
    fi
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- |
        sed -n '2s/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | awk '{printf "%d %d %d\n", $1, $2, $3}'
}

# gui_expect_pixel FILE X Y "R G B" [TOLERANCE] WHAT
gui_expect_pixel() {
    local file=$1 x=$2 y=$3 want=$4 tol=${5:-0} what=$6
    local got
    got=$(gui_pixel "$file" "$x" "$y")
    if ! awk -v a="$got" -v b="$want" -v t="$tol" 'BEGIN { split(a, p); split(b, q);
        for (i = 1; i <= 3; i++) { d = p[i] - q[i]; if (d < 0) d = -d; if (d > t) exit 1 } }'; then
        gui_fail "$what: pixel ($x,$y) is '$got', expected '$want'"
    fi
}

# gui_log_order TEXT...: each text appears in standard error after the one before.
gui_log_order() {
    local last=0 text line
    for text in "$@"; do
        line=$(grep -nF -- "$text" "$GUI_LOG" | head -1 | cut -d: -f1)
        if [ -z "$line" ]; then
            gui_fail "start order: '$text' missing"
            return 1
        fi
        if [ "$line" -le "$last" ]; then
            gui_fail "start order: '$text' (line $line) is not after line $last"
            return 1
        fi
        last=$line
    done
}

gui_finish() {
    local name=${1:-gui} failed
    failed=$(gui_failure_count)
    if [ "$failed" -ne 0 ]; then
        echo "$failed failure(s)"
        exit 1
    fi
    if [ -s "$GUI_FAILURES.skipped" ]; then
        echo "$name: no failure, but $(wc -l <"$GUI_FAILURES.skipped") case(s) skipped"
        exit "$GUI_SKIP_STATUS"
    fi
    echo "$name: all checks passed"
    exit 0
}

# gui_make_smv FILE WIDTH HEIGHT V1 [V2 ...] [";" FILE WIDTH HEIGHT V1 ...]:
# unsigned 16-bit SMV images of equal vertical bands, band k holding value Vk
# (the fixture writer of every script, tests/e2e/lib/fixtures.py).
gui_make_smv() {
    /usr/bin/python3 "$VESK_SOURCE_DIR/tests/e2e/lib/fixtures.py" bands "$@" || gui_fail "cannot write $1"
}

# gui_generated GENERATOR [NAME...]: the files of scripts/GENERATOR (called
# as GENERATOR OUTDIR [NAME...]) copied into the current folder: only the
# named ones (and the listing frames.txt cut to them), or all. Frames of
# real detector sizes take seconds to write, so they are written once, all
# of them, into a folder of the build named after the generators' content
# (a changed generator writes afresh) and copied from there; without a
# build folder they are written here.
gui_generated() {
    local generator=$1 dir
    shift
    dir=$(gui_generated_dir "$generator") || { gui_fail "cannot write the fixtures of $generator"; return 1; }
    if [ -z "$dir" ]; then
        /usr/bin/python3 "$VESK_SOURCE_DIR/scripts/$generator" . "$@" >/dev/null ||
            { gui_fail "cannot write the fixtures of $generator"; return 1; }
        return 0
    fi
    if [ $# -eq 0 ]; then
        cp -r "$dir"/. . || { gui_fail "cannot copy the fixtures of $generator"; return 1; }
        return 0
    fi
    local name
    for name in "$@"; do
        cp "$dir/$name" . || { gui_fail "no fixture $name from $generator"; return 1; }
    done
    [ ! -f "$dir/frames.txt" ] || awk 'NR == FNR { want[$1] = 1; next } $1 in want' <(printf '%s\n' "$@") \
        "$dir/frames.txt" >frames.txt
}

# gui_generated_dir GENERATOR: the build's folder of that generator's files,
# written first when missing (one writer at a time; a half-written folder is
# never seen, as it gets its name only when complete); nothing without a
# build folder.
gui_generated_dir() {
    local generator=$1 root key dir tmp
    [ -n "${VESK_BINARY_DIR:-}" ] && [ -d "$VESK_BINARY_DIR" ] || return 0
    key=$(cat "$VESK_SOURCE_DIR/scripts/$generator" "$VESK_SOURCE_DIR/tests/e2e/lib/fixtures.py" \
        "$VESK_SOURCE_DIR/scripts/make-fixtures-fmt2.py" "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5.py" \
        "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-nested.py" "$VESK_SOURCE_DIR/scripts/fixture_setup.py" |
        sha256sum | cut -c1-16)
    root=$VESK_BINARY_DIR/test-fixtures/gui
    dir=$root/${generator%.py}-$key
    mkdir -p "$root" || return 1
    (
        flock 9 || exit 1
        [ -d "$dir" ] && exit 0
        tmp=$(mktemp -d "$root/.writing.XXXXXX") || exit 1
        if /usr/bin/python3 "$VESK_SOURCE_DIR/scripts/$generator" "$tmp" >/dev/null; then
            mv "$tmp" "$dir"
        else
            rm -rf "$tmp"
            exit 1
        fi
    ) 9>"$root/.lock" || return 1
    echo "$dir"
}
