#!/usr/bin/env bash
# The suite's HDF5 layouts as each file format writes them (h5py's libver
# earliest, v108 and latest, the NeXus attributes and groups a writer adds
# afterwards in continuation chunks of the headers), the files of
# scripts/make-fixtures-hdf5-formats.py: every storage libhdf5 has, deflate,
# LZ4, bitshuffle-LZ4, Blosc, big-endian values, creation order tracked,
# dense links and attributes, paged file space, a writer master with
# external links, virtual data sets of virtual data sets, a "%b" master, a
# file a single-writer/multiple-reader writer wrote and one whose user block
# was cut off. Each read by vesk -sa -smv32bits [-hdf5dataset D] [-slab K
# [-slabs N]] gives h5py's values (a master its geometry too), and
# -printheader lists every object h5py finds through the links of the
# files it names. The figures (files, reads, read as h5py reads them,
# refused and why, other values) are printed at the end.
# The files are written once for the build, as the viewer tests' are (ctest
# writes them first: gui_generated make-fixtures-hdf5-formats.py), and read
# where they are; without a build folder they are written here.
set -u
. "$(dirname "$0")/lib/hdf5_e2e.sh"
hdf5_batch_init
corpus=$(bash "$HDF5_E2E_LIB/write_generated.sh" make-fixtures-hdf5-formats.py 2>/dev/null) &&
    corpus=${corpus#make-fixtures-hdf5-formats.py: }
if [ -z "$corpus" ] || [ ! -f "$corpus/cases.txt" ]; then
    corpus=$HDF5_WORK/fx
    /usr/bin/python3 "$VESK_SOURCE_DIR/scripts/make-fixtures-hdf5-formats.py" "$corpus" >/dev/null || {
        echo "FAIL: the fixture script make-fixtures-hdf5-formats.py failed"
        exit 1
    }
fi
hdf5_batch_python "$corpus" <<'PY'
import collections
import concurrent.futures
import os

import numpy as np

from batch_check import check, failures, finish
from hdf5_batch import ARGS, WORK as work, clean, run_sa
from save_check import read_smv

corpus = ARGS[0]
out = os.path.join(work, "out")
os.makedirs(out)


def rows(name):
    return [line.split() for line in open(os.path.join(corpus, name)) if line.strip()]


def smv_fields(path):
    raw = open(path, "rb").read(512)
    text = raw[1:raw.index(b"}")].decode("ascii")
    return dict((k.strip(), v.strip()) for k, v in (item.split("=", 1) for item in text.split(";") if "=" in item))


def read(case):
    """vesk -sa on one case, in the file's folder as a user runs it."""
    name, folder, file, dataset, first, count = case
    target = os.path.join(out, f"{folder}_{name}.img")
    options = [] if dataset == "-" else ["-hdf5dataset", dataset]
    if (first, count) != ("0", "1"):
        options += ["-slab", str(int(first) + 1)] + (["-slabs", count] if count != "1" else [])
    where = os.path.join(corpus, folder, os.path.dirname(file))
    rc, err, seconds = run_sa(["-smv32bits", *options, os.path.basename(file), target], cwd=where, limit=150)
    return case, rc, err, target


def first_error(err):
    lines = [line for line in err.splitlines() if line and not line.startswith((" ", "HDF5-DIAG"))]
    said = [line for line in lines if "error" in line.lower() or "can not" in line.lower() or "cannot" in line]
    return (said or lines or ["(nothing said)"])[0][:160]


cases = rows("cases.txt")
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(read, cases))

exact, refused, other = [], collections.Counter(), []
for (name, folder, file, dataset, first, count), rc, err, target in results:
    what = f"{folder}/{file} {dataset} frames {first}+{count} ({name})"
    if rc != 0 or not os.path.exists(target):
        refused[first_error(err)] += 1
        check(False, f"{what}: refused, status {rc}\n{err[-800:]}")
        continue
    check(clean(err), f"{what}: a sanitizer's report\n{err[-800:]}")
    got = read_smv(target).astype(np.int64)
    want = np.load(os.path.join(corpus, folder, name + ".npy")).astype(np.int64)
    if got.shape == want.shape and np.array_equal(got, want):
        exact.append(what)
    else:
        other.append(what)
        check(False, f"{what}: values differ from h5py's ({got.shape} vs {want.shape})")

# ---- A master's geometry, as h5py reads its values.
geometry = {(folder, file): (float(distance), float(wavelength)) for folder, file, distance, wavelength in
            rows("geometry.txt")}
for (name, folder, file, dataset, first, count), rc, err, target in results:
    if (folder, file) not in geometry or dataset != "-" or rc != 0:
        continue
    fields = smv_fields(target)
    distance, wavelength = geometry[(folder, file)]
    check(abs(float(fields.get("DISTANCE", "nan")) - distance) < 1e-3 and
          abs(float(fields.get("WAVELENGTH", "nan")) - wavelength) < 1e-5,
          f"{folder}/{file}: the geometry read is {fields.get('DISTANCE')} mm, {fields.get('WAVELENGTH')} A, "
          f"not {distance} mm, {wavelength} A")

# ---- -printheader lists every object h5py finds through the links.
objects = collections.defaultdict(list)
for folder, file, kind, path in rows("objects.txt"):
    objects[(folder, file)].append((kind, path))


def listing(key):
    folder, file = key
    rc, err, seconds = run_sa(["-printheader", file], cwd=os.path.join(corpus, folder), limit=150)
    return key, rc, err


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    listings = list(pool.map(listing, sorted(objects)))
unlisted = collections.Counter()
for (folder, file), rc, err in listings:
    begin, end = f"Begin Header for {file}\n", f"End Header for {file}"
    check(rc == 0 and begin in err and end in err, f"{folder}/{file}: -printheader, status {rc}\n{err[-800:]}")
    if rc != 0 or begin not in err:
        unlisted[first_error(err)] += 1
    if begin not in err:
        continue
    lines = set(err.split(begin, 1)[1].split(end, 1)[0].splitlines())
    for kind, path in objects[(folder, file)]:
        if kind == "group":
            listed = path + "/" in lines
        else:
            mark = " = " if kind == "dataset" else " -> "
            listed = any(line.startswith(path + mark) for line in lines)
        check(listed, f"{folder}/{file}: -printheader does not list the {kind} {path}")

files = {(c[1], c[2]) for c in cases}
print(f"{len(files)} files of {len({c[1] for c in cases})} formats, {len(results)} reads: {len(exact)} as h5py "
      f"reads them, {sum(refused.values())} refused, {len(other)} other values; {len(listings)} listings, "
      f"{sum(unlisted.values())} refused")
for reason, n in refused.most_common():
    print(f"  a read refused {n} times: {reason}")
for reason, n in unlisted.most_common():
    print(f"  a listing refused {n} times: {reason}")
check(len(results) >= 120, f"only {len(results)} reads: the fixture script wrote too few")
finish()
PY
