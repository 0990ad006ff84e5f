#!/usr/bin/python3
"""Writes random layouts of virtual data sets, one per seed, into the folder
given as the last argument:

    make-fixtures-hdf5-vds-random.py [--seed FIRST] [--layouts N] OUTDIR

writes the layouts of seeds FIRST..FIRST+N-1 (default 0 and 24). A layout's
draw depends on its seed alone: one failing layout is written again by
--seed ITS_SEED --layouts 1.

Each layout L<seed>/ holds top.h5, whose /data is a virtual data set of
frames x rows x columns (4-8 frames of 5x7 to 12x16), over sources of
ranks 1-4 that are data files (leafNN.h5) or virtual data sets themselves
(midNN.h5), 1 to 4 levels of virtual data sets deep (the seed modulo 4 says
how many, so that any four seeds in a row hold each depth once). Its
mappings' virtual selections are runs of frames, regular hyperslabs
(strided, in blocks), index lists and unions of boxes (ORed hyperslabs);
their source selections are hyperslabs of the same kinds,
unions of boxes, a source taken whole (h5py's VirtualSource unsliced) or,
where the virtual data set is unlimited, an unlimited run of slices
(h5s.UNLIMITED) of a data file that grows, now and then in blocks of 2 or 3
frames skipping one or two between them (the source mostly ending inside
its last block, never inside its first), or in runs of 1 to 3 frames
skipping two or three (the source ending inside the gap after a run, which
adds no position); they overlap one another and leave
holes (the fill value, a negative number of each virtual data set's own).
Now and then a mapping selects nothing on either side (h5py's
layout[4:4] = VirtualSource(...)[4:4]) of a data file that holds no frames
yet or is not written at all; and a virtual data set takes whole frames of
one below whose mappings leave a hole in each frame and overlap, their
counts reaching a frame's elements (libhdf5 1.10.8 then leaves the hole
unwritten in a read through the one above, not that one's fill value),
at times after a data file mapped over the same frames. Each of these
three kinds ("holes", "live", "empty") is drawn for sure, in top.h5, once
in the four seeds from a multiple of four, each at another depth from one
four to the next (so the first four hold each); the live mapping's source
ends inside its last block in the fours from an even multiple of four, in
the gap after a whole run in the others (so the first eight hold both).
Some virtual data sets are masters of whole frames (runs, strides, blocks or
picks of frames of sources of frames of the same size), as beamlines write
them, mostly over masters themselves. A source is now and then met again for
another part of it, as many elements within the same bounds (a walk of the
sources that took the two for one would miss the second), the elements only
that part takes from a data file of their own, which the damage often
picks, and a sum takes both parts where they lie within four frames. A
data file is stored contiguous, deflate, LZ4 or bitshuffle-LZ4 (the IDs and
options of hdf5plugin's LZ4() and Bitshuffle(cname="lz4")); its values are
its number * 100000 + the element's index, so that a wrong pairing shows.

L<seed>_damaged/ is a copy of it with one file (a data file or, below the
top, a virtual one; never the source of an unlimited mapping, whose extent
would then move) damaged: removed ("missing"), cut to part of its length
("truncated"), overwritten with random bytes ("garbage"), or, for a data
file, written again with fewer frames than a mapping takes ("short"); which
of the four turns with the seed, each once in the four seeds from a
multiple of four (so the first four hold each depth and each damage).

layouts.json lists, per layout: its seed, its description (the files and
mappings, as tests/e2e/lib/vds_model.py reads them, and the kinds its turn
draws for sure), the damage, the reads
(first frame, 0-based, and the number of frames: every frame and 2-3 sums
of 2-4 frames) and the extents h5py gives each virtual data set. L<seed>.npz
holds h5py's values: "intact", every frame of top.h5's /data read alone
into a buffer of "unwritten" (libhdf5 leaves some elements unwritten: the
model of the test says which); "damaged", the same of the damaged copy, and
"damaged_read", which frames h5py could read there. h5py reads a twin of
each layout whose data files are contiguous (it has no bitshuffle decoder
without Debian's bitshuffle package): the virtual data sets are the same
files, the values the same numbers. Frames are read one at a time:
libhdf5 1.10's read of several frames at once of some irregular layouts
leaves elements unwritten or fails; and a damaged copy's with a short file
in a process of its own, libhdf5 faulting on some reads past its end.

LZ4 is written through the system's plugin where it is installed, in a
process of its own (fixture_setup.with_plugins: no plugin is left to what
this script writes after), else as chunks encoded here; bitshuffle always
as chunks encoded here (make-fixtures-hdf5.py's encoders), so the files are
the same with and without Debian's bitshuffle package. Each mapping's
selections are checked as libhdf5 holds them in the file (it merges some
ORed boxes that overlap wrongly: such a selection is ORed from runs that
do not overlap).
"""
import argparse
import json
import os
import pickle
import resource
import shutil
import tempfile

import fixture_setup  # before h5py: no HDF5 filter plugins
import sibling_script
import h5py
import numpy as np
from h5py import h5d, h5p, h5s, h5t, h5z

FX = sibling_script.load("make-fixtures-hdf5.py")
STORAGES = ("contiguous", "deflate", "lz4", "bslz4")
DAMAGES = ("missing", "short", "garbage", "truncated")
DATASET_NAMES = ("data", "entry/data/data", "images", "g/v")
MAX_FILES = 22
# Elements a mapping takes, and a new source holds, at most: the files stay
# small (and a data file's numbers below the next one's).
MAX_MAPPED, MAX_SOURCE = 2000, 12000
U = -1  # an unlimited count in a description
# What h5py's buffer holds before a read: an element libhdf5 leaves
# unwritten keeps it (no data file's value or fill value is negative enough).
UNWRITTEN = -(1 << 31) + 7


# ---------------------------------------------------------------- selections


def regular(start, stride, count, block=1):
    if count == 1:
        stride = max(stride, block)  # (one block: no overlap to say)
    return {"start": int(start), "stride": int(stride), "count": int(count), "block": int(block)}


def axis_count(p):
    return len(p["list"]) if "list" in p else p["count"] * p["block"]


def axis_end(p):
    """One past the last index of a fixed pattern."""
    return p["list"][-1] + 1 if "list" in p else p["start"] + (p["count"] - 1) * p["stride"] + p["block"]


def sel_count(sel, shape):
    if sel.get("all"):
        return int(np.prod(shape))
    if sel.get("none"):
        return 0
    if "boxes" in sel:
        covered = np.zeros(shape, dtype=bool)
        for lo, hi in sel["boxes"]:
            covered[tuple(slice(a, b) for a, b in zip(lo, hi))] = True
        return int(covered.sum())
    return int(np.prod([axis_count(p) for p in sel["dims"]]))


def free_pattern(rng, length):
    """Any pattern of one axis of `length`."""
    kind = rng.choice(("full", "range", "range", "strided", "blocked", "single", "list"))
    if kind == "full" or length == 1:
        return regular(0, 1, 1, length) if rng.random() < 0.5 else regular(0, 1, length)
    if kind == "single":
        return regular(rng.integers(length), 1, 1)
    if kind == "list":
        size = int(rng.integers(2, min(length, 5) + 1))
        return {"list": sorted(int(i) for i in rng.choice(length, size, replace=False))}
    start = int(rng.integers(0, length - 1))
    if kind == "range":
        return regular(start, 1, rng.integers(1, length - start + 1))
    if kind == "strided":
        stride = int(rng.integers(2, 4))
        return regular(start, stride, rng.integers(1, (length - 1 - start) // stride + 2))
    block = int(rng.integers(1, max(2, length // 3) + 1))
    stride = block + int(rng.integers(1, 3))
    if start + block > length:
        start = 0
    if block > length:
        return regular(0, 1, length)
    return regular(start, stride, rng.integers(1, (length - start - block) // stride + 2), block)


def counted_pattern(rng, count, room=None, lists=True):
    """A pattern of one axis of exactly `count` indices (within room when
    given: the axis length of a source that is already there; a list of
    indices only where lists)."""
    kinds = ["range", "strided", "blocked"] + (["list"] if lists else []) if count > 1 else ["range"]
    for _ in range(8):
        kind = rng.choice(kinds)
        if kind == "range":
            p = regular(rng.integers(0, 3), 1, count)
        elif kind == "strided":
            p = regular(rng.integers(0, 3), rng.integers(2, 4), count)
        elif kind == "blocked":
            blocks = [b for b in range(2, count) if count % b == 0]
            if not blocks:
                continue
            block = int(rng.choice(blocks))
            p = regular(rng.integers(0, 3), block + rng.integers(1, 3), count // block, block)
        else:
            p = {"list": sorted(int(i) for i in rng.choice(count + int(rng.integers(1, 5)), count, replace=False))}
        if room is None or axis_end(p) <= room:
            return p
    if room is not None and count <= room:
        return regular(rng.integers(0, room - count + 1), 1, count)
    return None


def room_of(p, frames):
    """How many positions of an unlimited pattern lie within frames."""
    return len([i for i in pattern_positions(p, frames) if i < frames])


def pattern_positions(p, n):
    """The first n positions of an unlimited pattern."""
    out, k = [], 0
    while len(out) < n:
        out += [p["start"] + k * p["stride"] + j for j in range(p["block"])]
        k += 1
    return out[:n]


def divisors(n):
    return [d for d in range(1, n + 1) if n % d == 0]


def factor(rng, n, rank, bounds=None):
    """n as a product of `rank` factors, in random order (each within bounds
    when given), or None."""
    for _ in range(20):
        left, out = n, [0] * rank
        order = list(rng.permutation(rank))
        for i, axis in enumerate(order):
            limit = bounds[axis] if bounds else n
            if i == rank - 1:
                out[axis] = left
            else:
                choices = [d for d in divisors(left) if d <= limit]
                out[axis] = int(rng.choice(choices))
                left //= out[axis]
        if bounds is None or all(c <= b for c, b in zip(out, bounds)):
            return out
    return None


def virtual_selection(rng, shape, kind):
    """A virtual selection of `kind` in a space of `shape`, not empty."""
    rank = len(shape)
    if kind == "boxes":
        boxes = []
        for _ in range(int(rng.integers(2, 5))):
            lo = [int(rng.integers(0, s)) for s in shape]
            hi = [int(rng.integers(a + 1, s + 1)) for a, s in zip(lo, shape)]
            boxes.append([lo, hi])
        return {"boxes": boxes}
    dims = [free_pattern(rng, s) for s in shape]
    if kind == "frames":
        first = int(rng.integers(0, shape[0]))
        dims[0] = regular(first, 1, rng.integers(1, shape[0] - first + 1))
        for axis in range(1, rank):
            if rng.random() < 0.7:
                dims[axis] = regular(0, 1, shape[axis])
    elif kind == "fancy":
        lists = [a for a, p in enumerate(dims) if "list" in p]
        for a in lists[1:]:
            dims[a] = regular(0, 1, shape[a])
        if not lists:
            axis = int(rng.integers(rank))
            if shape[axis] > 1:
                size = int(rng.integers(2, min(shape[axis], 5) + 1))
                dims[axis] = {"list": sorted(int(i) for i in rng.choice(shape[axis], size, replace=False))}
    else:
        for axis, p in enumerate(dims):
            if "list" in p:
                dims[axis] = free_pattern(rng, 1) if shape[axis] == 1 else regular(0, 1, shape[axis])
    return {"dims": dims}


def new_source_selection(rng, count, rank, kind):
    """A source selection of exactly `count` elements and the shape of a new
    source holding it (a little room past it on each axis), of at most
    MAX_SOURCE elements (strides and room on every axis of four would
    otherwise grow the files level by level)."""
    for _ in range(10):
        sel, shape = drawn_source_selection(rng, count, rank, kind)
        if int(np.prod(shape)) <= MAX_SOURCE:
            return sel, shape
    counts = factor(rng, count, rank)
    return {"dims": [regular(0, 1, c) for c in counts]}, counts


def drawn_source_selection(rng, count, rank, kind):
    if kind == "all":
        return {"all": True}, factor(rng, count, rank)
    if kind == "boxes" and count > 1:
        parts = sorted(rng.choice(np.arange(1, count), size=min(int(rng.integers(1, 3)), count - 1), replace=False))
        sizes = np.diff([0, *parts, count])
        boxes, at = [], 0
        for size in sizes:
            dims = factor(rng, int(size), rank)
            lo = [at + int(rng.integers(0, 2))] + [int(rng.integers(0, 3)) for _ in range(rank - 1)]
            hi = [a + d for a, d in zip(lo, dims)]
            boxes.append([lo, hi])
            at = hi[0]
        shape = [max(box[1][d] for box in boxes) + int(rng.integers(0, 2)) for d in range(rank)]
        return {"boxes": boxes}, shape
    counts = factor(rng, count, rank)
    dims = [counted_pattern(rng, c) for c in counts]
    shape = [axis_end(p) + int(rng.integers(0, 3)) for p in dims]
    return {"dims": dims}, shape


def selection_within(rng, shape, count):
    """A selection of exactly `count` elements of a source of `shape` that
    is there already, or None."""
    if int(np.prod(shape)) == count and rng.random() < 0.6:
        return {"all": True}
    counts = factor(rng, count, len(shape), bounds=shape)
    if counts is None:
        return None
    dims = [counted_pattern(rng, c, room) for c, room in zip(counts, shape)]
    return None if any(p is None for p in dims) else {"dims": dims}


def axis_indices(p):
    if "list" in p:
        return list(p["list"])
    return [p["start"] + i * p["stride"] + j for i in range(p["count"]) for j in range(p["block"])]


def another_part(rng, sel):
    """A selection of as many elements as sel within the same bounding box,
    but not the same ones (an axis's inner indices drawn again), or None: a
    source met again through it is met for another part."""
    if "dims" not in sel or unlimited_axis(sel) is not None:
        return None
    for axis in rng.permutation(len(sel["dims"])):
        indices = axis_indices(sel["dims"][axis])
        inner = list(range(indices[0] + 1, indices[-1]))
        if len(indices) < 3 or len(inner) == len(indices) - 2:
            continue
        for _ in range(8):
            drawn = sorted(int(i) for i in rng.choice(inner, len(indices) - 2, replace=False))
            if drawn != indices[1:-1]:
                dims = list(sel["dims"])
                dims[int(axis)] = {"list": [indices[0]] + drawn + [indices[-1]]}
                return {"dims": dims}
    return None


def moved(rng, sel, shape):
    """sel moved along an axis where it has room, the first (frames) last
    (else sel): a virtual selection of as many elements elsewhere, or over
    the same ones, mostly in the same frames, so that one read meets both."""
    if "dims" not in sel:
        return sel
    for axis in list(1 + rng.permutation(len(shape) - 1)) + [0]:
        p = sel["dims"][axis]
        room = shape[axis] - axis_end(p)
        first = p["list"][0] if "list" in p else p["start"]
        if room + first > 0:
            shift = int(rng.integers(-first, room + 1))
            dims = list(sel["dims"])
            dims[axis] = {"list": [i + shift for i in p["list"]]} if "list" in p else dict(p, start=p["start"] + shift)
            return {"dims": dims}
    return sel


# ---------------------------------------------------------------- layouts


class Layout:
    """The random draw of one seed: its files (as vds_model reads them)."""

    def __init__(self, seed):
        self.seed = seed
        self.rng = np.random.default_rng(seed)
        self.levels = 1 + seed % 4
        # The kinds each four seeds from a multiple of four draw once for
        # sure (each at another depth from one four to the next): a virtual
        # data set below top.h5 whose mappings overlap and leave holes
        # ("holes", two levels deep at least), a live mapping in blocks
        # ("live") and a mapping of nothing ("empty"). Others draw them now
        # and then.
        group, turn = divmod(seed, 4)
        self.turns = {kind for kind, at in (("holes", 1 + group % 3), ("live", (group + 2) % 4),
                                            ("empty", (group + 3) % 4)) if at == turn}
        # Where the live mapping's source ends, from one four to the next:
        # inside its last block, or in the gap after a whole one.
        self.live_end = ("cut", "gap")[group % 2]
        self.files = {}
        self.height = {}
        self.storage_turn = int(self.rng.integers(len(STORAGES)))

    def name(self, prefix):
        n = sum(1 for f in self.files if f.startswith(prefix)) + 1
        return f"{prefix}{n:02d}.h5"

    def leaf(self, shape, unlimited=False):
        rng = self.rng
        name = self.name("leaf")
        storage = STORAGES[self.storage_turn % len(STORAGES)]
        self.storage_turn += 1
        chunks = [int(rng.integers(1, s + 1)) for s in shape]
        self.files[name] = {"kind": "leaf", "shape": [int(s) for s in shape], "unlimited": unlimited,
                            "storage": storage, "chunks": chunks if storage != "contiguous" or unlimited else None,
                            "dset": str(rng.choice(DATASET_NAMES)), "base": 100000 * int(name[4:-3])}
        self.height[name] = 0
        return name

    def empty_leaf(self, shape):
        """A data file a mapping of nothing names: one that holds no frames
        yet (of `shape` but for its frames), or one not written at all."""
        rng = self.rng
        name = self.name("leaf")
        rest = [int(s) for s in shape[1:]]
        self.files[name] = {"kind": "leaf", "shape": [0] + rest, "declared": [int(s) for s in shape],
                            "unlimited": True, "empty": True, "absent": bool(rng.random() < 0.4),
                            "storage": "deflate", "chunks": [1] + rest, "dset": str(rng.choice(DATASET_NAMES)),
                            "base": 100000 * int(name[4:-3])}
        self.height[name] = 0
        self.done.add(name)
        return name

    def empty_mapping(self, shape):
        """A mapping that selects nothing on either side, as h5py's
        layout[4:4] = VirtualSource(...)[4:4] writes it, of a data file
        that holds no frames yet or is not there."""
        rng = self.rng
        declared = [int(rng.integers(2, 6))] + [int(s) for s in shape[1:]]
        name = self.empty_leaf(declared)
        at = [int(rng.integers(0, shape[0] + 1)), int(rng.integers(0, declared[0] + 1))]
        return {"file": name, "vsel": {"none": True}, "ssel": {"none": True}, "at": at,
                "build": "h5py" if rng.random() < 0.6 else "low"}

    def source_for(self, count, levels_left, deeper):
        """A source of `count` elements for a mapping: a file that is there
        (now and then) or a new data file or virtual data set; (name, source
        selection)."""
        rng = self.rng
        if not deeper and rng.random() < 0.25:
            reusable = [n for n, h in self.height.items()
                        if h < levels_left and not self.files[n].get("unlimited") and n in self.done]
            for name in rng.permutation(reusable) if reusable else ():
                sel = selection_within(rng, self.files[name]["shape"], count)
                if sel is not None:
                    return name, sel
        rank = int(rng.integers(1, 5))
        kind = rng.choice(("all", "dims", "dims", "boxes"))
        sel, shape = new_source_selection(rng, count, rank, kind)
        if levels_left > 1 and len(self.files) < MAX_FILES and (deeper or rng.random() < 0.3):
            return self.vds(shape, levels_left - 1), sel
        name = self.leaf(shape)
        self.done.add(name)
        return name, sel

    def unlimited_mapping(self, shape, blocks=False):
        """An unlimited run of a growing data file's slices onto every s-th
        frame from some frame: (mapping, the last frame it reaches). Where
        blocks, the source takes blocks of 2 or 3 frames, skipping one or
        two between them, and its extent mostly ends inside its last block
        (libhdf5 counts that block's part; always where blocks is "cut");
        where blocks is "gap", runs of 1 to 3 frames skipping two or three,
        its extent ending inside the gap after a whole run (libhdf5 counts
        none of the gap); the virtual side is in blocks too, now and
        then."""
        rng = self.rng
        rest = [free_pattern(rng, s) for s in shape[1:]]
        rest = [regular(0, 1, len(p["list"])) if "list" in p else p for p in rest]
        per_slice = sel_count({"dims": rest}, shape[1:]) if rest else 1
        rank = int(rng.integers(1, 4)) + (1 if per_slice > 1 else 0)
        counts = factor(rng, per_slice, rank - 1) if rank > 1 else []
        # (libhdf5 ORs no unlimited selections: no lists beside one.)
        src_dims = [counted_pattern(rng, c, lists=False) for c in counts]
        src = regular(rng.integers(0, 2), rng.integers(1, 3), U)
        virtual = regular(rng.integers(0, 2), rng.integers(1, 3), U)
        if blocks == "gap":
            block = int(rng.integers(1, 4))
            src = regular(src["start"], block + rng.integers(2, 4), U, block)
        elif blocks:
            block = int(rng.integers(2, 4))
            src = regular(src["start"], block + rng.integers(1, 3), U, block)
        if blocks:
            if rng.random() < 0.5:
                vblock = int(rng.integers(2, 4))
                virtual = regular(virtual["start"], vblock + rng.integers(0, 2), U, vblock)
        # The positions the source holds: at least its first block whole
        # (libhdf5 1.10.8 misreads a source ending inside its first block),
        # as many as the virtual side has within the declared frames.
        room = room_of(virtual, shape[0])
        if blocks == "cut" and room <= src["block"] or blocks == "gap" and room < src["block"]:
            virtual = regular(0, 1, U)
            room = shape[0]
        if room < src["block"]:
            src = regular(src["start"], src["stride"] - src["block"] + 1, U)
        cuts = [n for n in range(src["block"] + 1, room + 1) if n % src["block"]]
        if blocks == "gap":
            positions = src["block"] * int(rng.integers(1, room // src["block"] + 1))
        elif cuts and (blocks == "cut" or blocks and rng.random() < 0.7):
            positions = int(rng.choice(cuts))  # (the last block cut)
        else:
            positions = int(rng.integers(min(src["block"], room), room + 1))
        src_positions = pattern_positions(src, positions)
        frames = src_positions[-1] + 1
        if blocks == "gap":
            # (Ending inside the gap after a whole block: one frame past it
            # at least, one short of the next block at most.)
            frames += int(rng.integers(1, src["stride"] - src["block"]))
        elif positions % src["block"] == 0:
            # (Ending after a whole block, short of the next.)
            frames += int(rng.integers(0, src["stride"] - src["block"] + 1))
        src_shape = [frames] + [axis_end(p) + int(rng.integers(0, 2)) for p in src_dims]
        name = self.leaf(src_shape, unlimited=True)
        self.done.add(name)
        vsel = {"dims": [virtual] + rest}
        ssel = {"dims": [src] + src_dims}
        return {"file": name, "vsel": vsel, "ssel": ssel, "build": "low"}, pattern_positions(virtual, positions)[-1]

    def vds(self, shape, levels_left, name=None, of_frames=False, holes=False):
        """A virtual data set of `shape` whose deepest source is levels_left - 1
        levels below it (mostly of whole frames itself where of_frames: a
        master's source of whole frames; of mappings that overlap and leave
        holes in each frame where holes)."""
        rng = self.rng
        name = name or self.name("mid")
        entry = {"kind": "vds", "shape": [int(s) for s in shape], "unlimited": False, "mappings": [],
                "fill": -int(rng.integers(1, 1000)), "dset": "data" if name == "top.h5" else str(
                    rng.choice(DATASET_NAMES))}
        self.files[name] = entry
        self.height[name] = levels_left
        if holes:
            entry["frames"], entry["holes"] = False, True
            entry["mappings"] = self.holey_mappings(shape, levels_left)
            self.done.add(name)
            return name
        top = name == "top.h5"
        mappings = int(rng.integers(2, 6)) if top else int(rng.integers(1, 4))
        reached = -1
        live = top and "live" in self.turns
        if shape[0] > 2 and (live or rng.random() < (0.15 if top else 0.06)):
            entry["unlimited"] = True
            m, reached = self.unlimited_mapping(shape, blocks=self.live_end if live else rng.random() < 0.5)
            entry["mappings"].append(m)
        # Some virtual data sets are masters of whole frames, as beamlines
        # write them: the route vesk reads frame by frame.
        entry["frames"] = len(shape) == 3 and rng.random() < (0.4 if top else 0.7 if of_frames else 0.3)
        # One mapping of whole frames onto a virtual data set that leaves
        # holes: where the turn says, at the top; now and then below.
        holey = -1
        if top and "holes" in self.turns:
            holey = mappings - 1  # (last: no later mapping of top.h5's covers its holes)
        elif len(shape) == 3 and min(shape[1:]) >= 3 and levels_left > 1 and len(self.files) < MAX_FILES - 4 and (
                rng.random() < 0.1):
            holey = int(rng.integers(mappings))
        for i in range(mappings):
            deeper = i == 0 and levels_left > 1
            if i == holey:
                entry["mappings"] += self.onto_holes(shape, levels_left)
                continue
            if entry["frames"]:
                m = self.whole_frames_mapping(shape, levels_left, deeper)
            else:
                m = self.mapping(shape, levels_left, deeper)
            entry["mappings"].append(m)
            other = another_part(rng, m["ssel"]) if rng.random() < (0.5 if entry["frames"] else 0.3) else None
            if other is not None:
                # The same source met again, as many elements in the same
                # bounds but another part of it.
                entry["mappings"].append({"file": m["file"], "vsel": moved(rng, m["vsel"], shape), "ssel": other,
                                          "build": "low", "again": True})
                self.apart_below(m["file"], m["ssel"], other)
        if entry["unlimited"]:
            # A fixed mapping reaching the last frame keeps the extent the
            # one declared, whichever file is damaged.
            bounds = [self.reach(m) for m in entry["mappings"][1:]]
            if max(bounds + [reached]) < shape[0] - 1:
                vsel = {"dims": [regular(shape[0] - 1, 1, 1)] + [free_pattern(rng, s) for s in shape[1:]]}
                count = sel_count(vsel, shape)
                source, ssel = self.source_for(count, 1, deeper=False)
                entry["mappings"].append({"file": source, "vsel": vsel, "ssel": ssel, "build": "low"})
        if top and "empty" in self.turns or rng.random() < 0.03:
            # Anywhere but before a source met again (the two stay in a
            # row) and before a live mapping (first).
            places = [i for i in range(1 if entry["unlimited"] else 0, len(entry["mappings"]) + 1)
                      if i == len(entry["mappings"]) or not entry["mappings"][i].get("again")]
            entry["mappings"].insert(int(rng.choice(places)), self.empty_mapping(shape))
        self.done.add(name)
        return name

    def onto_holes(self, shape, levels_left):
        """Whole frames of a virtual data set of `shape` onto one below
        whose mappings overlap and leave holes in each frame (holey_mappings),
        now and then after a data file mapped over the same frames: libhdf5
        1.10.8 leaves those holes as its buffer held them (that file's
        values), not the fill value of the one below."""
        rng = self.rng
        frame = [regular(0, 1, shape[1]), regular(0, 1, shape[2])]
        vsel = {"dims": [free_pattern(rng, shape[0])] + frame}
        count = axis_count(vsel["dims"][0])
        frames = count + (int(rng.integers(1, 3)) if rng.random() < 0.5 else 0)
        pick = counted_pattern(rng, count, room=frames) if frames > count else None
        if pick is None:
            frames, ssel = count, {"all": True}
        else:
            ssel = {"dims": [pick] + frame}
        out = []
        if rng.random() < 0.5:
            under = self.leaf([count] + list(shape[1:]))
            self.done.add(under)
            out.append({"file": under, "vsel": vsel, "ssel": {"all": True}, "build": "h5py"})
        below = self.vds([frames] + list(shape[1:]), levels_left - 1, holes=True)
        out.append({"file": below, "vsel": vsel, "ssel": ssel, "build": "h5py"})
        return out

    def holey_mappings(self, shape, levels_left):
        """The mappings of a virtual data set of frames that leave a hole in
        each frame (rows, columns or a box, a third of the frame at most)
        and overlap (a part of the rest mapped again from another source,
        the later one's values kept) so that their counts within a frame
        reach its elements."""
        rng = self.rng
        frames, rows, cols = shape
        r0, r1, c0, c1 = 0, rows, 0, cols
        kind = str(rng.choice(("rows", "columns", "box")))
        if kind != "columns":
            height = int(rng.integers(1, max(1, rows // 3) + 1))
            r0 = int(rng.integers(0, rows - height + 1))
            r1 = r0 + height
        if kind != "rows":
            width = int(rng.integers(1, max(1, cols // 3) + 1))
            c0 = int(rng.integers(0, cols - width + 1))
            c1 = c0 + width
        pieces = [(a, b, c, d) for a, b, c, d in ((0, r0, 0, cols), (r1, rows, 0, cols), (r0, r1, 0, c0),
                                                  (r0, r1, c1, cols)) if a < b and c < d]
        hole = (r1 - r0) * (c1 - c0)
        again, extra = [], 0
        for piece in sorted(pieces, key=lambda p: -(p[1] - p[0]) * (p[3] - p[2])):
            if extra >= hole:
                break
            again.append(piece)
            extra += (piece[1] - piece[0]) * (piece[3] - piece[2])
        out = []
        for i, (a, b, c, d) in enumerate(pieces + again):
            vsel = {"dims": [regular(0, 1, frames), regular(a, 1, b - a), regular(c, 1, d - c)]}
            source, ssel = self.source_for(sel_count(vsel, shape), levels_left, deeper=i == 0 and levels_left > 1)
            build = "h5py" if "boxes" not in ssel and rng.random() < 0.5 else "low"
            out.append({"file": source, "vsel": vsel, "ssel": ssel, "build": build})
        return [out[i] for i in rng.permutation(len(out))]

    def mapping(self, shape, levels_left, deeper):
        """A mapping of any selection of a virtual data set of `shape`."""
        rng = self.rng
        for _ in range(10):
            kind = str(rng.choice(("frames", "frames", "hyper", "fancy", "boxes")))
            vsel = virtual_selection(rng, shape, kind)
            count = sel_count(vsel, shape)
            if count <= MAX_MAPPED:
                break
        else:
            kind, vsel, count = "hyper", {"dims": [regular(0, 1, 1) for _ in shape]}, 1
        source, ssel = self.source_for(count, levels_left, deeper)
        build = "h5py" if kind in ("frames", "fancy") and "boxes" not in ssel and rng.random() < 0.6 else "low"
        return {"file": source, "vsel": vsel, "ssel": ssel, "build": build}

    def whole_frames_mapping(self, shape, levels_left, deeper):
        """A mapping of whole frames (a run, strided, in blocks or picked) of
        a source of frames of the same size, taken whole or some of them."""
        rng = self.rng
        frame = [regular(0, 1, shape[1]), regular(0, 1, shape[2])]
        vsel = {"dims": [free_pattern(rng, shape[0])] + frame}
        count = axis_count(vsel["dims"][0])
        if not deeper and rng.random() < 0.3:
            reusable = [n for n, h in self.height.items() if h < levels_left and n in self.done
                        and not self.files[n].get("unlimited") and len(self.files[n]["shape"]) == 3
                        and self.files[n]["shape"][1:] == list(shape[1:]) and self.files[n]["shape"][0] >= count]
            if reusable:
                name = str(rng.choice(sorted(reusable)))
                frames = self.files[name]["shape"][0]
                if frames == count and rng.random() < 0.5:
                    return {"file": name, "vsel": vsel, "ssel": {"all": True}, "build": "h5py"}
                pick = counted_pattern(rng, count, room=frames)
                if pick is not None:
                    return {"file": name, "vsel": vsel, "ssel": {"dims": [pick] + frame}, "build": "h5py"}
        if rng.random() < 0.35:
            ssel, frames = {"all": True}, count
        else:
            pick = counted_pattern(rng, count)
            ssel, frames = {"dims": [pick] + frame}, axis_end(pick) + int(rng.integers(0, 3))
        source_shape = [frames] + list(shape[1:])
        if levels_left > 1 and len(self.files) < MAX_FILES and (deeper or rng.random() < 0.35):
            return {"file": self.vds(source_shape, levels_left - 1, of_frames=True), "vsel": vsel, "ssel": ssel,
                    "build": "h5py"}
        name = self.leaf(source_shape)
        self.done.add(name)
        return {"file": name, "vsel": vsel, "ssel": ssel, "build": "h5py" if rng.random() < 0.6 else "low"}

    def apart_below(self, name, first, again):
        """Where a virtual data set is met again for another part: the
        elements only that part holds taken (last) from a data file of their
        own, which the damage then often picks, so that only the second
        meeting leads to it."""
        if self.files[name]["kind"] != "vds":
            return
        shape = tuple(self.files[name]["shape"])
        only = sel_mask(again, shape) & ~sel_mask(first, shape)
        if self.files[name].get("frames"):
            # (Whole frames, so that it stays a master of whole frames.)
            frames = [int(k) for k in np.flatnonzero(only.any(axis=(1, 2)))]
            if not frames:
                return
            leaf = self.leaf([len(frames)] + list(shape[1:]))
            vsel = {"dims": [{"list": frames}, regular(0, 1, shape[1]), regular(0, 1, shape[2])]}
        else:
            at = np.argwhere(only)
            if not 0 < len(at) <= 64:
                return
            leaf = self.leaf([len(at)])
            vsel = {"boxes": [[[int(i) for i in a], [int(i) + 1 for i in a]] for a in at]}
        self.done.add(leaf)
        self.apart.add(leaf)
        self.files[name]["mappings"].append({"file": leaf, "vsel": vsel, "ssel": {"all": True}, "build": "low"})

    @staticmethod
    def reach(m):
        sel = m["vsel"]
        if sel.get("none"):
            return -1
        if "boxes" in sel:
            return max(hi[0] for _, hi in sel["boxes"]) - 1
        return axis_end(sel["dims"][0]) - 1

    def draw(self):
        rng = self.rng
        self.done, self.apart = set(), set()
        frames, rows, cols = int(rng.integers(4, 9)), int(rng.integers(5, 13)), int(rng.integers(7, 17))
        self.vds((frames, rows, cols), self.levels, name="top.h5")
        reads = [[k, 1] for k in range(frames)] + self.sums_over_both_meetings()
        for _ in range(int(rng.integers(2, 4)) - len(reads) + frames):
            count = int(rng.integers(2, min(4, frames) + 1))
            read = [int(rng.integers(0, frames - count + 1)), count]
            if read not in reads:
                reads.append(read)
        description = {"seed": self.seed, "levels": self.levels, "turns": sorted(self.turns), "live_end": self.live_end,
                       "files": self.files}
        return description, reads, self.damage()

    def sums_over_both_meetings(self):
        """A sum of the frames that both mappings of a source met again for
        another part take (at most one, of 2-4 frames): a read that takes
        both parts whole."""
        mappings = self.files["top.h5"]["mappings"]
        for first, again in zip(mappings, mappings[1:]):
            if again.get("again"):
                frames = [self.reach(first), self.reach(again), self.start(first), self.start(again)]
                low, high = min(frames), max(frames)
                if 2 <= high - low + 1 <= 4:
                    return [[low, high - low + 1]]
        return []

    @staticmethod
    def start(m):
        sel = m["vsel"]
        if sel.get("none"):
            return 0
        if "boxes" in sel:
            return min(lo[0] for lo, _ in sel["boxes"])
        p = sel["dims"][0]
        return p["list"][0] if "list" in p else p["start"]

    def damage(self):
        """One file to damage, as the seed's turn says, among those that may
        be (never an unlimited mapping's source)."""
        rng = self.rng
        kind = DAMAGES[(self.seed + self.seed // 4) % len(DAMAGES)]
        growing = {m["file"] for f in self.files.values() if f["kind"] == "vds" for m in f["mappings"]
                   if "dims" in m["ssel"] and any(p.get("count", 0) < 0 for p in m["ssel"]["dims"])}
        leaves = [n for n, f in self.files.items() if f["kind"] == "leaf" and n not in growing and not f.get("empty")]
        mids = [n for n, f in self.files.items() if f["kind"] == "vds" and n != "top.h5"]
        if kind == "short":
            # Cut where a mapping takes it: frames 0..last taken stay
            # whole below the cut, the last one's frame goes.
            taken = {n: self.last_taken(n) for n in leaves}
            leaves = [n for n in leaves if taken[n] >= 1]
            if not leaves:
                kind = "missing"
        apart = sorted(self.apart & set(leaves))
        pool = mids if mids and kind != "short" and rng.random() < 0.4 else leaves
        if apart and kind != "short" and rng.random() < 0.6:
            pool = apart
        if not pool:
            pool = mids
        target = str(rng.choice(sorted(pool)))
        damage = {"file": target, "kind": kind}
        if kind == "short":
            damage["frames"] = int(rng.integers(1, taken[target] + 1))
        return damage

    def last_taken(self, name):
        """The last index along a data file's first axis that a mapping
        takes."""
        last = -1
        for entry in self.files.values():
            for m in entry.get("mappings", ()):
                if m["file"] == name:
                    sel = m["ssel"]
                    if sel.get("all"):
                        last = max(last, self.files[name]["shape"][0] - 1)
                    elif "boxes" in sel:
                        last = max(last, max(hi[0] for _, hi in sel["boxes"]) - 1)
                    else:
                        last = max(last, axis_end(sel["dims"][0]) - 1)
        return last


# ---------------------------------------------------------------- writing


def leaf_values(entry, frames=None):
    shape = entry["shape"]
    values = (entry["base"] + np.arange(int(np.prod(shape)))).reshape(shape).astype("<i4")
    return values if frames is None else values[:frames]


def direct_chunks(f, dset, values, maxshape, chunks, filter_id, cd_values, encode):
    """A chunked data set with a filter h5py need not have, each chunk encoded
    here (edge chunks whole, padded)."""
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_chunk(tuple(chunks))
    dcpl.set_filter(filter_id, h5z.FLAG_OPTIONAL, cd_values)
    parent = f.require_group(os.path.dirname(dset) or "/")
    limits = tuple(h5s.UNLIMITED if m is None else m for m in maxshape) if maxshape else None
    dsid = h5d.create(parent.id, os.path.basename(dset).encode(), h5t.STD_I32LE,
                      h5s.create_simple(values.shape, limits), dcpl=dcpl)
    counts = [-(-s // c) for s, c in zip(values.shape, chunks)]
    for index in np.ndindex(*counts):
        offset = tuple(i * c for i, c in zip(index, chunks))
        part = values[tuple(slice(o, o + c) for o, c in zip(offset, chunks))]
        whole = np.zeros(chunks, dtype="<i4")
        whole[tuple(slice(0, s) for s in part.shape)] = part
        dsid.write_direct_chunk(offset, encode(whole), filter_mask=0)


def write_leaf(path, entry, values, lz4_plugin, plain=False):
    import hdf5plugin

    maxshape = (None,) + values.shape[1:] if entry["unlimited"] else None
    chunks = entry["chunks"]
    if chunks:
        chunks = [min(c, s) for c, s in zip(chunks, values.shape)] if not entry["unlimited"] else chunks
        chunks = [max(1, c) for c in chunks]
    storage = "contiguous" if plain else entry["storage"]
    with h5py.File(path, "w") as f:
        if storage == "deflate":
            f.create_dataset(entry["dset"], data=values, maxshape=maxshape, chunks=tuple(chunks), compression="gzip",
                             shuffle=bool(entry["base"] // 100000 % 2))
        elif storage == "lz4" and lz4_plugin:
            f.create_dataset(entry["dset"], data=values, maxshape=maxshape, chunks=tuple(chunks), **hdf5plugin.LZ4())
        elif storage == "lz4":
            direct_chunks(f, entry["dset"], values, maxshape, chunks, hdf5plugin.LZ4_ID, (),
                          lambda a: FX.lz4_chunk(a, 1024))
        elif storage == "bslz4":
            # The options bitshuffle's plugin stores for Bitshuffle(cname="lz4").
            direct_chunks(f, entry["dset"], values, maxshape, chunks, hdf5plugin.BSHUF_ID, (0, 0, 4, 0, 2),
                          FX.bitshuffle_lz4_chunk)
        else:
            f.create_dataset(entry["dset"], data=values, maxshape=maxshape,
                             chunks=tuple(chunks) if entry["unlimited"] else None)


def space(shape, sel, unlimited=False):
    """The dataspace of a selection, built with libhdf5's calls: ORed
    hyperslabs for lists and boxes, a count of H5S_UNLIMITED for unlimited."""
    maxshape = (h5s.UNLIMITED,) + tuple(shape[1:]) if unlimited else None
    sid = h5s.create_simple(tuple(shape), maxshape)
    if sel.get("all"):
        sid.select_all()
        return sid
    if sel.get("none"):
        sid.select_none()
        return sid
    if "boxes" in sel:
        sid.select_none()
        for lo, hi in sel["boxes"]:
            sid.select_hyperslab(tuple(lo), (1,) * len(lo), None, tuple(b - a for a, b in zip(lo, hi)), h5s.SELECT_OR)
        return sid
    runs = []
    for p in sel["dims"]:
        if "list" in p:
            idx, groups = p["list"], []
            for i in idx:
                if groups and groups[-1][0] + groups[-1][3] == i:
                    groups[-1] = (groups[-1][0], 1, 1, groups[-1][3] + 1)
                else:
                    groups.append((i, 1, 1, 1))
            runs.append(groups)
        else:
            count = h5s.UNLIMITED if p["count"] < 0 else p["count"]
            runs.append([(p["start"], p["stride"], count, p["block"])])
    op = h5s.SELECT_SET
    for combo in np.ndindex(*[len(r) for r in runs]):
        parts = [runs[a][i] for a, i in enumerate(combo)]
        sid.select_hyperslab(tuple(r[0] for r in parts), tuple(r[2] for r in parts), tuple(r[1] for r in parts),
                             tuple(r[3] for r in parts), op)
        op = h5s.SELECT_OR
    return sid


def sel_mask(sel, shape):
    """The elements of a fixed selection (not "all"), as a mask of shape."""
    mask = np.zeros(shape, dtype=bool)
    if sel.get("none"):
        return mask
    if "boxes" in sel:
        for lo, hi in sel["boxes"]:
            mask[tuple(slice(a, b) for a, b in zip(lo, hi))] = True
        return mask
    axes = []
    for p in sel["dims"]:
        if "list" in p:
            axes.append(np.asarray(p["list"]))
        else:
            starts = p["start"] + p["stride"] * np.arange(p["count"])
            axes.append((starts[:, None] + np.arange(p["block"])).ravel())
    mask[np.ix_(*axes)] = True
    return mask


def space_mask(sid, shape):
    """The elements libhdf5 has selected in a dataspace, or None where a
    block lies outside shape."""
    mask = np.zeros(shape, dtype=bool)
    if sid.get_select_type() == h5s.SEL_NONE:
        return mask
    for lo, hi in sid.get_select_hyper_blocklist().astype(np.int64).tolist():
        if any(h >= s for h, s in zip(hi, shape)):
            return None
        mask[tuple(slice(a, b + 1) for a, b in zip(lo, hi))] = True
    return mask


def runs_space(shape, mask, maxshape):
    """A dataspace selecting the mask's elements as runs along the last
    axis, added in C order, none overlapping."""
    sid = h5s.create_simple(tuple(shape), maxshape)
    sid.select_none()
    for prefix in np.ndindex(*shape[:-1]):
        row = np.flatnonzero(mask[prefix])
        if not len(row):
            continue
        breaks = np.flatnonzero(np.diff(row) != 1)
        for a, b in zip(np.r_[row[0], row[breaks + 1]], np.r_[row[breaks], row[-1]]):
            sid.select_hyperslab(prefix + (int(a),), (1,) * len(shape), None,
                                 (1,) * (len(shape) - 1) + (int(b - a + 1),), h5s.SELECT_OR)
    return sid


def checked_space(shape, sel, unlimited=False):
    """space(), checked to select the description's elements: libhdf5 1.10
    merges some ORed boxes that overlap into wrong blocks (past the extent,
    too), so such a selection is built again from runs that do not."""
    sid = space(shape, sel, unlimited)
    if sel.get("all") or unlimited_axis(sel) is not None:
        return sid
    want = sel_mask(sel, shape)
    got = space_mask(sid, shape)
    if got is None or not np.array_equal(got, want):
        sid = runs_space(shape, want, (h5s.UNLIMITED,) + tuple(shape[1:]) if unlimited else None)
        got = space_mask(sid, shape)
        if got is None or not np.array_equal(got, want):
            raise SystemExit(f"libhdf5 does not select {sel} as written")
    return sid


def unlimited_axis(sel):
    return next((a for a, p in enumerate(sel.get("dims", ())) if p.get("count", 0) < 0), None)


def h5py_key(sel):
    """The index h5py's VirtualLayout and VirtualSource take for a selection
    (patterns at most one list), or None."""
    if "dims" not in sel or sum("list" in p for p in sel["dims"]) > 1:
        return None
    key = []
    for p in sel["dims"]:
        if "list" in p:
            key.append(list(p["list"]))
        elif p["count"] < 0:
            return None
        elif p["block"] == 1:
            key.append(slice(p["start"], p["start"] + (p["count"] - 1) * p["stride"] + 1, p["stride"]))
        else:
            key.append(h5py.MultiBlockSlice(start=p["start"], stride=p["stride"], count=p["count"], block=p["block"]))
    return tuple(key)


def write_vds(path, entry, files):
    shape = tuple(entry["shape"])
    layout = h5py.VirtualLayout(shape=shape, dtype="<i4", maxshape=(None,) + shape[1:] if entry["unlimited"] else None)
    for m in entry["mappings"]:
        source = files[m["file"]]
        # (A source of no frames yet is named with the extent it will have.)
        source_shape = tuple(source.get("declared", source["shape"]))
        vkey, skey = h5py_key(m["vsel"]), h5py_key(m["ssel"])
        if m["build"] == "h5py" and m["vsel"].get("none"):
            # h5py's own way to map nothing: empty slices on both sides.
            (k, j) = m["at"]
            layout[k:k] = h5py.VirtualSource(m["file"], source["dset"], shape=source_shape)[j:j]
        elif m["build"] == "h5py" and vkey is not None and (skey is not None or m["ssel"].get("all")):
            vsource = h5py.VirtualSource(m["file"], source["dset"], shape=source_shape)
            layout[vkey] = vsource if m["ssel"].get("all") else vsource[skey]
        else:
            layout.dcpl.set_virtual(checked_space(shape, m["vsel"], entry["unlimited"]), m["file"].encode(),
                                    source["dset"].encode(),
                                    checked_space(source_shape, m["ssel"], source.get("unlimited", False)))
    # Every mapping, h5py's own too, selects what the description says (of
    # a mapping of nothing, its virtual side: libhdf5 1.10.8 cannot hand
    # out the source side of one, its bounds being none).
    for i, m in enumerate(entry["mappings"]):
        sides = [(m["vsel"], lambda: layout.dcpl.get_virtual_vspace(i), shape)]
        if not m["ssel"].get("none"):
            sides.append((m["ssel"], lambda: layout.dcpl.get_virtual_srcspace(i), files[m["file"]]["shape"]))
        for sel, sid, sel_shape in sides:
            if not sel.get("all") and unlimited_axis(sel) is None:
                got = space_mask(sid(), tuple(sel_shape))
                if got is None or not np.array_equal(got, sel_mask(sel, tuple(sel_shape))):
                    raise SystemExit(f"{path}: mapping {i} does not select {sel} as written")
    with h5py.File(path, "w") as f:
        if "/" in entry["dset"]:
            f.require_group(os.path.dirname(entry["dset"]))
        f.create_virtual_dataset(entry["dset"], layout, fillvalue=entry["fill"])


def write_files(folder, description, lz4_plugin, plain):
    for name, entry in description["files"].items():
        if entry.get("absent"):
            continue  # (a data file not written yet)
        if entry["kind"] == "leaf":
            write_leaf(os.path.join(folder, name), entry, leaf_values(entry), lz4_plugin, plain)
        else:
            write_vds(os.path.join(folder, name), entry, description["files"])


def damage_files(folder, description, damage, lz4_plugin, plain, seed):
    path = os.path.join(folder, damage["file"])
    rng = np.random.default_rng(seed)
    kind = damage["kind"]
    if kind == "missing":
        os.remove(path)
    elif kind == "truncated":
        size = os.path.getsize(path)
        os.truncate(path, int(size * rng.uniform(0.3, 0.9)))
    elif kind == "garbage":
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            f.write(rng.integers(0, 256, size, dtype=np.uint8).tobytes())
    else:
        entry = description["files"][damage["file"]]
        write_leaf(path, entry, leaf_values(entry, damage["frames"]), lz4_plugin, plain)


def isolated(function, *args):
    """function(*args) in a process of its own: its result, or None where
    it failed or the process ended (libhdf5 faults on some reads of a
    source shorter than its mapping)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        # (A fault leaves no core file among the fixtures.)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        try:
            blob = pickle.dumps(function(*args))
        except BaseException:
            blob = b""
        with os.fdopen(write_end, "wb") as out:
            out.write(blob)
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as source:
        blob = source.read()
    os.waitpid(pid, 0)
    return pickle.loads(blob) if blob else None


def h5py_frame(k, dataset=None):
    """Frame k of top.h5's /data as h5py's buffer holds it after the read."""
    if dataset is None:
        with h5py.File("top.h5", "r") as f:
            return h5py_frame(k, f["data"])
    frame = np.full(dataset.shape[1:], UNWRITTEN, dtype="<i4")
    dataset.read_direct(frame, np.s_[k])
    return frame


def h5py_all_frames(frames):
    """Every frame read alone (None where h5py cannot read it)."""
    out = []
    with h5py.File("top.h5", "r") as f:
        for k in range(frames):
            try:
                out.append(h5py_frame(k, f["data"]))
            except (OSError, TypeError, ValueError):
                out.append(None)
    return out


def h5py_frames(folder, description, alone=False):
    """Every frame of top.h5 read alone by h5py: (frames, which were read),
    and each virtual data set's extent. Where alone, the reads are made in a
    process of their own, and where that ends, each frame in one of its
    own."""
    here = os.getcwd()
    # Sources named relative are looked for in the working folder too: never
    # another copy's.
    os.chdir(folder)
    try:
        extents = {}
        for name, entry in description["files"].items():
            if entry["kind"] == "vds" and os.path.exists(name):
                try:
                    with h5py.File(name, "r") as f:
                        extents[name] = list(f[entry["dset"]].shape)
                except OSError:
                    pass
        with h5py.File("top.h5", "r") as f:
            shape = f["data"].shape
        got = isolated(h5py_all_frames, shape[0]) if alone else h5py_all_frames(shape[0])
        if got is None:
            got = [isolated(h5py_frame, k) for k in range(shape[0])]
        frames = np.full(shape, UNWRITTEN, dtype="<i4")
        read = np.array([frame is not None for frame in got], dtype=bool)
        for k in np.flatnonzero(read):
            frames[k] = got[k]
        return frames, read, extents
    finally:
        os.chdir(here)


def check_leaves(folder, description):
    """The data files h5py can decode here read as written."""
    for name, entry in description["files"].items():
        if entry["kind"] != "leaf":
            continue
        try:
            with h5py.File(os.path.join(folder, name), "r") as f:
                got = f[entry["dset"]][()]
        except OSError:
            continue  # (no decoder here: bitshuffle)
        if not np.array_equal(got, leaf_values(entry)):
            raise SystemExit(f"{folder}/{name}: h5py reads other values than were written")


def write_layout(out, seed, lz4_plugin):
    """One layout, its damaged copy, and h5py's reads of their twins."""
    description, reads, damage = Layout(seed).draw()
    name = f"L{seed:04d}"
    intact, damaged = os.path.join(out, name), os.path.join(out, name + "_damaged")
    twins = tempfile.mkdtemp(prefix="twins-", dir=out)
    try:
        plain, plain_damaged = os.path.join(twins, "intact"), os.path.join(twins, "damaged")
        for folder, is_plain in ((intact, False), (plain, True)):
            os.makedirs(folder)
            write_files(folder, description, lz4_plugin, is_plain)
        check_leaves(intact, description)
        shutil.copytree(intact, damaged)
        shutil.copytree(plain, plain_damaged)
        damage_files(damaged, description, damage, lz4_plugin, False, seed)
        damage_files(plain_damaged, description, damage, lz4_plugin, True, seed)
        frames, read, extents = h5py_frames(plain, description)
        if not read.all():
            raise SystemExit(f"seed {seed}: h5py cannot read frames {np.flatnonzero(~read)} of the intact layout")
        # (libhdf5 faults on some reads past the end of a short source.)
        bad_frames, bad_read, _ = h5py_frames(plain_damaged, description, alone=damage["kind"] == "short")
    finally:
        shutil.rmtree(twins)
    np.savez(os.path.join(out, name + ".npz"), intact=frames, damaged=bad_frames, damaged_read=bad_read,
             unwritten=UNWRITTEN)
    return {"name": name, "seed": seed, "description": description, "reads": reads, "damage": damage,
            "extents": extents}


def write_layouts(out, first, count, lz4_plugin):
    return [write_layout(out, seed, lz4_plugin) for seed in range(first, first + count)]


def write(out, first, count):
    lz4_plugin = fixture_setup.only_plugin("libh5lz4.so")
    # The layouts in a process of their own: the LZ4 plugin it loads ends
    # with it.
    layouts = fixture_setup.with_plugins([lz4_plugin], write_layouts, out, first, count, lz4_plugin is not None)
    with open(os.path.join(out, "layouts.json"), "w") as f:
        json.dump(layouts, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--layouts", type=int, default=24)
    parser.add_argument("out")
    args = parser.parse_args()
    fixture_setup.replace_folder(args.out, lambda out: write(out, args.seed, args.layouts))


if __name__ == "__main__":
    main()
