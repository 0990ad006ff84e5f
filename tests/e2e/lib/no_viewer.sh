#!/usr/bin/env bash
# no_viewer.sh SCRIPT: runs a GUI test script against a program that opens no
# window and exits at once (true), with short bounds, and passes only when the
# script fails: a script that can pass without the viewer proves nothing.
# A script that cannot run here (status 77) is skipped.
set -u
script=${1:?usage: no_viewer.sh SCRIPT}
# Short bounds: nothing will ever appear, so waiting longer tells no more;
# the first failure ends the script (a recorded failure makes it red anyway).
status=0
out=$(mktemp)
VESK=$(command -v true) VESK_TEST_TIMEOUT_FACTOR=${VESK_NO_VIEWER_FACTOR:-0.1} VESK_TEST_FAIL_FAST=1 \
    bash "$script" >"$out" 2>&1 </dev/null || status=$?
log=$(cat "$out")
rm -f "$out"
case $status in
0)
    echo "$log" | tail -20
    echo "FAIL: ${script##*/} passed with no viewer at all"
    exit 1
    ;;
77)
    echo "${script##*/} cannot run here: skipped"
    exit 77
    ;;
*)
    echo "${script##*/} failed with no viewer (status $status), as it must:"
    echo "$log" | grep -m 5 "FAIL" || true
    exit 0
    ;;
esac
