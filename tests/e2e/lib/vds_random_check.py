"""The checks of batch_hdf5_vds_random.sh and its sample (run by
hdf5_e2e.sh's hdf5_batch_python, the fixture folder written by
scripts/make-fixtures-hdf5-vds-random.py in WORK/fx).

For each layout, first the model (vds_model.py) against h5py: the extent of
every virtual data set, and every frame of the intact layout and of the
damaged copy, computed through the model's pairing from the data files'
numbers (an unreadable source's part the fill value), element for element.
They must agree but in one known way of libhdf5 1.10.8's, and only at the
elements where the model says a read shows it: a virtual data set's holes,
at the top or a level below, that its mappings' counts within the part
read (overlaps counted twice) hide from its fill value; there h5py must
show what the model says libhdf5 leaves (what its buffer held: h5py's
initial value, an earlier mapping's). A layout where they disagree is a
failure of its own, and its damaged copy is not judged (the model would
judge it).

Then vesk -sa (HDF5's plugins off: its own LZ4 and bitshuffle) reads every
frame and a few sums of each layout and of its damaged copy:
- the intact layout's reads, and the damaged copy's reads that do not touch
  the damaged file, give h5py's values, but at the holes libhdf5 leaves
  unwritten the model's, never h5py's: each hole the fill value of the
  virtual data set it is a hole of, at whatever level, as that data set
  read alone gives it;
- a damaged copy's read that touches the damaged file (one that is short:
  that takes it past its end) is refused: status 255, no output, the
  damaged file's name said ("NAME is missing" for one removed), no other
  file said to be missing;
- never "HDF5-DIAG" or a sanitizer's report on standard error.
Each layout's failures are one failure, with its seed, its reads that went
wrong (and how the layout takes a file a refusal names), the layout and how
to write it again; a summary counts the reads that went wrong by kind. A
layout whose seed's turn draws a kind (the fixture script's docstring)
must hold it: a read where a virtual data set below top.h5 leaves holes
unwritten, a live mapping whose source ends inside its last block (in
blocks) or in the gap after a whole one, a mapping of nothing.
"""
import collections
import concurrent.futures
import json
import os
import re

import numpy as np

from batch_check import check, finish
from hdf5_batch import WORK, clean, run_sa
from save_check import read_smv
from vds_model import Model, describe

TOP = "top.h5"
fx = os.path.join(WORK, "fx")
out = os.path.join(WORK, "out")
os.makedirs(out)
layouts = json.load(open(os.path.join(fx, "layouts.json")))
# Failures by kind, for the summary.
kinds = collections.Counter()


def named(name, text):
    """Whether text names the file (its base name, not within a longer one)."""
    return re.search(r"(^|[^\w.-])" + re.escape(name) + r"($|[^\w.-])", text, re.M) is not None


def said_missing(name, text):
    return re.search(r"(^|[^\w.-])" + re.escape(name) + " is missing", text, re.M) is not None


def frame_problems(model, copy, k, got, unwritten):
    """Where frame k of h5py's read (got) and the model's disagree. The one
    known way libhdf5 1.10.8 reads otherwise than the model's values is
    allowed, and only where the model says it shows: a virtual data set's
    holes (at the top or a level below) that its mappings' counts within
    the part read hide from its fill, which h5py must then show as libhdf5
    leaves them (model.libhdf5_read from its buffer's `unwritten`)."""
    sound = model.values(TOP)[k]
    read, mask, hiding = model.libhdf5_read(TOP, k, 1, unwritten)
    left, hidden = read[0], mask[0]
    problems = []
    for where, want, what in ((~hidden, sound, "the model's values"),
                              (hidden, left, "libhdf5's unwritten holes as the model has them")):
        wrong = np.argwhere(where & (want != got))
        if len(wrong):
            at = tuple(wrong[0])
            problems.append(f"{copy} frame {k + 1}: {len(wrong)} elements other than h5py's against {what}, first "
                            f"at {at}: model {want[at]}, h5py {got[at]}"
                            + (f" (holes left by {hiding})" if hiding else ""))
    # (Outside the holes it hides the model's libhdf5 read is its values:
    # else the exception would cover more than it says.)
    if (left[~hidden] != sound[~hidden]).any():
        problems.append(f"{copy} frame {k + 1}: the model's libhdf5 read differs from its values outside the holes "
                        f"it says libhdf5 leaves")
    return problems


def model_problems(layout, h5py_values):
    """Where the model and h5py disagree on this layout: each virtual data
    set's extent, and every frame of the intact layout and of the damaged
    copy (but a frame that takes a short file past its end, which libhdf5
    reads as it happens to): frame_problems."""
    description, damage = layout["description"], layout["damage"]
    unwritten = int(h5py_values["unwritten"])
    problems = []
    for copy, model in (("intact", Model(description)), ("damaged", Model(description, damage))):
        if copy == "intact":
            for name, extent in layout["extents"].items():
                if list(model.extent(name)) != extent:
                    problems.append(f"{name}: the model's extent {model.extent(name)}, h5py's {tuple(extent)}")
        frames = h5py_values[copy]
        if model.extent(TOP) != frames.shape:
            return problems + [f"{copy} top.h5: the model's shape {model.extent(TOP)}, h5py's {frames.shape}"]
        for k in range(frames.shape[0]):
            touched, past_end = model.read(TOP, k, 1)
            if copy == "damaged" and not h5py_values["damaged_read"][k]:
                if damage["file"] not in touched:
                    problems.append(f"damaged copy, frame {k + 1}: h5py cannot read it, though it does not touch "
                                    f"{damage['file']} as the model has it")
                continue
            if not past_end:
                problems += frame_problems(model, copy, k, frames[k].astype(np.int64), unwritten)
    return problems


# expected()'s answers, by layout and read.
expectations = {}


def expected(layout, h5py_values, first, count):
    """The values a read of the intact layout's frames must give, summed:
    h5py's, but where libhdf5 leaves a virtual data set's holes unwritten
    (model.libhdf5_read) the model's, each such hole the fill value of the
    data set it is a hole of, at whatever level, as that data set read
    alone gives it; and the holes so judged by the model, by level."""
    key = (layout["name"], first, count)
    if key not in expectations:
        expectations[key] = expected_anew(layout, h5py_values, first, count)
    return expectations[key]


def expected_anew(layout, h5py_values, first, count):
    model = Model(layout["description"])
    frames = h5py_values["intact"][first:first + count].astype(np.int64)
    sound = model.values(TOP)[first:first + count]
    hidden = np.zeros(frames.shape, dtype=bool)
    hiding = collections.Counter()
    for i in range(count):
        _, mask, levels = model.libhdf5_read(TOP, first + i, 1, 0)
        hidden[i] = mask[0]
        hiding.update(levels)
    return np.where(hidden, sound, frames).sum(axis=0), dict(hiding)


def run(numbered):
    number, (layout, copy, first, count) = numbered
    folder = os.path.join(fx, layout["name"] + ("_damaged" if copy == "damaged" else ""))
    # (A name of each read's own: vesk writes no file over another.)
    target = os.path.join(out, f"{number}_{layout['name']}_{copy}_{first}_{count}.img")
    args = ["-smv32bits", "-slab", str(first + 1)] + (["-slabs", str(count)] if count > 1 else []) + [TOP, target]
    rc, err, _ = run_sa(args, cwd=folder, plugins="", limit=60)
    written = os.path.exists(target)
    got = None
    if written:
        try:
            got = read_smv(target).astype(np.int64)
        except (ValueError, KeyError):
            got = "unreadable"
        os.remove(target)
    return rc, err, written, got


# The lines every read says, or every failed one: not its reason.
ROUTINE = re.compile(r"^(Recognized |Found Dataset |Reading slabs? |read error on: |vesk: error loading "
                     r"|\d*read error -?\d+ on )")


def last_words(err):
    """The reason a read gave, in a line."""
    lines = [line for line in err.splitlines() if line.strip() and not ROUTINE.match(line)]
    return " | ".join(lines)[-400:] or "(no reason said)"


def role(layout, name):
    """How the layout takes a file: what a refusal naming it points at."""
    files = layout["description"]["files"]
    ways = set()
    for entry in files.values():
        for m in entry.get("mappings", ()):
            if m["file"] == name:
                sel = m["ssel"]
                ways.add("whole" if sel.get("all") else "as nothing" if sel.get("none") else "as boxes"
                         if "boxes" in sel else "unlimited" if any(p.get("count", 0) < 0 for p in sel["dims"])
                         else "by a hyperslab")
    kind = "a virtual data set" if files[name]["kind"] == "vds" else "a data file"
    return f"{name}: {kind} of rank {len(files[name]['shape'])} taken {' and '.join(sorted(ways))}"


def named_files(layout, err):
    return [n for n in layout["description"]["files"] if n != TOP and named(n, err)]


def judge_values(result, want, hiding, layout):
    """What is wrong with a read that must give want, or None."""
    rc, err, written, got = result
    if rc != 0 or not written:
        roles = "; ".join(role(layout, n) for n in named_files(layout, err))
        return "refused though every value is readable", f"status {rc}: {last_words(err)}" + (
            f" [{roles}]" if roles else "")
    if isinstance(got, str) or got.shape != want.shape:
        return "values other than h5py's", f"an image of {getattr(got, 'shape', got)}, not {want.shape}"
    wrong = np.argwhere(got != want)
    if len(wrong):
        at = tuple(wrong[0])
        nested = {n: c for n, c in hiding.items() if n != TOP}
        kind = "values other than h5py's"
        if nested:
            kind += " (a read where libhdf5 leaves a nested virtual data set's holes unwritten)"
        elif hiding:
            kind += " (a read where libhdf5 leaves top.h5's holes unwritten)"
        return kind, (f"{len(wrong)} of {want.size} values other than expected, first at {at}: {got[at]}, not "
                      f"{want[at]}" + (f" (the holes libhdf5 leaves unwritten, by the data set they are holes of: "
                                       f"{hiding}, take that data set's fill value)" if hiding else ""))
    return None


def judge_refusal(result, layout):
    """What is wrong with a read that must be refused naming the damaged
    file, or None."""
    rc, err, written, got = result
    damage = layout["damage"]
    name = damage["file"]
    if rc == 0:
        return "read, not refused, though it touches the damaged file", f"status 0: {last_words(err)}"
    if rc != 255 or written:
        return "refused badly", f"status {rc}, output {'written' if written else 'none'}: {last_words(err)}"
    if not named(name, err):
        others = named_files(layout, err)
        if others:
            return "refused naming another file, not the damaged one", (
                f"{last_words(err)} [{'; '.join(role(layout, n) for n in others)}]")
        return "refused without naming the damaged file", last_words(err)
    if damage["kind"] == "missing" and not said_missing(name, err):
        return "refused without saying the removed file is missing", last_words(err)
    others = [n for n in layout["description"]["files"] if n != name and said_missing(n, err)]
    if others:
        return "refused naming a file that is there as missing", f"{others}: {last_words(err)}"
    return None


def judge(layout, copy, first, count, result, h5py_values, model):
    """(kind, words) of what is wrong with one read, or None."""
    rc, err, written, got = result
    if rc is None:
        return "no end in time", err
    if "HDF5-DIAG" in err or not clean(err):
        return "HDF5-DIAG or a sanitizer's report on standard error", err[-600:]
    if copy == "damaged" and model.refused(TOP, first, count):
        return judge_refusal(result, layout)
    # A read of the damaged copy that does not touch the damaged file reads
    # as the intact layout does (h5py reads it so there: model_problems).
    return judge_values(result, *expected(layout, h5py_values, first, count), layout)


def layout_title(layout):
    damage = layout["damage"]
    cut = f" to {damage['frames']} frames" if damage["kind"] == "short" else ""
    return (f"{layout['name']} (seed {layout['seed']}, {layout['description']['levels']} levels, "
            f"{damage['file']} {damage['kind']}{cut} in the damaged copy)")


def live_ends(layout, end):
    """The mappings of top.h5 without end whose source ends as `end` says
    (by its file's frames): "cut", taking blocks of more than one frame and
    ending inside its last; "gap", ending inside the gap after a whole
    block, short of the next."""
    files = layout["description"]["files"]
    found = []
    for m in files[TOP]["mappings"]:
        p = m["ssel"].get("dims", [{}])[0]
        if p.get("count", 0) < 0:
            inside = (files[m["file"]]["shape"][0] - p["start"]) % p["stride"]
            if end == "cut" and p["block"] > 1 and 0 < inside < p["block"] or end == "gap" and inside > p["block"]:
                found.append(m["file"])
    return found


def drawn(layout, hidden_below):
    """What a layout's turn says it holds and it lacks: a read of the
    intact layout where a virtual data set below top.h5 leaves holes
    unwritten ("holes"), a live mapping whose source ends inside its last
    block, or in the gap after one, as its seed's four draws it ("live"), a
    mapping of nothing in top.h5 ("empty")."""
    turns = layout["description"].get("turns", [])
    files = layout["description"]["files"]
    lacks = []
    if "holes" in turns and not hidden_below:
        lacks.append("no read where a virtual data set below top.h5 leaves holes unwritten")
    end = layout["description"].get("live_end", "cut")
    if "live" in turns and not live_ends(layout, end):
        lacks.append("no live mapping whose source ends " +
                     ("inside its last block" if end == "cut" else "in the gap after a whole block"))
    if "empty" in turns and not any(m["vsel"].get("none") for m in files[TOP]["mappings"]):
        lacks.append("no mapping of nothing")
    return lacks


def any_empty(layout):
    return any(m["vsel"].get("none") for f in layout["description"]["files"].values()
               for m in f.get("mappings", ()))


def reproduce(layout):
    return (f"written again by: scripts/make-fixtures-hdf5-vds-random.py --seed {layout['seed']} --layouts 1 DIR "
            f"(then vesk -sa ... top.h5 in DIR/{layout['name']} or DIR/{layout['name']}_damaged)")


def main():
    check(layouts, "the fixture script wrote no layout")
    print(f"{len(layouts)} layouts, seeds {layouts[0]['seed']}..{layouts[-1]['seed']}" if layouts else "")
    values = {lay["name"]: np.load(os.path.join(fx, lay["name"] + ".npz")) for lay in layouts}
    trusted = {}
    for layout in layouts:
        problems = model_problems(layout, values[layout["name"]])
        trusted[layout["name"]] = not problems
        check(not problems, f"{layout_title(layout)}: the model disagrees with h5py (its damaged copy not judged):\n  "
              + "\n  ".join(problems[:8]) + "\n" + describe(layout["description"]) + "\n" + reproduce(layout))
    cases = [(lay, copy, first, count) for lay in layouts for copy in ("intact", "damaged")
             for first, count in lay["reads"] if copy == "intact" or trusted[lay["name"]]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(run, enumerate(cases)))
    by_layout = collections.defaultdict(list)
    refusals = readable = 0
    hidden = collections.Counter()  # intact reads where libhdf5 leaves holes: below top.h5, at top.h5
    for layout, copy, first, count in cases:
        if copy == "intact":
            _, levels = expected(layout, values[layout["name"]], first, count)
            hidden[layout["name"], "below"] += any(n != TOP for n in levels)
            hidden[layout["name"], "top"] += TOP in levels
    for (layout, copy, first, count), result in zip(cases, results):
        model = Model(layout["description"], layout["damage"])
        if copy == "damaged":
            refused = model.refused(TOP, first, count)
            refusals += refused
            readable += not refused
        wrong = judge(layout, copy, first, count, result, values[layout["name"]], model)
        if wrong:
            kind, words = wrong
            kinds[(kind, copy if copy == "intact" else f"damaged, {layout['damage']['kind']}")] += 1
            frames = f"frame {first + 1}" if count == 1 else f"frames {first + 1}-{first + count}"
            by_layout[layout["name"]].append(f"{copy} {frames}: {kind}: {words}")
    for layout in layouts:
        wrong = by_layout.get(layout["name"], [])
        check(not wrong, f"{layout_title(layout)}: {len(wrong)} reads wrong:\n  " + "\n  ".join(wrong[:10])
              + (f"\n  ... and {len(wrong) - 10} more" if len(wrong) > 10 else "") + "\n"
              + describe(layout["description"]) + "\n" + reproduce(layout))
    # The draw holds both sides of the damaged copies' judgement: reads that
    # must be refused and reads that must not; and each layout the kinds its
    # seed's turn draws.
    check(refusals > 0, "no read of a damaged copy touches its damaged file: nothing is refused")
    check(readable > 0, "every read of the damaged copies touches the damaged file: nothing shows over-refusal")
    for layout in layouts:
        lacks = drawn(layout, hidden[layout["name"], "below"])
        check(not lacks, f"{layout_title(layout)}: its seed's turn draws {layout['description']['turns']}, but it "
              f"holds {'; '.join(lacks)}\n" + describe(layout["description"]) + "\n" + reproduce(layout))
    print(f"{len(cases)} reads; {refusals} must be refused, {readable} of the damaged copies must read")
    below = sorted(lay["seed"] for lay in layouts if hidden[lay["name"], "below"])
    print(f"{sum(hidden[lay['name'], 'below'] for lay in layouts)} reads where a virtual data set below top.h5 "
          f"leaves holes unwritten (seeds {below}), {sum(hidden[lay['name'], 'top'] for lay in layouts)} where "
          f"top.h5 does; live mappings in blocks cut at their end in seeds "
          f"{[lay['seed'] for lay in layouts if live_ends(lay, 'cut')]}, ending in the gap after a block in "
          f"seeds {[lay['seed'] for lay in layouts if live_ends(lay, 'gap')]}; mappings of nothing in seeds "
          f"{[lay['seed'] for lay in layouts if any_empty(lay)]}")
    for (kind, copy), n in sorted(kinds.items()):
        print(f"  {n:4d} x {kind} ({copy})")
    finish()


main()
