"""Loaded by Python at start-up where this folder leads PYTHONPATH (the
fixture scripts that fixtures_plugins.sh runs, and every Python process
they start or fork). Where VESK_PLUGIN_SPY names a folder, each process
writes there when it ends, in a file of its own, the shared libraries it
holds loaded and whether its h5py (if imported) finds filter 32008
(bitshuffle) at that moment: what the process had, whatever the script
meant to offer it. A forked process that ends with os._exit (as
fixture_setup.with_plugins's do) writes too."""
import atexit
import json
import os
import sys
import tempfile

_FOLDER = os.environ.get("VESK_PLUGIN_SPY")


def _loaded():
    """Real paths of the shared libraries mapped into this process."""
    found = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/") and ".so" in fields[5]:
                found.add(os.path.realpath(fields[5].strip()))
    return sorted(found)


def _record():
    # The libraries first: asking for a filter may load a plugin.
    loaded = _loaded()
    h5py = sys.modules.get("h5py")
    bitshuffle = None
    if h5py is not None:
        try:
            bitshuffle = bool(h5py.h5z.filter_avail(32008))
        except Exception as e:
            bitshuffle = f"not asked: {type(e).__name__}: {e}"
    fd, _ = tempfile.mkstemp(dir=_FOLDER, suffix=".json")
    with os.fdopen(fd, "w") as out:
        json.dump({"pid": os.getpid(), "argv": sys.argv, "h5py": h5py is not None, "32008": bitshuffle,
                   "loaded": loaded}, out)


def _exit_recorded(status, _exit=os._exit):
    try:
        _record()
    finally:
        _exit(status)


if _FOLDER:
    atexit.register(_record)
    os._exit = _exit_recorded
