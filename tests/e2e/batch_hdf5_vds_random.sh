#!/usr/bin/env bash
# Random layouts of virtual data sets through vesk -sa, one per seed
# (scripts/make-fixtures-hdf5-vds-random.py: 1-4 levels of virtual data
# sets over data files of ranks 1-4 stored contiguous, deflate, LZ4 and
# bitshuffle-LZ4; selections strided, in blocks, picked by lists, unions of
# boxes, sources taken whole or unlimited (also in blocks, the source ending
# inside its last, or in the gap after one); overlaps and holes, also below
# the top where the overlaps' counts hide the holes from libhdf5's fill;
# mappings of nothing),
# each layout also with one data file or virtual data set below the top
# removed, cut, overwritten with garbage or made short. Every frame and a
# few sums must read as h5py reads them, but a virtual data set's holes
# that libhdf5 leaves unwritten as that data set's fill value; in the
# damaged copy exactly the reads that touch the damaged file (as an
# element-wise model of libhdf5's reading has it, itself checked against
# h5py first) must be refused naming it, and the others read as the intact
# layout's do (lib/vds_random_check.py). The number of
# layouts and the first seed: VESK_VDS_RANDOM_LAYOUTS (24) and
# VESK_VDS_RANDOM_SEED (0); a failing layout is printed with its seed.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-vds-random.py" \
    --seed "${VESK_VDS_RANDOM_SEED:-0}" --layouts "${VESK_VDS_RANDOM_LAYOUTS:-24}"
hdf5_batch_python <"$HDF5_E2E_LIB/vds_random_check.py"
