#!/usr/bin/env bash
# The program's command line as a user meets it: help texts byte for byte,
# the version line, usage errors and the exit statuses of set-up errors.
set -u
: "${VESK:?VESK must name the built program}"
: "${VESK_VERSION:?VESK_VERSION must give the version the program was built as}"
: "${VESK_SOURCE_DIR:?}"
usage_dir="$(cd "$VESK_SOURCE_DIR" && pwd)/tests/data/usage"
# The interactive start parses its options once the toolkit has opened the
# display: a private X server (the GUI tests' harness) for the option checks.
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
gui_init
gui_start_xvfb 24 800x600
unset VESK_SHOW_PIXELS NO_VESK_BEAM_CENTER
fail() { gui_fail "$*"; }

# run STATUS STDOUT_GOLDEN STDERR_GREP ARGS...
#   STDOUT_GOLDEN: a file the standard output must equal, "-" for empty output,
#   "any" for no check. STDERR_GREP: a fixed string standard error must hold, or "".
run() {
    local status=$1 golden=$2 pattern=$3
    shift 3
    "$VESK" "$@" >out.txt 2>err.txt
    local rc=$?
    local what="vesk $*"
    [ "$rc" -eq "$status" ] || fail "$what: status $rc, expected $status"
    case $golden in
    any) ;;
    -) [ -s out.txt ] && fail "$what: unexpected standard output" ;;
    *) cmp -s out.txt "$golden" || { fail "$what: standard output differs from $(basename "$golden")"; diff "$golden" out.txt | head -5; } ;;
    esac
    if [ -n "$pattern" ] && ! grep -qF -- "$pattern" err.txt; then
        fail "$what: standard error lacks '$pattern'"
        head -5 err.txt
    fi
}

short="$usage_dir/short.txt"
long="$usage_dir/long.txt"

# Help texts: -help, -HELP, anywhere in the arguments, before anything else.
run 0 "$short" "" -help
run 0 "$long" "" -HELP
run 0 "$short" "" -sa in.img -help
run 0 "$short" "" -find_peaks -help
run 0 "$long" "" -debug -HELP image.img
[ -s err.txt ] && fail "-HELP wrote to standard error"

# Unknown options and missing values give the short usage, status 0. (In the
# interactive start -nofp skips the font-path step, which needs an X server.)
run 0 "$short" "Unknown option: -bogus" -nofp -bogus
run 0 "$short" "Unknown option: -Debug" -nofp -Debug
run 0 "$short" "" -nofp -nx
run 0 "$short" "" -nofp -beam_center 100
run 0 "$short" "" -nofp -colors blue
run 0 "$short" "" -fp
run 0 "$short" "" -win_pos_delta_x
run 0 "$short" "" -win_pos_delta_y
run 0 "$short" "" -sa -jpeg_scale
# ... except -delay, -zero and -minval, which give the long one.
run 0 "$long" "" -nofp -delay
run 0 "$long" "" -nofp -zero
run 0 "$long" "" -nofp -minval

# Refused sizes and ports: a message and the usage.
run 0 "$short" "bad value for -socket" -nofp -socket 70000
run 0 "$short" "bad value for -nx" -nofp -nx 0 -ny 10 raw.bin
run 0 "$short" "more pixels than vesk can hold" -nofp -nx 100000 -ny 100000 raw.bin
run 0 "$short" "bad value for -jpeg_scale" -sa -jpeg_scale 0 in.img out.jpg
# A crop box that does not parse (a typo) is refused, never taken as no crop.
for box in abc 100 x+5; do
    run 0 "$short" "bad value for -sa_crop" -sa -sa_crop "$box" in.img out.jpg
done

# The version: short form always, any case, nothing on standard output.
for word in -version -VERSION -Version; do
    run 0 - "Vesk Version $VESK_VERSION" $word
    [ "$(head -1 err.txt)" = "Vesk Version $VESK_VERSION" ] || fail "$word: first line is '$(head -1 err.txt)'"
    [ "$(wc -l <err.txt)" -eq 2 ] || fail "$word: expected the version and the notice line"
done
run 0 - "Vesk Version $VESK_VERSION" -debug -verbose -version
[ "$(head -1 err.txt)" = "Vesk Version $VESK_VERSION" ] || fail "-version after -debug is not the short form"

# Fatal option values.
run 255 any "for -rotate, angle must be 0, 90, 180 or 270" -nofp -rotate 45 image.img
run 255 any "Slab must be greater than 0" -nofp -slab 0 image.img

# Batch conversion needs exactly two names.
printf '\nError. When running vesk in standalone (-sa) mode\nthe last two file names on the command line must be\nthe image to read and write, respectively. For example:\n\n    vesk -sa test_1_001.img test_1_001.tif\n\nThis reads test_1_001.img and writes test_1_001.tif.\n\n' >sa_error.txt
for args in "-sa one.img" "-sa one.img two.tif three.tif" "-sa"; do
    run 255 - "" $args
    cmp -s err.txt sa_error.txt || { fail "vesk $args: standalone error text"; cat -A err.txt | head -10; }
done
# Too few arguments: the short usage. An output of unknown kind: the short
# usage too, and a failure status, since nothing was converted.
# (the header print always has 3 arguments or more: the last one is read, whatever it is)
run 0 "$short" "" -find_peaks
run 255 "$short" "" -sa in.img out.xyz
run 255 "$short" "" -sa in.img tif
# Conversions of an input that cannot be read end with status -1.
run 255 - "vesk: error loading in.img" -sa in.img out.TIF
run 255 - "vesk: error loading in.img" -sa in.img xyzimg
run 255 - "vesk: error loading image.img" -find_peaks image.img
# The header print runs whatever the read gives; its status tells whether the
# file could be read.
run 255 - "" -sa -printheader image.img
grep -q "Vesk Version" err.txt && fail "batch header print printed the version line"

# Without a batch switch the interactive start opens the display through the
# toolkit, which ends the program when there is none (-nofp and -display skip
# the font-path step, which needs an X server).
DISPLAY= run 1 - "Error: Can't open display" -nofp image.img
DISPLAY= run 1 - "Error: Can't open display" -nofp -printheader image.img
DISPLAY= run 1 - "Error: Can't open display: :99" -display :99 image.img
# -fp takes -HELP as its directory: no help text.
DISPLAY= run 1 - "Error: Can't open display" -nofp -fp -HELP
# Without a display the font-path step ends the start.
DISPLAY= run 255 - "" image.img
[ "$(cat err.txt)" = "Error: Can not open display." ] || fail "no display: '$(cat err.txt)'"

gui_finish "command line"
