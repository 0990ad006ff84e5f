"""For fixtures_plugins.sh: what of an HDF5 file a filter plugin in the
writing process could change, plugin folders with and without a bitshuffle
plugin whatever the machine holds, and what a script's processes had
loaded (lib/plugin_spy)."""
import glob
import hashlib
import json
import os
import shutil

import h5py

# The plugins of Debian's bitshuffle package: the bitshuffle filter (32008)
# and LZF (32000).
PACKAGE_PLUGINS = ("libh5bshuf.so", "libh5LZF.so")


# The folders libhdf5 looks for plugins in where HDF5_PLUGIN_PATH is not set.
OWN_FOLDERS = sorted(glob.glob("/usr/lib/*/hdf5/serial/plugins")) + ["/usr/local/hdf5/lib/plugin"]


def search_folders():
    """The folders libhdf5 looks for plugins in: HDF5_PLUGIN_PATH's where it
    is set (even empty), which replaces its own; else its own."""
    if "HDF5_PLUGIN_PATH" in os.environ:
        return [os.path.abspath(p) for p in os.environ["HDF5_PLUGIN_PATH"].split(":") if p]
    return OWN_FOLDERS


def installed(folders):
    """{file name: path} of the plugin libraries in folders, the first
    folder's where two hold one name (libhdf5 asks them in that order)."""
    found = {}
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "*"))):
            if os.path.isfile(path):
                found.setdefault(os.path.basename(path), path)
    return found


def copied_folder(folder, libraries):
    """folder made to hold a copy of each of libraries ({name: path}): files
    of its own, so that a process that loads a plugin from anywhere else is
    told apart from one that loads the plugin offered."""
    os.makedirs(folder)
    for name, path in libraries.items():
        shutil.copy(path, os.path.join(folder, name))
    return folder


def plugin_files(folders):
    """Real paths of the files in folders."""
    return {os.path.realpath(p) for folder in folders for p in glob.glob(os.path.join(folder, "*"))
            if os.path.isfile(p)}


# Put first on PYTHONPATH with VESK_PLUGIN_SPY naming a folder: each Python
# process records there what it had loaded when it ended (its sitecustomize).
SPY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plugin_spy")


def spied_environment(env, records):
    """env with the spy on, writing into the new folder records."""
    os.makedirs(records)
    path = SPY + (":" + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return dict(env, PYTHONPATH=path, VESK_PLUGIN_SPY=records)


def spied_processes(records):
    """What each process recorded: [{"argv", "h5py", "32008", "loaded"}]."""
    found = []
    for path in sorted(glob.glob(os.path.join(records, "*.json"))):
        with open(path) as f:
            found.append(json.load(f))
    return found


def _dataset(d):
    """Type, shape, layout, the filter pipeline and each stored chunk (its
    place, filter mask and a digest of its bytes)."""
    plist = d.id.get_create_plist()
    shape = [str(d.dtype), d.shape, plist.get_layout()]
    shape.append([plist.get_filter(k) for k in range(plist.get_nfilters())])
    if plist.get_layout() == h5py.h5d.CHUNKED:
        try:
            for k in range(d.id.get_num_chunks()):
                info = d.id.get_chunk_info(k)
                mask, raw = d.id.read_direct_chunk(info.chunk_offset)
                shape.append((info.chunk_offset, mask, hashlib.sha1(raw).hexdigest()))
        except Exception as e:  # a chunk index the fixture damaged on purpose
            shape.append(f"chunks unreadable: {type(e).__name__}")
    return shape


def pipelines(path):
    """{data set name: _dataset's list} of an HDF5 file, or {"": why} where
    it does not open (a fixture damaged on purpose)."""
    found = {}
    try:
        with h5py.File(path, "r") as f:
            def visit(name, obj):
                if isinstance(obj, h5py.Dataset):
                    try:
                        found[name] = _dataset(obj)
                    except Exception as e:
                        found[name] = f"unreadable: {type(e).__name__}"
            f.visititems(visit)
    except Exception as e:
        found[""] = f"does not open: {type(e).__name__}"
    return found
