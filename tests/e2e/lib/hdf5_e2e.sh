# Set-up shared by the HDF5 test scripts (tests/e2e/*hdf5*.sh). Source it:
#
# A batch script (vesk -sa, its checks in Python, lib/hdf5_batch.py):
#   . "$(dirname "$0")/lib/hdf5_e2e.sh"
#   hdf5_batch_init [FIXTURE_SCRIPT [ARGS...]]
#       # VESK checked; $HDF5_WORK, removed at the end (after $HDF5_ON_EXIT,
#       # a function the script may name); the fixture script's files in
#       # $HDF5_WORK/fx (called as FIXTURE_SCRIPT ARGS... OUTDIR); an
#       # environment that leaves nothing to the caller's
#   hdf5_batch_needs_strace WHAT
#       # the script counts WHAT under strace: without strace here it is
#       # skipped (status 77), saying so
#   hdf5_batch_fixture_jobs WHAT
#       # waits for the fixture scripts the caller started in the
#       # background (to write many at once); any that failed fails the
#       # script, naming WHAT
#   hdf5_batch_python [ARGS...] <<'PY' ... PY
#       # the checks: Python reading its program on standard input, with
#       # lib/ on its path; its status is the script's verdict
#
# A viewer script (after gui.sh's gui_init):
#   hdf5_gui_fixtures FIXTURE_SCRIPT DIR [ARGS...]   # its files in $GUI_WORK/DIR
#   hdf5_gui_check CHECK.py WHAT [SKIPPED]
#       # lib/CHECK.py on a fresh 24-bit server: status 0 passes, 77 records
#       # the case SKIPPED as skipped, any other the failure WHAT
#
# Failures are counted where the verdict is made: a batch script's by the
# Python checks (batch_check.finish), a viewer script's by gui.sh's
# failure file; a fixture script that fails fails the script. Bounds are
# scaled by VESK_TEST_TIMEOUT_FACTOR (hdf5_batch.FACTOR, gui.sh's GUI_TIMEOUT).

HDF5_E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

hdf5_batch_init() {
    : "${VESK:?VESK must name the built program}"
    HDF5_WORK=$(mktemp -d)
    trap _hdf5_batch_end EXIT
    # Nothing of the caller's environment steers the reads.
    unset VESK_SHOW_PIXELS HDF5_VDS_PREFIX HDF5_EXT_PREFIX
    export NO_VESK_BEAM_CENTER=1
    [ $# -eq 0 ] && return 0
    local script=$1
    shift
    /usr/bin/python3 "$script" "$@" "$HDF5_WORK/fx" >/dev/null || {
        echo "FAIL: the fixture script ${script##*/} failed"
        exit 1
    }
}

hdf5_batch_needs_strace() {
    command -v strace >/dev/null 2>&1 && return 0
    echo "SKIP: no strace here to count $1"
    exit 77
}

hdf5_batch_fixture_jobs() {
    local job failed=0
    for job in $(jobs -p); do wait "$job" || failed=1; done
    [ "$failed" = 0 ] || {
        echo "FAIL: the fixture script failed for $1"
        exit 1
    }
}

_hdf5_batch_end() {
    local status=$?
    [ -z "${HDF5_ON_EXIT:-}" ] || "$HDF5_ON_EXIT"
    rm -rf "$HDF5_WORK"
    exit "$status"
}

hdf5_batch_python() {
    PYTHONPATH="$HDF5_E2E_LIB${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 - "$VESK" "$HDF5_WORK" "$@"
}

hdf5_gui_fixtures() {
    local script=$1 dir=$2
    shift 2
    /usr/bin/python3 "$script" "$@" "$GUI_WORK/$dir" >/dev/null || gui_fail "the fixture script ${script##*/} failed"
}

hdf5_gui_check() {
    local check=$1 what=$2 skipped=${3:-} status=0
    gui_start_xvfb 24
    /usr/bin/python3 "$HDF5_E2E_LIB/$check" "$GUI_WORK" 24 || status=$?
    case $status in
    0) ;;
    77)
        if [ -n "$skipped" ]; then gui_skip_case "$skipped"; else gui_fail "$what: skipped with no reason"; fi
        ;;
    *) gui_fail "$what" ;;
    esac
}
