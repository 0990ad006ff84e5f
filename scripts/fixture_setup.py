"""Imported by the fixture writers before h5py, fabio or anything else that
loads HDF5.

HDF5 loads no filter plugins in the writing process, so the files come out the
same on every host: an installed plugin's set-local callback rewrites the
filter values that a file declares (the bitshuffle plugin does so for 32008).
A writer that wants one plugin as an independent encoder (or reader) asks for
it by name (only_plugin), gets a folder that holds that plugin alone, and
uses it only inside with_plugins: libhdf5 keeps a plugin it has loaded, with
the filter it registered, for the rest of the process whatever its search
path says afterwards, so only a process of their own keeps the plugins from
the files the script writes after.

replace_folder writes a fixture folder whole, so that readers never see half
of one and an earlier run's files never linger.
"""
import atexit
import glob
import os
import pickle
import shutil
import sys
import tempfile
import traceback

# Where HDF5 would look for plugins: the caller's HDF5_PLUGIN_PATH where it
# is set (even empty: then nowhere), as it replaces libhdf5's own folders, so
# that a caller can offer a folder of the system's plugins less one (a
# bitshuffle plugin hidden) and the scripts write what a machine without it
# gets.
if "HDF5_PLUGIN_PATH" in os.environ:
    _PLUGIN_FOLDERS = [p for p in os.environ["HDF5_PLUGIN_PATH"].split(":") if p]
else:
    _PLUGIN_FOLDERS = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins")) + ["/usr/local/hdf5/lib/plugin"]


def _private_folder():
    folder = tempfile.mkdtemp(prefix="vesk-hdf5-plugins-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


os.environ["HDF5_PLUGIN_PATH"] = _private_folder()


_ONLY = {}


def only_plugin(library):
    """A private folder holding only the installed plugin library of that file
    name (for example "libh5lz4.so"), or None where it is not installed. The
    same folder each time, so that a process of with_plugins, which leaves
    no folder behind, can ask again."""
    if library not in _ONLY:
        _ONLY[library] = None
        for folder in _PLUGIN_FOLDERS:
            path = os.path.join(folder, library)
            if os.path.isfile(path):
                _ONLY[library] = _private_folder()
                os.symlink(path, os.path.join(_ONLY[library], library))
                break
    return _ONLY[library]


def with_plugins(folders, function, *args):
    """function(*args) run in a process of its own (forked) whose HDF5 looks
    for plugins in folders (only_plugin's; None left out), the first first;
    its result comes back, a failure of it ends this script. The plugins, the
    search path and whatever else the function sets in h5py end with that
    process. Only pickled values come back: a function that adds to a list
    of this process returns what it added."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            import h5py
            for folder in reversed([f for f in folders if f]):
                h5py.h5pl.prepend(folder.encode())
            reply = (True, function(*args))
        except SystemExit as e:
            reply = (False, e.code if isinstance(e.code, str) else f"status {e.code}")
        except BaseException:
            reply = (False, traceback.format_exc())
        try:
            blob = pickle.dumps(reply)
        except Exception:
            blob = pickle.dumps((False, traceback.format_exc()))
        with os.fdopen(write_end, "wb") as out:
            out.write(blob)
        sys.stdout.flush()
        sys.stderr.flush()
        # Not the atexit handlers: they are the parent's (its folders).
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as source:
        blob = source.read()
    _, status = os.waitpid(pid, 0)
    if not blob:
        raise SystemExit(f"{getattr(function, '__name__', 'a writer')} ended its process (wait status {status})")
    ok, value = pickle.loads(blob)
    if not ok:
        raise SystemExit(value)
    return value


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
