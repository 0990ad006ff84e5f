#!/usr/bin/env bash
# The sanitizer pass's share of batch_hdf5_vds_random.sh: its first four
# layouts (seeds 0-3: one, two, three and four levels deep, a file removed,
# made short, overwritten with garbage and cut; a virtual data set below
# the top whose holes libhdf5 leaves unwritten, a live mapping in blocks
# whose source ends inside one, a mapping of nothing), checked the same way
# (lib/vds_random_check.py), with no sanitizer's report on standard error.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-vds-random.py" --seed 0 --layouts 4
hdf5_batch_python <"$HDF5_E2E_LIB/vds_random_check.py"
