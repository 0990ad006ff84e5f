#!/usr/bin/env bash
# write_generated.sh GENERATOR...: writes the build's copies of the files of
# these scripts/ generators (gui.sh, gui_generated) before the GUI scripts
# that copy them start, so that none of them waits for the writing.
set -u
: "${VESK_SOURCE_DIR:?}" "${VESK_BINARY_DIR:?}"
. "$VESK_SOURCE_DIR/tests/e2e/lib/gui.sh"
for generator in "$@"; do
    dir=$(gui_generated_dir "$generator") && [ -n "$dir" ] || { echo "cannot write the files of $generator"; exit 1; }
    echo "$generator: $dir"
done
