"""The reading process's workers of a vesk process, as /proc shows them: the
tests that end a worker from outside in the middle of its job find it here."""
import os


def proc_field(pid, name):
    """/proc/PID/NAME, or "" once the process is gone."""
    try:
        return open(f"/proc/{pid}/{name}").read()
    except OSError:
        return ""


def descendants(root):
    """Every process below root, children first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_field(entry, "stat")
            if ")" in stat:
                parents[int(entry)] = int(stat.rsplit(")", 1)[1].split()[1])
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, parent in parents.items() if parent == p]
        found += kids
        todo += kids
    return found


def busy_worker(root):
    """The reading worker serving a job for the vesk process root (it names
    itself so while it owes an answer), or None."""
    for pid in descendants(root):
        if proc_field(pid, "comm").strip() == "vesk-read-job":
            return pid
    return None
