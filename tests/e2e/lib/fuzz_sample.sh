#!/usr/bin/env bash
# fuzz_sample.sh VESK FIXTURES: a bounded sample of the hostile-file run
# (bench/fuzz runs it all): mutated fixtures through the reader dispatch of
# the sanitizer build. A run over its bound counts as a hang; the bound is
# scaled by VESK_TEST_TIMEOUT_FACTOR as every wait of the tests is, so that
# a loaded machine does not turn a slow run into a failure.
set -u
: "${VESK_SOURCE_DIR:?}"
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
exec /usr/bin/python3 "$VESK_SOURCE_DIR/scripts/fuzz-readers" --vesk "$1" \
    --corpus "$2" --corpus "$VESK_SOURCE_DIR/tests/data" \
    --variants 300 --seed 1 --timeout "$(gui_scaled 30)" --jobs 2
