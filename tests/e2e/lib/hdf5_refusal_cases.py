"""Why an HDF5 read is refused, in words, case by case: each row a file of
scripts/make-fixtures-hdf5-hostile.py (its cases.txt line names the file,
the frame and the kind, and so the plugins it is read with), the words its
refusal must hold, the words it must not hold, and the word the viewer's
message area must show. batch_hdf5_hostile.sh checks every row on the
standard error of vesk -sa, lib/hdf5_reasons_check.py on the viewer's
standard error and in its message area.

A refusal says "is damaged" only where vesk found the damage itself and says
what it found; a reading process ended by a fault signal says the file may
be damaged and names the signal; a file that is not there is missing.

    from hdf5_refusal_cases import ROWS, PLUGIN_ROWS, said_wrongly, short_limit_ms
"""
import os
from collections import namedtuple

Refusal = namedtuple("Refusal", "name holds lacks shown")


# The files are named as they were given (with their folder in the viewer):
# the words before a file's name and those from it on are held apart.
def _fault(name, number, signal):
    return Refusal(name, ("HDF5 could not read /data of ", f"{name}.h5: its reading process was killed by signal "
                          f"{number} ({signal}): the file may be damaged."),
                   ("is damaged", "took too long", "from outside"), signal)


ROWS = [
    # A plugin that faults while it decodes a chunk.
    _fault("crash_segv", 11, "SIGSEGV"),
    _fault("crash_abort", 6, "SIGABRT"),
    _fault("crash_bus", 7, "SIGBUS"),
    _fault("crash_fpe", 8, "SIGFPE"),
    _fault("crash_ill", 4, "SIGILL"),
    # A master whose data file has not been written (yet).
    Refusal("data_gone", ("gone_data_000001.h5 is missing.",), ("damaged",), "gone_data_000001.h5"),
    # A filter not available, named as the file stores its name (up to ';'),
    # in one line that names the file too.
    Refusal("named_filter", ("/data of ", "named_filter.h5 cannot be read: filter 307 (HDF5 bzip2 filter) is not "
                             "available.",), ("damaged", "http", "/data cannot be read"), "bzip2"),
    # External raw storage whose raw file is not there: named, and where.
    Refusal("ext_missing", ("/data of ", "ext_missing.h5 cannot be read: its external raw file ext_missing.raw is "
                            "missing (looked for at /", "/ext_missing.raw)."), ("damaged",), "looked"),
    # Bitshuffle under compression 3 whose chunk is neither plain nor framed.
    Refusal("bsplain_cut", ("the chunk at (0, 0, 0) of /data (12284 bytes stored) does not decode whole: the file "
                            "is damaged.",), ("may be",), "12284"),
    # The refusals of before, in the same words.
    Refusal("blosc_env_missing", ("filter 32001 (blosc) is not available.",), ("damaged",), "32001"),
    Refusal("optional_needed", ("filter 33333 (unnamed) is not available.",), ("damaged",), "33333"),
    Refusal("fletcher_bad_sum", ("fails its Fletcher-32 checksum: the file is damaged.",), ("may be",),
            "Fletcher-32"),
    Refusal("vds_self", ("the data set maps itself: the file is damaged.",), ("may be",), "itself"),
    # An element size one damaged byte made 65,284 bytes: refused before a
    # fill value or a read takes that many bytes, at every level of a
    # virtual data set's sources.
    Refusal("type_vds", ("/data of ", "type_vds.h5 cannot be read: its elements are 65284-byte integers of 32 bits, a "
                         "type vesk does not read."), ("damaged", "killed"), "65284"),
    Refusal("type_chunked", ("/data of ", "type_chunked.h5 cannot be read: its elements are 65284-byte integers of 32 "
                             "bits, a type vesk does not read."), ("damaged", "killed"), "65284"),
    Refusal("type_nested", ("frame 1 of /data in ", "type_nested.h5 cannot be read: type_mid.h5: the elements of its "
                            "data set data are 65284-byte integers of 32 bits, a type vesk does not read."),
            ("damaged", "killed"), "65284"),
    Refusal("stall_sleep", ("reading /data of ", "stall_sleep.h5 took too long (stopped: no answer in time)."),
            ("damaged",), "long"),
    Refusal("stall_exit", ("/data of ", "stall_exit.h5 was not read: its reading process ended without answering."),
            ("damaged", "took too long"), "answering"),
]

# The rows read with a plugin of the fixtures' own (plugins/NAME).
PLUGIN_ROWS = [r.name for r in ROWS if r.name.startswith(("crash_", "stall_"))]


def short_limit_ms(ms=2000):
    """A short time limit for the reading process's jobs
    (VESK_TEST_READ_LIMIT_MS), ms scaled by VESK_TEST_TIMEOUT_FACTOR: the
    limit holds for every job of a read, so on a loaded machine the parts
    before a stall (the reading process's start, the structure read) must
    not meet it. A plugin that stalls stalls for ever, so any limit stops it."""
    return int(ms * float(os.environ.get("VESK_TEST_TIMEOUT_FACTOR", "1") or 1))


def said_wrongly(row, said):
    """What the refusal said against the row: the words it lacks and the
    words it must not hold, as one line ("" when it said what it must)."""
    missing = [w for w in row.holds if w not in said]
    wrong = [w for w in row.lacks if w in said]
    return "; ".join(([f"does not say '{w}'" for w in missing]) + [f"says '{w}'" for w in wrong])
