"""Imported by the fixture writers before h5py, fabio or anything else that
loads HDF5.

HDF5 loads no filter plugins in the writing process, so the files come out the
same on every host: an installed plugin's set-local callback rewrites the
filter values that a file declares (the bitshuffle plugin does so for 32008).
A writer that wants one plugin as an independent encoder asks for it by name
(only_plugin) and gets a folder that holds that plugin alone.

replace_folder writes a fixture folder whole, so that readers never see half
of one and an earlier run's files never linger.
"""
import atexit
import glob
import os
import shutil
import tempfile

# Where HDF5 would look for plugins (the caller's own setting first).
_PLUGIN_FOLDERS = [p for p in os.environ.get("HDF5_PLUGIN_PATH", "").split(":") if p]
_PLUGIN_FOLDERS += sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins")) + ["/usr/local/hdf5/lib/plugin"]


def _private_folder():
    folder = tempfile.mkdtemp(prefix="vesk-hdf5-plugins-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


os.environ["HDF5_PLUGIN_PATH"] = _private_folder()


def only_plugin(library):
    """A private folder holding only the installed plugin library of that file
    name (for example "libh5lz4.so"), or None where it is not installed."""
    for folder in _PLUGIN_FOLDERS:
        path = os.path.join(folder, library)
        if os.path.isfile(path):
            own = _private_folder()
            os.symlink(path, os.path.join(own, library))
            return own
    return None


def replace_folder(final, fill):
    """Runs fill(folder) on a new folder beside final, then puts it in final's
    place (the old one, if any, goes)."""
    final = os.path.abspath(final)
    parent = os.path.dirname(final)
    os.makedirs(parent, exist_ok=True)
    new = tempfile.mkdtemp(prefix=".new-", dir=parent)
    try:
        fill(new)
    except BaseException:
        shutil.rmtree(new, ignore_errors=True)
        raise
    old = None
    if os.path.lexists(final):
        old = tempfile.mkdtemp(prefix=".old-", dir=parent)
        os.rename(final, os.path.join(old, "x"))
    os.rename(new, final)
    if old:
        shutil.rmtree(old, ignore_errors=True)
