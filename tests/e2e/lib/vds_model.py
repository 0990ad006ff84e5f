"""An element-wise model of how libhdf5 1.10 reads a virtual data set, in
numpy, from a layout's description alone (no HDF5 file is opened): which
source files a read touches and the values it gives. The random-layout test
(batch_hdf5_vds_random.sh) checks it against h5py before it judges vesk by it.

A description (scripts/make-fixtures-hdf5-vds-random.py writes them) is a
dict of files, each
  {"kind": "leaf", "shape": [...], "base": B, "unlimited": bool, ...}
      values B + the element's index in C order
  {"kind": "vds", "shape": [...], "fill": V, "unlimited": bool,
   "mappings": [{"file": F, "vsel": SEL, "ssel": SEL}, ...]}
and a selection SEL is one of
  {"all": true}                      the source's whole real extent
  {"dims": [P, ...]}                 the product of one pattern per axis,
      P = {"start", "stride", "count", "block"} (count -1: unlimited)
      or {"list": [increasing indices]}
  {"boxes": [[lo, hi], ...]}         the union of boxes (hi exclusive)
  {"none": true}                     no element (h5py's layout[4:4])

How libhdf5 reads, as modelled here:
- a mapping pairs the k-th element of its virtual selection with the k-th of
  its source selection, both in C order of their coordinates; a source taken
  whole pairs the elements of its real extent, however many it holds;
- an unlimited mapping takes, on both sides, as many positions along its
  unlimited axis as the source's pattern has below its current extent, the
  part of a last block the extent cuts counted (a source of blocks of 2
  every 3 frames that holds 4 frames gives 3 positions: 0, 1 and 3); a
  virtual data set with one has the extent its mappings reach. (A source
  whose extent ends inside its first block libhdf5 1.10.8 sizes as if that
  block were whole, and then fails the read: not modelled, never drawn);
- the value of an element is the last mapping's that covers it, else the
  data set's fill value, at every level (what a virtual data set read alone
  gives): values();
- a read of a selection touches each mapping whose virtual selection meets
  it (even where a later mapping covers the same elements), and so that
  mapping's source file; the source's part it takes is the source elements
  paired with the virtual elements read, and where the source is virtual
  that part is read from it in turn, level by level. A part that lies past
  the end of a source's real extent is taken past its end;
- libhdf5 1.10.8 itself gives other values than values() in one known way
  (libhdf5_read()): a virtual data set's holes, at any
  level, are left as its reader's buffer held them where its mappings'
  counts within the part read reach the part's elements. h5py shows that;
  a sound reader (vesk) gives values() there.
"""
import numpy as np


def axis_indices(p, clip=None):
    """The indices of one axis's pattern, increasing; an unlimited pattern's
    first `clip` positions (the last block cut where clip ends in it)."""
    if "list" in p:
        return np.asarray(p["list"], dtype=np.int64)
    count = -(-clip // p["block"]) if p["count"] < 0 else p["count"]
    starts = p["start"] + p["stride"] * np.arange(count, dtype=np.int64)
    indices = (starts[:, None] + np.arange(p["block"], dtype=np.int64)).ravel()
    return indices[:clip] if p["count"] < 0 else indices


def unlimited_axis(sel):
    """The axis whose count is unlimited, or None."""
    for axis, p in enumerate(sel.get("dims", ())):
        if p.get("count", 0) < 0:
            return axis
    return None


def positions_below(p, extent):
    """How many positions of an unlimited pattern lie below an extent: its
    whole blocks there and the part of the next the extent cuts, as libhdf5
    clips a mapping's source."""
    if extent <= p["start"]:
        return 0
    full, rest = divmod(extent - p["start"], p["stride"])
    return full * p["block"] + min(rest, p["block"])


def coordinates(sel, shape, clip=None):
    """The elements of sel in a space of `shape` (for {"all"}: its real
    extent), in C order: an (n, rank) array."""
    rank = len(shape)
    if sel.get("all"):
        return np.indices(shape, dtype=np.int64).reshape(rank, -1).T
    if sel.get("none"):
        return np.zeros((0, rank), dtype=np.int64)
    if "boxes" in sel:
        parts = []
        for lo, hi in sel["boxes"]:
            grid = np.meshgrid(*[np.arange(a, b, dtype=np.int64) for a, b in zip(lo, hi)], indexing="ij")
            parts.append(np.stack([g.ravel() for g in grid], axis=1))
        flat = np.unique(np.ravel_multi_index(np.concatenate(parts).T, bounding(sel, shape)))
        return np.stack(np.unravel_index(flat, bounding(sel, shape)), axis=1).astype(np.int64)
    axes = [axis_indices(p, clip) for p in sel["dims"]]
    grid = np.meshgrid(*axes, indexing="ij")
    return np.stack([g.ravel() for g in grid], axis=1).reshape(-1, rank)


def bounding(sel, shape):
    """A shape holding both `shape` and every box (a box may lie past a
    short source's end)."""
    return tuple(max([s] + [hi[d] for _, hi in sel["boxes"]]) for d, s in enumerate(shape))


def flat_of(coords, shape):
    return np.ravel_multi_index(coords.T, shape) if len(coords) else np.zeros(0, dtype=np.int64)


class Model:
    """The reads of one layout: `damage` ({"file", "kind", "frames"}) as the
    damaged copy has it, None for the intact layout. A file damaged other than
    "short" cannot be opened: it is touched, never read."""

    def __init__(self, description, damage=None):
        self.files = description["files"]
        self.damage = damage
        self._extents = {}
        self._values = {}

    def unreadable(self, name):
        return self.damage is not None and self.damage["file"] == name and self.damage["kind"] != "short"

    def extent(self, name):
        """The real extent of a file's data set."""
        if name not in self._extents:
            entry = self.files[name]
            shape = list(entry["shape"])
            if self.damage and self.damage["file"] == name and self.damage["kind"] == "short":
                shape[0] = self.damage["frames"]
            elif entry["kind"] == "vds" and entry.get("unlimited"):
                # The extent the mappings reach (libhdf5's "last available"
                # view), whatever extent the file declares.
                shape[0] = 0
                for m in entry["mappings"]:
                    v, _, _ = self.pairs(name, m, shape_of=entry["shape"])
                    if len(v):
                        shape[0] = max(shape[0], int(v[:, 0].max()) + 1)
            self._extents[name] = tuple(shape)
        return self._extents[name]

    def pairs(self, name, m, shape_of=None):
        """A mapping's virtual elements (C order), the source elements paired
        with them (one per virtual element; -1 rows where none is) and which
        pairs the source holds (within its real extent)."""
        source = self.files[m["file"]]
        vshape = shape_of or self.extent(name)
        src_extent = tuple(source["shape"]) if self.unreadable(m["file"]) else self.extent(m["file"])
        clip = None
        axis = unlimited_axis(m["ssel"])
        if axis is not None:
            clip = positions_below(m["ssel"]["dims"][axis], src_extent[axis])
        v = coordinates(m["vsel"], vshape, clip)
        s = coordinates(m["ssel"], src_extent if m["ssel"].get("all") else source["shape"], clip)
        if len(s) > len(v):
            s = s[:len(v)]
        held = np.zeros(len(v), dtype=bool)
        held[:len(s)] = np.all(s < np.asarray(src_extent), axis=1) if len(s) else False
        paired = np.full((len(v), len(source["shape"])), -1, dtype=np.int64)
        paired[:len(s)] = s
        return v, paired, held

    def values(self, name):
        """The whole data set of a file as libhdf5 reads it (int64)."""
        if name not in self._values:
            entry = self.files[name]
            extent = self.extent(name)
            if entry["kind"] == "leaf":
                whole = entry["base"] + np.arange(int(np.prod(entry["shape"])), dtype=np.int64)
                out = whole.reshape(entry["shape"])[:extent[0]]
            else:
                out = np.full(extent, entry["fill"], dtype=np.int64)
                for m in entry["mappings"]:
                    v, s, held = self.pairs(name, m)
                    if self.unreadable(m["file"]) or not held.any():
                        continue
                    source = self.values(m["file"])
                    out[tuple(v[held].T)] = source[tuple(s[held].T)]
            self._values[name] = out
        return self._values[name]

    def walk(self, name, selected, touched, past_end):
        """The files a read of the flat elements `selected` of a virtual data
        set touches (added to touched) and those it takes past their end."""
        extent = self.extent(name)
        for m in self.files[name]["mappings"]:
            v, s, held = self.pairs(name, m)
            hit = np.isin(flat_of(v, extent), selected)
            if not hit.any():
                continue
            touched.add(m["file"])
            if (hit & ~held).any():
                past_end.add(m["file"])
            if self.files[m["file"]]["kind"] == "vds" and not self.unreadable(m["file"]):
                part = np.unique(flat_of(s[hit & held], self.extent(m["file"])))
                self.walk(m["file"], part, touched, past_end)

    def read(self, top, first, count):
        """A read of frames first..first+count-1 of top: (the files it
        touches, the files it takes past their end)."""
        extent = self.extent(top)
        per_frame = int(np.prod(extent[1:]))
        touched, past_end = set(), set()
        self.walk(top, np.arange(first * per_frame, (first + count) * per_frame), touched, past_end)
        return touched, past_end

    def refused(self, top, first, count):
        """Whether the damaged copy must refuse the read: it touches the
        damaged file, or (a short one) takes it past its end."""
        if self.damage is None:
            return False
        touched, past_end = self.read(top, first, count)
        return self.damage["file"] in (past_end if self.damage["kind"] == "short" else touched)

    def frames(self, top, first, count):
        """The sum of the frames (int64), as the model has them."""
        return self.values(top)[first:first + count].sum(axis=0)

    def libhdf5_read(self, top, first, count, initial):
        """What libhdf5 1.10's read of frames first..first+count-1 of top
        leaves in a buffer that held `initial` everywhere. It differs from
        values() in one way: a read of a virtual data set (at any level)
        writes its fill value to the elements no mapping covers only when the
        elements its mappings' selections meet, counted once per mapping
        (overlaps twice), are fewer than the elements read; else they keep
        what the buffer held there (an earlier mapping's value, or
        `initial`). A source it cannot open counts nothing and is filled.
        (the frames, a mask of them True where that way shows: the holes so
        left that no later mapping writes over, the names of the virtual
        data sets whose holes they are, each with how many); everywhere
        else the frames are values()'."""
        extent = self.extent(top)
        per_frame = int(np.prod(extent[1:]))
        buffer = np.full(count * per_frame, initial, dtype=np.int64)
        # The level that left each position unwritten (an index into
        # levels), -1 where the last write was a value or a fill value.
        left_by = np.full(len(buffer), -1, dtype=np.int64)
        levels = []
        selected = np.arange(first * per_frame, (first + count) * per_frame)
        self._libhdf5_read(top, selected, np.arange(len(selected)), buffer, left_by, levels)
        shape = (count,) + tuple(extent[1:])
        hiding = {name: int((left_by == i).sum()) for i, name in enumerate(levels)}
        return buffer.reshape(shape), (left_by >= 0).reshape(shape), {n: c for n, c in hiding.items() if c}

    def _libhdf5_read(self, name, selected, at, buffer, left_by, levels):
        """The read of the flat elements `selected` (increasing) of a virtual
        data set into the buffer's positions `at` (increasing with them: each
        mapping's pairs keep C order on both sides); left_by marks the
        positions a level leaves unwritten (levels: their names)."""
        extent = self.extent(name)
        covered = np.zeros(len(selected), dtype=bool)
        met = 0
        for m in self.files[name]["mappings"]:
            v, s, held = self.pairs(name, m)
            hit = np.isin(flat_of(v, extent), selected)
            if not hit.any() or self.unreadable(m["file"]):
                continue
            where = np.searchsorted(selected, flat_of(v[hit], extent))
            met += len(where)
            covered[where] = True
            keep = held[hit]
            if self.files[m["file"]]["kind"] == "leaf":
                buffer[at[where[keep]]] = self.values(m["file"])[tuple(s[hit][keep].T)]
                left_by[at[where[keep]]] = -1
            else:
                part = flat_of(s[hit][keep], self.extent(m["file"]))
                self._libhdf5_read(m["file"], part, at[where[keep]], buffer, left_by, levels)
        holes = at[~covered]
        if met < len(selected):
            buffer[holes] = self.files[name]["fill"]
            left_by[holes] = -1
        elif len(holes):
            if name not in levels:
                levels.append(name)
            left_by[holes] = levels.index(name)


def said(sel):
    """A selection in a line, as the failure messages show it."""
    if sel.get("all") or sel.get("none"):
        return "all" if sel.get("all") else "none"
    if "boxes" in sel:
        return " | ".join("[" + ",".join(f"{a}:{b}" for a, b in zip(lo, hi)) + "]" for lo, hi in sel["boxes"])
    parts = []
    for p in sel["dims"]:
        if "list" in p:
            parts.append(str(p["list"]).replace(" ", ""))
        else:
            count = "U" if p["count"] < 0 else p["count"]
            parts.append(f"{p['start']}+{p['stride']}*{count}x{p['block']}")
    return "[" + ", ".join(parts) + "]"


def describe(description, top="top.h5"):
    """The layout as lines: each file below top once, its mappings in order
    (pattern "start+stride*count x block", U unlimited)."""
    files = description["files"]
    lines, seen = [], set()

    def show(name, depth):
        entry = files[name]
        pad = "  " * depth
        if name in seen:
            lines.append(f"{pad}{name} (above)")
            return
        seen.add(name)
        shape = "x".join(map(str, entry["shape"])) + (" unlimited" if entry.get("unlimited") else "")
        if entry["kind"] == "leaf":
            lines.append(f"{pad}{name}:{entry['dset']} leaf {shape} {entry['storage']} chunks {entry.get('chunks')}"
                         + (" (not written)" if entry.get("absent") else ""))
            return
        lines.append(f"{pad}{name}:{entry['dset']} virtual {shape} fill {entry['fill']}")
        for m in entry["mappings"]:
            lines.append(f"{pad}  {said(m['vsel'])} <- {m['file']} {said(m['ssel'])} ({m.get('build', '')})")
            show(m["file"], depth + 2)

    show(top, 0)
    return "\n".join(lines)
